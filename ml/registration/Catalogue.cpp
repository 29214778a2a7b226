// The catalogue: every registration table's names, by kind, in the order `qvhost catalogue` prints them, and
// what each registered name takes.
#include "host/core/Log.h"
#include "host/core/ParameterDescription.h"
#include "host/core/Properties.h"
#include "host/imaging/DataComponentFactory.h"
#include "ml/Operation.h"
#include "ml/loaders/DataLoader.h"
#include "ml/metrics/Metric.h"
#include "ml/registration/Registration.h"

#include <algorithm>

namespace Quorvane::ML::Registration
{
	namespace
	{
		std::vector<CatalogueEntry> plain(const std::vector<std::string>& names)
		{
			std::vector<CatalogueEntry> out;
			for (const std::string& n : names)
				out.push_back({n, std::string()});
			return out;
		}
	} // namespace

	std::vector<CatalogueKind> catalogue()
	{
		return {
		    {"algorithms", algorithmEntries()},
		    {"operations", plain(operationNames())},
		    {"readers", plain(readerNames())},
		    {"loaders", plain(loaderNames())},
		    {"predicates", plain(predicateNames())},
		    {"metrics", plain(metricNames())},
		    {"components", plain(dataComponentNames())},
		    {"display-handlers", plain(displayHandlerNames())},
		    {"commands", commandEntries()},
		};
	}

	namespace
	{
		/// Creating an instance only to read its parameters must not fill the user's log with its complaints.
		class QuietLog
		{
		public:
			QuietLog()
			    : m_level(Log::level())
			{
				Log::setLevel(Log::Error + 1);
			}
			~QuietLog() { Log::setLevel(m_level); }

		private:
			int m_level;
		};
	} // namespace

	std::optional<Description> describe(const std::string& name)
	{
		QuietLog quiet;
		auto listed = [&](const std::vector<std::string>& names) { return std::find(names.begin(), names.end(), name) != names.end(); };
		auto of = [](const char* kind, const Configurable& owner, Properties configuration)
		{
			owner.configuration(&configuration);
			return Description{kind, describeParameters(configuration, owner.parameters())};
		};
		if (OperationFactory* factory = getCppOperationFactory(); factory && factory->hasType(name))
		{
			std::unique_ptr<Operation> operation = factory->create(name, std::nullopt);
			if (!operation)
				return Description{"operation", {}, false};
			return Description{"operation", describeParameters(operation->configuration(), operation->parameters())};
		}
		if (metricFactory().hasType(name))
		{
			std::unique_ptr<Metric> metric = metricFactory().create(name, Properties());
			if (!metric)
				return Description{"metric", {}, false};
			return of("metric", *metric, Properties());
		}
		for (const bool reader : {true, false})
			if (reader ? dataReaderFactory().hasType(name) : dataLoaderFactory().hasType(name))
			{
				std::optional<std::vector<ParameterDescription>> keys = DataLoader::describe(name, reader);
				return Description{reader ? "reader" : "loader", keys.value_or(std::vector<ParameterDescription>()), keys.has_value()};
			}
		if (listed(dataComponentNames()))
		{
			std::unique_ptr<DataComponentBase> component = DataComponentFactory::get().create(name);
			if (!component)
				return Description{"component", {}, false};
			return of("component", *component, Properties());
		}
		// Predicates, display handlers and commands take no keys (a command its arguments, which its --help lists).
		if (listed(predicateNames()))
			return Description{"predicate", {}};
		if (listed(displayHandlerNames()))
			return Description{"display handler", {}};
		for (const CatalogueEntry& command : commandEntries())
			if (command.name == name)
				return Description{"command", {}};
		return std::nullopt;
	}
} // namespace Quorvane::ML::Registration
