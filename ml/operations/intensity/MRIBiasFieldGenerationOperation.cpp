#include "ml/operations/intensity/MRIBiasFieldGenerationOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/intensity/MakeFloatOperation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <fmt/core.h>

namespace Quorvane::ML
{
	namespace
	{
		/// exp(−(‖s ⊙ (x − c)‖ / L)²) over the world positions x of the frame's pixels, one channel.
		auto gaussianField(const SharedImage& frame, const Eigen::Vector3d& c, const Eigen::Vector3d& s, double lengthScale)
		{
			using namespace ImageMath;
			const auto x = makeCoordinates(frame, CoordinateType::World).swizzle({0, 1, 2});
			const auto weighted = ChannelWiseScalar<double, 3>(s) * (x - ChannelWiseScalar<double, 3>(c));
			return exp(-pow2(weighted.channelLength() / Scalar<double>(lengthScale)));
		}

		/// The strategy an expression may take on the resolved device: on the CPU a frame that still has a GPU
		/// copy must not be taken there.
		ImageMath::DeviceStrategy capFor(ImageMath::DeviceStrategy device)
		{
			return device == ImageMath::GPU ? ImageMath::GPU : ImageMath::CPU;
		}

		int64_t pixelCount(const SharedImage& frame)
		{
			const ImageDescriptor& d = frame.descriptor();
			return int64_t(d.width) * d.height * d.slices;
		}

		bool finite(const Eigen::Vector3d& v)
		{
			return v.allFinite();
		}
	} // namespace

	MRIBiasFieldGenerationOperation::MRIBiasFieldGenerationOperation(double lengthScaleMm, double fieldAmplitude,
	                                                                 const Eigen::Vector3d& center, const Eigen::Vector3d& distanceScaling,
	                                                                 bool invertField, bool outputIsField)
	    : Operation("MRIBiasFieldGenerationOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_lengthScaleMm = lengthScaleMm;
		p_fieldAmplitude = fieldAmplitude;
		p_outputIsField = outputIsField;
		p_center = center;
		p_distanceScaling = distanceScaling;
		p_invertField = invertField;
	}

	MRIBiasFieldGenerationOperation::~MRIBiasFieldGenerationOperation() = default;

	Eigen::Vector3d MRIBiasFieldGenerationOperation::worldCenter(const SharedImage& frame, const Eigen::Vector3d& center)
	{
		const ImageDescriptor& d = frame.descriptor();
		const Eigen::Vector4d p(center.x() * d.width, center.y() * d.height, center.z() * d.slices, 1.0);
		return (frame.pixelToWorldMatrix() * p).head<3>();
	}

	std::pair<double, double> MRIBiasFieldGenerationOperation::fieldExtremes(const SharedImage& frame, const Eigen::Vector3d& worldCenter,
	                                                                         const Eigen::Vector3d& scaling, double lengthScale,
	                                                                         ImageMath::DeviceStrategy device)
	{
		const auto [low, high] = gaussianField(frame, worldCenter, scaling, lengthScale).capStrategy(capFor(device)).minMax();
		return {high.maxCoeff(), low.minCoeff()};
	}

	void MRIBiasFieldGenerationOperation::assignScaledField(SharedImage& target, const Eigen::Vector3d& worldCenter,
	                                                        const Eigen::Vector3d& scaling, double lengthScale, double amplitude,
	                                                        double range, ImageMath::DeviceStrategy device)
	{
		using namespace ImageMath;
		const auto g = gaussianField(target, worldCenter, scaling, lengthScale);
		Array<SharedImage> t(target);
		t = (g * (Scalar<double>(amplitude) / Scalar<double>(range)))
		        .streamChannels(target.descriptor().channels)
		        .capStrategy(capFor(device));
	}

	void MRIBiasFieldGenerationOperation::invertField(SharedImage& image, ImageMath::DeviceStrategy device)
	{
		ImageMath::Array<SharedImage> x(image);
		x = (2.0 - x).capStrategy(capFor(device));
	}

	void MRIBiasFieldGenerationOperation::fill(SharedImage& image, double value, ImageMath::DeviceStrategy device)
	{
		ImageMath::Array<SharedImage> x(image);
		x = ImageMath::Scalar<double>(value).streamChannels(image.descriptor().channels).capStrategy(capFor(device));
	}

	void MRIBiasFieldGenerationOperation::addOffsets(SharedImage& target, const SharedImage& source, const Eigen::VectorXd& offsets,
	                                                 ImageMath::DeviceStrategy device)
	{
		ImageMath::Array<SharedImage> t(target);
		const ImageMath::Array<const SharedImage> s(source);
		t = (s + ImageMath::ChannelWiseScalar<double>(offsets)).capStrategy(capFor(device));
	}

	Eigen::VectorXd MRIBiasFieldGenerationOperation::finiteSums(const SharedImage& image, ImageMath::DeviceStrategy device)
	{
		// A pixel counts when all its channels are finite: the finite channels are counted per pixel. The stored
		// values are tested, so that no intensity mapping makes a stored number look infinite.
		const ImageMath::Array<const SharedImage> raw(image, true), x(image);
		const ImageDescriptor& d = image.descriptor();
		if (d.channels == 1)
		{
			// The same values without the per-pixel loop over channels, and one load where the mapping keeps every
			// value: the stored numbers themselves.
			const bool keeps = d.storesValues();
			return raw.isFinite().select(keeps ? raw : x, 0.0).capStrategy(capFor(device)).sum();
		}
		return (raw.isFinite().channelSum() == double(d.channels)).select(x, 0.0).capStrategy(capFor(device)).sum();
	}

	std::shared_ptr<SharedImageSet> MRIBiasFieldGenerationOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (!images)
			return nullptr;
		// Every check runs before anything changes; NaN and infinities fail like the values out of range.
		const double lengthScale = p_lengthScaleMm.value();
		if (!(lengthScale > 0.0) || !std::isfinite(lengthScale))
			throwOperationError("length scale parameter has to be positive");
		const double amplitude = p_fieldAmplitude.value();
		if (!(amplitude >= 0.0) || !std::isfinite(amplitude))
			throwOperationError("field scale parameter has to be non-negative");
		for (const auto& frame : images->images())
			if (frame->descriptor().channels > 4)
				throwOperationError("input image with more than 4 channels is not supported");
		const Eigen::Vector3d s = p_distanceScaling.value();
		if (!finite(s) || s.minCoeff() < 0.0 || s.maxCoeff() == 0.0)
			throwOperationError("distance scaling needs to be positive");
		if (!finite(p_center.value()))
			throwOperationError("center parameter has to be finite");

		const ImageMath::DeviceStrategy device = prepareInputForDevice(*images);
		// Normalised to mean 1; dividing before summing keeps large finite weights from overflowing.
		const Eigen::Vector3d scaling = s / (s / 3.0).sum();
		// The field's extremes depend on the geometry alone. A field beyond the range of the float pixels would
		// make every value infinite or NaN: such parameters are refused before any frame changes.
		std::vector<std::pair<double, double>> extremes;
		for (const auto& frame : images->images())
		{
			extremes.push_back(fieldExtremes(*frame, worldCenter(*frame, p_center.value()), scaling, lengthScale, device));
			const auto [high, low] = extremes.back();
			const double peak = std::max(std::abs(high), std::abs(low)) * (amplitude / (high - low));
			if (high != low && !(peak + 2.0 <= double(std::numeric_limits<float>::max())))
				throwOperationError(fmt::format("field_amplitude {} with length_scale_mm {} gives a bias field that is not finite",
				                                amplitude, lengthScale));
		}
		images = MakeFloatOperation().processImages(images);

		for (int j = 0; j < images->size(); ++j)
		{
			SharedImage& frame = *images->get(j);
			const int channels = frame.descriptor().channels;
			const Eigen::Vector3d c = worldCenter(frame, p_center.value());
			const auto [high, low] = extremes[size_t(j)];
			const double range = high - low;
			const bool outputIsField = p_outputIsField.value();
			if (range == 0.0)
			{
				if (outputIsField)
					fill(frame, 1.0, device);
				continue;
			}

			std::unique_ptr<SharedImage> working = frame.clone(outputIsField ? SharedImage::CloneIndependent : SharedImage::CloneDeep);
			assignScaledField(*working, c, scaling, lengthScale, p_fieldAmplitude.value(), range, device);
			if (p_invertField.value())
				invertField(*working, device);

			const ImageMath::Array<const SharedImage> w(*working);
			if (outputIsField)
			{
				const Eigen::VectorXd minimum = w.capStrategy(capFor(device)).min();
				const Eigen::VectorXd mean = w.capStrategy(capFor(device)).mean();
				const Eigen::VectorXd offsets = (-minimum).cwiseMax(Eigen::VectorXd::Ones(channels) - mean);
				addOffsets(frame, *working, offsets, device);
				continue;
			}

			// The means divide by every pixel, finite or not, counted in 64 bits.
			const double pixels = double(pixelCount(frame));
			const Eigen::VectorXd before = finiteSums(frame, device) / pixels;
			ImageMath::Array<SharedImage> x(frame);
			x = (x * w).capStrategy(capFor(device));
			const Eigen::VectorXd after = finiteSums(frame, device) / pixels;
			addOffsets(frame, frame, before - after, device);
		}
		return images;
	}

	std::shared_ptr<SharedImageSet> MRIBiasFieldGenerationOperation::processVectors(std::shared_ptr<SharedImageSet> vectors) const
	{
		return processImages(std::move(vectors));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(MRIBiasFieldGenerationOperation);
