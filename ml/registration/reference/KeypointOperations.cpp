// The reference texts of the group "operations/keypoints" (see ml/registration/Reference.h): what each name does, one or two
// sentences, then each of its own keys with its short meaning.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup keypointOperationTexts()
	{
		return {"operations/keypoints",
		        "Operations between keypoint sets and images (ml/operations/keypoints).",
		        {},
		        {}};
	}
} // namespace Quorvane::ML::Registration
