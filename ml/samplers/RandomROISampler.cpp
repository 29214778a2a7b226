/*
 * Draws a crop position uniformly among the offsets where the region still fits inside the
 * reference shape. sizedROI supplies both the region size and that shape, and a region larger than
 * the shape on some axis raises an exception.
 */
#include "ml/samplers/RandomROISampler.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

#include <fmt/core.h>

namespace Quorvane::ML
{
	namespace
	{
		/// Eigen's default layout of a row vector: one blank between numbers, each right-aligned to the widest.
		std::string formatRow(const Eigen::Vector3i& v)
		{
			size_t width = 0;
			for (int a = 0; a < 3; ++a)
				width = std::max(width, std::to_string(v[a]).size());
			return fmt::format("{:>{}} {:>{}} {:>{}}", v[0], width, v[1], width, v[2], width);
		}
	} // namespace

	RandomROISampler::RandomROISampler()
	    : ImageROISampler("RandomROISampler", PaddingMode::Clamp, PaddingMode::Clamp)
	{
	}

	std::optional<RegionOfInterest> RandomROISampler::computeROI(const SharedImageSet* images) const
	{
		Eigen::Vector3i reference;
		RegionOfInterest roi = sizedROI(images, p_roiSize.value(), reference);
		if ((reference.array() < roi.size.array()).any())
			throw ImageSamplersException("Cannot sample ROI of size [" + formatRow(roi.size) + "] from an image with shape [" +
			                             formatRow(reference) + "]");
		// The check above keeps each upper bound at 0 or more. For a reference of 10 and a size of
		// 4 the offset lies in 0 to 6; equal sizes leave only 0.
		for (int a = 0; a < 3; ++a)
			roi.offset[a] = randomGenerator().getUniformInteger<int>(0, reference[a] - roi.size[a]);
		return roi;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomROISampler);
