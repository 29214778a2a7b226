// The reference texts of the family "operations/channels" (see ml/registration/Reference.h).
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup channelOperationTexts()
	{
		return {"operations/channels",
		        "Operations that add, select or compute channels of images (ml/operations/channels). Most leave targets "
		        "alone by default (processing_policy EverythingButLabels).",
		        {},
		        {
		            {"AddCenterBox",
		             "Appends a mask channel to every frame: 1 inside a box of 2 box_half_width pixels per axis centred in "
		             "the frame (clipped at its border), 0 elsewhere. The result holds the intensities, then the mask, in "
		             "float.",
		             {{"box_half_width", "Half the box's width along each axis, in pixels (required)."}}},
		            {"AddPixelwisePredictionChannel",
		             "Runs a pixelwise model on the images and appends its prediction, resampled onto each frame's grid, as "
		             "further channels. The model is loaded on the first call and kept.",
		             {{"config_path", "The model file (required; docs/models.md)."}}},
		            {"AddPositionChannel",
		             "Appends the position of every pixel to each frame as extra channels: its coordinates normalised to "
		             "[-1, 1) per axis (three channels), or its normalised distance to the centre (one channel), times a "
		             "scale. CPU only. It reads positionInfo (0 for the coordinates, any other number for the distance) and "
		             "positionScale (the factor) from its entry, as the algorithm ML.AddPositionAsChannel takes them.",
		             {}},
		            {"ArgMax",
		             "Turns per-class scores into a label map: per pixel the position, among the selected channels, of the "
		             "largest value (the first of equal ones), plus 1 when a background threshold is set. The result is an "
		             "8-bit one-channel label map; the input is left as it is.",
		             {{"selected_channels", "The channels to compare; empty, the default, takes all."},
		              {"background_threshold", "Given, a pixel where no selected value exceeds it is background (0) and the others count from 1."}}},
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
		             "Computes a new image field from a formula over the item's image fields, such as 'y = (a - 3) * b + "
		             "1', frame by frame into float images; an error leaves the item as it was.",
		             {{"formula", "The formula: the output field's name, '=', an expression of field names, numbers and operators (required)."},
		              {"meta_data_from", "The field whose matrix the result takes and whose channel count the constants get (required); empty takes the variables'."}}},
		            {"MergeAsChannels",
		             "Merges the listed fields into one field whose channels are theirs, in list order (images, vectors, "
		             "keypoints, boxes or tensors); the result is a target when the first field is.",
		             {{"apply_to", "The fields to merge, in channel order (required)."},
		              {"output_field", "The name of the merged field (required)."},
		              {"remove_fields", "true removes the listed fields afterwards (except the output field)."}}},
		            {"RunModel",
		             "Runs a whole model (pre-processing, engine, post-processing) as one step and adds its outputs to the "
		             "item as new fields. The model is loaded at the first call and kept.",
		             {{"config_path", "The model file (required; docs/models.md)."}}},
		            {"SelectChannels",
		             "Keeps the listed channels of images, vectors, keypoints and boxes, in list order; a channel listed "
		             "twice is copied twice.",
		             {{"selected_channels", "The channel indices to keep, from 0 (required)."}}},
		        }};
	}
} // namespace Quorvane::ML::Registration
