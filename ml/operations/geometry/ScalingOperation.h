#pragma once

#include "ml/framework/MatrixBasedOperation.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane::ML
{
	class ImageResampler;

	/// Scales the content of every frame about its centre by one factor per image axis (registered as
	/// "Scaling"); keypoints and boxes of the item move along. The frame matrices become S·W with
	/// S = diag(1/sx, 1/sy, 1/sz, 1); with "apply_now" the scaled frames are resampled back onto the input's
	/// own grid into a new set, so the content appears magnified (factors above 1) or reduced. Planes are
	/// scaled within themselves: their slice axis, orientation and place stay.
	class ScalingOperation : public MatrixBasedOperation
	{
	public:
		/// Throws OperationException for a factor that is not strictly positive.
		explicit ScalingOperation(const Eigen::Vector3d& scales = Eigen::Vector3d::Ones(), bool applyNow = true);
		~ScalingOperation() override;

		/// False when the base configuration fails; throws for a factor that is not strictly positive.
		bool configure(const Properties& properties) override;
		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		DeviceSupport supportedDevices() const override { return DeviceSupport::cpuAndGpu(true); }
		/// W⁻¹·S·W for the collected matrix W of the frame (with no factor along the slice axis of a plane).
		Eigen::Matrix4d opMatrix(int index) const override;

		OperationParameter<Eigen::Vector3d> p_scales{"scales", Eigen::Vector3d::Ones(), this, ParamRequired::Yes};
		OperationParameter<bool> p_applyNow{"apply_now", true, this};

	private:
		void checkScales() const;
		/// W⁻¹·S·W of collected frame `index`; `planar` leaves the slice axis out of S.
		Eigen::Matrix4d contentScaling(int index, bool planar) const;

		std::unique_ptr<ImageResampler> m_resampler;
	};
} // namespace Quorvane::ML
