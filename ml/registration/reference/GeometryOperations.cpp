// The reference texts of the family "operations/geometry" (see ml/registration/Reference.h): what each name does,
// one or two sentences, then each of its own keys with its short meaning.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	// Gathers the help texts for operations that change an image's grid or its placement in the
	// world, and returns them as one group built from constants on each call. The family summary
	// states the interpolation rule for label maps once; the entries then separate steps that
	// resample pixels from steps that rewrite matrices or spacing, and say whether keypoints and
	// boxes follow. Defaults for targets are not uniform here: Resample acts on them while
	// ResolutionReduction and CutOut leave them alone, so that remark belongs in the single
	// entries and cannot move to the summary.
	ReferenceGroup geometryOperationTexts()
	{
		// The Resample example traces as follows: f = 2.5 gives n = 2 samples at c - 0.625 and c +
		// 0.625; the second new pixel has c = 1.5 * 2.5 - 0.5 = 3.25, so it reads 0 at 2.625 and
		// 8.75 at 3.875, mean 4.375. ResampleDims and ResolutionReduction refer to this rule, so a
		// change to it touches three entries. Signs need equal care: Deformation and
		// TemplateInpainting move content against the given vector, and positive angles turn
		// clockwise. In Deformation, num_subdivisions [2, 2, 1] means 3 * 3 * 2 = 18 control
		// points, listed with x fastest.
		return {"operations/geometry",
		        "Operations that change the grid or the placement of images: resampling, flips, rotations, crops "
		        "(ml/operations/geometry). Label maps (images of the label-map modality, see SetLabelModality) take the "
		        "nearest value where others are interpolated linearly.",
		        {},
		        {
		            {"Resample",
		             "Resamples every image onto a grid of the given pixel spacing, centred where the old grid was: "
		             "label maps take the nearest value, other images are interpolated linearly. Along an axis whose "
		             "spacing grows by a factor f of 2 or more, a new pixel is the mean of n = floor(f) linearly "
		             "interpolated samples spread evenly over it: at c + f ((k + 0.5) / n - 0.5) old pixels, k = 0 ... n - 1, "
		             "from its centre c (in numpy, along one axis of old pixels x made m new ones: c = (np.arange(m) + 0.5) "
		             "* f - 0.5; np.interp(c[:, None] + f * ((np.arange(n) + 0.5) / n - 0.5), np.arange(x.size), x).mean(1)); "
		             "a spike of 10 at 1 mm, x = [0, 0, 0, 0, 10, 0, 0, 0, 0, 0], resampled to 2.5 mm gives [0, 4.375, 0, 0], "
		             "where plain linear sampling gives [0, 2.5, 0, 0]. The pixel type stays (integers are rounded). Acts on "
		             "every field, "
		             "targets too, by default; keypoints and boxes are left as they are. Not invertible (ResampleToInput "
		             "brings a result back onto the grid of the image a model started from).",
		             {{"resolution",
		               "The pixel spacing to resample to, in the unit of the image spacing (mm), as x, y, z: one number gives "
		               "every axis; two numbers give x and y of 2-D images and are refused for a volume, whose slice spacing "
		               "they would leave unsaid. A 0 leaves the image as it is, with a warning; a negative number is refused, "
		               "and so is a spacing that would make more pixels than can be held, naming the size."},
		              {"preserve_extent",
		               "true keeps the physical extent: the number of pixels along an axis is the extent divided by the "
		               "spacing, rounded, and the spacing is then adjusted to fill the extent exactly; false keeps the "
		               "spacing exactly and lets the extent change by the rounding."}}},
		            {"ResampleDims",
		             "Resamples every image to the given number of pixels along each axis, keeping its extent and its centre: "
		             "label maps take the nearest value, other images are interpolated linearly, and along an axis that "
		             "shrinks by a factor f (old size over new) of 2 or more, a new pixel is the mean of floor(f) linearly "
		             "interpolated samples spread evenly over it, as Resample takes them. A target of one slice makes volumes "
		             "two-dimensional, more than one makes planes volumes. Acts on every field by default; not invertible.",
		             {{"target_dims",
		               "The number of pixels along x, y, z (required): two numbers give x and y with z 1, which makes a "
		               "volume a plane; one number gives all three."}}},
		            {"ResampleToInput",
		             "Resamples every image onto the grid of the image its set refers to: the input a model predicted it "
		             "from (the ReferenceImageDataComponent the model driver attaches to predictions), bringing a "
		             "prediction back onto its input's grid. Fails for a set that refers to no image, as every image read "
		             "from a file does (\"no ReferenceImageDataComponent found\"). Acts on every field by default.",
		             {}},
		            {"ResolutionReduction",
		             "Lowers the resolution of every image without changing its grid: resamples it to target_spacing, as "
		             "Resample does (where the spacing grows by a factor f of 2 or more, the mean of floor(f) linearly "
		             "interpolated samples spread evenly over each coarser pixel), and straight back "
		             "onto its own grid. Leaves targets alone by default (processing_policy EverythingButLabels).",
		             {{"target_spacing",
		               "The coarser pixel spacing, in the unit of the image spacing (mm), x, y, z (required, positive): two "
		               "numbers give x and y and make z 1 (a volume's too), one number gives all three."}}},
		            {"SetSpacing",
		             "Gives the images of a one-frame item a new pixel spacing without resampling: the pixels stay, the "
		             "image grows or shrinks about its centre, and the item's keypoints and boxes move with it. All selected "
		             "image fields must share one grid. Acts on every field by default.",
		             {{"spacing",
		               "The new pixel spacing, in the unit of the image spacing (mm), x, y, z (required): two numbers give x "
		               "and y and make z 1 (a volume's too), one number gives all three; each must be above 0 (\"Scales must all "
		               "be strictly positive.\"), and a 2-D image is refused a z other than 1."}}},
		            {"Crop",
		             "Cuts every frame to a box given by its size and offset, in pixels, which must lie inside the frame; the "
		             "cut-out keeps the world position of every voxel. Acts on every field by default; not invertible.",
		             {{"size",
		               "The size of the box along x, y, z (required); -1 runs to the end of the frame. Two numbers leave z "
		               "0, which is refused: give three, [w, h, 1] for a 2-D image."},
		              {"offset", "The first pixel of the box along x, y, z (required); a negative offset counts back from the end."}}},
		            {"AxisFlip",
		             "Mirrors every image in place along axes of its own pixel grid; the matrices stay, and the item's "
		             "keypoints and boxes are mirrored with the pixels.",
		             {{"axes", "The axes to mirror along, a list of x, y or z in either case (required); an axis named twice mirrors back, z leaves 2-D images alone."}}},
		            {"AxisRotation",
		             "Turns every image on its own pixel grid by quarter turns about named axes, step after step; "
		             "dimensions and spacing turn along, matrices stay, and keypoints and boxes follow the pixels. A "
		             "positive angle turns clockwise seen from the positive end of the grid axis (about z: from +x towards "
		             "-y; about x: from +y towards -z; about y: from +z towards -x); a 2-D image turns only about z.",
		             {{"axes", "The axis of each step, x, y or z (required)."},
		              {"angles", "The angle of each step in degrees: 0, 90, 180 or 270, either sign (required), as many as axes."}}},
		            {"Rotation",
		             "Turns the content of every image about the image's centre in world space by three Euler angles; the "
		             "item's keypoints and boxes turn along. The content turns about the world axes z first, then y, then x, "
		             "and a positive angle turns it clockwise seen from the positive end of its axis (about z: from +x towards "
		             "-y, in the host's LPS world). With apply_now the turned content is resampled back onto each image's own "
		             "grid (its directions, spacing and size), so that angles of 0 change nothing and the array keeps its "
		             "orientation; otherwise only the image matrices change and the grid turns with the content.",
		             {{"angles", "The Euler angles in degrees, about x, y and z (required); one number is the angle about z."},
		              {"adjust_size", "With apply_now, true sizes each grid along the image's own axes to hold the whole turned image "
		                              "(a 3 x 1 row turned by 90 degrees becomes 1 x 3); false keeps the image's grid, and what turns "
		                              "out of it is lost while what turns in reads 0."},
		              {"apply_now", "true resamples the turned content onto the image's grid, into a new image (label maps nearest); "
		                            "false changes only the matrices."}}},
		            {"Scaling",
		             "Scales the content of every image about its centre by one factor per axis of its own grid; keypoints "
		             "and boxes move along. With apply_now the result is resampled onto the image's own grid, so the content "
		             "appears magnified (factors above 1) or reduced, and what comes from beyond the image reads 0. Planes "
		             "are scaled within themselves: their slice axis takes no factor and they stay where they lie.",
		             {{"scales", "The factor along x, y and z (required), each above 0; one number gives all three."},
		              {"apply_now", "true resamples onto the image's own grid; false changes only the matrices, which a NIfTI "
		                            "file cannot hold scaled (it keeps their rotation, with a warning: write NRRD or .qvx)."}}},
		            {"BakeDeformation",
		             "Writes the deformation attached to every image into its pixels: a new set without deformations. Images "
		             "read from files carry none and pass unchanged (Deformation bakes its own). Acts on every field by "
		             "default.",
		             {{"adjust_size", "true gives the result grids that hold the whole deformed images; false keeps the images' grids."}}},
		            {"BakeTransformation",
		             "Writes the world placement of every image into its pixels: a new set of axis-aligned frames, each "
		             "world point keeping its content. A set without a turn in its matrices passes as it is. Turns are "
		             "those of the host's world (LPS): an ordinary NIfTI with an identity affine (RAS) is turned 180 "
		             "degrees about z there, so its pixels come back reversed in x and y, resampled onto the LPS axes "
		             "(written to a NIfTI again, its directions are -1, -1, 1). Acts on every field by default.",
		             {{"padding_mode", "What fills the grid beyond the images: Zero, Mirror or Clamp."}}},
		            {"CutOut",
		             "Fills boxes of every image, in place, with constant values (augmentation by erasing). Boxes reaching "
		             "beyond an image are clipped to it, thinner ones grow to a pixel, both with a warning. Leaves targets "
		             "alone by default.",
		             {{"size", "The size of each box, x, y, z, a list of triples (required), in size_units."},
		              {"size_units", "The unit of size: MM, Fraction (of the image's dimensions) or Voxel."},
		              {"offset",
		               "The first corner of each box, x, y, z, a list of triples (required), in offset_units, measured from "
		               "the image's first pixel along its own axes, not in world coordinates. Millimetres are divided by "
		               "the spacing and cut to whole pixels (1.9 mm at 0.5 mm is pixel 3), as sizes in mm are."},
		              {"offset_units", "The unit of offset: MM, Fraction or Voxel."},
		              {"fill_value", "The value each box is filled with, one per box (required)."}}},
		            {"Deformation",
		             "Warps the images of an item with a free-form deformation: a lattice of control points over each image "
		             "is moved by the displacements and baked into every image field (label maps take the nearest value); "
		             "keypoints and boxes move with the anatomy. Acts on every field by default.",
		             {{"num_subdivisions", "The lattice's cells along x, y, z (required): num_subdivisions + 1 control points per axis."},
		              {"displacements",
		               "The shift of each control point in mm along the image axes, x fastest, then y, then z (required). "
		               "A point of the result takes the content found that shift further on, so the content moves against "
		               "it: a shift of [2, 0, 0] everywhere moves the image 2 mm towards -x (lower pixel indices)."},
		              {"padding_mode", "What fills the grid beyond the images: Zero, Mirror or Clamp."},
		              {"adjust_size", "true gives the result grids that hold the whole warped images."}}},
		            {"EnsureExplicitMask",
		             "Replaces every image mask that is not an explicit mask by the explicit mask it makes on its image, in "
		             "place. CPU only.",
		             {}},
		            {"EnsureOneToOneMatrixMapping",
		             "Gives a tracked image set whose frames do not each have a matrix of their own a tracking sequence with "
		             "the current matrix of every frame; other sets pass unchanged.",
		             {}},
		            {"PolyCrop",
		             "Crops every image to a convex region around its centre: pixels outside become 0 in every channel (a "
		             "NaN or infinite one becomes NaN, as it is multiplied by 0); a pixel on a cutting plane is outside. "
		             "Acts on every field by default.",
		             {{"points", "The cutting points, in a frame where the image spans -1 to 1 along each axis (required): each cuts along the plane through it perpendicular to the direction from the centre."}}},
		            {"StandardizeImageAxes",
		             "Reorders the voxel axes of 3-D images, by axis swaps and flips, as close as they allow to the "
		             "directions of a coordinate system, keeping every voxel at its world position. 2-D images are left "
		             "alone with a warning. Acts on every field by default.",
		             {{"coordinate_system", "LPS (the default, the host's world), RAS, LAI or RPI (blanks and case do not "
		                                    "matter); an ordinary NIfTI file is stored RAS, so LPS mirrors its x and y."}}},
		            {"ApproximateToHigherResolution",
		             "Carries an image computed on a coarse grid onto the grid of the finer image it refers to (its "
		             "ReferenceImageDataComponent, which images read from files lack: they are refused) by ratio: the result "
		             "is the reference times the upsampled ratio of the image to the reference brought onto its grid. Leaves "
		             "targets alone by default.",
		             {{"epsilon", "Where the coarse reference is below it, the ratio is 0."}}},
		            {"ResampleKeepingAspectRatio",
		             "Resamples every frame so that its size along a reference axis becomes the target of that axis; an axis "
		             "whose target is written empty (\"\") follows in the frame's own proportions, one with a number gets "
		             "that number. Label maps take the nearest value. Acts on every field by default.",
		             {{"keep_aspect_ratio_wrt",
		               "The reference axis, x, y or z, which needs a target; empty takes the one axis with a target, or x "
		               "when all three have one (as by default they do). An axis named while all three have targets is "
		               "refused (\"keep_aspect_ratio_wrt x was not needed since all of the target dimensions are "
		               "specified\"): write the targets of the axes that follow empty."},
		              {"target_dim_x",
		               "The number of pixels along x; 1 by default, so an axis meant to follow the proportions needs its "
		               "target written empty, as target_dim_y: \"\"."},
		              {"target_dim_y", "The same along y."},
		              {"target_dim_z", "The same along z."}}},
		            {"ApplyTopDownFlag",
		             "Brings a 2-D image set that is not stored top-down into top-down row order once: mirrors it along y "
		             "and records that it is top-down; the item's keypoints and boxes are mirrored with it. Sets already "
		             "top-down and 3-D sets stay as they are. Images read from files carry no such record, so every 2-D "
		             "file is mirrored, once.",
		             {{"axes", "Always y."}}},
		            {"ConvertSlicesToVolume",
		             "Stacks the 2-D frames of an image set into one volume along axis; sets of one frame pass unchanged. "
		             "CPU only. Keypoint and box fields among the fields it acts on (every field by default) are refused.",
		             {{"axis", "The axis the frames are stacked along: x, y or z."}}},
		            {"ConvertVolumeToSlices",
		             "Cuts the one volume of an image set into its 2-D planes across axis, every pixel where its voxel lay. "
		             "CPU only. Keypoint and box fields among the fields it acts on (every field by default) are refused.",
		             {{"axis", "The axis the volume is cut across: x, y or z."}}},
		            {"RectifyRotation",
		             "Snaps the orientation of the item's images to the closest axis-aligned one by rewriting the rotation "
		             "of their matrices: each image turns about its centre, which stays where it was; pixels, size and "
		             "spacing stay, and keypoints and boxes follow. The item must hold one image field, or one image and one "
		             "label map, which takes the image's new orientation.",
		             {}},
		            {"SetMatrixToIdentity",
		             "Gives every image the identity matrix: its axes become the world's (LPS) and its centre the world "
		             "origin, the spacing kept; a NIfTI written afterwards has the directions -1, -1, 1 and its centre at "
		             "0. The item's keypoints and boxes move so that they stay on the same pixels.",
		             {}},
		            {"TemplateInpainting",
		             "Pastes a template image read from a file into every frame, in place. The template keeps its spacing "
		             "and is laid along the frame's own axes, centre on centre, after being turned and shifted; it is then "
		             "resampled onto the frame. Where it is positive the frame is set to 0 (unless add_values_to_existing); "
		             "then the template times template_mult_factor is added wherever the template reaches, so negative "
		             "template values change the frame too (a -1 turns 5 into 4). The template must have the frame's "
		             "dimension (a 2-D template for 2-D frames, a 3-D one for volumes; one of a single pixel counts as 1-D "
		             "and is refused) and its number of channels.",
		             {{"template_path", "The template image file (required)."},
		              {"template_rotation",
		               "Euler angles in degrees about x, y and z (required) that turn the template about its centre as Rotation "
		               "turns an image, within the template's own grid: a positive angle turns it clockwise seen from the "
		               "positive end of its axis (about z: from +x towards -y)."},
		              {"template_translation",
		               "The template moves by minus this vector, in mm along the axes of the host's LPS world (required): [2, 1, "
		               "0] moves it 2 mm towards -x and 1 mm towards -y, which in a NIfTI file's RAS are +x and +y."},
		              {"add_values_to_existing", "true keeps the frame where the template is positive and adds the template to it."},
		              {"template_mult_factor", "The factor the template is multiplied by before it is added; 0 adds nothing."}}},
		        }};
	}
} // namespace Quorvane::ML::Registration
