/*
 * Makes the weights with which overlapping patches are blended, and the zeroed images that sums
 * are gathered in. Both weight shapes, a plateau with smooth tails and a linear ramp, are products
 * of one factor per axis, so the CPU path computes three short tables and multiplies them out. For
 * the plateau shape the GPU path assigns one expression over the pixel positions instead. The
 * cache keeps plateau weights by patch dimensions and spacing, as whole maps or in factored form,
 * and hands out references that last until it is cleared.
 */
#include "ml/patching/PatchWeights.h"

#include "host/core/Log.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/GpuImage.h"
#include "host/imaging/SharedImage.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Quorvane::ML::Patching
{
	namespace
	{
		/// Flat-top half-width and fall-off width of one axis: a quarter and a sixth of its extent.
		struct AxisProfile
		{
			double halfWidth;
			double falloff;
		};

		AxisProfile axisProfile(double extent)
		{
			// These shares fix the weight at a patch's border whatever its size: the distance
			// there is half the extent, (1/2 - 1/4) / (1/6) = 1.5, and exp(-2.25) is about 0.105.
			// Pixel centres lie inside the border, so an axis factor stays above that and never
			// reaches 0.
			return {extent * 0.25, extent / 6.0};
		}

		AxisProfile axisProfile(const ImageDescriptor& d, int axis)
		{
			return axisProfile(d.extent()[axis]);
		}

		/// The weights as one expression over the pixel positions, for the GPU (or the CPU evaluator).
		void assignWeightExpression(SharedImage& weights)
		{
			using namespace ImageMath;
			const ImageDescriptor& d = weights.descriptor();
			const AxisProfile profile[3] = {axisProfile(d, 0), axisProfile(d, 1), axisProfile(d, 2)};
			const Coordinates position = makeCoordinates(weights, CoordinateType::Image);
			const ChannelWiseScalar<double, 3> halfWidths(
			    Eigen::Vector3d(profile[0].halfWidth, profile[1].halfWidth, profile[2].halfWidth));
			auto factor = [&](size_t axis)
			{
				// The plateau test divides by the half-width; the tail reads the undivided position, so the
				// two branches meet at exp(0) = 1 on the plateau's edge.
				auto inside = abs((position / halfWidths).channel(axis)) < 1.0;
				auto tail = exp(-pow2((abs(position.channel(axis)) - profile[axis].halfWidth) / profile[axis].falloff));
				return inside.select(1.0, tail);
			};
			Array<SharedImage> target(weights);
			target = (factor(0) * factor(1)) * factor(2);
		}

		/// The factored form of one table of factors per axis.
		FactoredWeights factor(const Eigen::Vector3i& size, const std::vector<float> (&factors)[3])
		{
			// Spacing is left at its default here, as the tables do not carry it.
			FactoredWeights f;
			f.size = size;
			f.plane.resize(size_t(size[0]) * size_t(size[1]));
			for (int y = 0; y < size[1]; ++y)
				for (int x = 0; x < size[0]; ++x)
					f.plane[size_t(y) * size_t(size[0]) + size_t(x)] = factors[0][size_t(x)] * factors[1][size_t(y)];
			f.depth = factors[2];
			return f;
		}

		/// A one-channel float map from one table of factors per axis, multiplied in single precision: (fx · fy) · fz.
		void fillProduct(SharedImage& weights, const std::vector<float> (&factors)[3])
		{
			const ImageDescriptor& d = weights.descriptor();
			// Going through the factored form keeps the order of multiplication, and so the
			// rounding, identical for maps and factored weights.
			const FactoredWeights f = factor(d.dimensions(), factors);
			float* out = weights.mem()->typed<float>()->pointer();
			for (int z = 0; z < d.slices; ++z)
				for (int y = 0; y < d.height; ++y)
					f.row(0, d.width, y, z, out + (size_t(z) * size_t(d.height) + size_t(y)) * size_t(d.width));
			// The values were written through a raw pointer, so the image has to be told that its
			// memory copy changed.
			weights.setDirtyMem();
		}
	} // namespace

	FactoredWeights FactoredWeights::of(const Eigen::Vector3i& size, const Eigen::Vector3d& spacing)
	{
		std::vector<float> factors[3];
		for (int a = 0; a < 3; ++a)
			factors[a] = axisWeights(size[a], spacing[a]);
		FactoredWeights f = factor(size, factors);
		// WeightMapCache::factored compares this field; left at its default, the entry would not
		// be found again for other spacings.
		f.spacing = spacing;
		return f;
	}

	std::vector<float> rampWeights(int length, int overlap)
	{
		std::vector<float> factors(size_t(std::max(length, 0)), 1.0f);
		// Length 8 with overlap 3 gives 1/4, 2/4, 3/4, 1, 1, 3/4, 2/4, 1/4, so two neighbours
		// sharing 3 pixels sum to 1 on each of them. A short axis never reaches 1: length 4 with
		// overlap 3 peaks at 2/4.
		if (overlap > 0)
			for (int i = 0; i < length; ++i)
				factors[size_t(i)] = float(std::min({i + 1, length - i, overlap + 1})) / float(overlap + 1);
		return factors;
	}

	std::vector<float> axisWeights(int length, double spacing)
	{
		const AxisProfile p = axisProfile(length * spacing);
		std::vector<float> factors(size_t(std::max(length, 0)));
		for (int i = 0; i < length; ++i)
		{
			// Measured from the patch centre to the pixel's centre. Length 4 at spacing 1 gives
			// distances 1.5, 0.5, 0.5, 1.5; with a half-width of 1 and a fall-off of 2/3 the outer
			// t is 0.75 and the weights are about 0.57, 1, 1, 0.57. A single pixel has distance 0
			// and weight 1.
			const double distance = std::abs(spacing * ((i - 0.5 * length) + 0.5));
			const double t = (distance - p.halfWidth) * (1.0 / p.falloff);
			factors[size_t(i)] = distance <= p.halfWidth ? 1.0f : static_cast<float>(std::exp(-(t * t)));
		}
		return factors;
	}

	std::unique_ptr<SharedImage> createImage(const ImageDescriptor& descriptor, const Eigen::Matrix4d& matrixToWorld,
	                                         ImageMath::DeviceStrategy device)
	{
		if (!isValidPixelType(static_cast<int>(descriptor.pixelType)))
			return nullptr;
		std::unique_ptr<SharedImage> image;
		if (device == ImageMath::GPU && GpuImage::hasFactory() && ImageMath::isGlContextCurrent())
		{
			// An image the GPU cannot hold (too large a texture, say) is made in memory instead.
			try
			{
				image = std::make_unique<SharedImage>(GpuImage::create(descriptor));
				ImageMath::Array<SharedImage> zeros(*image);
				zeros = 0;
			}
			catch (const std::exception& e)
			{
				QV_LOG_DEBUG("ML.RecombinePatchesOperation", "A recombination image is made in memory: {}", e.what());
				// Drops an image that was created but could not be cleared, so that the test below
				// replaces it.
				image.reset();
			}
		}
		if (!image)
			image = std::make_unique<SharedImage>(descriptor);
		image->setMatrixToWorld(matrixToWorld);
		return image;
	}

	std::unique_ptr<SharedImage> createWeightsLike(const SharedImage& patch, ImageMath::DeviceStrategy device)
	{
		return createWeightsLike(patch.descriptor(), patch.matrixToWorld(), device);
	}

	std::unique_ptr<SharedImage> createWeightsLike(const ImageDescriptor& patch, const Eigen::Matrix4d& matrixToWorld,
	                                               ImageMath::DeviceStrategy device)
	{
		ImageDescriptor d = patch;
		d.pixelType = PixelType::Float;
		d.channels = 1;
		// Shift and scale are reset so that the stored numbers are the weights themselves,
		// whatever scaling the patch carries.
		d.shift = 0.0;
		d.scale = 1.0;
		std::unique_ptr<SharedImage> weights = createImage(d, matrixToWorld, device);
		// Chosen by the requested device, not by where the image ended up: after a fallback to
		// memory the expression still fills it.
		if (device == ImageMath::GPU)
			assignWeightExpression(*weights);
		else
		{
			std::vector<float> factors[3];
			for (int a = 0; a < 3; ++a)
				factors[a] = axisWeights(d.dimensions()[a], d.spacing[a]);
			fillProduct(*weights, factors);
		}
		return weights;
	}

	std::unique_ptr<SharedImage> createRampWeights(const Eigen::Vector3i& dimensions, const Eigen::Vector3i& rampAxes, int overlap)
	{
		// Carries dimensions but no placement, which is enough because Recombination reads the
		// ramp by pixel blocks.
		auto weights = std::make_unique<SharedImage>(ImageDescriptor(PixelType::Float, dimensions, 1));
		std::vector<float> factors[3];
		for (int a = 0; a < 3; ++a)
			factors[a] = rampWeights(dimensions[a], rampAxes[a] ? overlap : 0);
		fillProduct(*weights, factors);
		return weights;
	}

	// Defaulted here because the header only declares SharedImage, and destroying the owned maps
	// needs the complete type.
	WeightMapCache::WeightMapCache() = default;
	WeightMapCache::~WeightMapCache() = default;
	WeightMapCache::WeightMapCache(WeightMapCache&&) noexcept = default;
	WeightMapCache& WeightMapCache::operator=(WeightMapCache&&) noexcept = default;

	const SharedImage& WeightMapCache::get(const SharedImage& patch, ImageMath::DeviceStrategy device)
	{
		return get(patch.descriptor(), patch.matrixToWorld(), device);
	}

	const SharedImage& WeightMapCache::get(const ImageDescriptor& d, const Eigen::Matrix4d& matrixToWorld, ImageMath::DeviceStrategy device)
	{
		// The match is exact, with tolerance 0, and looks at neither matrix nor device. A map that
		// is found therefore keeps the placement and device of the request that first made it.
		for (const auto& map : m_maps)
			if (map->descriptor().isApprox(d, ImageDescriptor::CompareDimensions | ImageDescriptor::CompareSpacing, 0.0))
				return *map;
		m_maps.push_back(createWeightsLike(d, matrixToWorld, device));
		// The maps are held by pointer, so references handed out earlier survive growth of the
		// vector.
		return *m_maps.back();
	}

	const FactoredWeights& WeightMapCache::factored(const ImageDescriptor& d)
	{
		for (const auto& f : m_factored)
			if (f->size == d.dimensions() && f->spacing == d.spacing)
				return *f;
		m_factored.push_back(std::make_unique<FactoredWeights>(FactoredWeights::of(d.dimensions(), d.spacing)));
		return *m_factored.back();
	}

	void WeightMapCache::clear()
	{
		// Ends the life of every map and factored form handed out so far, so no reference may be
		// used past this point.
		m_maps.clear();
		m_factored.clear();
	}
} // namespace Quorvane::ML::Patching
