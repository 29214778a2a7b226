/*
 * Finds the pixel count, pixel box and world box of each label in one image or in a set of images.
 * The per-image overload lets scan fill one partial map per slice in parallel, merges them, and
 * derives the world boxes only from the finished pixel boxes. The set overload calls it for each
 * image and merges again, so its world boxes join boxes that were each placed by their own image's
 * matrix.
 */
#include "host/imaging/LabelStatistics.h"

#include "host/imaging/SharedImageSet.h"

#include <cmath>

namespace Quorvane
{
	namespace
	{
		// A freshly made entry needs no special case: its count of 0 and its INT32_MAX and
		// INT32_MIN corners give way to the first real values.
		void mergeBounds(LabelStatistics::Bounds& into, const LabelStatistics::Bounds& b)
		{
			into.count += b.count;
			into.minPixel = into.minPixel.cwiseMin(b.minPixel);
			into.maxPixel = into.maxPixel.cwiseMax(b.maxPixel);
			into.worldBounds.addBox(b.worldBounds);
		}

		template <typename T> std::map<int64_t, LabelStatistics::Bounds> scan(const TypedImage<T>& img, bool includeBackground)
		{
			using Map = std::map<int64_t, LabelStatistics::Bounds>;
			const ImageDescriptor& d = img.descriptor();
			const T* p = img.pointer();
			// One partial map per slice, merged in slice order, so results never depend on the thread count.
			std::vector<Map> partial(static_cast<size_t>(d.slices));
#pragma omp parallel for schedule(dynamic) if (d.numberOfPixels() > 65536)
			for (int z = 0; z < d.slices; ++z)
			{
				// Each iteration writes only to the map of its own slice, so the threads need no
				// lock.
				Map& m = partial[size_t(z)];
				// Runs of equal labels along x are common; remember the last entry to skip the map lookup.
				int64_t lastLabel = 0;
				LabelStatistics::Bounds* last = nullptr;
				for (int y = 0; y < d.height; ++y)
					for (int x = 0; x < d.width; ++x)
					{
						const double v = static_cast<double>(p[d.index(x, y, z)]);
						// This test has to come before the rounding, as llround has no defined
						// result for NaN.
						if (std::isnan(v))
							continue;
						const int64_t label = static_cast<int64_t>(std::llround(v));
						if (label == 0 && !includeBackground)
							continue;
						if (!last || label != lastLabel)
						{
							// The pointer stays valid while further labels are inserted, because
							// std::map never moves its nodes.
							last = &m[label];
							lastLabel = label;
						}
						++last->count;
						const Eigen::Vector3i q(x, y, z);
						last->minPixel = last->minPixel.cwiseMin(q);
						last->maxPixel = last->maxPixel.cwiseMax(q);
					}
			}
			Map out;
			for (auto& m : partial)
				for (auto& [label, b] : m)
					mergeBounds(out[label], b);
			return out;
		}
	} // namespace

	std::map<int64_t, LabelStatistics::Bounds> LabelStatistics::computeBounds(const SharedImage& image, bool includeBackground)
	{
		auto out = dispatchPixelType(image.descriptor().pixelType,
		                             [&](auto v)
		                             {
			                             using T = decltype(v);
			                             return scan<T>(*image.mem()->typed<T>(), includeBackground);
		                             });
		// World bounds: the box of the pixel extents around the pixel bounds.
		const Eigen::Matrix4d p2w = image.pixelToWorldMatrix();
		// Pixel centres lie at whole coordinates, so a label on the single pixel (3, 4, 0) spans
		// 2.5 to 3.5, 3.5 to 4.5 and -0.5 to 0.5 before the transform.
		for (auto& [label, b] : out)
			b.worldBounds = Geometry::AlignedBox(b.minPixel.cast<double>() - Eigen::Vector3d::Constant(0.5),
			                                     b.maxPixel.cast<double>() + Eigen::Vector3d::Constant(0.5))
			                    .transformed(p2w);
		return out;
	}

	std::map<int64_t, LabelStatistics::Bounds> LabelStatistics::computeBounds(const SharedImageSet& set, bool includeBackground)
	{
		std::map<int64_t, Bounds> out;
		for (const auto& img : set.images())
			for (auto& [label, b] : computeBounds(*img, includeBackground))
				mergeBounds(out[label], b);
		return out;
	}
} // namespace Quorvane
