#include "host/imaging/io/ParallelDeflate.h"

#include "host/imaging/io/ByteWriter.h"

#include <fmt/core.h>
#include <libdeflate.h>
#include <omp.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace Quorvane::Deflate
{
	namespace
	{
		/// One thread's libdeflate compressor, and the inflater that finds where its stream's last block starts.
		class Deflater
		{
		public:
			explicit Deflater(int level)
			    : m_compressor(libdeflate_alloc_compressor(level))
			{
				if (!m_compressor)
					throw std::runtime_error("cannot start compression: out of memory");
				// Raw inflate (-15): it walks the blocks of one piece, never a framed stream.
				if (const int rc = inflateInit2(&m_walk, -15); rc != Z_OK)
				{
					libdeflate_free_compressor(m_compressor);
					throw std::runtime_error(std::string("cannot start compression: ") + zError(rc));
				}
			}
			~Deflater()
			{
				libdeflate_free_compressor(m_compressor);
				inflateEnd(&m_walk);
			}
			Deflater(const Deflater&) = delete;
			Deflater& operator=(const Deflater&) = delete;

			/// Deflates `size` bytes into `out`: for the last block as the stream's end, for any other as blocks
			/// the stream goes on after, ended on a byte boundary by an empty stored block (a sync flush). Returns
			/// the bytes of `out` used.
			size_t block(const uint8_t* in, size_t size, bool last, std::vector<uint8_t>& out)
			{
				const size_t bound = libdeflate_deflate_compress_bound(m_compressor, size);
				out.resize(std::max(out.size(), bound + 5));
				const size_t packed = libdeflate_deflate_compress(m_compressor, in, size, out.data(), bound);
				if (packed == 0)
					throw std::runtime_error("compression failed: the output outgrew its bound");
				if (last)
					return packed;
				// libdeflate ends every piece with a final block. Its final bit is cleared, so that the next piece
				// goes on the stream, and the piece is ended on a byte boundary as zlib's sync flush ends one.
				const auto [finalBlock, spareBits] = lastBlock(out.data(), packed, size);
				out[size_t(finalBlock >> 3)] &= uint8_t(~(1u << (finalBlock & 7)));
				out[packed - 1] &= uint8_t((1u << (8 - spareBits)) - 1);
				// The empty stored block's three header bits go in the spare bits of the last byte, or in a byte of
				// their own when fewer than three are spare; its length and the length's complement follow.
				size_t used = packed;
				if (spareBits < 3)
					out[used++] = 0;
				for (const uint8_t b : {0x00, 0x00, 0xff, 0xff})
					out[used++] = b;
				return used;
			}

		private:
			/// The bit at which the last block of the raw deflate stream starts, and the bits its final byte leaves
			/// unused; the stream holds `size` bytes.
			std::pair<uint64_t, unsigned> lastBlock(const uint8_t* stream, size_t packed, size_t size)
			{
				check(inflateReset(&m_walk));
				m_scratch.resize(std::max<size_t>(size, 1));
				m_walk.next_in = const_cast<Bytef*>(stream);
				m_walk.avail_in = uInt(packed);
				uint64_t boundary = 0;
				for (;;)
				{
					m_walk.next_out = m_scratch.data();
					m_walk.avail_out = uInt(m_scratch.size());
					// Z_BLOCK stops after each block's end, with 128 in data_type, the bits left unused in the last
					// byte read, and 64 when the block that ended was the last.
					const int rc = inflate(&m_walk, Z_BLOCK);
					if (rc != Z_OK)
						throw std::runtime_error(std::string("compression failed: the compressed block does not inflate: ") +
						                         (m_walk.msg ? m_walk.msg : zError(rc)));
					if (!(m_walk.data_type & 128))
						continue;
					const unsigned spare = unsigned(m_walk.data_type & 7);
					if (m_walk.data_type & 64)
					{
						if (m_walk.avail_in != 0)
							throw std::runtime_error("compression failed: the compressor wrote past its stream's end");
						return {boundary, spare};
					}
					boundary = uint64_t(packed - m_walk.avail_in) * 8 - spare;
				}
			}

			void check(int rc)
			{
				if (rc != Z_OK)
					throw std::runtime_error(std::string("compression failed: ") + (m_walk.msg ? m_walk.msg : zError(rc)));
			}

			libdeflate_compressor* m_compressor;
			z_stream m_walk{};
			std::vector<uint8_t> m_scratch;
		};

		/// The header libdeflate's own writers give for the level: gzip's without name or time, made on Unix;
		/// zlib's with the level's flags.
		std::vector<uint8_t> header(Framing framing, int level)
		{
			if (framing == Framing::Gzip)
			{
				const uint8_t extra = level >= 8 ? 2 : level < 2 ? 4 : 0;
				return {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, extra, 3};
			}
			const unsigned flags = level < 2 ? 0 : level < 6 ? 1 : level < 8 ? 2 : 3;
			unsigned h = ((8 + ((15 - 8) << 4)) << 8) | (flags << 6);
			h += 31 - h % 31;
			return {uint8_t(h >> 8), uint8_t(h)};
		}

		void putLittle32(std::vector<uint8_t>& out, uint32_t v)
		{
			for (int i = 0; i < 4; ++i)
				out.push_back(uint8_t(v >> (8 * i)));
		}
	} // namespace

	PiecesSource::PiecesSource(std::vector<Piece> pieces)
	    : m_pieces(std::move(pieces))
	{
		m_starts.reserve(m_pieces.size() + 1);
		m_starts.push_back(0);
		for (const Piece& p : m_pieces)
			m_starts.push_back(m_starts.back() + p.size);
	}

	const uint8_t* PiecesSource::read(uint64_t offset, size_t size, uint8_t* scratch) const
	{
		if (offset > this->size() || size > this->size() - offset)
			throw std::out_of_range(fmt::format("bytes {} to {} lie beyond the {} of the source", offset, offset + size, this->size()));
		// The last piece that starts at or before the offset (empty pieces are stepped over below).
		size_t i = size_t(std::upper_bound(m_starts.begin(), m_starts.end(), offset) - m_starts.begin()) - 1;
		if (i < m_pieces.size() && offset + size <= m_starts[i + 1])
			return static_cast<const uint8_t*>(m_pieces[i].data) + (offset - m_starts[i]);
		size_t done = 0;
		for (; done < size; ++i)
		{
			const uint64_t at = offset + done - m_starts[i];
			const size_t n = size_t(std::min<uint64_t>(m_pieces[i].size - at, size - done));
			std::memcpy(scratch + done, static_cast<const uint8_t*>(m_pieces[i].data) + at, n);
			done += n;
		}
		return scratch;
	}

	uint64_t compress(const Source& source, ByteSink& sink, const Options& options)
	{
		if (options.level < 0 || options.level > MaxLevel)
			throw std::invalid_argument(fmt::format("the compression level {} is not one of 0 to {}", options.level, MaxLevel));
		const uint64_t size = source.size();
		// An empty input is one empty final block.
		const int64_t blocks = int64_t(std::max<uint64_t>(1, (size + BlockBytes - 1) / BlockBytes));
		const bool gzip = options.framing == Framing::Gzip;

		const std::vector<uint8_t> head = header(options.framing, options.level);
		sink.write(head.data(), head.size());
		uint64_t written = head.size();
		uint32_t check = gzip ? 0 : 1; // of no bytes: crc32(0, NULL, 0), adler32(1, NULL, 0)

		// Threads take the blocks in order and deflate them into a ring of slots; whoever finds the next block to
		// hand on done writes it, and those after it that are done too, while the others go on. A thread waits
		// only when the ring is full: memory stays at a few blocks a thread.
		const int threads = int(std::min<int64_t>(blocks, options.threads > 0 ? options.threads : omp_get_max_threads()));
		struct Slot
		{
			std::vector<uint8_t> out;
			size_t packed = 0, bytes = 0;
			uint32_t check = 0;
			bool done = false;
		};
		std::vector<Slot> ring(size_t(std::max(1, threads)) * 4);
		std::mutex mutex;
		std::condition_variable freed;
		int64_t taken = 0, handedOn = 0;
		bool writing = false;
		std::exception_ptr failure;
		auto keep = [&]
		{
			std::lock_guard lock(mutex);
			if (!failure)
				failure = std::current_exception();
			freed.notify_all();
		};
		// Hands on the done blocks from the next one on, unless another thread does; with the lock held.
		auto handOn = [&](std::unique_lock<std::mutex>& lock)
		{
			if (writing)
				return;
			writing = true;
			while (!failure && handedOn < blocks && ring[size_t(handedOn) % ring.size()].done)
			{
				Slot& slot = ring[size_t(handedOn) % ring.size()];
				lock.unlock();
				try
				{
					sink.write(slot.out.data(), slot.packed);
					written += slot.packed;
					check = gzip ? uint32_t(crc32_combine(check, slot.check, z_off_t(slot.bytes)))
					             : uint32_t(adler32_combine(check, slot.check, z_off_t(slot.bytes)));
				}
				catch (...)
				{
					keep();
				}
				lock.lock();
				slot.done = false;
				++handedOn;
				freed.notify_all();
			}
			writing = false;
		};
#pragma omp parallel num_threads(threads) if (threads > 1)
		{
			std::unique_ptr<Deflater> deflater;
			std::vector<uint8_t> scratch;
			try
			{
				deflater = std::make_unique<Deflater>(options.level);
			}
			catch (...)
			{
				keep();
			}
			std::unique_lock lock(mutex);
			for (;;)
			{
				freed.wait(lock, [&] { return failure || taken >= blocks || taken < handedOn + int64_t(ring.size()); });
				if (failure || taken >= blocks)
					break;
				const int64_t b = taken++;
				Slot& slot = ring[size_t(b) % ring.size()];
				lock.unlock();
				try
				{
					const uint64_t start = uint64_t(b) * BlockBytes;
					slot.bytes = size_t(std::min<uint64_t>(BlockBytes, size - std::min(size, start)));
					scratch.resize(slot.bytes);
					const uint8_t* in = source.read(start, slot.bytes, scratch.data());
					slot.packed = deflater->block(in, slot.bytes, b + 1 == blocks, slot.out);
					slot.check = gzip ? libdeflate_crc32(0, in, slot.bytes) : libdeflate_adler32(1, in, slot.bytes);
				}
				catch (...)
				{
					keep();
				}
				lock.lock();
				slot.done = true;
				handOn(lock);
			}
		}
		if (failure)
			std::rethrow_exception(failure);

		std::vector<uint8_t> tail;
		if (gzip)
		{
			putLittle32(tail, check);
			putLittle32(tail, uint32_t(size)); // ISIZE: the length modulo 2^32
		}
		else
			for (int i = 3; i >= 0; --i)
				tail.push_back(uint8_t(check >> (8 * i))); // Adler-32, most significant byte first
		sink.write(tail.data(), tail.size());
		return written + tail.size();
	}

	std::vector<uint8_t> compress(const void* data, size_t size, const Options& options)
	{
		std::vector<uint8_t> out;
		VectorSink sink(out);
		compress(PiecesSource({{data, size}}), sink, options);
		return out;
	}
} // namespace Quorvane::Deflate
