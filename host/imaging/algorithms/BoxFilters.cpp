/*
 * Runs ITK's box mean over raw float buffers, one channel at a time. The two public functions
 * differ just in whether the box reaches across slices, and share one helper that checks the
 * kernel size before any pixel is read.
 */
#include "host/imaging/algorithms/BoxFilters.h"

#include "host/imaging/algorithms/detail/ItkBuffers.h"

#include <itkBoxMeanImageFilter.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Quorvane::Filters
{
	namespace
	{
		using Volume = detail::ItkVolume<float>;

		void boxFilter(const float* source, float* destination, int width, int height, int slices, int channels, int kernelSize,
		               bool planar)
		{
			if (kernelSize < 1 || kernelSize % 2 == 0)
				throw std::invalid_argument("The box kernel size must be odd and positive, got " + std::to_string(kernelSize));
			// The radius counts pixels on each side of the centre: size 5 gives 2, a box of 2 + 1
			// + 2.
			const auto radius = static_cast<itk::SizeValueType>((kernelSize - 1) / 2);
			detail::filterChannels(source, destination, width, height, slices, channels, planar,
			                       [&](float* in, float* out, int w, int h, int d)
			                       {
				                       auto filter = itk::BoxMeanImageFilter<Volume, Volume>::New();
				                       Volume::SizeType r;
				                       r[0] = radius;
				                       r[1] = radius;
				                       // A zero radius along z keeps planes apart: away from
				                       // borders, size 3 averages 9 values here and 27 in the
				                       // volume case.
				                       r[2] = planar ? 0 : radius;
				                       filter->SetRadius(r);
				                       filter->SetInput(detail::wrapBuffer(in, w, h, d));
				                       filter->Update();
				                       const float* result = filter->GetOutput()->GetBufferPointer();
				                       // The filter owns its output buffer and is released when
				                       // the lambda returns, so the values must be copied out
				                       // first.
				                       std::copy(result, result + size_t(w) * size_t(h) * size_t(d), out);
			                       });
		}
	} // namespace

	void boxFilter2d(const float* source, float* destination, int width, int height, int slices, int channels, int kernelSize)
	{
		boxFilter(source, destination, width, height, slices, channels, kernelSize, true);
	}

	void boxFilter3d(const float* source, float* destination, int width, int height, int slices, int channels, int kernelSize)
	{
		boxFilter(source, destination, width, height, slices, channels, kernelSize, false);
	}
} // namespace Quorvane::Filters
