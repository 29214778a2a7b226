#include "host/imaging/algorithms/ConnectedComponentsAlgorithm.h"

#include "host/core/CpuDispatch.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/imaging/PixelMemoryPool.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <type_traits>
#include <vector>

namespace Quorvane
{
	namespace
	{
		const char* const kConnectedComponentsAlgorithmCategory = "ConnectedComponentsAlgorithm";

	} // namespace

	/// Buffers of one labelling, kept between runs: a cached algorithm then reuses memory it has touched.
	struct ConnectedComponentsAlgorithm::Workspace
	{
		// The foreground runs of one channel are numbered in memory order, row r owning [first[r], first[r + 1]);
		// where they start and end is read again from the bits when needed. Fresh memory costs more than the
		// work on a fragmented mask, so that per run only its parent and its component's size are kept, in
		// pooled arrays that nothing clears before they are written; sizes take 32 bits where they fit.
		PooledArray<uint64_t> bits; ///< foreground bits of every row, words per row
		size_t words = 0;
		PooledArray<uint64_t> first;  ///< the first run of every row, and the run count last
		PooledArray<uint32_t> parent; ///< the root of each run once labelled
		/// By root: the component's size, then its rank if kept (kKept set). One of them is used, by image size.
		PooledArray<uint32_t> size32;
		PooledArray<uint64_t> size64;
		uint64_t runCount() const { return first.back(); }
	};

	namespace
	{
		using Workspace = ConnectedComponentsAlgorithm::Workspace;

		/// Below this many pixels threads cost more than they save.
		constexpr int64_t kParallelPixels = 1 << 16;

		/// Rows in contiguous chunks, a few per thread; one chunk for small images.
		int chunkCount(int64_t rows, int width)
		{
			if (rows * width < kParallelPixels)
				return 1;
			return static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(rows, 4 * int64_t(omp_get_max_threads()))));
		}

		// Run counts and run numbering are popcounts: QV_POPCOUNT_CLONES builds them with the hardware instruction
		// too, chosen at load time where the processor has it.

		/// The runs in a row's foreground bits: a run starts where a bit is set after a clear one.
		QV_POPCOUNT_CLONES uint32_t countRuns(const uint64_t* bits, size_t words)
		{
			uint32_t count = 0;
			uint64_t carry = 0;
			for (size_t k = 0; k < words; ++k)
			{
				count += uint32_t(__builtin_popcountll(bits[k] & ~((bits[k] << 1) | carry)));
				carry = bits[k] >> 63;
			}
			return count;
		}

		/// One read of the channel: the foreground bits of every row and its run count, so that the runs'
		/// places are known before they are written. A pixel is foreground where its intensity exceeds the
		/// threshold.
		template <typename T> void findRuns(Workspace& w, const MemImage& image, int channel, double threshold)
		{
			const ImageDescriptor& d = image.descriptor();
			const int W = d.width, C = d.channels;
			const int64_t rows = int64_t(d.height) * d.slices;
			const T* data = static_cast<const T*>(image.data());
			// Compared in stored units: (s / scale − shift > t) is (s > (t + shift)·scale) for a positive scale
			// and (s < (t + shift)·scale) for a negative one; a zero scale leaves nothing in the foreground.
			const double scale = d.scale, stored = (threshold + d.shift) * scale;
			const double lowest = double(std::numeric_limits<T>::lowest()), highest = double(std::numeric_limits<T>::max());
			// Integers compare with integers, so that the flag loop vectorises: s > x is s >= floor(x) + 1.
			bool above = scale > 0, none = scale == 0 || std::isnan(stored), all = false;
			T bound = T(0);
			if constexpr (std::is_integral_v<T>)
			{
				const double b = above ? std::floor(stored) + 1.0 : std::ceil(stored) - 1.0; // s >= b, or s <= b
				if (above ? b > highest : b < lowest)
					none = true;
				else if (above ? b <= lowest : b >= highest)
					all = true;
				else
					bound = T(b);
			}
			else
			{
				// The nearest value of T on the near side of the limit keeps the comparison exact.
				bound = T(stored);
				if (above && double(bound) > stored)
					bound = std::nextafter(bound, -std::numeric_limits<T>::infinity());
				if (!above && double(bound) < stored)
					bound = std::nextafter(bound, std::numeric_limits<T>::infinity());
			}
			const int chunks = chunkCount(rows, W);
			w.first.resize(size_t(rows) + 1);
			w.words = (size_t(W) + 63) / 64;
			w.bits.resize(size_t(rows) * w.words);
#pragma omp parallel for schedule(static) if (chunks > 1)
			for (int k = 0; k < chunks; ++k)
			{
				// Per row, 64 pixels at a time: their foreground bits, then the run edges where a bit differs from
				// the one before it.
				// The comparison is chosen once per block of 64 pixels, so that each flag loop is branch-free.
				const auto flagRow = [&](const T* px, int count, uint8_t* flags)
				{
					const auto fill = [&](auto fg)
					{
						if (count == 64 && C == 1)
						{
#pragma omp simd
							for (int b = 0; b < 64; ++b)
								flags[b] = uint8_t(fg(px[b]));
						}
						else
							for (int b = 0; b < count; ++b)
								flags[b] = uint8_t(fg(px[size_t(b) * size_t(C)]));
					};
					if (none || all)
						std::fill(flags, flags + count, uint8_t(all));
					else if constexpr (std::is_integral_v<T>)
						above ? fill([&](T v) { return v >= bound; }) : fill([&](T v) { return v <= bound; });
					else
						above ? fill([&](T v) { return v > bound; }) : fill([&](T v) { return v < bound; });
				};
				const int64_t r0 = rows * k / chunks, r1 = rows * (k + 1) / chunks;
				for (int64_t r = r0; r < r1; ++r)
				{
					const T* row = data + size_t(r) * size_t(W) * size_t(C) + size_t(channel);
					uint64_t* rowBits = w.bits.data() + size_t(r) * w.words;
					for (int x0 = 0; x0 < W; x0 += 64)
					{
						const int n = std::min(64, W - x0);
						// Flags a byte each (a loop the compiler vectorises), then eight bytes folded into eight bits
						// by one multiplication: byte i lands on bit 56 + i without carries (bytes read little-endian).
						static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "flag bytes are read little-endian");
						alignas(8) uint8_t flags[64];
						flagRow(row + size_t(x0) * size_t(C), n, flags);
						std::fill(flags + n, flags + 64, uint8_t(0));
						uint64_t bits = 0;
						for (int j = 0; j < 8; ++j)
						{
							uint64_t bytes;
							std::memcpy(&bytes, flags + 8 * j, 8);
							bits |= ((bytes * 0x0102040810204080ull) >> 56) << (8 * j);
						}
						rowBits[x0 / 64] = bits;
					}
					w.first[size_t(r) + 1] = countRuns(rowBits, w.words);
				}
			}
			w.first[0] = 0;
			for (int64_t r = 0; r < rows; ++r)
				w.first[size_t(r) + 1] += w.first[size_t(r)];
		}

		/// Calls f(x0, x1) for each foreground run [x0, x1) of a row, in order, from the row's bits: a run starts
		/// where a bit is set after a clear one and ends where it is clear after a set one. The bits past the row's
		/// end are clear, so a run reaching it ends there.
		template <typename F> __attribute__((always_inline)) inline void forEachRun(const uint64_t* rowBits, size_t words, F&& f)
		{
			uint64_t carry = 0;
			bool open = false;
			int32_t start = 0;
			for (size_t word = 0; word < words; ++word)
			{
				const uint64_t bits = rowBits[word];
				const uint64_t edges = bits ^ ((bits << 1) | carry);
				carry = bits >> 63;
				if (!edges)
					continue;
				const int32_t x0 = int32_t(word * 64);
				// Starts and ends apart: which list an edge joins would be a coin toss for the branch predictor.
				int32_t starts[64], ends[64];
				int ns = 0, ne = 0;
				for (uint64_t m = edges & bits; m; m &= m - 1)
					starts[ns++] = x0 + __builtin_ctzll(m);
				for (uint64_t m = edges & ~bits; m; m &= m - 1)
					ends[ne++] = x0 + __builtin_ctzll(m);
				int e = 0;
				if (open && ne > 0)
				{
					f(start, ends[e++]);
					open = false;
				}
				for (int k = 0; k < ns; ++k)
				{
					if (e < ne)
						f(starts[k], ends[e++]);
					else
					{
						start = starts[k];
						open = true;
					}
				}
			}
			if (open)
				f(start, int32_t(words * 64));
		}

		/// Union-find over runs in which every link points to the smaller index, so that the root of a
		/// component is its first run in memory order whatever order the unions come in. Links are set by
		/// compare-and-swap on roots only, so that threads may unite runs of the same trees at once.
		struct Forest
		{
			PooledArray<uint32_t>& parent;

			uint32_t load(uint32_t i) const { return __atomic_load_n(&parent[i], __ATOMIC_RELAXED); }
			/// Without path halving: for readers whose writes would only disturb other threads.
			uint32_t root(uint32_t i) const
			{
				for (uint32_t p = load(i); p != i; p = load(i))
					i = p;
				return i;
			}
			/// With path halving: a node that is not a root never becomes one again, so pointing it at its
			/// grandparent is safe whatever other threads do.
			uint32_t find(uint32_t i)
			{
				for (uint32_t p = load(i); p != i; p = load(i))
				{
					const uint32_t g = load(p);
					if (g != p)
						__atomic_store_n(&parent[i], g, __ATOMIC_RELAXED);
					i = g;
				}
				return i;
			}
			/// Unites the trees of two roots (or former roots: a failed link looks for them again).
			void uniteRoots(uint32_t a, uint32_t b)
			{
				for (;;)
				{
					if (a == b)
						return;
					if (a < b)
						std::swap(a, b);
					uint32_t expected = a; // a is linked below b only while it is still a root
					if (__atomic_compare_exchange_n(&parent[a], &expected, b, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
						return;
					a = find(a);
					b = find(b);
				}
			}
		};

		/// Unites the overlapping runs of a row with those of an earlier row (face neighbours), from the rows'
		/// foreground bits: each stretch where both rows are set lies in one run of each, numbered by the run
		/// starts before it, so that no run pair is visited without a union to make.
		QV_POPCOUNT_CLONES void uniteRows(Forest& f, const Workspace& w, int64_t row, int64_t earlier)
		{
			const uint64_t* first = w.first.data();
			uint64_t a = first[row], b = first[earlier]; // the next run start of each row
			if (a == first[row + 1] || b == first[earlier + 1])
				return;
			const size_t words = w.words;
			const uint64_t* rowA = w.bits.data() + size_t(row) * words;
			const uint64_t* rowB = w.bits.data() + size_t(earlier) * words;
			uint64_t carryA = 0, carryB = 0, carryO = 0;
			for (size_t k = 0; k < words; ++k)
			{
				const uint64_t A = rowA[k], B = rowB[k], O = A & B;
				const uint64_t startsA = A & ~((A << 1) | carryA), startsB = B & ~((B << 1) | carryB);
				for (uint64_t m = O & ~((O << 1) | carryO); m; m &= m - 1)
				{
					const uint64_t upTo = (m & (0 - m)) * 2 - 1; // the bits up to the stretch's first, all for bit 63
					const uint64_t i = a + uint64_t(__builtin_popcountll(startsA & upTo)) - 1;
					const uint64_t j = b + uint64_t(__builtin_popcountll(startsB & upTo)) - 1;
					f.uniteRoots(f.find(uint32_t(i)), f.find(uint32_t(j)));
				}
				a += uint64_t(__builtin_popcountll(startsA));
				b += uint64_t(__builtin_popcountll(startsB));
				carryA = A >> 63;
				carryB = B >> 63;
				carryO = O >> 63;
			}
		}

		/// Marks the size entry of a kept component, whose low bits then hold its rank: sizes never reach it.
		template <typename S> constexpr S kKept = S(1) << (8 * sizeof(S) - 1);

		/// The sizes of a workspace in entries of S: 32 bits where a channel has fewer pixels than kKept<uint32_t>.
		template <typename S> PooledArray<S>& sizes(Workspace& w)
		{
			if constexpr (std::is_same_v<S, uint32_t>)
				return w.size32;
			else
				return w.size64;
		}

		/// The component root of every run, in place of its parent, and the size of every component, by its
		/// root. Chunks of rows join their runs in parallel (their runs are theirs alone), then the rows that meet
		/// across chunk borders, all at once.
		template <typename S> void componentRoots(Workspace& w, int width, int height, int64_t rows)
		{
			const int chunks = chunkCount(rows, width);
			const PooledArray<uint64_t>& first = w.first;
			w.parent.resize(w.runCount());
			Forest f{w.parent};
			const auto partners = [&](int64_t r, int64_t lowest, auto&& join)
			{
				if (r % height != 0 && r - 1 >= lowest)
					join(r - 1);
				if (r - height >= lowest)
					join(r - height);
			};
#pragma omp parallel for schedule(static) if (chunks > 1)
			for (int k = 0; k < chunks; ++k)
			{
				const int64_t r0 = rows * k / chunks, r1 = rows * (k + 1) / chunks;
				for (uint64_t i = first[size_t(r0)]; i < first[size_t(r1)]; ++i)
					w.parent[i] = uint32_t(i);
				for (int64_t r = r0; r < r1; ++r)
					partners(r, r0, [&](int64_t other) { uniteRows(f, w, r, other); });
			}
			// Rows of the border zones, each with its partners in earlier chunks.
			const int64_t zone = std::min<int64_t>(height, rows);
			const int64_t borderRows = int64_t(chunks - 1) * zone;
#pragma omp parallel for schedule(dynamic, 16) if (chunks > 1)
			for (int64_t b = 0; b < borderRows; ++b)
			{
				const int k = int(b / zone) + 1;
				const int64_t r0 = rows * k / chunks, r = r0 + b % zone;
				if (r >= rows)
					continue;
				if (r % height != 0 && r - 1 < r0)
					uniteRows(f, w, r, r - 1);
				if (r - height >= 0 && r - height < r0)
					uniteRows(f, w, r, r - height);
			}
			// From here the forest only shortens: ranges of rows replace the parent of each of their runs with its
			// root in memory order (a parent inside the range is a root already) and sum the component sizes on the
			// way. Threads walking through another range see a parent or a root there, both on the way to the same
			// root. A range sets the size of the roots inside it (a root is its component's first run, met before
			// any of its other runs), adds to them, and keeps what belongs to roots before it (components reaching
			// back across its start), summed per root in a small table first: a component spanning the image would
			// otherwise leave an entry for nearly every run.
			const int parts = int64_t(w.runCount()) > kParallelPixels ? omp_get_max_threads() : 1;
			PooledArray<S>& size = sizes<S>(w);
			size.resize(w.runCount());
			std::vector<std::vector<std::pair<uint32_t, S>>> earlier(static_cast<size_t>(parts));
			constexpr uint32_t kTable = 256, kFree = std::numeric_limits<uint32_t>::max();
#pragma omp parallel for schedule(static) if (parts > 1)
			for (int k = 0; k < parts; ++k)
			{
				const int64_t r0 = rows * k / parts, r1 = rows * (k + 1) / parts;
				const uint64_t i0 = first[size_t(r0)];
				uint64_t i = i0;
				std::pair<uint32_t, S> table[kTable];
				std::fill(table, table + kTable, std::make_pair(kFree, S(0)));
				const auto addEarlier = [&](uint32_t root, S length)
				{
					auto& slot = table[(root * 0x9E3779B1u) >> 24];
					if (slot.first != root)
					{
						if (slot.first != kFree)
							earlier[size_t(k)].push_back(slot);
						slot = {root, 0};
					}
					slot.second += length;
				};
				for (int64_t r = r0; r < r1; ++r)
					forEachRun(w.bits.data() + size_t(r) * w.words, w.words,
					           [&](int32_t x0, int32_t x1)
					           {
						           uint32_t root = f.load(uint32_t(i));
						           root = root >= i0 ? f.load(root) : f.root(root);
						           __atomic_store_n(&w.parent[size_t(i)], root, __ATOMIC_RELAXED);
						           const S length = S(x1 - x0);
						           if (root == i)
							           size[i] = length;
						           else if (root >= i0)
							           size[root] += length;
						           else
							           addEarlier(root, length);
						           ++i;
					           });
				for (const auto& slot : table)
					if (slot.first != kFree)
						earlier[size_t(k)].push_back(slot);
			}
			for (const auto& list : earlier)
				for (const auto& [r, length] : list)
					size[r] += length;
		}

		/// Up to this many kept components the output pass looks their roots up in a sorted list.
		constexpr size_t kFewKept = 16;

		/// The rank held by a size entry; 0 for a dropped component.
		template <typename S> uint32_t keptRank(S entry) { return entry & kKept<S> ? uint32_t(entry & ~kKept<S>) : 0; }

		/// The rank (1 = first kept) of every kept component, by its root run, in place of its size; the kept roots
		/// in rank order.
		template <typename S> std::vector<uint32_t> rankComponents(Workspace& w, int minSize, int maxSize, int maxNumber, bool needOrder)
		{
			const S* const size = sizes<S>(w).data();
			const uint32_t* const root = w.parent.data();
			const int64_t n = int64_t(w.runCount());
			const int parts = n > kParallelPixels ? omp_get_max_threads() : 1;
			// Size limits as one closed range, read from locals so that the scan keeps them in registers.
			const uint64_t smallest = minSize < 0 ? 0 : uint64_t(minSize);
			const uint64_t largest = maxSize < 0 ? std::numeric_limits<uint64_t>::max() : uint64_t(maxSize);
			// Largest first; ties by the first pixel, which the root run holds.
			const auto before = [size](uint32_t a, uint32_t b) { return size[a] != size[b] ? size[a] > size[b] : a < b; };
			// A few largest are kept in order while scanning, without listing every component; each range of
			// runs keeps its own, merged afterwards (the order is total, so the ranges do not change the result).
			const bool few = maxNumber >= 0 && maxNumber <= 64;
			const auto offer = [&](std::vector<uint32_t>& kept, uint32_t i)
			{
				if (kept.size() == size_t(maxNumber) && (maxNumber == 0 || !before(i, kept.back())))
					return;
				kept.insert(std::upper_bound(kept.begin(), kept.end(), i, before), i);
				if (kept.size() > size_t(maxNumber))
					kept.pop_back();
			};
			std::vector<std::vector<uint32_t>> found(static_cast<size_t>(parts));
#pragma omp parallel for schedule(static) if (parts > 1)
			for (int k = 0; k < parts; ++k)
			{
				std::vector<uint32_t>& list = found[size_t(k)];
				const uint32_t i0 = uint32_t(n * k / parts), i1 = uint32_t(n * (k + 1) / parts);
				if (few)
				{
					if (maxNumber == 0)
						continue;
					// Roots come in increasing order, so a later one of the same size as the last kept loses the
					// tie: only sizes above that one's (the bar, once the list is full) can enter.
					uint64_t bar = smallest;
					bool full = false;
					for (uint32_t i = i0; i < i1; ++i)
					{
						if (root[i] != i)
							continue;
						const uint64_t s = size[i];
						if (s < bar || s > largest || (full && s == bar))
							continue;
						offer(list, i);
						full = list.size() == size_t(maxNumber);
						if (full)
							bar = size[list.back()];
					}
				}
				else
					for (uint32_t i = i0; i < i1; ++i)
						if (root[i] == i && size[i] >= smallest && size[i] <= largest)
							list.push_back(i);
			}
			std::vector<uint32_t> kept;
			for (const auto& list : found)
				for (uint32_t i : list)
				{
					if (few)
						offer(kept, i);
					else
						kept.push_back(i);
				}
			if (!few)
			{
				if (maxNumber >= 0 && size_t(maxNumber) < kept.size())
				{
					std::nth_element(kept.begin(), kept.begin() + maxNumber, kept.end(), before);
					kept.resize(size_t(maxNumber));
					needOrder = true;
				}
				if (needOrder)
					std::sort(kept.begin(), kept.end(), before);
			}
			for (size_t k = 0; k < kept.size(); ++k)
				sizes<S>(w)[kept[k]] = kKept<S> | S(k + 1);
			return kept;
		}
	} // namespace

	ConnectedComponentsAlgorithm::ConnectedComponentsAlgorithm(const SharedImageSet* input)
	    : m_input(input)
	    , m_workspace(std::make_unique<Workspace>())
	{
	}

	ConnectedComponentsAlgorithm::~ConnectedComponentsAlgorithm() = default;

	bool ConnectedComponentsAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		return AlgorithmUtils::createOnImageSets<ConnectedComponentsAlgorithm>(data, out);
	}

	void ConnectedComponentsAlgorithm::compute()
	{
		start();
		if (!m_input || m_input->empty())
		{
			fail(IncompatibleInput, kConnectedComponentsAlgorithmCategory, "No input image set");
			return;
		}
		const bool indices = p_outputComponentIndices.value();
		int steps = 0;
		for (const auto& frame : m_input->images())
			steps += frame->descriptor().channels;
		Progress::Task task(m_progress, steps, "Connected components");

		auto output = m_input->clone(SharedImageSet::CloneWithoutFrames);
		for (const auto& frame : m_input->images())
		{
			const MemImage& in = *frame->mem();
			ImageDescriptor d = in.descriptor();
			if (indices)
			{
				d.pixelType = PixelType::UInt;
				d.shift = 0.0;
				d.scale = 1.0;
			}
			// One channel is written whole, row by row; more are cleared first and written where kept.
			auto result = std::make_shared<SharedImage>(MemImage::create(d, d.channels == 1 ? MemImage::Fill::Uninitialized : MemImage::Fill::Zeros));
			result->setMatrix(frame->matrix());
			result->setModality(frame->modality());
			const int C = d.channels;
			const int64_t rows = int64_t(d.height) * d.slices;
			const size_t inSize = in.descriptor().typeSize(), outSize = d.typeSize();
			for (int c = 0; c < C; ++c)
			{
				if (task.wasCanceled())
				{
					setStatus(Canceled);
					return;
				}
				Workspace& w = *m_workspace;
				dispatchPixelType(in.descriptor().pixelType, [&](auto tag) { findRuns<decltype(tag)>(w, in, c, p_threshold.value()); });
				if (w.runCount() >= std::numeric_limits<uint32_t>::max())
				{
					fail(Error, kConnectedComponentsAlgorithmCategory, "The image holds too many foreground runs");
					return;
				}
				const bool narrow = uint64_t(rows) * uint64_t(d.width) < uint64_t(kKept<uint32_t>);
				const auto label = [&](auto tag)
				{
					using S = decltype(tag);
					componentRoots<S>(w, d.width, d.height, rows);
					return rankComponents<S>(w, p_minComponentSize.value(), p_maxComponentSize.value(), p_maxNumberComponents.value(),
					                         indices);
				};
				const std::vector<uint32_t> kept = narrow ? label(uint32_t()) : label(uint64_t());
				// A few kept components are found by their roots, without reading the size entries (one far
				// place per run).
				std::vector<std::pair<uint32_t, uint32_t>> keptRoots;
				if (kept.size() <= kFewKept)
				{
					for (size_t k = 0; k < kept.size(); ++k)
						keptRoots.emplace_back(kept[k], uint32_t(k + 1));
					std::sort(keptRoots.begin(), keptRoots.end());
				}
				const auto rankOf = [&](uint32_t run) -> uint32_t
				{
					if (kept.size() > kFewKept)
						return narrow ? keptRank(w.size32[run]) : keptRank(w.size64[run]);
					const auto it = std::lower_bound(keptRoots.begin(), keptRoots.end(), std::make_pair(run, uint32_t(0)));
					return it != keptRoots.end() && it->first == run ? it->second : 0;
				};
				const PooledArray<uint32_t>& root = w.parent;
				const auto* src = static_cast<const unsigned char*>(in.data());
				auto* dst = static_cast<unsigned char*>(result->mem()->data());
#pragma omp parallel for schedule(static) if (rows * d.width >= kParallelPixels)
				for (int64_t r = 0; r < rows; ++r)
				{
					const size_t rowStart = size_t(r) * size_t(d.width);
					size_t written = rowStart; // one channel: the gaps before kept runs are cleared on the way
					uint64_t k = w.first[size_t(r)];
					forEachRun(w.bits.data() + size_t(r) * w.words, w.words, [&](int32_t x0, int32_t x1)
					{
						const uint32_t rank = rankOf(root[k++]);
						if (!rank)
							return;
						const size_t pixel0 = rowStart + size_t(x0);
						const size_t pixel1 = rowStart + size_t(x1);
						if (C == 1)
						{
							std::memset(dst + written * outSize, 0, (pixel0 - written) * outSize);
							written = pixel1;
						}
						if (indices)
							for (size_t p = pixel0; p < pixel1; ++p)
								reinterpret_cast<uint32_t*>(dst)[p * size_t(C) + size_t(c)] = rank;
						else if (C == 1)
							std::memcpy(dst + pixel0 * outSize, src + pixel0 * inSize, (pixel1 - pixel0) * inSize);
						else
							for (size_t p = pixel0; p < pixel1; ++p)
								std::memcpy(dst + (p * size_t(C) + size_t(c)) * outSize, src + (p * size_t(C) + size_t(c)) * inSize,
								            inSize);
					});
					if (C == 1)
						std::memset(dst + written * outSize, 0, (rowStart + size_t(d.width) - written) * outSize);
				}
				task.incrementStep();
			}
			result->setDirtyMem();
			output->add(result);
		}
		succeed(std::move(output));
	}

} // namespace Quorvane
