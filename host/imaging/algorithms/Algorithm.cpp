#include "host/imaging/algorithms/Algorithm.h"

#include "host/imaging/SharedImageSet.h"

namespace Quorvane
{
	Algorithm::~Algorithm() = default;

	SharedImageSet* Algorithm::singleImageSet(const DataList& data)
	{
		SharedImageSet* set = data.size() == 1 ? data.getImage() : nullptr;
		return set && !set->empty() ? set : nullptr;
	}
} // namespace Quorvane
