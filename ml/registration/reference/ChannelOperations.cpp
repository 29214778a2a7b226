// The reference texts of the group "operations/channels" (see ml/registration/Reference.h): what each name does, one or two
// sentences, then each of its own keys with its short meaning.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup channelOperationTexts()
	{
		return {"operations/channels",
		        "Operations that add, select or compute channels of images (ml/operations/channels).",
		        {},
		        {}};
	}
} // namespace Quorvane::ML::Registration
