/*
 * Shuffles the frame indices of the reference element, keeps the first subset_size of them and
 * stores them in the twin, which does the extraction.
 */
#include "ml/operations/random/ExtractRandomSubsetOperation.h"

#include "ml/elements/DataElement.h"
#include "ml/framework/OperationFactory.h"

#include <algorithm>
#include <numeric>

namespace Quorvane::ML
{
	ExtractRandomSubsetOperation::ExtractRandomSubsetOperation(int subsetSize, bool keepOrder, float probability)
	    : RandomOperation("ExtractRandomSubsetOperation", std::make_unique<ExtractSubsetOperation>(std::vector<int>{}), probability)
	    , p_subsetSize("subset_size", subsetSize, this, ParamRequired::Yes)
	    , p_keepOrder("keep_order", keepOrder, this, ParamRequired::Yes)
	{
		setRandomizedParameters({&twin().p_subset});
	}

	void ExtractRandomSubsetOperation::randomizeOperation(const DataElement* reference)
	{
		const int frames = reference ? static_cast<int>(reference->batchSize()) : 0;
		std::vector<int> order(static_cast<size_t>(frames));
		std::iota(order.begin(), order.end(), 0);
		// Fisher-Yates from the front on the raw engine output, so that the draws are fixed for a seed.
		for (int i = 1; i < frames; ++i)
		{
			// For three frames, engine outputs 4 and 5 give j = 0 and j = 2: the order becomes 1,
			// 0, 2, and a subset of two is {1, 0}, or {0, 1} with keep_order.
			const uint64_t j = randomEngine()() % uint64_t(i + 1);
			if (j != uint64_t(i))
				std::swap(order[size_t(i)], order[size_t(j)]);
		}
		// A negative size gives an empty subset, and one above the frame count keeps all frames.
		order.resize(size_t(std::clamp(p_subsetSize.value(), 0, frames)));
		if (p_keepOrder.value())
			std::sort(order.begin(), order.end());
		twin().p_subset = order;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ExtractRandomSubsetOperation);
