// The catalogue: every registration table's names, by kind, in the order `qvhost catalogue` prints them, and
// what a registered operation, loader, reader or metric takes.
#include "host/core/Log.h"
#include "host/core/ParameterDescription.h"
#include "host/core/Properties.h"
#include "ml/Operation.h"
#include "ml/loaders/DataLoader.h"
#include "ml/metrics/Metric.h"
#include "ml/registration/Registration.h"

#include <exception>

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
		if (OperationFactory* factory = getCppOperationFactory(); factory && factory->hasType(name))
		{
			std::unique_ptr<Operation> operation = factory->create(name, std::nullopt);
			if (!operation)
				return Description{"operation", {}, false};
			return Description{"operation", describeParameters(operation->configuration(), operation->parameters()), true};
		}
		if (metricFactory().hasType(name))
		{
			std::unique_ptr<Metric> metric = metricFactory().create(name, Properties());
			if (!metric)
				return Description{"metric", {}, false};
			Properties configuration;
			metric->configuration(&configuration);
			return Description{"metric", describeParameters(configuration, metric->parameters()), true};
		}
		const bool reader = dataReaderFactory().hasType(name);
		if (reader || dataLoaderFactory().hasType(name))
		{
			const char* kind = reader ? "reader" : "loader";
			std::unique_ptr<DataLoader> loader;
			try
			{
				// Built over no sources from an empty configuration: a loader that needs either is not described.
				if (reader)
					loader = dataReaderFactory().create(name, Properties());
				else
					loader = dataLoaderFactory().create(name, std::vector<std::unique_ptr<DataLoader>>(), Properties());
			}
			catch (const std::exception&)
			{
			}
			if (!loader)
				return Description{kind, {}, false};
			Properties configuration;
			loader->configuration(&configuration);
			return Description{kind, describeParameters(configuration, loader->parameters()), true};
		}
		return std::nullopt;
	}
} // namespace Quorvane::ML::Registration
