#pragma once

#include "ml/operations/fields/ExtractSubsetOperation.h"
#include "ml/operations/random/RandomOperation.h"

namespace Quorvane::ML
{
	/// Keeps a random subset of the frames of every selected field (registered as "ExtractRandomSubset"):
	/// each call draws subset_size distinct indices of the reference element's frames, in drawing order or,
	/// with keep_order, ascending, and hands them to its ExtractSubsetOperation.
	class ExtractRandomSubsetOperation : public RandomOperation<ExtractSubsetOperation>
	{
	public:
		explicit ExtractRandomSubsetOperation(int subsetSize = 1, bool keepOrder = false, float probability = 1.0f);

		using RandomOperation<ExtractSubsetOperation>::randomizeOperation;
		/// Draws the indices (none without a reference element) and stores them as the twin's "subset".
		void randomizeOperation(const DataElement* reference) override;

		OperationParameter<int> p_subsetSize;
		OperationParameter<bool> p_keepOrder;
	};
} // namespace Quorvane::ML
