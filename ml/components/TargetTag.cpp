/*
 * Keeps a set's role as target in the mere presence of a TargetTag among its components; tagging,
 * untagging and the query all work on those components.
 */
#include "ml/components/TargetTag.h"

#include "host/imaging/SharedImageSet.h"

namespace Quorvane::ML
{
	bool isTarget(const SharedImageSet& images)
	{
		for (const DataComponentBase* component : images.components().components())
			if (dynamic_cast<const TargetTag*>(component))
				return true;
		return false;
	}

	void tagAsTarget(SharedImageSet& images)
	{
		images.components().getOrCreate<TargetTag>();
	}

	void untagAsTarget(SharedImageSet& images)
	{
		images.components().erase<TargetTag>();
	}
} // namespace Quorvane::ML
