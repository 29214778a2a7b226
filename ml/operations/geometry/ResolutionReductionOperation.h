#pragma once

#include "ml/Operation.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane::ML
{
	class ImageResampler;

	/// Lowers the resolution of every frame without changing its grid: resamples it to "target_spacing" and
	/// straight back onto its own grid (registered as "ResolutionReduction").
	class ResolutionReductionOperation : public Operation
	{
	public:
		explicit ResolutionReductionOperation(const Eigen::Vector3d& targetSpacing = Eigen::Vector3d::Ones());
		~ResolutionReductionOperation() override;

		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		DeviceSupport supportedDevices() const override { return DeviceSupport::cpuAndGpu(true); }

		OperationParameter<Eigen::Vector3d> p_targetSpacing{"target_spacing", Eigen::Vector3d::Ones(), this, ParamRequired::Yes};

	private:
		std::unique_ptr<ImageResampler> m_resampler;
	};
} // namespace Quorvane::ML
