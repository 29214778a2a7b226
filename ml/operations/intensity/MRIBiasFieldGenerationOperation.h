#pragma once

#include "ml/Operation.h"

#include <Eigen/Core>

namespace Quorvane
{
	class SharedImage;
}

namespace Quorvane::ML
{
	/// Synthesises a smooth MR bias field (registered as "MRIBiasFieldGeneration"): the Gaussian
	/// g = exp(−(‖s' ⊙ (x − c)‖ / L)²) of each pixel's world position x, with c the centre given as fractions of
	/// the frame's pixel extent and s' the distance scaling normalised to mean 1, scaled so that its spread is the
	/// amplitude. The field (2 − field when inverted) is multiplied into every channel of each frame, the mean of
	/// each channel's finite pixels being restored additively, or replaces the frame, shifted per channel so that
	/// its minimum is at least 0 and its mean at least 1. Frames become float; a set that is float already (shift
	/// 0, scale 1) is changed in place. Every parameter is checked, finite, before any frame changes.
	class MRIBiasFieldGenerationOperation : public Operation
	{
	public:
		explicit MRIBiasFieldGenerationOperation(double lengthScaleMm = 100.0, double fieldAmplitude = 0.4,
		                                         const Eigen::Vector3d& center = Eigen::Vector3d::Constant(0.25),
		                                         const Eigen::Vector3d& distanceScaling = Eigen::Vector3d::Ones(), bool invertField = false,
		                                         bool outputIsField = false);
		~MRIBiasFieldGenerationOperation() override;

		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		/// A single-pixel frame (a vector element) is a frame like any other: its range of 0 gives the field 1.
		std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const override;

		// The kernels of the generation, each one image-math expression over a frame of any pixel type. Stores
		// round half away from zero and saturate to the frame's pixel type.

		/// The world position of the centre given as fractions of the frame's width, height and slice count.
		static Eigen::Vector3d worldCenter(const SharedImage& frame, const Eigen::Vector3d& center);
		/// The largest and smallest value of the Gaussian field over the frame's pixels.
		static std::pair<double, double> fieldExtremes(const SharedImage& frame, const Eigen::Vector3d& worldCenter,
		                                               const Eigen::Vector3d& scaling, double lengthScale,
		                                               ImageMath::DeviceStrategy device);
		/// Every channel of `target` becomes the Gaussian field over its pixels times amplitude / range.
		static void assignScaledField(SharedImage& target, const Eigen::Vector3d& worldCenter, const Eigen::Vector3d& scaling,
		                              double lengthScale, double amplitude, double range, ImageMath::DeviceStrategy device);
		/// Every value v becomes 2 − v.
		static void invertField(SharedImage& image, ImageMath::DeviceStrategy device);
		/// Every value becomes `value`.
		static void fill(SharedImage& image, double value, ImageMath::DeviceStrategy device);
		/// Channel k of `target` becomes channel k of `source` plus offsets[k].
		static void addOffsets(SharedImage& target, const SharedImage& source, const Eigen::VectorXd& offsets,
		                       ImageMath::DeviceStrategy device);
		/// Per channel, the sum of the stored values of the pixels whose every channel is finite.
		static Eigen::VectorXd finiteSums(const SharedImage& image, ImageMath::DeviceStrategy device);

		OperationParameter<double> p_lengthScaleMm{"length_scale_mm", 200.0, this, ParamRequired::Yes};
		OperationParameter<double> p_fieldAmplitude{"field_amplitude", 0.4, this, ParamRequired::Yes};
		OperationParameter<Eigen::Vector3d> p_center{"center", Eigen::Vector3d::Constant(0.25), this, ParamRequired::Yes};
		OperationParameter<Eigen::Vector3d> p_distanceScaling{"distance_scaling", Eigen::Vector3d::Ones(), this, ParamRequired::Yes};
		OperationParameter<bool> p_invertField{"invert_field", false, this, ParamRequired::Yes};
		OperationParameter<bool> p_outputIsField{"output_is_field", false, this, ParamRequired::Yes};
	};
} // namespace Quorvane::ML
