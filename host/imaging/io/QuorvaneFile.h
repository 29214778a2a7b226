#pragma once

#include "host/imaging/DataList.h"
#include "host/imaging/io/QuorvaneFilePlugin.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class Progress;

	/// The native data file (".qvx"): a header, then one typed block per data object.
	///
	///     header   8 bytes magic "QVXDATA\x1a", uint32 version (2), uint32 flags (bit 0: body compressed)
	///     body     the blocks; when compressed: uint64 plain size, uint64 packed size, one zstd frame
	///     block    uint32 type, uint64 length, then `length` bytes:
	///              name (text), saved components (uint32 count; each id text and Properties), plug-in payload
	///
	/// All numbers little-endian, texts as ByteWriter writes them. Image sets are a built-in block (types
	/// ImageSetBlockType, TrackedImageSetBlockType); other data classes are written by plug-ins registered with addPlugin. Blocks of
	/// unknown types are skipped with a warning, unknown components likewise. Any other problem (bad magic, short or corrupt data, a
	/// plug-in refusing its block) fails the whole load: nothing half-loaded is returned.
	///
	/// A file works on a path, or in memory on a byte vector, or within a block of another (so block plug-ins can nest
	/// whole files). On a path, blocks
	/// are written as they are made, into a temporary file beside the target that replaces it once complete, and read
	/// as the plug-ins ask for their bytes: neither holds a copy of the file in memory. A compressed body is one zstd
	/// frame made in pieces (its plain size and block lengths measured by a first pass that writes nothing), and read
	/// by decompressing it as the blocks read it, once it was decompressed whole to check it.
	class QuorvaneFile
	{
	public:
		static constexpr uint32_t ImageSetBlockType = 100;
		static constexpr uint32_t TrackedImageSetBlockType = 101;
		static constexpr uint32_t Version = 2;
		/// Version 1 files hold the same layout with parameter type codes in their first numbering
		/// (PropertiesDetail::legacyParamType); they are read and renumbered.
		static constexpr uint32_t LegacyTypeCodesVersion = 1;
		/// First compression option that asks for a compressed body (any non-zero value does).
		static constexpr int CompressionZstd = 65;

		explicit QuorvaneFile(std::string path);
		/// In memory: save replaces the vector's content, load reads it. The vector must outlive the file object.
		explicit QuorvaneFile(std::vector<char>& buffer);
		explicit QuorvaneFile(std::vector<uint8_t>& buffer);
		/// A file that a block of another holds whole (block plug-ins that nest files), read as that block is read,
		/// without a copy. Only for load; the reader's bytes must outlive the file object.
		explicit QuorvaneFile(const ByteReader& nested);
		/// A file written whole into a block of another as it is made, without a copy, uncompressed (its blocks'
		/// lengths measured by a first pass, so that nothing written is gone back to). Only for save; the writer must
		/// outlive the file object. A failure of the writer's own target passes on as it was thrown, for the file
		/// that writes the block to name.
		explicit QuorvaneFile(ByteWriter& nested);

		/// Options of the next save: the first non-zero compresses the body with zstd, the second is the zstd
		/// level (0: default); the others are reserved.
		void setCompressionOptions(int method, int level = 0, int reserved1 = 0, int reserved2 = 0);
		const std::array<int, 4>& compressionOptions() const { return m_compression; }

		void setProgress(Progress* progress) { m_progress = progress; }

		/// Writes every entry of the list (none may be null). False, with an error logged and the file untouched,
		/// when any entry cannot be written or the target cannot be written.
		bool save(const DataList& data);
		/// The data objects of the file, or the one at `index` (counting blocks from 0) when it is not -1.
		/// Nothing on failure, with an error logged.
		std::optional<OwningDataList> load(int index = -1);
		/// Message of the last failure.
		const std::string& lastError() const { return m_error; }
		/// Its reason alone, what the message says after naming the file ("the file cannot be written: No space left
		/// on device").
		const std::string& lastReason() const { return m_reason; }

		// One-call forms.
		static bool saveFile(const std::string& path, const DataList& data, int compression = 0, std::string* error = nullptr);
		static std::optional<OwningDataList> loadFile(const std::string& path, std::string* error = nullptr);

		// Block plug-ins, shared by all files of the process. Plug-ins added later are asked first, so a more
		// specific plug-in can take over data that an earlier one (or the built-in image-set block) would write.
		static void addPlugin(std::shared_ptr<QuorvaneFilePlugin> plugin);
		static bool removePlugin(const QuorvaneFilePlugin* plugin);
		static std::vector<std::shared_ptr<QuorvaneFilePlugin>> plugins();
		/// The block type the data would be written under, 0 when nothing can write it.
		static uint32_t saveType(const Data* data);

	private:
		bool fail(const std::string& action, const std::string& message);
		std::string where() const;

		std::string m_path;
		std::vector<char>* m_charBuffer = nullptr;
		std::vector<uint8_t>* m_byteBuffer = nullptr;
		std::optional<ByteReader> m_nested;
		ByteWriter* m_nestedOut = nullptr;
		std::array<int, 4> m_compression{{0, 0, 0, 0}};
		Progress* m_progress = nullptr;
		std::string m_error;
		std::string m_reason;
	};
} // namespace Quorvane
