#pragma once

#include "host/imaging/MemImage.h"

#include <Eigen/Core>

namespace Quorvane
{
	/// The CPU loops of resampling, compiled for AVX2 as well and picked when the program starts.
	namespace ResamplingKernels
	{
		/// Fills every pixel of `out` (same pixel type and channels as `in`) from `in`; `a` maps output pixel
		/// indices to input pixel indices. Linear or nearest interpolation; with `average`, a target pixel
		/// that covers several input pixels along an axis takes the mean of sub-samples. Samples outside the
		/// extent [-0.5, n - 0.5] of an axis are zero; inside it, the half pixel at each border takes the edge
		/// value. Values are computed in double and stored by the host's pixel rule. Output rows are handed
		/// out to the threads in small batches as they finish, so a slow thread holds up no one.
		void resample(const MemImage& in, MemImage& out, const Eigen::Matrix4d& a, bool linear, bool average);
	} // namespace ResamplingKernels
} // namespace Quorvane
