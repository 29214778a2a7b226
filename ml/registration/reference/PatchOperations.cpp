// The reference texts of the family "operations/patches" (see ml/registration/Reference.h).
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup patchOperationTexts()
	{
		return {"operations/patches",
		        "Cutting images into the overlapping patches a model sees and putting the patches back together "
		        "(ml/operations/patches).",
		        {},
		        {
		            {"SplitIntoPatches",
		             "Splits every image into a regular grid of overlapping patches of patch_size, one frame per patch; "
		             "each patch records where it was cut from, so RecombinePatches can put it back. Patches reaching "
		             "beyond the image are padded. Acts on every field by default.",
		             {{"patch_size",
		               "The patch size in pixels, x, y, z (required): two numbers give x and y (z stays 1), one gives all "
		               "three."},
		              {"patch_step_size", "The step between patches as a fraction of patch_size, in (0, 1]: 0.8 makes neighbours overlap by a fifth."},
		              {"padding_mode", "How patches reaching beyond the image are filled: Zero, Mirror or Clamp."}}},
		            {"RecombinePatches",
		             "Puts patches that SplitIntoPatches cut back together on the grid of the image they came from: where "
		             "patches overlap their values are averaged; a pixel no patch covers becomes 0. The result keeps the "
		             "patches' pixel type.",
		             {{"mode", "Default averages overlapping patches equally; Weighted weights each patch by a map that is 1 in its middle and falls off towards its border."}}},
		        }};
	}
} // namespace Quorvane::ML::Registration
