#pragma once

// ITK's linear ResampleImageFilter for bench_resample, in a translation unit of its own: ITK brings its own
// copy of Eigen, which must not meet the system Eigen that the rest of the benchmark includes.

namespace QuorvaneBench
{
	/// Best time (seconds) of resampling a float volume of the given size and spacing onto a grid of the given
	/// size and spacing centred on it, linear interpolation, zero outside, with `threads` threads.
	double itkResampleSeconds(const float* data, const int inDims[3], const double inSpacing[3], const int outDims[3],
	                          const double outSpacing[3], int threads, int repetitions);
} // namespace QuorvaneBench
