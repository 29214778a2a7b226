#include "host/imaging/io/detail/DicomDecoding.h"

#include "host/imaging/ImageAllocation.h"
#include "host/imaging/io/detail/DicomAttributes.h"
#include "host/imaging/io/detail/Jpeg2000Frames.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfcache.h>
#include <dcmtk/dcmdata/dctk.h>

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace Quorvane::DicomReader
{
	namespace
	{
		/// The lowest and highest value the stored bits of the format hold.
		std::pair<double, double> storedRange(const PixelFormat& p)
		{
			const double values = std::ldexp(1.0, p.bitsStored);
			return p.isSigned ? std::make_pair(-values / 2, values / 2 - 1) : std::make_pair(0.0, values - 1);
		}

		/// The narrowest integer type no wider than `most` bytes that holds every whole number of [lo, hi].
		std::optional<PixelType> integerTypeHolding(double lo, double hi, size_t most)
		{
			for (PixelType t : {PixelType::UByte, PixelType::Byte, PixelType::UShort, PixelType::Short, PixelType::UInt, PixelType::Int})
			{
				const auto [low, high] = dispatchPixelType(t,
				                                           [](auto v)
				                                           {
					                                           using T = decltype(v);
					                                           return std::make_pair(double(std::numeric_limits<T>::lowest()),
					                                                                 double(std::numeric_limits<T>::max()));
				                                           });
				if (pixelTypeSize(t) <= most && low <= lo && hi <= high)
					return t;
			}
			return std::nullopt;
		}

		bool whole(double x)
		{
			return std::isfinite(x) && std::trunc(x) == x;
		}

		/// How the stored bits of a sample become its value: shifted down, masked, sign-extended.
		template <typename Raw> struct StoredBits
		{
			/// 32-bit samples need 64 bits for their unsigned values; the others compute in 32.
			using Int = std::conditional_t<sizeof(Raw) == 4, int64_t, int32_t>;
			int shift = 0;
			uint32_t mask = 0;
			int extend = 0; ///< the bits above the stored ones, which a signed value extends its sign into
			bool isSigned = false;

			explicit StoredBits(const PixelFormat& p)
			    : shift(p.shift)
			    , mask(p.bitsStored >= 32 ? 0xffffffffu : (1u << p.bitsStored) - 1u)
			    , extend(32 - p.bitsStored)
			    , isSigned(p.isSigned)
			{
			}
			Int unsignedValue(Raw raw) const { return Int(uint32_t(raw) >> shift & mask); }
			Int signedValue(Raw raw) const { return Int(int32_t((uint32_t(raw) >> shift & mask) << extend) >> extend); }
			Int operator()(Raw raw) const { return isSigned ? signedValue(raw) : unsignedValue(raw); }
		};

		/// Calls `store(i, value)` for each of the `n` samples, the choice of sign made once. The samples come from a
		/// frame buffer of the decoder's own, which no store reaches: the loops vectorise.
		template <typename Raw, typename F> void forEachStored(const Raw* in, uint64_t n, const StoredBits<Raw>& bits, F&& store)
		{
			if (bits.isSigned)
			{
#pragma omp simd
				for (uint64_t i = 0; i < n; ++i)
					store(i, bits.signedValue(in[i]));
			}
			else
			{
#pragma omp simd
				for (uint64_t i = 0; i < n; ++i)
					store(i, bits.unsignedValue(in[i]));
			}
		}

		/// The `n` samples as stored into `out`, of the stored type, with their range: each stored value, or (where the
		/// volume's values are written in their place) stored · factor − offset in the bits of that type, whose
		/// arithmetic gives the value's bits whatever type of that size is to hold them. One pass, vectorised.
		template <typename Raw, typename Out>
		ImageIo::StoredValues storedSamples(const Raw* in, uint64_t n, const StoredBits<Raw>& bits,
		                                    const std::optional<ImageIo::WholeValueMapping>& written, Out* out)
		{
			using Int = typename StoredBits<Raw>::Int;
			using Bits = std::make_unsigned_t<Out>;
			auto* to = reinterpret_cast<Bits*>(out);
			const uint32_t factor = written ? uint32_t(written->factor) : 1u, offset = written ? uint32_t(written->offset) : 0u;
			Int lo = std::numeric_limits<Int>::max(), hi = std::numeric_limits<Int>::lowest();
			auto each = [&](auto value)
			{
#pragma omp simd reduction(min : lo) reduction(max : hi)
				for (uint64_t i = 0; i < n; ++i)
				{
					const Int v = value(in[i]);
					lo = v < lo ? v : lo;
					hi = v > hi ? v : hi;
					to[i] = Bits(uint32_t(v) * factor - offset);
				}
			};
			if (bits.isSigned)
				each([&](Raw raw) { return bits.signedValue(raw); });
			else
				each([&](Raw raw) { return bits.unsignedValue(raw); });
			ImageIo::StoredValues found;
			found.lo = double(lo);
			found.hi = double(hi);
			found.valuesWritten = written.has_value();
			return found;
		}

		/// A grey frame of `n` samples into `out`: stored (what is found of them returned), whole values or real values by
		/// the frame's rescale.
		template <typename Raw, typename Out>
		ImageIo::StoredValues greyFrame(const Raw* in, uint64_t n, const PixelFormat& p, const VolumeValues& values, double slope,
		                                double intercept, Out* out)
		{
			const StoredBits<Raw> bits(p);
			using Int = typename StoredBits<Raw>::Int;
			switch (values.kind)
			{
			case VolumeValues::Kind::Stored:
				// The stored type is an integer type.
				if constexpr (std::is_integral_v<Out>)
					return storedSamples(in, n, bits, values.valuesWritten, out);
				break;
			case VolumeValues::Kind::Whole:
				if constexpr (sizeof(Raw) < 4)
				{
					// The values, and the products that make them, lie in the range of a type no wider than the stored one.
					const Int s = Int(slope), c = Int(intercept);
					forEachStored(in, n, bits, [&](uint64_t i, Int v) { out[i] = Out(v * s + c); });
				}
				else
					forEachStored(in, n, bits, [&](uint64_t i, Int v) { out[i] = Out(double(v) * slope + intercept); });
				break;
			case VolumeValues::Kind::Real:
				forEachStored(in, n, bits, [&](uint64_t i, Int v) { out[i] = Out(double(v) * slope + intercept); });
				break;
			}
			return {};
		}

		/// A colour frame into `out`, interleaved: planar colour interleaved, shared chrominance spread, YBR turned to
		/// RGB. Colours are not rescaled.
		template <typename Raw, typename Out> void colourFrame(const Raw* in, const PixelFormat& p, Out* out)
		{
			const StoredBits<Raw> storedBits(p);
			const uint64_t pixels = uint64_t(p.rows) * uint64_t(p.columns);
			auto stored = [&](uint64_t i, int c)
			{
				if (p.sharedChroma) // Y0 Y1 Cb Cr for each pair of pixels
					return storedBits(in[(i / 2) * 4 + (c == 0 ? i % 2 : uint64_t(c) + 1)]);
				return storedBits(in[p.planar ? uint64_t(c) * pixels + i : i * uint64_t(p.samples) + uint64_t(c)]);
			};
			for (uint64_t i = 0; i < pixels; ++i)
				for (int c = 0; c < p.samples; ++c)
					out[i * uint64_t(p.samples) + uint64_t(c)] = Out(stored(i, c));
			if (!p.ybr)
				return;
			// Full-range luminance and chrominance, turned to RGB as the colour model defines them; rounded, and
			// clipped to the 8 bits they are given in.
			for (uint64_t i = 0; i < pixels; ++i)
			{
				Out* rgb = out + i * 3;
				const double y = double(rgb[0]), cb = double(rgb[1]) - 128.0, cr = double(rgb[2]) - 128.0;
				const double values[3] = {y + 1.402 * cr, y - 0.114 * 1.772 / 0.587 * cb - 0.299 * 1.402 / 0.587 * cr, y + 1.772 * cb};
				for (int c = 0; c < 3; ++c)
					rgb[c] = Out(std::clamp(std::floor(values[c] + 0.5), 0.0, 255.0));
			}
		}

		/// Calls f with a value of the type of the stored samples.
		template <typename F> void withRawType(const PixelFormat& p, F&& f)
		{
			if (p.bitsAllocated == 8)
				f(uint8_t());
			else if (p.bitsAllocated == 16)
				f(uint16_t());
			else
				f(uint32_t());
		}
	} // namespace

	std::string outOfMemory(const std::string& reference, const std::bad_alloc& failure)
	{
		std::string detail = allocationDetail(failure);
		if (!detail.empty())
			detail[0] = char(std::tolower(static_cast<unsigned char>(detail[0])));
		return fmt::format("Cannot read DICOM '{}': {}", reference, detail.empty() ? "memory ran out while it was read" : detail);
	}

	VolumeValues volumeValues(const PixelFormat& p, const std::vector<Slice>& slices, const std::string& reference)
	{
		const FrameGeometry& first = slices.front().geometry;
		const bool commonRescale =
		    std::all_of(slices.begin(), slices.end(),
		                [&](const Slice& s) { return s.geometry.slope == first.slope && s.geometry.intercept == first.intercept; });
		if (commonRescale && first.slope == 0.0)
			fail(reference, "its rescale slope is 0");
		if (!commonRescale)
			return {VolumeValues::Kind::Real, p.rescaledPixelType()};
		// A rescale of whole numbers gives whole values: kept as such where a type no wider than the stored one holds
		// every value the stored bits can give.
		const bool identity = first.slope == 1.0 && first.intercept == 0.0;
		if (!identity && whole(first.slope) && whole(first.intercept))
		{
			const auto [lo, hi] = storedRange(p);
			const double a = lo * first.slope + first.intercept, b = hi * first.slope + first.intercept;
			if (const auto type = integerTypeHolding(std::min(a, b), std::max(a, b), pixelTypeSize(p.pixelType())))
				return {VolumeValues::Kind::Whole, *type};
		}
		// value = stored · slope + intercept = stored / scale − shift
		VolumeValues stored{VolumeValues::Kind::Stored, p.pixelType(), 1.0 / first.slope, -first.intercept, std::nullopt};
		ImageDescriptor mapped(stored.type, 1, 1, 1, 1);
		mapped.scale = stored.scale;
		mapped.shift = stored.shift;
		// Values that may take the place of their stored values are written so at once where they can be given back,
		// should a value of the volume need its mapping: a factor of 1 or -1 loses no bit.
		if (const auto whole = ImageIo::wholeValueMapping(mapped); whole && !mapped.storesValues() && std::abs(whole->factor) == 1)
			stored.valuesWritten = whole;
		return stored;
	}

	FrameDecoder::FrameDecoder(const VolumeValues& values)
	    : m_values(values)
	    , m_cache(std::make_unique<DcmFileCache>())
	{
	}

	FrameDecoder::~FrameDecoder() = default;

	const void* FrameDecoder::storedFrame(const Slice& s)
	{
		const DicomFile& f = *s.source;
		const PixelFormat& p = f.format;
		// Pixel data unpacked here hold each frame's samples already.
		if (!f.decoded.empty())
			return f.decoded.data() + uint64_t(s.index) * p.storedPerFrame() * uint64_t(p.bitsAllocated / 8);
		// A JPEG 2000 frame is decoded now, in host order, into a frame's buffer: only the frame being put into place
		// takes memory beside the volume.
		if (f.jpeg2000)
		{
			m_frame.resize(size_t(p.storedPerFrame() * uint64_t(p.bitsAllocated / 8)));
			try
			{
				f.jpeg2000->decode(s.index, m_frame.data());
			}
			catch (const std::runtime_error& e)
			{
				fail(f.path, e.what());
			}
			return m_frame.data();
		}
		DcmElement* element = nullptr;
		if (f.file->getDataset()->findAndGetElement(DCM_PixelData, element).bad() || !element)
			fail(f.path, "its pixel data cannot be read");
		const uint64_t frameBytes = p.storedPerFrame() * uint64_t(p.bitsAllocated / 8);
		const uint64_t offset = uint64_t(s.index) * frameBytes;
		m_frame.resize(size_t(frameBytes));
		// The frame straight from the file where its value stays there (or from memory, where DCMTK holds it); a frame of
		// 8-bit samples at an odd place is taken from the whole value, which DCMTK turns to host order as one.
		if (offset % 2 == 0 && frameBytes % 2 == 0)
		{
			const OFCondition read = element->getPartialValue(m_frame.data(), Uint32(offset), Uint32(frameBytes), m_cache.get());
			if (read.bad())
				fail(f.path, fmt::format("its pixel data cannot be read: {}", read.text()));
		}
		else
		{
			Uint8* bytes = nullptr;
			if (element->getUint8Array(bytes).bad() || !bytes)
				fail(f.path, "its pixel data cannot be read");
			std::memcpy(m_frame.data(), bytes + offset, size_t(frameBytes));
		}
		if (p.bitsAllocated != 32)
			return m_frame.data();
		const uint64_t n = p.storedPerFrame();
		m_wide.resize(size_t(n));
		const auto* words = reinterpret_cast<const uint16_t*>(m_frame.data());
		for (uint64_t i = 0; i < n; ++i)
		{
			const uint32_t first = words[2 * i], second = words[2 * i + 1];
			m_wide[i] = f.highWordFirst ? first << 16 | second : second << 16 | first;
		}
		return m_wide.data();
	}

	ImageIo::StoredValues FrameDecoder::decode(const Slice& s, void* plane)
	{
		const PixelFormat& p = s.source->format;
		const void* frame = storedFrame(s);
		ImageIo::StoredValues found;
		withRawType(p,
		            [&](auto raw)
		            {
			            using Raw = decltype(raw);
			            const auto* in = static_cast<const Raw*>(frame);
			            dispatchPixelType(m_values.type,
			                              [&](auto v)
			                              {
				                              using Out = decltype(v);
				                              auto* out = static_cast<Out*>(plane);
				                              if (p.samples == 1)
					                              found = greyFrame(in, p.elementsPerFrame(), p, m_values, s.geometry.slope,
					                                                s.geometry.intercept, out);
				                              else
					                              colourFrame(in, p, out);
			                              });
		            });
		return found;
	}
} // namespace Quorvane::DicomReader
