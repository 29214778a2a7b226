/*
 * Finds the lowest and highest intensity in one pass over all frames, then stores the same window
 * and level in the 2D and 3D display options.
 */
#include "host/imaging/AutoWindow.h"

#include "host/imaging/DisplayOptions.h"
#include "host/imaging/SharedImageSet.h"

#include <algorithm>
#include <limits>

namespace Quorvane
{
	void Utils::autoWindow(SharedImageSet& images)
	{
		// The inverted start lets the first value set both bounds and leaves lo above hi if no
		// value is found.
		double lo = std::numeric_limits<double>::infinity(), hi = -lo;
		for (const auto& frame : images.images())
		{
			const MemImage& mem = *static_cast<const SharedImage&>(*frame).mem();
			const ImageDescriptor& d = mem.descriptor();
			dispatchPixelType(d.pixelType,
			                  [&](auto tag)
			                  {
				                  using T = decltype(tag);
				                  const T* px = static_cast<const T*>(mem.data());
				                  for (uint64_t i = 0, n = mem.numberOfElements(); i < n; ++i)
				                  {
					                  // Converts stored to intensity: 100 with scale 2 and shift
					                  // 10 gives 40.
					                  const double v = double(px[i]) / d.scale - d.shift;
					                  if (v == v) // NaN shows nothing
					                  {
						                  lo = std::min(lo, v);
						                  hi = std::max(hi, v);
					                  }
				                  }
			                  });
		}
		// Without frames, or with NaN alone, no display options are created or changed.
		if (!(lo <= hi))
			return;
		// A range of -100 to 300 gives window 400 and level 100.
		const double window = hi > lo ? hi - lo : 1.0, level = 0.5 * (lo + hi);
		images.components().getOrCreate<DisplayOptions2d>().setWindowLevel(window, level);
		images.components().getOrCreate<DisplayOptions3d>().setWindowLevel(window, level);
	}
} // namespace Quorvane
