#pragma once

#include "host/core/PluginBase.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	/// The fields of the descriptor text that a plug-in library exports as `quorvanePluginDescriptor`:
	/// "__QUORVANE_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.4|buildflags=|pluginversion=". The file formats may stand
	/// in it as a field of their own ("|formats=json,qvx"), or in a text of their own beside it (see FormatsPrefix).
	struct PluginDescriptor
	{
		std::string hostVersion;
		std::string buildFlags;
		std::string pluginVersion;
		int hostMajorVersion = -1;
		/// The file extensions whose reading or writing the plug-in takes part in (its readers and writers, the blocks
		/// and components it adds to a format), separated by "," in the text; a plug-in that says so reads no
		/// folders and no files by their content alone. Unset when the descriptor does not say: the plug-in may
		/// take part in any.
		std::optional<std::vector<std::string>> formats;

		/// Null (with the reason in error) unless the text starts with the marker and has a readable hostversion.
		static std::optional<PluginDescriptor> parse(const std::string& text, std::string* error = nullptr);
	};

	/// Finds, checks, creates and initialises plug-ins from shared libraries, and keeps those that loaded.
	///
	/// A plug-in library carries the descriptor text (checked in the file before the library is opened, so
	/// foreign libraries never run their initialisers here) and exports three symbols: the data symbol
	/// `quorvanePluginDescriptor` (const char*), `quorvanePluginId` (returns const char*) and
	/// `quorvaneCreatePlugin` (returns a new PluginBase). Libraries are never closed once a plug-in was
	/// created from them: what init() registered elsewhere points into their code.
	/// One loader is used from one thread.
	class PluginLoader
	{
	public:
		static constexpr int HostMajorVersion = 4;
		static constexpr const char* MagicPrefix = "__QUORVANE_PLUGIN_V2_MAGIC_STRING__|";
		/// A plug-in whose descriptor text is fixed may name its file formats in a second text in its read-only data,
		/// this prefix followed by the field ("formats=json,qvx"), which the loader reads as the descriptor's.
		static constexpr const char* FormatsPrefix = "__QUORVANE_PLUGIN_FORMATS__|";
		static constexpr const char* PathVariable = "QUORVANE_PLUGIN_PATH";
		static constexpr const char* DescriptorSymbol = "quorvanePluginDescriptor";
		static constexpr const char* IdSymbol = "quorvanePluginId";
		static constexpr const char* CreateSymbol = "quorvaneCreatePlugin";

		struct LoadedPlugin
		{
			std::string id;
			std::string path; ///< canonical path of the library
			std::string author;
			std::string description;
			std::vector<std::string> dependencies;
			PluginDescriptor descriptor;
			void* handle = nullptr;
			std::unique_ptr<PluginBase> plugin;
		};

		/// Whether a plug-in found in a folder or the environment, whose descriptor checked out, is opened; the
		/// others are passed over quietly, none of their code run. Empty: every one is.
		using Wanted = std::function<bool(const PluginDescriptor&)>;

		PluginLoader();
		/// Destroys the plug-in objects, last loaded first; the libraries stay loaded.
		~PluginLoader();
		PluginLoader(const PluginLoader&) = delete;
		PluginLoader& operator=(const PluginLoader&) = delete;

		/// Loads one plug-in library. Returns the plug-in (also when this library was loaded before) or null
		/// with the reason in error; failures are logged as errors under "Core.PluginLoader".
		const LoadedPlugin* load(const std::string& path, std::string* error = nullptr);

		/// Loads every entry: a file is loaded as a plug-in, a directory contributes its files named lib*.so
		/// that carry the descriptor (in name order; other files are skipped quietly). Returns the number
		/// of plug-ins newly loaded; the reasons of failures are appended to errors. Only the plug-ins that
		/// `wanted` takes are opened.
		int loadPaths(const std::vector<std::string>& entries, std::vector<std::string>* errors = nullptr, const Wanted& wanted = {});
		/// The colon-separated entries of QUORVANE_PLUGIN_PATH.
		int loadFromEnvironment(std::vector<std::string>* errors = nullptr, const Wanted& wanted = {});
		/// The directory of the running executable.
		int loadFromExecutableDirectory(std::vector<std::string>* errors = nullptr, const Wanted& wanted = {});
		/// The given entries, then QUORVANE_PLUGIN_PATH, then the executable's directory.
		int loadAll(const std::vector<std::string>& explicitEntries, std::vector<std::string>* errors = nullptr);

		/// Loaded plug-ins in load order.
		std::vector<const LoadedPlugin*> plugins() const;
		const LoadedPlugin* plugin(const std::string& id) const;
		bool isLoaded(const std::string& id) const { return plugin(id) != nullptr; }
		/// Whether the identifier names a host library that is in the process: "Quorvane.Stream" is
		/// libQuorvaneStream.so. Plug-ins name such libraries among their dependencies beside other plug-ins.
		static bool isHostLibraryLoaded(const std::string& id);

		/// The entries of QUORVANE_PLUGIN_PATH (empty pieces dropped).
		static std::vector<std::string> environmentPaths();
		/// The directory holding the running executable (from /proc/self/exe); empty when unknown.
		static std::string executableDirectory();
		/// The descriptor text found in the file's bytes, if any (see findDescriptorInBytes).
		static std::optional<std::string> findDescriptorInFile(const std::string& path);
		/// The descriptor text in the bytes of a file: in an ELF file of this machine's byte order, only its read-only
		/// data sections (.rodata, .rodata.*) are searched, where a plug-in's descriptor literal lies; any other bytes
		/// (no ELF, or a section table that cannot be read) are searched whole.
		static std::optional<std::string> findDescriptorInBytes(const char* bytes, size_t size);
		/// The address of the symbol that the library of handle defines itself; null when it is missing or only a
		/// library it depends on defines it (dlsym searches those too, so a plug-in linking another plug-in would
		/// otherwise answer with the other one's entry points).
		static void* ownSymbol(void* handle, const char* name);

	private:
		/// `found` is the descriptor text a scan of the folder already read from the file, if it did.
		const LoadedPlugin* loadFile(const std::string& path, std::string& error, bool& newlyLoaded, const Wanted& wanted = {},
		                             const std::optional<std::string>& found = std::nullopt);
		int loadDirectory(const std::string& dir, std::vector<std::string>* errors, const Wanted& wanted);

		std::vector<std::unique_ptr<LoadedPlugin>> m_plugins;
	};
} // namespace Quorvane
