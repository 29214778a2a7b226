#include "apps/qvhost/Host.h"

#include "host/imaging/FactoryRegistry.h"
#include "host/imaging/algorithms/SegmentationAlgorithmFactory.h"

#include <algorithm>

namespace Quorvane::QvHost
{
	namespace
	{
		// The optional catalogue entry point of a plug-in library (see ml/MLPlugin.h).
		using CatalogueVisitor = void (*)(void* context, const char* kind, const char* name, const char* detail);
		using CatalogueFunction = int (*)(CatalogueVisitor visit, void* context);
		const char* const CatalogueSymbol = "quorvanePluginCatalogue";

		struct Collected
		{
			std::vector<CatalogueKind> kinds;
			int visits = 0;
		};

		void collect(void* context, const char* kind, const char* name, const char* detail)
		{
			auto& collected = *static_cast<Collected*>(context);
			++collected.visits;
			if (!kind || !name)
				return;
			auto it = std::find_if(collected.kinds.begin(), collected.kinds.end(), [&](const CatalogueKind& k) { return k.kind == kind; });
			if (it == collected.kinds.end())
			{
				collected.kinds.push_back({kind, {}});
				it = collected.kinds.end() - 1;
			}
			it->entries.emplace_back(name, detail ? detail : "");
		}
	} // namespace

	Host::Host(bool verbose)
	    : m_log(std::make_shared<Log::CapturingSink>())
	{
		Log::setConsoleLevel(verbose ? Log::Info : Log::Error + 1);
		if (verbose)
			Log::setLevel(Log::Debug);
		Log::addSink(m_log);
		// The application ships its segmentation plug-in: label meshes and the CRF are there before any plug-in
		// loads, as the metrics and operations that ask for them by name expect.
		auto segmentation = makeSegmentationAlgorithmFactory();
		m_segmentation = segmentation.get();
		FactoryRegistry::instance().addAlgorithmFactory(std::move(segmentation));
	}

	Host::~Host()
	{
		FactoryRegistry::instance().removeAlgorithmFactory(m_segmentation);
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

	std::vector<CatalogueKind> Host::pluginCatalogue() const
	{
		Collected collected;
		for (const PluginLoader::LoadedPlugin* plugin : m_loader.plugins())
		{
			auto function = reinterpret_cast<CatalogueFunction>(PluginLoader::ownSymbol(plugin->handle, CatalogueSymbol));
			if (!function)
				continue;
			const int before = collected.visits;
			const int count = function(&collect, &collected);
			// The count must match the entries visited; anything else is a failed catalogue.
			if (count < 0 || count != collected.visits - before)
				throw CommandError("the catalogue of plug-in '" + plugin->id + "' failed (result " + std::to_string(count) + ")");
		}
		return collected.kinds;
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
