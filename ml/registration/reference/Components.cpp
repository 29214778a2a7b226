// The reference texts of the plug-in's data components (see ml/registration/Reference.h).
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	// Returns the help texts for the records that operations attach to image sets or fields, built
	// afresh on each call from constants. Several of these records form a pair of steps: one
	// operation writes the record, a later one reads it to undo or place something.
	ReferenceGroup componentTexts()
	{
		// Whether a record is saved decides if its later step still works after a round trip
		// through a file, so keep that remark in step with the component's behaviour. The image
		// reference is not saved, which is why the geometry texts say ResampleToInput fails on
		// images read from files. The key lists are empty throughout.
		return {"components",
		        "Data components are records that travel with an image set or a field: operations write and read them, "
		        "and the native data file (.qvx) keeps those that are saved.",
		        {},
		        {
		            {"ReferenceImageDataComponent",
		             "Remembers the image a prediction refers to, the model's input for it, so that ResampleToInput can "
		             "bring the prediction back onto that image's grid. Not saved: one read from a file refers to nothing.",
		             {}},
		            {"TargetTag", "Marks data as a target (ground truth) rather than an input; MarkAsTarget sets it.", {}},
		            {"ProcessingRecordComponent",
		             "The operations applied to the data, each with the configuration it ran with; saved with the data.",
		             {}},
		            {"InversionComponent",
		             "For each step an invertible operation recorded under its record_identifier, the operation that undoes "
		             "it; Inverse reads and removes these records. Saved with the image set.",
		             {}},
		            {"PatchesFromImageDataComponent",
		             "For each patch of a set of patches, where it was cut from (the region and the source image's "
		             "geometry), so that RecombinePatches can put predictions back. Saved with the patches.",
		             {}},
		            {"PaddingDoneDataComponent",
		             "The padding records of an image set (pad sizes and the original geometry of each image), so that "
		             "UndoPadding can crop back. Saved with the image set.",
		             {}},
		        }};
	}
} // namespace Quorvane::ML::Registration
