#include "host/core/PluginLoader.h"

#include "host/core/RegularFile.h"
#include "host/core/Log.h"
#include "host/core/StringUtils.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace Quorvane
{
	namespace
	{
		const char* const kPluginLoaderCategory = "Core.PluginLoader";
		/// The descriptor's field of the formats a plug-in takes part in, in its own text or in one beside it.
		const char* const kFormatsField = "formats=";

		// The marker must not appear in our own binary followed by its first key, or the file scan would
		// take this library for a plug-in; the first key is therefore appended at run time.
		std::string filePattern()
		{
			return std::string(PluginLoader::MagicPrefix) + "hostversion=";
		}

		/// The same for the text that names a plug-in's formats beside its descriptor.
		std::string formatsPattern()
		{
			return std::string(PluginLoader::FormatsPrefix) + kFormatsField;
		}

		std::string canonical(const std::string& path)
		{
			std::error_code ec;
			fs::path p = fs::weakly_canonical(fs::path(path), ec);
			return ec ? path : p.string();
		}

		bool isPluginFileName(const std::string& name)
		{
			return String::startsWith(name, "lib") && String::endsWith(name, ".so");
		}

		const PluginLoader::LoadedPlugin* fail(std::string& error, std::string message)
		{
			error = std::move(message);
			QV_LOG_ERROR(kPluginLoaderCategory, "{}", error);
			return nullptr;
		}
	} // namespace

	std::optional<PluginDescriptor> PluginDescriptor::parse(const std::string& text, std::string* error)
	{
		auto reject = [error](std::string reason) -> std::optional<PluginDescriptor>
		{
			if (error)
				*error = std::move(reason);
			return std::nullopt;
		};
		const std::string prefix = PluginLoader::MagicPrefix;
		if (!String::startsWith(text, prefix))
			return reject("the descriptor does not start with the plugin marker");

		PluginDescriptor d;
		bool haveHostVersion = false;
		for (const std::string& field : String::split(text.substr(prefix.size()), "|", true))
		{
			if (field.empty())
				continue;
			const size_t eq = field.find('=');
			if (eq == std::string::npos)
				return reject("malformed descriptor field '" + field + "'");
			const std::string key = field.substr(0, eq);
			const std::string value = field.substr(eq + 1);
			if (key == "hostversion")
			{
				d.hostVersion = value;
				haveHostVersion = true;
			}
			else if (key == "buildflags")
				d.buildFlags = value;
			else if (key == "pluginversion")
				d.pluginVersion = value;
			else if (key == "formats")
				d.formats = String::split(value, ",");
			// other keys belong to later descriptor revisions and are ignored
		}
		if (!haveHostVersion || d.hostVersion.empty())
			return reject("the descriptor has no hostversion");

		const std::string major = d.hostVersion.substr(0, d.hostVersion.find('.'));
		if (major.empty() || major.size() > 6 || !std::all_of(major.begin(), major.end(), [](char c) { return c >= '0' && c <= '9'; }))
			return reject("unreadable hostversion '" + d.hostVersion + "'");
		d.hostMajorVersion = std::stoi(major);
		return d;
	}

	PluginLoader::PluginLoader() = default;

	PluginLoader::~PluginLoader()
	{
		while (!m_plugins.empty())
		{
			m_plugins.back()->plugin.reset();
			m_plugins.pop_back();
		}
	}

	namespace
	{
		/// Reads a T at `offset` of the bytes, if it lies wholly inside them (ELF headers need no alignment here).
		template <typename T> bool readAt(const char* bytes, size_t size, uint64_t offset, T& out)
		{
			if (offset > size || size - offset < sizeof(T))
				return false;
			std::memcpy(&out, bytes + offset, sizeof(T));
			return true;
		}

		/// The [offset, end) ranges of the read-only data sections (".rodata", ".rodata.*") of an ELF image of this
		/// machine's byte order, whose string literals hold a plug-in's descriptor; nothing when the bytes are no
		/// such ELF or its section table cannot be read whole.
		template <typename Ehdr, typename Shdr>
		std::optional<std::vector<std::pair<size_t, size_t>>> readOnlyDataSections(const char* bytes, size_t size)
		{
			Ehdr header{};
			if (!readAt(bytes, size, 0, header) || header.e_shoff == 0 || header.e_shentsize < sizeof(Shdr) || header.e_shnum == 0 ||
			    header.e_shstrndx == SHN_UNDEF || header.e_shstrndx >= header.e_shnum)
				return std::nullopt;
			// Every header and the name table must lie in the file: a cut or corrupt table is searched as plain bytes.
			if (header.e_shoff > size || (size - header.e_shoff) / header.e_shentsize < header.e_shnum)
				return std::nullopt;
			const auto section = [&](size_t index, Shdr& out)
			{ return readAt(bytes, size, header.e_shoff + uint64_t(index) * header.e_shentsize, out); };
			Shdr names{};
			if (!section(header.e_shstrndx, names) || names.sh_type != SHT_STRTAB || names.sh_offset > size ||
			    names.sh_size > size - names.sh_offset)
				return std::nullopt;
			const std::string_view nameTable(bytes + names.sh_offset, size_t(names.sh_size));
			std::vector<std::pair<size_t, size_t>> ranges;
			for (size_t i = 1; i < header.e_shnum; ++i)
			{
				Shdr s{};
				if (!section(i, s) || s.sh_name >= nameTable.size())
					return std::nullopt;
				const std::string_view rest = nameTable.substr(s.sh_name);
				const std::string_view name = rest.substr(0, rest.find('\0'));
				if (name != ".rodata" && name.substr(0, 8) != ".rodata.")
					continue;
				if (s.sh_type != SHT_PROGBITS || !(s.sh_flags & SHF_ALLOC) || (s.sh_flags & (SHF_WRITE | SHF_EXECINSTR)))
					continue;
				if (s.sh_offset > size || s.sh_size > size - s.sh_offset)
					return std::nullopt;
				ranges.emplace_back(size_t(s.sh_offset), size_t(s.sh_offset + s.sh_size));
			}
			if (ranges.empty())
				return std::nullopt;
			return ranges;
		}

		std::optional<std::vector<std::pair<size_t, size_t>>> readOnlyDataSections(const char* bytes, size_t size)
		{
			if (size < EI_NIDENT || std::memcmp(bytes, ELFMAG, SELFMAG) != 0)
				return std::nullopt;
			const bool littleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
			if (bytes[EI_DATA] != (littleEndian ? ELFDATA2LSB : ELFDATA2MSB))
				return std::nullopt;
			if (bytes[EI_CLASS] == ELFCLASS64)
				return readOnlyDataSections<Elf64_Ehdr, Elf64_Shdr>(bytes, size);
			if (bytes[EI_CLASS] == ELFCLASS32)
				return readOnlyDataSections<Elf32_Ehdr, Elf32_Shdr>(bytes, size);
			return std::nullopt;
		}

		/// The text from the first match of the pattern in [begin, end) up to its terminating zero (or the end).
		std::optional<std::string> descriptorIn(const char* begin, const char* end, const std::string& pattern)
		{
			const void* hit = ::memmem(begin, size_t(end - begin), pattern.data(), pattern.size());
			if (!hit)
				return std::nullopt;
			const char* start = static_cast<const char*>(hit);
			const char* stop = static_cast<const char*>(std::memchr(start, '\0', size_t(end - start)));
			return std::string(start, stop ? stop : end);
		}
	} // namespace

	std::optional<std::string> PluginLoader::findDescriptorInBytes(const char* bytes, size_t size)
	{
		// A plug-in keeps its descriptor, a string literal, in read-only data: that is searched alone, a small part of
		// a large library. Bytes that are no ELF of this machine, or whose sections cannot be read, are searched whole.
		const auto sections = readOnlyDataSections(bytes, size);
		const std::vector<std::pair<size_t, size_t>> ranges = sections ? *sections : std::vector<std::pair<size_t, size_t>>{{0, size}};
		auto first = [&](const std::string& pattern)
		{
			for (const auto& [begin, end] : ranges)
				if (std::optional<std::string> found = descriptorIn(bytes + begin, bytes + end, pattern))
					return found;
			return std::optional<std::string>();
		};
		std::optional<std::string> descriptor = first(filePattern());
		// Formats named in a text of their own join the descriptor's fields, where it names none itself.
		if (descriptor && descriptor->find(std::string("|") + kFormatsField) == std::string::npos)
			if (const std::optional<std::string> formats = first(formatsPattern()))
			{
				// Its one field: no other field, nor a second descriptor, comes in through it.
				const std::string field = formats->substr(std::strlen(FormatsPrefix));
				*descriptor += "|" + field.substr(0, field.find('|'));
			}
		return descriptor;
	}

	std::optional<std::string> PluginLoader::findDescriptorInFile(const std::string& path)
	{
		// Folders of plug-ins are scanned whole; a FIFO among their files must not hold the scan.
		const int fd = Filesystem::openRegularFile(path);
		if (fd < 0)
			return std::nullopt;
		struct stat st
		{
		};
		if (::fstat(fd, &st) != 0 || st.st_size <= 0)
		{
			::close(fd);
			return std::nullopt;
		}
		const size_t size = static_cast<size_t>(st.st_size);
		// Mapped, not read: only the pages of the headers and of the sections searched are ever read from disk.
		void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
		::close(fd);
		if (map == MAP_FAILED)
			return std::nullopt;
		std::optional<std::string> found = findDescriptorInBytes(static_cast<const char*>(map), size);
		::munmap(map, size);
		return found;
	}

	void* PluginLoader::ownSymbol(void* handle, const char* name)
	{
		if (!handle || !name)
			return nullptr;
		void* symbol = ::dlsym(handle, name);
		if (!symbol)
			return nullptr;
		link_map* own = nullptr;
		link_map* holder = nullptr;
		if (::dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0)
			return nullptr;
#if defined(DLFO_STRUCT_HAS_EH_DBASE)
		// The object whose segments hold the address, found by a search over the loaded objects; dladdr1 would also
		// walk the whole symbol table of a library of many thousand symbols for the nearest one's name.
		dl_find_object found{};
		if (::_dl_find_object(symbol, &found) != 0)
			return nullptr;
		holder = found.dlfo_link_map;
#else
		Dl_info info{};
		if (::dladdr1(symbol, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0)
			return nullptr;
#endif
		return own && holder == own ? symbol : nullptr;
	}

	const PluginLoader::LoadedPlugin* PluginLoader::load(const std::string& path, std::string* error)
	{
		std::string reason;
		bool newlyLoaded = false;
		const LoadedPlugin* p = loadFile(path, reason, newlyLoaded);
		if (error)
			*error = reason;
		return p;
	}

	const PluginLoader::LoadedPlugin* PluginLoader::loadFile(const std::string& path, std::string& error, bool& newlyLoaded,
	                                                         const Wanted& wanted, const std::optional<std::string>& found)
	{
		newlyLoaded = false;
		error.clear();
		std::error_code ec;
		if (!fs::exists(path, ec))
			return fail(error, "Plugin file not found: " + path);
		if (!fs::is_regular_file(path, ec))
			return fail(error, "Plugin path is not a file: " + path);

		const std::string canonicalPath = canonical(path);
		for (const auto& p : m_plugins)
			if (p->path == canonicalPath)
				return p.get();

		// Check the file before opening it: an incompatible library must not run any of its code here.
		const std::optional<std::string> fileDescriptor = found ? found : findDescriptorInFile(canonicalPath);
		if (!fileDescriptor)
			return fail(error, "Not a Quorvane plugin (no plugin descriptor): " + path);
		std::string reason;
		std::optional<PluginDescriptor> descriptor = PluginDescriptor::parse(*fileDescriptor, &reason);
		if (!descriptor)
			return fail(error, "Invalid plugin descriptor in " + path + ": " + reason);
		if (descriptor->hostMajorVersion != HostMajorVersion)
			return fail(error, fmt::format("Plugin {} was built for host version {}; this host has major version {}", path,
			                               descriptor->hostVersion, HostMajorVersion));
		if (wanted && !wanted(*descriptor))
		{
			QV_LOG_DEBUG(kPluginLoaderCategory, "Plugin {} is not opened: nothing it registers is needed", path);
			return nullptr;
		}

		dlerror();
		void* handle = ::dlopen(canonicalPath.c_str(), RTLD_NOW | RTLD_LOCAL);
		if (!handle)
		{
			const char* why = dlerror();
			return fail(error, "Cannot load plugin library " + path + ": " + (why ? why : "unknown error"));
		}
		// Until a plug-in object exists nothing of the library is referenced, so a rejected library is closed.
		auto reject = [&](std::string message) -> const LoadedPlugin*
		{
			::dlclose(handle);
			fail(error, std::move(message));
			return nullptr;
		};

		auto* descriptorSymbol = static_cast<const char* const*>(ownSymbol(handle, DescriptorSymbol));
		if (!descriptorSymbol)
			return reject("Plugin library " + path + " does not export '" + DescriptorSymbol + "'");
		if (!*descriptorSymbol)
			return reject("Plugin library " + path + " exports an empty '" + DescriptorSymbol + "'");
		descriptor = PluginDescriptor::parse(*descriptorSymbol, &reason);
		if (!descriptor)
			return reject("Invalid plugin descriptor in " + path + ": " + reason);
		if (descriptor->hostMajorVersion != HostMajorVersion)
			return reject(fmt::format("Plugin {} was built for host version {}; this host has major version {}", path,
			                          descriptor->hostVersion, HostMajorVersion));

		using IdFunction = const char* (*)();
		using CreateFunction = PluginBase* (*)();
		auto idFunction = reinterpret_cast<IdFunction>(ownSymbol(handle, IdSymbol));
		if (!idFunction)
			return reject("Plugin library " + path + " does not export '" + IdSymbol + "'");
		auto createFunction = reinterpret_cast<CreateFunction>(ownSymbol(handle, CreateSymbol));
		if (!createFunction)
			return reject("Plugin library " + path + " does not export '" + CreateSymbol + "'");

		const char* idText = nullptr;
		try
		{
			idText = idFunction();
		}
		catch (...)
		{
			return reject("Plugin library " + path + " failed to return its plugin identifier");
		}
		if (!idText || !*idText)
			return reject("Plugin library " + path + " returned no plugin identifier");
		const std::string id = idText;
		if (const LoadedPlugin* other = plugin(id))
			return reject("Plugin '" + id + "' is already loaded from " + other->path);

		auto entry = std::make_unique<LoadedPlugin>();
		entry->id = id;
		entry->path = canonicalPath;
		entry->descriptor = *descriptor;
		entry->handle = handle;
		try
		{
			entry->plugin.reset(createFunction());
			if (!entry->plugin)
				return reject("Plugin '" + id + "' (" + path + ") created no plugin object");
			entry->author = entry->plugin->author();
			entry->description = entry->plugin->description();
			entry->dependencies = entry->plugin->dependencies();
		}
		catch (const std::exception& e)
		{
			entry->plugin.reset();
			return reject("Plugin '" + id + "' (" + path + ") could not be created: " + e.what());
		}
		catch (...)
		{
			entry->plugin.reset();
			return reject("Plugin '" + id + "' (" + path + ") could not be created: unknown exception");
		}

		// From here on the library stays open even on failure: init may have registered parts of itself.
		int status = 0;
		try
		{
			status = entry->plugin->init();
		}
		catch (const std::exception& e)
		{
			entry->plugin.reset();
			return fail(error, "Plugin '" + id + "' (" + path + ") failed to initialise: " + e.what());
		}
		catch (...)
		{
			entry->plugin.reset();
			return fail(error, "Plugin '" + id + "' (" + path + ") failed to initialise: unknown exception");
		}
		if (status != 0)
		{
			entry->plugin.reset();
			return fail(error, fmt::format("Plugin '{}' ({}) failed to initialise: init returned {}", id, path, status));
		}

		for (const std::string& dep : entry->dependencies)
			if (!plugin(dep) && !isHostLibraryLoaded(dep))
				QV_LOG_INFO(kPluginLoaderCategory, "Plugin '{}' depends on '{}', which is not loaded", id, dep);
		QV_LOG_DEBUG(kPluginLoaderCategory, "Loaded plugin '{}' from {}", id, canonicalPath);

		m_plugins.push_back(std::move(entry));
		newlyLoaded = true;
		return m_plugins.back().get();
	}

	bool PluginLoader::isHostLibraryLoaded(const std::string& id)
	{
		std::string file = "lib";
		for (char c : id)
			if (c != '.')
				file += c;
		file += ".so";
		// Only looks, at the names of the objects in the process: a library that is not there stays out of it, and no
		// search of the library path is made for it.
		struct Search
		{
			const std::string& file;
			bool found = false;
		} search{file};
		::dl_iterate_phdr(
		    [](dl_phdr_info* info, size_t, void* data)
		    {
			    auto& s = *static_cast<Search*>(data);
			    const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
			    const size_t slash = name.rfind('/');
			    s.found = (slash == std::string_view::npos ? name : name.substr(slash + 1)) == s.file;
			    return s.found ? 1 : 0;
		    },
		    &search);
		return search.found;
	}

	int PluginLoader::loadDirectory(const std::string& dir, std::vector<std::string>* errors, const Wanted& wanted)
	{
		std::vector<std::string> files;
		std::error_code ec;
		for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
		{
			const std::string name = it->path().filename().string();
			if (isPluginFileName(name) && it->is_regular_file(ec))
				files.push_back(it->path().string());
		}
		if (ec)
		{
			std::string error;
			fail(error, "Cannot read plugin directory " + dir + ": " + ec.message());
			if (errors)
				errors->push_back(error);
		}
		std::sort(files.begin(), files.end());

		int count = 0;
		for (const std::string& file : files)
		{
			const std::optional<std::string> found = findDescriptorInFile(file);
			if (!found)
				continue;
			std::string error;
			bool newlyLoaded = false;
			loadFile(file, error, newlyLoaded, wanted, found);
			count += newlyLoaded ? 1 : 0;
			if (!error.empty() && errors)
				errors->push_back(error);
		}
		return count;
	}

	int PluginLoader::loadPaths(const std::vector<std::string>& entries, std::vector<std::string>* errors, const Wanted& wanted)
	{
		int count = 0;
		for (const std::string& entry : entries)
		{
			if (entry.empty())
				continue;
			std::error_code ec;
			if (fs::is_directory(entry, ec))
			{
				count += loadDirectory(entry, errors, wanted);
				continue;
			}
			std::string error;
			bool newlyLoaded = false;
			loadFile(entry, error, newlyLoaded, wanted);
			count += newlyLoaded ? 1 : 0;
			if (!error.empty() && errors)
				errors->push_back(error);
		}
		return count;
	}

	int PluginLoader::loadFromEnvironment(std::vector<std::string>* errors, const Wanted& wanted)
	{
		return loadPaths(environmentPaths(), errors, wanted);
	}

	int PluginLoader::loadFromExecutableDirectory(std::vector<std::string>* errors, const Wanted& wanted)
	{
		const std::string dir = executableDirectory();
		return dir.empty() ? 0 : loadDirectory(dir, errors, wanted);
	}

	int PluginLoader::loadAll(const std::vector<std::string>& explicitEntries, std::vector<std::string>* errors)
	{
		int count = loadPaths(explicitEntries, errors);
		count += loadFromEnvironment(errors);
		count += loadFromExecutableDirectory(errors);
		return count;
	}

	std::vector<const PluginLoader::LoadedPlugin*> PluginLoader::plugins() const
	{
		std::vector<const LoadedPlugin*> out;
		out.reserve(m_plugins.size());
		for (const auto& p : m_plugins)
			out.push_back(p.get());
		return out;
	}

	const PluginLoader::LoadedPlugin* PluginLoader::plugin(const std::string& id) const
	{
		for (const auto& p : m_plugins)
			if (p->id == id)
				return p.get();
		return nullptr;
	}

	std::vector<std::string> PluginLoader::environmentPaths()
	{
		const char* value = std::getenv(PathVariable);
		return value ? String::split(value, ":") : std::vector<std::string>{};
	}

	std::string PluginLoader::executableDirectory()
	{
		std::error_code ec;
		const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
		return ec ? std::string() : exe.parent_path().string();
	}
} // namespace Quorvane
