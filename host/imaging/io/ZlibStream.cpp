#include "host/imaging/io/ZlibStream.h"

#include "host/imaging/PixelMemoryPool.h"
#include "host/imaging/io/FilesRead.h"

#include <fmt/core.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quorvane::Zlib
{
	namespace
	{
		std::string reason(const z_stream& s, int rc)
		{
			return s.msg ? s.msg : zError(rc);
		}

		/// Ends a zlib stream on every way out of its user.
		template <int (*endStream)(z_streamp)> struct StreamEnd
		{
			z_stream& s;
			~StreamEnd() { endStream(&s); }
		};

		/// zlib counts in uInt; larger buffers are fed in pieces.
		uInt piece(uint64_t left)
		{
			return static_cast<uInt>(std::min<uint64_t>(left, UINT_MAX));
		}

		/// A whole-buffer inflater for the length of a call.
		struct Decompressor
		{
			libdeflate_decompressor* d = libdeflate_alloc_decompressor();
			~Decompressor() { libdeflate_free_decompressor(d); }
			Decompressor() = default;
			Decompressor(const Decompressor&) = delete;
			Decompressor& operator=(const Decompressor&) = delete;
		};

		bool gzipMagic(const uint8_t* in, size_t size)
		{
			return size >= 2 && in[0] == 0x1f && in[1] == 0x8b;
		}

		/// zlib checks the CRC of a gzip header that has one (FHCRC); libdeflate passes over it, so such a member
		/// goes through zlib.
		bool headerCrc(const uint8_t* in, size_t size)
		{
			return size >= 4 && (in[3] & 0x02) != 0;
		}

		/// Reads `size` bytes from `offset` of the file into `out` in pieces on the run's threads, since a copy out of
		/// the page cache goes as fast as the cores that make it: how many the file held, fewer only where it ends.
		size_t readInPieces(int fd, uint64_t offset, uint8_t* out, size_t size)
		{
			constexpr size_t Piece = size_t(8) << 20;
			const int64_t pieces = int64_t((size + Piece - 1) / Piece);
			std::vector<size_t> got(size_t(pieces), 0);
			std::string error;
#pragma omp parallel for schedule(dynamic, 1) if (pieces > 1)
			for (int64_t i = 0; i < pieces; ++i)
			{
				const size_t at = size_t(i) * Piece, n = std::min(Piece, size - at);
				try
				{
					got[size_t(i)] = ImageIo::readAt(fd, offset + at, out + at, n);
				}
				catch (const std::exception& e)
				{
#pragma omp critical(QuorvaneHeldFileError)
					error = e.what();
				}
			}
			if (!error.empty())
				throw std::runtime_error(error);
			size_t done = 0;
			for (size_t n : got)
			{
				done += n;
				if (n < Piece)
					break;
			}
			return std::min(done, size);
		}

		/// The bytes of a file from `offset` on, at most `length` of them, read into memory: a mapping would fault
		/// (SIGBUS) where a file cut short meanwhile no longer holds its pages, and they are small beside the image
		/// they inflate to. Nothing is held where the file cannot be opened or holds nothing from `offset` on; a file
		/// that ends before the size it had when opened changed while it was read (FileChanged).
		class HeldFile
		{
		public:
			HeldFile(const std::string& path, uint64_t offset, uint64_t length)
			{
				const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
				if (fd < 0)
					return;
				struct Closer
				{
					int fd;
					~Closer() { ::close(fd); }
				} closer{fd};
				const ImageIo::FileState opened = ImageIo::FileState::of(fd);
				struct stat st;
				if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || opened.size <= offset)
					return;
				const uint64_t size = std::min<uint64_t>(length, opened.size - offset);
				if (size > SIZE_MAX)
					return;
				m_bytes.resize(size_t(size));
				if (readInPieces(fd, offset, m_bytes.data(), m_bytes.size()) < m_bytes.size())
					throw ImageIo::FileChanged(ImageIo::changedWhileRead("the file", opened, ImageIo::FileState::of(fd)));
				m_held = true;
			}
			bool held() const { return m_held; }
			const uint8_t* data() const { return m_bytes.data(); }
			size_t size() const { return m_bytes.size(); }

		private:
			PooledArray<uint8_t> m_bytes;
			bool m_held = false;
		};

		/// inflateInto's fast road: a zlib or gzip stream (told apart as zlib tells them) of exactly `size` bytes
		/// inflated at once; nothing for any other, which zlib then reads and names.
		std::optional<Inflated> inflateWhole(const uint8_t* in, size_t inSize, uint8_t* out, uint64_t size)
		{
			const bool gzip = gzipMagic(in, inSize);
			if (size > SIZE_MAX || (gzip && headerCrc(in, inSize)))
				return std::nullopt;
			Decompressor d;
			if (!d.d)
				return std::nullopt;
			size_t used = 0, produced = 0;
			const libdeflate_result rc = gzip ? libdeflate_gzip_decompress_ex(d.d, in, inSize, out, size_t(size), &used, &produced)
			                                  : libdeflate_zlib_decompress_ex(d.d, in, inSize, out, size_t(size), &used, &produced);
			if (rc != LIBDEFLATE_SUCCESS || produced != size)
				return std::nullopt;
			Inflated held;
			held.after = inSize - used;
			return held;
		}
	} // namespace

	Inflated inflateInto(const uint8_t* in, size_t inSize, uint8_t* out, uint64_t size)
	{
		if (const std::optional<Inflated> whole = inflateWhole(in, inSize, out, size))
			return *whole;
		z_stream s{};
		// 15 + 32: a 32 KiB window, zlib or gzip framing told apart by the header.
		int rc = inflateInit2(&s, 15 + 32);
		if (rc != Z_OK)
			throw std::runtime_error("cannot start decompression: " + reason(s, rc));
		StreamEnd<inflateEnd> end{s};

		uint64_t inLeft = inSize, outLeft = size;
		// Once the `size` bytes are out, the rest of the stream inflates into scratch, to be counted.
		std::vector<uint8_t> scratch;
		Inflated held;
		for (;;)
		{
			if (s.avail_in == 0 && inLeft > 0)
			{
				s.next_in = const_cast<Bytef*>(in + (inSize - inLeft));
				s.avail_in = piece(inLeft);
				inLeft -= s.avail_in;
			}
			if (s.avail_out == 0)
			{
				if (outLeft > 0)
				{
					s.next_out = out + (size - outLeft);
					s.avail_out = piece(outLeft);
					outLeft -= s.avail_out;
				}
				else
				{
					scratch.resize(size_t(1) << 16);
					s.next_out = scratch.data();
					s.avail_out = uInt(scratch.size());
				}
			}
			const uInt room = s.avail_out;
			rc = inflate(&s, Z_NO_FLUSH);
			if (!scratch.empty())
				held.beyond += room - s.avail_out;
			if (rc == Z_STREAM_END)
				break;
			if (rc == Z_BUF_ERROR && s.avail_in == 0 && inLeft == 0)
				throw std::runtime_error("the compressed data end early");
			if (rc != Z_OK)
				throw std::runtime_error("the compressed data are corrupt: " + reason(s, rc == Z_NEED_DICT ? Z_DATA_ERROR : rc));
		}
		const uint64_t produced = scratch.empty() ? size - outLeft - s.avail_out : size;
		if (produced != size)
			throw std::runtime_error(fmt::format("the compressed data inflate to {} bytes but {} are needed", produced, size));
		held.after = s.avail_in + inLeft;
		return held;
	}

	std::optional<Inflated> inflateFileInto(const std::string& path, uint64_t offset, uint64_t length, uint8_t* out, uint64_t size)
	{
		if (length == 0)
			return inflateInto(nullptr, 0, out, size);
		const HeldFile file(path, offset, length);
		if (!file.held() || file.size() < length)
			return std::nullopt;
		return inflateInto(file.data(), file.size(), out, size);
	}

	std::vector<uint8_t> deflate(const uint8_t* in, uint64_t size, int level)
	{
		z_stream s{};
		int rc = deflateInit(&s, level);
		if (rc != Z_OK)
			throw std::runtime_error("cannot start compression: " + reason(s, rc));
		StreamEnd<deflateEnd> end{s};

		std::vector<uint8_t> out(deflateBound(&s, static_cast<uLong>(size)));
		uint64_t inLeft = size, given = 0;
		do
		{
			if (s.avail_in == 0 && inLeft > 0)
			{
				s.next_in = const_cast<Bytef*>(in + (size - inLeft));
				s.avail_in = piece(inLeft);
				inLeft -= s.avail_in;
			}
			if (s.avail_out == 0)
			{
				if (given == out.size())
					out.resize(out.size() + (1 << 16));
				s.next_out = out.data() + given;
				s.avail_out = piece(out.size() - given);
				given += s.avail_out;
			}
			rc = ::deflate(&s, inLeft == 0 ? Z_FINISH : Z_NO_FLUSH);
			// Z_BUF_ERROR only asks for more room; with room left it would never end.
			if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && s.avail_out == 0))
				throw std::runtime_error("compression failed: " + reason(s, rc));
		} while (rc != Z_STREAM_END);
		out.resize(given - s.avail_out);
		return out;
	}

	uint64_t maxInflatedSize(uint64_t packed)
	{
		constexpr uint64_t ratio = 1032, framing = 64;
		return packed > (UINT64_MAX - framing) / ratio ? UINT64_MAX : packed * ratio + framing;
	}

	GzipContent countGzipFile(const std::string& path, uint64_t offset)
	{
		const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
		if (fd < 0 || ::lseek(fd, off_t(offset), SEEK_SET) != off_t(offset))
		{
			if (fd >= 0)
				::close(fd);
			throw std::runtime_error(fmt::format("cannot read '{}'", path));
		}
		struct Closer
		{
			int fd;
			~Closer() { ::close(fd); }
		} closer{fd};

		// The file's bytes from `at` to `have` are read and not yet taken.
		std::vector<uint8_t> in(size_t(1) << 17), out(size_t(1) << 18);
		size_t at = 0, have = 0;
		bool eof = false;
		auto fill = [&](size_t wanted)
		{
			if (have - at >= wanted || eof)
				return;
			std::memmove(in.data(), in.data() + at, have - at);
			have -= at;
			at = 0;
			while (have < wanted && !eof)
			{
				const ssize_t n = ::read(fd, in.data() + have, in.size() - have);
				if (n < 0 && errno == EINTR)
					continue;
				if (n < 0)
					throw std::runtime_error(fmt::format("cannot read '{}': {}", path, std::strerror(errno)));
				eof = n == 0;
				have += size_t(n);
			}
		};
		auto skipRest = [&]
		{
			uint64_t n = 0;
			for (;;)
			{
				n += have - at;
				at = have;
				fill(1);
				if (have == at)
					return n;
			}
		};
		auto memberStarts = [&]
		{
			fill(2);
			return have - at >= 2 && in[at] == 0x1f && in[at + 1] == 0x8b;
		};

		GzipContent content;
		content.gzip = memberStarts();
		if (!content.gzip)
		{
			content.bytes = skipRest();
			return content;
		}
		z_stream s{};
		if (const int rc = inflateInit2(&s, 15 + 16); rc != Z_OK) // gzip framing only, as zlib's reader
			throw std::runtime_error("cannot start decompression: " + reason(s, rc));
		StreamEnd<inflateEnd> end{s};
		for (;;)
		{
			fill(1);
			if (have == at)
			{
				content.problem = "unexpected end of file"; // zlib's reader's words
				content.truncated = true;
				break;
			}
			s.next_in = in.data() + at;
			s.avail_in = uInt(have - at);
			s.next_out = out.data();
			s.avail_out = uInt(out.size());
			const int rc = inflate(&s, Z_NO_FLUSH);
			content.bytes += out.size() - s.avail_out;
			at = have - s.avail_in;
			if (rc == Z_STREAM_END)
			{
				// Another member follows, or what follows is no gzip data and zlib's reader stops.
				if (memberStarts())
				{
					inflateReset(&s);
					continue;
				}
				content.trailing = skipRest();
				break;
			}
			if (rc != Z_OK && rc != Z_BUF_ERROR)
			{
				content.problem = s.msg ? s.msg : rc == Z_DATA_ERROR ? "compressed data error" : zError(rc);
				break;
			}
		}
		return content;
	}

	std::optional<GzipContent> inflateGzipFile(const std::string& path, uint64_t offset, uint8_t* out, uint64_t size)
	{
		const HeldFile file(path, offset, UINT64_MAX);
		Decompressor d;
		if (!file.held() || !d.d || size > SIZE_MAX || !gzipMagic(file.data(), file.size()))
			return std::nullopt;
		const uint8_t* in = file.data();
		size_t left = file.size();
		uint64_t done = 0;
		// Members follow one another, as zlib's reader takes them (bgzip's blocks, its empty last one, cat'ed files):
		// each inflates into the room after the one before.
		uint8_t none = 0;
		while (gzipMagic(in, left))
		{
			if (headerCrc(in, left))
				return std::nullopt;
			size_t used = 0, produced = 0;
			uint8_t* to = done < size ? out + done : &none;
			if (libdeflate_gzip_decompress_ex(d.d, in, left, to, size_t(size - done), &used, &produced) != LIBDEFLATE_SUCCESS)
				return std::nullopt;
			done += produced;
			in += used;
			left -= used;
		}
		if (done != size)
			return std::nullopt;
		GzipContent content;
		content.gzip = true;
		content.bytes = size;
		content.trailing = left; // what begins no member, which zlib's reader ignores
		return content;
	}

	std::vector<uint8_t> readGzipStart(const std::string& path, size_t size)
	{
		gzFile file = gzopen(path.c_str(), "rb");
		if (!file)
			throw std::runtime_error(fmt::format("cannot read '{}'", path));
		std::vector<uint8_t> start(std::min<size_t>(size, INT_MAX));
		const int n = gzread(file, start.data(), unsigned(start.size()));
		gzclose(file);
		start.resize(n > 0 ? size_t(n) : 0);
		return start;
	}

	uint64_t readGzipFile(const std::string& path, uint64_t offset, uint64_t skip, uint8_t* out, uint64_t size)
	{
		const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
		if (fd < 0 || ::lseek(fd, off_t(offset), SEEK_SET) != off_t(offset))
		{
			if (fd >= 0)
				::close(fd);
			throw std::runtime_error(fmt::format("cannot read '{}'", path));
		}
		gzFile file = gzdopen(fd, "rb"); // closes fd with it
		if (!file)
		{
			::close(fd);
			throw std::runtime_error(fmt::format("cannot read '{}'", path));
		}
		bool more = skip == 0 || gzseek(file, z_off_t(skip), SEEK_CUR) >= 0;
		uint64_t found = 0;
		while (more && found < size)
		{
			const int n = gzread(file, out + found, unsigned(std::min<uint64_t>(size - found, 1u << 30)));
			more = n > 0;
			found += uint64_t(std::max(n, 0));
		}
		gzclose(file);
		return found;
	}
} // namespace Quorvane::Zlib
