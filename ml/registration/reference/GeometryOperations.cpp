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
		        }};
	}
} // namespace Quorvane::ML::Registration
