#pragma once

#include <Eigen/Core>

#include <vector>

namespace Quorvane::Filters
{
	/// How the Gaussian filters read beyond the image: 3 repeats the edge values (a constant stays constant).
	enum BorderMode : int
	{
		RepeatEdge = 3
	};

	/// The weights of a kernel of 2·half + 1 taps: w(k) ∝ exp(−k² / 2σ²) with σ = half / 2, normalised to a
	/// sum of 1; one tap of weight 1 for half 0. The smoothing filter set uses the same weights.
	std::vector<double> gaussianWeights(int half);

	/// Separable Gaussian smoothing of float pixels with `channels` interleaved channels (each channel on its
	/// own), along x and y (gaussFilter2d) or x, y and z (gaussFilter3d), with the weights of gaussianWeights for
	/// an odd kernel size (half = (kernelSize − 1) / 2). `source` and `destination` hold the same number of
	/// values and must not overlap. Throws std::invalid_argument for an even or non-positive kernel size, or a
	/// border mode other than RepeatEdge.
	void gaussFilter2d(const float* source, float* destination, int width, int height, int channels, int kernelSize, int border);
	void gaussFilter3d(const float* source, float* destination, int width, int height, int slices, int channels, int kernelSize,
	                   int border);
	/// The same with an odd kernel size of its own along x, y and z (z is not used by gaussFilter2d); an axis of
	/// kernel size 1 is left as it is.
	void gaussFilter2d(const float* source, float* destination, int width, int height, int channels, const Eigen::Vector3i& kernelSizes,
	                   int border);
	void gaussFilter3d(const float* source, float* destination, int width, int height, int slices, int channels,
	                   const Eigen::Vector3i& kernelSizes, int border);
} // namespace Quorvane::Filters
