#include "host/imaging/algorithms/ImageWarping.h"

#include "host/imaging/MemImage.h"
#include "host/imaging/PixelCast.h"

#include <cmath>
#include <vector>

namespace Quorvane
{
	namespace
	{
		/// The pixel a sample index refers to under the wrap mode; -1 for the border.
		inline int64_t wrapIndex(int64_t i, int64_t n, TextureWrap wrap)
		{
			if (i >= 0 && i < n)
				return i;
			switch (wrap)
			{
			case TextureWrap::ClampToEdge: return i < 0 ? 0 : n - 1;
			case TextureWrap::Repeat: return ((i % n) + n) % n;
			case TextureWrap::MirroredRepeat:
			{
				const int64_t m = ((i % (2 * n)) + 2 * n) % (2 * n);
				return m < n ? m : 2 * n - 1 - m;
			}
			case TextureWrap::ClampToBorder:
			default: return -1;
			}
		}

		/// The (at most two) pixels and weights of a sample position along one axis.
		inline int axisTaps(double v, int64_t n, bool nearest, TextureWrap wrap, int64_t* index, double* weight)
		{
			// Positions that miss a pixel centre by rounding noise only hit it: baking a flip stays exact.
			const double r = std::round(v);
			if (std::abs(v - r) < 1e-6)
				v = r;
			if (nearest)
			{
				index[0] = wrapIndex(static_cast<int64_t>(std::floor(v + 0.5)), n, wrap);
				weight[0] = 1.0;
				return 1;
			}
			const double f0 = std::floor(v);
			const double f = v - f0;
			const int64_t i0 = static_cast<int64_t>(f0);
			index[0] = wrapIndex(i0, n, wrap);
			weight[0] = 1.0 - f;
			if (f == 0.0)
				return 1;
			index[1] = wrapIndex(i0 + 1, n, wrap);
			weight[1] = f;
			return 2;
		}

		template <typename T>
		void warpKernel(const MemImage& input, MemImage& output, const ImageWarping::RowPositions& positions,
		                const ImageWarping::Sampling& sampling)
		{
			const ImageDescriptor& in = input.descriptor();
			const ImageDescriptor& out = output.descriptor();
			const int C = in.channels;
			const int64_t W = out.width, H = out.height, rows = int64_t(out.height) * out.slices;
			const int64_t nx = in.width, ny = in.height, nz = in.slices;
			const T* src = static_cast<const T*>(input.data());
			T* dst = static_cast<T*>(output.data());
			std::vector<double> border(size_t(C), 0.0);
			for (int c = 0; c < C && c < 4; ++c)
				border[size_t(c)] = in.valueToStorage(sampling.border[c]);

#pragma omp parallel if (out.numberOfElements() > 32768)
			{
				std::vector<Eigen::Vector3d> row(static_cast<size_t>(W));
				std::vector<double> acc(static_cast<size_t>(C));
#pragma omp for schedule(static)
				for (int64_t r = 0; r < rows; ++r)
				{
					positions(static_cast<int>(r % H), static_cast<int>(r / H), row.data());
					T* o = dst + r * W * C;
					for (int64_t x = 0; x < W; ++x)
					{
						const Eigen::Vector3d& p = row[size_t(x)];
						int64_t ix[2], iy[2], iz[2];
						double wx[2], wy[2], wz[2];
						const int kx = axisTaps(p.x(), nx, sampling.nearest, sampling.wrap, ix, wx);
						const int ky = axisTaps(p.y(), ny, sampling.nearest, sampling.wrap, iy, wy);
						const int kz = axisTaps(p.z(), nz, sampling.nearest, sampling.wrap, iz, wz);
						std::fill(acc.begin(), acc.end(), 0.0);
						for (int c3 = 0; c3 < kz; ++c3)
							for (int c2 = 0; c2 < ky; ++c2)
								for (int c1 = 0; c1 < kx; ++c1)
								{
									const double w = wz[c3] * wy[c2] * wx[c1];
									if (ix[c1] < 0 || iy[c2] < 0 || iz[c3] < 0)
									{
										for (int c = 0; c < C; ++c)
											acc[size_t(c)] += w * border[size_t(c)];
										continue;
									}
									const T* q = src + ((iz[c3] * ny + iy[c2]) * nx + ix[c1]) * C;
									for (int c = 0; c < C; ++c)
										acc[size_t(c)] += w * static_cast<double>(q[c]);
								}
						for (int c = 0; c < C; ++c)
							o[x * C + c] = pixelCast<T>(acc[size_t(c)]);
					}
				}
			}
		}
	} // namespace

	std::unique_ptr<MemImage> ImageWarping::warp(const MemImage& input, const ImageDescriptor& grid, const RowPositions& positions,
	                                             const Sampling& sampling)
	{
		ImageDescriptor d = input.descriptor();
		d.setDimensions(grid.dimensions());
		d.spacing = grid.spacing;
		d.isMetric = grid.isMetric;
		auto output = MemImage::create(d);
		dispatchPixelType(d.pixelType, [&](auto v) { warpKernel<decltype(v)>(input, *output, positions, sampling); });
		return output;
	}
} // namespace Quorvane
