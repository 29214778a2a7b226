// Pixel moves along the axes of the grid: flips, quarter turns (signed axis permutations) and planes of a volume.
// Every value is moved as stored, so the results are exact; the loops are laid out so that both sides stream
// through memory (whole rows where the source is contiguous, small tiles where it is not).
#include "host/imaging/algorithms/ImageProcessing.h"

#include "host/core/Log.h"
#include "host/imaging/Pose.h"

#include <fmt/core.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace Quorvane
{
	namespace
	{
		// Threads pay off only where a copy is bound by bandwidth rather than by waking them.
		constexpr uint64_t kAxesParallelBytes = uint64_t(1) << 22;
		// Tile edge of the transposing copies: a tile of either side stays in the first-level cache.
		constexpr int64_t kTile = 32;

		/// Calls f with the pixel size as a constant for the usual sizes, else with 0 (size known at run time).
		template <typename F> void dispatchPixelBytes(size_t bytes, F&& f)
		{
			switch (bytes)
			{
			case 1:
				return f(std::integral_constant<size_t, 1>{});
			case 2:
				return f(std::integral_constant<size_t, 2>{});
			case 3:
				return f(std::integral_constant<size_t, 3>{});
			case 4:
				return f(std::integral_constant<size_t, 4>{});
			case 8:
				return f(std::integral_constant<size_t, 8>{});
			case 12:
				return f(std::integral_constant<size_t, 12>{});
			case 16:
				return f(std::integral_constant<size_t, 16>{});
			default:
				return f(std::integral_constant<size_t, 0>{});
			}
		}

		template <size_t N> inline void movePixel(unsigned char* dst, const unsigned char* src, size_t bytes)
		{
			std::memcpy(dst, src, N ? N : bytes);
		}

		template <size_t N> inline void swapPixels(unsigned char* a, unsigned char* b, size_t bytes)
		{
			unsigned char tmp[N ? N : 1];
			if constexpr (N > 0)
			{
				std::memcpy(tmp, a, N);
				std::memcpy(a, b, N);
				std::memcpy(b, tmp, N);
			}
			else
				std::swap_ranges(a, a + bytes, b);
		}

		/// The pixel as one machine word where it is one, so that row loops vectorise.
		template <size_t N> struct WordOf
		{
			using type = void;
		};
		template <> struct WordOf<1>
		{
			using type = uint8_t;
		};
		template <> struct WordOf<2>
		{
			using type = uint16_t;
		};
		template <> struct WordOf<4>
		{
			using type = uint32_t;
		};
		template <> struct WordOf<8>
		{
			using type = uint64_t;
		};

		/// Exchanges pixel x of row a with pixel w - 1 - x of row b (b may be a: the row is reversed in place).
		template <size_t N> void swapMirrored(unsigned char* a, unsigned char* b, int64_t w, size_t bytes)
		{
			const int64_t n = a == b ? w / 2 : w;
			using Word = typename WordOf<N>::type;
			if constexpr (!std::is_void_v<Word>)
			{
				Word* pa = reinterpret_cast<Word*>(a);
				Word* pb = reinterpret_cast<Word*>(b);
#pragma omp simd
				for (int64_t x = 0; x < n; ++x)
				{
					const Word t = pa[x];
					pa[x] = pb[w - 1 - x];
					pb[w - 1 - x] = t;
				}
			}
			else
				for (int64_t x = 0; x < n; ++x)
					swapPixels<N>(a + size_t(x) * bytes, b + size_t(w - 1 - x) * bytes, bytes);
		}

		/// Exchanges two byte ranges through a cache-sized buffer.
		void swapRanges(unsigned char* a, unsigned char* b, size_t n)
		{
			unsigned char tmp[4096];
			for (size_t done = 0; done < n; done += sizeof(tmp))
			{
				const size_t k = std::min(sizeof(tmp), n - done);
				std::memcpy(tmp, a + done, k);
				std::memcpy(a + done, b + done, k);
				std::memcpy(b + done, tmp, k);
			}
		}

		template <size_t N> void flipKernel(unsigned char* p, size_t bytes, const Eigen::Vector3i& dims, const std::array<bool, 3>& axes)
		{
			const size_t B = N ? N : bytes;
			const int64_t W = dims[0], H = dims[1], D = dims[2];
			const size_t rowBytes = size_t(W) * B;
			// Rows pair up with their mirrored rows; each pair is handled once, by its first row.
			std::vector<int64_t> rows;
			rows.reserve(size_t(H * D));
			for (int64_t z = 0; z < D; ++z)
				for (int64_t y = 0; y < H; ++y)
				{
					const int64_t r = z * H + y;
					const int64_t r2 = (axes[2] ? D - 1 - z : z) * H + (axes[1] ? H - 1 - y : y);
					if (r2 > r || (r2 == r && axes[0]))
						rows.push_back(r);
				}
			const int64_t n = static_cast<int64_t>(rows.size());
#pragma omp parallel for schedule(static) if (uint64_t(n) * rowBytes >= kAxesParallelBytes / 2)
			for (int64_t k = 0; k < n; ++k)
			{
				const int64_t r = rows[size_t(k)];
				const int64_t y = r % H, z = r / H;
				const int64_t r2 = (axes[2] ? D - 1 - z : z) * H + (axes[1] ? H - 1 - y : y);
				unsigned char* a = p + size_t(r) * rowBytes;
				unsigned char* b = p + size_t(r2) * rowBytes;
				if (axes[0])
					swapMirrored<N>(a, b, W, B);
				else
					swapRanges(a, b, rowBytes);
			}
		}

#if defined(__SSE2__)
		/// Four-byte pixels of a tile moved in 4 x 4 blocks transposed in registers. The tile is read along q, where
		/// the source is contiguous (stepQ is ±1), and written along x; edges that do not fill a block are left.
		/// Returns how far along x and q the blocks reached.
		inline std::pair<int64_t, int64_t> transposeBlocks(const uint32_t* src, int64_t stepX, int64_t stepQ, uint32_t* dst,
		                                                   int64_t dstStepQ, int64_t nx, int64_t nq)
		{
			const int64_t bx = nx / 4 * 4, bq = nq / 4 * 4;
			for (int64_t q = 0; q < bq; q += 4)
				for (int64_t x = 0; x < bx; x += 4)
				{
					__m128i v[4];
					for (int k = 0; k < 4; ++k)
					{
						const uint32_t* row = src + (x + k) * stepX + q * stepQ;
						// Read backwards, the four pixels end at the lowest address and come out reversed.
						v[k] = stepQ > 0 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(row))
						                 : _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row - 3)), 0x1B);
					}
					const __m128i t0 = _mm_unpacklo_epi32(v[0], v[1]), t1 = _mm_unpacklo_epi32(v[2], v[3]);
					const __m128i t2 = _mm_unpackhi_epi32(v[0], v[1]), t3 = _mm_unpackhi_epi32(v[2], v[3]);
					uint32_t* out = dst + x + q * dstStepQ;
					_mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(t0, t1));
					_mm_storeu_si128(reinterpret_cast<__m128i*>(out + dstStepQ), _mm_unpackhi_epi64(t0, t1));
					_mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * dstStepQ), _mm_unpacklo_epi64(t2, t3));
					_mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * dstStepQ), _mm_unpackhi_epi64(t2, t3));
				}
			return {bx, bq};
		}
#endif

		/// Asks for the cache line `offset` bytes from p. Past the last tile that address lies outside the image, where a
		/// pointer may not point, so it is computed as an integer.
		inline void prefetchAt(const void* p, int64_t offset)
		{
			__builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + uintptr_t(offset)));
		}

		/// dst pixel (x, y, z) = src pixel base + x·step[0] + y·step[1] + z·step[2] (pixel units).
		template <size_t N>
		void permuteKernel(const unsigned char* src, unsigned char* dst, size_t bytes, const Eigen::Vector3i& dims, const int64_t step[3],
		                   int64_t base)
		{
			const size_t B = N ? N : bytes;
			const int64_t W = dims[0], H = dims[1], D = dims[2];
			const bool parallel = uint64_t(W * H * D) * B >= kAxesParallelBytes;
			if (std::abs(step[0]) == 1)
			{
				// Source rows run along the output rows: straight (or reversed) row copies.
				const int64_t rows = H * D;
#pragma omp parallel for schedule(static) if (parallel)
				for (int64_t r = 0; r < rows; ++r)
				{
					const int64_t s = base + (r % H) * step[1] + (r / H) * step[2];
					unsigned char* d = dst + size_t(r * W) * B;
					if (step[0] == 1)
						std::memcpy(d, src + size_t(s) * B, size_t(W) * B);
					else
						for (int64_t x = 0; x < W; ++x)
							movePixel<N>(d + size_t(x) * B, src + size_t(s - x) * B, B);
				}
				return;
			}
			// The output axis q along which the source is contiguous is tiled together with x: a tile is read along q
			// (whole source cache lines) into a small buffer and written along x (whole output row pieces); r is
			// the remaining axis.
			const int q = std::abs(step[2]) == 1 ? 2 : 1;
			const int r = 3 - q;
			const int64_t nq = dims[q], nr = dims[r];
			// Across slices (q = z) the rows of a tile lie a slice apart on both sides, often a power of two that
			// maps them onto the same cache sets: fewer rows per tile keep them cached.
			const int64_t xTile = q == 2 ? 16 : kTile;
			const int64_t xTiles = (W + xTile - 1) / xTile;
			const int64_t jobs = nr * xTiles;
			const int64_t outStride[3] = {1, W, W * H};
#pragma omp parallel if (parallel)
			{
				// Source bytes from one pixel to the next along q (negative where q runs backwards through the source),
				// and of one tile edge: what the next tile reads from the same source rows. Each thread's own, so that
				// the copies through bytes below need not reload them.
				const int64_t stepQBytes = step[q] * int64_t(B);
				const int64_t ahead = kTile * stepQBytes;
				std::vector<unsigned char> buffer(size_t(kTile * kTile) * B);
				unsigned char* buf = buffer.data();
#pragma omp for schedule(static)
				for (int64_t job = 0; job < jobs; ++job)
				{
					// Along a job the tiles follow the source rows, so every source row is read front to back.
					const int64_t ir = job / xTiles, x0 = (job % xTiles) * xTile, nxt = std::min(xTile, W - x0);
					for (int64_t q0 = 0; q0 < nq; q0 += kTile)
					{
						const int64_t nqt = std::min(kTile, nq - q0);
						const int64_t s0 = base + x0 * step[0] + q0 * step[q] + ir * step[r];
						const int64_t d0 = x0 + q0 * outStride[q] + ir * outStride[r];
#if defined(__SSE2__)
						if constexpr (N == 4)
						{
							const auto* from = reinterpret_cast<const uint32_t*>(src) + s0;
							// The next tile along q: two cache lines of every source row.
							for (int64_t x = 0; x < nxt; ++x)
							{
								prefetchAt(from, (x * step[0] + kTile * step[q]) * int64_t(sizeof(uint32_t)));
								prefetchAt(from, (x * step[0] + (kTile + 16) * step[q]) * int64_t(sizeof(uint32_t)));
							}
							const auto [bx, bq] =
							    transposeBlocks(from, step[0], step[q], reinterpret_cast<uint32_t*>(dst) + d0, outStride[q], nxt, nqt);
							if (bx == nxt && bq == nqt)
								continue;
						}
#endif
						for (int64_t x = 0; x < nxt; ++x)
						{
							const unsigned char* from = src + size_t(s0 + x * step[0]) * B;
							prefetchAt(from, ahead);
							prefetchAt(from, ahead + (step[q] > 0 ? 64 : -64));
							unsigned char* to = buf + size_t(x * kTile) * B;
							for (int64_t iq = 0; iq < nqt; ++iq)
								movePixel<N>(to + size_t(iq) * B, from + iq * stepQBytes, B);
						}
						for (int64_t iq = 0; iq < nqt; ++iq)
						{
							unsigned char* to = dst + size_t(x0 + (q0 + iq) * outStride[q] + ir * outStride[r]) * B;
							for (int64_t x = 0; x < nxt; ++x)
								movePixel<N>(to + size_t(x) * B, buf + size_t(x * kTile + iq) * B, B);
						}
					}
				}
			}
		}

		/// Plane pixel (u, v) <-> volume pixel with index `index` along `axis` and u, v along the other two axes.
		template <size_t N>
		void planeKernel(unsigned char* volume, unsigned char* plane, size_t bytes, const ImageDescriptor& d, int axis, int index,
		                 bool intoVolume)
		{
			const size_t B = N ? N : bytes;
			const int64_t stride[3] = {1, d.width, int64_t(d.width) * d.height};
			const int b = axis == 0 ? 1 : 0, c = axis == 2 ? 1 : 2;
			const Eigen::Vector3i dims = d.dimensions();
			const int64_t nu = dims[b], nv = dims[c];
			const int64_t base = int64_t(index) * stride[axis];
#pragma omp parallel for schedule(static) if (uint64_t(nu * nv) * B >= kAxesParallelBytes)
			for (int64_t v = 0; v < nv; ++v)
			{
				unsigned char* row = plane + size_t(v * nu) * B;
				unsigned char* vol = volume + size_t(base + v * stride[c]) * B;
				if (stride[b] == 1)
				{
					if (intoVolume)
						std::memcpy(vol, row, size_t(nu) * B);
					else
						std::memcpy(row, vol, size_t(nu) * B);
					continue;
				}
				for (int64_t u = 0; u < nu; ++u)
				{
					unsigned char* px = vol + size_t(u * stride[b]) * B;
					if (intoVolume)
						movePixel<N>(px, row + size_t(u) * B, B);
					else
						movePixel<N>(row + size_t(u) * B, px, B);
				}
			}
		}

		size_t pixelBytes(const ImageDescriptor& d)
		{
			return d.typeSize() * size_t(d.channels);
		}

		ImageDescriptor planeDescriptor(const ImageDescriptor& volume, int axis)
		{
			const int b = axis == 0 ? 1 : 0, c = axis == 2 ? 1 : 2;
			ImageDescriptor d = volume;
			d.setDimensions(Eigen::Vector3i(volume.dimensions()[b], volume.dimensions()[c], 1));
			d.spacing = Eigen::Vector3d(volume.spacing[b], volume.spacing[c], volume.spacing[axis]);
			return d;
		}
	} // namespace

	void ImageProcessing::computeFlipped(MemImage& image, const std::array<bool, 3>& axes)
	{
		if (!axes[0] && !axes[1] && !axes[2])
			return;
		const ImageDescriptor& d = image.descriptor();
		dispatchPixelBytes(
		    pixelBytes(d), [&](auto n)
		    { flipKernel<decltype(n)::value>(static_cast<unsigned char*>(image.data()), pixelBytes(d), d.dimensions(), axes); });
	}

	void ImageProcessing::computeFlipped(MemImage& image, int axis)
	{
		if (axis < 0 || axis > 2)
			throw std::invalid_argument(fmt::format("computeFlipped: no axis {}", axis));
		std::array<bool, 3> axes = {false, false, false};
		axes[size_t(axis)] = true;
		computeFlipped(image, axes);
	}

	std::unique_ptr<MemImage> ImageProcessing::createPermuted(const MemImage& input, const std::array<int, 3>& sourceAxis,
	                                                          const std::array<bool, 3>& reversed)
	{
		std::array<int, 3> sorted = sourceAxis;
		std::sort(sorted.begin(), sorted.end());
		if (sorted != std::array<int, 3>{0, 1, 2})
			throw std::invalid_argument(
			    fmt::format("createPermuted: ({}, {}, {}) is not a permutation of the axes", sourceAxis[0], sourceAxis[1], sourceAxis[2]));
		const ImageDescriptor& in = input.descriptor();
		const Eigen::Vector3i inDims = in.dimensions();
		const int64_t inStride[3] = {1, in.width, int64_t(in.width) * in.height};
		ImageDescriptor out = in;
		Eigen::Vector3i outDims;
		int64_t step[3];
		int64_t base = 0;
		for (int a = 0; a < 3; ++a)
		{
			const int k = sourceAxis[size_t(a)];
			outDims[a] = inDims[k];
			out.spacing[a] = in.spacing[k];
			step[a] = reversed[size_t(a)] ? -inStride[k] : inStride[k];
			if (reversed[size_t(a)])
				base += int64_t(inDims[k] - 1) * inStride[k];
		}
		out.setDimensions(outDims);
		auto result = MemImage::create(out);
		dispatchPixelBytes(pixelBytes(in),
		                   [&](auto n)
		                   {
			                   permuteKernel<decltype(n)::value>(static_cast<const unsigned char*>(input.data()),
			                                                     static_cast<unsigned char*>(result->data()), pixelBytes(in),
			                                                     out.dimensions(), step, base);
		                   });
		return result;
	}

	bool ImageProcessing::axisPermutation(const Eigen::Matrix3d& m, std::array<int, 3>& sourceAxis, std::array<bool, 3>& reversed)
	{
		sourceAxis = {-1, -1, -1};
		reversed = {false, false, false};
		for (int a = 0; a < 3; ++a)
			for (int b = 0; b < 3; ++b)
			{
				const double v = m(a, b);
				if (std::abs(v) < 1e-9)
					continue;
				if (std::abs(std::abs(v) - 1.0) > 1e-9 || sourceAxis[size_t(b)] >= 0)
					return false;
				sourceAxis[size_t(b)] = a;
				reversed[size_t(b)] = v < 0;
			}
		return sourceAxis[0] >= 0 && sourceAxis[1] >= 0 && sourceAxis[2] >= 0;
	}

	std::unique_ptr<MemImage> ImageProcessing::createRotated(const MemImage& input, const Eigen::Matrix3d& rotation)
	{
		// new(y) = old(R·y): old axis a is read along new axis b where R(a, b) = ±1.
		std::array<int, 3> sourceAxis;
		std::array<bool, 3> reversed;
		if (!axisPermutation(rotation, sourceAxis, reversed))
		{
			QV_LOG_ERROR("ImageProcessing", "createRotated: only whole quarter turns keep the grid");
			return nullptr;
		}
		return createPermuted(input, sourceAxis, reversed);
	}

	std::unique_ptr<MemImage> ImageProcessing::createRotated(const MemImage& input, int axis, double angleDegrees, int secondAxis)
	{
		if (axis < 0 || axis > 2 || secondAxis < -1 || secondAxis > 2 || secondAxis == axis)
		{
			QV_LOG_ERROR("ImageProcessing", "createRotated: no rotation about axis {} (second axis {})", axis, secondAxis);
			return nullptr;
		}
		if (std::remainder(angleDegrees, 90.0) != 0.0)
		{
			QV_LOG_ERROR("ImageProcessing", "createRotated: {} degrees is not a whole number of quarter turns", angleDegrees);
			return nullptr;
		}
		Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
		if (secondAxis < 0)
		{
			Eigen::Vector3d angles = Eigen::Vector3d::Zero();
			angles[axis] = angleDegrees;
			r = Pose::eulerToMat(angles);
		}
		else
		{
			const Eigen::Vector2d cs = Pose::cosSinDegrees(angleDegrees);
			r(axis, axis) = r(secondAxis, secondAxis) = cs[0];
			r(secondAxis, axis) = cs[1];
			r(axis, secondAxis) = -cs[1];
		}
		return createRotated(input, r);
	}

	std::unique_ptr<MemImage> ImageProcessing::extractPlane(const MemImage& volume, int axis, int index)
	{
		const ImageDescriptor& d = volume.descriptor();
		if (axis < 0 || axis > 2 || index < 0 || index >= d.dimensions()[axis])
			throw std::invalid_argument(
			    fmt::format("extractPlane: no plane {} across axis {} of a {}x{}x{} volume", index, axis, d.width, d.height, d.slices));
		auto plane = MemImage::create(planeDescriptor(d, axis));
		dispatchPixelBytes(pixelBytes(d),
		                   [&](auto n)
		                   {
			                   planeKernel<decltype(n)::value>(static_cast<unsigned char*>(const_cast<void*>(volume.data())),
			                                                   static_cast<unsigned char*>(plane->data()), pixelBytes(d), d, axis, index,
			                                                   false);
		                   });
		return plane;
	}

	void ImageProcessing::insertPlane(MemImage& volume, int axis, int index, const MemImage& plane)
	{
		const ImageDescriptor& d = volume.descriptor();
		if (axis < 0 || axis > 2 || index < 0 || index >= d.dimensions()[axis])
			throw std::invalid_argument(
			    fmt::format("insertPlane: no plane {} across axis {} of a {}x{}x{} volume", index, axis, d.width, d.height, d.slices));
		const ImageDescriptor expected = planeDescriptor(d, axis);
		const ImageDescriptor& p = plane.descriptor();
		if (p.dimensions() != expected.dimensions() || storagePixelType(p.pixelType) != storagePixelType(d.pixelType) ||
		    p.channels != d.channels)
			throw std::invalid_argument(
			    fmt::format("insertPlane: a {}x{}x{} plane of {} channels does not fit across axis {} of the volume", p.width, p.height,
			                p.slices, p.channels, axis));
		dispatchPixelBytes(pixelBytes(d),
		                   [&](auto n)
		                   {
			                   planeKernel<decltype(n)::value>(static_cast<unsigned char*>(volume.data()),
			                                                   static_cast<unsigned char*>(const_cast<void*>(plane.data())), pixelBytes(d),
			                                                   d, axis, index, true);
		                   });
	}
} // namespace Quorvane
