#pragma once

namespace Quorvane::Filters
{
	/// The Laplacian (sum of the second derivatives, central differences at unit spacing) of float pixels with
	/// `channels` interleaved channels, each on its own, over x and y (laplacianFilter2d, plane by plane) or x,
	/// y and z (laplacianFilter3d), ITK's LaplacianImageFilter. Beyond the border the edge values repeat
	/// (border mode 3, the only one). `source` and `destination` hold the same number of values and must not
	/// overlap. Throws std::invalid_argument for another border mode.
	void laplacianFilter2d(const float* source, float* destination, int width, int height, int slices, int channels, int border);
	void laplacianFilter3d(const float* source, float* destination, int width, int height, int slices, int channels, int border);
} // namespace Quorvane::Filters
