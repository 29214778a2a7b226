#include "host/imaging/io/ZlibStream.h"

#include <fmt/core.h>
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
	} // namespace

	void inflateExactly(const uint8_t* in, size_t inSize, uint8_t* out, uint64_t size)
	{
		z_stream s{};
		// 15 + 32: a 32 KiB window, zlib or gzip framing told apart by the header.
		int rc = inflateInit2(&s, 15 + 32);
		if (rc != Z_OK)
			throw std::runtime_error("cannot start decompression: " + reason(s, rc));
		StreamEnd<inflateEnd> end{s};

		uint64_t inLeft = inSize, outLeft = size;
		uint8_t spare = 0;
		bool probing = false; // all `size` bytes are out; any further byte is one too many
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
					s.next_out = &spare;
					s.avail_out = 1;
					probing = true;
				}
			}
			rc = inflate(&s, Z_NO_FLUSH);
			if (probing && s.avail_out == 0)
				throw std::runtime_error(fmt::format("the compressed data inflate to more than the {} bytes declared", size));
			if (rc == Z_STREAM_END)
				break;
			if (rc == Z_BUF_ERROR && s.avail_in == 0 && inLeft == 0)
				throw std::runtime_error("the compressed data end early");
			if (rc != Z_OK)
				throw std::runtime_error("the compressed data are corrupt: " + reason(s, rc == Z_NEED_DICT ? Z_DATA_ERROR : rc));
		}
		const uint64_t produced = probing ? size : size - outLeft - s.avail_out;
		if (produced != size)
			throw std::runtime_error(fmt::format("the compressed data inflate to {} bytes but {} are needed", produced, size));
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

	void gzipFile(const std::string& from, const std::string& to)
	{
		auto fail = [&](const std::string& cause)
		{ throw std::runtime_error(fmt::format("cannot compress '{}' into '{}': {}", from, to, cause)); };
		std::ifstream in(from, std::ios::binary);
		if (!in)
			fail(std::strerror(errno));
		gzFile out = gzopen(to.c_str(), "wb");
		if (!out)
			fail(std::strerror(errno));
		std::vector<char> buffer(size_t(1) << 20);
		std::string cause;
		while (cause.empty() && in)
		{
			in.read(buffer.data(), std::streamsize(buffer.size()));
			const auto n = unsigned(in.gcount());
			if (n > 0 && gzwrite(out, buffer.data(), n) != int(n))
			{
				int rc = Z_OK;
				const char* message = gzerror(out, &rc);
				cause = rc == Z_ERRNO ? std::strerror(errno) : message ? message : zError(rc);
			}
		}
		// Closing writes what zlib still holds and the trailer: a full disk may show only here.
		const int closed = gzclose(out);
		if (cause.empty() && closed != Z_OK)
			cause = closed == Z_ERRNO ? std::strerror(errno) : zError(closed);
		if (cause.empty() && !in.eof())
			cause = "the file cannot be read to its end";
		if (!cause.empty())
			fail(cause);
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
		// gzdopen starts at the descriptor's position and closes it with the stream.
		gzFile file = gzdopen(fd, "rb");
		if (!file)
		{
			::close(fd);
			throw std::runtime_error(fmt::format("cannot read '{}'", path));
		}
		gzbuffer(file, 1 << 17);
		GzipContent content;
		std::vector<char> scratch(size_t(1) << 18);
		for (;;)
		{
			const int n = gzread(file, scratch.data(), unsigned(scratch.size()));
			if (n > 0)
				content.bytes += uint64_t(n);
			if (n < int(scratch.size()))
				break;
		}
		int rc = Z_OK;
		const char* message = gzerror(file, &rc);
		if (rc != Z_OK)
		{
			// gzerror names the stream first ("<fd:5>: unexpected end of file").
			content.problem = message ? message : zError(rc);
			if (const size_t named = content.problem.find(">: "); named != std::string::npos)
				content.problem.erase(0, named + 3);
			content.truncated = rc == Z_BUF_ERROR;
		}
		gzclose(file);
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
} // namespace Quorvane::Zlib
