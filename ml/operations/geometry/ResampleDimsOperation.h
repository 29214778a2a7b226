#pragma once

#include "ml/Operation.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane::ML
{
	class ImageResampler;

	/// Resamples every frame to the same number of pixels along each axis, "target_dims", keeping its extent
	/// (registered as "ResampleDims"). A target of one slice makes volumes two-dimensional and more than one
	/// makes planes volumes; the GPU cannot change the dimensionality, so such sets are resampled on the CPU.
	class ResampleDimsOperation : public Operation
	{
	public:
		explicit ResampleDimsOperation(const Eigen::Vector3i& targetDims = Eigen::Vector3i::Ones());
		~ResampleDimsOperation() override;

		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		DeviceSupport supportedDevices() const override { return DeviceSupport::cpuAndGpu(true); }

		OperationParameter<Eigen::Vector3i> p_targetDims{"target_dims", Eigen::Vector3i::Ones(), this, ParamRequired::Yes};

	private:
		std::unique_ptr<ImageResampler> m_resampler;
	};
} // namespace Quorvane::ML
