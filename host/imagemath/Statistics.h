#pragma once

#include "host/imagemath/Evaluator.h"

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <vector>

namespace Quorvane
{
	namespace ImageMath
	{
		/// The values of one channel counted in equal bins over [lo, hi]: bin floor((v - lo) · bins / (hi - lo)),
		/// the value hi in the last bin. Values outside the range and NaN are counted apart.
		struct Histogram
		{
			double lo = 0.0;
			double hi = 0.0;
			std::vector<uint64_t> counts;
			uint64_t below = 0;
			uint64_t above = 0;
			uint64_t nan = 0;

			/// The values that are not NaN.
			uint64_t total() const;
		};

		/// Where an element of an expression lies: its pixel, channel and frame.
		struct ElementLocation
		{
			int x = -1;
			int y = -1;
			int z = -1;
			int channel = -1;
			int frame = 0;

			bool operator==(const ElementLocation& o) const
			{
				return x == o.x && y == o.y && z == o.z && channel == o.channel && frame == o.frame;
			}
		};

		/// How often each pair of stored values meets at the same element (pixel and channel) of two unsigned 8-bit
		/// images of the same extents and channels: counts[a · 256 + b] elements store a in `first` and b in `second`.
		/// Values are counted as stored, without shift or scale, as label maps compare them. One pass over both images;
		/// every count is exact and the same on any number of threads. Throws std::invalid_argument for another pixel
		/// type or extents that differ.
		std::vector<uint64_t> jointCounts(const MemImage& first, const MemImage& second);

		/// How many elements (of every channel) store each value of an 8- or 16-bit integer image: counts[v − lowest]
		/// for the stored value v, lowest the type's smallest value, without shift or scale. One pass; the counts are
		/// the same on any number of threads. Throws std::invalid_argument for another pixel type.
		std::vector<uint64_t> valueCounts(const MemImage& image);

		namespace internal
		{
			/// An expression as the statistics below see it: frames of a fixed channel count, each streamed
			/// through a ValueScan on demand (every pass evaluates the expression anew).
			class ScanSource
			{
			public:
				virtual ~ScanSource() = default;
				virtual int frames() const = 0;
				virtual int channels() const = 0;
				virtual void run(ValueScan& scan, int frame, int64_t unitBegin = 0, int64_t unitEnd = -1) const = 0;
			};

			/// A source whose channels count as one: the values of every channel of a frame together.
			class PooledChannels final : public ScanSource
			{
			public:
				explicit PooledChannels(const ScanSource& source)
				    : m_source(source)
				{
				}
				int frames() const override { return m_source.frames(); }
				int channels() const override { return m_source.channels() > 0 ? 1 : 0; }
				void run(ValueScan& scan, int frame, int64_t unitBegin = 0, int64_t unitEnd = -1) const override;

			private:
				const ScanSource& m_source;
			};

			// Counts are integers, so every result here is the same on any number of threads.
			std::vector<Histogram> histogramOf(const ScanSource& source, int bins, double lo, double hi);
			/// Rows: channels; columns: fractions.
			Eigen::MatrixXd quantilesOf(const ScanSource& source, const std::vector<double>& fractions);
			std::optional<ElementLocation> nthNonZeroOf(const ScanSource& source, uint64_t k);
		} // namespace internal
	}     // namespace ImageMath
} // namespace Quorvane
