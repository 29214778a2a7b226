/*
 * Measures an image set through its first frame alone, so the set must hold one.
 */
#include "host/imaging/io/ImageSizes.h"

#include "host/imaging/SharedImageSet.h"

namespace Quorvane
{
	ImageSizes ImageSizes::of(const SharedImageSet& set)
	{
		const ImageDescriptor& d = set.get(0)->descriptor();
		return {{{d.width, d.height, d.slices}}, set.size()};
	}
} // namespace Quorvane
