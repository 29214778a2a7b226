#include "host/imaging/io/QuorvaneFile.h"

#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/imaging/DataComponentFactory.h"
#include "host/imaging/io/FilesRead.h"
#include "host/imaging/io/SharedImageSetQuorvaneFilePlugin.h"
#include "host/imaging/io/detail/CompressedImageFile.h"

#include <fmt/core.h>
#include <zstd.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace Quorvane
{
	namespace
	{
		const char* const kQuorvaneFileCategory = "Imaging.QuorvaneFile";
		constexpr char Magic[8] = {'Q', 'V', 'X', 'D', 'A', 'T', 'A', '\x1a'};
		constexpr uint32_t FlagCompressed = 1;
		constexpr size_t HeaderBytes = sizeof(Magic) + 4 + 4;
		// Item blocks hold whole files; a hostile file could nest them until the stack runs out.
		constexpr int MaxNesting = 16;
		thread_local int t_nesting = 0;

		struct PluginRegistry
		{
			std::mutex mutex;
			std::vector<std::shared_ptr<QuorvaneFilePlugin>> plugins;
			std::shared_ptr<QuorvaneFilePlugin> builtin = std::make_shared<SharedImageSetQuorvaneFilePlugin>();

			static PluginRegistry& get()
			{
				static PluginRegistry r;
				return r;
			}
			/// The plug-ins to ask, latest first, the built-in last; a copy, so plug-ins can nest files while it is used.
			std::vector<std::shared_ptr<QuorvaneFilePlugin>> snapshot()
			{
				std::lock_guard lock(mutex);
				std::vector<std::shared_ptr<QuorvaneFilePlugin>> out(plugins.rbegin(), plugins.rend());
				out.push_back(builtin);
				return out;
			}
		};

		struct NestingGuard
		{
			NestingGuard() { ++t_nesting; }
			~NestingGuard() { --t_nesting; }
		};

		/// The bytes of a file nested in a block of another, passed to the writer of that block as they come. What
		/// that writer throws (its own target failing) is kept and the writing stopped, for the nested file to pass on
		/// unchanged.
		class BlockSink : public ByteSink
		{
		public:
			/// Thrown in place of what the writer threw, which `failure` then holds.
			struct Stopped
			{
			};
			explicit BlockSink(ByteWriter* out)
			    : m_out(out)
			{
			}
			void write(const uint8_t* data, size_t size) override
			{
				guarded([&] { m_out->writeBytes(data, size); });
			}
			void overwrite(uint64_t, const uint8_t*, size_t) override
			{
				throw std::logic_error("a nested file is written without going back; its block lengths are measured first");
			}
			std::exception_ptr failure;

		private:
			template <typename F> void guarded(F&& f)
			{
				try
				{
					f();
				}
				catch (...)
				{
					failure = std::current_exception();
					throw Stopped{};
				}
			}
			ByteWriter* m_out;
		};

		/// One zstd frame of a body whose size is known beforehand, compressed as it comes and passed on to the
		/// target piece by piece: memory stays at zstd's own buffers whatever the size of the body.
		class ZstdSink : public ByteSink
		{
		public:
			ZstdSink(ByteSink& target, int level, uint64_t plainSize)
			    : m_target(target)
			    , m_ctx(ZSTD_createCCtx(), ZSTD_freeCCtx)
			    , m_out(ZSTD_CStreamOutSize())
			{
				if (!m_ctx)
					throw std::bad_alloc();
				// The frame checksum lets a load tell a damaged body from data that merely decodes differently.
				check(ZSTD_CCtx_setParameter(m_ctx.get(), ZSTD_c_compressionLevel, level > 0 ? level : ZSTD_CLEVEL_DEFAULT));
				check(ZSTD_CCtx_setParameter(m_ctx.get(), ZSTD_c_checksumFlag, 1));
				check(ZSTD_CCtx_setPledgedSrcSize(m_ctx.get(), plainSize));
			}
			void write(const uint8_t* data, size_t size) override
			{
				ZSTD_inBuffer in{data, size, 0};
				while (in.pos < in.size)
					pass(in, ZSTD_e_continue);
			}
			void overwrite(uint64_t, const uint8_t*, size_t) override
			{
				throw std::logic_error("a compressed body cannot be overwritten; its section lengths are measured first");
			}
			/// Ends the frame; the bytes of the whole frame.
			uint64_t finish()
			{
				ZSTD_inBuffer in{nullptr, 0, 0};
				while (pass(in, ZSTD_e_end) != 0)
				{
				}
				return m_packed;
			}

		private:
			static size_t check(size_t code)
			{
				if (ZSTD_isError(code))
					throw std::runtime_error(std::string("compression failed: ") + ZSTD_getErrorName(code));
				return code;
			}
			size_t pass(ZSTD_inBuffer& in, ZSTD_EndDirective mode)
			{
				ZSTD_outBuffer out{m_out.data(), m_out.size(), 0};
				const size_t left = check(ZSTD_compressStream2(m_ctx.get(), &out, &in, mode));
				if (out.pos > 0)
					m_target.write(m_out.data(), out.pos);
				m_packed += out.pos;
				return left;
			}

			ByteSink& m_target;
			std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> m_ctx;
			std::vector<uint8_t> m_out;
			uint64_t m_packed = 0;
		};

		/// A file on disk read piece by piece, at the size it had when it was opened.
		class FileSource : public ByteSource
		{
		public:
			explicit FileSource(int fd)
			    : m_fd(fd)
			    , m_opened(ImageIo::FileState::of(fd))
			{
			}
			~FileSource() override { ::close(m_fd); }
			FileSource(const FileSource&) = delete;
			FileSource& operator=(const FileSource&) = delete;

			uint64_t size() const override { return m_opened.size; }
			void read(uint64_t offset, void* out, size_t size) override
			{
				if (const size_t got = ImageIo::readAt(m_fd, offset, out, size); got < size)
					throw ByteReader::Error(changed().value_or(
					    fmt::format("the file ends before byte {} of the {} it had when it was opened", offset + got, m_opened.size)));
			}
			/// How the file changed since it was opened, in the readers' words; nothing while it is as it was.
			std::optional<std::string> changed() const { return ImageIo::changedSince(m_fd, m_opened); }

		private:
			int m_fd;
			ImageIo::FileState m_opened;
		};

		/// The plain body of a compressed file, decompressed as its blocks read it: pixels go from the frame straight
		/// into their images. verify() decompresses the whole frame once before anything reads it, so that every size
		/// the body claims is known to be there before memory is allocated for it, and a damaged body is refused as
		/// such before any block. A read behind the bytes already given out starts the frame again.
		class ZstdSource : public ByteSource
		{
		public:
			ZstdSource(const ByteReader& packed, uint64_t plainSize)
			    : m_packed(packed)
			    , m_in(packed)
			    , m_plainSize(plainSize)
			    , m_ctx(ZSTD_createDCtx(), ZSTD_freeDCtx)
			    , m_input(ZSTD_DStreamInSize())
			    , m_scratch(ZSTD_DStreamOutSize())
			{
				if (!m_ctx)
					throw std::bad_alloc();
			}

			/// Decompresses the whole frame without keeping it; throws ByteReader::Error naming what is wrong.
			void verify()
			{
				while (!m_ended)
					produce(m_scratch.data(), m_scratch.size());
				if (m_produced != m_plainSize)
					throw ByteReader::Error(fmt::format("the compressed body holds {} bytes, its header says {}", m_produced, m_plainSize));
				restart();
			}

			uint64_t size() const override { return m_plainSize; }

			void read(uint64_t offset, void* out, size_t size) override
			{
				if (offset < m_produced)
					restart();
				while (m_produced < offset)
					produce(m_scratch.data(), size_t(std::min<uint64_t>(m_scratch.size(), offset - m_produced)));
				auto* p = static_cast<uint8_t*>(out);
				while (size > 0)
				{
					const size_t n = produce(p, size);
					p += n;
					size -= n;
				}
			}

		private:
			void restart()
			{
				ZSTD_DCtx_reset(m_ctx.get(), ZSTD_reset_session_only);
				m_in = m_packed;
				m_inBuffer = {m_input.data(), 0, 0};
				m_produced = 0;
				m_ended = false;
			}

			/// Up to `capacity` further bytes into `out` (at least one unless the frame ended); their count.
			size_t produce(uint8_t* out, size_t capacity)
			{
				if (m_ended)
					throw ByteReader::Error("the compressed body ends early");
				// One byte beyond the size the header gives, so that a frame holding more shows it.
				const uint64_t left = m_plainSize - m_produced;
				ZSTD_outBuffer buffer{out, left < capacity ? size_t(left) + 1 : capacity, 0};
				while (buffer.pos == 0 && !m_ended)
				{
					if (m_inBuffer.pos == m_inBuffer.size && !m_in.atEnd())
					{
						const size_t n = size_t(std::min<uint64_t>(m_input.size(), m_in.remaining()));
						m_in.readBytes(m_input.data(), n);
						m_inBuffer = {m_input.data(), n, 0};
					}
					const bool inputLeft = m_inBuffer.pos < m_inBuffer.size || !m_in.atEnd();
					const size_t ret = ZSTD_decompressStream(m_ctx.get(), &buffer, &m_inBuffer);
					if (ZSTD_isError(ret))
						throw ByteReader::Error(std::string("the compressed body is corrupt: ") + ZSTD_getErrorName(ret));
					if (m_produced + buffer.pos > m_plainSize)
						throw ByteReader::Error("the compressed body holds more data than its header says");
					if (ret == 0)
					{
						m_ended = true;
						if (m_inBuffer.pos < m_inBuffer.size || !m_in.atEnd())
							throw ByteReader::Error("trailing bytes after the compressed body");
					}
					else if (buffer.pos == 0 && !inputLeft)
						throw ByteReader::Error("the compressed body ends early");
				}
				m_produced += buffer.pos;
				return buffer.pos;
			}

			const ByteReader m_packed; ///< the frame, from its start
			ByteReader m_in;           ///< what is left of it
			uint64_t m_plainSize;
			std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> m_ctx;
			std::vector<uint8_t> m_input, m_scratch;
			ZSTD_inBuffer m_inBuffer{nullptr, 0, 0};
			uint64_t m_produced = 0;
			bool m_ended = false;
		};

		void writeBlock(ByteWriter& out, Data& data, const std::vector<std::shared_ptr<QuorvaneFilePlugin>>& plugins, Progress* progress)
		{
			for (const auto& plugin : plugins)
			{
				const uint32_t type = plugin->saveType(&data);
				if (type == 0)
					continue;
				out.write<uint32_t>(type);
				const size_t section = out.beginSection();
				out.writeString(data.name());
				std::vector<const DataComponentBase*> saved;
				for (const DataComponentBase* c : data.components().components())
					if (!c->isTemporary() && !c->id().empty())
						saved.push_back(c);
				out.write<uint32_t>(static_cast<uint32_t>(saved.size()));
				for (const DataComponentBase* c : saved)
				{
					out.writeString(c->id());
					Properties p(c->id());
					c->configuration(&p);
					out.writeProperties(p);
				}
				if (!plugin->save(&data, out, progress))
					throw std::runtime_error(fmt::format("the block plug-in could not write '{}'", data.name()));
				out.endSection(section);
				return;
			}
			throw std::runtime_error(fmt::format("no block plug-in can write '{}'", data.name()));
		}

		void writeBlocks(ByteWriter& out, const DataList& data, const std::vector<std::shared_ptr<QuorvaneFilePlugin>>& plugins,
		                 Progress* progress)
		{
			for (Data* d : data)
				writeBlock(out, *d, plugins, progress);
			out.flush();
		}

		/// The whole file into the sink. The blocks go out as they are written; a compressed body is measured by a
		/// first pass that only counts, since its plain size and every block's length come before the block.
		/// `appendOnly`, for a file nested in a block of another: every block's length is measured by a first pass too,
		/// so that nothing written is gone back to.
		void writeFile(ByteSink& sink, const DataList& data, const std::array<int, 4>& compression, Progress* progress,
		               bool appendOnly = false)
		{
			const auto plugins = PluginRegistry::get().snapshot();
			const bool compressed = compression[0] != 0;
			ByteWriter out(sink);
			out.writeBytes(Magic, sizeof(Magic));
			out.write<uint32_t>(QuorvaneFile::Version);
			out.write<uint32_t>(compressed ? FlagCompressed : 0);
			if (!compressed && !appendOnly)
				return writeBlocks(out, data, plugins, progress);
			if (!compressed)
			{
				CountingSink counted;
				ByteWriter measure(counted);
				writeBlocks(measure, data, plugins, nullptr);
				out.presetSectionLengths(measure.sectionLengths());
				writeBlocks(out, data, plugins, progress);
				if (out.size() != sizeof(Magic) + 8 + counted.size() || !out.allPresetSectionsWritten())
					throw std::runtime_error(fmt::format("a block plug-in wrote {} bytes where it had written {} when they were measured",
					                                     out.size() - sizeof(Magic) - 8, counted.size()));
				return;
			}

			CountingSink counted;
			ByteWriter measure(counted);
			writeBlocks(measure, data, plugins, nullptr);
			out.write<uint64_t>(counted.size());
			const size_t packedSizeAt = out.size();
			out.write<uint64_t>(0);
			out.flush();
			ZstdSink zstd(sink, compression[1], counted.size());
			ByteWriter body(zstd);
			body.presetSectionLengths(measure.sectionLengths());
			writeBlocks(body, data, plugins, progress);
			if (body.size() != counted.size() || !body.allPresetSectionsWritten())
				throw std::runtime_error(fmt::format("a block plug-in wrote {} bytes where it had written {} when they were measured",
				                                     body.size(), counted.size()));
			out.patch<uint64_t>(packedSizeAt, zstd.finish());
		}

		/// One data object from its block; null for a block type no plug-in knows.
		std::unique_ptr<Data> readBlock(uint32_t type, ByteReader& block, const std::vector<std::shared_ptr<QuorvaneFilePlugin>>& plugins,
		                                bool legacyTypeCodes, Progress* progress)
		{
			const std::string name = block.readString();
			const uint32_t numComponents = block.read<uint32_t>();
			if (numComponents > block.remaining() / 8)
				block.fail(fmt::format("{} components do not fit in the {} bytes left", numComponents, block.remaining()));
			std::vector<std::pair<std::string, Properties>> components;
			for (uint32_t i = 0; i < numComponents; ++i)
			{
				std::string id = block.readString();
				components.emplace_back(std::move(id), block.readProperties());
				if (legacyTypeCodes)
					components.back().second.renumberLegacyParamTypes();
			}

			for (const auto& plugin : plugins)
			{
				std::unique_ptr<Data> data = plugin->loadInstance(type, 0);
				if (!data)
					continue;
				ByteReader payload = block.sub(block.remaining());
				if (!plugin->load(type, data.get(), payload, progress))
					throw ByteReader::Error(fmt::format("the block plug-in could not read block type {}", type));
				// After the plug-in: a plug-in that copies whole objects must not undo the saved name and components.
				data->setName(name);
				for (auto& [id, config] : components)
				{
					auto c = DataComponentFactory::get().create(id);
					if (!c)
					{
						QV_LOG_WARN(kQuorvaneFileCategory, "Skipping the data component '{}' of '{}': its type is not known", String::printable(id, 80),
						            String::printable(name, 80));
						continue;
					}
					c->configure(&config);
					data->components().add(std::move(c));
				}
				return data;
			}
			return nullptr;
		}
	} // namespace

	QuorvaneFile::QuorvaneFile(std::string path)
	    : m_path(std::move(path))
	{
	}

	QuorvaneFile::QuorvaneFile(std::vector<char>& buffer)
	    : m_charBuffer(&buffer)
	{
	}

	QuorvaneFile::QuorvaneFile(std::vector<uint8_t>& buffer)
	    : m_byteBuffer(&buffer)
	{
	}

	QuorvaneFile::QuorvaneFile(const ByteReader& nested)
	    : m_nested(nested)
	{
	}

	QuorvaneFile::QuorvaneFile(ByteWriter& nested)
	    : m_nestedOut(&nested)
	{
	}

	void QuorvaneFile::setCompressionOptions(int method, int level, int reserved1, int reserved2)
	{
		m_compression = {{method, level, reserved1, reserved2}};
	}

	std::string QuorvaneFile::where() const
	{
		return (m_charBuffer || m_byteBuffer || m_nested || m_nestedOut) ? std::string("in-memory file") : "'" + m_path + "'";
	}

	bool QuorvaneFile::fail(const std::string& action, const std::string& message)
	{
		m_reason = message;
		m_error = fmt::format("Could not {} {}: {}", action, where(), message);
		QV_LOG_ERROR(kQuorvaneFileCategory, "{}", m_error);
		return false;
	}

	bool QuorvaneFile::save(const DataList& data)
	{
		m_error.clear();
		m_reason.clear();
		if (m_nested)
			return fail("save", "a file read from a block of another cannot be saved");
		for (Data* d : data)
			if (!d)
				return fail("save", "the data list holds a null entry");
		const bool inMemory = m_charBuffer || m_byteBuffer || m_nestedOut;
		// In memory the file is made aside, so that a failed save leaves the buffer as it was; on disk it goes into a
		// temporary file beside the target, which replaces the target once complete.
		std::vector<uint8_t> bytes;
		Filesystem::File::Writer disk(m_path);
		std::string reason;
		const auto cannotWrite = [&](const std::string& why)
		{
			const Filesystem::Path folder = Filesystem::Path(m_path).parentDirectory();
			return fail("save",
			            (folder.empty() || folder.isDirectory()) ? "the file cannot be written: " + why : "the folder does not exist");
		};
		if (!inMemory && !disk.open(&reason))
			return cannotWrite(reason);
		BlockSink block(m_nestedOut);
		try
		{
			VectorSink memory(bytes);
			ImageIo::WriterSink file(disk);
			ByteSink& sink = m_nestedOut ? static_cast<ByteSink&>(block) : inMemory ? static_cast<ByteSink&>(memory) : file;
			writeFile(sink, data, m_compression, m_progress, m_nestedOut != nullptr);
		}
		catch (const BlockSink::Stopped&)
		{
			std::rethrow_exception(block.failure);
		}
		catch (const ImageIo::WriteFailure& e)
		{
			return cannotWrite(e.what());
		}
		catch (const std::exception& e)
		{
			return fail("save", e.what());
		}
		catch (...)
		{
			return fail("save", "a block plug-in failed");
		}

		if (m_charBuffer)
			m_charBuffer->assign(bytes.begin(), bytes.end());
		else if (m_byteBuffer)
			*m_byteBuffer = std::move(bytes);
		else if (!m_nestedOut && !disk.commit(&reason))
			return cannotWrite(reason);
		return true;
	}

	std::optional<OwningDataList> QuorvaneFile::load(int index)
	{
		m_error.clear();
		m_reason.clear();
		if (t_nesting >= MaxNesting)
		{
			fail("load", "files nested too deeply");
			return std::nullopt;
		}
		NestingGuard nesting;

		// A file on disk is read as its blocks ask, so that its pixels go straight into their images.
		ByteReader in;
		std::shared_ptr<FileSource> file;
		if (m_nested)
			in = *m_nested;
		else if (m_charBuffer)
			in = ByteReader(m_charBuffer->data(), m_charBuffer->size());
		else if (m_byteBuffer)
			in = ByteReader(m_byteBuffer->data(), m_byteBuffer->size());
		else
		{
			std::string why;
			const int fd = Filesystem::openRegularFile(m_path, &why);
			if (fd < 0)
			{
				fail("load", Filesystem::Path(m_path).exists() ? "the file cannot be read: " + why : std::string("the file does not exist"));
				return std::nullopt;
			}
			file = std::make_shared<FileSource>(fd);
			in = ByteReader(file);
		}

		try
		{
			if (in.remaining() < HeaderBytes || std::memcmp(in.readBytes(sizeof(Magic)).data, Magic, sizeof(Magic)) != 0)
			{
				fail("load", "not a native data file");
				return std::nullopt;
			}
			const uint32_t version = in.read<uint32_t>();
			const uint32_t flags = in.read<uint32_t>();
			if (version != Version && version != LegacyTypeCodesVersion)
				in.fail(fmt::format("file version {} is not supported", version));
			if (flags & ~FlagCompressed)
				in.fail(fmt::format("unknown file flags {:#x}", flags));

			ByteReader body;
			if (flags & FlagCompressed)
			{
				const uint64_t plainSize = in.read<uint64_t>();
				const uint64_t packedSize = in.read<uint64_t>();
				const ByteReader packed = in.sub(packedSize);
				if (!in.atEnd())
					in.fail("trailing bytes after the compressed body");
				auto plain = std::make_shared<ZstdSource>(packed, plainSize);
				plain->verify();
				body = ByteReader(plain);
			}
			else
				body = in.sub(in.remaining());

			const auto plugins = PluginRegistry::get().snapshot();
			OwningDataList result;
			int blockIndex = 0;
			for (; !body.atEnd(); ++blockIndex)
			{
				const uint32_t type = body.read<uint32_t>();
				const uint64_t length = body.read<uint64_t>();
				if (!body.canRead(length))
					body.fail(
					    fmt::format("block {} (type {}) claims {} bytes but only {} remain", blockIndex, type, length, body.remaining()));
				ByteReader block = body.sub(length);
				if (index >= 0 && blockIndex != index)
					continue;
				std::unique_ptr<Data> data;
				try
				{
					data = readBlock(type, block, plugins, version == LegacyTypeCodesVersion, m_progress);
				}
				catch (const std::exception& e)
				{
					throw ByteReader::Error(fmt::format("block {} (type {}): {}", blockIndex, type, e.what()));
				}
				catch (...)
				{
					throw ByteReader::Error(fmt::format("block {} (type {}): the block plug-in failed", blockIndex, type));
				}
				if (!data)
				{
					QV_LOG_WARN(kQuorvaneFileCategory, "Skipping block {} of {}: no block plug-in reads type {}", blockIndex, where(), type);
					continue;
				}
				result.add(std::move(data));
			}
			// What was read is the file's only where it did not change meanwhile (written to as its blocks read it).
			if (const std::optional<std::string> changed = file ? file->changed() : std::nullopt)
			{
				fail("load", *changed);
				return std::nullopt;
			}
			if (index >= 0 && result.empty())
			{
				fail("load", fmt::format("there is no data object at index {} ({} blocks)", index, blockIndex));
				return std::nullopt;
			}
			return result;
		}
		catch (const std::exception& e)
		{
			// A file that changed is the reason whatever failed on it, inside a block too.
			const std::optional<std::string> changed = file ? file->changed() : std::nullopt;
			fail("load", changed.value_or(e.what()));
			return std::nullopt;
		}
	}

	bool QuorvaneFile::saveFile(const std::string& path, const DataList& data, int compression, std::string* error)
	{
		QuorvaneFile file(path);
		file.setCompressionOptions(compression);
		const bool ok = file.save(data);
		if (!ok && error)
			*error = file.lastError();
		return ok;
	}

	std::optional<OwningDataList> QuorvaneFile::loadFile(const std::string& path, std::string* error)
	{
		QuorvaneFile file(path);
		auto result = file.load();
		if (!result && error)
			*error = file.lastError();
		return result;
	}

	void QuorvaneFile::addPlugin(std::shared_ptr<QuorvaneFilePlugin> plugin)
	{
		if (!plugin)
			return;
		auto& r = PluginRegistry::get();
		std::lock_guard lock(r.mutex);
		if (std::find(r.plugins.begin(), r.plugins.end(), plugin) == r.plugins.end())
			r.plugins.push_back(std::move(plugin));
	}

	bool QuorvaneFile::removePlugin(const QuorvaneFilePlugin* plugin)
	{
		auto& r = PluginRegistry::get();
		std::lock_guard lock(r.mutex);
		auto it = std::find_if(r.plugins.begin(), r.plugins.end(), [&](const auto& p) { return p.get() == plugin; });
		if (it == r.plugins.end())
			return false;
		r.plugins.erase(it);
		return true;
	}

	std::vector<std::shared_ptr<QuorvaneFilePlugin>> QuorvaneFile::plugins()
	{
		auto& r = PluginRegistry::get();
		std::lock_guard lock(r.mutex);
		return r.plugins;
	}

	uint32_t QuorvaneFile::saveType(const Data* data)
	{
		if (!data)
			return 0;
		for (const auto& plugin : PluginRegistry::get().snapshot())
			if (const uint32_t type = plugin->saveType(data))
				return type;
		return 0;
	}
} // namespace Quorvane
