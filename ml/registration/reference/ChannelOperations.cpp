// The reference texts of the family "operations/channels" (see ml/registration/Reference.h).
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	// Builds the help texts for the operations on image channels and hands them back as one group
	// by value. The function takes no input and touches no shared state, so its calls can come in
	// any order and yield equal content. The result nests three levels: the family with its name
	// and summary, the operations inside it, and for each operation its configuration keys. Braces
	// alone fill these levels, so position decides what a string means: name before description,
	// and the key list last, written as empty braces where an operation lists no keys.
	ReferenceGroup channelOperationTexts()
	{
		// Adjacent literals join without a separator, so each wrapped piece needs its trailing
		// blank, and a comma lost between two strings would fuse them. The numbers in the texts
		// can be checked by hand. AddCenterBox with n = 5 and h = 1 covers pixels 1 to 2, one
		// below the middle pixel 2 and none above. AddPositionChannel with n = 4 runs from -1 to
		// 0.5, never reaching 1. ConcatenateNeighboringFramesToChannels with radius 2 on
		// three-channel frames gives 5 + 2 = 7 channels in mode none and 3 + 2 = 5 when reducing.
		// ArgMax needs rounding down: cutting -0.5 to 0 would lose pixels of value 0.
		return {"operations/channels",
		        "Operations that add, select or compute channels of images (ml/operations/channels). Most leave targets "
		        "alone by default (processing_policy EverythingButLabels).",
		        {},
		        {
		            {"AddCenterBox",
		             "Appends a mask channel to every frame: 1 inside a box of 2 box_half_width pixels per axis centred in "
		             "the frame (clipped at its border), 0 elsewhere. On an axis of n pixels the box runs from pixel n / 2 - "
		             "h to n / 2 + h - 1 (n / 2 rounded down, so on an odd axis it reaches one pixel further below the middle "
		             "pixel than above); a single slice is always inside. The result holds the intensities, then the mask, "
		             "in float (double for 32-bit integer and double images).",
		             {{"box_half_width", "Half the box's width along each axis, in pixels (required); 0 or below gives a channel of 0."}}},
		            {"AddPixelwisePredictionChannel",
		             "Runs a pixelwise model on the images and appends its prediction, resampled onto each frame's grid, as "
		             "further channels: the input's, then the prediction's, in float where their pixel types differ "
		             "(double beside 32-bit integers or double). The model is loaded on the first call and kept.",
		             {{"config_path", "The model file (required; docs/models.md)."}}},
		            {"AddPositionChannel",
		             "Appends the position of every pixel to each frame as extra channels: its coordinates normalised per "
		             "axis, (i - n / 2) / (n / 2) for pixel i of n, in [-1, 1) (three channels), or the length of that "
		             "vector (one channel), times a scale. An axis of one pixel gives -1, so on a 2-D frame the third "
		             "channel is -scale everywhere and the distance is never below the scale. It reads positionInfo (0 "
		             "for the coordinates, 1 for the distance; others are refused) and positionScale (the factor, 1 by "
		             "default) from its entry, as the algorithm ML.AddPositionAsChannel takes them. CPU only: it warns "
		             "\"not implemented on GPU, downloading image to CPU.\" unless device is ForceCPU, and refuses "
		             "ForceGPU. The result is float (double for 32-bit integer and double images).",
		             {}},
		            {"ArgMax",
		             "Turns per-class scores into a label map: per pixel the position, among the selected channels, of the "
		             "largest value (the first of equal ones), plus 1 when a background threshold is set. The field then "
		             "holds an 8-bit one-channel label map, on the frames' grids. A selected channel a frame does not "
		             "have is refused (\"Selected channel in Argmax is out of bounds.\").",
		             {{"selected_channels", "The channels to compare; empty, the default, takes all."},
		              {"background_threshold", "Given, a pixel where no selected value exceeds it is background (0) and the others count from 1. "
		                               "The comparison runs in the frame's pixel type: on integer images the threshold is rounded "
		                               "down to a whole number (0.9 becomes 0, -0.5 becomes -1), so a value wins exactly when it "
		                               "exceeds the threshold itself."}}},
		            {"ConcatenateNeighboringFramesToChannels",
		             "Gives every frame of a float sequence channel 0 of its neighbouring frames as extra channels, for "
		             "models that see a frame with its neighbours. The channels of frame t come in this order: with "
		             "reduction_mode none, channel 0 of frames t - radius ... t + radius (frame t's own in the middle); with "
		             "average or maximum, the reduction of the frames before, channel 0 of frame t, the reduction of the "
		             "frames after; in every mode followed by channels 1 and up of frame t.",
		             {{"radius", "How many frames before and after are added (required); 0 copies every frame."},
		              {"reduction_mode",
		               "none adds each neighbour as a channel of its own; average (the sum over the radius positions of a side "
		               "divided by radius) or maximum reduces the frames before and those after into one channel each."},
		              {"same_padding", "true makes positions beyond the sequence read the nearest end frame; false reads 0, in "
		                               "every mode."}}},
		            {"ImageMath",
		             "Computes a new image field from a formula over the item's image fields, such as 'y=(a-3)*b+1', frame "
		             "by frame into float images; an error leaves the item as it was. The formula knows + - * /, "
		             "parentheses and numbers (1e-3, inf, nan), no functions; blanks are removed, with a warning. The "
		             "fields must have frames of one size; a field of one frame serves every frame; 'a=a*2' replaces "
		             "field a. Division by 0 gives inf or NaN.",
		             {{"formula", "The formula: the output field's name, '=', an expression of field names, numbers and operators (required)."},
		              {"meta_data_from", "The field whose matrix the result takes and whose channel count the constants get (required); empty takes the variables'."}}},
		            {"MergeAsChannels",
		             "Merges the listed fields into one field whose channels are theirs, in list order (images, vectors, "
		             "keypoints, boxes or tensors); the result is a target when the first field is. Image fields must share "
		             "their pixel type and frame size (MakeFloat makes them one type); tensors are joined along their "
		             "first axis.",
		             {{"apply_to", "The fields to merge, in channel order (required)."},
		              {"output_field", "The name of the merged field (required)."},
		              {"remove_fields", "true removes the listed fields afterwards (except the output field)."}}},
		            {"RunModel",
		             "Runs a whole model (pre-processing, engine, post-processing) as one step and adds its outputs to the "
		             "item as new fields. The model is loaded at the first call and kept. A model of one input "
		             "(PreprocessingInputFields [Input]) gets the one field apply_to names, or the item's only field when "
		             "that is an image, or else its field Input; a model of several gets the fields its "
		             "PreprocessingInputFields name. An output whose name the item holds already is refused.",
		             {{"config_path", "The model file (required; docs/models.md)."}}},
		            {"SelectChannels",
		             "Keeps the listed channels of images, vectors, keypoints and boxes, in list order; a channel listed "
		             "twice is copied twice. An empty list warns and changes nothing; a negative index, or one a frame "
		             "does not have, is refused.",
		             {{"selected_channels", "The channel indices to keep, from 0 (required)."}}},
		        }};
	}
} // namespace Quorvane::ML::Registration
