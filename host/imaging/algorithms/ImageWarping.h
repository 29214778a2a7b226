#pragma once

#include "host/imaging/ImageDescriptor.h"
#include "host/imaging/TextureWrap.h"

#include <Eigen/Core>

#include <functional>
#include <memory>

namespace Quorvane
{
	class GpuImage;
	class MemImage;
	class SharedImage;

	/// Sampling an image at arbitrary pixel positions, as a texture is sampled: nearest pixel or (bi/tri)linear
	/// blend of the pixels around a position, with the wrap mode deciding what lies beyond the image. Pixel
	/// centres sit at whole pixel coordinates. The CPU side of the baking algorithms.
	namespace ImageWarping
	{
		struct Sampling
		{
			bool nearest = false;
			TextureWrap wrap = TextureWrap::ClampToBorder;
			/// Intensities beyond the image under ClampToBorder, for the first four channels (others 0).
			Eigen::Vector4d border = Eigen::Vector4d::Zero();
		};

		/// Fills the input pixel positions of the output pixels (0 … W − 1, y, z) of one output row.
		using RowPositions = std::function<void(int y, int z, Eigen::Vector3d* positions)>;

		/// A new image on the grid of `grid` (its dimensions and spacing; the input's pixel type, channels and
		/// intensity mapping) holding the input sampled at the positions. Values are blended as stored and
		/// stored back by the pixel store rule.
		std::unique_ptr<MemImage> warp(const MemImage& input, const ImageDescriptor& grid, const RowPositions& positions,
		                               const Sampling& sampling);

		/// The GPU twin of affine warps, installed by the host's GL layer: the same sampling, drawn by a program.
		class GpuWarp
		{
		public:
			virtual ~GpuWarp() = default;
			/// The input on the grid of `grid` as a GPU image, output pixel p reading the input at outToIn·p
			/// (pixel coordinates); null to decline (no current context, pixels without a GPU form), and the caller
			/// then warps on the CPU.
			virtual std::shared_ptr<GpuImage> warpAffine(SharedImage& input, const ImageDescriptor& grid, const Eigen::Matrix4d& outToIn,
			                                             const Sampling& sampling) = 0;
		};
		/// The installed GPU warp; null in a host without GL.
		std::shared_ptr<GpuWarp> gpuWarp();
		/// Installs a GPU warp (null removes it) and returns the previous one.
		std::shared_ptr<GpuWarp> installGpuWarp(std::shared_ptr<GpuWarp> warp);
	} // namespace ImageWarping
} // namespace Quorvane
