#include "host/imaging/algorithms/ResamplingKernels.h"

#include "host/core/CpuDispatch.h"
#include "host/imaging/PixelCast.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Quorvane
{
	namespace ResamplingKernels
	{
		namespace
		{
			constexpr double kEps = 1e-6;

			/// One input pixel along an axis and its weight.
			struct Tap
			{
				int64_t index;
				double weight;
			};

			/// Taps for sampling an axis of n pixels at coordinate v (pixel units), scaled by w. None outside the
			/// extent [-0.5, n - 0.5]; inside it, the half pixel at each border takes the edge value.
			inline int axisTaps(double v, int64_t n, bool linear, double w, Tap* out)
			{
				if (!(v >= -0.5 - kEps && v <= double(n) - 0.5 + kEps))
					return 0;
				if (!linear)
				{
					out[0] = {std::clamp<int64_t>(static_cast<int64_t>(std::floor(v + 0.5)), 0, n - 1), w};
					return 1;
				}
				v = std::clamp(v, 0.0, static_cast<double>(n - 1));
				const int64_t i0 = static_cast<int64_t>(std::floor(v));
				const double f = v - static_cast<double>(i0);
				if (i0 >= n - 1 || f == 0.0)
				{
					out[0] = {std::min<int64_t>(i0, n - 1), w};
					return 1;
				}
				out[0] = {i0, w * (1.0 - f)};
				out[1] = {i0 + 1, w * f};
				return 2;
			}

			/// Number of sub-samples per target pixel along an axis whose step covers `step` input pixels.
			inline int subSamples(double step, bool average)
			{
				return average ? std::max(1, static_cast<int>(std::floor(std::abs(step) + 1e-9))) : 1;
			}

			/// The taps of every output position along one axis of an axis-aligned mapping v = s·i + t.
			struct AxisTable
			{
				std::vector<size_t> start; ///< taps of position i: [start[i], start[i+1])
				std::vector<Tap> taps;
				/// At most two taps everywhere: the same taps as flat arrays for the vector loop.
				bool twoTaps = false;
				std::vector<int32_t> count, i0, i1;
				std::vector<double> w0, w1;

				AxisTable(int64_t nOut, int64_t nIn, double s, double t, bool linear, bool average)
				{
					const int sub = subSamples(s, average);
					start.reserve(size_t(nOut) + 1);
					Tap buf[2];
					for (int64_t i = 0; i < nOut; ++i)
					{
						start.push_back(taps.size());
						for (int k = 0; k < sub; ++k)
						{
							const double v = s * double(i) + t + s * ((k + 0.5) / sub - 0.5);
							const int c = axisTaps(v, nIn, linear, 1.0 / sub, buf);
							taps.insert(taps.end(), buf, buf + c);
						}
					}
					start.push_back(taps.size());
					twoTaps = nIn <= INT32_MAX;
					for (int64_t i = 0; i < nOut && twoTaps; ++i)
						twoTaps = start[size_t(i) + 1] - start[size_t(i)] <= 2;
					if (!twoTaps)
						return;
					count.assign(size_t(nOut), 0);
					i0.assign(size_t(nOut), 0);
					i1.assign(size_t(nOut), 0);
					w0.assign(size_t(nOut), 0.0);
					w1.assign(size_t(nOut), 0.0);
					for (size_t i = 0; i < size_t(nOut); ++i)
					{
						const size_t b = start[i], e = start[i + 1];
						count[i] = int32_t(e - b);
						if (e > b)
						{
							i0[i] = i1[i] = int32_t(taps[b].index);
							w0[i] = taps[b].weight;
						}
						if (e > b + 1)
						{
							i1[i] = int32_t(taps[b + 1].index);
							w1[i] = taps[b + 1].weight;
						}
					}
				}
			};

			bool isAxisAligned(const Eigen::Matrix4d& a)
			{
				for (int r = 0; r < 3; ++r)
					for (int c = 0; c < 3; ++c)
						if (r != c && std::abs(a(r, c)) > 1e-9)
							return false;
				return true;
			}

			struct Geometry
			{
				const void* src = nullptr;
				void* dst = nullptr;
				int C = 1;
				int64_t win = 0, hin = 0, sin = 0;
				int64_t wout = 0, hout = 0;
			};

			/// Separable placement: every output row is a weighted sum of a few input rows (the y and z taps),
			/// blended once per input pixel, then every output pixel takes its few x taps of the blend.
			struct SeparableJob
			{
				Geometry g;
				const AxisTable* tx = nullptr;
				const AxisTable* ty = nullptr;
				const AxisTable* tz = nullptr;
				int64_t xlo = 0, xhi = -1; ///< the input columns that some output pixel reads
			};

			/// Any other placement (rotations, shears): taps per sample point.
			struct GeneralJob
			{
				Geometry g;
				Eigen::Matrix4d a;
				bool linear = true;
				bool average = false;
				std::vector<Eigen::Vector3d> offsets; ///< sub-sample offsets, in input pixels
			};

#define QV_RESAMPLE_INLINE __attribute__((always_inline)) inline

			template <typename T> QV_RESAMPLE_INLINE void separableRow(const SeparableJob& j, int64_t r, double* blend)
			{
				const Geometry& g = j.g;
				const int C = g.C;
				const int64_t z = r / g.hout, y = r % g.hout;
				const T* src = static_cast<const T*>(g.src);
				T* row = static_cast<T*>(g.dst) + r * g.wout * C;
				const AxisTable& ty = *j.ty;
				const AxisTable& tz = *j.tz;
				const int64_t b0 = j.xlo * C, b1 = (j.xhi + 1) * C;
				bool any = false;
				for (size_t kz = tz.start[size_t(z)]; kz < tz.start[size_t(z) + 1]; ++kz)
					for (size_t ky = ty.start[size_t(y)]; ky < ty.start[size_t(y) + 1]; ++ky)
					{
						const T* s = src + (tz.taps[kz].index * g.hin + ty.taps[ky].index) * g.win * C;
						const double w = tz.taps[kz].weight * ty.taps[ky].weight;
						if (!any)
						{
#pragma omp simd
							for (int64_t i = b0; i < b1; ++i)
								blend[i] = w * static_cast<double>(s[i]);
						}
						else
						{
#pragma omp simd
							for (int64_t i = b0; i < b1; ++i)
								blend[i] += w * static_cast<double>(s[i]);
						}
						any = true;
					}
				if (!any || j.xhi < 0)
				{
					std::fill(row, row + g.wout * C, T(0));
					return;
				}

				const AxisTable& tx = *j.tx;
				const double* bl = blend;
				if (C == 1 && tx.twoTaps)
				{
					const int32_t* n = tx.count.data();
					const int32_t* i0 = tx.i0.data();
					const int32_t* i1 = tx.i1.data();
					const double* w0 = tx.w0.data();
					const double* w1 = tx.w1.data();
					// Missing taps are selected away, never multiplied by zero, so an infinite neighbour stays out.
#pragma omp simd
					for (int64_t x = 0; x < g.wout; ++x)
					{
						const double first = w0[x] * bl[i0[x]];
						const double second = w1[x] * bl[i1[x]];
						const double v = n[x] == 2 ? first + second : first;
						row[x] = n[x] > 0 ? pixelCast<T>(v) : T(0);
					}
					return;
				}
				for (int64_t x = 0; x < g.wout; ++x)
				{
					T* o = row + x * C;
					const size_t tb = tx.start[size_t(x)], te = tx.start[size_t(x) + 1];
					for (int c = 0; c < C; ++c)
					{
						if (tb == te)
						{
							o[c] = T(0);
							continue;
						}
						double v = tx.taps[tb].weight * bl[tx.taps[tb].index * C + c];
						for (size_t k = tb + 1; k < te; ++k)
							v += tx.taps[k].weight * bl[tx.taps[k].index * C + c];
						o[c] = pixelCast<T>(v);
					}
				}
			}

			/// The interpolation between a and b at f: exactly a at f = 0 for finite values. (A choice between a and
			/// the blend would keep an infinite b out too, but it stops the loop from running as vectors.)
			QV_RESAMPLE_INLINE double lerp(double a, double b, double f)
			{
				return (1.0 - f) * a + f * b;
			}

			/// One channel, one sample per pixel: branch-free over the row so that it runs as vectors (gathers).
			/// Index is int32_t when every element index fits, which the vector units handle best.
			template <typename T, typename Index> QV_RESAMPLE_INLINE void generalRowSingle(const GeneralJob& j, int64_t r)
			{
				const Geometry& g = j.g;
				const int64_t z = r / g.hout, y = r % g.hout;
				const Eigen::Vector3d p0 = j.a.block<3, 1>(0, 3) + j.a.block<3, 1>(0, 1) * double(y) + j.a.block<3, 1>(0, 2) * double(z);
				const double px = p0.x(), py = p0.y(), pz = p0.z();
				const double sx = j.a(0, 0), sy = j.a(1, 0), sz = j.a(2, 0);
				const double nx = double(g.win), ny = double(g.hin), nz = double(g.sin);
				const double lo = -0.5 - kEps;
				const double hx = nx - 0.5 + kEps, hy = ny - 0.5 + kEps, hz = nz - 0.5 + kEps;
				const Index W = Index(g.win), H = Index(g.hin), S = Index(g.sin);
				const T* src = static_cast<const T*>(g.src);
				T* row = static_cast<T*>(g.dst) + r * g.wout;
				// (The forms below are the ones the vectoriser turns into gathers: a 32-bit counter, std::min/max.)
				const int32_t n = int32_t(g.wout);
				if (j.linear)
				{
#pragma omp simd
					for (int32_t x = 0; x < n; ++x)
					{
						double vx = px + sx * double(x), vy = py + sy * double(x), vz = pz + sz * double(x);
						const bool inside = (vx >= lo) & (vx <= hx) & (vy >= lo) & (vy <= hy) & (vz >= lo) & (vz <= hz);
						// Clamped first, so every index is valid also for samples outside.
						vx = std::min(std::max(vx, 0.0), nx - 1.0);
						vy = std::min(std::max(vy, 0.0), ny - 1.0);
						vz = std::min(std::max(vz, 0.0), nz - 1.0);
						const double fx0 = std::floor(vx), fy0 = std::floor(vy), fz0 = std::floor(vz);
						const double fx = vx - fx0, fy = vy - fy0, fz = vz - fz0;
						const Index ix = Index(fx0), iy = Index(fy0), iz = Index(fz0);
						const Index ix1 = std::min(ix + 1, W - 1), iy1 = std::min(iy + 1, H - 1), iz1 = std::min(iz + 1, S - 1);
						const Index r00 = (iz * H + iy) * W, r10 = (iz * H + iy1) * W, r01 = (iz1 * H + iy) * W, r11 = (iz1 * H + iy1) * W;
						const double c00 = lerp(double(src[r00 + ix]), double(src[r00 + ix1]), fx);
						const double c10 = lerp(double(src[r10 + ix]), double(src[r10 + ix1]), fx);
						const double c01 = lerp(double(src[r01 + ix]), double(src[r01 + ix1]), fx);
						const double c11 = lerp(double(src[r11 + ix]), double(src[r11 + ix1]), fx);
						const T v = pixelCast<T>(lerp(lerp(c00, c10, fy), lerp(c01, c11, fy), fz));
						row[x] = inside ? v : T(0);
					}
				}
				else
				{
#pragma omp simd
					for (int32_t x = 0; x < n; ++x)
					{
						double vx = px + sx * double(x), vy = py + sy * double(x), vz = pz + sz * double(x);
						const bool inside = (vx >= lo) & (vx <= hx) & (vy >= lo) & (vy <= hy) & (vz >= lo) & (vz <= hz);
						vx = std::min(std::max(std::floor(vx + 0.5), 0.0), nx - 1.0);
						vy = std::min(std::max(std::floor(vy + 0.5), 0.0), ny - 1.0);
						vz = std::min(std::max(std::floor(vz + 0.5), 0.0), nz - 1.0);
						const T v = src[(Index(vz) * H + Index(vy)) * W + Index(vx)];
						row[x] = inside ? v : T(0);
					}
				}
			}

			template <typename T> QV_RESAMPLE_INLINE void generalRow(const GeneralJob& j, int64_t r, double* acc)
			{
				const Geometry& g = j.g;
				if (g.C == 1 && j.offsets.size() == 1)
				{
					if (g.win * g.hin * g.sin < (int64_t(1) << 31))
						generalRowSingle<T, int32_t>(j, r);
					else
						generalRowSingle<T, int64_t>(j, r);
					return;
				}
				const int C = g.C;
				const int64_t z = r / g.hout, y = r % g.hout;
				const Eigen::Vector3d stepX = j.a.block<3, 1>(0, 0);
				const Eigen::Vector3d rowStart =
				    j.a.block<3, 1>(0, 3) + j.a.block<3, 1>(0, 1) * double(y) + j.a.block<3, 1>(0, 2) * double(z);
				const double w0 = 1.0 / static_cast<double>(j.offsets.size());
				const T* src = static_cast<const T*>(g.src);
				T* row = static_cast<T*>(g.dst) + r * g.wout * C;
				for (int64_t x = 0; x < g.wout; ++x)
				{
					std::fill(acc, acc + C, 0.0);
					bool any = false;
					const Eigen::Vector3d p = rowStart + stepX * double(x);
					for (const Eigen::Vector3d& o : j.offsets)
					{
						Tap ax[2], ay[2], az[2];
						const int nx = axisTaps(p.x() + o.x(), g.win, j.linear, w0, ax);
						const int ny = nx ? axisTaps(p.y() + o.y(), g.hin, j.linear, 1.0, ay) : 0;
						const int nz = ny ? axisTaps(p.z() + o.z(), g.sin, j.linear, 1.0, az) : 0;
						for (int iz = 0; iz < nz; ++iz)
							for (int iy = 0; iy < ny; ++iy)
								for (int ix = 0; ix < nx; ++ix)
								{
									const double w = az[iz].weight * ay[iy].weight * ax[ix].weight;
									const T* q = src + ((az[iz].index * g.hin + ay[iy].index) * g.win + ax[ix].index) * C;
									for (int c = 0; c < C; ++c)
										acc[c] += w * static_cast<double>(q[c]);
									any = true;
								}
					}
					for (int c = 0; c < C; ++c)
						row[x * C + c] = any ? pixelCast<T>(acc[c]) : T(0);
				}
			}

			// Rows [r0, r1) of one pixel type, compiled for AVX2 as well and picked when the program starts. The
			// arithmetic is the same IEEE operations either way (nothing is contracted into fused multiply-adds).
			using SeparableRows = void (*)(const SeparableJob&, int64_t, int64_t, double*);
			using GeneralRows = void (*)(const GeneralJob&, int64_t, int64_t, double*);

#define QV_RESAMPLE_ROWS(T, NAME)                                                                                                          \
	QV_TARGET_CLONES void separableRows##NAME(const SeparableJob& j, int64_t r0, int64_t r1, double* b)   \
	{                                                                                                                                      \
		for (int64_t r = r0; r < r1; ++r)                                                                                                  \
			separableRow<T>(j, r, b);                                                                                                      \
	}                                                                                                                                      \
	QV_TARGET_CLONES void generalRows##NAME(const GeneralJob& j, int64_t r0, int64_t r1, double* b)       \
	{                                                                                                                                      \
		for (int64_t r = r0; r < r1; ++r)                                                                                                  \
			generalRow<T>(j, r, b);                                                                                                        \
	}
			QV_RESAMPLE_ROWS(int8_t, Int8)
			QV_RESAMPLE_ROWS(uint8_t, UInt8)
			QV_RESAMPLE_ROWS(int16_t, Int16)
			QV_RESAMPLE_ROWS(uint16_t, UInt16)
			QV_RESAMPLE_ROWS(int32_t, Int32)
			QV_RESAMPLE_ROWS(uint32_t, UInt32)
			QV_RESAMPLE_ROWS(float, Float)
			QV_RESAMPLE_ROWS(double, Double)
#undef QV_RESAMPLE_ROWS

			struct RowKernels
			{
				SeparableRows separable;
				GeneralRows general;
			};

			RowKernels kernelsFor(PixelType type)
			{
				switch (storagePixelType(type))
				{
				case PixelType::Byte:
					return {&separableRowsInt8, &generalRowsInt8};
				case PixelType::UByte:
					return {&separableRowsUInt8, &generalRowsUInt8};
				case PixelType::Short:
					return {&separableRowsInt16, &generalRowsInt16};
				case PixelType::UShort:
					return {&separableRowsUInt16, &generalRowsUInt16};
				case PixelType::Int:
					return {&separableRowsInt32, &generalRowsInt32};
				case PixelType::UInt:
					return {&separableRowsUInt32, &generalRowsUInt32};
				case PixelType::Double:
					return {&separableRowsDouble, &generalRowsDouble};
				default:
					return {&separableRowsFloat, &generalRowsFloat};
				}
			}

			/// Hands out batches of rows to the threads as they become free; each thread has its own scratch.
			template <typename Run> void forRowBatches(int64_t rows, int64_t rowElements, size_t scratch, Run&& run)
			{
				// About 16k output elements per batch: small enough to balance, large enough to amortise.
				const int64_t batch = std::max<int64_t>(1, (int64_t(1) << 14) / std::max<int64_t>(rowElements, 1));
				const int64_t batches = (rows + batch - 1) / batch;
				// Small images are not worth waking the thread team.
				const bool parallel = rows * rowElements > 32768 && batches > 1;
#pragma omp parallel if (parallel)
				{
					std::vector<double> buffer(std::max<size_t>(scratch, 1), 0.0);
#pragma omp for schedule(dynamic, 1)
					for (int64_t b = 0; b < batches; ++b)
						run(b * batch, std::min(rows, (b + 1) * batch), buffer.data());
				}
			}
		} // namespace

		void resample(const MemImage& in, MemImage& out, const Eigen::Matrix4d& a, bool linear, bool average)
		{
			const ImageDescriptor& di = in.descriptor();
			const ImageDescriptor& dout = out.descriptor();
			if (!a.allFinite())
			{
				// No placement: nothing of the input lies anywhere.
				std::memset(out.data(), 0, out.byteSize());
				return;
			}
			Geometry g;
			g.src = in.data();
			g.dst = out.data();
			g.C = di.channels;
			g.win = di.width;
			g.hin = di.height;
			g.sin = di.slices;
			g.wout = dout.width;
			g.hout = dout.height;
			const int64_t rows = int64_t(dout.slices) * dout.height;
			const int64_t rowElements = int64_t(dout.width) * g.C;
			const RowKernels kernels = kernelsFor(di.pixelType);

			if (isAxisAligned(a))
			{
				const AxisTable tx(dout.width, di.width, a(0, 0), a(0, 3), linear, average);
				const AxisTable ty(dout.height, di.height, a(1, 1), a(1, 3), linear, average);
				const AxisTable tz(dout.slices, di.slices, a(2, 2), a(2, 3), linear, average);
				SeparableJob job;
				job.g = g;
				job.tx = &tx;
				job.ty = &ty;
				job.tz = &tz;
				job.xlo = di.width;
				for (const Tap& t : tx.taps)
				{
					job.xlo = std::min(job.xlo, t.index);
					job.xhi = std::max(job.xhi, t.index);
				}
				forRowBatches(rows, rowElements, size_t(di.width) * size_t(g.C),
				              [&](int64_t r0, int64_t r1, double* blend) { kernels.separable(job, r0, r1, blend); });
				return;
			}

			GeneralJob job;
			job.g = g;
			job.a = a;
			job.linear = linear;
			job.average = average;
			const Eigen::Vector3d stepX = a.block<3, 1>(0, 0), stepY = a.block<3, 1>(0, 1), stepZ = a.block<3, 1>(0, 2);
			const int sx = subSamples(stepX.norm(), average), sy = subSamples(stepY.norm(), average),
			          sz = subSamples(stepZ.norm(), average);
			for (int kz = 0; kz < sz; ++kz)
				for (int ky = 0; ky < sy; ++ky)
					for (int kx = 0; kx < sx; ++kx)
						job.offsets.push_back(stepX * ((kx + 0.5) / sx - 0.5) + stepY * ((ky + 0.5) / sy - 0.5) +
						                      stepZ * ((kz + 0.5) / sz - 0.5));
			forRowBatches(rows, rowElements, size_t(g.C), [&](int64_t r0, int64_t r1, double* acc) { kernels.general(job, r0, r1, acc); });
		}
	} // namespace ResamplingKernels
} // namespace Quorvane
