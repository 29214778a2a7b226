#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane::Zlib
{
	/// What a compressed stream held beside the bytes asked of it.
	struct Inflated
	{
		/// The bytes the stream inflates to beyond those asked for: counted, not kept.
		uint64_t beyond = 0;
		/// Bytes of the input after the end of the stream.
		uint64_t after = 0;
	};
	/// Inflates a zlib (or gzip) stream into the `size` bytes at `out`, never writing past them. Throws
	/// std::runtime_error with the reason when the stream is corrupt, ends early or inflates to fewer than `size`
	/// bytes; what it holds beyond them, and what follows it, is counted for the caller to tell of. A stream of
	/// exactly `size` bytes is inflated whole at once; any other goes through zlib, which says what is wrong.
	Inflated inflateInto(const uint8_t* in, size_t inSize, uint8_t* out, uint64_t size);
	/// inflateInto of the `length` bytes of the file from byte `offset` on, mapped rather than copied; nothing when
	/// the file cannot be read or holds fewer. Throws ImageIo::FileChanged when the file changes while it is read (a
	/// page the mapping lost to a file cut short meanwhile faults into that, not into SIGBUS; see ImageIo::MappedFile).
	std::optional<Inflated> inflateFileInto(const std::string& path, uint64_t offset, uint64_t length, uint8_t* out, uint64_t size);

	/// The bytes as one zlib stream (level: zlib's 0 to 9, -1 for its default). Throws std::runtime_error when
	/// zlib fails.
	std::vector<uint8_t> deflate(const uint8_t* in, uint64_t size, int level = -1);

	/// The most bytes a deflate stream of `packed` bytes can inflate to (deflate's best ratio is 1032 to 1, plus
	/// the stream's framing), so that a size claimed by a file can be refused before anything is allocated.
	uint64_t maxInflatedSize(uint64_t packed);

	/// What zlib's gzip file reader (gzread) gives for a file from byte `offset` on: the bytes of its gzip members
	/// one after the other (a file that does not begin as gzip data passes through as it is).
	struct GzipContent
	{
		uint64_t bytes = 0;
		/// Why the reading stopped before the end of a member ("unexpected end of file", "incorrect data check"),
		/// empty when every member ended whole; `truncated` tells a member cut short from corrupt data.
		std::string problem;
		bool truncated = false;
		/// Whether the data begin with gzip's magic bytes (else they passed through as they are).
		bool gzip = false;
		/// Bytes after the last whole member that begin no other member: zlib's reader ignores them.
		uint64_t trailing = 0;
	};
	/// Reads the whole content, counting it; throws std::runtime_error when the file cannot be opened.
	GzipContent countGzipFile(const std::string& path, uint64_t offset = 0);
	/// The whole content of a gzip file from byte `offset` on inflated at once into the `size` bytes at `out` (the
	/// file mapped, not copied, and refused when it changes, as inflateFileInto reads it): for a content whose size a
	/// header gives. What countGzipFile counts of it, when every member is whole and passes its checks (CRC-32
	/// and length) and they hold exactly `size` bytes; nothing otherwise (a member cut short or corrupt, fewer or
	/// more bytes, a member whose header has a CRC of its own, data that are no gzip), for the caller to take the
	/// streaming road, which says what is wrong. What `out` holds then is undefined.
	std::optional<GzipContent> inflateGzipFile(const std::string& path, uint64_t offset, uint8_t* out, uint64_t size);
	/// The first `size` bytes that zlib's gzip file reader gives for the file (fewer when it holds fewer): the
	/// start of a gzip-compressed file's content, or of a plain file as it is. Throws std::runtime_error when the
	/// file cannot be opened.
	std::vector<uint8_t> readGzipStart(const std::string& path, size_t size);
	/// Reads into `out` up to `size` bytes of what zlib's gzip file reader gives for the file from byte `offset` on,
	/// after the first `skip` of them; returns how many it read. Throws std::runtime_error when the file cannot be
	/// opened.
	uint64_t readGzipFile(const std::string& path, uint64_t offset, uint64_t skip, uint8_t* out, uint64_t size);
} // namespace Quorvane::Zlib
