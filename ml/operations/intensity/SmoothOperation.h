#pragma once

#include "ml/Operation.h"

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class GlFilterSet;
	class GlSmoothingFilter;
}

namespace Quorvane::ML
{
	/// Gaussian smoothing of images (registered as "Smooth") with a half kernel size per axis, in voxels or, with
	/// "kernel_size_in_mm", millimetres over each axis's own spacing. A fractional half size rounds up on both
	/// devices (kernel 2·⌈h⌉ + 1). On the GPU path the host's smoothing filter set makes a new set of float
	/// intensities; on the CPU float images are filtered in place with the host's Gaussian filters. Both use the
	/// same kernel sizes and weights.
	class SmoothOperation : public Operation
	{
	public:
		explicit SmoothOperation(const Eigen::Vector3d& halfKernelSize, bool kernelSizeInMm = false);
		explicit SmoothOperation(double halfKernelSize = 1.0, bool kernelSizeInMm = false);
		~SmoothOperation() override;

		/// "half_kernel_size" is read as three numbers or as one for all axes; NaN, infinite or negative sizes are
		/// refused (logged, false).
		bool configure(const Properties& properties) override;
		Properties configuration() const override;
		bool doesNotModifyInput() const override { return false; }
		/// Throws "Invalid kernel size: ..." for a size that configure would refuse, on either device.
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		/// Why the half sizes under `key` cannot be used ("Parameter 'half_kernel_size' must not be negative, got -2
		/// in [-2, 1, 1]"), or empty: each must be finite and 0 or more.
		static std::string sizeError(const std::string& key, const std::vector<double>& values);

		OperationParameter<Eigen::Vector3d> p_halfKernelSize{"half_kernel_size", Eigen::Vector3d::Ones(), this, ParamRequired::Yes};
		OperationParameter<bool> p_kernelSizeInMm{"kernel_size_in_mm", false, this, ParamRequired::No};

	private:
		/// Gives the filter the kernel sizes of the configured half sizes for images of the spacing; false when it
		/// refuses them.
		bool setKernelSizes(GlSmoothingFilter& filter, const Eigen::Vector3d& spacing) const;
		std::shared_ptr<SharedImageSet> smoothOnGpu(const std::shared_ptr<SharedImageSet>& images) const;
		std::shared_ptr<SharedImageSet> smoothOnCpu(std::shared_ptr<SharedImageSet> images) const;

		/// Made on the first GPU run and kept: one instance must not run on two threads at once.
		mutable std::unique_ptr<GlFilterSet> m_filterSet;
	};
} // namespace Quorvane::ML
