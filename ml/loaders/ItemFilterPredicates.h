#pragma once

namespace Quorvane::ML
{
	class DataItem;

	// Item filter predicates: true keeps an item, false drops it. The plug-in registers them in the filter-function
	// registry under the names of what they remove: "is_empty" (isNotEmpty), "has_zero_input_image"
	// (hasNonZeroInputImage) and "has_zero_target_image" (hasNonZeroTargetImage).

	/// Whether the item holds at least one field.
	bool isNotEmpty(const DataItem& item);

	/// Whether every input (resp. target) image set of the item's image elements that holds an image has a
	/// finite, non-zero sum of absolute real-world intensities in some channel. Vector, keypoint, box and tensor
	/// fields are not looked at; an element in two fields is judged once.
	bool hasNonZeroInputImage(const DataItem& item);
	bool hasNonZeroTargetImage(const DataItem& item);
} // namespace Quorvane::ML
