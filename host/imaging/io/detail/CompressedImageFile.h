#pragma once

// The pieces of writing an image file whose pixels (or, for ".nii.gz", the whole file) are one gzip or zlib stream
// through the parallel compressor: the bytes to compress, in the order the format keeps them, the header of a
// format given the image's sizes, and the file written. Only for the image writers.

#include "host/files/Filesystem.h"
#include "host/imaging/io/ByteWriter.h"
#include "host/imaging/io/ParallelDeflate.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quorvane::ImageIo
{
	/// A write into the target that failed for a reason of the system ("No space left on device").
	class WriteFailure : public std::runtime_error
	{
	public:
		using std::runtime_error::runtime_error;
	};

	/// Passes the bytes on to a file being written; a write that fails throws WriteFailure with the reason.
	class WriterSink : public ByteSink
	{
	public:
		explicit WriterSink(Filesystem::File::Writer& writer)
		    : m_writer(writer)
		{
		}
		void write(const uint8_t* data, size_t size) override
		{
			if (!m_writer.write(data, size))
				throw WriteFailure(m_writer.error());
		}
		void overwrite(uint64_t offset, const uint8_t* data, size_t size) override
		{
			if (!m_writer.writeAt(offset, data, size))
				throw WriteFailure(m_writer.error());
		}

	private:
		Filesystem::File::Writer& m_writer;
	};

	/// A header, then the pixels of the frames one after the other: as stored, their channels interleaved, or, given
	/// `planes`, one plane per channel of every frame's pixels (the channels in that order), as NIfTI keeps vectors.
	class FileBytes : public Deflate::Source
	{
	public:
		FileBytes(std::vector<uint8_t> header, std::vector<const void*> frames, uint64_t frameBytes, int channels, size_t componentBytes,
		          std::vector<int> planes = {});
		uint64_t size() const override { return m_header.size() + m_frameBytes * m_frames.size(); }
		const uint8_t* read(uint64_t offset, size_t size, uint8_t* scratch) const override;

	private:
		/// Copies `size` pixel bytes from `offset` of the planes on.
		void gather(uint64_t offset, size_t size, uint8_t* out) const;

		std::vector<uint8_t> m_header;
		std::vector<const void*> m_frames;
		uint64_t m_frameBytes;
		int m_channels;
		size_t m_componentBytes;
		std::vector<int> m_planes;
	};

	/// Sets the sizes of a NIfTI-1 header (in its own byte order) along its first axes: dim[1] on. Throws
	/// std::invalid_argument for a size that its 16 bits cannot hold.
	void setNiftiSizes(std::vector<uint8_t>& header, const std::vector<uint64_t>& sizes);

	/// The NRRD header with the last numbers of its "sizes:" line, those of its axes of space and time, set to
	/// `sizes` (the axis of channels before them keeps its own). Throws std::runtime_error when it has no such line.
	std::string withNrrdSizes(const std::string& header, const std::vector<uint64_t>& sizes);

	/// Where `plain` holds room for the number of compressed bytes, written in decimal and padded with spaces once
	/// they are known: a header that states the length of the data it precedes.
	struct SizeField
	{
		size_t offset = 0;
		size_t width = 0;
	};

	/// Room for the decimal number of bytes `size` bytes compress into at most (deflate's stored blocks included).
	size_t compressedSizeWidth(uint64_t size);

	/// Writes `plain`, then the source compressed, into `path` in place of what is there (see
	/// Filesystem::File::Writer); returns the bytes of the compressed data, which it also writes into `sizeField`
	/// of `plain` when given. Throws std::runtime_error with the system's reason ("No space left on device").
	uint64_t writeCompressed(const std::string& path, const std::string& plain, const Deflate::Source& source, Deflate::Framing framing,
	                         std::optional<SizeField> sizeField = std::nullopt);
} // namespace Quorvane::ImageIo
