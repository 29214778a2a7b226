#include "host/imaging/algorithms/ConnectedComponentsAlgorithm.h"

#include "host/core/CpuDispatch.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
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
		const char* const kCategory = "ConnectedComponentsAlgorithm";

		/// The foreground runs of every row of one channel: run k covers [x0[k], x1[k]) of its row; runs are
		/// numbered in memory order, row r owning [first[r], first[r + 1]).
		struct Runs
		{
			std::vector<int32_t> x0, x1;
			std::vector<uint64_t> first;
			size_t size() const { return x0.size(); }
		};
	} // namespace

	/// Buffers of one labelling, kept between runs: a cached algorithm then reuses memory it has touched.
	struct ConnectedComponentsAlgorithm::Workspace
	{
		Runs runs;
		std::vector<uint32_t> perRow;
		std::vector<uint64_t> bits; ///< foreground bits of every row, words per row
		size_t words = 0;
		std::vector<uint32_t> parent; ///< the root of each run once labelled
		std::vector<uint64_t> size;   ///< by root: the component's size, then its rank if kept (kKept set)
		std::vector<std::vector<uint32_t>> roots; ///< component roots, in memory order, per range of runs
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
			w.perRow.resize(size_t(rows));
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
					w.perRow[size_t(r)] = countRuns(rowBits, w.words);
				}
			}
			Runs& runs = w.runs;
			runs.first.resize(size_t(rows) + 1);
			runs.first[0] = 0;
			for (int64_t r = 0; r < rows; ++r)
				runs.first[size_t(r) + 1] = runs.first[size_t(r)] + w.perRow[size_t(r)];
			runs.x0.resize(runs.first.back());
			runs.x1.resize(runs.first.back());
		}

		/// The runs of rows [r0, r1) from their bits (an eighth of the image's bytes at most), straight to their
		/// places: a run starts where a bit is set after a clear one and ends where it is clear after a set one.
		/// The bits past the row's end are clear, so a run reaching it ends there.
		void writeRuns(Workspace& w, int64_t r0, int64_t r1)
		{
			Runs& runs = w.runs;
			int32_t* s = runs.x0.data() + runs.first[size_t(r0)];
			int32_t* e = runs.x1.data() + runs.first[size_t(r0)];
			for (int64_t r = r0; r < r1; ++r)
			{
				const uint64_t* rowBits = w.bits.data() + size_t(r) * w.words;
				uint64_t carry = 0;
				for (size_t word = 0; word < w.words; ++word)
				{
					const uint64_t bits = rowBits[word];
					const uint64_t edges = bits ^ ((bits << 1) | carry);
					carry = bits >> 63;
					const int32_t x0 = int32_t(word * 64);
					// Starts and ends apart: which list an edge joins would be a coin toss for the branch predictor.
					for (uint64_t m = edges & bits; m; m &= m - 1)
						*s++ = x0 + __builtin_ctzll(m);
					for (uint64_t m = edges & ~bits; m; m &= m - 1)
						*e++ = x0 + __builtin_ctzll(m);
				}
				if (carry)
					*e++ = int32_t(w.words * 64);
			}
		}

		/// Union-find over runs in which every link points to the smaller index, so that the root of a
		/// component is its first run in memory order whatever order the unions come in. Links are set by
		/// compare-and-swap on roots only, so that threads may unite runs of the same trees at once.
		struct Forest
		{
			std::vector<uint32_t>& parent;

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
			const uint64_t* first = w.runs.first.data();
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

		/// The component root of every run, in place of its parent, and the size of every component, by its
		/// root; the roots in memory order. Chunks of rows write their runs and join them in parallel (their runs
		/// are theirs alone), then the rows that meet across chunk borders, all at once.
		void componentRoots(Workspace& w, int width, int height, int64_t rows)
		{
			const Runs& runs = w.runs;
			const int chunks = chunkCount(rows, width);
			w.parent.resize(runs.size());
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
				writeRuns(w, r0, r1);
				for (uint64_t i = runs.first[size_t(r0)]; i < runs.first[size_t(r1)]; ++i)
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
			// From here the forest only shortens: ranges of runs replace each parent with its root in memory order
			// (a parent inside the range is a root already) and sum the component sizes on the way. Threads walking
			// through another range see a parent or a root there, both on the way to the same root. A range adds to
			// the roots inside it (a root is its component's first run, met and zeroed before any of its other
			// runs) and keeps what belongs to roots before it (components reaching back across its start).
			const int64_t n = static_cast<int64_t>(runs.size());
			const int parts = n > kParallelPixels ? omp_get_max_threads() : 1;
			std::vector<uint64_t>& size = w.size;
			size.resize(runs.size());
			w.roots.resize(size_t(parts));
			std::vector<std::vector<std::pair<uint32_t, uint64_t>>> earlier(static_cast<size_t>(parts));
#pragma omp parallel for schedule(static) if (parts > 1)
			for (int k = 0; k < parts; ++k)
			{
				const int64_t i0 = n * k / parts, i1 = n * (k + 1) / parts;
				auto& roots = w.roots[size_t(k)];
				roots.resize(size_t(i1 - i0));
				size_t found = 0;
				for (int64_t i = i0; i < i1; ++i)
				{
					uint32_t r = f.load(uint32_t(i));
					if (int64_t(r) >= i0)
						r = f.load(r);
					else
						r = f.root(r);
					__atomic_store_n(&w.parent[size_t(i)], r, __ATOMIC_RELAXED);
					size[size_t(i)] = 0;
					roots[found] = r;
					found += r == uint32_t(i);
					const uint64_t length = uint64_t(runs.x1[size_t(i)] - runs.x0[size_t(i)]);
					if (int64_t(r) >= i0)
						size[r] += length;
					else
						earlier[size_t(k)].emplace_back(r, length);
				}
				roots.resize(found);
			}
			for (const auto& list : earlier)
				for (const auto& [r, length] : list)
					size[r] += length;
		}

		/// Marks the size entry of a kept component, whose low bits then hold its rank: sizes never reach it.
		constexpr uint64_t kKept = uint64_t(1) << 63;

		/// The rank held by a size entry; 0 for a dropped component.
		uint32_t keptRank(uint64_t entry) { return entry & kKept ? uint32_t(entry) : 0; }

		/// The rank (1 = first kept) of every kept component, by its root run, in place of its size.
		void rankComponents(Workspace& w, int minSize, int maxSize, int maxNumber, bool needOrder)
		{
			const uint64_t* const size = w.size.data();
			const int parts = static_cast<int>(w.roots.size());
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
				const uint32_t* i = w.roots[size_t(k)].data();
				const uint32_t* const end = i + w.roots[size_t(k)].size();
				if (few)
				{
					if (maxNumber == 0)
						continue;
					// Roots come in increasing order, so a later one of the same size as the last kept loses the
					// tie: only sizes above that one's (the bar, once the list is full) can enter.
					uint64_t bar = smallest;
					bool full = false;
					for (; i != end; ++i)
					{
						const uint64_t s = size[*i];
						if (s < bar || s > largest || (full && s == bar))
							continue;
						offer(list, *i);
						full = list.size() == size_t(maxNumber);
						if (full)
							bar = size[list.back()];
					}
				}
				else
					for (; i != end; ++i)
						if (size[*i] >= smallest && size[*i] <= largest)
							list.push_back(*i);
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
				w.size[kept[k]] = kKept | uint64_t(k + 1);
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
			fail(IncompatibleInput, kCategory, "No input image set");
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
				const Runs& runs = w.runs;
				if (runs.size() >= std::numeric_limits<uint32_t>::max())
				{
					fail(Error, kCategory, "The image holds too many foreground runs");
					return;
				}
				componentRoots(w, d.width, d.height, rows);
				rankComponents(w, p_minComponentSize.value(), p_maxComponentSize.value(), p_maxNumberComponents.value(), indices);
				const std::vector<uint32_t>& root = w.parent;
				const std::vector<uint64_t>& rankOrSize = w.size;
				const auto* src = static_cast<const unsigned char*>(in.data());
				auto* dst = static_cast<unsigned char*>(result->mem()->data());
#pragma omp parallel for schedule(static) if (rows * d.width >= kParallelPixels)
				for (int64_t r = 0; r < rows; ++r)
				{
					const size_t rowStart = size_t(r) * size_t(d.width);
					size_t written = rowStart; // one channel: the gaps before kept runs are cleared on the way
					for (uint64_t k = runs.first[size_t(r)]; k < runs.first[size_t(r) + 1]; ++k)
					{
						const uint32_t kept = keptRank(rankOrSize[root[k]]);
						if (!kept)
							continue;
						const size_t pixel0 = rowStart + size_t(runs.x0[k]);
						const size_t pixel1 = rowStart + size_t(runs.x1[k]);
						if (C == 1)
						{
							std::memset(dst + written * outSize, 0, (pixel0 - written) * outSize);
							written = pixel1;
						}
						if (indices)
							for (size_t p = pixel0; p < pixel1; ++p)
								reinterpret_cast<uint32_t*>(dst)[p * size_t(C) + size_t(c)] = kept;
						else if (C == 1)
							std::memcpy(dst + pixel0 * outSize, src + pixel0 * inSize, (pixel1 - pixel0) * inSize);
						else
							for (size_t p = pixel0; p < pixel1; ++p)
								std::memcpy(dst + (p * size_t(C) + size_t(c)) * outSize, src + (p * size_t(C) + size_t(c)) * inSize,
								            inSize);
					}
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
