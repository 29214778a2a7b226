#pragma once

#include "ml/Operation.h"

namespace Quorvane::ML
{
	/// Brings the CPU and GPU copies of every image of the selected sets up to date with each other (registered
	/// as "Sync"); pixel values and geometry stay as they are.
	class SyncOperation : public Operation
	{
	public:
		SyncOperation();

		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
	};
} // namespace Quorvane::ML
