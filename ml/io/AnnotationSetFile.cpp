// The native data files of a keypoint or box set alone, written and read through the host's native-file IO.
#include "ml/data/BoundingBoxSet.h"
#include "ml/data/KeypointSet.h"
#include "ml/io/NativeDataFile.h"

namespace Quorvane::ML
{
	Status KeypointSet::save(const std::string& path) const
	{
		return detail::saveToNativeFile(const_cast<KeypointSet&>(*this), path, 0, "KeypointSet");
	}

	std::optional<KeypointSet> KeypointSet::load(const std::string& path)
	{
		std::unique_ptr<KeypointSet> set = detail::loadFirstFromNativeFile<KeypointSet>(path, "ML.KeypointSet", "KeypointSet");
		if (!set)
			return std::nullopt;
		return KeypointSet(std::move(*set));
	}

	Status BoundingBoxSet::save(const std::string& path) const
	{
		return detail::saveToNativeFile(const_cast<BoundingBoxSet&>(*this), path, 0, "BoundingBoxSet");
	}

	std::optional<BoundingBoxSet> BoundingBoxSet::load(const std::string& path)
	{
		// The box set logs under the empty category.
		std::unique_ptr<BoundingBoxSet> set = detail::loadFirstFromNativeFile<BoundingBoxSet>(path, "", "BoundingBoxSet");
		if (!set)
			return std::nullopt;
		return BoundingBoxSet(std::move(*set));
	}
} // namespace Quorvane::ML
