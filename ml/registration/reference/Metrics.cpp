// The reference texts of the group "metrics" (see ml/registration/Reference.h): what each name does, one or two
// sentences, then each of its own keys with its short meaning.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup metricTexts()
	{
		return {"metrics",
		        "Metrics compare a prediction with a target; ML.Metric runs them (docs/metrics.md).",
		        {},
		        {}};
	}
} // namespace Quorvane::ML::Registration
