/*
 * Computes a mean and a deviation for each channel of a frame and rewrites the frame in place from
 * them. processImages has the set converted to float first, then picks one of two helpers per
 * frame by p_keepBackground; both take their divisor rule from deviation. Callers must go on with
 * the returned set, since the conversion may have replaced the one passed in.
 */
#include "ml/operations/intensity/NormalizeNormalOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

#include <cmath>

namespace Quorvane::ML
{
	namespace
	{
		/// Sample deviation from a sum of squared deviations over n values; the divisor is at least 1.
		Eigen::VectorXd deviation(const Eigen::VectorXd& squares, const Eigen::VectorXd& n)
		{
			// A single element has squares 0 and divisor 1, which gives 0 instead of the NaN of 0
			// / 0.
			Eigen::VectorXd s(squares.size());
			for (Eigen::Index c = 0; c < s.size(); ++c)
				s[c] = std::sqrt(squares[c] / (n[c] > 1.0 ? n[c] - 1.0 : 1.0));
			return s;
		}

		void standardise(SharedImage& frame)
		{
			ImageMath::Array<SharedImage> x(frame);
			const ImageDescriptor& d = frame.descriptor();
			const double pixels = double(d.numberOfPixels());
			const Eigen::VectorXd mean = x.sum() / pixels;
			const Eigen::VectorXd n = Eigen::VectorXd::Constant(mean.size(), pixels);
			const Eigen::VectorXd sd = deviation((x - mean).pow2().sum(), n);
			x = (x - mean).divideIfNotZero(sd);
		}

		/// Statistics over the elements that differ from b; those equal to b are written back as b.
		void standardiseKeepingBackground(SharedImage& frame, float b)
		{
			ImageMath::Array<SharedImage> x(frame);
			const auto foreground = x != b;
			const Eigen::VectorXd count = foreground.sum();
			// A channel that is all background has count 0; dividing by 1 instead gives mean 0. A
			// NaN mean would reach the pixels, because NaN times 0 is still NaN.
			const Eigen::VectorXd n = count.cwiseMax(1.0);
			const Eigen::VectorXd mean = (x * foreground).sum().cwiseQuotient(n);
			const Eigen::VectorXd sd = deviation(((x - mean) * foreground).pow2().sum(), n);
			// With b = 0 the values 0, 2, 4 have count 2, mean 3 and deviation √2, and become 0,
			// -0.71, 0.71.
			x = foreground * (x - mean).divideIfNotZero(sd) + (1 - foreground) * b;
		}
	} // namespace

	NormalizeNormalOperation::NormalizeNormalOperation(bool keepBackground, float backgroundValue)
	    : IntensityOperation("NormalizeNormalOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_keepBackground = keepBackground;
		p_backgroundValue = backgroundValue;
	}

	std::string NormalizeNormalOperation::parameterError() const
	{
		return finiteError("background_value", p_backgroundValue.value());
	}

	std::shared_ptr<SharedImageSet> NormalizeNormalOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		requireValidParameters();
		prepareInputForDevice(*images);
		images = floatInput(std::move(images));
		for (const auto& frame : images->images())
		{
			if (p_keepBackground.value())
				standardiseKeepingBackground(*frame, p_backgroundValue.value());
			else
				standardise(*frame);
		}
		setWindowLevel(*images, 4.0, 0.0);
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(NormalizeNormalOperation);
