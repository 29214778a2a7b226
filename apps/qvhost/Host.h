#pragma once

#include "host/core/Log.h"
#include "host/core/PluginLoader.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quorvane::QvHost
{
	/// A failure that ends the command: printed as one line on stderr, exit status 1.
	class CommandError : public std::runtime_error
	{
	public:
		using std::runtime_error::runtime_error;
	};

	/// Wrong command-line use: printed as one line on stderr with a hint, exit status 2.
	class UsageError : public std::runtime_error
	{
	public:
		using std::runtime_error::runtime_error;
	};

	/// The running host: the loaded plug-ins and the log messages of the run. Plug-ins are taken from the
	/// explicit paths, then QUORVANE_PLUGIN_PATH, then the executable's directory.
	class Host
	{
	public:
		/// verbose: log messages also go to stderr (otherwise they are only kept for error reports).
		explicit Host(bool verbose);
		~Host();

		/// Loads the plug-ins. A failing explicit path is a CommandError; failures found while searching the
		/// environment and the executable's directory are returned as warnings.
		std::vector<std::string> loadPlugins(const std::vector<std::string>& explicitPaths);

		const PluginLoader& loader() const { return m_loader; }

		/// The names the loaded plug-ins registered in their own registries, by kind ("operations", "readers",
		/// "loaders", "predicates", "metrics"), in registration order.
		std::map<std::string, std::vector<std::string>> pluginCatalogue() const;

		/// Marks the log so that lastError() only sees later messages.
		void markLog();
		/// The last error (or, lacking one, warning) logged since markLog(); empty when none.
		std::string lastError() const;

	private:
		PluginLoader m_loader;
		std::shared_ptr<Log::CapturingSink> m_log;
		size_t m_logMark = 0;
	};
} // namespace Quorvane::QvHost
