// The reference texts of the group "display-handlers" (see ml/registration/Reference.h): what each name does, one or two
// sentences, then each of its own keys with its short meaning.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup displayHandlerTexts()
	{
		return {"display-handlers",
		        "Display handlers show the plug-in's data in the host's views.",
		        {},
		        {}};
	}
} // namespace Quorvane::ML::Registration
