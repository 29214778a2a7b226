#pragma once

#include <array>
#include <cstdint>

namespace Quorvane
{
	class SharedImageSet;

	/// The sizes of an image set: the pixels along each axis of its frames (x, y, z), and its frames. What a format's
	/// limits are set against, of the set itself, or, before a file is read, of what its header says it holds.
	struct ImageSizes
	{
		std::array<int64_t, 3> dimensions{{1, 1, 1}};
		int64_t frames = 1;

		/// Those of a set of frames: its first frame's, and its frames.
		static ImageSizes of(const SharedImageSet& set);

		bool operator==(const ImageSizes& o) const { return dimensions == o.dimensions && frames == o.frames; }
		bool operator!=(const ImageSizes& o) const { return !(*this == o); }
	};
} // namespace Quorvane
