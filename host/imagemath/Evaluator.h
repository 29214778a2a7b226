#pragma once

#include "host/core/CpuDispatch.h"
#include "host/imagemath/Types.h"
#include "host/imaging/MemImage.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Quorvane
{
	namespace ImageMath
	{
		namespace internal
		{
			/// Extents of the loop: the target's (or a block's, in loop order).
			struct LoopShape
			{
				int width = 0;
				int height = 0;
				int slices = 0;
			};

			/// A run of `n` pixels of slice `z`, starting at pixel `q0` of the slice (q = y·W + x), in loop space.
			struct ChunkRef
			{
				int z = 0;
				int64_t q0 = 0;
				int n = 0;
				int width = 0;
				int height = 0;
			}; /// Per-thread scratch of a chunk: the buffer of source k starts at scratch + k·stride.
			struct Frame
			{
				const double* scratch = nullptr;
				size_t stride = 0;
			};

			/// A leaf that fills a chunk buffer: an image, a block of an image, coordinates or noise.
			/// Pixel types are resolved here, once per chunk, so expression trees do not depend on them.
			struct LeafSource
			{
				using LoadFn = void (*)(const LeafSource&, const ChunkRef&, double* out);
				LoadFn load = nullptr;
				const void* data = nullptr;
				PixelType type = PixelType::Float;
				int channels = 1;
				double shift = 0.0;
				double scale = 1.0;
				bool raw = false;
				// block views: image extents, offset (image axes), loop axis -> image axis, wrap and border
				int dims[3] = {0, 0, 0};
				int offset[3] = {0, 0, 0};
				int order[3] = {0, 1, 2};
				Wrap wrap = Wrap::ClampToEdge;
				float border[4] = {0.f, 0.f, 0.f, 0.f};
				bool block = false;
				/// coordinates or noise leaf behind a computed source
				const void* object = nullptr;
				/// the memory read (null for computed sources); used to detect reads of the target
				const MemImage* memory = nullptr;
			};

			/// The load of a leaf computed per element from its position (coordinates, noise): `Leaf::value(x, y, z, c)`
			/// of the leaf behind the source, for every pixel of the chunk.
			template <typename Leaf> void loadComputed(const LeafSource& s, const ChunkRef& ch, double* out)
			{
				const auto& leaf = *static_cast<const Leaf*>(s.object);
				int x = static_cast<int>(ch.q0 % ch.width);
				int y = static_cast<int>(ch.q0 / ch.width);
				for (int k = 0; k < ch.n; ++k)
				{
					for (int c = 0; c < s.channels; ++c)
						out[size_t(k) * s.channels + c] = leaf.value(x, y, ch.z, c);
					if (++x == ch.width)
					{
						x = 0;
						++y;
					}
				}
			}

			/// Geometry of a block view: offset and size in image axes, and the loop order of its axes.
			struct BlockGeometry
			{
				int offset[3] = {0, 0, 0};
				int size[3] = {0, 0, 0};
				/// loop axis a runs along image axis order[a]
				int order[3] = {0, 1, 2};

				static BlockGeometry make(const Eigen::Vector3i& offset, const Eigen::Vector3i& size);
				/// The same region traversed along the image's own axes, whatever sizes are 1.
				static BlockGeometry unordered(const Eigen::Vector3i& offset, const Eigen::Vector3i& size);
				LoopShape loopShape() const { return {size[order[0]], size[order[1]], size[order[2]]}; }
			};

			/// Collects the sources of an expression while its CPU form is built, and validates every leaf
			/// against the loop before the loop runs.
			class PrepareContext
			{
			public:
				/// `validateOnly`: only extents and channels are checked; no pixel is touched and no source is kept.
				explicit PrepareContext(const LoopShape& shape, bool validateOnly = false)
				    : m_shape(shape)
				    , m_validateOnly(validateOnly)
				{
				}

				const LoopShape& shape() const { return m_shape; }
				bool validateOnly() const { return m_validateOnly; }
				/// The checks of addImage and addBlock on an image's descriptor alone (validation).
				size_t checkImage(const ImageDescriptor& d, int& channels) const;
				size_t checkBlock(const ImageDescriptor& d, const BlockGeometry& g, int& channels) const;

				/// A whole-image leaf; it must have the loop's extents. Returns the source slot.
				size_t addImage(const MemImage* mem, bool raw, int& channels);
				/// A block view of an image, read with wrapping; the block must have the loop's extents.
				size_t addBlock(const MemImage* mem, bool raw, const BlockGeometry& g, Wrap wrap, const Eigen::Vector4f& border,
				                int& channels);
				/// A leaf computed from the position (coordinates, noise).
				size_t addComputed(LeafSource::LoadFn fn, const void* object, int channels);
				/// A per-thread buffer of `channels` values per chunk pixel that no load fills: room for the
				/// intermediate results of expressions composed at run time.
				size_t addScratch(int channels) { return addComputed(&skipLoad, nullptr, channels); }
				/// Keeps an object alive as long as this context (the CPU forms of a list of operands, the CPU
				/// program of a run-time expression).
				void keepAlive(std::shared_ptr<const void> object) { m_keep.push_back(std::move(object)); }

				/// Fixes the channel count a node delivers: -1 asks the operand for its own count.
				static void matchChannels(int& demanded, int actual, const char* what);
				void requireExtent(int width, int height, int slices, const char* what) const;

				std::vector<LeafSource>& sources() { return m_sources; }
				const std::vector<LeafSource>& sources() const { return m_sources; }
				int maxChannels() const;

			private:
				static void skipLoad(const LeafSource&, const ChunkRef&, double*) {}

				LoopShape m_shape;
				bool m_validateOnly = false;
				std::vector<LeafSource> m_sources;
				std::vector<std::shared_ptr<const void>> m_keep;
			};

			/// Where an assignment stores: a whole image, a block of it, and/or a list of its channels.
			struct StoreTarget
			{
				MemImage* mem = nullptr;
				bool raw = false;
				/// expression channel c goes to image channel channelMap[c]; empty: the same channel
				std::vector<int> channelMap;
				bool block = false;
				BlockGeometry geometry;
			};

			/// The loops over one chunk that are compiled per expression; everything else is compiled once.
			struct ChunkKernels
			{
				/// values of the chunk into `out` (channels interleaved)
				void (*eval)(const void* form, const Frame& frame, double* out, size_t pixels, int channels) = nullptr;
				/// values stored straight into a float or double target: (value + shift) · scale
				void (*storeFloat)(const void* form, const Frame& frame, float* out, size_t pixels, int channels, double shift,
				                   double scale) = nullptr;
				void (*storeDouble)(const void* form, const Frame& frame, double* out, size_t pixels, int channels, double shift,
				                    double scale) = nullptr;
				/// sum, minimum or maximum of a one-channel chunk into acc[0]; both extremes (MinMax) into acc[0], acc[1]
				void (*reduce)(const void* form, const Frame& frame, size_t pixels, ReduceOp op, double* acc) = nullptr;
				/// the value of an element depends on that element of each source and on its channel only
				bool elementwise = false;
				/// the values of a pixel depend on that pixel of each source only
				bool pixelwise = false;
			};

			/// Whether a CPU form computes each element from the same element of its sources and the channel alone
			/// (no other channel or pixel): forms say so with `static constexpr bool elementwise`, others are not.
			template <typename F, typename = void> struct ElementwiseForm : std::false_type
			{
			};
			template <typename F> struct ElementwiseForm<F, std::enable_if_t<F::elementwise>> : std::true_type
			{
			};

			/// Whether a CPU form computes each pixel from the same pixel of its sources alone (any of its channels):
			/// forms say so with `static constexpr bool pixelwise`; elementwise forms are.
			template <typename F, typename = void> struct PixelwiseForm : ElementwiseForm<F>
			{
			};
			template <typename F> struct PixelwiseForm<F, std::void_t<decltype(F::pixelwise)>> : std::bool_constant<F::pixelwise>
			{
			};

			// Nothing is contracted into fused multiply-adds, so every variant of a chunk loop gives the same values.
			// The loops are arithmetic on doubles: AVX-512 halves the instructions of the costly ones (exp).
#define QV_IMAGEMATH_CLONES QV_WIDE_TARGET_CLONES
#define QV_IMAGEMATH_INLINE __attribute__((always_inline)) inline

			/// Channel runs. A form may also fill one channel of a run of at most kChannelRun pixels at once:
			/// `evalChannel(frame, out, p0, n, C, c)` sets out[j] to channel c of pixel p0 + j, in a layout of C
			/// channels. Forms whose channels come from different operands, or that fold a number of operands known
			/// only at run time, say `channelRuns = true`: an expression holding one is evaluated in such runs, so
			/// that the inner loops run over pixels of one operand and vectorise.
			constexpr size_t kChannelRun = 256;

			template <typename F, typename = void> struct HasChannelEval : std::false_type
			{
			};
			template <typename F>
			struct HasChannelEval<F, std::void_t<decltype(std::declval<const F&>().evalChannel(std::declval<const Frame&>(),
			                                                                                  static_cast<double*>(nullptr), size_t(0),
			                                                                                  size_t(0), 0, 0))>> : std::true_type
			{
			};
			template <typename F, typename = void> struct PrefersChannelRuns : std::false_type
			{
			};
			template <typename F>
			struct PrefersChannelRuns<F, std::void_t<decltype(F::channelRuns)>> : std::bool_constant<F::channelRuns>
			{
			};

			/// One channel of a run of pixels of any form: its own channel run, else element by element.
			template <typename F>
			QV_IMAGEMATH_INLINE void evalChannelOf(const F& f, const Frame& frame, double* __restrict out, size_t p0, size_t n, int channels,
			                                       int c)
			{
				if constexpr (HasChannelEval<F>::value)
					f.evalChannel(frame, out, p0, n, channels, c);
				else
					for (size_t j = 0; j < n; ++j)
					{
						const size_t p = p0 + j;
						out[j] = f.eval(frame, p * size_t(channels) + size_t(c), p, c);
					}
			}

			/// Pixel runs. A form whose channels all come from the same value of a pixel (a one-hot expansion) may
			/// fill every channel of a few pixels at once instead: `evalPixels(frame, out, p0, n, C)` sets out[j·C + c].
			template <typename F, typename = void> struct HasPixelEval : std::false_type
			{
			};
			template <typename F>
			struct HasPixelEval<F, std::void_t<decltype(std::declval<const F&>().evalPixels(
			                           std::declval<const Frame&>(), static_cast<double*>(nullptr), size_t(0), size_t(0), 0))>>
			    : std::true_type
			{
			};

			/// The chunk of a form that prefers channel runs, each value passed through `put(element, value)`.
			template <typename F, typename Put>
			QV_IMAGEMATH_INLINE void evalByChannel(const F& f, const Frame& frame, size_t pixels, int channels, Put&& put)
			{
				double run[kChannelRun];
				if constexpr (HasPixelEval<F>::value)
					if (size_t(channels) <= kChannelRun)
					{
						const size_t step = kChannelRun / size_t(channels);
						for (size_t p0 = 0; p0 < pixels; p0 += step)
						{
							const size_t n = pixels - p0 < step ? pixels - p0 : step;
							f.evalPixels(frame, run, p0, n, channels);
							const size_t first = p0 * size_t(channels);
#pragma omp simd
							for (size_t e = 0; e < n * size_t(channels); ++e)
								put(first + e, run[e]);
						}
						return;
					}
				for (size_t p0 = 0; p0 < pixels; p0 += kChannelRun)
				{
					const size_t n = pixels - p0 < kChannelRun ? pixels - p0 : kChannelRun;
					for (int c = 0; c < channels; ++c)
					{
						evalChannelOf(f, frame, run, p0, n, channels, c);
#pragma omp simd
						for (size_t j = 0; j < n; ++j)
							put((p0 + j) * size_t(channels) + size_t(c), run[j]);
					}
				}
			}

			// A CPU form's eval(frame, e, p, c) gives the value of channel c of pixel p of the chunk; e is that
			// element's index in the node's own channel layout, p·C + c. Forms are copied into locals first:
			// stores to the output cannot alias a local, so constants stay in registers and the loops vectorise.

			// The chunk loops have internal linkage: GCC exports the dispatcher of a cloned function whatever its
			// visibility, and a dispatcher that one library resolves from a program cannot be bound at load time.
			namespace
			{
			template <typename F>
			QV_IMAGEMATH_CLONES void evalChunk(const void* form, const Frame& frameIn, double* out, size_t pixels, int channels)
			{
				const F f = *static_cast<const F*>(form);
				const Frame frame = frameIn;
				if constexpr (PrefersChannelRuns<F>::value)
					evalByChannel(f, frame, pixels, channels, [out](size_t e, double v) { out[e] = v; });
				else if (channels == 1)
				{
#pragma omp simd
					for (size_t j = 0; j < pixels; ++j)
						out[j] = f.eval(frame, j, j, 0);
				}
				else
				{
					size_t e = 0;
					for (size_t p = 0; p < pixels; ++p)
						for (int c = 0; c < channels; ++c, ++e)
							out[e] = f.eval(frame, e, p, c);
				}
			}

			template <typename F, typename T>
			QV_IMAGEMATH_INLINE void evalStoreChunk(const void* form, const Frame& frameIn, T* out, size_t pixels, int channels,
			                                        double shift, double scale)
			{
				// The store rule of floating-point targets (Conversion::store): adding +0.0 makes -0.0 positive.
				const F f = *static_cast<const F*>(form);
				const Frame frame = frameIn;
				if constexpr (PrefersChannelRuns<F>::value)
					evalByChannel(f, frame, pixels, channels,
					              [out, shift, scale](size_t e, double v) { out[e] = static_cast<T>((v + shift) * scale + 0.0); });
				else if (channels == 1)
				{
#pragma omp simd
					for (size_t j = 0; j < pixels; ++j)
						out[j] = static_cast<T>((f.eval(frame, j, j, 0) + shift) * scale + 0.0);
				}
				else
				{
					size_t e = 0;
					for (size_t p = 0; p < pixels; ++p)
						for (int c = 0; c < channels; ++c, ++e)
							out[e] = static_cast<T>((f.eval(frame, e, p, c) + shift) * scale + 0.0);
				}
			}

			/// The eight lanes of a chunk reduction, fed with runs of evaluated values: value j of the chunk goes to
			/// lane j mod 8, the values after the last whole group of eight to lane 0. MinMax keeps the lanes of Min
			/// (acc[0]) and of Max (acc[1]) side by side, so that each extreme is found as its own reduction finds it.
			struct RunLanes
			{
				static constexpr size_t kLanes = 8;
				static_assert(kChannelRun % kLanes == 0, "only the last run may end in a partial group");
				ReduceOp op;
				double l[kLanes];
				double h[kLanes];

				RunLanes(ReduceOp o, const double* acc)
				    : op(o)
				{
					for (size_t k = 0; k < kLanes; ++k)
					{
						l[k] = op == ReduceOp::Sum && k > 0 ? 0.0 : acc[0];
						h[k] = op == ReduceOp::MinMax ? acc[1] : 0.0;
					}
				}
				static QV_IMAGEMATH_INLINE double lower(double v, double a) { return v < a ? v : a; }
				static QV_IMAGEMATH_INLINE double higher(double v, double a) { return v > a ? v : a; }
				QV_IMAGEMATH_INLINE void add(const double* v, size_t n)
				{
					size_t j = 0;
					switch (op)
					{
					case ReduceOp::Sum:
						for (; j + kLanes <= n; j += kLanes)
							for (size_t k = 0; k < kLanes; ++k)
								l[k] += v[j + k];
						for (; j < n; ++j)
							l[0] += v[j];
						return;
					case ReduceOp::Min:
						for (; j + kLanes <= n; j += kLanes)
							for (size_t k = 0; k < kLanes; ++k)
								l[k] = lower(v[j + k], l[k]);
						for (; j < n; ++j)
							l[0] = lower(v[j], l[0]);
						return;
					case ReduceOp::Max:
						for (; j + kLanes <= n; j += kLanes)
							for (size_t k = 0; k < kLanes; ++k)
								l[k] = higher(v[j + k], l[k]);
						for (; j < n; ++j)
							l[0] = higher(v[j], l[0]);
						return;
					case ReduceOp::MinMax:
						for (; j + kLanes <= n; j += kLanes)
							for (size_t k = 0; k < kLanes; ++k)
							{
								l[k] = lower(v[j + k], l[k]);
								h[k] = higher(v[j + k], h[k]);
							}
						for (; j < n; ++j)
						{
							l[0] = lower(v[j], l[0]);
							h[0] = higher(v[j], h[0]);
						}
						return;
					default:
						return;
					}
				}
				QV_IMAGEMATH_INLINE void finish(double* acc) const
				{
					switch (op)
					{
					case ReduceOp::Sum:
						acc[0] = ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
						return;
					case ReduceOp::Min:
						for (size_t k = 0; k < kLanes; ++k)
							acc[0] = lower(l[k], acc[0]);
						return;
					case ReduceOp::Max:
						for (size_t k = 0; k < kLanes; ++k)
							acc[0] = higher(l[k], acc[0]);
						return;
					case ReduceOp::MinMax:
						for (size_t k = 0; k < kLanes; ++k)
						{
							acc[0] = lower(l[k], acc[0]);
							acc[1] = higher(h[k], acc[1]);
						}
						return;
					default:
						return;
					}
				}
			};

			template <typename F>
			QV_IMAGEMATH_INLINE void reduceChunk(const void* form, const Frame& frameIn, size_t n, ReduceOp op, double* acc)
			{
				// Eight lanes in a fixed order: faster than one running value, and still deterministic.
				// A NaN never compares less or greater, so it never replaces an extreme. Values come in runs,
				// channel runs for the forms that prefer them, so that the inner loops vectorise.
				const F f = *static_cast<const F*>(form);
				const Frame frame = frameIn;
				double run[kChannelRun];
				RunLanes lanes(op, acc);
				for (size_t p0 = 0; p0 < n; p0 += kChannelRun)
				{
					const size_t m = n - p0 < kChannelRun ? n - p0 : kChannelRun;
					if constexpr (PrefersChannelRuns<F>::value)
						evalChannelOf(f, frame, run, p0, m, 1, 0);
					else
					{
#pragma omp simd
						for (size_t j = 0; j < m; ++j)
							run[j] = f.eval(frame, p0 + j, p0 + j, 0);
					}
					lanes.add(run, m);
				}
				lanes.finish(acc);
			}

			template <typename F, typename T>
			QV_IMAGEMATH_CLONES void storeChunk(const void* form, const Frame& frame, T* out, size_t pixels, int channels, double shift,
			                                    double scale)
			{
				evalStoreChunk<F, T>(form, frame, out, pixels, channels, shift, scale);
			}

			template <typename F>
			QV_IMAGEMATH_CLONES void reduceChunkEntry(const void* form, const Frame& frame, size_t pixels, ReduceOp op, double* acc)
			{
				reduceChunk<F>(form, frame, pixels, op, acc);
			}

			} // namespace

			/// The loops a caller runs: every caller evaluates, assignments also store, reductions also reduce. The
			/// loops a use does not run stay null and are not compiled for the form: each is three clones.
			enum class KernelUse
			{
				Evaluate,
				Store,
				Reduce
			};

			template <typename F, KernelUse use> ChunkKernels chunkKernels()
			{
				ChunkKernels k;
				k.eval = &evalChunk<F>;
				if constexpr (use == KernelUse::Store)
				{
					k.storeFloat = &storeChunk<F, float>;
					k.storeDouble = &storeChunk<F, double>;
				}
				if constexpr (use == KernelUse::Reduce)
					k.reduce = &reduceChunkEntry<F>;
				k.elementwise = ElementwiseForm<F>::value;
				k.pixelwise = PixelwiseForm<F>::value;
				return k;
			}

			/// Threads an assignment may use when the caller sets no limit.
			int defaultThreadCount();

			/// Runs the element loop of an assignment. `maxThreads` <= 0 uses the default. `copySource` names the
			/// source slot when the expression is that one leaf, so that a plain copy can move whole rows.
			void runAssignment(PrepareContext& ctx, const StoreTarget& target, int exprChannels, const ChunkKernels& kernels,
			                   const void* form, int maxThreads = 0, int copySource = -1);

			/// Runs the element loop of a masked assignment into a whole image: only the elements where the mask (of C
			/// channels) is non-zero are stored, and the expression's sources are loaded and its values computed only
			/// over runs of pixels that hold such an element, so an expensive operand costs nothing where the mask
			/// selects nothing.
			void runMaskedAssignment(PrepareContext& maskCtx, const ChunkKernels& maskKernels, const void* maskForm, PrepareContext& ctx,
			                         const StoreTarget& target, int exprChannels, const ChunkKernels& kernels, const void* form,
			                         int maxThreads = 0);

			/// Reduces an expression per channel (MinMax: the C minima, then the C maxima). Locations, when asked (not
			/// for MinMax), get one (x, y, z, 0) per channel appended, (-1, -1, -1, 0) when no element counted.
			Eigen::VectorXd runReduction(PrepareContext& ctx, int exprChannels, ReduceOp op, const ChunkKernels& kernels, const void* form,
			                             std::vector<Eigen::Vector4i>* locations, int maxThreads = 0);

			/// The reduction of values already computed (pixels in loop order, C channels interleaved), by the
			/// rules of runReduction.
			Eigen::VectorXd reduceValues(const float* values, const LoopShape& shape, int C, ReduceOp op,
			                             std::vector<Eigen::Vector4i>* locations);

			/// Receives the values of an expression chunk by chunk, from several threads at once. Every work unit
			/// (rows of one slice, fixed by the geometry alone) is visited by one thread, chunk after chunk in
			/// element order.
			class ValueScan
			{
			public:
				virtual ~ValueScan() = default;
				/// Before the loop over a frame: the threads (ids 0 .. threads - 1), work units and channels.
				virtual void begin(int frame, int threads, int64_t units, int channels) = 0;
				/// The values of a chunk's pixels, channels interleaved.
				virtual void visit(int thread, int64_t unit, const ChunkRef& chunk, const double* values, int channels) = 0;
			};

			/// Streams the values of an expression into a scan: every unit, or units [unitBegin, unitEnd).
			void runScan(PrepareContext& ctx, int exprChannels, const ChunkKernels& kernels, const void* form, ValueScan& scan, int frame,
			             int64_t unitBegin = 0, int64_t unitEnd = -1);

			/// The value of one element (x, y, z, c) of the loop.
			double evaluateOne(PrepareContext& ctx, int exprChannels, const ChunkKernels& kernels, const void* form, int x, int y, int z,
			                   int c);

			/// Starting value of a reduction (of Min for MinMax).
			double reductionStart(ReduceOp op);
			/// The reduction that gives value i of a result of C channels: MinMax gives the minima, then the maxima.
			inline ReduceOp reductionPart(ReduceOp op, Eigen::Index i, Eigen::Index C)
			{
				return op != ReduceOp::MinMax ? op : i < C ? ReduceOp::Min : ReduceOp::Max;
			}
		} // namespace internal
	}     // namespace ImageMath
} // namespace Quorvane
