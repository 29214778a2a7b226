/*
 * Warps an image onto a new grid by looking up, for each output pixel, a position in the input.
 * warp creates the output and dispatches on the pixel type; the rows are then processed in
 * parallel, with a callback supplying the input positions of one row at a time. Each position is
 * first tried on a fast path for samples wholly inside the image and falls back to one that
 * applies the wrap mode. Separately, a mutex-guarded slot holds an optional GPU warp, which the
 * CPU path does not consult.
 */
#include "host/imaging/algorithms/ImageWarping.h"

#include "host/imaging/MemImage.h"
#include "host/imaging/PixelCast.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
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
			case TextureWrap::ClampToEdge:
				return i < 0 ? 0 : n - 1;
			case TextureWrap::Repeat:
				// The remainder of a negative index is negative in C++, hence the added n: with n
				// = 4, index -1 gives -1, then 3.
				return ((i % n) + n) % n;
			case TextureWrap::MirroredRepeat:
			{
				// The period is 2n and the edge pixel repeats. With n = 4, index 4 maps to 3, and
				// index -1 gives m = 7, which maps to 0.
				const int64_t m = ((i % (2 * n)) + 2 * n) % (2 * n);
				return m < n ? m : 2 * n - 1 - m;
			}
			case TextureWrap::ClampToBorder:
			default:
				return -1;
			}
		}

		/// Splits a sample position into its pixel and the fraction towards the next one. Positions that miss a
		/// pixel centre by rounding noise only hit it, so that baking a flip stays exact.
		inline int64_t split(double v, double& fraction)
		{
			// A position of 2.9999999 becomes pixel 3 with fraction 0, and one just below 0
			// becomes pixel 0 rather than a blend with the border.
			double f0 = std::floor(v);
			double f = v - f0;
			if (f < 1e-6)
				f = 0.0;
			else if (f > 1.0 - 1e-6)
			{
				f0 += 1.0;
				f = 0.0;
			}
			fraction = f;
			return static_cast<int64_t>(f0);
		}

		/// The (at most two) pixels and weights of a sample position along one axis, wrapped.
		inline int axisTaps(double v, int64_t n, bool nearest, TextureWrap wrap, int64_t* index, double* weight)
		{
			double f;
			const int64_t i0 = split(v, f);
			if (nearest)
			{
				// Halves go up: 2.5 picks pixel 3, and -0.5 picks pixel 0.
				index[0] = wrapIndex(f >= 0.5 ? i0 + 1 : i0, n, wrap);
				weight[0] = 1.0;
				return 1;
			}
			index[0] = wrapIndex(i0, n, wrap);
			weight[0] = 1.0 - f;
			// The second entry stays unset here, so callers must loop over the returned count
			// only.
			if (f == 0.0)
				return 1;
			index[1] = wrapIndex(i0 + 1, n, wrap);
			weight[1] = f;
			return 2;
		}

		/// A sample whose pixels all lie inside the image, blended without any wrapping: most samples of a warp.
		template <typename T, int C>
		inline bool sampleInside(const T* src, const Eigen::Vector3d& p, int64_t nx, int64_t ny, int64_t nz, bool nearest, int channels,
		                         T* out)
		{
			double fx, fy, fz;
			const int64_t x0 = split(p.x(), fx), y0 = split(p.y(), fy), z0 = split(p.z(), fz);
			const int c = C > 0 ? C : channels;
			if (nearest)
			{
				// Nearest sampling copies stored values without arithmetic, so they come through
				// exactly.
				const int64_t x = fx >= 0.5 ? x0 + 1 : x0, y = fy >= 0.5 ? y0 + 1 : y0, z = fz >= 0.5 ? z0 + 1 : z0;
				if (x < 0 || y < 0 || z < 0 || x >= nx || y >= ny || z >= nz)
					return false;
				const T* q = src + ((z * ny + y) * nx + x) * c;
				for (int k = 0; k < c; ++k)
					out[k] = q[k];
				return true;
			}
			// The second pixel along an axis counts only when its weight does.
			const int64_t x1 = fx > 0.0 ? x0 + 1 : x0, y1 = fy > 0.0 ? y0 + 1 : y0, z1 = fz > 0.0 ? z0 + 1 : z0;
			// On failure nothing has been written to out, and the caller has to produce the sample
			// another way.
			if (x0 < 0 || y0 < 0 || z0 < 0 || x1 >= nx || y1 >= ny || z1 >= nz)
				return false;
			// A step is 0 when the axis has no second pixel, so the reads below revisit the first
			// one with weight 0 instead of running past the buffer. That is how a single slice at
			// z = 0 works.
			const int64_t sx = (x1 - x0) * c, sy = (y1 - y0) * nx * c, sz = (z1 - z0) * ny * nx * c;
			const T* q = src + ((z0 * ny + y0) * nx + x0) * c;
			const double wx0 = 1.0 - fx, wy0 = 1.0 - fy, wz0 = 1.0 - fz;
			for (int k = 0; k < c; ++k)
			{
				const T* a = q + k;
				// Blends along x, then y, then z. Between 10 and 20 a fraction of 0.25 gives 12.5
				// before the cast to the pixel type.
				const double v =
				    wz0 * (wy0 * (wx0 * double(a[0]) + fx * double(a[sx])) + fy * (wx0 * double(a[sy]) + fx * double(a[sy + sx]))) +
				    fz * (wy0 * (wx0 * double(a[sz]) + fx * double(a[sz + sx])) +
				          fy * (wx0 * double(a[sz + sy]) + fx * double(a[sz + sy + sx])));
				out[k] = pixelCast<T>(v);
			}
			return true;
		}

		/// Any sample, with the wrap mode deciding about pixels beyond the image.
		template <typename T>
		void sampleWrapped(const T* src, const Eigen::Vector3d& p, int64_t nx, int64_t ny, int64_t nz, const ImageWarping::Sampling& s,
		                   const std::vector<double>& border, double* acc, T* out)
		{
			// The border vector also carries the channel count, so it needs one entry per channel,
			// and acc must have room for as many.
			const int C = static_cast<int>(border.size());
			int64_t ix[2], iy[2], iz[2];
			double wx[2], wy[2], wz[2];
			const int kx = axisTaps(p.x(), nx, s.nearest, s.wrap, ix, wx);
			const int ky = axisTaps(p.y(), ny, s.nearest, s.wrap, iy, wy);
			const int kz = axisTaps(p.z(), nz, s.nearest, s.wrap, iz, wz);
			std::fill(acc, acc + C, 0.0);
			for (int c3 = 0; c3 < kz; ++c3)
				for (int c2 = 0; c2 < ky; ++c2)
					for (int c1 = 0; c1 < kx; ++c1)
					{
						const double w = wz[c3] * wy[c2] * wx[c1];
						// One axis beyond the image is enough to make the whole tap border. At x =
						// -0.25, a border of 0 with weight 0.25 and a pixel of 100 with weight
						// 0.75 blend to 75.
						if (ix[c1] < 0 || iy[c2] < 0 || iz[c3] < 0)
						{
							for (int c = 0; c < C; ++c)
								acc[c] += w * border[size_t(c)];
							continue;
						}
						const T* q = src + ((iz[c3] * ny + iy[c2]) * nx + ix[c1]) * C;
						for (int c = 0; c < C; ++c)
							acc[c] += w * static_cast<double>(q[c]);
					}
			for (int c = 0; c < C; ++c)
				out[c] = pixelCast<T>(acc[c]);
		}

		template <typename T, int C>
		void warpRows(const MemImage& input, MemImage& output, const ImageWarping::RowPositions& positions, const ImageWarping::Sampling& s,
		              const std::vector<double>& border)
		{
			const ImageDescriptor& in = input.descriptor();
			const ImageDescriptor& out = output.descriptor();
			const int channels = in.channels;
			const int64_t W = out.width, H = out.height, rows = int64_t(out.height) * out.slices;
			const int64_t nx = in.width, ny = in.height, nz = in.slices;
			const T* src = static_cast<const T*>(input.data());
			T* dst = static_cast<T*>(output.data());
#pragma omp parallel if (out.numberOfElements() > 32768)
			{
				// Declared inside the parallel region so that each thread has its own buffers.
				std::vector<Eigen::Vector3d> row(static_cast<size_t>(W));
				std::vector<double> acc(static_cast<size_t>(channels));
#pragma omp for schedule(static)
				for (int64_t r = 0; r < rows; ++r)
				{
					// r counts rows through all slices: with H = 100, row 250 is row 50 of slice
					// 2. Several threads may call positions at once, so it must tolerate that and
					// fill all W entries.
					positions(static_cast<int>(r % H), static_cast<int>(r / H), row.data());
					T* o = dst + r * W * channels;
					for (int64_t x = 0; x < W; ++x)
						if (!sampleInside<T, C>(src, row[size_t(x)], nx, ny, nz, s.nearest, channels, o + x * channels))
							sampleWrapped<T>(src, row[size_t(x)], nx, ny, nz, s, border, acc.data(), o + x * channels);
				}
			}
		}

		template <typename T>
		void warpKernel(const MemImage& input, MemImage& output, const ImageWarping::RowPositions& positions,
		                const ImageWarping::Sampling& sampling)
		{
			const ImageDescriptor& in = input.descriptor();
			// Samples are blended in stored units, so the border values are converted to them as
			// well. Channels after the fourth keep a stored 0.
			std::vector<double> border(size_t(in.channels), 0.0);
			for (int c = 0; c < in.channels && c < 4; ++c)
				border[size_t(c)] = in.valueToStorage(sampling.border[c]);
			// One channel, the usual case, gets its own loop with the channel count known.
			if (in.channels == 1)
				warpRows<T, 1>(input, output, positions, sampling, border);
			else
				warpRows<T, 0>(input, output, positions, sampling, border);
		}
	} // namespace

	std::unique_ptr<MemImage> ImageWarping::warp(const MemImage& input, const ImageDescriptor& grid, const RowPositions& positions,
	                                             const Sampling& sampling)
	{
		// Pixel type, channels and intensity mapping stay the input's; the grid contributes only
		// its size and spacing.
		ImageDescriptor d = input.descriptor();
		d.setDimensions(grid.dimensions());
		d.spacing = grid.spacing;
		d.isMetric = grid.isMetric;
		auto output = MemImage::create(d);
		dispatchPixelType(d.pixelType, [&](auto v) { warpKernel<decltype(v)>(input, *output, positions, sampling); });
		return output;
	}

	namespace
	{
		std::mutex g_gpuWarpMutex;
		std::shared_ptr<ImageWarping::GpuWarp> g_gpuWarp;
	} // namespace

	std::shared_ptr<ImageWarping::GpuWarp> ImageWarping::gpuWarp()
	{
		std::lock_guard<std::mutex> lock(g_gpuWarpMutex);
		// Returns a shared reference, so a caller's warp stays alive even if another one is
		// installed meanwhile.
		return g_gpuWarp;
	}

	std::shared_ptr<ImageWarping::GpuWarp> ImageWarping::installGpuWarp(std::shared_ptr<GpuWarp> warp)
	{
		std::lock_guard<std::mutex> lock(g_gpuWarpMutex);
		// Handing back the previous warp lets the caller restore it later, and keeps it from being
		// destroyed while the lock is held. Passing null empties the slot.
		return std::exchange(g_gpuWarp, std::move(warp));
	}
} // namespace Quorvane
