/*
 * Collects a frame's images into a new set; null entries are skipped, so the set can be shorter
 * than the frame.
 */
#include "host/stream/StreamData.h"

#include "host/imaging/SharedImageSet.h"

namespace Quorvane
{
	std::unique_ptr<SharedImageSet> ImageStreamData::shallowCloneToSharedImageSet() const
	{
		auto set = std::make_unique<SharedImageSet>();
		for (const auto& image : m_images)
			if (image)
				set->add(std::const_pointer_cast<SharedImage>(image));
		return set;
	}
} // namespace Quorvane
