// The reference texts of the family "operations/random" (see ml/registration/Reference.h). Most are a deterministic
// operation (its twin) with values drawn anew for every item; the twin's keys that are not drawn keep their meaning.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	// Returns the descriptions of the random operations as one ReferenceGroup, built from literals
	// without drawing a number. An entry names the deterministic twin where there is one, says how
	// its values are drawn, and lists the ranges as keys. The one shared key, probability, stands
	// in the group's third position; operations that depart from it, such as RandomInvert and
	// RandomAddDegradedLabelAsChannel, are named in its text and again in their own entries, so
	// both places have to agree. Keys common to all operations, seed and device among them, are
	// left to operationTexts().
	ReferenceGroup randomOperationTexts()
	{
		// Only RandomDeformation's padding_mode uses this sentence. It is separate from the
		// variable of the same name in paddingOperationTexts(): both are local to their functions,
		// so an edit to one leaves the other as it was. This one speaks of the grid beyond the
		// images, since a deformation samples there, whereas the padding text speaks of margins
		// that are added.
		const char* const paddingMode = "What fills the grid beyond the images: Zero, Mirror or Clamp.";

		// Worked ranges: gamma with r 0.3 lies in 0.7 to 1.3; log scaling with L 2 gives factors
		// from 0.5 to 2; crop_range 0.2 takes at most 10 of 100 pixels from each end. Linear
		// mapping with r 0.1 on intensities -100 to 300 has range 400, so its bias lies within -40
		// to 40. RandomPolyCrop bounds min_radius by the corner's distance from the centre, about
		// 1.414 in 2-D and 1.732 in 3-D. RandomChoice with weights 1 and 3 picks the second
		// operation three times in four; weights follow the order of operations, so reordering one
		// list means reordering both.
		return {"operations/random",
		        "Random operations for augmentation (ml/operations/random): most wrap a deterministic operation and draw "
		        "its values anew for every item from their own generator, so a seed repeats them. A drawn value is not "
		        "a key; the ranges it is drawn from are.",
		        {
		            {"probability", "The probability, 0 to 1 (other values are refused), that an item is changed at all; the default, 1, "
		                            "changes every item. RandomInvert's default is 0.5; RandomAddDegradedLabelAsChannel changes every "
		                            "item whatever it is set to."},
		        },
		        {
		            {"RandomAxisFlip",
		             "Mirrors along each listed axis with probability 1/2, independently, as AxisFlip does.",
		             {{"axes", "The axes that may be mirrored, x, y or z (required)."}}},
		            {"RandomAxisRotation",
		             "Turns about each listed axis with probability 1/2, by a quarter-turn multiple drawn from -90, 90, "
		             "-180, 180, -270 and 270 degrees, as AxisRotation does.",
		             {{"axes", "The axes that may be turned about, x, y or z (required); a 2-D image turns only about z, and a "
		                       "drawn turn about x or y fails the run."}}},
		            {"RandomCrop",
		             "Crops at random, as Crop does: along each axis a random fraction of the image goes, each end losing "
		             "at most half of crop_range.",
		             {{"crop_range", "The largest fraction of each axis, x, y, z, that may go, 0 to 1 (required)."}}},
		            {"RandomCutOut",
		             "Fills a random number of boxes of random sizes, places and values, as CutOut does; boxes lie inside "
		             "the image. Each size is drawn per axis between the two bounds, in mm of the field's image. A lower "
		             "bound below the spacing is raised to the spacing on every axis; but when an upper bound lies below the "
		             "spacing as well, or beyond the image's extent, the sizes are drawn between the spacing and the whole "
		             "image on every axis, so that a box may erase the whole image (each with a warning). On a 2-D image "
		             "the z bounds are 1 mm.",
		             {{"cutout_size_lower", "The smallest box size, x, y, z, in cutout_size_units (required)."},
		              {"cutout_size_upper", "The largest box size, x, y, z, in cutout_size_units (required)."},
		              {"cutout_value_range", "The range the fill values are drawn from, two numbers, lower end first (required)."},
		              {"cutout_number_range",
		               "The range of the number of boxes, both ends included, lower end first, not negative (required)."},
		              {"cutout_size_units", "The unit of the sizes: MM, Fraction (of the image's dimensions) or Voxel."}}},
		            {"RandomGammaCorrection",
		             "Gamma correction (GammaCorrection) with gamma drawn uniformly between 1 - r and 1 + r.",
		             {{"random_range", "r, between -1 and 1, so that gamma stays above 0 (required)."}}},
		            {"RandomInvert",
		             "Negates the intensities (Invert) with the given probability, by default of about half the items (0.5).",
		             {}},
		            {"RandomLinearIntensityMapping",
		             "Linear intensity mapping (LinearIntensityMapping) with the factor drawn between 1 - r and 1 + r and "
		             "the bias between -r and r times the intensity range (largest minus smallest value, over all channels) "
		             "of the first image field that is no target; every field mapped gets the same factor and bias.",
		             {{"random_range", "r (required)."}}},
		            {"RandomRotation",
		             "A rotation (Rotation) by random Euler angles, drawn in degrees within angles_range; x and y only for "
		             "3-D images. One set of angles serves every field of the item.",
		             {{"angles_range", "The largest angle about x, y and z in degrees: each is drawn in [-r, r] (required); one number is the "
		               "range about z, the others 0."},
		              {"adjust_size", "With apply_now, true sizes each grid along the image's own axes to hold the whole turned image; "
		                              "false keeps the image's grid."},
		              {"apply_now", "true resamples the turned content onto the image's own grid, into a new image; false changes only "
		                            "the matrices."}}},
		            {"RandomScaling",
		             "A scaling (Scaling) by random factors, each 1 + u with u uniform in [-r, r] (at least 0.001), or with "
		             "log_parametrization exp(u) with u uniform in [-ln L, ln L]; z only for 3-D images.",
		             {{"scales_range", "r along x, y, z, each 0 to 1."},
		              {"log_scales_range", "L along x, y, z with log_parametrization, each at least 1."},
		              {"log_parametrization", "true draws the factors log-uniformly from log_scales_range."},
		              {"apply_now", "true resamples onto the image's own grid; false changes only the matrices."}}},
		            {"RandomSmooth",
		             "Gaussian smoothing (Smooth) with a random half kernel size between the two bounds: in pixels the "
		             "drawn size is cut to a whole number (not below the lower bound), so that whole bounds give each "
		             "whole size between them equally often; in millimetres any size between them.",
		             {{"half_kernel_bounds", "The smallest and largest half kernel size."},
		              {"isotropic", "true draws one size for all axes; false one per axis."},
		              {"kernel_size_in_mm", "true reads the sizes in millimetres instead of pixels."}}},
		            {"RandomResolutionReduction",
		             "A resolution loss (ResolutionReduction) of random strength: each target spacing is drawn between the "
		             "image's spacing and max_spacing, so detail is only ever lost: an axis whose max_spacing lies below "
		             "its spacing keeps it, and a 2-D image keeps its z spacing.",
		             {{"max_spacing", "The coarsest spacing along x, y, z, in mm (required)."}}},
		            {"RandomAddRandomNoise",
		             "Adds noise (AddRandomNoise) of a random strength drawn between the two ends of intensity_range.",
		             {{"intensity_range", "The range of the strength, two numbers (required)."},
		              {"type", "The noise: uniform, gaussian, gamma or shot."}}},
		            {"RandomDeformation",
		             "A free-form deformation (Deformation) with every control point moved by a random offset, each "
		             "component drawn uniformly between -max_abs_displacement and max_abs_displacement along x, y and z "
		             "(z only for 3-D images, whose lattice then has no z cells).",
		             {{"max_abs_displacement", "The largest shift of a control point along each axis, in mm (required)."},
		              {"num_subdivisions", "The lattice's cells along x, y, z: num_subdivisions + 1 control points per axis."},
		              {"padding_mode", paddingMode},
		              {"adjust_size", "true gives the result grids that hold the whole warped images."}}},
		            {"RandomCropAroundLabelMap",
		             "Crops around one label value of the item's label map (CropAroundLabelMap), chosen uniformly among the "
		             "non-zero values present. The label map is the item's one target image field, of one frame (apply_to "
		             "plays no part in finding it); an item with none or two fails, and so does a map that holds only 0 "
		             "(after a warning).",
		             {{"margin", "Pixels added around the label on every side."},
		              {"reorder", "true makes the chosen value 1 (required)."}}},
		            {"RandomAddDegradedLabelAsChannel",
		             "The degraded-label channel (AddDegradedLabelAsChannel) with random blobs, inversion and dilation, on "
		             "every item (probability has no effect): whether to invert, whether there are no blobs, else a Poisson "
		             "number of blobs at places drawn uniformly inside each frame's extent, then a dilation. The item "
		             "must hold exactly one image field that is no target (apply_to chooses among several), else it fails "
		             "naming them.",
		             {{"probability_no_blobs", "The probability of no blobs at all."},
		              {"probability_invert", "The probability that the channel is filled outside the blobs."},
		              {"mean_num_blobs", "The mean number of blobs per frame."},
		              {"dilation_range", "The range the dilation (negative: erosion) is drawn from, in pixels, rounded to whole "
		                                 "pixels; lower end first."},
		              {"blob_radius", "The radius of the blobs, in mm (required)."},
		              {"only_positive", "true writes 0 instead of -1 where the label map is not 1."}}},
		            {"RandomMRIBiasFieldGeneration",
		             "A bias field of random shape (MRIBiasFieldGeneration): amplitude, length scale, distance scaling, "
		             "centre and inversion drawn anew for every item, each uniformly between the ends of its range. "
		             "Beta parameters or a length scale of 0 or less, a negative amplitude or distance scaling, and an "
		             "invert_probability outside 0 to 1 are refused.",
		             {{"center_beta_dist_params", "The two parameters of the beta distribution the centre is drawn from, as a fraction of "
		                                          "the image's extent along each axis (required)."},
		              {"field_amplitude_random_range", "The range of the field's amplitude (required)."},
		              {"length_scale_mm_random_range", "The range of the length scale, in mm (required)."},
		              {"distance_scaling_random_range", "The range of each axis's distance scaling (required)."},
		              {"invert_probability", "The probability that the field is inverted (required)."},
		              {"output_is_field", "true replaces the frame by the field (required)."}}},
		            {"RandomPolyCrop",
		             "A crop to a random convex polygon (PolyCrop) around the image centre: a random number of points, "
		             "each at least min_radius from the centre in normalised coordinates, so that disc always survives.",
		             {{"number_range", "The range of the number of points, both ends included (required)."},
		              {"min_radius",
		               "The radius, in normalised coordinates (the image spans -1 to 1), that always survives (required); below "
		               "the square root of 2 on 2-D images and of 3 on volumes."}}},
		            {"RandomTemplateInpainting",
		             "Template inpainting (TemplateInpainting) with a template chosen among template_paths and a random "
		             "pose and factor.",
		             {{"template_paths", "The template image files (required)."},
		              {"rotation_range", "The largest rotation about x, y and z, in degrees, each drawn in [-r, r]; x and y only for 3-D "
		                                 "images (required). Angles turn as TemplateInpainting's template_rotation."},
		              {"translation_range", "The largest shift along x, y and z, in mm, each drawn in [-r, r]; z only for 3-D images "
		                                    "(required). The template moves by minus the drawn vector, as TemplateInpainting's "
		                                    "template_translation."},
		              {"template_mult_factor_range", "The range of the factor the template is multiplied by (required)."},
		              {"add_values_to_existing", "true keeps the frame where the template is positive and adds the template to it."}}},
		            {"RandomImageFromLabel",
		             "Synthesises a float image from an unsigned 8- or 16-bit label map, the item's one image field or the one "
		             "field apply_to names: every pixel of label value k, 0 included, becomes normal noise times a "
		             "deviation plus a mean, both drawn for that value; the image goes to output_field (replacing a field "
		             "of that name, with a warning), the label map stays.",
		             {{"mean_range", "The range the mean of each label value is drawn from (required); either end first."},
		              {"standard_dev_range", "The range the deviation of each label value is drawn from (required); either end "
		                                     "first, not below 0."},
		              {"output_field", "The field of the synthesised image (required)."}}},
		            {"RandomKeypointJitter",
		             "Moves every keypoint by an independent normal offset per coordinate, on every item. A set whose "
		             "every point lies at z = 0 (2-D keypoints) gets no offset in z.",
		             {{"offset_std_dev", "The standard deviation of the offsets, in the keypoints' world units (mm) (required)."}}},
		            {"ExtractRandomSubset",
		             "Keeps a random subset of the frames of every selected field (ExtractSubset): subset_size distinct "
		             "frames, in drawing order or ascending.",
		             {{"subset_size",
		               "The number of frames to keep (required), at least 1; above the frame count every frame is kept, "
		               "in random order unless keep_order."},
		              {"keep_order", "true keeps the frames in ascending order (required)."}}},
		            {"RandomChoice",
		             "Applies exactly one of its operations to each item, chosen at random in proportion to the weights. "
		             "Any operation, a sampler or another random choice included, can be one of them. Its device and seed "
		             "reach every operation; its apply_to and processing_policy reach none, so give those to each "
		             "operation.",
		             {{"operations",
		               "The operations to choose among, each written as in a sequence (its name, then its keys), as a "
		               "list or as a map of names. Without it the choice has none: a warning, and the run fails when it "
		               "comes to the choice (\"No operations were provided\")."},
		              {"operation_weights", "One weight per operation, in the order of operations, not negative and not all 0; without it every operation weighs 1."}}},
		        }};
	}
} // namespace Quorvane::ML::Registration
