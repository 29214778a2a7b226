#pragma once

namespace Quorvane
{
	class SharedImageSet;

	namespace Utils
	{
		/// Sets the display window of the images to the range of their intensities (over every frame and
		/// channel): the level in its middle, the window its width (1 for a constant image), in the slice and
		/// the volume display options. A set without frames is left as it is.
		void autoWindow(SharedImageSet& images);
	} // namespace Utils
} // namespace Quorvane
