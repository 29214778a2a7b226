/*
 * Computes the Laplacian of float images by running ITK's filter on one channel at a time. Both
 * public functions go through laplacian(), which checks the border mode and leaves the splitting
 * into channels, and into planes for the 2D form, to detail::filterChannels.
 */
#include "host/imaging/algorithms/LaplacianFilters.h"

#include "host/imaging/algorithms/GaussFilters.h"
#include "host/imaging/algorithms/detail/ItkBuffers.h"

#include <itkLaplacianImageFilter.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Quorvane::Filters
{
	namespace
	{
		using Volume = detail::ItkVolume<float>;

		void laplacian(const float* source, float* destination, int width, int height, int slices, int channels, int border, bool planar)
		{
			// Checked before any pixel is written, so a refused call leaves the destination
			// untouched.
			if (border != RepeatEdge)
				throw std::invalid_argument("Unknown border mode " + std::to_string(border));
			// A volume of one slice repeats that slice above and below: its second derivative along z is 0.
			detail::filterChannels(source, destination, width, height, slices, channels, planar,
			                       [](float* in, float* out, int w, int h, int d)
			                       {
				                       auto filter = itk::LaplacianImageFilter<Volume, Volume>::New();
				                       filter->SetInput(detail::wrapBuffer(in, w, h, d));
				                       filter->Update();
				                       const float* result = filter->GetOutput()->GetBufferPointer();
				                       // ITK writes to a buffer owned by its own output image,
				                       // which is released with the filter, so the result is
				                       // copied out here. The size_t factors keep the product from
				                       // overflowing int.
				                       std::copy(result, result + size_t(w) * size_t(h) * size_t(d), out);
			                       });
		}
	} // namespace

	void laplacianFilter2d(const float* source, float* destination, int width, int height, int slices, int channels, int border)
	{
		laplacian(source, destination, width, height, slices, channels, border, true);
	}

	void laplacianFilter3d(const float* source, float* destination, int width, int height, int slices, int channels, int border)
	{
		laplacian(source, destination, width, height, slices, channels, border, false);
	}
} // namespace Quorvane::Filters
