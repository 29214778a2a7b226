#pragma once

#include "host/imaging/SharedImageSet.h"
#include "ml/components/ReferenceImageDataComponent.h"

namespace Quorvane::ML
{
	/// What a derived image set (a prediction) says about the image it was derived from.
	struct ReferenceOf
	{
		bool hasComponent = false;             ///< the set carries a ReferenceImageDataComponent
		const SharedImageSet* image = nullptr; ///< the image it names, null when none
	};

	/// The first ReferenceImageDataComponent of the set and the image it names.
	inline ReferenceOf referenceOf(const SharedImageSet& set)
	{
		const auto* component = set.components().get<ReferenceImageDataComponent>();
		if (!component)
			return {};
		return {true, component->referenceImage()};
	}
} // namespace Quorvane::ML
