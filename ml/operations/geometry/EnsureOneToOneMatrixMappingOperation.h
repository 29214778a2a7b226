#pragma once

#include "ml/Operation.h"

namespace Quorvane::ML
{
	/// Gives a tracked image set whose frames do not each have a matrix of their own a new tracking sequence with
	/// the current matrix of every frame (and its time, when the set has timestamps), and puts it in use
	/// (registered as "EnsureOneToOneMatrixMapping"). Other sets pass unchanged; earlier sequences stay.
	class EnsureOneToOneMatrixMappingOperation : public Operation
	{
	public:
		EnsureOneToOneMatrixMappingOperation();

		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
	};
} // namespace Quorvane::ML
