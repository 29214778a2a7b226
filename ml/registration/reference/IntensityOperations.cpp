// The reference texts of the group "operations/intensity" (see ml/registration/Reference.h): what each name does, one or two
// sentences, then each of its own keys with its short meaning.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup intensityOperationTexts()
	{
		return {"operations/intensity",
		        "Operations on pixel values: normalisations, clipping, noise, smoothing (ml/operations/intensity).",
		        {},
		        {}};
	}
} // namespace Quorvane::ML::Registration
