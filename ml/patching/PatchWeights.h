#pragma once

#include "host/imaging/DeviceStrategy.h"
#include "host/imaging/ImageDescriptor.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Quorvane
{
	class SharedImage;
}

namespace Quorvane::ML::Patching
{
	/// A zero-filled image of the descriptor placed by the image-to-world matrix; null for a pixel type
	/// outside the eight types and half float (which is held as float). With device GPU and a current GL context
	/// it lives on the GPU only, cleared there, so that GPU work on it needs no CPU copy.
	std::unique_ptr<SharedImage> createImage(const ImageDescriptor& descriptor, const Eigen::Matrix4d& matrixToWorld,
	                                         ImageMath::DeviceStrategy device = ImageMath::CPU);

	/// The weight map of a patch: one float channel with the patch's dimensions, spacing and placement.
	/// Along each axis the weight is 1 over the middle half of the patch's physical extent e and falls off
	/// beyond it as exp(-((|p| - e/4) / (e/6))^2), p being the pixel centre relative to the patch centre;
	/// the map is the product of the three axis factors. Overlapping patches thus blend without seams.
	///
	/// With device GPU the map is an image-math expression, which the GPU evaluates when it can; otherwise a
	/// direct loop fills it. Both give the same weights up to single-precision rounding.
	std::unique_ptr<SharedImage> createWeightsLike(const SharedImage& patch, ImageMath::DeviceStrategy device);
	/// The same for a patch of the descriptor placed by the matrix, without needing its pixels.
	std::unique_ptr<SharedImage> createWeightsLike(const ImageDescriptor& patch, const Eigen::Matrix4d& matrixToWorld,
	                                               ImageMath::DeviceStrategy device);

	/// The weight map's factor along one axis of a patch `length` pixels long with the given spacing, in single
	/// precision as the map multiplies it.
	std::vector<float> axisWeights(int length, double spacing);

	/// The CPU weight map of a patch without its volume: the map's value at (x, y, z) is plane[y · width + x] · depth[z]
	/// in single precision, the plane holding the products of the x and y factors, so the same numbers as the map
	/// that createWeightsLike fills on the CPU.
	struct FactoredWeights
	{
		Eigen::Vector3i size = Eigen::Vector3i::Zero();
		Eigen::Vector3d spacing = Eigen::Vector3d::Ones();
		std::vector<float> plane;
		std::vector<float> depth;

		static FactoredWeights of(const Eigen::Vector3i& size, const Eigen::Vector3d& spacing);
		/// Values x0 .. x0 + n - 1 of row (y, z) into `out`.
		void row(int x0, int n, int y, int z, float* out) const
		{
			const float* p = plane.data() + size_t(y) * size_t(size[0]) + size_t(x0);
			const float f = depth[size_t(z)];
			for (int x = 0; x < n; ++x)
				out[x] = p[x] * f;
		}
	};

	/// The linear ramp of version-7 sub-images along one axis `length` pixels long: min(i + 1, length - i, o + 1) / (o + 1)
	/// in single precision, so 1/(o+1), 2/(o+1), ... up to 1 over the overlap o at both ends; 1 everywhere for o <= 0.
	std::vector<float> rampWeights(int length, int overlap);
	/// The ramp map of a sub-image: one float channel, the product of the axis ramps over `rampAxes` (1 along the
	/// others), in memory. Never 0, so every covered pixel keeps a defined mean.
	std::unique_ptr<SharedImage> createRampWeights(const Eigen::Vector3i& dimensions, const Eigen::Vector3i& rampAxes, int overlap);

	/// Weight maps by patch size: a map serves every patch of its dimensions and spacing, and a patch of
	/// another size gets a map of its own (they only differ at the borders of a frame, if at all).
	class WeightMapCache
	{
	public:
		WeightMapCache();
		~WeightMapCache();
		WeightMapCache(WeightMapCache&&) noexcept;
		WeightMapCache& operator=(WeightMapCache&&) noexcept;

		/// The map for the patch's size, made on first request.
		const SharedImage& get(const SharedImage& patch, ImageMath::DeviceStrategy device);
		const SharedImage& get(const ImageDescriptor& patch, const Eigen::Matrix4d& matrixToWorld, ImageMath::DeviceStrategy device);
		/// The factored form for the patch's size and spacing, made on first request.
		const FactoredWeights& factored(const ImageDescriptor& patch);
		void clear();
		size_t size() const { return m_maps.size(); }

	private:
		std::vector<std::unique_ptr<SharedImage>> m_maps;
		std::vector<std::unique_ptr<FactoredWeights>> m_factored;
	};
} // namespace Quorvane::ML::Patching
