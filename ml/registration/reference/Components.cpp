// The reference texts of the group "components" (see ml/registration/Reference.h): what each name does, one or two
// sentences, then each of its own keys with its short meaning.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup componentTexts()
	{
		return {"components",
		        "Data components: records that travel with images and items.",
		        {},
		        {}};
	}
} // namespace Quorvane::ML::Registration
