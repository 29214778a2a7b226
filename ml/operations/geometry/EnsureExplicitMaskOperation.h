#pragma once

#include "ml/Operation.h"

namespace Quorvane::ML
{
	/// Replaces every frame mask that is not an explicit mask by the explicit mask it makes on its frame, placed
	/// with the frame (registered as "EnsureExplicitMask"). Frames without a mask or with an explicit one stay;
	/// the set is changed in place. CPU only.
	class EnsureExplicitMaskOperation : public Operation
	{
	public:
		EnsureExplicitMaskOperation();

		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		DeviceSupport supportedDevices() const override;
	};
} // namespace Quorvane::ML
