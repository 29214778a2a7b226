#include "apps/qvhost/Host.h"

#include "host/core/StringUtils.h"
#include "host/imaging/FactoryRegistry.h"
#include "host/imaging/algorithms/SegmentationAlgorithmFactory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include <dlfcn.h>

namespace Quorvane::QvHost
{
	namespace
	{
		// The optional catalogue entry point of a plug-in library (see ml/MLPlugin.h).
		using CatalogueVisitor = void (*)(void* context, const char* kind, const char* name, const char* detail);
		using CatalogueFunction = int (*)(CatalogueVisitor visit, void* context);
		const char* const CatalogueSymbol = "quorvanePluginCatalogue";

		// The optional describe entry point (see ml/MLPlugin.h).
		using ParameterVisitor = void (*)(void* context, const char* kind, const char* key, const char* type, const char* defaultValue,
		                                  int required, const char* label, const char* values);
		using DescribeFunction = int (*)(const char* name, ParameterVisitor visit, void* context);
		const char* const DescribeSymbol = "quorvanePluginDescribe";

		struct Described
		{
			std::string kind;
			std::vector<ParameterDescription> parameters;
		};

		void collectParameter(void* context, const char* kind, const char* key, const char* type, const char* defaultValue, int required,
		                      const char* label, const char* values)
		{
			auto& described = *static_cast<Described*>(context);
			auto text = [](const char* t) { return t ? std::string(t) : std::string(); };
			described.kind = text(kind);
			if (!key || !*key)
				return;
			described.parameters.push_back({text(key), text(type), text(defaultValue), required != 0, text(label), text(values)});
		}

		// The optional reference entry point (see ml/MLPlugin.h).
		using ReferenceVisitor = void (*)(void* context, const char* group, const char* name, const char* key, const char* text);
		using ReferenceFunction = int (*)(const char* name, ReferenceVisitor visit, void* context);
		const char* const ReferenceSymbol = "quorvanePluginReference";

		void collectText(void* context, const char* group, const char* name, const char* key, const char* text)
		{
			auto t = [](const char* s) { return s ? std::string(s) : std::string(); };
			static_cast<std::vector<ReferenceText>*>(context)->push_back({t(group), t(name), t(key), t(text)});
		}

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

	/// Warnings go to stderr as they come (unless quiet), each text once a run: an operation that configures another
	/// with its keys has both warn of a key neither reads, and a pipeline meets the same fault item after item. Errors
	/// are kept for reportErrors, since a failing command names its cause in its own last line.
	class Host::ConsoleSink : public Log::Sink
	{
	public:
		explicit ConsoleSink(bool warnings)
		    : m_warnings(warnings)
		{
		}
		void write(const Log::Entry& e) override
		{
			if (e.level >= Log::Error)
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_errors.push_back(e.message);
			}
			else if (e.level == Log::Warning && m_warnings)
			{
				const std::string line = String::oneLine(e.message);
				std::lock_guard<std::mutex> lock(m_mutex);
				if (m_printed.insert(line).second)
					std::fprintf(stderr, "qvhost: warning: %s\n", line.c_str());
			}
		}
		std::vector<std::string> takeErrors()
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return std::move(m_errors);
		}
		void rewriteErrors(const std::function<std::string(const std::string&)>& rewrite)
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			for (std::string& error : m_errors)
				error = rewrite(error);
		}

	private:
		const bool m_warnings;
		std::mutex m_mutex;
		std::vector<std::string> m_errors;
		std::set<std::string> m_printed;
	};

	Host::Host(Verbosity verbosity)
	    : m_verbosity(verbosity)
	    , m_log(std::make_shared<Log::CapturingSink>())
	{
		const bool verbose = verbosity == Verbosity::Verbose;
		Log::setConsoleLevel(verbose ? Log::Info : Log::Error + 1);
		if (verbose)
			Log::setLevel(Log::Debug);
		else
		{
			m_console = std::make_shared<ConsoleSink>(verbosity == Verbosity::Normal);
			Log::addSink(m_console);
		}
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
		if (m_console)
			Log::removeSink(m_console);
	}

	void Host::reportErrors(const std::string* failure)
	{
		if (!m_console)
			return;
		std::vector<std::string> errors = m_console->takeErrors();
		// A failed run's last line names the cause its errors gave (the failing step and its reason), so a failure
		// reads as one line; the errors before it only led up to that cause.
		if (failure)
			return;
		std::vector<std::string> printed;
		for (std::string& error : errors)
		{
			error = String::oneLine(error);
			if (std::find(printed.begin(), printed.end(), error) != printed.end())
				continue;
			std::fprintf(stderr, "qvhost: error: %s\n", error.c_str());
			printed.push_back(error);
		}
	}

	void Host::rewriteErrors(const std::function<std::string(const std::string&)>& rewrite)
	{
		if (m_console)
			m_console->rewriteErrors(rewrite);
	}

	std::vector<std::string> Host::loadPlugins(const std::vector<std::string>& explicitPaths, const PluginLoader::Wanted& wanted)
	{
		// Opened with a plug-in, which links it, the GL library and the graphics libraries below it would have every
		// function bound at once; opened before, each is bound when first called.
		if (!explicitPaths.empty())
			glLibrary();
		for (const std::string& path : explicitPaths)
		{
			std::string error;
			if (!m_loader.load(path, &error))
				throw CommandError(error);
		}
		const PluginLoader::Wanted opened = [&](const PluginDescriptor& descriptor)
		{
			if (wanted && !wanted(descriptor))
				return false;
			glLibrary();
			return true;
		};
		std::vector<std::string> warnings;
		m_loader.loadFromEnvironment(&warnings, opened);
		m_loader.loadFromExecutableDirectory(&warnings, opened);
		return warnings;
	}

	void* Host::glLibrary()
	{
		if (!m_gl)
		{
			// By its full path beside qvhost: a name alone is looked up by the run path of whatever calls dlopen, a
			// sanitizer's runtime where one wraps it.
			const std::string dir = PluginLoader::executableDirectory();
			const std::string path = dir.empty() ? "libQuorvaneGL.so" : dir + "/libQuorvaneGL.so";
			m_gl = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL);
		}
		return m_gl;
	}

	std::string Host::glSummary()
	{
		void* gl = glLibrary();
		const auto summary = gl ? reinterpret_cast<const char* (*)()>(::dlsym(gl, "quorvaneGlSummary")) : nullptr;
		if (!summary)
		{
			const char* why = ::dlerror();
			return std::string("no GL: the GL library cannot be loaded (") + (why ? why : "it has no summary") + ")";
		}
		return summary();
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

	bool Host::describe(const std::string& name, std::string& kind, std::vector<ParameterDescription>& parameters) const
	{
		for (const PluginLoader::LoadedPlugin* plugin : m_loader.plugins())
		{
			auto function = reinterpret_cast<DescribeFunction>(PluginLoader::ownSymbol(plugin->handle, DescribeSymbol));
			if (!function)
				continue;
			Described described;
			const int count = function(name.c_str(), &collectParameter, &described);
			if (count == -1)
				continue;
			if (count == -2)
				throw CommandError("plug-in '" + plugin->id + "' cannot make '" + name + "' without a configuration, so it cannot describe it");
			if (count < 0 || count != int(described.parameters.size()))
				throw CommandError("plug-in '" + plugin->id + "' failed to describe '" + name + "' (result " + std::to_string(count) + ")");
			kind = described.kind;
			parameters = std::move(described.parameters);
			return true;
		}
		return false;
	}

	std::vector<ReferenceText> Host::reference(const std::string& name) const
	{
		std::vector<ReferenceText> all;
		for (const PluginLoader::LoadedPlugin* plugin : m_loader.plugins())
		{
			auto function = reinterpret_cast<ReferenceFunction>(PluginLoader::ownSymbol(plugin->handle, ReferenceSymbol));
			if (!function)
				continue;
			std::vector<ReferenceText> texts;
			const int count = function(name.empty() ? nullptr : name.c_str(), &collectText, &texts);
			if (count == -1 && !name.empty())
				continue;
			if (count < 0 || count != int(texts.size()))
				throw CommandError("the reference of plug-in '" + plugin->id + "' failed (result " + std::to_string(count) + ")");
			if (!name.empty())
				return texts;
			all.insert(all.end(), texts.begin(), texts.end());
		}
		return all;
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

	std::optional<int> Host::standardOutputError()
	{
		// The last flush and the error flag that an earlier write left both tell.
		errno = 0;
		const bool flushed = std::fflush(stdout) == 0;
		const int code = errno;
		if (flushed && !std::ferror(stdout))
			return std::nullopt;
		return code;
	}

	std::string Host::standardOutputReason(int error)
	{
		return error != 0 ? std::strerror(error) : "a write failed";
	}
} // namespace Quorvane::QvHost
