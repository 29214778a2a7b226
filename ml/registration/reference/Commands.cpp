// The reference texts of the group "commands" (see ml/registration/Reference.h): what each name does, one or two
// sentences, then each of its own keys with its short meaning.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup commandTexts()
	{
		return {"commands",
		        "Commands the plug-in adds to qvhost (docs/commands.md).",
		        {},
		        {}};
	}
} // namespace Quorvane::ML::Registration
