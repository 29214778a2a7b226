#include "apps/qvhost/Host.h"

#include <dlfcn.h>

namespace Quorvane::QvHost
{
	namespace
	{
		// The optional catalogue entry point of a plug-in library (see ml/MLPlugin.h).
		using CatalogueVisitor = void (*)(void* context, const char* kind, const char* name);
		using CatalogueFunction = int (*)(CatalogueVisitor visit, void* context);
		const char* const CatalogueSymbol = "quorvanePluginCatalogue";

		void collect(void* context, const char* kind, const char* name)
		{
			if (kind && name)
				(*static_cast<std::map<std::string, std::vector<std::string>>*>(context))[kind].emplace_back(name);
		}
	} // namespace

	Host::Host(bool verbose)
	    : m_log(std::make_shared<Log::CapturingSink>())
	{
		Log::setConsoleLevel(verbose ? Log::Info : Log::Error + 1);
		if (verbose)
			Log::setLevel(Log::Debug);
		Log::addSink(m_log);
	}

	Host::~Host()
	{
		Log::removeSink(m_log);
	}

	std::vector<std::string> Host::loadPlugins(const std::vector<std::string>& explicitPaths)
	{
		for (const std::string& path : explicitPaths)
		{
			std::string error;
			if (!m_loader.load(path, &error))
				throw CommandError(error);
		}
		std::vector<std::string> warnings;
		m_loader.loadFromEnvironment(&warnings);
		m_loader.loadFromExecutableDirectory(&warnings);
		return warnings;
	}

	std::map<std::string, std::vector<std::string>> Host::pluginCatalogue() const
	{
		std::map<std::string, std::vector<std::string>> catalogue;
		for (const PluginLoader::LoadedPlugin* plugin : m_loader.plugins())
		{
			auto function = reinterpret_cast<CatalogueFunction>(::dlsym(plugin->handle, CatalogueSymbol));
			if (function)
				function(&collect, &catalogue);
		}
		return catalogue;
	}

	void Host::markLog()
	{
		m_logMark = m_log->entries().size();
	}

	std::string Host::lastError() const
	{
		const auto entries = m_log->entries();
		std::string warning;
		for (size_t i = entries.size(); i > m_logMark; --i)
		{
			const Log::Entry& e = entries[i - 1];
			if (e.level >= Log::Error)
				return e.message;
			if (e.level == Log::Warning && warning.empty())
				warning = e.message;
		}
		return warning;
	}
} // namespace Quorvane::QvHost
