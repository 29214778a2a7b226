#pragma once

#include "host/core/CommandRegistry.h"
#include "host/core/Log.h"
#include "host/core/PluginLoader.h"

#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class AlgorithmFactory;
}

namespace Quorvane::QvHost
{
	/// A failure that ends the command: printed as one line on stderr, exit status 1. Plug-in commands throw the
	/// same type.
	using CommandError = Quorvane::CommandError;

	/// Wrong command-line use: printed as one line on stderr with a hint, exit status 2.
	using UsageError = Quorvane::CommandUsageError;

	/// One kind of the plug-ins' catalogue with its entries (name, and a detail such as an algorithm's menu
	/// path), in the order the plug-ins reported them.
	struct CatalogueKind
	{
		std::string kind;
		std::vector<std::pair<std::string, std::string>> entries;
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

		/// What the loaded plug-ins registered, by kind ("algorithms", "operations", ...): each plug-in's
		/// registration tables as its exported catalogue lists them, kinds in the order first reported, entries
		/// in registration order. Throws CommandError when a plug-in's catalogue reports a failure.
		std::vector<CatalogueKind> pluginCatalogue() const;

		/// Marks the log so that lastError() only sees later messages.
		void markLog();
		/// The last error (or, lacking one, warning) logged since markLog(); empty when none.
		std::string lastError() const;

	private:
		PluginLoader m_loader;
		const AlgorithmFactory* m_segmentation = nullptr; ///< the host's own "Seg" factory, held by the registry
		std::shared_ptr<Log::CapturingSink> m_log;
		size_t m_logMark = 0;
	};
} // namespace Quorvane::QvHost
