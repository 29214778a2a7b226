// The reference texts of the item filter predicates (see ml/registration/Reference.h).
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	// Returns the descriptions of the item filters as one ReferenceGroup; none of them has keys,
	// so each entry ends in an empty list.
	ReferenceGroup predicateTexts()
	{
		// A name states what is dropped, not what is kept: is_empty lets through the items that do
		// hold a field. Zero is judged after the rescale, so a stored 0 with an offset of -1024
		// counts as -1024 and does not make an image zero. The names also appear in the filter
		// entry of loaderTexts().
		return {"predicates",
		        "The item filters that a filter stage names with filter_function_key: the stage keeps an item when the "
		        "filter passes it and drops it otherwise. Each name states what it drops. The image filters judge "
		        "intensities (the file's rescale applied) and look at image fields only: vectors (fields of one pixel), keypoints, boxes "
		        "and tensors never drop an item.",
		        {},
		        {
		            {"is_empty", "Drops items that hold no field.", {}},
		            {"has_zero_input_image",
		             "Drops items with an input image (a field not marked as a target) whose pixels are all 0, in every "
		             "frame and channel, or that holds a value that is not finite (NaN, infinity).",
		             {}},
		            {"has_zero_target_image",
		             "Drops items with a target image (a field marked as a target, see MarkAsTarget) whose pixels are all 0, "
		             "in every frame and channel, or that holds a value that is not finite (NaN, infinity).",
		             {}},
		        }};
	}
} // namespace Quorvane::ML::Registration
