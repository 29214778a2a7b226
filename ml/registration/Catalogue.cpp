// The catalogue: every registration table's names, by kind, in the order `qvhost catalogue` prints them, and
// what each registered name takes.
#include "host/core/Log.h"
#include "host/core/ParameterDescription.h"
#include "host/core/Properties.h"
#include "host/imaging/DataComponentFactory.h"
#include "ml/Operation.h"
#include "ml/framework/OperationFactory.h"
#include "ml/loaders/DataLoader.h"
#include "ml/metrics/Metric.h"
#include "ml/registration/Registration.h"

#include <algorithm>
#include <set>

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

		/// An operation as a run that makes it by name needs and gets it. A key without which the operation does
		/// not configure is required, and shows no default: the user gives it. Every other key shows the value
		/// that a run leaving it out holds, which is not always the parameter's declared default (the factory
		/// bakes rotations at once, for example).
		Description describeOperation(const OperationFactory& factory, const std::string& name)
		{
			// The trials' complaints are the describer's, not the user's; held, not filtered, so that each trial
			// still learns its reason.
			Log::HeldMessages held;
			const std::unique_ptr<Operation> made = createOperationSafely(factory, name, std::nullopt);
			if (!made)
			{
				held.take();
				return Description{"operation", {}, false};
			}
			const Properties constructed = made->configuration();
			std::string error;
			auto configured = [&](const Properties& given) -> std::unique_ptr<Operation>
			{
				std::unique_ptr<Operation> operation = createOperationSafely(factory, name, std::nullopt);
				error.clear();
				return operation && configureOperation(*operation, given, error) ? std::move(operation) : nullptr;
			};
			// Leaving out one key of a configuration that works tells whether a run can do without that key.
			std::set<std::string> required;
			if (configured(constructed))
				for (const auto& entry : constructed.params())
				{
					Properties without = constructed;
					without.removeParam(entry.first);
					if (!configured(without))
						required.insert(entry.first);
				}
			// A run given only those keys; where it fails (a key whose constructed value no run takes), the key its
			// reason names is one more that the user must give.
			std::unique_ptr<Operation> run;
			for (;;)
			{
				Properties needed = constructed;
				for (const auto& entry : constructed.params())
					if (!required.count(entry.first))
						needed.removeParam(entry.first);
				if ((run = configured(needed)))
					break;
				const auto& keys = constructed.params();
				const auto named = std::find_if(keys.begin(), keys.end(), [&](const auto& entry)
				                                { return !required.count(entry.first) && error.find("'" + entry.first + "'") != std::string::npos; });
				if (named == keys.end())
					break;
				required.insert(named->first);
			}
			held.take();
			Properties shown = run ? run->configuration() : constructed;
			const Properties values = shown;
			for (const auto& [key, param] : values.params())
				shown.setParamDefault(key, param.value);
			// The declared flags are not asked: what a run needs decides.
			std::vector<ParameterDescription> keys = describeParameters(shown, {});
			for (ParameterDescription& key : keys)
				if (key.key.find('/') == std::string::npos && required.count(key.key))
				{
					key.required = true;
					key.defaultValue.clear();
				}
			// A block the operation reads itself is a key too, though its configuration may hold nothing of it.
			for (const auto& read : made->blocksRead())
			{
				// Named: C++17 lambdas cannot capture a structured binding.
				const std::string& block = read.first;
				if (std::none_of(keys.begin(), keys.end(), [&](const ParameterDescription& k) { return k.key == block; }))
				{
					const auto at = std::find_if(keys.begin(), keys.end(), [&](const ParameterDescription& k) { return k.key > block; });
					keys.insert(at, {block, read.second, "", false, "", ""});
				}
			}
			return Description{"operation", std::move(keys)};
		}
	} // namespace

	std::optional<Description> describe(const std::string& name)
	{
		if (OperationFactory* factory = getCppOperationFactory(); factory && factory->hasType(name))
			return describeOperation(*factory, name);
		QuietLog quiet;
		auto listed = [&](const std::vector<std::string>& names) { return std::find(names.begin(), names.end(), name) != names.end(); };
		auto of = [](const char* kind, const Configurable& owner, Properties configuration)
		{
			owner.configuration(&configuration);
			return Description{kind, describeParameters(configuration, owner.parameters())};
		};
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
