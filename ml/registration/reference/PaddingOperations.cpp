// The reference texts of the family "operations/padding" (see ml/registration/Reference.h).
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	// Returns the descriptions of the padding operations and of UndoPadding as one ReferenceGroup.
	// Sentences that hold for Pad, PadDims and PadDimsToNextMultiple alike are named first and
	// then placed in each of the three entries, which keeps their wording equal. The shared key
	// list is empty, as operationTexts() explains the keys common to operations.
	ReferenceGroup paddingOperationTexts()
	{
		// For a row a b c with two pixels added in front, Mirror gives c b a b c, because the edge
		// pixel is not repeated, while Clamp gives a a a b c. The pointer refers to a string
		// literal, which lives as long as the program, so it stays valid after the function
		// returns.
		const char* const paddingMode =
		    "How the margins are filled: Zero (a constant, padding_value or 0), Mirror (reflected about the edge pixel, "
		    "which is not repeated) or Clamp (the edge pixel repeated).";
		// The cut goes towards 0 on both sides, so -2.7 pads -2, not -3.
		const char* const paddingValue =
		    "The constant of Zero padding (an integer image takes it cut to a whole number towards 0: 2.7 pads 2); "
		    "ignored, with a warning, by the other modes.";
		// Label maps get keys of their own because a fill that suits intensities may mean another
		// label in a label map.
		const char* const labelPaddingMode =
		    "The padding mode of label maps (images of the label-map modality); without it they are padded as other "
		    "images.";
		// The range 0 to 255 is that of an unsigned 8-bit pixel.
		const char* const labelPaddingValue = "The constant (0 to 255) of label_padding_mode Zero.";

		// allow_dimension_change is written out in each entry, as its meaning differs slightly:
		// PadDims brings a 1-pixel axis to the target, the others pad it. Even padding from 10 to
		// 15 pixels adds 2 in front and 3 at the end, as the odd pixel goes last; a length of 29
		// with divisor 16 becomes 32 by adding 1 and 2. The inverse of a Pad by 2 and 3 is a Pad
		// by -2 and -3.
		return {"operations/padding",
		        "Padding and its undoing (ml/operations/padding). They act on every field by default, targets too; "
		        "voxels keep their world positions. With a record_identifier each records what it padded, and "
		        "UndoPadding with that identifier crops it away again.",
		        {},
		        {
		            {"Pad",
		             "Pads every image by separate amounts before and after each axis; negative amounts crop. Invertible "
		             "(its inverse is a Pad with the amounts negated).",
		             {{"pad_size_x", "Pixels added before and after the x axis, two whole numbers; negative ones crop."},
		              {"pad_size_y", "The same along y."},
		              {"pad_size_z", "The same along z."},
		              {"padding_mode", paddingMode},
		              {"padding_value", paddingValue},
		              {"label_padding_mode", labelPaddingMode},
		              {"label_padding_value", labelPaddingValue},
		              {"allow_dimension_change",
		               "false leaves an axis on which the image is 1 pixel long unpadded; true pads it as the others."}}},
		            {"PadDims",
		             "Brings every frame to fixed dimensions: pads evenly where it is smaller, crops evenly where it is "
		             "larger (an odd difference goes to the end of the axis). Invertible through UndoPadding.",
		             {{"target_dims", "The dimensions to reach, x, y, z, each at least 1 (required); two numbers give x and y with z 1, "
		                              "which crops a volume to its first slice."},
		              {"padding_mode", paddingMode},
		              {"padding_value", paddingValue},
		              {"label_padding_mode", labelPaddingMode},
		              {"label_padding_value", labelPaddingValue},
		              {"allow_dimension_change",
		               "false leaves an axis on which the image is 1 pixel long as it is; true brings it to the target too."}}},
		            {"PadDimsToNextMultiple",
		             "Pads every frame evenly so that each dimension becomes the next multiple of a divisor given per axis "
		             "(an odd difference goes to the end of the axis). Invertible through UndoPadding.",
		             {{"dimension_divisor", "The divisor of each axis, x, y, z, each at least 1 (required)."},
		              {"padding_mode", paddingMode},
		              {"padding_value", paddingValue},
		              {"label_padding_mode", labelPaddingMode},
		              {"label_padding_value", labelPaddingValue},
		              {"allow_dimension_change",
		               "false leaves an axis on which the image is 1 pixel long as it is; true pads it as the others."}}},
		            {"UndoPadding",
		             "Crops away the padding that Pad, PadDims or PadDimsToNextMultiple recorded under a record_identifier, "
		             "frame by frame, so the kept voxels keep their world positions; where they cropped, it pads as many "
		             "pixels back by mirroring (the values cut away are gone). Warns and changes nothing when there is "
		             "nothing to undo.",
		             {{"target_identifier", "The record_identifier of the padding to undo (required)."}}},
		        }};
	}
} // namespace Quorvane::ML::Registration
