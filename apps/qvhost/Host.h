#pragma once

#include "host/core/CommandRegistry.h"
#include "host/core/Log.h"
#include "host/core/ParameterDescription.h"
#include "host/core/PluginLoader.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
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

	/// One text of a plug-in's reference (see quorvanePluginReference in ml/MLPlugin.h): a group's introduction
	/// (name and key empty) or the meaning of a key its names share (name empty), a name's summary (key empty) or
	/// the meaning of one of its keys.
	struct ReferenceText
	{
		std::string group, name, key, text;
	};

	/// How much of the log reaches stderr.
	enum class Verbosity
	{
		Quiet,   ///< errors only
		Normal,  ///< warnings and errors, as "qvhost: warning: ..." and "qvhost: error: ..."
		Verbose, ///< every message from the info level on, with its level and category
	};

	/// The running host: the loaded plug-ins and the log messages of the run. Plug-ins are taken from the
	/// explicit paths, then QUORVANE_PLUGIN_PATH, then the executable's directory.
	class Host
	{
	public:
		explicit Host(Verbosity verbosity);
		~Host();
		Host(const Host&) = delete;
		Host& operator=(const Host&) = delete;

		/// Loads the plug-ins. A failing explicit path is a CommandError; failures found while searching the
		/// environment and the executable's directory are returned as warnings. Of those found there, only the ones
		/// that `wanted` takes are opened; every explicit path is.
		std::vector<std::string> loadPlugins(const std::vector<std::string>& explicitPaths, const PluginLoader::Wanted& wanted = {});

		const PluginLoader& loader() const { return m_loader; }

		/// The renderer and what the GPU-if device settings do with it, in one line (GL::ContextManager::summary). The
		/// GL library is not linked, so that converting files loads no GL: it is opened here, or before the first
		/// plug-in, which links it.
		std::string glSummary();

		/// Whether warnings are shown (not with --quiet).
		bool showsWarnings() const { return m_verbosity != Verbosity::Quiet; }
		/// Where progress is drawn: stderr, or nowhere (null) with --quiet.
		std::FILE* progressOutput() const { return showsWarnings() ? stderr : nullptr; }

		/// What the loaded plug-ins registered, by kind ("algorithms", "operations", ...): each plug-in's
		/// registration tables as its exported catalogue lists them, kinds in the order first reported, entries
		/// in registration order. Throws CommandError when a plug-in's catalogue reports a failure.
		std::vector<CatalogueKind> pluginCatalogue() const;

		/// The kind and the parameters of a name of the catalogue other than an algorithm, as the plug-in that
		/// registered it describes them (its exported describe entry point); false when no plug-in knows the name.
		/// Throws CommandError when the plug-in knows it but cannot describe it.
		bool describe(const std::string& name, std::string& kind, std::vector<ParameterDescription>& parameters) const;

		/// The reference texts of a name, with those of its groups, from the first plug-in that has them; with an
		/// empty name, every plug-in's whole reference. Empty when no plug-in has a text for the name. Throws
		/// CommandError when a plug-in's reference reports a failure.
		std::vector<ReferenceText> reference(const std::string& name) const;

		/// Marks the log so that lastError() only sees later messages.
		void markLog();
		/// The last error (or, lacking one, warning) logged since markLog(); empty when none.
		std::string lastError() const;

		/// Ends the run's log output. Warnings were shown as they came; errors logged during a run that succeeded
		/// are shown here. A failed run's message names the cause its errors gave, so a failure reads as one
		/// line; --verbose printed everything as it came.
		void reportErrors(const std::string* failure);
		/// Rewrites the errors kept for reportErrors (staging places named as the files the user gave).
		void rewriteErrors(const std::function<std::string(const std::string&)>& rewrite);

		/// Flushes standard output: the error number of a write that failed, now or before (0 when its cause is
		/// unknown), or nothing when everything printed reached it.
		static std::optional<int> standardOutputError();
		/// Why standard output could not be written, for the error number standardOutputError() gave.
		static std::string standardOutputReason(int error);

		/// Notes files that moved into place, for a later failure to name.
		void wrote(const std::vector<std::string>& files) { m_written.insert(m_written.end(), files.begin(), files.end()); }
		/// The files the command moved into place.
		const std::vector<std::string>& written() const { return m_written; }

	private:
		class ConsoleSink;

		const Verbosity m_verbosity;
		/// Opens the GL library once, as the executable's own libraries are opened: its functions bound when first called.
		void* glLibrary();

		PluginLoader m_loader;
		void* m_gl = nullptr;
		const AlgorithmFactory* m_segmentation = nullptr; ///< the host's own "Seg" factory, held by the registry
		std::shared_ptr<Log::CapturingSink> m_log;
		std::shared_ptr<ConsoleSink> m_console;
		size_t m_logMark = 0;
		std::vector<std::string> m_written;
	};
} // namespace Quorvane::QvHost
