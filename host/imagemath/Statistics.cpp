#include "host/imagemath/Statistics.h"

#include <fmt/core.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace Quorvane
{
	namespace ImageMath
	{
		uint64_t Histogram::total() const
		{
			uint64_t n = below + above;
			for (uint64_t c : counts)
				n += c;
			return n;
		}

		namespace
		{
			constexpr size_t kLabelValues = 256;
			constexpr size_t kPairs = kLabelValues * kLabelValues;
			// Neighbouring voxels of a label map mostly hold the same pair, and an increment waits for the one before
			// it to the same counter: consecutive elements count in tables of their own (lanes), so that runs overlap.
			constexpr size_t kJointLanes = 4;
			// The lanes lie 128 bytes off a multiple of 4 KiB apart: a pair's counters in two lanes would otherwise
			// look like one address to the store forwarding and wait for each other anyway.
			constexpr size_t kJointLane = kPairs + 16;
			constexpr size_t kJointTable = kJointLanes * kJointLane;
			/// Elements per block: pair keys of a block stay in the L1 cache.
			constexpr int64_t kJointBlock = 4096;
			// Below this many elements the count stays on the calling thread.
			constexpr int64_t kJointParallelElements = int64_t(1) << 17;

			/// Counts n ≤ kJointBlock pairs into a thread's lanes. A table's rows (the pairs of one value of the first
			/// image) are cleared when that value first occurs (`ready` rows are), so that a thread clears and the
			/// merge reads only the rows of values that occur.
			void countPairs(const uint8_t* a, const uint8_t* b, size_t n, uint64_t* table, size_t& ready)
			{
				uint16_t keys[kJointBlock];
				uint8_t top = 0;
#pragma omp simd reduction(max : top)
				for (size_t i = 0; i < n; ++i)
				{
					keys[i] = uint16_t(unsigned(a[i]) * kLabelValues + b[i]);
					top = a[i] > top ? a[i] : top;
				}
				if (top >= ready)
				{
					for (size_t k = 0; k < kJointLanes; ++k)
						std::fill(table + k * kJointLane + ready * kLabelValues, table + k * kJointLane + (size_t(top) + 1) * kLabelValues,
						          uint64_t(0));
					ready = size_t(top) + 1;
				}
				uint64_t *t0 = table, *t1 = t0 + kJointLane, *t2 = t1 + kJointLane, *t3 = t2 + kJointLane;
				static_assert(kJointLanes == 4, "one increment per lane below");
				size_t i = 0;
				// Label maps hold long runs of one pair: a group of equal keys counts at once, compared 64 bits at a
				// time with the first key repeated.
				constexpr size_t kGroup = 32;
				for (; i + kGroup <= n; i += kGroup)
				{
					const uint64_t repeated = uint64_t(keys[i]) * 0x0001000100010001ull;
					uint64_t words[kGroup / 4];
					std::memcpy(words, keys + i, sizeof(words));
					uint64_t differ = 0;
					for (uint64_t w : words)
						differ |= w ^ repeated;
					if (differ == 0)
					{
						t0[keys[i]] += kGroup;
						continue;
					}
					for (size_t k = i; k < i + kGroup; k += 4)
					{
						++t0[keys[k]];
						++t1[keys[k + 1]];
						++t2[keys[k + 2]];
						++t3[keys[k + 3]];
					}
				}
				// Written out: a loop over the lanes stays a loop, with a branch per element.
				for (; i + 4 <= n; i += 4)
				{
					const uint16_t k0 = keys[i], k1 = keys[i + 1], k2 = keys[i + 2], k3 = keys[i + 3];
					++t0[k0];
					++t1[k1];
					++t2[k2];
					++t3[k3];
				}
				for (; i < n; ++i)
					++t0[keys[i]];
			}
		} // namespace

		std::vector<uint64_t> jointCounts(const MemImage& first, const MemImage& second)
		{
			const ImageDescriptor &da = first.descriptor(), &db = second.descriptor();
			if (da.pixelType != PixelType::UByte || db.pixelType != PixelType::UByte)
				throw std::invalid_argument("ImageMath: joint counts need two unsigned 8-bit images");
			if (da.dimensions() != db.dimensions() || da.channels != db.channels)
				throw std::invalid_argument(fmt::format("ImageMath: joint counts of a {}x{}x{}x{} and a {}x{}x{}x{} image", da.width,
				                                        da.height, da.slices, da.channels, db.width, db.height, db.slices, db.channels));

			std::vector<uint64_t> counts(kPairs, 0);
			const int64_t elements = int64_t(da.numberOfElements());
			if (elements == 0)
				return counts;
			const int64_t blocks = (elements + kJointBlock - 1) / kJointBlock;
			const int threads = elements >= kJointParallelElements ? int(std::min<int64_t>(internal::defaultThreadCount(), blocks)) : 1;
			// Left uninitialised: each thread clears the rows it reaches, and its pages are only mapped then.
			const std::unique_ptr<uint64_t[]> tables(new uint64_t[size_t(threads) * kJointTable]);
			std::vector<size_t> ready(size_t(threads), 0);
			const auto* a = static_cast<const uint8_t*>(first.data());
			const auto* b = static_cast<const uint8_t*>(second.data());
#pragma omp parallel num_threads(threads) if (threads > 1)
			{
				const size_t t = size_t(omp_get_thread_num());
				uint64_t* table = tables.get() + t * kJointTable;
				size_t rows = 0;
#pragma omp for schedule(static)
				for (int64_t block = 0; block < blocks; ++block)
				{
					const int64_t begin = block * kJointBlock, end = std::min(elements, begin + kJointBlock);
					countPairs(a + begin, b + begin, size_t(end - begin), table, rows);
				}
				ready[t] = rows;
			}

			// Integer sums: the same in any order.
			for (size_t t = 0; t < size_t(threads); ++t)
				for (size_t k = 0; k < kJointLanes; ++k)
				{
					const uint64_t* lane = tables.get() + t * kJointTable + k * kJointLane;
					for (size_t pair = 0; pair < ready[t] * kLabelValues; ++pair)
						counts[pair] += lane[pair];
				}
			return counts;
		}

		namespace
		{
			template <typename T> std::vector<uint64_t> countValues(const T* values, int64_t elements)
			{
				constexpr size_t kValues = size_t(1) << (8 * sizeof(T));
				constexpr int64_t kBlock = int64_t(1) << 16;
				std::vector<uint64_t> counts(kValues, 0);
				const int64_t blocks = (elements + kBlock - 1) / kBlock;
				const int threads = elements >= kJointParallelElements ? int(std::min<int64_t>(internal::defaultThreadCount(), blocks)) : 1;
				// Neighbouring elements mostly hold the same value: consecutive elements count in tables of their own
				// (lanes), so that increments of one counter do not wait for each other.
				constexpr size_t kLanes = 4;
				constexpr int64_t kGroup = 32;
				std::vector<uint64_t> tables(size_t(threads) * kLanes * kValues, 0);
#pragma omp parallel num_threads(threads) if (threads > 1)
				{
					uint64_t* t0 = tables.data() + size_t(omp_get_thread_num()) * kLanes * kValues;
					uint64_t *t1 = t0 + kValues, *t2 = t1 + kValues, *t3 = t2 + kValues;
					constexpr auto lowest = std::numeric_limits<T>::lowest();
#pragma omp for schedule(static)
					for (int64_t block = 0; block < blocks; ++block)
					{
						int64_t i = block * kBlock;
						const int64_t end = std::min(elements, (block + 1) * kBlock);
						for (; i + kGroup <= end; i += kGroup)
						{
							// Label maps hold long runs of one value: a group of equal elements counts at once. The group is
							// compared 64 bits at a time with the first element repeated.
							using Bits = std::make_unsigned_t<T>;
							const uint64_t repeated =
							    uint64_t(Bits(values[i])) * (~uint64_t(0) / uint64_t(std::numeric_limits<Bits>::max()));
							uint64_t words[kGroup * sizeof(T) / 8];
							std::memcpy(words, values + i, sizeof(words));
							uint64_t differ = 0;
							for (uint64_t w : words)
								differ |= w ^ repeated;
							if (differ == 0)
							{
								t0[size_t(values[i] - lowest)] += uint64_t(kGroup);
								continue;
							}
							for (int64_t k = 0; k < kGroup; k += 4)
							{
								++t0[size_t(values[i + k] - lowest)];
								++t1[size_t(values[i + k + 1] - lowest)];
								++t2[size_t(values[i + k + 2] - lowest)];
								++t3[size_t(values[i + k + 3] - lowest)];
							}
						}
						for (; i + 4 <= end; i += 4)
						{
							++t0[size_t(values[i] - lowest)];
							++t1[size_t(values[i + 1] - lowest)];
							++t2[size_t(values[i + 2] - lowest)];
							++t3[size_t(values[i + 3] - lowest)];
						}
						for (; i < end; ++i)
							++t0[size_t(values[i] - lowest)];
					}
				}
				// Integer sums: the same in any order.
				for (size_t t = 0; t < size_t(threads) * kLanes; ++t)
					for (size_t v = 0; v < kValues; ++v)
						counts[v] += tables[t * kValues + v];
				return counts;
			}
		} // namespace

		std::vector<uint64_t> valueCounts(const MemImage& image)
		{
			const int64_t elements = int64_t(image.descriptor().numberOfElements());
			switch (storagePixelType(image.descriptor().pixelType))
			{
			case PixelType::Byte:
				return countValues(static_cast<const int8_t*>(image.data()), elements);
			case PixelType::UByte:
				return countValues(static_cast<const uint8_t*>(image.data()), elements);
			case PixelType::Short:
				return countValues(static_cast<const int16_t*>(image.data()), elements);
			case PixelType::UShort:
				return countValues(static_cast<const uint16_t*>(image.data()), elements);
			default:
				throw std::invalid_argument(fmt::format("ImageMath: values are counted in 8- and 16-bit integer images, not {}",
				                                        pixelTypeName(image.descriptor().pixelType)));
			}
		}

		namespace internal
		{
			namespace
			{
				void requireChannels(int expected, int channels)
				{
					if (channels != expected)
						throw std::invalid_argument(
						    fmt::format("ImageMath: a frame has {} channels where the first has {}", channels, expected));
				}

				void runAll(const ScanSource& source, ValueScan& scan)
				{
					for (int f = 0; f < source.frames(); ++f)
						source.run(scan, f);
				}

				class HistogramScan final : public ValueScan
				{
				public:
					HistogramScan(int channels, int bins, double lo, double hi)
					    : m_channels(channels)
					    , m_bins(bins)
					    , m_lo(lo)
					    , m_hi(hi)
					    , m_scale(double(bins) / (hi - lo))
					{
					}

					void begin(int, int threads, int64_t, int channels) override
					{
						requireChannels(m_channels, channels);
						while (m_counts.size() < size_t(threads))
							m_counts.emplace_back(size_t(m_channels) * stride(), 0);
					}

					void visit(int thread, int64_t, const ChunkRef& ch, const double* v, int C) override
					{
						uint64_t* h = m_counts[size_t(thread)].data();
						const size_t n = size_t(ch.n), last = m_bins - 1;
						const double lo = m_lo, hi = m_hi, scale = m_scale;
						for (int c = 0; c < C; ++c)
						{
							uint64_t* hc = h + size_t(c) * stride();
							for (size_t p = 0; p < n; ++p)
							{
								const double x = v[p * size_t(C) + size_t(c)];
								if (x >= lo && x <= hi) // the common case first; false for NaN
									++hc[std::min(static_cast<size_t>((x - lo) * scale), last)];
								else if (x < lo)
									++hc[m_bins];
								else if (x > hi)
									++hc[m_bins + 1];
								else
									++hc[m_bins + 2];
							}
						}
					}

					std::vector<Histogram> result() const
					{
						std::vector<Histogram> out(static_cast<size_t>(m_channels));
						for (int c = 0; c < m_channels; ++c)
						{
							Histogram& h = out[size_t(c)];
							h.lo = m_lo;
							h.hi = m_hi;
							h.counts.assign(m_bins, 0);
							for (const auto& mine : m_counts)
							{
								const uint64_t* hc = mine.data() + size_t(c) * stride();
								for (size_t b = 0; b < m_bins; ++b)
									h.counts[b] += hc[b];
								h.below += hc[m_bins];
								h.above += hc[m_bins + 1];
								h.nan += hc[m_bins + 2];
							}
						}
						return out;
					}

				private:
					size_t stride() const { return m_bins + 3; } // the bins, below, above, NaN

					int m_channels;
					size_t m_bins;
					double m_lo, m_hi, m_scale;
					std::vector<std::vector<uint64_t>> m_counts; ///< per thread
				};

				// Order statistics select by the bits of an order-preserving integer key, a digit per pass
				// from the top: each pass counts, per wanted rank, the values that share the digits fixed so far.
				// Once few values are left they are collected and the rank is picked among them. The first digit is
				// wide and only counted: sign, exponent and the top of the mantissa leave so few values in a digit
				// that the second pass usually collects them. Later passes also keep each digit's smallest and
				// largest key, so that a digit of equal values ends the search.
				constexpr int kFirstDigitBits = 16;
				constexpr int kDigitBits = 11;
				constexpr uint64_t kCollectLimit = uint64_t(1) << 20;

				/// Ascending doubles give ascending keys; -0.0 counts as +0.0.
				inline uint64_t keyOf(double v)
				{
					v += 0.0;
					uint64_t b;
					std::memcpy(&b, &v, sizeof b);
					return (b >> 63) ? ~b : (b | (uint64_t(1) << 63));
				}

				inline double valueOfKey(uint64_t k)
				{
					const uint64_t b = (k >> 63) ? (k & ~(uint64_t(1) << 63)) : ~k;
					double v;
					std::memcpy(&v, &b, sizeof v);
					return v;
				}

				/// One wanted rank of one channel, narrowed pass by pass.
				struct RankTarget
				{
					int channel = 0;
					bool active = false;
					uint64_t rank = 0;   ///< among the values with `prefix`
					uint64_t prefix = 0; ///< the fixed top digits
					uint64_t left = 0;   ///< values with that prefix
					double value = std::numeric_limits<double>::quiet_NaN();
				};

				/// One pass: counts of the next digit per target, with the smallest and largest key seen per digit
				/// (a digit whose values are all equal ends the search), and the values that are not NaN per
				/// channel; or, when collecting, the candidate values themselves.
				class RadixScan final : public ValueScan
				{
				public:
					RadixScan(std::vector<RankTarget>& targets, int channels, int fixedBits, int digitBits, bool collect, bool extremes)
					    : m_targets(targets)
					    , m_channels(channels)
					    , m_mask(fixedBits == 0 ? 0 : ~uint64_t(0) << (64 - fixedBits))
					    , m_shift(64 - fixedBits - digitBits)
					    , m_digits(collect ? 0 : size_t(1) << digitBits)
					    , m_collect(collect)
					    , m_extremes(extremes)
					{
						// Targets that share a channel and the digits fixed so far (all of them in the first pass)
						// read the same values: the first of them counts or collects for all.
						for (size_t i = 0; i < m_targets.size(); ++i)
						{
							size_t first = i;
							for (size_t j = 0; j < i && first == i; ++j)
								if (m_targets[j].active && m_targets[j].channel == m_targets[i].channel &&
								    m_targets[j].prefix == m_targets[i].prefix)
									first = j;
							m_source.push_back(first);
							m_slot.push_back(first == i ? m_slots++ : m_slot[first]);
						}
					}

					void begin(int, int threads, int64_t, int channels) override
					{
						requireChannels(m_channels, channels);
						while (m_threads.size() < size_t(threads))
						{
							PerThread t;
							t.valid.assign(size_t(m_channels), 0);
							t.counts.assign(m_slots * m_digits, 0);
							if (m_extremes)
							{
								t.lowest.assign(m_slots * m_digits, ~uint64_t(0));
								t.highest.assign(m_slots * m_digits, 0);
							}
							t.values.resize(m_targets.size());
							if (m_collect)
								for (size_t i = 0; i < m_targets.size(); ++i)
									if (m_targets[i].active && m_source[i] == i)
										t.values[i].reserve(m_targets[i].left); // no allocation inside the loop
							m_threads.push_back(std::move(t));
						}
					}

					void visit(int thread, int64_t, const ChunkRef& ch, const double* v, int C) override
					{
						PerThread& t = m_threads[size_t(thread)];
						const size_t n = size_t(ch.n);
						for (int c = 0; c < C; ++c)
						{
							uint64_t valid = 0;
							for (size_t p = 0; p < n; ++p)
								valid += v[p * size_t(C) + size_t(c)] == v[p * size_t(C) + size_t(c)] ? 1 : 0;
							t.valid[size_t(c)] += valid;
						}
						for (size_t i = 0; i < m_targets.size(); ++i)
						{
							const RankTarget& target = m_targets[i];
							if (!target.active || m_source[i] != i)
								continue;
							const double* x = v + target.channel;
							if (m_collect)
							{
								std::vector<double>& out = t.values[i];
								for (size_t p = 0; p < n; ++p)
									if (x[p * size_t(C)] == x[p * size_t(C)] && (keyOf(x[p * size_t(C)]) & m_mask) == target.prefix)
										out.push_back(x[p * size_t(C)] + 0.0);
								continue;
							}
							uint64_t* counts = t.counts.data() + m_slot[i] * m_digits;
							if (!m_extremes)
							{
								const uint64_t digitMask = m_digits - 1;
								for (size_t p = 0; p < n; ++p)
								{
									const double value = x[p * size_t(C)];
									const uint64_t k = keyOf(value);
									if (value == value && (k & m_mask) == target.prefix)
										++counts[(k >> m_shift) & digitMask];
								}
								continue;
							}
							uint64_t* lowest = t.lowest.data() + m_slot[i] * m_digits;
							uint64_t* highest = t.highest.data() + m_slot[i] * m_digits;
							for (size_t p = 0; p < n; ++p)
							{
								const double value = x[p * size_t(C)];
								const uint64_t k = keyOf(value);
								if (value != value || (k & m_mask) != target.prefix)
									continue;
								const size_t d = size_t((k >> m_shift) & (m_digits - 1));
								++counts[d];
								lowest[d] = std::min(lowest[d], k);
								highest[d] = std::max(highest[d], k);
							}
						}
					}

					uint64_t valid(int channel) const
					{
						uint64_t n = 0;
						for (const auto& t : m_threads)
							n += t.valid[size_t(channel)];
						return n;
					}

					/// Fixes the next digit of every active target; a target whose digit holds one value only is done.
					void narrow()
					{
						for (size_t i = 0; i < m_targets.size(); ++i)
						{
							RankTarget& target = m_targets[i];
							if (!target.active)
								continue;
							const size_t at = m_slot[i] * m_digits;
							for (size_t d = 0; d < m_digits; ++d)
							{
								uint64_t n = 0, lowest = ~uint64_t(0), highest = 0;
								for (const auto& t : m_threads)
								{
									n += t.counts[at + d];
									if (m_extremes)
									{
										lowest = std::min(lowest, t.lowest[at + d]);
										highest = std::max(highest, t.highest[at + d]);
									}
								}
								if (target.rank < n)
								{
									target.prefix |= uint64_t(d) << m_shift;
									target.left = n;
									if (m_extremes && lowest == highest)
									{
										target.value = valueOfKey(lowest);
										target.active = false;
									}
									break;
								}
								target.rank -= n;
							}
						}
					}

					/// Picks every active target's rank among its collected values.
					void pick()
					{
						for (size_t i = 0; i < m_targets.size(); ++i)
						{
							RankTarget& target = m_targets[i];
							if (!target.active)
								continue;
							std::vector<double> all;
							all.reserve(target.left);
							for (const auto& t : m_threads)
								all.insert(all.end(), t.values[m_source[i]].begin(), t.values[m_source[i]].end());
							if (target.rank >= all.size())
								throw std::logic_error("ImageMath: the values changed between two passes of a quantile");
							std::nth_element(all.begin(), all.begin() + std::ptrdiff_t(target.rank), all.end());
							target.value = all[size_t(target.rank)];
							target.active = false;
						}
					}

				private:
					struct PerThread
					{
						std::vector<uint64_t> valid;
						std::vector<uint64_t> counts, lowest, highest; ///< per target and digit
						std::vector<std::vector<double>> values;
					};

					std::vector<RankTarget>& m_targets;
					int m_channels;
					uint64_t m_mask;
					int m_shift;
					size_t m_digits;
					bool m_collect;
					bool m_extremes;
					std::vector<size_t> m_source; ///< per target: the target whose counts or values it uses
					std::vector<size_t> m_slot;   ///< per target: the place of its source's counts
					size_t m_slots = 0;
					std::vector<PerThread> m_threads;
				};

				class NonZeroCountScan final : public ValueScan
				{
				public:
					explicit NonZeroCountScan(int frames)
					    : perFrame(size_t(frames))
					{
					}
					void begin(int frame, int, int64_t units, int) override
					{
						m_frame = frame;
						perFrame[size_t(frame)].assign(size_t(units), 0);
					}
					void visit(int, int64_t unit, const ChunkRef& ch, const double* v, int C) override
					{
						// A unit is visited by one thread only, so its counter is never shared.
						uint64_t n = 0;
						for (size_t e = 0; e < size_t(ch.n) * size_t(C); ++e)
							n += v[e] != 0.0 ? 1 : 0;
						perFrame[size_t(m_frame)][size_t(unit)] += n;
					}

					std::vector<std::vector<uint64_t>> perFrame; ///< non-zero elements per frame and unit

				private:
					int m_frame = 0;
				};

				class NonZeroFindScan final : public ValueScan
				{
				public:
					explicit NonZeroFindScan(uint64_t k)
					    : m_left(k)
					{
					}
					void begin(int frame, int, int64_t, int) override { m_frame = frame; }
					void visit(int, int64_t, const ChunkRef& ch, const double* v, int C) override
					{
						for (size_t e = 0; e < size_t(ch.n) * size_t(C) && !found; ++e)
						{
							if (v[e] == 0.0)
								continue;
							if (m_left-- > 0)
								continue;
							const int64_t q = ch.q0 + int64_t(e / size_t(C));
							found = ElementLocation{static_cast<int>(q % ch.width), static_cast<int>(q / ch.width), ch.z,
							                        static_cast<int>(e % size_t(C)), m_frame};
						}
					}

					std::optional<ElementLocation> found;

				private:
					uint64_t m_left;
					int m_frame = 0;
				};
			} // namespace

			std::vector<Histogram> histogramOf(const ScanSource& source, int bins, double lo, double hi)
			{
				if (bins < 1 || !std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi))
					throw std::invalid_argument(
					    fmt::format("ImageMath: a histogram needs at least one bin and a finite range lo < hi (got {} bins over [{}, {}])",
					                bins, lo, hi));
				HistogramScan scan(source.channels(), bins, lo, hi);
				runAll(source, scan);
				return scan.result();
			}

			void PooledChannels::run(ValueScan& scan, int frame, int64_t unitBegin, int64_t unitEnd) const
			{
				// A chunk of n pixels of C channels is a chunk of n · C one-channel values.
				struct Pooled final : ValueScan
				{
					explicit Pooled(ValueScan& s)
					    : inner(s)
					{
					}
					void begin(int f, int threads, int64_t units, int) override { inner.begin(f, threads, units, 1); }
					void visit(int thread, int64_t unit, const ChunkRef& chunk, const double* values, int C) override
					{
						ChunkRef all = chunk;
						all.n = chunk.n * C;
						inner.visit(thread, unit, all, values, 1);
					}
					ValueScan& inner;
				} pooled(scan);
				m_source.run(pooled, frame, unitBegin, unitEnd);
			}

			Eigen::MatrixXd quantilesOf(const ScanSource& source, const std::vector<double>& fractions)
			{
				for (double q : fractions)
					if (!(q >= 0.0 && q <= 1.0))
						throw std::invalid_argument(fmt::format("ImageMath: a quantile fraction must lie in [0, 1] (got {})", q));
				const int C = source.channels();
				Eigen::MatrixXd result =
				    Eigen::MatrixXd::Constant(C, Eigen::Index(fractions.size()), std::numeric_limits<double>::quiet_NaN());
				if (C == 0 || fractions.empty() || source.frames() == 0)
					return result;

				std::vector<RankTarget> targets;
				for (int c = 0; c < C; ++c)
					for (size_t f = 0; f < fractions.size(); ++f)
					{
						RankTarget t;
						t.channel = c;
						t.active = true;
						targets.push_back(t);
					}

				int fixed = 0;
				for (bool first = true;; first = false)
				{
					const int digit = first ? kFirstDigitBits : std::min(kDigitBits, 64 - fixed);
					RadixScan scan(targets, C, fixed, digit, false, !first);
					runAll(source, scan);
					if (first)
						for (size_t i = 0; i < targets.size(); ++i)
						{
							// Rank floor(q · n) of the n values that are not NaN; q = 1 is the largest.
							const uint64_t n = scan.valid(targets[i].channel);
							const double q = fractions[i % fractions.size()];
							targets[i].active = n > 0;
							targets[i].rank = std::min<uint64_t>(static_cast<uint64_t>(std::floor(q * double(n))), n > 0 ? n - 1 : 0);
						}
					scan.narrow();
					fixed += digit;

					bool anyActive = false;
					bool fewLeft = true;
					for (const RankTarget& t : targets)
						if (t.active)
						{
							anyActive = true;
							fewLeft = fewLeft && t.left <= kCollectLimit;
						}
					if (!anyActive)
						break;
					if (fixed == 64)
					{
						// Every bit is fixed: the key is the value.
						for (RankTarget& t : targets)
							if (t.active)
								t.value = valueOfKey(t.prefix);
						break;
					}
					if (fewLeft)
					{
						RadixScan collect(targets, C, fixed, 0, true, false);
						runAll(source, collect);
						collect.pick();
						break;
					}
				}
				for (size_t i = 0; i < targets.size(); ++i)
					result(targets[i].channel, Eigen::Index(i % fractions.size())) = targets[i].value;
				return result;
			}

			std::optional<ElementLocation> nthNonZeroOf(const ScanSource& source, uint64_t k)
			{
				NonZeroCountScan count(source.frames());
				runAll(source, count);
				// Units in element order; the one that holds the k-th non-zero element is searched alone.
				for (int f = 0; f < source.frames(); ++f)
					for (size_t u = 0; u < count.perFrame[size_t(f)].size(); ++u)
					{
						const uint64_t n = count.perFrame[size_t(f)][u];
						if (k >= n)
						{
							k -= n;
							continue;
						}
						NonZeroFindScan find(k);
						source.run(find, f, int64_t(u), int64_t(u) + 1);
						return find.found;
					}
				return std::nullopt;
			}
		} // namespace internal
	}     // namespace ImageMath
} // namespace Quorvane
