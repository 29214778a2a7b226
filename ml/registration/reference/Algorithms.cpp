// The reference texts of the group "algorithms" (see ml/registration/Reference.h): what each name does, one or two
// sentences, then each of its own keys with its short meaning.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup algorithmTexts()
	{
		return {"algorithms",
		        "Algorithms run on data the host holds: with qvhost, on files through run-algorithm (docs/algorithms.md).",
		        {},
		        {}};
	}
} // namespace Quorvane::ML::Registration
