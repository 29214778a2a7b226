#include "host/imaging/io/ZlibStream.h"

#include "host/imaging/io/FilesRead.h"

#include <fmt/core.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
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

		/// inflateInto's fast road: a zlib or gzip stream (told apart as zlib tells them) of exactly `size` bytes
		/// inflated at once; nothing for any other, which zlib then reads and names. Calls nothing with a destructor, so
		/// that it may read a mapping (MappedFile::read).
		std::optional<Inflated> inflateWhole(libdeflate_decompressor* d, const uint8_t* in, size_t inSize, uint8_t* out, uint64_t size)
		{
			const bool gzip = gzipMagic(in, inSize);
			if (!d || size > SIZE_MAX || (gzip && headerCrc(in, inSize)))
				return std::nullopt;
			size_t used = 0, produced = 0;
			const libdeflate_result rc = gzip ? libdeflate_gzip_decompress_ex(d, in, inSize, out, size_t(size), &used, &produced)
			                                  : libdeflate_zlib_decompress_ex(d, in, inSize, out, size_t(size), &used, &produced);
			if (rc != LIBDEFLATE_SUCCESS || produced != size)
				return std::nullopt;
			Inflated held;
			held.after = inSize - used;
			return held;
		}

		/// The file changed while its mapping was read: a page of it lost, or a cut inside its last page, read as zeros.
		[[noreturn]] void refuseChanged(const ImageIo::MappedFile& file)
		{
			throw ImageIo::FileChanged(file.changed().value_or("the file changed while it was read: it lost bytes it held"));
		}
	} // namespace

	Inflated inflateInto(const uint8_t* in, size_t inSize, uint8_t* out, uint64_t size)
	{
		if (const Decompressor d; const std::optional<Inflated> whole = inflateWhole(d.d, in, inSize, out, size))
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
		const ImageIo::MappedFile file(path, offset, length);
		if (!file.mapped())
		{
			// Not mappable (a file system without mmap): read.
			if (length > SIZE_MAX)
				return std::nullopt;
			std::ifstream in(path, std::ios::binary);
			in.seekg(std::streamoff(offset));
			std::vector<uint8_t> packed(static_cast<size_t>(length));
			if (!in.read(reinterpret_cast<char*>(packed.data()), std::streamsize(length)))
				return std::nullopt;
			return inflateInto(packed.data(), packed.size(), out, size);
		}
		if (file.size() < length)
			return std::nullopt;
		const Decompressor d;
		std::optional<Inflated> whole;
		if (!file.read([&] { whole = inflateWhole(d.d, file.data(), file.size(), out, size); }) || file.changed())
			refuseChanged(file);
		if (whole)
			return whole;
		// zlib, which says what is wrong, reads a copy: its road holds what has destructors.
		std::vector<uint8_t> copy(file.size());
		if (!file.read([&] { std::memcpy(copy.data(), file.data(), copy.size()); }) || file.changed())
			refuseChanged(file);
		return inflateInto(copy.data(), copy.size(), out, size);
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
		const ImageIo::MappedFile file(path, offset, UINT64_MAX);
		const Decompressor d;
		if (!file.mapped() || !d.d || size > SIZE_MAX)
			return std::nullopt;
		bool whole = false;
		size_t left = file.size();
		const auto inflateMembers = [&]
		{
			const uint8_t* in = file.data();
			if (!gzipMagic(in, left))
				return;
			uint64_t done = 0;
			// Members follow one another, as zlib's reader takes them (bgzip's blocks, its empty last one, cat'ed
			// files): each inflates into the room after the one before.
			uint8_t none = 0;
			while (gzipMagic(in, left))
			{
				if (headerCrc(in, left))
					return;
				size_t used = 0, produced = 0;
				uint8_t* to = done < size ? out + done : &none;
				if (libdeflate_gzip_decompress_ex(d.d, in, left, to, size_t(size - done), &used, &produced) != LIBDEFLATE_SUCCESS)
					return;
				done += produced;
				in += used;
				left -= used;
			}
			whole = done == size;
		};
		if (!file.read(inflateMembers) || file.changed())
			refuseChanged(file);
		if (!whole)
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
