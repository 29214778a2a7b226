#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quorvane
{
	class ByteSink;
}

namespace Quorvane::Deflate
{
	/// The framing around the deflate data: gzip's (".gz", NRRD's "gzip") or zlib's (MetaImage's CompressedData).
	enum class Framing
	{
		Gzip,
		Zlib
	};

	/// The bytes to compress, read block by block, from several threads at once.
	class Source
	{
	public:
		virtual ~Source() = default;
		virtual uint64_t size() const = 0;
		/// The `size` bytes from `offset` on: a pointer into memory the source holds, or `scratch` (room for `size`
		/// bytes) filled with them.
		virtual const uint8_t* read(uint64_t offset, size_t size, uint8_t* scratch) const = 0;
	};

	/// Pieces of memory one after the other, read in place where a block lies within one piece.
	class PiecesSource : public Source
	{
	public:
		struct Piece
		{
			const void* data;
			size_t size;
		};
		explicit PiecesSource(std::vector<Piece> pieces);
		uint64_t size() const override { return m_starts.back(); }
		const uint8_t* read(uint64_t offset, size_t size, uint8_t* scratch) const override;

	private:
		std::vector<Piece> m_pieces;
		/// Where each piece starts in the stream, and its end last.
		std::vector<uint64_t> m_starts;
	};

	/// Input bytes per block: every block is deflated on its own, by libdeflate, which takes no dictionary. Blocks
	/// this long lose well under a percent to the history they cannot refer to, and still give a thread a block
	/// ahead of the writer on any volume worth several threads.
	constexpr size_t BlockBytes = size_t(256) << 10;
	/// libdeflate's levels run from 0 (stored) to 12.
	constexpr int MaxLevel = 12;
	/// libdeflate's level for every compressed image file. On CT volumes level 2 gives files about 1.5 % smaller
	/// than zlib's level 3 primed with the window before each block (what was written here before) and than zlib's
	/// level 6 in one stream, and 3.5 % smaller than zlib's level 1 (nibabel's), in three quarters of that zlib 3's
	/// time; libdeflate's level 1 is twice as fast again, but its files are 2.5 % larger than level 2's.
	constexpr int DefaultLevel = 2;

	struct Options
	{
		/// libdeflate's 0 (stored) to MaxLevel.
		int level = DefaultLevel;
		Framing framing = Framing::Gzip;
		/// Threads that deflate blocks; 0 takes OpenMP's count (OMP_NUM_THREADS, else every core).
		int threads = 0;
	};

	/// Writes the source into `sink` as one gzip member (or zlib stream) that every reader takes: one header, the
	/// blocks deflated in parallel, each ended on a byte boundary by a sync flush so that they join into one deflate
	/// stream, the check value combined from theirs (CRC-32, or Adler-32 for zlib), and the length. Blocks are cut
	/// at fixed offsets of the input, so the bytes written depend on the input and the level alone, never on the
	/// number of threads. The blocks go to the sink in order as they are done: memory stays at a few blocks a
	/// thread whatever the size of the input. Returns the bytes written. What the sink throws is rethrown once the
	/// threads have stopped; std::runtime_error when the compressor fails, std::invalid_argument for a level out of range.
	uint64_t compress(const Source& source, ByteSink& sink, const Options& options = {});

	/// The same into memory.
	std::vector<uint8_t> compress(const void* data, size_t size, const Options& options = {});
} // namespace Quorvane::Deflate
