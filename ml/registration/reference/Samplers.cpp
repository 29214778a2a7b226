// The reference texts of the region-of-interest samplers (see ml/registration/Reference.h).
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	// Builds the samplers' group in the same positional layout as readerTexts(): name,
	// introduction, group-wide settings, then one entry per sampler. Texts that hold word for word
	// for several samplers are kept in the locals below, so an edit to one reaches each entry that
	// uses it. The locals are pointers to string literals, which live as long as the program, so
	// the returned group may keep them after this function ends. The behaviour described lives in
	// ml/samplers: a change of default, range or fallback there needs its sentence here changed
	// too.
	ReferenceGroup samplerTexts()
	{
		// Shared by RandomROISampler, CenterROISampler and LabelROISampler. SplitROISampler and
		// OrientedROISampler spell out their own roi_size, as theirs differs: the former refuses
		// -1, for instance. With roi_size [64, -1, 1] on a 50 x 100 x 1 image the region becomes
		// 64 x 100 x 1, and x is padded from 50 to 64 before the cut. The remark on z mirrors
		// ImageROISampler::checkRoiSize, which refuses a region deeper than one slice on an image
		// that has just one.
		const char* const roiSize =
		    "The size of the region in pixels, x, y, z: two numbers give x and y (z stays 1, as a 2-D image needs), one "
		    "gives all three; -1 takes the image's size on that axis. An image smaller than the region is padded, "
		    "centred, up to it first.";
		// For a row 1 2 3 extended by two pixels to the left, Zero gives 0 0, Mirror gives 3 2 and
		// Clamp gives 1 1 ahead of it. The text names no default, because that comes from the
		// arguments a sampler's constructor hands to ImageROISampler: Clamp for CenterROISampler
		// and DefaultROISampler. OrientedROISampler has its own wording, as its modes depend on
		// the device.
		const char* const paddingMode =
		    "How images are padded where the region reaches beyond them: Zero, Mirror (reflected about the edge pixel) or "
		    "Clamp (the edge pixel repeated).";
		// Refers back to the setting before it, so it reads correctly only when listed straight
		// after padding_mode. ImageROISampler::paddingModeFor makes the choice between the two,
		// field by field, so an image and its label map in one item can be padded differently.
		const char* const labelPaddingMode = "The same for targets (fields marked as targets).";

		// The empty braces after the introduction are the group-wide settings: there are none, so
		// shared ones are repeated per entry. Some numbers behind the texts: with a
		// SplitROISampler roi_size of 64 and a step of 0.8 the step is 51.2 pixels, so an image 20
		// long (44 short) is padded and one 10 long (54 short) gives no patch. With labels_values
		// [1, 2], both present, each is chosen half the time, even at 10000 voxels against 10. An
		// OrientedROISampler scaling range of 2 gives factors from 0.5 to 2 when logarithmic.
		return {
		    "operations/samplers",
		    "Region-of-interest samplers (ml/samplers) cut one region out of an item: they place it on the first "
		    "selected image field of the item (for LabelROISampler, the first target) and cut every selected image "
		    "field at the same voxel indices; keypoints and boxes keep their coordinates. A pipeline's sample stage "
		    "runs one of several, as '- sample: {sampler_set: [{RandomROISampler: {roi_size: [64, 64, 1]}}]}'. By "
		    "default they act on every field (processing_policy Everything), and need items of one frame.",
		    {},
		    {
		        {"DefaultROISampler",
		         "Keeps the whole image and pads it, centred, so that every size becomes a multiple of "
		         "dimension_divisor.",
		         {{"dimension_divisor", "The number every size is padded up to a multiple of (required, at least 1)."},
		          {"padding_mode", paddingMode},
		          {"label_padding_mode", labelPaddingMode}}},
		        {"RandomROISampler",
		         "Cuts a region of roi_size at a uniformly random position inside the image.",
		         {{"roi_size", roiSize}, {"padding_mode", paddingMode}, {"label_padding_mode", labelPaddingMode}}},
		        {"CenterROISampler",
		         "Cuts a region of roi_size from the centre of the image.",
		         {{"roi_size", roiSize}, {"padding_mode", paddingMode}, {"label_padding_mode", labelPaddingMode}}},
		        {"SplitROISampler",
		         "Lays a regular, overlapping grid of patches of roi_size over the image and cuts one patch of it at "
		         "random, or, with extract_all_patches, all of them, one frame per patch. Each patch records where it "
		         "was cut from, for RecombinePatches.",
		         {{"roi_size", "The patch size in pixels, x, y, z: two numbers give x and y (z stays 1, as a 2-D image needs), one "
		                       "gives all three; each at least 1 (-1 is refused). An image shorter than a patch by less than a step "
		                       "(roi_size times patch_step_size) is padded, centred, up to it first; one shorter by a step or more "
		                       "gives no patch, with a warning: with extract_all_patches the field is left as it is, without it the "
		                       "field becomes empty."},
		          {"patch_step_size", "The step between patches as a fraction of roi_size, in (0, 1]: 0.8 makes neighbours overlap by a "
		                              "fifth."},
		          {"extract_all_patches", "true cuts every patch of the grid; false, the default, one at random."},
		          {"allow_dimension_change",
		           "false cuts patches 1 pixel long on an axis where the image is 1 pixel long; true, the default, keeps "
		           "roi_size on such an axis, padding the image up to it (z of a 2-D image must still be 1)."},
		          {"padding_mode", paddingMode},
		          {"label_padding_mode", labelPaddingMode}}},
		        {"LabelROISampler",
		         "Centres a region of roi_size on a voxel of one of the listed label values of the target label map, "
		         "kept inside the image: every listed value that occurs is equally likely, whatever its voxel count. "
		         "Needs an 8-bit label map (MarkAsTarget, then SetLabelModality). Without a voxel of any listed value "
		         "it falls back to a random region, or, with fallback_to_random false, fails.",
		         {{"roi_size", roiSize},
		          {"labels_values", "The label values to centre on (required), for example [1, 2]."},
		          {"sample_boundaries_only",
		           "true takes only voxels on the border of their label region (a voxel of the 3 x 3 x 3 box around "
		           "it, 3 x 3 in the plane for a region one slice deep, holds another value; the first channel decides); "
		           "false, the default, every voxel of the value."},
		          {"fallback_to_random",
		           "true, the default, cuts a random region when no listed value occurs, saying once that it fell back "
		           "and why; false fails instead, naming the listed labels the map does not hold and those it holds."},
		          {"padding_mode", paddingMode},
		          {"label_padding_mode", labelPaddingMode}}},
		        {"OrientedROISampler",
		         "Cuts num_samples patches of roi_size pixels at roi_spacing, each placed freely in world space: at a "
		         "centre drawn uniformly over the image or guided by a label map or keypoints, then rotated, flipped, "
		         "scaled and sheared at random, and resampled from every selected image. Each image field becomes one "
		         "frame per patch.",
		         {{"roi_size", "The patch size in pixels, x, y, z (required)."},
		          {"roi_spacing", "The patch pixel spacing in world units (mm), x, y, z (required, positive)."},
		          {"num_samples", "The number of patches per item."},
		          {"random_rotation_probability", "The probability that a patch is rotated, 0 to 1."},
		          {"random_rotation_range", "The standard deviation, in degrees, of the rotation about x, y and z; 0 turns it off."},
		          {"random_flipping_probability", "The probability of mirroring a patch along x, y and z, one per axis."},
		          {"random_shearing_probability", "The probability that a patch is sheared, 0 to 1."},
		          {"random_shearing_range", "The standard deviation of the shear coefficient along x, y and z; 0 turns it off."},
		          {"random_scaling_probability", "The probability that a patch is scaled, 0 to 1."},
		          {"random_scaling_range", "The spread of the scale factor along x, y and z: the factor is |1 + r n| (n normal, at least "
		                                   "0.001); 0 turns it off."},
		          {"random_scaling_logarithmic", "true draws the factor as exp(u), u uniform between -ln r and ln r (only where r > 1)."},
		          {"random_jitter_range",
		           "The standard deviation, in world units (mm), of the shift of label- or keypoint-guided centres."},
		          {"sample_from_labels_proportion",
		           "The expected share, 0 to 1, of centres guided by a label map or keypoints (a target field); the "
		           "rest are drawn uniformly. Above 0 the item needs a label map or keypoints."},
		          {"avoid_borders", "true keeps uniformly drawn centres half a patch away from the image border."},
		          {"y_axis_down", "true mirrors every patch along its y axis."},
		          {"squeeze", "true removes a patch axis of size 1, making 2-D patches of a 3-D image; spacing and matrix follow the axes, "
		                      "so every pixel keeps its world position."},
		          {"align_crop", "true turns the patch axes onto the nearest image axes before the random transformation."},
		          {"padding_mode", "What fills the patch beyond the image: Zero (the default), Mirror or Clamp, the last two on the GPU "
		                           "only (device: ForceGPU; with a warning); the CPU path, where the default device runs under a "
		                           "software renderer, refuses them."},
		          {"label_padding_mode", "The same for targets."}}},
		    }};
	}
} // namespace Quorvane::ML::Registration
