#include "host/imagemath/Evaluator.h"

#include "host/imagemath/Conversion.h"
#include "host/imagemath/Statistics.h"
#include "host/imagemath/StoredExtremes.h"

#include <fmt/core.h>
#include <omp.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace Quorvane
{
	namespace ImageMath
	{
		namespace internal
		{
			namespace
			{
				// Work is split into units of whole rows of one slice; the split depends on the geometry only,
				// so reductions combine the same partials in the same order whatever the thread count.
				constexpr int64_t kUnitElements = int64_t(1) << 16;
				// Below this many elements the loop stays on the calling thread.
				constexpr int64_t kParallelElements = int64_t(1) << 17;
				// Doubles per source buffer of a chunk: small enough that all buffers stay in the L1 cache.
				constexpr int64_t kChunkDoubles = 512;

				struct Plan
				{
					int64_t units = 0;
					int rowsPerUnit = 1;
					int unitsPerSlice = 1;
					int chunkPixels = 1;
					size_t stride = 0;
					size_t perThread = 0;
					int threads = 1;
				};

				Plan makePlan(const LoopShape& sh, int channels, int maxChannels, size_t sources, int maxThreads)
				{
					Plan p;
					const int64_t rowElements = int64_t(sh.width) * channels;
					p.rowsPerUnit = static_cast<int>(std::clamp<int64_t>(kUnitElements / std::max<int64_t>(rowElements, 1), 1, sh.height));
					p.unitsPerSlice = (sh.height + p.rowsPerUnit - 1) / p.rowsPerUnit;
					p.units = int64_t(sh.slices) * p.unitsPerSlice;
					const int maxC = std::max({channels, maxChannels, 1});
					p.chunkPixels = static_cast<int>(std::max<int64_t>(1, kChunkDoubles / maxC));
					p.stride = (size_t(p.chunkPixels) * size_t(maxC) + 7) & ~size_t(7);
					p.perThread = (sources + 1) * p.stride;
					const int64_t total = rowElements * sh.height * sh.slices;
					const int available = maxThreads > 0 ? maxThreads : defaultThreadCount();
					p.threads = (total >= kParallelElements && p.units > 1) ? static_cast<int>(std::min<int64_t>(available, p.units)) : 1;
					return p;
				}

				// The pixels of one unit: rows [y0, y1) of one slice, cut into chunks.
				struct UnitRange
				{
					ChunkRef chunk;
					int64_t begin = 0;
					int64_t end = 0;
				};

				UnitRange unitRange(const Plan& p, const LoopShape& sh, int64_t unit)
				{
					UnitRange r;
					r.chunk.z = static_cast<int>(unit / p.unitsPerSlice);
					r.chunk.width = sh.width;
					r.chunk.height = sh.height;
					const int64_t y0 = (unit % p.unitsPerSlice) * p.rowsPerUnit;
					const int64_t y1 = std::min<int64_t>(sh.height, y0 + p.rowsPerUnit);
					r.begin = y0 * sh.width;
					r.end = y1 * sh.width;
					return r;
				}

				ChunkRef chunkAt(const UnitRange& r, int64_t q, int chunkPixels)
				{
					ChunkRef ch = r.chunk;
					ch.q0 = q;
					ch.n = static_cast<int>(std::min<int64_t>(chunkPixels, r.end - q));
					return ch;
				}

				/// The one parallel walk of every loop: each thread owns a scratch block of plan.perThread doubles,
				/// and units run in a fixed order per unit index; body(unit, chunk, scratch) runs for every chunk.
				/// Units [unitBegin, unitEnd) only, when given (unitEnd < 0: to the last). Units go to the threads in
				/// contiguous blocks, or one at a time to whichever thread is free when their costs differ widely
				/// (`uneven`); the results are the same either way.
				template <typename Body>
				void forEachUnitChunk(const LoopShape& sh, const Plan& plan, Body&& body, int64_t unitBegin = 0, int64_t unitEnd = -1,
				                      bool uneven = false)
				{
					if (unitEnd < 0 || unitEnd > plan.units)
						unitEnd = plan.units;
					std::vector<double> scratch(size_t(plan.threads) * plan.perThread);
					const auto unit = [&](int64_t u, double* mine)
					{
						const UnitRange range = unitRange(plan, sh, u);
						for (int64_t q = range.begin; q < range.end; q += plan.chunkPixels)
							body(u, chunkAt(range, q, plan.chunkPixels), mine);
					};
#pragma omp parallel num_threads(plan.threads) if (plan.threads > 1)
					{
						double* mine = scratch.data() + size_t(omp_get_thread_num()) * plan.perThread;
						if (uneven)
						{
#pragma omp for schedule(dynamic)
							for (int64_t u = unitBegin; u < unitEnd; ++u)
								unit(u, mine);
						}
						else
						{
#pragma omp for schedule(static)
							for (int64_t u = unitBegin; u < unitEnd; ++u)
								unit(u, mine);
						}
					}
				}

				/// The walk with every chunk's sources loaded before body(unit, chunk, frame, out) runs.
				template <typename Body>
				void forEachChunk(PrepareContext& ctx, const Plan& plan, Body&& body, int64_t unitBegin = 0, int64_t unitEnd = -1)
				{
					const std::vector<LeafSource>& sources = ctx.sources();
					forEachUnitChunk(
					    ctx.shape(), plan,
					    [&](int64_t u, const ChunkRef& ch, double* mine)
					    {
						    for (size_t k = 0; k < sources.size(); ++k)
							    sources[k].load(sources[k], ch, mine + k * plan.stride);
						    body(u, ch, Frame{mine, plan.stride}, mine + sources.size() * plan.stride);
					    },
					    unitBegin, unitEnd);
				}

				size_t firstElement(const ChunkRef& ch, int channels)
				{
					return (size_t(ch.z) * size_t(ch.width) * size_t(ch.height) + size_t(ch.q0)) * size_t(channels);
				}

				// Maps a coordinate outside [0, n) by the wrap mode; false means "use the border value".
				inline bool wrapCoordinate(int& v, int n, Wrap w)
				{
					if (v >= 0 && v < n)
						return true;
					switch (w)
					{
					case Wrap::ClampToBorder:
						return false;
					case Wrap::Repeat:
						v %= n;
						if (v < 0)
							v += n;
						return true;
					case Wrap::MirroredRepeat:
					{
						const int period = 2 * n;
						int m = v % period;
						if (m < 0)
							m += period;
						v = m < n ? m : period - 1 - m;
						return true;
					}
					case Wrap::ClampToEdge:
					default:
						v = v < 0 ? 0 : n - 1;
						return true;
					}
				}

				void loadImage(const LeafSource& s, const ChunkRef& ch, double* out)
				{
					const auto* base = static_cast<const uint8_t*>(s.data) + firstElement(ch, s.channels) * pixelTypeSize(s.type);
					Conversion::loadRange(s.type, base, size_t(ch.n) * size_t(s.channels), out, s.shift, s.scale, s.raw);
				}

				/// Calls run(k, n, first) for the parts of the rows of a chunk of a block whose loop x runs along image x
				/// that lie inside the image along x: n pixels from chunk pixel k on, contiguous in memory from pixel
				/// index `first`. A row outside the image along y or z that the wrap mode maps into it reads the row it
				/// maps to, so that a block repeating a small image over a large one reads whole rows. The other pixels
				/// (such as the ends of a row shifted across the border) go one by one to pixel(k, ic), ic being their
				/// image coordinates.
				template <typename Run, typename Pixel>
				void forEachBlockRow(const int* offset, const int* order, const int* dims, Wrap wrap, const ChunkRef& ch, Run&& run,
				                     Pixel&& pixel)
				{
					int x = static_cast<int>(ch.q0 % ch.width);
					int y = static_cast<int>(ch.q0 / ch.width);
					for (int k = 0; k < ch.n;)
					{
						const int n = std::min(ch.width - x, ch.n - k);
						const int pos[3] = {x, y, ch.z};
						int ic[3];
						for (int a = 0; a < 3; ++a)
							ic[order[a]] = offset[order[a]] + pos[a];
						if (order[0] == 0)
						{
							// y and z are the same along the row; a border wrap leaves them outside.
							wrapCoordinate(ic[1], dims[1], wrap);
							wrapCoordinate(ic[2], dims[2], wrap);
						}
						const auto single = [&](int j)
						{
							const int p[3] = {x + j, y, ch.z};
							int jc[3];
							for (int a = 0; a < 3; ++a)
								jc[order[a]] = offset[order[a]] + p[a];
							pixel(k + j, jc);
						};
						if (order[0] == 0 && ic[1] >= 0 && ic[1] < dims[1] && ic[2] >= 0 && ic[2] < dims[2])
						{
							// Pixels [lo, hi) of the row lie inside the image along x.
							const int lo = std::clamp(-ic[0], 0, n);
							const int hi = std::clamp(dims[0] - ic[0], lo, n);
							for (int j = 0; j < lo; ++j)
								single(j);
							if (hi > lo)
								run(k + lo, hi - lo,
								    (size_t(ic[2]) * size_t(dims[1]) + size_t(ic[1])) * size_t(dims[0]) + size_t(ic[0] + lo));
							for (int j = hi; j < n; ++j)
								single(j);
						}
						else
							for (int j = 0; j < n; ++j)
								single(j);
						k += n;
						x = 0;
						++y;
					}
				}

				template <typename T> void loadBlockPixel(const LeafSource& s, const T* src, int* ic, double* o)
				{
					const int C = s.channels;
					bool inside = true;
					for (int a = 0; a < 3; ++a)
						inside = wrapCoordinate(ic[a], s.dims[a], s.wrap) && inside;
					if (!inside)
					{
						for (int c = 0; c < C; ++c)
							o[c] = c < 4 ? double(s.border[c]) : 0.0;
						return;
					}
					const size_t e = ((size_t(ic[2]) * size_t(s.dims[1]) + size_t(ic[1])) * size_t(s.dims[0]) + size_t(ic[0])) * size_t(C);
					for (int c = 0; c < C; ++c)
						o[c] = Conversion::load<T>(src[e + c], s.shift, s.scale, s.raw);
				}

				template <typename T> void loadBlockTyped(const LeafSource& s, const ChunkRef& ch, double* out)
				{
					const T* src = static_cast<const T*>(s.data);
					const size_t C = size_t(s.channels);
					forEachBlockRow(
					    s.offset, s.order, s.dims, s.wrap, ch,
					    [&](int k, int n, size_t first)
					    {
						    // The rows of a block are far apart in memory: ask for the row after next while this one
						    // is read, since the hardware does not foresee the jump.
						    const char* ahead = reinterpret_cast<const char*>(src + (first + 2 * size_t(s.dims[0])) * C);
						    const size_t bytes = size_t(n) * C * sizeof(T);
						    if (first + 2 * size_t(s.dims[0]) + size_t(n) <= size_t(s.dims[0]) * size_t(s.dims[1]) * size_t(s.dims[2]))
							    for (size_t b = 0; b < bytes; b += 64)
								    __builtin_prefetch(ahead + b);
						    Conversion::loadRange(s.type, src + first * C, size_t(n) * C, out + size_t(k) * C, s.shift, s.scale, s.raw);
					    },
					    [&](int k, int* ic) { loadBlockPixel(s, src, ic, out + size_t(k) * C); });
				}

				void loadBlock(const LeafSource& s, const ChunkRef& ch, double* out)
				{
					dispatchPixelType(s.type, [&](auto tag) { loadBlockTyped<decltype(tag)>(s, ch, out); });
				}

				struct StoreInfo
				{
					void* data = nullptr;
					PixelType type = PixelType::Float;
					int channels = 1;
					int dims[3] = {0, 0, 0};
					double shift = 0.0;
					double scale = 1.0;
					bool raw = false;
					bool contiguous = true;
					const int* map = nullptr;
					bool block = false;
					BlockGeometry geometry;
				};

				template <typename T> void storeGenericTyped(const StoreInfo& t, const ChunkRef& ch, const double* in, int C)
				{
					T* dst = static_cast<T*>(t.data);
					int x = static_cast<int>(ch.q0 % ch.width);
					int y = static_cast<int>(ch.q0 / ch.width);
					const size_t sliceBase = size_t(ch.z) * size_t(ch.width) * size_t(ch.height);
					for (int k = 0; k < ch.n; ++k)
					{
						size_t base;
						if (t.block)
						{
							const int pos[3] = {x, y, ch.z};
							int ic[3];
							for (int a = 0; a < 3; ++a)
								ic[t.geometry.order[a]] = t.geometry.offset[t.geometry.order[a]] + pos[a];
							base = ((size_t(ic[2]) * size_t(t.dims[1]) + size_t(ic[1])) * size_t(t.dims[0]) + size_t(ic[0])) *
							       size_t(t.channels);
						}
						else
							base = (sliceBase + size_t(ch.q0) + size_t(k)) * size_t(t.channels);
						const double* v = in + size_t(k) * C;
						for (int c = 0; c < C; ++c)
							dst[base + size_t(t.map ? t.map[c] : c)] = Conversion::store<T>(v[c], t.shift, t.scale, t.raw);
						if (++x == ch.width)
						{
							x = 0;
							++y;
						}
					}
				}

				/// Listed channels of a whole image: each one a strided run over the chunk's pixels, in list order (a
				/// channel listed twice keeps its later value).
				template <typename T> void storeChannelsTyped(const StoreInfo& t, const ChunkRef& ch, const double* in, int C)
				{
					T* const first = static_cast<T*>(t.data) + firstElement(ch, t.channels);
					const size_t stride = size_t(t.channels), n = size_t(ch.n), C64 = size_t(C);
					const double shift = t.raw ? 0.0 : t.shift, scale = t.raw ? 1.0 : t.scale;
					for (int c = 0; c < C; ++c)
					{
						T* __restrict d = first + t.map[c];
						const double* __restrict v = in + c;
#pragma omp simd
						for (size_t k = 0; k < n; ++k)
							d[k * stride] = Conversion::toStorage<T>((v[k * C64] + shift) * scale);
					}
				}

				void storeChunk(const StoreInfo& t, const ChunkRef& ch, const double* in, int C)
				{
					if (t.contiguous)
					{
						auto* base = static_cast<uint8_t*>(t.data) + firstElement(ch, C) * pixelTypeSize(t.type);
						Conversion::storeRange(t.type, in, size_t(ch.n) * size_t(C), base, t.shift, t.scale, t.raw);
					}
					else if (t.block && !t.map && t.geometry.order[0] == 0)
					{
						// A block lies inside its target: rows along image x are stored as runs.
						auto* data = static_cast<uint8_t*>(t.data);
						const size_t elementSize = pixelTypeSize(t.type);
						forEachBlockRow(
						    t.geometry.offset, t.geometry.order, t.dims, Wrap::ClampToBorder, ch,
						    [&](int k, int n, size_t first)
						    {
							    Conversion::storeRange(t.type, in + size_t(k) * C, size_t(n) * C,
							                           data + first * size_t(t.channels) * elementSize, t.shift, t.scale, t.raw);
						    },
						    [&](int k, int* ic)
						    {
							    const size_t e = ((size_t(ic[2]) * size_t(t.dims[1]) + size_t(ic[1])) * size_t(t.dims[0]) + size_t(ic[0])) *
							                     size_t(t.channels);
							    for (int c = 0; c < C; ++c)
								    Conversion::storeOne(t.type, in[size_t(k) * C + c], data, e + c, t.shift, t.scale, t.raw);
						    });
					}
					else if (t.map && !t.block)
						dispatchPixelType(t.type, [&](auto tag) { storeChannelsTyped<decltype(tag)>(t, ch, in, C); });
					else
						dispatchPixelType(t.type, [&](auto tag) { storeGenericTyped<decltype(tag)>(t, ch, in, C); });
				}

				/// Image coordinates of loop position (x, y, z) of a block: loop axis a runs along image axis order[a].
				inline void blockCoordinates(const int* offset, const int* order, int x, int y, int z, int* ic)
				{
					const int pos[3] = {x, y, z};
					for (int a = 0; a < 3; ++a)
						ic[order[a]] = offset[order[a]] + pos[a];
				}

				inline size_t elementIndex(const int* ic, const int* dims, int channels)
				{
					return ((size_t(ic[2]) * size_t(dims[1]) + size_t(ic[1])) * size_t(dims[0]) + size_t(ic[0])) * size_t(channels);
				}

				/// A copy of one image leaf into a target of the same pixel type and channels where loading and
				/// storing keep every value: whole rows go straight from memory to memory. False (nothing done)
				/// when the leaf maps values, wraps, or its rows or the target's do not run along image x.
				bool copyRows(const LeafSource& s, const StoreInfo& t, const LoopShape& sh, int threads)
				{
					const auto keepsValues = [](bool raw, double shift, double scale) { return raw || (shift == 0.0 && scale == 1.0); };
					if (!s.memory || t.map || s.type != t.type || s.channels != t.channels || !keepsValues(s.raw, s.shift, s.scale) ||
					    !keepsValues(t.raw, t.shift, t.scale))
						return false;
					const int shape[3] = {sh.width, sh.height, sh.slices};
					if (s.block)
					{
						if (s.order[0] != 0)
							return false;
						for (int a = 0; a < 3; ++a)
							if (s.offset[s.order[a]] < 0 || s.offset[s.order[a]] + shape[a] > s.dims[s.order[a]])
								return false;
					}
					if (t.block && t.geometry.order[0] != 0)
						return false;

					const int C = t.channels;
					const size_t typeSize = pixelTypeSize(t.type);
					const size_t rowElements = size_t(sh.width) * size_t(C);
					const int64_t rows = int64_t(sh.height) * sh.slices;
					const auto* src = static_cast<const uint8_t*>(s.data);
					auto* dst = static_cast<uint8_t*>(t.data);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
					for (int64_t r = 0; r < rows; ++r)
					{
						const int y = static_cast<int>(r % sh.height), z = static_cast<int>(r / sh.height);
						int ic[3];
						size_t from = size_t(r) * rowElements, to = size_t(r) * rowElements;
						if (s.block)
						{
							blockCoordinates(s.offset, s.order, 0, y, z, ic);
							from = elementIndex(ic, s.dims, C);
						}
						if (t.block)
						{
							blockCoordinates(t.geometry.offset, t.geometry.order, 0, y, z, ic);
							to = elementIndex(ic, t.dims, C);
						}
						Conversion::copyRange(t.type, src + from * typeSize, rowElements, dst + to * typeSize);
					}
					return true;
				}

				// The reduction of chunks that the expression's own loop does not reduce: several channels, or
				// locations asked. Ties keep the first element; a NaN never replaces an extreme. MinMax keeps the
				// maxima after the C minima.
				void accumulate(ReduceOp op, const double* v, int n, int C, int64_t firstPixel, double* acc, int64_t* where)
				{
					for (int p = 0; p < n; ++p)
						for (int c = 0; c < C; ++c)
						{
							const double x = v[size_t(p) * C + c];
							switch (op)
							{
							case ReduceOp::Sum:
								acc[c] += x;
								break;
							case ReduceOp::CountNonZero:
								acc[c] += x != 0.0 ? 1.0 : 0.0;
								break;
							case ReduceOp::Min:
								if (x < acc[c])
								{
									acc[c] = x;
									if (where)
										where[c] = firstPixel + p;
								}
								break;
							case ReduceOp::Max:
								if (x > acc[c])
								{
									acc[c] = x;
									if (where)
										where[c] = firstPixel + p;
								}
								break;
							case ReduceOp::MinMax:
								acc[c] = x < acc[c] ? x : acc[c];
								acc[C + c] = x > acc[C + c] ? x : acc[C + c];
								break;
							}
						}
				}

				/// The values a reduction of C channels starts from (2·C for MinMax).
				std::vector<double> reductionStarts(ReduceOp op, int C)
				{
					const int values = op == ReduceOp::MinMax ? 2 * C : C;
					std::vector<double> start(static_cast<size_t>(values));
					for (int i = 0; i < values; ++i)
						start[size_t(i)] = reductionStart(reductionPart(op, i, C));
					return start;
				}
			} // namespace

			BlockGeometry BlockGeometry::make(const Eigen::Vector3i& offset, const Eigen::Vector3i& size)
			{
				BlockGeometry g;
				for (int a = 0; a < 3; ++a)
				{
					g.offset[a] = offset[a];
					g.size[a] = size[a];
				}
				// Axes of size 1 move behind the others, so a block is traversed like an image of its size.
				const int x = size[0], y = size[1], z = size[2];
				int order[3] = {0, 1, 2};
				if (x == 1 && y == 1 && z > 1)
					order[0] = 2, order[1] = 0, order[2] = 1;
				else if (x == 1 && y > 1)
					order[0] = 1, order[1] = 2, order[2] = 0;
				else if (x > 1 && y == 1 && z > 1)
					order[0] = 0, order[1] = 2, order[2] = 1;
				std::copy(order, order + 3, g.order);
				return g;
			}

			BlockGeometry BlockGeometry::unordered(const Eigen::Vector3i& offset, const Eigen::Vector3i& size)
			{
				BlockGeometry g;
				for (int a = 0; a < 3; ++a)
				{
					g.offset[a] = offset[a];
					g.size[a] = size[a];
				}
				return g;
			}

			void PrepareContext::matchChannels(int& demanded, int actual, const char* what)
			{
				if (demanded < 0)
					demanded = actual;
				else if (demanded != actual)
					throw std::invalid_argument(fmt::format("ImageMath: {} has {} channels where {} are needed", what, actual, demanded));
			}

			void PrepareContext::requireExtent(int width, int height, int slices, const char* what) const
			{
				if (width != m_shape.width || height != m_shape.height || slices != m_shape.slices)
					throw std::invalid_argument(fmt::format("ImageMath: {} is {}x{}x{} but the expression is evaluated over {}x{}x{}", what,
					                                        width, height, slices, m_shape.width, m_shape.height, m_shape.slices));
			}

			static void requireMemory(const MemImage* mem)
			{
				if (!mem)
					throw std::invalid_argument("ImageMath: an operand image has no CPU memory");
				if (!isValidPixelType(static_cast<int>(mem->descriptor().pixelType)))
					throw std::invalid_argument(fmt::format("ImageMath: an operand image has the unknown pixel type {:#x}",
					                                        static_cast<int>(mem->descriptor().pixelType)));
			}

			/// A source reading the memory of an image with its storage type and intensity mapping.
			static LeafSource memorySource(const MemImage* mem, LeafSource::LoadFn load, bool raw)
			{
				const ImageDescriptor& d = mem->descriptor();
				LeafSource s;
				s.load = load;
				s.data = mem->data();
				s.type = storagePixelType(d.pixelType);
				s.channels = d.channels;
				s.shift = d.shift;
				s.scale = d.scale;
				s.raw = raw;
				s.memory = mem;
				return s;
			}

			size_t PrepareContext::checkImage(const ImageDescriptor& d, int& channels) const
			{
				requireExtent(d.width, d.height, d.slices, "an operand image");
				matchChannels(channels, d.channels, "an operand image");
				return 0;
			}

			size_t PrepareContext::checkBlock(const ImageDescriptor& d, const BlockGeometry& g, int& channels) const
			{
				const LoopShape ls = g.loopShape();
				requireExtent(ls.width, ls.height, ls.slices, "a block view");
				matchChannels(channels, d.channels, "a block view");
				if (d.width < 1 || d.height < 1 || d.slices < 1)
					throw std::invalid_argument("ImageMath: a block view of an empty image cannot be read");
				return 0;
			}

			size_t PrepareContext::addImage(const MemImage* mem, bool raw, int& channels)
			{
				requireMemory(mem);
				const ImageDescriptor& d = mem->descriptor();
				checkImage(d, channels);
				// An image read twice with the same mapping is loaded once.
				for (size_t k = 0; k < m_sources.size(); ++k)
					if (m_sources[k].load == &loadImage && m_sources[k].memory == mem && m_sources[k].raw == raw)
						return k;
				m_sources.push_back(memorySource(mem, &loadImage, raw));
				return m_sources.size() - 1;
			}

			size_t PrepareContext::addBlock(const MemImage* mem, bool raw, const BlockGeometry& g, Wrap wrap, const Eigen::Vector4f& border,
			                                int& channels)
			{
				requireMemory(mem);
				const ImageDescriptor& d = mem->descriptor();
				checkBlock(d, g, channels);
				// A view read twice (e.g. a neighbour in a condition and in a difference) is loaded once.
				for (size_t k = 0; k < m_sources.size(); ++k)
				{
					const LeafSource& o = m_sources[k];
					if (o.load == &loadBlock && o.memory == mem && o.raw == raw && o.wrap == wrap &&
					    std::equal(g.offset, g.offset + 3, o.offset) && std::equal(g.order, g.order + 3, o.order) &&
					    std::equal(o.border, o.border + 4, border.data()))
						return k;
				}
				LeafSource s = memorySource(mem, &loadBlock, raw);
				s.block = true;
				s.dims[0] = d.width;
				s.dims[1] = d.height;
				s.dims[2] = d.slices;
				std::copy(g.offset, g.offset + 3, s.offset);
				std::copy(g.order, g.order + 3, s.order);
				s.wrap = wrap;
				for (int c = 0; c < 4; ++c)
					s.border[c] = border[c];
				m_sources.push_back(s);
				return m_sources.size() - 1;
			}

			size_t PrepareContext::addComputed(LeafSource::LoadFn fn, const void* object, int channels)
			{
				LeafSource s;
				s.load = fn;
				s.object = object;
				s.channels = channels;
				m_sources.push_back(s);
				return m_sources.size() - 1;
			}

			int PrepareContext::maxChannels() const
			{
				int m = 1;
				for (const auto& s : m_sources)
					m = std::max(m, s.channels);
				return m;
			}
			int defaultThreadCount()
			{
				// Inside a parallel region (patches cut side by side) every loop stays on its own thread.
				if (omp_in_parallel())
					return 1;
				return std::max(1, omp_get_max_threads());
			}

			namespace
			{
				// Below this many elements a table costs more than it saves.
				constexpr size_t kLookupElements = size_t(1) << 16;

#if defined(__x86_64__)
				// Bytes into bytes, 64 at a time: two two-register permutes cover the table's halves and the top bit
				// of each byte picks between them. Chosen at run time where the processor has the instructions.
				__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void lookupBytesVbmi(const uint8_t* src, uint8_t* dst,
				                                                                               const uint8_t* table, size_t n)
				{
					const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
					const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
					size_t i = 0;
					for (; i + 64 <= n; i += 64)
					{
						const __m512i x = _mm512_loadu_si512(src + i);
						const __m512i low = _mm512_permutex2var_epi8(t0, x, t1), high = _mm512_permutex2var_epi8(t2, x, t3);
						_mm512_storeu_si512(dst + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high));
					}
					for (; i < n; ++i)
						dst[i] = table[src[i]];
				}

				bool hasVbmi()
				{
					static const bool has = []
					{
						__builtin_cpu_init();
						return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
					}();
					return has;
				}
#endif

				/// Calls body(begin, end) for blocks of kLookupElements of n elements on `threads` threads.
				template <typename Body> void forEachLookupBlock(size_t n, int threads, Body&& body)
				{
					const int64_t blocks = int64_t((n + kLookupElements - 1) / kLookupElements);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
					for (int64_t b = 0; b < blocks; ++b)
					{
						const size_t begin = size_t(b) * kLookupElements;
						body(begin, std::min(n, begin + kLookupElements));
					}
				}

				template <typename U> void applyTable(const uint8_t* src, U* dst, const U* table, size_t n, int C, int threads)
				{
					forEachLookupBlock(n, threads,
					                   [&](size_t begin, size_t end)
					                   {
#if defined(__x86_64__)
						                   if constexpr (std::is_same_v<U, uint8_t>)
							                   if (C == 1 && hasVbmi())
							                   {
								                   lookupBytesVbmi(src + begin, dst + begin, table, end - begin);
								                   return;
							                   }
#endif
						                   if (C == 1)
							                   for (size_t i = begin; i < end; ++i)
								                   dst[i] = table[src[i]];
						                   else
							                   for (size_t i = begin; i < end; ++i)
								                   dst[i] = table[size_t(src[i]) * size_t(C) + i % size_t(C)];
					                   });
				}

				/// Stored 8-bit integer sources whose values a table can list: one image of the loop's channels, or one
				/// channel of two images (their bits side by side, the first source's high). Entry e holds the value of
				/// channel e % C of the pixel whose sources store the bits of e / C. (A table of 16-bit values loses to
				/// the vectorised loop: its lookups go one at a time.)
				struct TableShape
				{
					const LeafSource* sources[2] = {nullptr, nullptr};
					int count = 0;
					size_t entries = 0;
					size_t pixels = 0;
				};

				bool tableShape(const PrepareContext& ctx, int C, const ChunkKernels& kernels, TableShape& t)
				{
					const std::vector<LeafSource>& sources = ctx.sources();
					if (!kernels.pixelwise || sources.empty() || sources.size() > 2)
						return false;
					for (const LeafSource& s : sources)
					{
						if (s.load != &loadImage || (s.type != PixelType::Byte && s.type != PixelType::UByte))
							return false;
						t.sources[t.count++] = &s;
					}
					// Channels of one pixel apart, each element must depend on its own element alone.
					if (t.count == 1 && sources.front().channels == C && (C == 1 || kernels.elementwise))
						t.pixels = 256;
					else if (C == 1 && std::all_of(sources.begin(), sources.end(), [](const LeafSource& s) { return s.channels == 1; }))
						t.pixels = size_t(1) << (8 * t.count);
					else
						return false;
					t.entries = t.pixels * size_t(C);
					return true;
				}

				/// The expression's value at every table entry, computed by its own functions from every stored value.
				std::vector<double> tableValues(const TableShape& t, int C, const ChunkKernels& kernels, const void* form)
				{
					std::vector<double> buffers(size_t(t.count + 1) * t.entries);
					std::vector<uint8_t> patterns(t.entries);
					for (int k = 0; k < t.count; ++k)
					{
						// The first of two sources stores the high byte of the pixel's number.
						const int shift = k == 0 && t.count == 2 ? 8 : 0;
						for (size_t e = 0; e < t.entries; ++e)
							patterns[e] = uint8_t(e / size_t(C) >> shift);
						const LeafSource& s = *t.sources[k];
						Conversion::loadRange(s.type, patterns.data(), t.entries, buffers.data() + size_t(k) * t.entries, s.shift, s.scale,
						                      s.raw);
					}
					double* out = buffers.data() + size_t(t.count) * t.entries;
					kernels.eval(form, Frame{buffers.data(), t.entries}, out, t.pixels, C);
					return std::vector<double>(out, out + t.entries);
				}

				/// dst[i] = table[a[i] · 256 + b[i]] for n elements: the keys of a run are made side by side first.
				template <typename U>
				void applyPairs(const uint8_t* __restrict a, const uint8_t* __restrict b, U* dst, const U* __restrict table, size_t n,
				                int threads)
				{
					forEachLookupBlock(n, threads,
					                   [=](size_t begin, size_t end)
					                   {
						                   constexpr size_t kRun = 1024;
						                   uint16_t keys[kRun];
						                   for (size_t i = begin; i < end; i += kRun)
						                   {
							                   const size_t m = std::min(kRun, end - i);
#pragma omp simd
							                   for (size_t j = 0; j < m; ++j)
								                   keys[j] = uint16_t(unsigned(a[i + j]) << 8 | unsigned(b[i + j]));
							                   for (size_t j = 0; j < m; ++j)
								                   dst[i + j] = table[keys[j]];
						                   }
					                   });
				}

				/// An expression of one or two stored 8-bit integer sources alone (see TableShape) has at most 65536
				/// values per channel: they are computed and stored by the target's rule once, and every element is then looked
				/// up. The same functions compute the table as the loop would, so the result is the same. False when
				/// this does not apply or would not pay.
				bool runLookup(PrepareContext& ctx, const StoreInfo& info, int C, const ChunkKernels& kernels, const void* form, int threads)
				{
					TableShape t;
					if (!info.contiguous || !tableShape(ctx, C, kernels, t))
						return false;
					const LoopShape& sh = ctx.shape();
					const size_t n = size_t(sh.width) * size_t(sh.height) * size_t(sh.slices) * size_t(C);
					// A table of 256 values pays on a block of lookups; a larger one from 16 elements per entry on.
					if (n < std::max(kLookupElements, t.entries > 256 * size_t(C) ? 16 * t.entries : size_t(0)))
						return false;

					const std::vector<double> values = tableValues(t, C, kernels, form);
					const size_t size = pixelTypeSize(info.type);
					std::vector<uint8_t> table(t.entries * size);
					Conversion::storeRange(info.type, values.data(), t.entries, table.data(), info.shift, info.scale, info.raw);

					const auto* a = static_cast<const uint8_t*>(t.sources[0]->data);
					const auto* b = t.count == 2 ? static_cast<const uint8_t*>(t.sources[1]->data) : nullptr;
					auto apply = [&](auto tag)
					{
						using U = decltype(tag);
						U* dst = static_cast<U*>(info.data);
						const U* lookup = reinterpret_cast<const U*>(table.data());
						if (t.count == 2)
							applyPairs(a, b, dst, lookup, n, threads);
						else
							applyTable(a, dst, lookup, n, C, threads);
					};
					if (size == 1)
						apply(uint8_t());
					else if (size == 2)
						apply(uint16_t());
					else if (size == 4)
						apply(uint32_t());
					else
						apply(uint64_t());
					return true;
				}

				/// The one-channel reduction of an expression of one or two stored 8-bit integer sources (see TableShape),
				/// without locations: from how often each table entry occurs. Minimum and maximum are the extremes of
				/// the values that occur; a count and a sum of whole numbers below 2^53 are exact in any order. False
				/// (nothing done) otherwise, and where the order would show: a zero extreme that occurs with both signs,
				/// a sum of other values. `result` gets one value, two for MinMax.
				bool reduceByTable(PrepareContext& ctx, ReduceOp op, const ChunkKernels& kernels, const void* form, double* result)
				{
					TableShape t;
					if (!tableShape(ctx, 1, kernels, t))
						return false;
					const LoopShape& sh = ctx.shape();
					const size_t n = size_t(sh.width) * size_t(sh.height) * size_t(sh.slices);
					if (n < std::max(kLookupElements, 16 * t.entries))
						return false;
					const LeafSource &first = *t.sources[0], *second = t.count == 2 ? t.sources[1] : nullptr;
					if (second && (first.type != PixelType::UByte || second->type != PixelType::UByte))
						return false;

					const std::vector<double> values = tableValues(t, 1, kernels, form);
					// Counts are indexed by stored value minus the type's lowest: signed types flip their top bit.
					const std::vector<uint64_t> counts = second ? jointCounts(*first.memory, *second->memory) : valueCounts(*first.memory);
					const size_t flip = first.type == PixelType::Byte ? 0x80 : 0;
					std::vector<double> acc = reductionStarts(op, 1);
					bool whole = true;
					const double exactLimit = 9007199254740992.0 / double(n); // 2^53 / n
					for (size_t e = 0; e < t.entries; ++e)
					{
						const uint64_t count = counts[e ^ flip];
						if (count == 0)
							continue;
						const double v = values[e];
						switch (op)
						{
						case ReduceOp::Min:
							acc[0] = v < acc[0] ? v : acc[0];
							break;
						case ReduceOp::Max:
							acc[0] = v > acc[0] ? v : acc[0];
							break;
						case ReduceOp::MinMax:
							acc[0] = v < acc[0] ? v : acc[0];
							acc[1] = v > acc[1] ? v : acc[1];
							break;
						case ReduceOp::CountNonZero:
							acc[0] += v != 0.0 ? double(count) : 0.0;
							break;
						case ReduceOp::Sum:
							whole = whole && std::abs(v) < exactLimit && v == std::trunc(v);
							acc[0] += whole ? double(count) * v : 0.0;
							break;
						}
					}
					if (!whole)
						return false;
					const auto bothZeros = [&](double extreme)
					{
						if (extreme != 0.0)
							return false;
						for (size_t e = 0; e < t.entries; ++e)
							if (counts[e ^ flip] > 0 && values[e] == 0.0 && std::signbit(values[e]) != std::signbit(extreme))
								return true;
						return false;
					};
					if (op != ReduceOp::Sum && op != ReduceOp::CountNonZero &&
					    std::any_of(acc.begin(), acc.end(), [&](double extreme) { return bothZeros(extreme); }))
						return false;
					std::copy(acc.begin(), acc.end(), result);
					return true;
				}

				/// The extremes of a one-channel expression of one stored 8- or 16-bit integer image, without locations:
				/// the expression is computed by its own functions for every stored value, and where those values never
				/// fall, or never rise, as the stored value grows, its extremes are its values at the image's smallest and
				/// largest stored value, which one pass over the integers finds. False (nothing done) otherwise, and where
				/// zeros of both signs occur among the values, so that the order would show.
				bool reduceByStoredExtremes(PrepareContext& ctx, ReduceOp op, const ChunkKernels& kernels, const void* form, double* result)
				{
					const std::vector<LeafSource>& sources = ctx.sources();
					if ((op != ReduceOp::Min && op != ReduceOp::Max && op != ReduceOp::MinMax) || !kernels.pixelwise || sources.size() != 1)
						return false;
					const LeafSource& s = sources.front();
					const size_t size = pixelTypeSize(s.type);
					const bool isSigned = s.type == PixelType::Byte || s.type == PixelType::Short;
					// (Sources hold storage types: those of at most two bytes are the 8- and 16-bit integers.)
					if (s.load != &loadImage || s.channels != 1 || size > 2)
						return false;
					const LoopShape& sh = ctx.shape();
					const size_t n = size_t(sh.width) * size_t(sh.height) * size_t(sh.slices);
					const size_t count = size_t(1) << (8 * size);
					if (n < std::max(kLookupElements, 16 * count))
						return false;

					// Stored values in ascending order: the k-th is the lowest plus k, whose bits flip the top one of
					// a signed type. Little-endian, as the images are.
					std::vector<uint8_t> patterns(count * size);
					for (size_t k = 0; k < count; ++k)
					{
						const size_t bits = isSigned ? k ^ (count >> 1) : k;
						std::memcpy(patterns.data() + k * size, &bits, size);
					}
					std::vector<double> buffers(2 * count);
					Conversion::loadRange(s.type, patterns.data(), count, buffers.data(), s.shift, s.scale, s.raw);
					const double* values = buffers.data() + count;
					kernels.eval(form, Frame{buffers.data(), count}, buffers.data() + count, count, 1);
					bool rising = !std::isnan(values[0]), falling = rising, positiveZero = false, negativeZero = false;
					for (size_t k = 0; k < count; ++k)
					{
						if (k > 0)
						{
							rising = rising && values[k] >= values[k - 1];
							falling = falling && values[k] <= values[k - 1];
						}
						positiveZero = positiveZero || (values[k] == 0.0 && !std::signbit(values[k]));
						negativeZero = negativeZero || (values[k] == 0.0 && std::signbit(values[k]));
					}
					if ((!rising && !falling) || (positiveZero && negativeZero))
						return false;

					const auto stored = storedExtremes(*s.memory);
					if (!stored)
						return false;
					const double lowest = isSigned ? -double(count >> 1) : 0.0;
					const auto at = [&](double v) { return values[size_t(v - lowest)]; };
					const double lo = at(rising ? stored->first : stored->second), hi = at(rising ? stored->second : stored->first);
					// Compared with the start values as the loop compares: an infinity may not replace them.
					const std::vector<double> start = reductionStarts(op, 1);
					if (op == ReduceOp::Max)
						result[0] = hi > start[0] ? hi : start[0];
					else
						result[0] = lo < start[0] ? lo : start[0];
					if (op == ReduceOp::MinMax)
						result[1] = hi > start[1] ? hi : start[1];
					return true;
				}
			} // namespace

			namespace
			{
				StoreInfo storeInfoOf(const StoreTarget& target)
				{
					StoreInfo info;
					const ImageDescriptor& d = target.mem->descriptor();
					info.data = target.mem->data();
					info.type = storagePixelType(d.pixelType);
					info.channels = d.channels;
					info.dims[0] = d.width;
					info.dims[1] = d.height;
					info.dims[2] = d.slices;
					info.shift = d.shift;
					info.scale = d.scale;
					info.raw = target.raw;
					info.map = target.channelMap.empty() ? nullptr : target.channelMap.data();
					info.block = target.block;
					info.geometry = target.geometry;
					info.contiguous = !info.map && !info.block;
					return info;
				}

				/// A block view of the target reads other pixels than the one written: it reads a copy taken
				/// now, so that the result does not depend on the order in which pixels are written. A view of the
				/// very block written (block += ...) reads each element just before the same chunk writes it.
				void snapshotTargetViews(PrepareContext& ctx, const StoreTarget& target, std::vector<std::vector<uint8_t>>& snapshots)
				{
					auto readsWrittenElement = [&](const LeafSource& s)
					{
						if (!target.block || !target.channelMap.empty())
							return false;
						for (int a = 0; a < 3; ++a)
							if (s.offset[a] != target.geometry.offset[a] || s.order[a] != target.geometry.order[a])
								return false;
						return true;
					};
					for (LeafSource& s : ctx.sources())
						if (s.block && s.memory == target.mem && !readsWrittenElement(s))
						{
							const auto* begin = static_cast<const uint8_t*>(target.mem->data());
							snapshots.emplace_back(begin, begin + target.mem->byteSize());
							s.data = snapshots.back().data();
						}
				}
			} // namespace

			void runAssignment(PrepareContext& ctx, const StoreTarget& target, int C, const ChunkKernels& kernels, const void* form,
			                   int maxThreads, int copySource)
			{
				const LoopShape& sh = ctx.shape();
				if (sh.width <= 0 || sh.height <= 0 || sh.slices <= 0 || C <= 0)
					return;

				const StoreInfo info = storeInfoOf(target);
				std::vector<std::vector<uint8_t>> snapshots;
				snapshotTargetViews(ctx, target, snapshots);

				// Floating-point targets written in order are stored by the expression's own loop; a raw
				// target stores like one with shift 0 and scale 1.
				const bool fusedFloat = info.contiguous && info.type == PixelType::Float;
				const bool fusedDouble = info.contiguous && info.type == PixelType::Double;
				const double shift = info.raw ? 0.0 : info.shift;
				const double scale = info.raw ? 1.0 : info.scale;

				const Plan plan = makePlan(sh, C, ctx.maxChannels(), ctx.sources().size(), maxThreads);
				if (copySource >= 0 && copyRows(ctx.sources()[size_t(copySource)], info, sh, plan.threads))
					return;
				if (runLookup(ctx, info, C, kernels, form, plan.threads))
					return;
				forEachChunk(ctx, plan, [&](int64_t, const ChunkRef& ch, const Frame& frame, double* out) {
					if (fusedFloat)
						kernels.storeFloat(form, frame, static_cast<float*>(info.data) + firstElement(ch, C), size_t(ch.n), C, shift, scale);
					else if (fusedDouble)
						kernels.storeDouble(form, frame, static_cast<double*>(info.data) + firstElement(ch, C), size_t(ch.n), C, shift,
						                    scale);
					else
					{
						kernels.eval(form, frame, out, size_t(ch.n), C);
						storeChunk(info, ch, out, C);
					}
				});
			}

			namespace
			{
				/// Which elements of a chunk a mask selects, one byte each. A mask that reads one 8- or 16-bit integer
				/// image element by element has only as many values as the image's type (per channel): whether each
				/// selects is computed once, by the mask's own functions, and a chunk's selection is then read off the
				/// stored elements, without loading them as values. Other masks are evaluated chunk by chunk.
				class MaskSelection
				{
				public:
					MaskSelection(PrepareContext& ctx, const ChunkKernels& kernels, const void* form, int C)
					    : m_ctx(ctx)
					    , m_kernels(kernels)
					    , m_form(form)
					    , m_channels(C)
					{
						const std::vector<LeafSource>& sources = ctx.sources();
						if (!kernels.elementwise || sources.size() != 1 || sources.front().load != &loadImage ||
						    sources.front().channels != C)
							return;
						const LeafSource& s = sources.front();
						const size_t values = s.type == PixelType::Byte || s.type == PixelType::UByte     ? 256
						                      : s.type == PixelType::Short || s.type == PixelType::UShort ? 65536
						                                                                                  : 0;
						if (values == 0)
							return;
						// Every stored value of the type, in each channel, through the mask.
						const size_t entries = values * size_t(C);
						std::vector<uint8_t> patterns(entries * pixelTypeSize(s.type));
						for (size_t e = 0; e < entries; ++e)
						{
							const size_t v = e / size_t(C);
							if (values == 256)
								patterns[e] = uint8_t(v);
							else
								std::memcpy(patterns.data() + 2 * e, &v, 2); // the low 16 bits, little-endian
						}
						std::vector<double> buffers(2 * entries);
						Conversion::loadRange(s.type, patterns.data(), entries, buffers.data(), s.shift, s.scale, s.raw);
						kernels.eval(form, Frame{buffers.data(), entries}, buffers.data() + entries, values, C);
						m_truth.resize(entries);
						for (size_t e = 0; e < entries; ++e)
							m_truth[e] = buffers[entries + e] != 0.0;
						// The usual mask selects one stored value, the same in every channel: then a chunk compares the
						// elements with it.
						std::vector<int64_t> only(size_t(C), -1);
						bool single = true;
						for (int c = 0; c < C && single; ++c)
							for (size_t v = 0; v < values && single; ++v)
								if (m_truth[v * size_t(C) + size_t(c)])
								{
									single = only[size_t(c)] < 0;
									only[size_t(c)] = int64_t(v);
								}
						if (single && std::all_of(only.begin(), only.end(), [&](int64_t v) { return v >= 0 && v == only.front(); }))
							m_single = only.front();
						m_source = &s;
					}

					/// Fills one byte per element of the chunk (1: selected) from the scratch block of a thread, whose
					/// first buffers the mask's sources may use; returns the number selected.
					size_t select(const ChunkRef& ch, double* scratch, size_t stride, uint8_t* selected) const
					{
						const size_t elements = size_t(ch.n) * size_t(m_channels);
						if (m_source)
						{
							const size_t first = firstElement(ch, m_channels);
							switch (m_source->type)
							{
							case PixelType::Byte:
								fromStored(static_cast<const uint8_t*>(m_source->data) + first, elements, selected);
								break;
							case PixelType::UByte:
								fromStored(static_cast<const uint8_t*>(m_source->data) + first, elements, selected);
								break;
							default:
								fromStored(static_cast<const uint16_t*>(m_source->data) + first, elements, selected);
								break;
							}
						}
						else
						{
							const std::vector<LeafSource>& sources = m_ctx.sources();
							for (size_t k = 0; k < sources.size(); ++k)
								sources[k].load(sources[k], ch, scratch + k * stride);
							double* mask = scratch + sources.size() * stride;
							m_kernels.eval(m_form, Frame{scratch, stride}, mask, size_t(ch.n), m_channels);
							// NaN is not 0, so it selects, as in select().
							for (size_t e = 0; e < elements; ++e)
								selected[e] = mask[e] != 0.0;
						}
						// The bytes (0 or 1) of eight elements summed by one multiplication.
						size_t count = 0, e = 0;
						for (; e + 8 <= elements; e += 8)
						{
							uint64_t word;
							std::memcpy(&word, selected + e, 8);
							count += size_t((word * 0x0101010101010101ull) >> 56);
						}
						for (; e < elements; ++e)
							count += selected[e];
						return count;
					}

				private:
					/// Elements as their raw bits (signed types alike): the truth table is indexed by them.
					template <typename U> void fromStored(const U* stored, size_t elements, uint8_t* selected) const
					{
						if (m_single >= 0)
						{
							const U value = U(m_single);
#pragma omp simd
							for (size_t e = 0; e < elements; ++e)
								selected[e] = stored[e] == value;
						}
						else
							for (size_t e = 0; e < elements; ++e)
								selected[e] = m_truth[size_t(stored[e]) * size_t(m_channels) + e % size_t(m_channels)];
					}

					PrepareContext& m_ctx;
					const ChunkKernels& m_kernels;
					const void* m_form;
					int m_channels;
					const LeafSource* m_source = nullptr;
					std::vector<uint8_t> m_truth;
					int64_t m_single = -1;
				};
			} // namespace

			void runMaskedAssignment(PrepareContext& maskCtx, const ChunkKernels& maskKernels, const void* maskForm, PrepareContext& ctx,
			                         const StoreTarget& target, int C, const ChunkKernels& kernels, const void* form, int maxThreads)
			{
				const LoopShape& sh = ctx.shape();
				if (sh.width <= 0 || sh.height <= 0 || sh.slices <= 0 || C <= 0)
					return;
				const StoreInfo info = storeInfoOf(target);
				if (!info.contiguous)
					throw std::invalid_argument("ImageMath: a masked assignment writes whole images");
				std::vector<std::vector<uint8_t>> snapshots;
				snapshotTargetViews(maskCtx, target, snapshots);
				snapshotTargetViews(ctx, target, snapshots);
				const MaskSelection selection(maskCtx, maskKernels, maskForm, C);

				// Scratch of a thread: the mask's sources and values, the value's sources and values, the selection of
				// the elements and of the pixels.
				const std::vector<LeafSource>& sources = ctx.sources();
				const size_t m = maskCtx.sources().size() + 1, v = sources.size();
				const Plan plan = makePlan(sh, C, std::max(maskCtx.maxChannels(), ctx.maxChannels()), m + v + 1, maxThreads);
				const size_t stride = plan.stride;
				const size_t typeSize = pixelTypeSize(info.type);
				auto* data = static_cast<uint8_t*>(info.data);

				// Where the mask selects decides the cost of a unit, so free threads take the next unit.
				forEachUnitChunk(
				    sh, plan,
				    [&](int64_t, const ChunkRef& ch, double* mine)
				    {
					    auto* selected = reinterpret_cast<uint8_t*>(mine + (m + v + 1) * stride);
					    const size_t count = selection.select(ch, mine, stride, selected);
					    if (count == 0)
						    return;
					    // Most chunks are selected wholly or not at all, and need no search for runs. Runs are searched
					    // by memchr over one byte per pixel.
					    const bool whole = count == size_t(ch.n) * size_t(C);
					    const uint8_t* pixels = selected;
					    if (!whole && C > 1)
					    {
						    auto* any = selected + size_t(ch.n) * size_t(C);
						    for (int j = 0; j < ch.n; ++j)
						    {
							    uint8_t a = 0;
							    for (int c = 0; c < C; ++c)
								    a |= selected[size_t(j) * C + size_t(c)];
							    any[j] = a;
						    }
						    pixels = any;
					    }
					    double* out = mine + (m + v) * stride;
					    // The values are computed, from sources loaded for them alone, only over runs of selected pixels.
					    for (int j = 0; j < ch.n;)
					    {
						    int end = ch.n;
						    if (!whole)
						    {
							    const auto* start = static_cast<const uint8_t*>(std::memchr(pixels + j, 1, size_t(ch.n - j)));
							    if (!start)
								    break;
							    j = int(start - pixels);
							    const auto* stop = static_cast<const uint8_t*>(std::memchr(start, 0, size_t(ch.n - j)));
							    end = stop ? int(stop - pixels) : ch.n;
						    }
						    ChunkRef run = ch;
						    run.q0 = ch.q0 + j;
						    run.n = end - j;
						    for (size_t k = 0; k < v; ++k)
							    sources[k].load(sources[k], run, mine + (m + k) * stride);
						    kernels.eval(form, Frame{mine + m * stride, stride}, out, size_t(run.n), C);

						    const uint8_t* runSelected = selected + size_t(j) * C;
						    const size_t runElements = size_t(run.n) * size_t(C);
						    const size_t first = firstElement(run, C);
						    if (whole || C == 1 || std::all_of(runSelected, runSelected + runElements, [](uint8_t x) { return x != 0; }))
							    Conversion::storeRange(info.type, out, runElements, data + first * typeSize, info.shift, info.scale,
							                           info.raw);
						    else
							    for (size_t e = 0; e < runElements; ++e)
								    if (runSelected[e])
									    Conversion::storeOne(info.type, out[e], data, first + e, info.shift, info.scale, info.raw);
						    j = end;
					    }
				    },
				    0, -1, true);
			}

			double reductionStart(ReduceOp op)
			{
				switch (op)
				{
				case ReduceOp::Min:
					return std::numeric_limits<double>::max();
				case ReduceOp::Max:
					return std::numeric_limits<double>::lowest();
				default:
					return 0.0;
				}
			}

			/// (x, y, z, 0) of each channel's extreme (pixel numbers in loop order), (-1, -1, -1, 0) for none.
			static void appendLocations(const std::vector<int64_t>& where, const LoopShape& sh, std::vector<Eigen::Vector4i>& locations)
			{
				const int64_t sliceSize = int64_t(sh.width) * sh.height;
				for (const int64_t w : where)
				{
					if (w < 0)
						locations.emplace_back(-1, -1, -1, 0);
					else
					{
						const int64_t z = w / sliceSize, rest = w % sliceSize;
						locations.emplace_back(static_cast<int>(rest % sh.width), static_cast<int>(rest / sh.width), static_cast<int>(z), 0);
					}
				}
			}

			Eigen::VectorXd runReduction(PrepareContext& ctx, int C, ReduceOp op, const ChunkKernels& kernels, const void* form,
			                             std::vector<Eigen::Vector4i>* locations, int maxThreads)
			{
				const LoopShape& sh = ctx.shape();
				C = std::max(C, 1);
				const std::vector<double> start = reductionStarts(op, C);
				const size_t values = start.size();
				Eigen::VectorXd result = Eigen::Map<const Eigen::VectorXd>(start.data(), Eigen::Index(values));
				std::vector<int64_t> where(size_t(C), -1);
				if (sh.width > 0 && sh.height > 0 && sh.slices > 0 && C == 1 && !locations &&
				    (reduceByStoredExtremes(ctx, op, kernels, form, result.data()) || reduceByTable(ctx, op, kernels, form, result.data())))
					return result;
				if (sh.width > 0 && sh.height > 0 && sh.slices > 0)
				{
					const Plan plan = makePlan(sh, C, ctx.maxChannels(), ctx.sources().size(), maxThreads);
					std::vector<double> partial(size_t(plan.units) * values);
					for (int64_t u = 0; u < plan.units; ++u)
						std::copy(start.begin(), start.end(), partial.begin() + ptrdiff_t(size_t(u) * values));
					std::vector<int64_t> partialWhere(size_t(plan.units) * C, -1);
					const int64_t sliceSize = int64_t(sh.width) * sh.height;
					// One channel without locations reduces inside the expression's own loop.
					const bool direct = C == 1 && !locations && op != ReduceOp::CountNonZero;

					forEachChunk(ctx, plan, [&](int64_t u, const ChunkRef& ch, const Frame& frame, double* out) {
						double* acc = partial.data() + size_t(u) * values;
						if (direct)
							kernels.reduce(form, frame, size_t(ch.n), op, acc);
						else
						{
							kernels.eval(form, frame, out, size_t(ch.n), C);
							accumulate(op, out, ch.n, C, ch.z * sliceSize + ch.q0, acc,
							           locations ? partialWhere.data() + size_t(u) * C : nullptr);
						}
					});

					// Partials combine in unit order, independent of which thread computed them.
					for (int64_t u = 0; u < plan.units; ++u)
						for (size_t i = 0; i < values; ++i)
						{
							const double v = partial[size_t(u) * values + i];
							const int c = int(i % size_t(C));
							const int64_t w = partialWhere[size_t(u) * C + size_t(c)];
							switch (reductionPart(op, Eigen::Index(i), C))
							{
							case ReduceOp::Min:
								if (v < result[Eigen::Index(i)])
									result[Eigen::Index(i)] = v, where[size_t(c)] = w;
								break;
							case ReduceOp::Max:
								if (v > result[Eigen::Index(i)])
									result[Eigen::Index(i)] = v, where[size_t(c)] = w;
								break;
							default:
								result[Eigen::Index(i)] += v;
								break;
							}
						}
				}
				if (locations)
					appendLocations(where, sh, *locations);
				return result;
			}

			Eigen::VectorXd reduceValues(const float* values, const LoopShape& sh, int C, ReduceOp op, std::vector<Eigen::Vector4i>* locations)
			{
				C = std::max(C, 1);
				const std::vector<double> start = reductionStarts(op, C);
				Eigen::VectorXd result = Eigen::Map<const Eigen::VectorXd>(start.data(), Eigen::Index(start.size()));
				std::vector<int64_t> where(size_t(C), -1);
				const int64_t pixels = int64_t(sh.width) * sh.height * sh.slices;
				constexpr int64_t kRow = 256;
				std::vector<double> row(size_t(kRow) * C);
				for (int64_t p0 = 0; p0 < pixels; p0 += kRow)
				{
					const int n = static_cast<int>(std::min(kRow, pixels - p0));
					for (size_t e = 0; e < size_t(n) * C; ++e)
						row[e] = values[size_t(p0) * C + e];
					accumulate(op, row.data(), n, C, p0, result.data(), locations ? where.data() : nullptr);
				}
				if (locations)
					appendLocations(where, sh, *locations);
				return result;
			}

			void runScan(PrepareContext& ctx, int C, const ChunkKernels& kernels, const void* form, ValueScan& scan, int frame,
			             int64_t unitBegin, int64_t unitEnd)
			{
				const LoopShape& sh = ctx.shape();
				C = std::max(C, 1);
				if (sh.width <= 0 || sh.height <= 0 || sh.slices <= 0)
				{
					scan.begin(frame, 1, 0, C);
					return;
				}
				const Plan plan = makePlan(sh, C, ctx.maxChannels(), ctx.sources().size(), 0);
				scan.begin(frame, plan.threads, plan.units, C);
				forEachChunk(
				    ctx, plan,
				    [&](int64_t u, const ChunkRef& ch, const Frame& f, double* out)
				    {
					    kernels.eval(form, f, out, size_t(ch.n), C);
					    scan.visit(omp_get_thread_num(), u, ch, out, C);
				    },
				    unitBegin, unitEnd);
			}

			double evaluateOne(PrepareContext& ctx, int C, const ChunkKernels& kernels, const void* form, int x, int y, int z, int c)
			{
				const LoopShape& sh = ctx.shape();
				C = std::max(C, 1);
				if (x < 0 || y < 0 || z < 0 || c < 0 || x >= sh.width || y >= sh.height || z >= sh.slices || c >= C)
					throw std::out_of_range(fmt::format("ImageMath: element ({}, {}, {}, {}) lies outside the expression's {}x{}x{}x{}", x,
					                                    y, z, c, sh.width, sh.height, sh.slices, C));
				const std::vector<LeafSource>& sources = ctx.sources();
				const size_t stride = (size_t(std::max(C, ctx.maxChannels())) + 7) & ~size_t(7);
				std::vector<double> scratch((sources.size() + 1) * stride);
				ChunkRef ch;
				ch.z = z;
				ch.q0 = int64_t(y) * sh.width + x;
				ch.n = 1;
				ch.width = sh.width;
				ch.height = sh.height;
				for (size_t k = 0; k < sources.size(); ++k)
					sources[k].load(sources[k], ch, scratch.data() + k * stride);
				double* out = scratch.data() + sources.size() * stride;
				kernels.eval(form, Frame{scratch.data(), stride}, out, 1, C);
				return out[c];
			}
		} // namespace internal
	}     // namespace ImageMath
} // namespace Quorvane
