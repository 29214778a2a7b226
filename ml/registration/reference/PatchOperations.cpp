// The reference texts of the family "operations/patches" (see ml/registration/Reference.h).
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	// Returns the descriptions of SplitIntoPatches and RecombinePatches, which work as a pair: the
	// first records where each patch was cut, and the second needs that record to put it back.
	ReferenceGroup patchOperationTexts()
	{
		// With patch_size 10 and patch_step_size 0.8 the step is 8 pixels, so neighbours share 2.
		// An image of 26 pixels then has patches starting at 0, 8 and 16, the last ending at 26.
		// An axis of 3 to 9 pixels is padded to 10, but one of 2 or fewer is short by a whole step
		// and stays as it is. In RecombinePatches' Default mode, overlapping values 2 and 4 become
		// 3.
		return {"operations/patches",
		        "Cutting images into the overlapping patches a model sees and putting the patches back together "
		        "(ml/operations/patches).",
		        {},
		        {
		            {"SplitIntoPatches",
		             "Splits every image into a regular grid of overlapping patches of patch_size, one frame per patch; "
		             "each patch records where it was cut from, so RecombinePatches can put it back. The patches start at "
		             "the first pixel and the last ends at the image's end. An image smaller than a patch along an axis is "
		             "padded to it first: a model cuts its predictions back, while in a sequence RecombinePatches gives the "
		             "padded grid (crop it back with PadDims). One shorter than a patch by a whole step or more is left as "
		             "it is. Acts on every field by default.",
		             {{"patch_size",
		               "The patch size in pixels, x, y, z (required): two numbers give x and y (z stays 1), one gives all "
		               "three."},
		              {"patch_step_size", "The step between patches as a fraction of patch_size, in (0, 1]: 0.8 makes neighbours overlap by a fifth."},
		              {"padding_mode", "How patches reaching beyond the image are filled: Zero, Mirror or Clamp."}}},
		            {"RecombinePatches",
		             "Puts patches that SplitIntoPatches cut back together on the grid of the image they came from (in a "
		             "sequence, the padded one where that image was smaller than a patch): where patches overlap their values are "
		             "averaged; a pixel no patch covers becomes 0. The result keeps the patches' pixel type. A set of one "
		             "patch is returned as it is.",
		             {{"mode", "Default averages overlapping patches equally; Weighted weights each patch by a map that is 1 in its middle and falls off towards its border."}}},
		        }};
	}
} // namespace Quorvane::ML::Registration
