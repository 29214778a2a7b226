#pragma once

#include "ml/Operation.h"

namespace Quorvane::ML
{
	/// Removes the mask of every frame of the selected image sets, in place (registered as "RemoveMask").
	class RemoveMaskOperation : public Operation
	{
	public:
		RemoveMaskOperation();

		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
	};
} // namespace Quorvane::ML
