#pragma once

#include "ml/Operation.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane::ML
{
	class ImageResampler;

	/// Resamples every frame to a target spacing ("resolution"), by default keeping the frame's physical
	/// extent (registered as "Resample"). Label maps go through the resampler's nearest-neighbour algorithm.
	/// Two-dimensional sets ignore the third component of the resolution. A resolution configured with one
	/// number spaces every axis alike; one configured with two spaces x and y of two-dimensional sets, and a
	/// volume is refused, since the spacing of its slices would be a default that no one chose.
	class ResampleOperation : public Operation
	{
	public:
		explicit ResampleOperation(const Eigen::Vector3d& resolution = Eigen::Vector3d::Ones(), bool preserveExtent = true);
		explicit ResampleOperation(double resolution, bool preserveExtent = true);
		~ResampleOperation() override;

		/// Refuses a negative resolution, naming it; a resolution of 0 is taken and left to processImages.
		bool configure(const Properties& properties) override;
		Properties configuration() const override;
		bool doesNotModifyInput() const override { return true; }
		/// A new set, or the input itself (after a warning) for a resolution of 0; a negative one is refused.
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		DeviceSupport supportedDevices() const override { return DeviceSupport::cpuAndGpu(true); }

		OperationParameter<Eigen::Vector3d> p_resolution{"resolution", Eigen::Vector3d::Ones(), this, ParamRequired::Yes};
		OperationParameter<bool> p_preserveExtent{"preserve_extent", true, this};

	private:
		std::unique_ptr<ImageResampler> m_resampler;
		/// How many numbers the configured "resolution" gave: 2 leaves the slice spacing of a volume unsaid.
		int m_resolutionNumbers = 3;
	};
} // namespace Quorvane::ML
