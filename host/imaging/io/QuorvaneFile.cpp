#include "host/imaging/io/QuorvaneFile.h"

#include "host/core/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/imaging/DataComponentFactory.h"
#include "host/imaging/io/SharedImageSetQuorvaneFilePlugin.h"

#include <fmt/core.h>
#include <zstd.h>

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

		std::vector<uint8_t> compress(const std::vector<uint8_t>& plain, int level)
		{
			std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> ctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
			if (!ctx)
				throw std::bad_alloc();
			// The frame checksum lets a load tell a damaged body from data that merely decodes differently.
			ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_compressionLevel, level > 0 ? level : ZSTD_CLEVEL_DEFAULT);
			ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_checksumFlag, 1);
			std::vector<uint8_t> packed(ZSTD_compressBound(plain.size()));
			const size_t n = ZSTD_compress2(ctx.get(), packed.data(), packed.size(), plain.data(), plain.size());
			if (ZSTD_isError(n))
				throw std::runtime_error(std::string("compression failed: ") + ZSTD_getErrorName(n));
			packed.resize(n);
			return packed;
		}

		/// Streams the frame out so that memory grows with the data actually produced, never with a size the
		/// file merely claims; more or fewer bytes than claimed make the body corrupt.
		std::vector<uint8_t> decompress(ByteBufferView packed, uint64_t plainSize)
		{
			std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
			if (!ctx)
				throw std::bad_alloc();
			std::vector<uint8_t> plain;
			ZSTD_inBuffer in{packed.data, packed.size, 0};
			size_t ret = 1;
			while (ret != 0)
			{
				if (plain.size() > plainSize)
					throw ByteReader::Error("the compressed body holds more data than its header says");
				const size_t chunk = std::max<size_t>(ZSTD_DStreamOutSize(), std::min<uint64_t>(plain.size(), plainSize - plain.size()));
				const size_t start = plain.size();
				plain.resize(start + chunk);
				ZSTD_outBuffer out{plain.data() + start, chunk, 0};
				ret = ZSTD_decompressStream(ctx.get(), &out, &in);
				plain.resize(start + out.pos);
				if (ZSTD_isError(ret))
					throw ByteReader::Error(std::string("the compressed body is corrupt: ") + ZSTD_getErrorName(ret));
				if (ret != 0 && in.pos == in.size && out.pos == 0)
					throw ByteReader::Error("the compressed body ends early");
			}
			if (in.pos != in.size)
				throw ByteReader::Error("trailing bytes after the compressed body");
			if (plain.size() != plainSize)
				throw ByteReader::Error(fmt::format("the compressed body holds {} bytes, its header says {}", plain.size(), plainSize));
			return plain;
		}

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

	void QuorvaneFile::setCompressionOptions(int method, int level, int reserved1, int reserved2)
	{
		m_compression = {{method, level, reserved1, reserved2}};
	}

	std::string QuorvaneFile::where() const
	{
		return (m_charBuffer || m_byteBuffer) ? std::string("in-memory file") : "'" + m_path + "'";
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
		std::vector<uint8_t> file;
		try
		{
			const auto plugins = PluginRegistry::get().snapshot();
			ByteWriter body;
			for (Data* d : data)
			{
				if (!d)
					return fail("save", "the data list holds a null entry");
				writeBlock(body, *d, plugins, m_progress);
			}

			const bool compressed = m_compression[0] != 0;
			ByteWriter out;
			out.writeBytes(Magic, sizeof(Magic));
			out.write<uint32_t>(Version);
			out.write<uint32_t>(compressed ? FlagCompressed : 0);
			if (compressed)
			{
				const std::vector<uint8_t> packed = compress(body.bytes(), m_compression[1]);
				out.write<uint64_t>(body.size());
				out.writeBlob(packed);
			}
			else
				out.writeBytes(body.bytes().data(), body.size());
			file = out.takeBytes();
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
			m_charBuffer->assign(file.begin(), file.end());
		else if (m_byteBuffer)
			*m_byteBuffer = std::move(file);
		else if (std::string reason; !Filesystem::File::writeBytes(m_path, file, &reason))
		{
			const Filesystem::Path folder = Filesystem::Path(m_path).parentDirectory();
			return fail("save",
			            (folder.empty() || folder.isDirectory()) ? "the file cannot be written: " + reason : "the folder does not exist");
		}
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

		std::optional<std::vector<uint8_t>> fromDisk;
		ByteBufferView bytes;
		if (m_charBuffer)
			bytes = {reinterpret_cast<const uint8_t*>(m_charBuffer->data()), m_charBuffer->size()};
		else if (m_byteBuffer)
			bytes = {m_byteBuffer->data(), m_byteBuffer->size()};
		else
		{
			std::string why;
			fromDisk = Filesystem::File::readBytes(m_path, &why);
			if (!fromDisk)
			{
				fail("load", Filesystem::Path(m_path).exists() ? "the file cannot be read: " + why : std::string("the file does not exist"));
				return std::nullopt;
			}
			bytes = {fromDisk->data(), fromDisk->size()};
		}

		try
		{
			ByteReader in(bytes);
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

			std::vector<uint8_t> plain;
			ByteReader body;
			if (flags & FlagCompressed)
			{
				const uint64_t plainSize = in.read<uint64_t>();
				const uint64_t packedSize = in.read<uint64_t>();
				const ByteBufferView packed = in.readBytes(packedSize);
				if (!in.atEnd())
					in.fail("trailing bytes after the compressed body");
				plain = decompress(packed, plainSize);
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
			if (index >= 0 && result.empty())
			{
				fail("load", fmt::format("there is no data object at index {} ({} blocks)", index, blockIndex));
				return std::nullopt;
			}
			return result;
		}
		catch (const std::exception& e)
		{
			fail("load", e.what());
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
