// The reference texts of the family "operations/labels" (see ml/registration/Reference.h).
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup labelOperationTexts()
	{
		return {"operations/labels",
		        "Operations on label maps (ml/operations/labels). Most act on the targets by default (processing_policy "
		        "OnlyLabels): mark a label column with MarkAsTarget first, and make it a label map with SetLabelModality "
		        "(docs/pipelines.md, the label-map recipe).",
		        {},
		        {
		            {"SetLabelModality",
		             "Makes the target image sets label maps, so that geometric operations take the nearest value instead "
		             "of interpolating: a set of one channel whose values are all whole numbers from 0 to 255 becomes an "
		             "unsigned 8-bit label map with those values; any other keeps its pixel type and is skipped with a "
		             "warning that names the values that do not fit. Acts on the targets by default.",
		             {{"modality", "The modality set; LABEL, the label map, is what the name says."},
		              {"label_names", "Names of the label values: the first names value 1, the next value 2, ...; value 0 is \"Background\"."}}},
		            {"OneHot",
		             "Expands a one-channel label map into one channel per label: channel L of a pixel of label L is 1, the "
		             "others 0. A label is the value truncated toward zero; negative labels set no channel, and a label "
		             "beyond the channels is an error. The input map is left as it is; the result is float. Acts on the "
		             "targets by default.",
		             {{"num_channels", "The number of output channels (required)."},
		              {"encode_background", "true gives label 0 a channel of its own; false lets label 0 set no channel and label L set channel L - 1."},
		              {"to_ubyte", "true gives unsigned 8-bit channels instead of float."}}},
		            {"ReplaceLabelsValues",
		             "Rewrites the values of label maps in place: old_values[k] becomes new_values[k]. Every value must fit "
		             "the map's pixel type (unsigned 8 or 16 bits); everything is checked before anything changes. Acts on "
		             "the targets by default.",
		             {{"old_values", "The values to replace (required), as many as new_values; a value listed twice must get the same new value."},
		              {"new_values", "The value each of old_values becomes (required)."},
		              {"default_value", "Given, every value in no pair becomes this one; without it such values stay."},
		              {"update_labelsdatacomponent", "true moves each value's label name (the set's label data component) to the value it becomes."}}},
		            {"MorphologicalFilter",
		             "Dilates, erodes, opens or closes every channel of every frame with a flat structuring element (the "
		             "maximum or minimum under it; binary morphology on a mask). Outside the image counts as background "
		             "for dilation and as foreground for erosion, so borders do not erode. Keeps the pixel type. Acts on "
		             "the targets by default.",
		             {{"mode", "dilation, erosion, opening (erosion then dilation) or closing (dilation then erosion) (required)."},
		              {"op_size", "How far the element reaches from its centre along each axis, in pixels, not negative (required)."},
		              {"use_l1_distance", "true makes the element a diamond (L1 distance); false a box."}}},
		            {"KeepLargestComponent",
		             "Keeps the largest connected components of thresholded images, typically label maps or predictions; "
		             "pixels outside the kept components become 0. With a label map among several image fields only the "
		             "targets are processed, otherwise every field (apply_to overrides both).",
		             {{"max_number_components", "How many of the largest components to keep, largest first; negative keeps all."},
		              {"min_component_size", "Components of fewer pixels are dropped; negative sets no limit."},
		              {"max_component_size", "Components of more pixels are dropped; negative sets no limit."},
		              {"threshold", "Foreground is where the value exceeds it; pixels connect through faces (4 neighbours in a plane, 6 in a volume)."}}},
		        }};
	}
} // namespace Quorvane::ML::Registration
