/*
 * Compares one field with others frame by frame and warns at the first frame whose grids differ,
 * so a pair of fields gives at most one warning per call.
 */
#include "ml/framework/FieldGrids.h"

#include "host/core/StringUtils.h"
#include "host/imaging/GridComparison.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/Operation.h"

#include <fmt/core.h>

#include <algorithm>

namespace Quorvane::ML
{
	void warnOfFieldsOnOtherGrids(const Operation& operation, const std::string& pairing, const NamedSet& first,
	                              const std::vector<NamedSet>& others)
	{
		if (!first.second)
			return;
		for (const auto& [name, set] : others)
		{
			// An absent field has nothing to compare, and one sharing the very same set cannot
			// differ.
			if (!set || set == first.second)
				continue;
			// With 3 and 5 frames, only frames 0 to 2 have a partner.
			const int frames = std::min(first.second->size(), set->size());
			for (int i = 0; i < frames; ++i)
			{
				const std::vector<std::string> differences = Grids::differences(*first.second->get(i), *set->get(i));
				if (differences.empty())
					continue;
				const bool several = first.second->size() > 1 || set->size() > 1;
				// The key leaves out the frame and the differences, which would make the same pair
				// count as new.
				operation.warnOperationUnexpectedBehaviourOnce(
				    "grids of '" + first.first + "' and '" + name + "'",
				    fmt::format("The fields '{}' and '{}' are {} but lie on different grids{} ({}): the voxels paired lie at different "
				                "places in the world (said once for these fields)",
				                first.first, name, pairing, several ? " in frame " + std::to_string(i) : std::string(),
				                String::join(differences, "; ")));
				break;
			}
		}
	}
} // namespace Quorvane::ML
