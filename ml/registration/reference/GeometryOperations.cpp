// The reference texts of the family "operations/geometry" (see ml/registration/Reference.h): what each name does,
// one or two sentences, then each of its own keys with its short meaning.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup geometryOperationTexts()
	{
		return {"operations/geometry",
		        "Operations that change the grid or the placement of images: resampling, flips, rotations, crops "
		        "(ml/operations/geometry). Label maps (images of the label-map modality, see SetLabelModality) take the "
		        "nearest value where others are interpolated linearly.",
		        {},
		        {
		            {"Resample",
		             "Resamples every image onto a grid of the given pixel spacing, centred where the old grid was: "
		             "label maps take the nearest value, other images are interpolated linearly. Acts on every field, "
		             "targets too, by default; keypoints and boxes are left as they are. Not invertible (ResampleToInput "
		             "brings a result back onto the grid of the image a model started from).",
		             {{"resolution",
		               "The pixel spacing to resample to, in the unit of the image spacing (mm), as x, y, z: two numbers "
		               "give x and y (z stays 1), one number gives all three. Only x and y count for 2-D images. A 0 leaves "
		               "the image as it is, with a warning; a negative number is refused."},
		              {"preserve_extent",
		               "true keeps the physical extent: the number of pixels along an axis is the extent divided by the "
		               "spacing, rounded, and the spacing is then adjusted to fill the extent exactly; false keeps the "
		               "spacing exactly and lets the extent change by the rounding."}}},
		            {"ResampleDims",
		             "Resamples every image to the given number of pixels along each axis, keeping its extent: label maps "
		             "take the nearest value, other images are interpolated linearly. A target of one slice makes volumes "
		             "two-dimensional, more than one makes planes volumes. Acts on every field by default; not invertible.",
		             {{"target_dims",
		               "The number of pixels along x, y, z (required): two numbers give x and y with z 1, which makes a "
		               "volume a plane; one number gives all three."}}},
		            {"ResampleToInput",
		             "Resamples every image onto the grid of the image its set refers to: the input a model predicted it "
		             "from (the ReferenceImageDataComponent the model driver attaches to predictions), bringing a "
		             "prediction back onto its input's grid. Fails for a set that refers to no image. Acts on every field by "
		             "default.",
		             {}},
		            {"ResolutionReduction",
		             "Lowers the resolution of every image without changing its grid: resamples it to target_spacing and "
		             "straight back. Leaves targets alone by default (processing_policy EverythingButLabels).",
		             {{"target_spacing",
		               "The coarser pixel spacing, in the unit of the image spacing (mm), x, y, z (required, positive): two "
		               "numbers give x and y (z stays 1), one number gives all three."}}},
		            {"SetSpacing",
		             "Gives the images of a one-frame item a new pixel spacing without resampling: the pixels stay, the "
		             "image grows or shrinks about its centre, and the item's keypoints and boxes move with it. All selected "
		             "image fields must share one grid. Acts on every field by default.",
		             {{"spacing",
		               "The new pixel spacing, in the unit of the image spacing (mm), x, y, z (required): two numbers give x "
		               "and y (z stays 1), one number gives all three."}}},
		            {"Crop",
		             "Cuts every frame to a box given by its size and offset, in pixels, which must lie inside the frame; the "
		             "cut-out keeps the world position of every voxel. Acts on every field by default; not invertible.",
		             {{"size", "The size of the box along x, y, z (required); -1 runs to the end of the frame."},
		              {"offset", "The first pixel of the box along x, y, z (required); a negative offset counts back from the end."}}},
		        }};
	}
} // namespace Quorvane::ML::Registration
