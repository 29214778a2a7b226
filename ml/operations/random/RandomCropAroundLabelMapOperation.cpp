/*
 * Picks one of the label values present in an item's label map and sets it as the twin's only
 * value to crop around. It needs the whole item rather than one reference element, because it
 * looks for the label map itself.
 */
#include "ml/operations/random/RandomCropAroundLabelMapOperation.h"

#include "host/imaging/LabelStatistics.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/OperationFactory.h"

#include <vector>

namespace Quorvane::ML
{
	RandomCropAroundLabelMapOperation::RandomCropAroundLabelMapOperation(int margin, bool reorder)
	    : RandomOperation("RandomCropAroundLabelMapOperation", std::make_unique<CropAroundLabelMapOperation>(std::vector<int>{1}, 1, false),
	                      1.0)
	{
		twin().p_margin = margin;
		twin().p_reorder = reorder;
		// Only the label values are redrawn; margin and reorder keep what the constructor or the
		// configuration gave them.
		setRandomizedParameters({&twin().p_labelValues});
	}

	void RandomCropAroundLabelMapOperation::randomizeOperation(const DataItem& item)
	{
		const ImageElement* label = nullptr;
		int labels = 0;
		for (const auto& [name, element] : item.elements())
			if (const auto* image = dynamic_cast<const ImageElement*>(element.get()); image && image->isTarget())
			{
				label = image;
				++labels;
			}
		// This check also guarantees that label is not null below.
		if (labels != 1)
			throwOperationError("There must be exactly one label input");
		if (!label->sis() || label->sis()->size() != 1)
			throwOperationError("Only single-image labels supported");

		std::vector<int64_t> values;
		for (const auto& entry : LabelStatistics::computeBounds(*label->sis()))
			values.push_back(entry.first);
		int value = 1;
		if (values.empty())
			warnOperationUnexpectedBehaviour("Empty label map provided to the algorithm");
		else if (values.size() == 1)
			value = static_cast<int>(values.front());
		else
		{
			// The fewest low bits that can count to n - 1; rejecting what lies beyond keeps every value equally likely.
			const uint64_t n = values.size();
			// For n = 5 this gives 3 bits and the mask 7, so 5, 6 and 7 are drawn again. For n = 4
			// it gives 2 bits and the mask 3, and no draw is rejected.
			int bits = 0;
			while ((uint64_t(1) << bits) < n)
				++bits;
			const uint64_t mask = (uint64_t(1) << bits) - 1;
			uint64_t k;
			do
				k = randomEngine()() & mask;
			while (k >= n);
			value = static_cast<int>(values[size_t(k)]);
		}
		twin().p_labelValues = std::vector<int>{value};
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomCropAroundLabelMapOperation);
