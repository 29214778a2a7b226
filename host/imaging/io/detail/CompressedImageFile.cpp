/*
 * Lays the bytes of an image out as the format wants them and writes them compressed behind an
 * uncompressed prefix. The compressor pulls byte ranges through FileBytes::read, which hands out
 * pointers into the header or a frame where it can and falls back on gather to assemble the rest.
 * The two size setters rewrite a header beforehand, working on its bytes or text alone.
 * writeCompressed drives the run: prefix first, then the stream, then the stream's length patched
 * back into the prefix, and the commit last.
 */
#include "host/imaging/io/detail/CompressedImageFile.h"

#include "host/core/StringUtils.h"
#include "host/files/Filesystem.h"
#include "host/imaging/io/ByteWriter.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Quorvane::ImageIo
{
	// Only the pointers to the frames are kept, so the pixel memory must outlive this object; the
	// header is owned.
	FileBytes::FileBytes(std::vector<uint8_t> header, std::vector<const void*> frames, uint64_t frameBytes, int channels,
	                     size_t componentBytes, std::vector<int> planes)
	    : m_header(std::move(header))
	    , m_frames(std::move(frames))
	    , m_frameBytes(frameBytes)
	    , m_channels(channels)
	    , m_componentBytes(componentBytes)
	    , m_planes(std::move(planes))
	{
	}

	// The caller must use the returned pointer, not `scratch`: it may point into the header or a
	// frame, with `scratch` left untouched.
	const uint8_t* FileBytes::read(uint64_t offset, size_t size, uint8_t* scratch) const
	{
		// Subtracting after the first test keeps a huge `size` from wrapping round, as offset +
		// size could.
		if (offset > this->size() || size > this->size() - offset)
			throw std::out_of_range(fmt::format("bytes {} to {} lie beyond the {} of the file", offset, offset + size, this->size()));
		const uint64_t head = m_header.size();
		if (size == 0)
			return scratch;
		if (offset + size <= head)
			return m_header.data() + offset;
		if (m_planes.empty() && offset >= head && m_frameBytes > 0)
		{
			// A range within one frame needs no copy. With frames of 100 bytes, at = 150 and size
			// = 50 end exactly at frame 1's end: (150 + 50 + 99) / 100 = 2, which is frame + 1.
			// One byte more gives 3 and goes through gather.
			const uint64_t at = offset - head, frame = at / m_frameBytes;
			if ((at + size + m_frameBytes - 1) / m_frameBytes <= frame + 1)
				return static_cast<const uint8_t*>(m_frames[frame]) + (at - frame * m_frameBytes);
		}
		size_t done = 0;
		if (offset < head)
		{
			done = size_t(head - offset);
			std::memcpy(scratch, m_header.data() + offset, done);
		}
		// Past the header `done` is 0; for a range that straddles it, offset + done equals head,
		// so gather starts at pixel byte 0.
		gather(offset + done - head, size - done, scratch + done);
		return scratch;
	}

	void FileBytes::gather(uint64_t offset, size_t size, uint8_t* out) const
	{
		if (m_planes.empty())
		{
			while (size > 0)
			{
				// Each turn copies up to the end of the current frame, as the frames need not
				// adjoin in memory.
				const uint64_t frame = offset / m_frameBytes, at = offset - frame * m_frameBytes;
				const size_t n = size_t(std::min<uint64_t>(m_frameBytes - at, size));
				std::memcpy(out, static_cast<const uint8_t*>(m_frames[frame]) + at, n);
				out += n;
				offset += n;
				size -= n;
			}
			return;
		}
		// The element of plane c at pixel v (of all frames) is component planes[c] of that pixel as stored.
		const size_t e = m_componentBytes, pixelBytes = e * size_t(m_channels);
		const uint64_t frameVoxels = m_frameBytes / pixelBytes, voxels = frameVoxels * m_frames.size();
		const uint64_t end = offset + size;
		for (uint64_t k = offset / e; k * e < end; ++k)
		{
			// With 2 frames of 4 pixels, 3 channels and 2-byte components, voxels is 8. Offset 22
			// gives k = 11: plane 1, pixel 3 of frame 0, found 18 + 2 * planes[1] bytes into that
			// frame.
			const uint64_t plane = k / voxels, v = k - plane * voxels, frame = v / frameVoxels;
			const uint8_t* element =
			    static_cast<const uint8_t*>(m_frames[frame]) + (v - frame * frameVoxels) * pixelBytes + size_t(m_planes[plane]) * e;
			// A range may begin or end inside an element, so the first and last are clipped to it.
			const uint64_t from = std::max(offset, k * e), to = std::min(end, (k + 1) * e);
			std::memcpy(out, element + (from - k * e), size_t(to - from));
			out += to - from;
		}
	}

	void setNiftiSizes(std::vector<uint8_t>& header, const std::vector<uint64_t>& sizes)
	{
		constexpr size_t DimAt = 40;
		if (header.size() < DimAt + 16 || sizes.size() > 7)
			throw std::logic_error("no NIfTI-1 header to set the sizes of");
		// The header begins with its own length, 348; any other value read here is taken to mean
		// the opposite byte order.
		uint32_t headerSize;
		std::memcpy(&headerSize, header.data(), 4);
		const bool swapped = headerSize != 348;
		for (size_t i = 0; i < sizes.size(); ++i)
		{
			if (sizes[i] > 32767)
				throw std::invalid_argument(fmt::format("NIfTI-1 holds at most 32767 pixels along an axis, not {}", sizes[i]));
			const auto v = uint16_t(sizes[i]);
			const uint16_t bits = swapped ? uint16_t(v >> 8 | v << 8) : v;
			// dim[0], the number of axes, sits at DimAt and stays as it is, hence i + 1; axes
			// beyond `sizes` keep their values too.
			std::memcpy(header.data() + DimAt + 2 * (i + 1), &bits, 2);
		}
	}

	std::string withNrrdSizes(const std::string& header, const std::vector<uint64_t>& sizes)
	{
		// The leading newline makes the key match only at the start of a line, and is why the
		// search for the line's end begins at at + 1.
		const std::string key = "\nsizes:";
		const size_t at = header.find(key);
		const size_t end = at == std::string::npos ? at : header.find('\n', at + 1);
		if (end == std::string::npos)
			throw std::runtime_error("the NRRD header ITK wrote has no line of sizes");
		std::vector<std::string> numbers;
		for (const std::string& word : String::split(header.substr(at + key.size(), end - at - key.size()), " "))
			if (!word.empty())
				numbers.push_back(word);
		if (numbers.size() < sizes.size())
			throw std::runtime_error("the NRRD header ITK wrote has fewer sizes than the image has axes");
		// An axis of channels comes first and keeps its size.
		const size_t first = numbers.size() - sizes.size();
		// For "sizes: 3 10 20 30" and {64, 64, 5}, first is 1, so the line becomes "sizes: 3 64 64
		// 5".
		std::string line = key;
		for (size_t i = 0; i < numbers.size(); ++i)
			line += " " + (i < first ? numbers[i] : std::to_string(sizes[i - first]));
		return header.substr(0, at) + line + header.substr(end);
	}

	size_t compressedSizeWidth(uint64_t size)
	{
		// Stored blocks add at most 5 bytes per 16 KiB, the sync flush of each block and the framing a few more.
		const uint64_t bound = size + size / 1024 + 1024;
		// The margin can add a digit: 999000 bytes give a bound of 1000999, so 7 digits are kept.
		return std::to_string(bound).size();
	}

	uint64_t writeCompressed(const std::string& path, const std::string& plain, const Deflate::Source& source, Deflate::Framing framing,
	                         std::optional<SizeField> sizeField)
	{
		if (sizeField && (sizeField->width == 0 || sizeField->offset + sizeField->width > plain.size()))
			throw std::logic_error("the size field lies beyond the bytes before the compressed data");
		Filesystem::File::Writer writer{Filesystem::Path(path)};
		std::string error;
		if (!writer.open(&error))
			throw std::runtime_error(error);
		WriterSink sink(writer);
		sink.write(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
		Deflate::Options options;
		options.framing = framing;
		const uint64_t packed = Deflate::compress(source, sink, options);
		if (sizeField)
		{
			// The length is known only now. `plain` starts at byte 0 of the file, so the field's
			// offset in it is also its offset in the file; the padding overwrites whatever filled
			// the rest of the field.
			std::string digits = std::to_string(packed);
			if (digits.size() > sizeField->width)
				throw std::logic_error(fmt::format("{} compressed bytes need more than the {} digits kept for them", packed, sizeField->width));
			digits.resize(sizeField->width, ' ');
			sink.overwrite(sizeField->offset, reinterpret_cast<const uint8_t*>(digits.data()), digits.size());
		}
		if (!writer.commit(&error))
			throw std::runtime_error(error);
		return packed;
	}
} // namespace Quorvane::ImageIo
