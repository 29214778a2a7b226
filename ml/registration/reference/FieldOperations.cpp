// The reference texts of the family "operations/fields" (see ml/registration/Reference.h).
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	// Collects the help texts for operations that work on a data item's fields as a whole: their
	// names, target marks, frames and validity. It returns a fresh group by value from constants
	// alone, so it depends on no earlier call. The texts lean on one another: the target mark that
	// MarkAsTarget sets is what the processing_policy of operations in other families looks at,
	// and SwapImageAndLabels exchanges that mark along with the contents. How a missing field, a
	// taken name or an absent apply_to is handled differs between operations, so each entry spells
	// it out for itself.
	ReferenceGroup fieldOperationTexts()
	{
		// Pair order matters in Rename but not in the same way in Copy: on an item holding just a,
		// Rename with source [a, b] and target [b, c] ends with c, since the second pair sees the
		// b made by the first. A swap of a and b therefore goes through a third name. In
		// CheckData, 0 or empty stands for a check that is off, so a count of 0 cannot be
		// demanded. With label_values [1, 2], a map holding 0 and 1 fails because 2 is missing,
		// but passes under check_label_values_are_subset; a map holding 3 fails either way.
		return {"operations/fields",
		        "Operations on the fields of a data item: mark as target, copy, rename, remove, check "
		        "(ml/operations/fields).",
		        {},
		        {
		            {"MarkAsTarget",
		             "Marks the fields named by apply_to as targets (ground truth): operations with their default "
		             "processing_policy EverythingButLabels then leave them alone, and those with OnlyLabels act on them. "
		             "A field the item lacks is named in a warning, as every operation names it, and the others are marked; "
		             "without apply_to it warns and changes nothing.",
		             {{"apply_to", "The fields to mark as targets, a list of names (docs/pipelines.md, the label-map recipe)."}}},
		            {"Copy",
		             "Copies fields under new names, pair by pair: each copy is a field of its own with its own data, "
		             "appended after the existing ones. A missing source is only warned about; a target name the item "
		             "already holds fails the run (\"Data item already contains the field b\"), and the item is left as "
		             "it was, without the copies of the earlier pairs.",
		             {{"source", "The fields to copy (required)."}, {"target", "The name of each copy, as many as source (required)."}}},
		            {"Rename",
		             "Gives fields new names, pair by pair; each pair sees the names the earlier pairs made.",
		             {{"source", "The fields to rename (required)."},
		              {"target", "The new name of each, as many as source (required)."},
		              {"throw_error_on_missing_source", "true fails on a source the item lacks; false passes it over."},
		              {"throw_error_on_existing_target",
		               "true fails on a new name the item already holds; false replaces that field's element."}}},
		            {"Remove",
		             "Deletes the fields named by apply_to; a missing field is warned about, and without apply_to it warns "
		             "and changes nothing.",
		             {}},
		            {"RemoveMask", "Removes the mask of every frame of the selected image sets, in place.", {}},
		            {"ExtractSubset",
		             "Keeps the frames at the listed indices, in list order, of every selected field; images may repeat a "
		             "frame, boxes and keypoints take each at most once.",
		             {{"subset", "The frame indices to keep, from 0 (required)."}}},
		            {"SwapImageAndLabels",
		             "Exchanges the contents of two fields, with their target marks: the two fields apply_to names, or else "
		             "the first input and the first target image field.",
		             {}},
		            {"Sync",
		             "Brings the CPU and GPU copies of every image of the selected sets up to date with each other; values "
		             "and geometry stay.",
		             {}},
		            {"CheckData",
		             "Checks the images and label maps of an item against expected properties and changes nothing: a failed "
		             "check fails the run (fail_on_error) or is logged as an error. Every check is off until its key is "
		             "given.",
		             {{"num_dimensions", "The expected dimensionality of the images, 1, 2 or 3 (a frame of 2 slices or more is 3-D, one of "
		                                 "a single slice and 2 rows or more 2-D); 0 does not check."},
		              {"num_images", "The expected number of frames; 0 does not check."},
		              {"num_channels", "The expected channels of the images; 0 does not check."},
		              {"data_type", "The expected pixel type of the images: int8, uint8, int16, uint16, int32, uint32, float or double; "
		                            "empty does not check."},
		              {"dimensions", "The expected size of the images, x, y, z; all 0 does not check."},
		              {"spacing", "The expected spacing of the images, x, y, z, to 0.1 %; all 0 does not check."},
		              {"label_match_input", "true checks that each label frame lies on the grid of the image frame of the same index."},
		              {"label_type", "The expected pixel type of the label maps, as data_type."},
		              {"label_values", "Values each label map must contain; any other value but 0 fails too."},
		              {"check_label_values_are_subset", "true only fails on values not listed, not on listed values that are missing."},
		              {"label_dimensions", "The expected size of the label maps, x, y, z; all 0 does not check."},
		              {"label_channels", "The expected channels of the label maps; 0 does not check."},
		              {"check_rotation_matrix",
		               "true fails on images whose matrix holds a rotation: any 3 x 3 part but the identity in the host's "
		               "world (LPS), so an ordinary NIfTI with an identity affine (RAS), whose directions there are -1, "
		               "-1, 1 (turned 180 degrees about z), fails too."},
		              {"check_deformation", "true fails on images with a deformation."},
		              {"check_shift_scale", "true fails on an intensity shift other than 0 or a scale other than 1."},
		              {"fail_on_error", "true makes a failed check fail the run; false logs it as an error and goes on."},
		              {"save_path_on_error",
		               "A file the failing image set is saved to before the run fails (with fail_on_error), in the format of its "
		               "extension; an existing file gets a fresh name (_1, _2, ...). Empty saves nothing."}}},
		        }};
	}
} // namespace Quorvane::ML::Registration
