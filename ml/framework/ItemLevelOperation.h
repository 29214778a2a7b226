#pragma once

#include "ml/Operation.h"

namespace Quorvane::ML
{
	/// Base of operations that work on whole data items only (they choose or create fields themselves): the
	/// entry points for a single image, keypoint or box set fail with "Only top level `void process(DataItem&)`
	/// is supported".
	class ItemLevelOperation : public Operation
	{
	public:
		using Operation::Operation;
		using Operation::process;

		std::shared_ptr<SharedImageSet> process(std::shared_ptr<SharedImageSet> images) override { refuse(); }
		std::shared_ptr<KeypointSet> process(std::shared_ptr<KeypointSet> points) override { refuse(); }
		std::shared_ptr<BoundingBoxSet> process(std::shared_ptr<BoundingBoxSet> boxes) override { refuse(); }

	private:
		[[noreturn]] void refuse() const { throwOperationError("Only top level `void process(DataItem&)` is supported"); }
	};
} // namespace Quorvane::ML
