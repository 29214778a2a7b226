#pragma once

namespace Quorvane::Filters
{
	/// Box (moving average) smoothing of float pixels with `channels` interleaved channels, each on its own:
	/// every value becomes the mean of the kernelSize-wide box around it, along x and y (boxFilter2d, plane by
	/// plane) or x, y and z (boxFilter3d), ITK's BoxMeanImageFilter. Near the border the box holds only the
	/// pixels inside the image, so a constant image stays constant. `source` and `destination` hold the same
	/// number of values and must not overlap. Throws std::invalid_argument for an even or non-positive size.
	void boxFilter2d(const float* source, float* destination, int width, int height, int slices, int channels, int kernelSize);
	void boxFilter3d(const float* source, float* destination, int width, int height, int slices, int channels, int kernelSize);
} // namespace Quorvane::Filters
