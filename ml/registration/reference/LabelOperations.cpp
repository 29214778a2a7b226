// The reference texts of the family "operations/labels" (see ml/registration/Reference.h).
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	// Returns the group by value, built from literals on each call. The texts assume an order of
	// steps that the introduction sets out: MarkAsTarget comes first, because most of these
	// operations act on targets by default, then SetLabelModality, because OneHot and
	// CropAroundLabelMap look for label modality and not just for whole-number pixels. Entries
	// that depart from the default say so themselves: KeepLargestComponent takes all fields unless
	// a label map stands among several image fields, and CropAroundLabelMap searches all image
	// fields for its map whatever apply_to names. Keep such a sentence when editing an entry, as
	// the introduction alone would mislead there.
	ReferenceGroup labelOperationTexts()
	{
		// Positional like its nested lists: name, introduction, an empty list, entries. Label
		// numbering differs between entries, so check it before copying wording. With
		// encode_background false, label 3 sets channel 2 and three channels cover labels 1 to 3;
		// with true it sets channel 3 and needs four. With reorder, label_values 5, 2 turn 5 into
		// 1, leave 2 as 2 and make the rest 0. An op_size of 1 reaches 3 pixels across: 9 pixels
		// as a box in a plane, 5 as a diamond. For guidance_weight 0.5, S 0.8 and background 0.4,
		// the decision is 0.4 + 0.3 = 0.7, so the classes are kept.
		return {
		    "operations/labels",
		    "Operations on label maps (ml/operations/labels). Most act on the targets by default (processing_policy "
		    "OnlyLabels): mark a label column with MarkAsTarget first, and make it a label map with SetLabelModality "
		    "(docs/pipelines.md, the label-map recipe).",
		    {},
		    {
		        {"SetLabelModality",
		         "Makes the target image sets label maps, so that geometric operations take the nearest value instead "
		         "of interpolating: a set of one channel whose values are all whole numbers from 0 to 255 becomes an "
		         "unsigned 8-bit label map with those values; one with values beyond that keeps its pixel type and is "
		         "skipped with a warning that names them, and one of several channels is skipped with a warning. Acts "
		         "on the targets by default.",
		         {{"modality", "The modality the sets are given; LABEL, the default, makes them label maps."},
		          {"label_names",
		           "Names of the label values: the first names value 1, the next value 2, ...; value 0 is \"Background\"."}}},
		        {"OneHot",
		         "Expands a one-channel label map (a target of label modality: read with run-sequence --target, or "
		         "after SetLabelModality; another field fails with \"Input must be label map\") into one channel per "
		         "label: channel L of a pixel of label L is 1, the others 0. A label is the value truncated toward zero; negative labels "
		         "set no channel, and a label "
		         "beyond the channels is an error. The input map is left as it is; the result is float. Acts on the "
		         "targets by default.",
		         {{"num_channels", "The number of output channels (required, at least 1)."},
		          {"encode_background",
		           "true gives label 0 a channel of its own; false lets label 0 set no channel and label L set channel L - 1."},
		          {"to_ubyte", "true gives unsigned 8-bit channels instead of float."}}},
		        {"ReplaceLabelsValues",
		         "Rewrites the values of label maps in place: old_values[k] becomes new_values[k]. Every value must fit "
		         "the map's pixel type (unsigned 8 or 16 bits); everything is checked before anything changes. Acts on "
		         "the targets by default.",
		         {{"old_values",
		           "The values to replace (required), as many as new_values; a value listed twice must get the same new value."},
		          {"new_values", "The value each of old_values becomes (required)."},
		          {"default_value", "Given, every value in no pair becomes this one; without it such values stay."},
		          {"update_labelsdatacomponent",
		           "true moves each value's label name (the set's label data component) to the value it becomes."}}},
		        {"MorphologicalFilter",
		         "Dilates, erodes, opens or closes every frame with a flat structuring element (the maximum or minimum "
		         "under it; binary morphology on a mask). Outside the image counts as background for dilation and as "
		         "foreground for erosion, so borders do not erode. Keeps the pixel type. A map of several channels is "
		         "filtered only on the GPU (device: ForceGPU); the CPU, where the default device runs under a "
		         "software renderer, refuses it. Acts on the targets by default.",
		         {{"mode", "dilation, erosion, opening (erosion then dilation) or closing (dilation then erosion) (required)."},
		          {"op_size", "How far the element reaches from its centre along each axis, in pixels, not negative (required)."},
		          {"use_l1_distance", "true makes the element a diamond (L1 distance); false a box."}}},
		        {"KeepLargestComponent",
		         "Keeps the largest connected components of thresholded images, typically label maps or predictions, "
		         "each frame and channel on its own: pixels of the kept components keep their values and the pixel "
		         "type, all others become 0. Labels are not told apart: neighbouring pixels above the threshold form "
		         "one component whatever their values. With a label map among several image fields only the "
		         "targets are processed, otherwise every field (apply_to overrides both).",
		         {{"max_number_components", "How many of the largest components to keep, largest first; negative keeps all."},
		          {"min_component_size", "Components of fewer pixels are dropped; negative sets no limit."},
		          {"max_component_size", "Components of more pixels are dropped; negative sets no limit."},
		          {"threshold",
		           "Foreground is where the value exceeds it; pixels connect through faces (4 neighbours in a plane, 6 in a volume)."}}},
		        {"CropAroundLabelMap",
		         "Crops the item's one label map around the given label values, with a margin, and the item's other "
		         "image fields to the same region; the label map is found among all image fields, apply_to only chooses "
		         "the other fields cropped with it. The label map is the one image field of label modality (a target "
		         "read with run-sequence --target, or a field after SetLabelModality); a second one fails the run, "
		         "and so does a map holding none of the values. Nothing changes unless every field is cropped.",
		         {{"label_values", "The label values the region encloses (required)."},
		          {"margin", "Pixels added around them on every side."},
		          {"reorder", "true makes the listed values 1, 2, ... in list order and every other value 0 (required)."}}},
		        {"AddDegradedLabelAsChannel",
		         "Gives every image field of an item but its label map one more channel, a degraded copy of the label "
		         "map for interactive segmentation: inside blobs drawn around the given points (outside them with "
		         "invert) the channel is 1 where the label map is 1 and -1 elsewhere (0 with only_positive), and 0 "
		         "everywhere else. The other channels hold the field's intensities in float.",
		         {{"blob_coordinates", "The blob centres, points x, y, z (required), shared out over the frames in list order: millimetres "
		                               "from the centre of the frame along its own axes (its matrix is not applied; [1, 0, 0] lies 1 mm "
		                               "from the centre towards the next pixel in x)."},
		          {"blob_radius", "The radius of the blobs, in mm (required)."},
		          {"invert", "true fills the channel outside the blobs instead of inside."},
		          {"only_positive", "true writes 0 instead of -1 where the label map is not 1."},
		          {"label_dilation", "Above 0 first dilates, below 0 erodes the label map (its value 1) by that many pixels."}}},
		        {"ConvolutionalCRF",
		         "Refines label maps or predictions with a convolutional CRF (mean-field inference in a local window) "
		         "guided by the image they were derived from (the set's ReferenceImageDataComponent), and gives the "
		         "most probable label. Acts on the targets by default; run-sequence cannot run it (no reference image). "
		         "A value outside the ranges below is refused before anything runs.",
		         {{"adaptiveness", "0 to 1: the weight of the image-guided kernel against the purely spatial one."},
		          {"radius", "The half width of the window, in pixels of the working grid, at least 1."},
		          {"downsampling", "The factor by which the messages' grid is reduced: even, 0 for none."},
		          {"smooth_weight", "The weight of the pairwise messages, not negative."},
		          {"appearance_sigma", "The intensity scale of the image-guided kernel (the image scaled to [0, 1]), above 0."},
		          {"smoothness_sigma", "The distance scale of the kernels, in pixels, above 0."},
		          {"max_num_iter", "The most iterations."},
		          {"convergence_threshold", "Iterations stop once the largest change of a probability falls below it."},
		          {"label_compatibilites",
		           "L times L numbers, rows separated by ';', weighting the messages between labels; empty for Potts."},
		          {"negative_label_score", "The unary score a label map gives a label where the pixel does not hold it."},
		          {"positive_label_score", "The unary score a label map gives a label where the pixel holds it."}}},
		        {"ImageMatting",
		         "Refines label maps or predictions in place by guided-filter matting with the image they were derived "
		         "from (the set's ReferenceImageDataComponent). Acts on the targets by default.",
		         {{"img_size", "Above 0 and below the image's largest dimension, the filter is computed on a grid reduced to about that "
		                       "size (the fast guided filter) (required)."},
		          {"kernel_size", "The width of the filter's box windows, in pixels, at least 1 (required)."},
		          {"epsilon", "The regularisation: larger values smooth more (required), not negative."},
		          {"num_iters", "How many times the filter runs, each on the previous result; not negative."}}},
		        {"ForegroundGuidedLabelUpsampling",
		         "Fuses a high-resolution one-channel foreground probability (apply_to's first field) and a "
		         "low-resolution class probability (its second, channel 0 the background) into one 8-bit label map on "
		         "the foreground's grid: each class is resampled onto that grid, kept where the foreground decision "
		         "holds, and the label is the class of the largest value.",
		         {{"apply_to", "The foreground field, then the class field (required)."},
		          {"output_field", "The field of the label map; by default the foreground's."},
		          {"remove_fields", "true drops the other input fields."},
		          {"apply_sigmoid",
		           "true gates the classes by the foreground decision w S + (1 - w)(1 - background) >= 0.5; false does not gate."},
		          {"guidance_weight", "The weight w of the foreground S in that decision, 0 to 1; another value is taken when the file is "
		                              "read and fails the run when an item comes (\"Guidance weight must be in [0, 1].\")."},
		          {"boundary_refinement_max_iter", "With boundary_refinement_smooth, the most iterations that move borders between labels "
		                                           "toward the label whose smoothed indicator is largest; 0 turns it off."},
		          {"boundary_refinement_smooth", "The smoothing of that refinement (times the spacing, in mm); 0 turns it off."},
		          {"boundary_refinement_add_only", "Labels whose voxels the refinement never takes away."}}},
		    }};
	}
} // namespace Quorvane::ML::Registration
