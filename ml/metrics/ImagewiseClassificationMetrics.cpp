/*
 * Compares one predicted class index per image with the true one. A first pass over the frames
 * refuses unsuitable input, and a second reads the two indices, checks them against the number of
 * classes and marks their cell in a fresh matrix. Any refusal ends the whole computation, so no
 * partial list of results comes back.
 */
#include "ml/metrics/ImagewiseClassificationMetrics.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"

namespace Quorvane::ML
{
	ImagewiseClassificationMetrics::ImagewiseClassificationMetrics(int numClasses)
	{
		p_numClasses.setValue(numClasses);
	}

	ImagewiseClassificationMetrics::~ImagewiseClassificationMetrics() = default;

	Metric::Scheme ImagewiseClassificationMetrics::dataScheme() const
	{
		return {{"prediction", ElementType::Vector}, {"target", ElementType::Vector}};
	}

	std::vector<Metric::FrameResults> ImagewiseClassificationMetrics::compute(const DataItem& item) const
	{
		// Comes before the two sets are looked up by name and dereferenced in the loop below.
		assertValidDataScheme(item);
		std::vector<FrameResults> out;
		for (const Results& r : computeResults(*imageSet(item, "prediction"), *imageSet(item, "target")))
			out.push_back({{"confusion_matrix", r.confusionMatrix},
			               {"prediction", Eigen::MatrixXd::Constant(1, 1, r.prediction)},
			               {"target", Eigen::MatrixXd::Constant(1, 1, r.target)}});
		return out;
	}

	std::vector<ImagewiseClassificationMetrics::Results> ImagewiseClassificationMetrics::computeResults(const SharedImageSet& prediction,
	                                                                                                  const SharedImageSet& target) const
	{
		// Both loops run over the target's frames and use the same index for the prediction, so
		// the counts must agree first.
		if (prediction.size() != target.size())
			throwMetricError("Inputs must have the same size.");
		for (int i = 0; i < target.size(); ++i)
		{
			const ImageDescriptor &p = prediction.get(i)->descriptor(), &t = target.get(i)->descriptor();
			if (p.pixelType != PixelType::UByte)
				throwMetricError("Prediction must be encoded as unsigned char.");
			if (t.pixelType != PixelType::UByte)
				throwMetricError("Target must be encoded as unsigned char.");
			if (!p.isApprox(t, ImageDescriptor::CompareIsMetric))
				throwMetricError("Images must have compatible descriptors.");
			// Later only value 0 of a frame is read, so a frame with more values would be scored
			// on a part of them.
			if (p.numberOfElements() != 1)
				throwMetricError("Only one-dimensional classification is supported.");
		}
		// Zero classes pass the check below, but then any frame is refused, since even index 0 is
		// not less than 0. Sets without frames give an empty result.
		const int n = p_numClasses.value();
		// A matrix of negative size cannot be made: refused before any frame is scored.
		if (n < 0)
			throwMetricError("The number of classes must not be negative.");

		// Class indices are the stored bytes, rounded as the values they are.
		const auto classOf = [](const SharedImage& frame) { return int(ImageMath::Array<const SharedImage>(frame, true).valueAt(0) + 0.5); };
		std::vector<Results> out;
		for (int j = 0; j < target.size(); ++j)
		{
			Results r;
			// The matrices of several frames can be added up: cell (t, p) then counts the frames
			// of class t that were predicted as p.
			r.confusionMatrix = Eigen::MatrixXd::Zero(n, n);
			r.prediction = classOf(*prediction.get(j));
			// The index must be below n before it is used as a matrix column. No lower check is
			// needed, since an unsigned byte is never negative.
			if (r.prediction >= n)
				throwMetricError("Prediction had a too large class index - please adjust the numClass of the ClassificationScore.");
			r.target = classOf(*target.get(j));
			if (r.target >= n)
				throwMetricError("Target had a too large class index - please adjust the numClass of the ClassificationScore.");
			// With 3 classes, target 1 and prediction 2, the single 1 stands in row 1, column 2; a
			// correct prediction lands on the diagonal.
			r.confusionMatrix(r.target, r.prediction) = 1.0;
			out.push_back(std::move(r));
		}
		return out;
	}
} // namespace Quorvane::ML
