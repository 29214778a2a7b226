#pragma once

// Only for the sources of host algorithms that wrap ITK; no public header includes this file.

#include <itkImage.h>

#include <cstdint>
#include <vector>

namespace Quorvane::detail
{
	template <typename T> using ItkVolume = itk::Image<T, 3>;

	/// An ITK volume over a buffer of ours (x fastest, then y, then z), without copying it. The buffer stays
	/// ours and must outlive the volume.
	template <typename T> typename ItkVolume<T>::Pointer wrapBuffer(T* data, int width, int height, int slices)
	{
		auto image = ItkVolume<T>::New();
		typename ItkVolume<T>::RegionType region;
		typename ItkVolume<T>::SizeType size;
		size[0] = static_cast<itk::SizeValueType>(width);
		size[1] = static_cast<itk::SizeValueType>(height);
		size[2] = static_cast<itk::SizeValueType>(slices);
		region.SetSize(size);
		image->SetRegions(region);
		const auto n = static_cast<itk::SizeValueType>(uint64_t(width) * uint64_t(height) * uint64_t(slices));
		image->GetPixelContainer()->SetImportPointer(data, n, false);
		return image;
	}
} // namespace Quorvane::detail

namespace Quorvane::detail
{
	/// Runs `filter(in, out, width, height, slices)` on every channel of interleaved float pixels as a contiguous
	/// single-channel buffer (slice by slice, each a volume of one slice, when `planeWise`) and interleaves the
	/// results into `destination`.
	template <typename F>
	void filterChannels(const float* source, float* destination, int width, int height, int slices, int channels, bool planeWise,
	                    F&& filter)
	{
		const size_t pixels = size_t(width) * size_t(height) * size_t(slices), plane = size_t(width) * size_t(height);
		std::vector<float> in(pixels), out(pixels);
		for (int c = 0; c < channels; ++c)
		{
			for (size_t p = 0; p < pixels; ++p)
				in[p] = source[p * size_t(channels) + size_t(c)];
			if (planeWise)
				for (int z = 0; z < slices; ++z)
					filter(in.data() + size_t(z) * plane, out.data() + size_t(z) * plane, width, height, 1);
			else
				filter(in.data(), out.data(), width, height, slices);
			for (size_t p = 0; p < pixels; ++p)
				destination[p * size_t(channels) + size_t(c)] = out[p];
		}
	}
} // namespace Quorvane::detail
