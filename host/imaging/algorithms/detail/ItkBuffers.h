#pragma once

// Only for the sources of host algorithms that wrap ITK; no public header includes this file.

#include <itkImage.h>

#include <cstdint>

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
