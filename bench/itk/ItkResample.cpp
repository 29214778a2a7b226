/*
 * Times ITK's resampling filter on a caller's float volume. The buffer is wrapped as an ITK image,
 * one filter is set up for linear interpolation, and that filter is run again and again so that
 * the shortest run can be returned. Setup stays outside the timed span.
 */
#include "ItkResample.h"

#include <itkImage.h>
#include <itkImportImageContainer.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkMultiThreaderBase.h>
#include <itkResampleImageFilter.h>

#include <algorithm>
#include <chrono>

namespace QuorvaneBench
{
	double itkResampleSeconds(const float* data, const int inDims[3], const double inSpacing[3], const int outDims[3],
	                          const double outSpacing[3], int threads, int repetitions)
	{
		using Image = itk::Image<float, 3>;
		auto image = Image::New();
		Image::RegionType region;
		Image::SizeType inSize, outSize;
		// Origin of the output grid; the input image keeps ITK's default origin of zero. With 5
		// input and 9 output samples on an axis, all at spacing 1, it is 2 - 4 = -2.
		Image::PointType origin;
		for (int a = 0; a < 3; ++a)
		{
			inSize[a] = size_t(inDims[a]);
			outSize[a] = size_t(outDims[a]);
			// Pixel centres as the benchmark's grid has them: both grids centred on the same point.
			origin[a] = 0.5 * (inDims[a] - 1) * inSpacing[a] - 0.5 * (outDims[a] - 1) * outSpacing[a];
		}
		region.SetSize(inSize);
		image->SetRegions(region);
		image->SetSpacing(inSpacing);
		// Wrapped without a copy; ITK never frees it.
		image->GetPixelContainer()->SetImportPointer(const_cast<float*>(data), size_t(inDims[0]) * inDims[1] * inDims[2], false);

		itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(threads);
		using Filter = itk::ResampleImageFilter<Image, Image, double>;
		auto filter = Filter::New();
		filter->SetInput(image);
		filter->SetInterpolator(itk::LinearInterpolateImageFunction<Image, double>::New());
		filter->SetDefaultPixelValue(0.0f);
		filter->SetSize(outSize);
		filter->SetOutputSpacing(outSpacing);
		filter->SetOutputOrigin(origin);
		filter->SetNumberOfWorkUnits(threads);
		double best = 1e30;
		for (int r = 0; r < repetitions; ++r)
		{
			// Update() does nothing while the output is current, so without this the later
			// repetitions would time no work.
			filter->Modified();
			const auto t0 = std::chrono::steady_clock::now();
			filter->Update();
			best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
		}
		return best;
	}
} // namespace QuorvaneBench
