#pragma once

#include "ml/Operation.h"

#include <memory>

namespace Quorvane::ML
{
	class ImageResampler;

	/// Resamples every frame onto the grid of the image its set refers to (the ReferenceImageDataComponent
	/// that the model driver attaches to predictions), e.g. to bring a prediction back onto its input's grid
	/// (registered as "ResampleToInput").
	class ResampleToInputOperation : public Operation
	{
	public:
		ResampleToInputOperation();
		~ResampleToInputOperation() override;

		bool doesNotModifyInput() const override { return true; }
		/// Fails when the set names no reference, or a reference that is gone (null or without frames).
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		DeviceSupport supportedDevices() const override { return DeviceSupport::cpuAndGpu(true); }

	private:
		std::unique_ptr<ImageResampler> m_resampler;
	};
} // namespace Quorvane::ML
