#include "host/imaging/io/detail/DicomPixelChecks.h"

#include "host/core/Log.h"
#include "host/imaging/ImageAllocation.h"
#include "host/imaging/io/detail/DicomDcmtk.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctk.h>

#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane::DicomReader
{
	std::string framesDeclared(DcmDataset* ds, int frames)
	{
		return ds->tagExistsWithValue(DCM_NumberOfFrames) ? fmt::format("NumberOfFrames says {}", frames)
		                                                  : "it has no NumberOfFrames, so 1";
	}

	std::vector<DcmPixelItem*> fragmentsOf(DcmPixelSequence* sequence)
	{
		std::vector<DcmPixelItem*> fragments;
		const std::vector<DcmObject*> items = itemsOf(sequence);
		for (size_t i = 1; i < items.size(); ++i) // the first item is the table of frame offsets
			fragments.push_back(static_cast<DcmPixelItem*>(items[i]));
		return fragments;
	}

	namespace
	{
		/// The bytes an RLE segment decodes to, counted without decoding it. A control byte n of 0 to 127 copies the
		/// next n + 1 bytes, one of -1 to -127 repeats the next byte 1 - n times, -128 does nothing.
		uint64_t rleDecodedBytes(const uint8_t* data, size_t size)
		{
			uint64_t decoded = 0;
			for (size_t i = 0; i < size;)
			{
				const int n = int(int8_t(data[i++]));
				if (n >= 0)
				{
					const size_t copied = std::min(size - i, size_t(n) + 1);
					decoded += copied;
					i += copied;
				}
				else if (n != -128 && i < size)
				{
					decoded += uint64_t(1 - n);
					++i;
				}
			}
			return decoded;
		}

		/// Refuses RLE frames whose segments (one per byte of each sample) decode to fewer bytes than the pixels of a
		/// frame, as DCMTK would fill them in. `frames` are the frames' data, each with its 64-byte header (the
		/// number of segments and their offsets); a header DCMTK refuses is left to DCMTK to name.
		void checkRleFrames(const std::vector<std::vector<uint8_t>>& frames, const PixelFormat& p, const std::string& path)
		{
			const uint64_t needed = uint64_t(p.rows) * uint64_t(p.columns);
			const uint32_t expected = uint32_t(p.samples * p.bitsAllocated / 8);
			for (size_t f = 0; f < frames.size(); ++f)
			{
				const std::vector<uint8_t>& frame = frames[f];
				if (frame.size() < 64)
					fail(path, fmt::format("the file is cut short: frame {} of its RLE data holds {} bytes, less than its 64-byte header",
					                       f + 1, frame.size()));
				uint32_t header[16];
				std::memcpy(header, frame.data(), sizeof header);
				if (header[0] != expected)
					continue;
				// Each segment runs from its offset to the next one's (the last to the end of the frame): an offset into
				// the header, past the frame's end or before the one before it would give other bytes as pixels.
				auto segment = [&](uint32_t i)
				{ return fmt::format("segment {} of {} of frame {} of its RLE data", i + 1, expected, f + 1); };
				for (uint32_t i = 0; i < expected; ++i)
				{
					if (header[1 + i] < 64)
						fail(path, fmt::format("{} starts at byte {}, inside the 64-byte header", segment(i), header[1 + i]));
					if (header[1 + i] > frame.size())
						fail(path, fmt::format("{} starts at byte {}, past the end of the frame's {} bytes", segment(i), header[1 + i],
						                       frame.size()));
					if (i > 0 && header[1 + i] < header[i])
						fail(path, fmt::format("{} starts at byte {}, before segment {}, which starts at byte {}", segment(i),
						                       header[1 + i], i, header[i]));
				}
				for (uint32_t i = 0; i < expected; ++i)
				{
					const uint64_t start = header[1 + i], end = i + 1 < expected ? header[2 + i] : frame.size();
					const uint64_t decoded = rleDecodedBytes(frame.data() + start, size_t(end - start));
					if (decoded < needed)
						fail(path,
						     fmt::format("the file is cut short: segment {} of {} of frame {} of its RLE data decodes to {} bytes where "
						                 "{} rows and {} columns need {}",
						                 i + 1, expected, f + 1, decoded, p.rows, p.columns, needed));
				}
			}
		}

		/// Uncompressed pixel data beyond the frames the attributes declare are not read; they are told of, since they
		/// often mean a NumberOfFrames that lost frames. `held` is at least what the frames need; the byte that pads
		/// data of odd length is no excess.
		void warnOfExcessPixelData(DcmDataset* ds, const PixelFormat& p, int frames, uint64_t held, const std::string& path)
		{
			if (p.bitsAllocated == 1)
			{
				// Frames of one bit a sample follow one another inside bytes: only the bytes beyond the last count.
				const uint64_t packed = (p.storedPerFrame() * uint64_t(frames) + 7) / 8;
				if (held > packed + packed % 2)
					QV_LOG_WARN(kDicomCategory, "DICOM '{}': its pixel data holds {} bytes, {} more than {} need ({}); they are not read",
					            path, held, held - packed, p.declared(frames), packed);
				return;
			}
			const uint64_t frameBytes = p.storedPerFrame() * uint64_t(p.bitsAllocated / 8);
			const uint64_t declared = frameBytes * uint64_t(frames);
			const uint64_t data = frameBytes % 2 == 1 && held % 2 == 0 && held % frameBytes == 1 ? held - 1 : held;
			if (data <= declared)
				return;
			if (data - declared < frameBytes)
			{
				QV_LOG_WARN(kDicomCategory, "DICOM '{}': its pixel data holds {} bytes, {} more than {} need ({}); they are not read", path,
				            data, data - declared, p.declared(frames), declared);
				return;
			}
			const uint64_t rest = data % frameBytes;
			QV_LOG_WARN(kDicomCategory, "DICOM '{}': its pixel data holds {} frames{} where {}; {} read", path, data / frameBytes,
			            rest ? fmt::format(" and {} bytes", rest) : "", framesDeclared(ds, frames),
			            frames == 1 ? std::string("the first is") : fmt::format("the first {} are", frames));
		}

		/// The bytes of the fragments of one frame of compressed data, read as the one stream they are.
		class FragmentStream
		{
		public:
			explicit FragmentStream(const std::vector<std::pair<const uint8_t*, size_t>>& parts)
			    : m_parts(parts)
			{
			}
			std::optional<uint8_t> next()
			{
				while (m_part < m_parts.size() && m_at == m_parts[m_part].second)
				{
					++m_part;
					m_at = 0;
				}
				if (m_part == m_parts.size())
					return std::nullopt;
				return m_parts[m_part].first[m_at++];
			}
			std::optional<uint32_t> bigEndian16()
			{
				const auto high = next(), low = next();
				return high && low ? std::optional<uint32_t>(uint32_t(*high) << 8 | *low) : std::nullopt;
			}
			bool skip(size_t n)
			{
				for (; n > 0; --n)
					if (!next())
						return false;
				return true;
			}

		private:
			const std::vector<std::pair<const uint8_t*, size_t>>& m_parts;
			size_t m_part = 0;
			size_t m_at = 0;
		};

		/// What a JPEG image's frame header declares.
		struct JpegFrameHeader
		{
			uint8_t marker = 0;     ///< SOFn's second byte
			uint32_t precision = 0; ///< bits a sample
			uint32_t lines = 0;
			uint32_t columns = 0;
			uint32_t components = 0;
			/// Each component's horizontal and vertical sampling factors.
			std::vector<std::pair<uint32_t, uint32_t>> sampling;
		};

		/// Whether the marker begins a frame header: SOF0 to SOF15 of JPEG, SOF55 of JPEG-LS.
		bool isFrameHeader(uint8_t marker, bool jpegLs)
		{
			if (jpegLs)
				return marker == 0xf7;
			return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
		}

		/// The frame header (SOF0 to SOF15, or JPEG-LS's SOF55) of the image that starts the stream, read through the
		/// segments before it; nothing where the stream is no JPEG image or ends or starts its scan before the header:
		/// the decoder names those.
		std::optional<JpegFrameHeader> jpegFrameHeader(FragmentStream in, bool jpegLs)
		{
			if (in.next() != uint8_t(0xff) || in.next() != uint8_t(0xd8))
				return std::nullopt;
			for (;;)
			{
				if (in.next() != uint8_t(0xff))
					return std::nullopt;
				std::optional<uint8_t> marker = in.next();
				while (marker == uint8_t(0xff)) // fill bytes
					marker = in.next();
				if (!marker || *marker == 0xd9 || *marker == 0xda)
					return std::nullopt;
				if (*marker == 0x01 || (*marker >= 0xd0 && *marker <= 0xd8))
					continue; // markers without a segment
				const std::optional<uint32_t> length = in.bigEndian16();
				if (!length || *length < 2)
					return std::nullopt;
				if (!isFrameHeader(*marker, jpegLs))
				{
					if (!in.skip(*length - 2))
						return std::nullopt;
					continue;
				}
				const std::optional<uint8_t> precision = in.next();
				const std::optional<uint32_t> lines = in.bigEndian16();
				const std::optional<uint32_t> columns = in.bigEndian16();
				const std::optional<uint8_t> components = in.next();
				if (!precision || !lines || !columns || !components)
					return std::nullopt;
				JpegFrameHeader header{*marker, *precision, *lines, *columns, *components, {}};
				for (uint32_t c = 0; c < *components; ++c)
				{
					const std::optional<uint8_t> id = in.next(), factors = in.next(), table = in.next();
					if (!id || !factors || !table)
						return std::nullopt;
					header.sampling.emplace_back(*factors >> 4, *factors & 0x0f);
				}
				return header;
			}
		}

		/// Why a JPEG or JPEG-LS image of `held` bytes cannot be the frame its header declares, judged by what its
		/// entropy coding takes at the least; nothing where it can. Huffman coding gives each code at least one bit:
		/// one a block of 8 x 8 samples of DCT data (its DC difference, in sequential and progressive scans alike), one
		/// a sample of lossless data. JPEG-LS gives each line of a scan at least one bit (a run, or a sample's code
		/// in regular mode, ends in one), and a bit of a run stands for at most 32768 samples. Every image holds at
		/// least one scan, so the component of fewest units bounds the whole. `rows` stands in for lines given later
		/// (a DNL marker). Arithmetic coding, which may take less, is refused: the decoder has none.
		std::optional<std::string> tooFewBytes(const JpegFrameHeader& h, uint64_t held, int rows, const std::string& frame)
		{
			const uint8_t m = h.marker;
			const bool jpegLs = m == 0xf7, arithmetic = !jpegLs && m >= 0xc9;
			if (arithmetic)
				return fmt::format("{} is arithmetic-coded (SOF{}), which its decoder does not decode", frame, m - 0xc0);
			const bool lossless = m == 0xc3 || m == 0xc7;
			uint32_t hMax = 1, vMax = 1;
			for (const auto& [hs, vs] : h.sampling)
			{
				hMax = std::max(hMax, hs);
				vMax = std::max(vMax, vs);
			}
			const uint64_t lines = h.lines ? h.lines : uint64_t(rows);
			const uint64_t unit = jpegLs || lossless ? 1 : 8;
			uint64_t fewest = UINT64_MAX;
			for (const auto& [hs, vs] : h.sampling)
			{
				// A component's samples along each axis, and its units: blocks, samples, or lines and runs.
				const uint64_t across = (uint64_t(h.columns) * std::max(hs, 1u) + hMax - 1) / hMax;
				const uint64_t down = (lines * std::max(vs, 1u) + vMax - 1) / vMax;
				const uint64_t units =
				    jpegLs ? down * ((across + 32767) / 32768) : ((across + unit - 1) / unit) * ((down + unit - 1) / unit);
				fewest = std::min(fewest, units);
			}
			if (h.sampling.empty() || held >= UINT64_MAX / 8 || fewest <= held * 8)
				return std::nullopt;
			const char* coding = jpegLs     ? "one bit a line of a scan and a bit for at most 32768 samples of a run"
			                     : lossless ? "one bit a sample"
			                                : "one bit a block of 8 x 8 samples";
			return fmt::format("{} holds {} bytes, too few for an image of {} rows, {} columns and {} component{}: its coding takes at "
			                   "least {}, {} bytes",
			                   frame, held, lines, h.columns, h.components, h.components == 1 ? "" : "s", coding, (fewest + 7) / 8);
		}

		/// Why a JPEG image's three components are YCbCr by the image itself, read through its segments up to its frame
		/// header: a JFIF header (APP0), which holds YCbCr alone; Adobe's marker (APP14) with its transform flag set (0,
		/// none, says RGB); or, without either, chrominance sampled more coarsely than luminance, which makes sense of
		/// YCbCr alone. Nothing where the image does not say so: the decoder then trusts the file's label.
		std::string jpegYcbcrReason(FragmentStream in)
		{
			if (in.next() != uint8_t(0xff) || in.next() != uint8_t(0xd8))
				return {};
			std::string reason;
			for (;;)
			{
				if (in.next() != uint8_t(0xff))
					return reason;
				std::optional<uint8_t> marker = in.next();
				while (marker == uint8_t(0xff))
					marker = in.next();
				if (!marker || *marker == 0xd9 || *marker == 0xda)
					return reason;
				if (*marker == 0x01 || (*marker >= 0xd0 && *marker <= 0xd8))
					continue;
				const std::optional<uint32_t> length = in.bigEndian16();
				if (!length || *length < 2)
					return reason;
				std::vector<uint8_t> segment;
				for (uint32_t i = 0; i + 2 < *length; ++i)
				{
					const std::optional<uint8_t> b = in.next();
					if (!b)
						return reason;
					if (segment.size() < 16)
						segment.push_back(*b);
				}
				const bool frameHeader = *marker >= 0xc0 && *marker <= 0xcf && *marker != 0xc4 && *marker != 0xc8 && *marker != 0xcc;
				if (frameHeader)
				{
					// Precision, lines, columns, components, then an identifier, sampling factors and table a component.
					if (reason.empty() && segment.size() >= 15 && segment[5] == 3 && segment[10] == segment[13] &&
					    segment[7] != segment[10])
						return "its chrominance is sampled more coarsely than its luminance, as only YCbCr's is";
					return reason;
				}
				if (*marker == 0xe0 && segment.size() >= 5 && std::memcmp(segment.data(), "JFIF\0", 5) == 0)
					reason = "its JFIF header says so";
				else if (*marker == 0xee && segment.size() >= 12 && std::memcmp(segment.data(), "Adobe", 5) == 0)
					return segment[11] == 0 ? std::string() : "Adobe's marker says so"; // Adobe's flag overrides the rest
			}
		}

		/// Sets the JPEG images of compressed data against the frames the attributes declare, before anything is
		/// decoded or allocated (the decoder takes memory for every declared frame first, then fills what the data
		/// give and leaves the rest zero): each image starts a fragment with its start-of-image marker, the frames are
		/// the first images, and each must have the declared rows, columns and samples. Images beyond the frames are
		/// not read, with a warning, as uncompressed data beyond them are. An image without its end-of-image marker,
		/// which the decoder cannot finish, is given one: if its data hold the whole image, it is read as it is;
		/// else the decoder warns of it and the file is refused.
		void checkJpegFrames(DcmDataset* ds, DcmPixelSequence* sequence, const PixelFormat& p, int frames, const std::string& path,
		                     bool jpegLs)
		{
			const char* const kind = jpegLs ? "JPEG-LS" : "JPEG";
			std::vector<std::vector<DcmPixelItem*>> images;
			for (DcmPixelItem* item : fragmentsOf(sequence))
			{
				Uint8* bytes = nullptr;
				if (item->getUint8Array(bytes).bad())
					return; // DCMTK names what it cannot read
				const bool starts = bytes && item->getLength() >= 2 && bytes[0] == 0xff && bytes[1] == 0xd8;
				if (images.empty() && !starts)
					return; // no JPEG data, which the decoder names
				if (starts)
					images.emplace_back();
				images.back().push_back(item);
			}
			if (images.size() < size_t(frames))
				fail(path, fmt::format("its {} data hold {} image{} where {}", kind, images.size(), images.size() == 1 ? "" : "s",
				                       framesDeclared(ds, frames)));
			if (images.size() > size_t(frames))
				QV_LOG_WARN(kDicomCategory, "DICOM '{}': its {} data hold {} images where {}; {} read", path, kind, images.size(),
				            framesDeclared(ds, frames),
				            frames == 1 ? std::string("the first is") : fmt::format("the first {} are", frames));
			auto samples = [](uint32_t n) { return fmt::format("{} sample{}", n, n == 1 ? "" : "s"); };
			for (int f = 0; f < frames; ++f)
			{
				std::vector<std::pair<const uint8_t*, size_t>> parts;
				uint64_t held = 0;
				for (DcmPixelItem* item : images[size_t(f)])
				{
					Uint8* bytes = nullptr;
					item->getUint8Array(bytes);
					parts.emplace_back(bytes, item->getLength());
					held += item->getLength();
				}
				const std::optional<JpegFrameHeader> header = jpegFrameHeader(FragmentStream(parts), jpegLs);
				// Zero lines are given later in the data (a DNL marker), which the decoder refuses itself.
				if (header && header->lines != 0 &&
				    (header->lines != uint32_t(p.rows) || header->columns != uint32_t(p.columns) ||
				     header->components != uint32_t(p.samples)))
					fail(path,
					     fmt::format("frame {} of its {} data is an image of {} rows, {} columns and {}, where its attributes declare {} "
					                 "rows, {} columns and {}",
					                 f + 1, kind, header->lines, header->columns, samples(header->components), p.rows, p.columns,
					                 samples(uint32_t(p.samples))));
				// The decoder takes memory for every declared frame before it decodes one: a frame its data cannot
				// hold is refused first.
				if (header)
					if (const auto why = tooFewBytes(*header, held, p.rows, fmt::format("frame {} of its {} data", f + 1, kind)))
						fail(path, *why);
				if (jpegLs)
				{
					// The decoder gives samples as wide as BitsAllocated, where the image needs them as wide as its
					// own precision: it would find its buffer too short only once every frame's was allocated.
					if (header && header->precision > uint32_t(p.bitsAllocated))
						fail(path, fmt::format("frame {} of its JPEG-LS data holds samples of {} bits, more than its {} bits allocated",
						                       f + 1, header->precision, p.bitsAllocated));
					continue;
				}

				// The end-of-image marker, possibly followed by the byte that pads data of odd length.
				DcmPixelItem* last = images[size_t(f)].back();
				Uint8* bytes = nullptr;
				last->getUint8Array(bytes);
				size_t n = last->getLength();
				auto endsImage = [&](size_t end) { return end >= 2 && bytes[end - 2] == 0xff && bytes[end - 1] == 0xd9; };
				if (endsImage(n) || (n >= 1 && bytes[n - 1] == 0 && endsImage(n - 1)))
					continue;
				// A trailing zero after anything but a marker's 0xff is the padding byte.
				if (n >= 2 && bytes[n - 1] == 0 && bytes[n - 2] != 0xff)
					--n;
				std::vector<Uint8> ended(bytes, bytes + n);
				ended.insert(ended.end(), {0xff, 0xd9});
				if (ended.size() % 2)
					ended.push_back(0);
				last->putUint8Array(ended.data(), Uint32(ended.size()));
			}
		}

		/// Where DCMTK's JPEG decoder, which looks for the sample precision in the frame header of a fragment before
		/// decoding it, would go round for ever: its search steps over the markers that stand alone (RSTn, SOI, EOI,
		/// the reserved FF 02 to FF BF, fill bytes) and the segments of the others, and stops at a frame header, at
		/// the first byte that begins no marker, or within 4 bytes of the fragment's end; but the marker TEM (FF 01)
		/// it takes without stepping on. The offset of the TEM it stops at; nothing when it gets through.
		std::optional<uint64_t> stallingMarker(const uint8_t* data, uint64_t size)
		{
			uint64_t at = 0;
			while (at + 4 < size)
			{
				const uint8_t first = data[at], second = data[at + 1];
				if (first != 0xff)
					return std::nullopt;
				if (second == 0x01)
					return at;
				const bool frameHeader = second >= 0xc0 && second <= 0xcf && second != 0xc4 && second != 0xc8 && second != 0xcc;
				if (frameHeader || second < 0x03)
					return std::nullopt;
				if (second <= 0xbf || (second >= 0xd0 && second <= 0xd9))
					at += 2;
				else if (second == 0xff)
					at += 1;
				else
					at += (uint64_t(data[at + 2]) << 8 | data[at + 3]) + 2;
			}
			return std::nullopt;
		}

		/// Refuses JPEG data on which the decoder would hang: every fragment is searched as the decoder may search it
		/// (each that begins a frame, and any the frames' table of offsets names), so none is searched as it is.
		void checkJpegMarkers(DcmPixelSequence* sequence, const std::string& path)
		{
			int frame = 0;
			uint64_t inFrame = 0;
			const std::vector<DcmPixelItem*> fragments = fragmentsOf(sequence);
			for (size_t i = 1; i <= fragments.size(); ++i) // item 0 is the table of frame offsets
			{
				DcmPixelItem* item = fragments[i - 1];
				Uint8* bytes = nullptr;
				if (item->getUint8Array(bytes).bad() || !bytes)
					continue;
				const uint64_t size = item->getLength();
				if (size >= 2 && bytes[0] == 0xff && bytes[1] == 0xd8)
				{
					++frame;
					inFrame = 0;
				}
				if (const std::optional<uint64_t> at = stallingMarker(bytes, size))
					fail(path,
					     fmt::format("{} of its JPEG data cannot be decoded: its marker FF 01 at byte {}, before a frame header, stalls "
					                 "the decoder",
					                 frame ? fmt::format("frame {}", frame) : fmt::format("fragment {}", i), inFrame + *at));
				inFrame += size;
			}
		}

	} // namespace

	std::string jpegYcbcrLabelledRgb(DcmDataset* ds)
	{
		DcmElement* element = nullptr;
		auto* pixelData = ds->findAndGetElement(DCM_PixelData, element).good() ? dynamic_cast<DcmPixelData*>(element) : nullptr;
		DcmPixelSequence* sequence = nullptr;
		DcmPixelItem* item = nullptr;
		Uint8* bytes = nullptr;
		if (!pixelData || pixelData->getEncapsulatedRepresentation(DcmXfer(ds->getOriginalXfer()).getXfer(), nullptr, sequence).bad() ||
		    !sequence || sequence->getItem(item, 1).bad() || !item || item->getUint8Array(bytes).bad() || !bytes)
			return {};
		const std::vector<std::pair<const uint8_t*, size_t>> parts = {{bytes, item->getLength()}};
		return jpegYcbcrReason(FragmentStream(parts));
	}

	void checkImageFitsMemory(DcmDataset* ds, const PixelFormat& p, int frames)
	{
		Uint16 stored = 0, representation = 0;
		if (ds->findAndGetUint16(DCM_BitsStored, stored).bad() || stored == 0)
			stored = 8; // read as text, or not at all: the narrowest
		ds->findAndGetUint16(DCM_PixelRepresentation, representation);
		const int bytes = std::min(std::max(p.bitsAllocated, 8), stored <= 8 ? 8 : stored <= 16 ? 16 : 32) / 8;
		const bool isSigned = representation == 1 && p.bitsAllocated != 1;
		const PixelType type = bytes == 1   ? (isSigned ? PixelType::Byte : PixelType::UByte)
		                       : bytes == 2 ? (isSigned ? PixelType::Short : PixelType::UShort)
		                                    : (isSigned ? PixelType::Int : PixelType::UInt);
		checkedImageBytes(ImageDescriptor(type, p.columns, p.rows, frames, p.samples));
	}

	void checkHeldPixelData(DcmDataset* ds, const PixelFormat& p, int frames, const std::string& path)
	{
		uint64_t declared = p.bitsAllocated == 1 ? 1 : uint64_t(p.bitsAllocated / 8);
		for (uint64_t factor : {uint64_t(p.rows), uint64_t(p.columns), uint64_t(p.storedSamples()), uint64_t(frames)})
		{
			if (declared > UINT64_MAX / factor)
				fail(path, fmt::format("its image size is too large ({})", p.declared(frames)));
			declared *= factor;
		}
		if (p.bitsAllocated == 1) // bits, packed into bytes
			declared = (declared + 7) / 8;
		DcmElement* element = nullptr;
		auto* pixelData = ds->findAndGetElement(DCM_PixelData, element).good() ? dynamic_cast<DcmPixelData*>(element) : nullptr;
		if (!pixelData)
			return;
		const DcmXfer xfer(ds->getOriginalXfer());
		DcmPixelSequence* sequence = nullptr;
		if (pixelData->getEncapsulatedRepresentation(xfer.getXfer(), nullptr, sequence).bad() || !sequence)
		{
			const uint64_t held = pixelData->getLength(xfer.getXfer());
			if (held < declared)
				fail(path, fmt::format("the file is cut short: its pixel data holds {} bytes where {} need {}", held, p.declared(frames),
				                       declared));
			warnOfExcessPixelData(ds, p, frames, held, path);
			return;
		}
		if (!xfer.isEncapsulated())
			fail(path, fmt::format("its pixel data are fragments of compressed data, which its transfer syntax {} ({}) does not allow",
			                       xfer.getXferName(), xfer.getXferID()));
		// DCMTK decodes every frame into one element, whose length, and the sizes it computes on the way, have 32 bits:
		// beyond them it would take a buffer of the size wrapped round and decode into it.
		auto checkDecodedSize = [&](const char* kind)
		{
			constexpr uint64_t kLargestElement = 0xfffffffeu;
			if (declared > kLargestElement)
				fail(path, fmt::format("its {} data decode to {} bytes ({}), more than the {} bytes of the one element its decoder "
				                       "decodes them into",
				                       kind, declared, p.declared(frames), kLargestElement));
		};
		if (xfer.getXfer() >= EXS_JPEGProcess1 && xfer.getXfer() <= EXS_JPEGProcess14SV1)
		{
			checkJpegFrames(ds, sequence, p, frames, path, false);
			checkJpegMarkers(sequence, path);
			checkDecodedSize("JPEG");
		}
		if (xfer.getXfer() == EXS_JPEGLSLossless || xfer.getXfer() == EXS_JPEGLSLossy)
		{
			checkJpegFrames(ds, sequence, p, frames, path, true);
			checkDecodedSize("JPEG-LS");
		}
		if (xfer.getXfer() != EXS_RLELossless)
			return;
		// The first item is the table of frame offsets, the others hold the data.
		std::vector<std::vector<uint8_t>> fragments;
		uint64_t held = 0;
		for (DcmPixelItem* item : fragmentsOf(sequence))
		{
			Uint8* bytes = nullptr;
			if (item->getUint8Array(bytes).bad())
				return; // DCMTK names what it cannot read
			fragments.emplace_back(bytes, bytes + item->getLength());
			held += item->getLength();
		}
		if (held > UINT64_MAX / 64 || held * 64 < declared)
			fail(path, fmt::format("the file is cut short: its {} bytes of RLE data decode to at most {} bytes where {} need {}", held,
			                       held * 64, p.declared(frames), declared));
		checkDecodedSize("RLE");
		if (frames == 1 && fragments.size() > 1)
		{
			for (size_t i = 1; i < fragments.size(); ++i)
				fragments[0].insert(fragments[0].end(), fragments[i].begin(), fragments[i].end());
			fragments.resize(1);
		}
		if (fragments.size() == size_t(frames))
			checkRleFrames(fragments, p, path);
	}
} // namespace Quorvane::DicomReader
