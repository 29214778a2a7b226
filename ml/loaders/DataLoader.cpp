/*
 * Implements the base of a tree of loaders: each loader owns its sources, hands resets, seeds and
 * verbosity changes down to them, and folds their cardinality into its own. configure() reads the
 * settings common to loaders and warns about unknown keys. It is also where describe() stops a
 * loader under construction to collect its parameters, through a thread-local slot and an
 * exception. The remaining functions give access to factories and registries, hold the
 * process-wide progress target, check operation names and print the tree as a Mermaid graph.
 */
#include "ml/loaders/DataLoader.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/core/StringUtils.h"
#include "host/core/Timer.h"
#include "ml/Operation.h"
#include "ml/support/Seed.h"
#include "ml/support/Singleton.h"
#include "ml/support/SubFactory.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <unordered_map>

namespace Quorvane::ML
{
	// The operand with the larger enumerator value wins, so reordering the Cardinality enumerators
	// would change how a loader combines with its sources.
	Cardinality operator&&(Cardinality a, Cardinality b)
	{
		return static_cast<int32_t>(a) < static_cast<int32_t>(b) ? b : a;
	}

	DataLoader::DataLoader(std::string name, bool verbose)
	    : m_verbose("verbose", false, this, ParamRequired::No)
	    , m_name(std::move(name))
	{
		// The constructor's value is not pushed to the sources handed over with it; later changes are.
		m_verbose.setValue(verbose);
		m_verbose.signalValueChanged.connect([this] { propagateVerbose(); });
	}

	DataLoader::DataLoader(std::string name, std::unique_ptr<DataLoader> source, bool verbose)
	    : DataLoader(std::move(name), verbose)
	{
		if (!source)
			throw DataLoaderException("Loader must not be nullptr.");
		m_sources.push_back(std::move(source));
	}

	DataLoader::DataLoader(std::string name, std::vector<std::unique_ptr<DataLoader>> sources, bool verbose)
	    : DataLoader(std::move(name), verbose)
	{
		m_sources = std::move(sources);
	}

	DataLoader::~DataLoader()
	{
		// Destroys the sources from last to first; the order in which a vector destroys its own
		// elements is not specified.
		while (!m_sources.empty())
			m_sources.pop_back();
	}

	namespace
	{
		/// Where a loader being described puts its parameters; null while none is.
		thread_local std::optional<std::vector<ParameterDescription>>* t_description = nullptr;

		/// Ends the construction of a loader once its parameters are read; no std::exception, so that nothing on
		/// the way takes it for a failure to report.
		struct DescriptionTaken
		{
		};

		/// The source of a loader being described: it has no items.
		class NoItems final : public DataReader
		{
		public:
			NoItems()
			    : DataReader("NoItems", false)
			{
			}
			std::optional<DataItem> next() override { return std::nullopt; }
			std::optional<uint64_t> size() const override { return 0; }
		};
	} // namespace

	// Does nothing in normal use. While describe() runs on this thread, it stores the parameters,
	// the declared keys and the two keys configure() reads by hand, then throws to abandon the
	// construction. The slot is filled before the throw, since the loader is gone afterwards.
	void DataLoader::stopIfDescribed() const
	{
		if (!t_description)
			return;
		Properties configuration;
		Configurable::configuration(&configuration);
		std::vector<ParameterDescription> keys = describeParameters(configuration, parameters());
		keys.insert(keys.end(), m_declaredKeys.begin(), m_declaredKeys.end());
		// Read by configure() below, not by a parameter.
		keys.push_back({"name", "text", m_name, false, "", ""});
		keys.push_back({"seed", "int", "", false, "", ""});
		*t_description = std::move(keys);
		throw DescriptionTaken{};
	}

	std::optional<std::vector<ParameterDescription>> DataLoader::describe(const std::string& name, bool reader)
	{
		// A loader is built from its configuration, and most refuse an empty one (required keys, files, registered
		// functions). Its parameters all exist, with their defaults, by the time its constructor first configures
		// it, so it is built over a source without items and stopped there: nothing that needs a working
		// configuration has run yet.
		std::optional<std::vector<ParameterDescription>> description;
		// The slot is thread-local, so loaders being built on other threads meanwhile are
		// configured as usual.
		t_description = &description;
		try
		{
			if (reader)
				dataReaderFactory().create(name, Properties());
			else
			{
				std::vector<std::unique_ptr<DataLoader>> sources;
				sources.push_back(std::make_unique<NoItems>());
				dataLoaderFactory().create(name, std::move(sources), Properties());
			}
		}
		catch (...)
		{
		}
		// Reached after the expected DescriptionTaken as well as after a real failure, so later
		// loaders on this thread are not stopped. The result stays empty if construction failed
		// before configure() was reached.
		t_description = nullptr;
		return description;
	}

	void DataLoader::configure(const Properties* p)
	{
		// Has to come first: a described loader gets empty properties, which the parsing below
		// could refuse for a missing required key.
		stopIfDescribed();
		if (!p)
			throw DataLoaderException("Invalid properties.");
		Configurable::configure(p);
		// Checked before either key is read, so that a list given where one value belongs raises
		// ParamException.
		for (const auto& [key, holds] : {std::pair<std::string, std::string>{"name", "a text"}, {"seed", ParameterCheck::typeName<int32_t>()}})
			if (const std::string why = ParameterCheck::listGivenForOneValue(*p, key, holds, key == "name"); !why.empty())
				throw ParamException(detail::unparsedMessage(key, why));
		std::string name;
		if (p->param("name", name))
			m_name = name;
		// A seed outside the generators' 32-bit range would be wrapped or dropped: refused like --seed.
		if (p->contains("seed"))
		{
			const std::string text = p->paramText("seed");
			const std::optional<unsigned> seed = seedFromText(text);
			if (!seed)
				throw ParamException(seedRefusal(text));
			// Reseeds this loader alone; setRandomSeed() is the call that also reaches the
			// sources.
			m_generator.reseed(static_cast<uint64_t>(*seed));
		}

		// A misspelt key would otherwise pass without a word while its setting keeps its default.
		std::vector<std::string> keys = p->paramNames();
		// Nested blocks count as keys under their own names, so a misspelt block is reported too.
		for (const Properties* block : p->subProperties())
			if (!block->name().empty())
				keys.push_back(block->name());
		const std::vector<std::string> own = ownKeys(*p);
		std::set<std::string> known(own.begin(), own.end());
		// These keys are accepted without a warning although no parameter needs to carry them. An
		// unknown key is just logged and does not stop the configuration.
		known.insert({"name", "seed", "phase", "inputs", "output"});
		for (const std::string& key : ParameterCheck::unusedKeys(keys, parameters(), known))
			QV_LOG_WARN("ML." + m_name, "{}", ParameterCheck::unusedKeyMessage(key, "loader"));
	}

	std::vector<std::string> DataLoader::ownKeys(const Properties&) const
	{
		std::vector<std::string> keys;
		for (const ParameterDescription& key : m_declaredKeys)
			keys.push_back(key.key);
		return keys;
	}

	void DataLoader::reset()
	{
		for (const auto& source : m_sources)
			source->reset();
	}

	void DataLoader::reinit()
	{
		for (const auto& source : m_sources)
			source->reinit();
		// Virtual, so a subclass's own rewinding runs too. It comes after the sources are
		// re-initialised and, in this version, rewinds them once more.
		reset();
	}

	Cardinality DataLoader::cardinality() const
	{
		Cardinality c = m_ownCardinality;
		// Folds over the direct sources, whose own cardinality() covers the levels below; a loader
		// without sources reports its own value.
		for (const auto& source : m_sources)
			c = c && source->cardinality();
		return c;
	}

	void DataLoader::setRandomSeed(unsigned seed)
	{
		m_generator.reseed(static_cast<uint64_t>(seed));
		for (const auto& source : m_sources)
			source->setRandomSeed(seed);
	}

	Status DataLoader::canBePrefetched() const
	{
		return Status{};
	}

	// The returned pointer stays owned by m_sources and dangles once that source is extracted or
	// destroyed.
	DataLoader* DataLoader::singleUnderlyingLoader() const
	{
		if (m_sources.empty())
			throw DataLoaderException("No source dataloader set");
		if (m_sources.size() > 1)
			throw DataLoaderException("Expected single dataloader in source, found multiple");
		return m_sources.front().get();
	}

	std::unique_ptr<DataLoader> DataLoader::extractDataloader()
	{
		// Called for its checks alone: it throws unless there is exactly one source.
		singleUnderlyingLoader();
		std::unique_ptr<DataLoader> source = std::move(m_sources.front());
		// Removes the null pointer left by the move, which reset() and the other loops over the
		// sources would dereference.
		m_sources.clear();
		return source;
	}

	void DataLoader::addSource(std::unique_ptr<DataLoader> source)
	{
		if (!source)
			throw DataLoaderException("Loader must not be nullptr.");
		m_sources.push_back(std::move(source));
	}

	std::vector<uint64_t> DataLoader::permutedIndices(size_t n)
	{
		std::vector<uint64_t> order(n);
		for (size_t i = 0; i < n; ++i)
			order[i] = i;
		// Starts from the identity, {0, 1, 2} for n = 3, so that each index occurs exactly once
		// whatever the order; n = 0 gives an empty order.
		permute(order);
		return order;
	}

	// Keeps the time spent in the source out of the caller's timer, so that a logged duration
	// covers the loader's own work.
	std::optional<DataItem> DataLoader::nextPaused(DataLoader& source, Timer& timer)
	{
		timer.pause();
		std::optional<DataItem> item = source.next();
		timer.resume();
		return item;
	}

	bool DataLoader::logsTimings(const char* category) const
	{
		return verbose() && Log::isAccepted(Log::Info, category);
	}

	void DataLoader::logNextTiming(const char* category, Timer& timer) const
	{
		if (logsTimings(category))
			Log::log(Log::Info, category, "next() executed in " + timer.formatPassedAndReset());
	}

	void DataLoader::propagateVerbose()
	{
		for (const auto& source : m_sources)
			source->setVerbose(verbose());
	}

	namespace
	{
		// Process-wide rather than per thread: a cache below a prefetch loader fills on the worker thread.
		std::atomic<Progress*> g_loaderProgress{nullptr};
	} // namespace

	// Installs the new target and remembers the old one in a single atomic step. Scopes may nest
	// but must end in reverse order, because each destructor puts back what it found.
	LoaderProgressScope::LoaderProgressScope(Progress* progress)
	    : m_previous(g_loaderProgress.exchange(progress))
	{
	}

	LoaderProgressScope::~LoaderProgressScope()
	{
		g_loaderProgress.store(m_previous);
	}

	Progress* LoaderProgressScope::current()
	{
		return g_loaderProgress.load();
	}

	DataReaderFactory& dataReaderFactory()
	{
		return *getSubFactory<DataReaderFactory>("CppDataReaderFactory");
	}

	DataLoaderFactory& dataLoaderFactory()
	{
		return *getSubFactory<DataLoaderFactory>("CppDataLoaderFactory");
	}

	DataReaderFactory* readerFactoryFor(const std::string& name)
	{
		return findSubFactoryFor<DataReaderFactory>(name);
	}

	DataLoaderFactory* loaderFactoryFor(const std::string& name)
	{
		return findSubFactoryFor<DataLoaderFactory>(name);
	}

	MapFunctionRegistry& mapFunctionRegistry()
	{
		return Singleton<MapFunctionRegistry>::instance();
	}

	FilterFunctionRegistry& filterFunctionRegistry()
	{
		return Singleton<FilterFunctionRegistry>::instance();
	}

	// Returns the first name that the C++ operation factory does not know, without its suffix:
	// "CropOperation" is looked up, and returned, as "Crop". Without a factory the first name is
	// returned. An empty list gives nullopt.
	std::optional<std::string> isPythonOperationUsed(const std::vector<std::string>& names)
	{
		const OperationFactory* factory = getCppOperationFactory();
		for (std::string name : names)
		{
			if (String::endsWith(name, "Operation"))
				name.resize(name.size() - 9);
			if (!factory || !factory->hasType(name))
				return name;
		}
		return std::nullopt;
	}

	Status scriptOperationsStatus(const std::vector<std::string>& names, const std::string& pipeline)
	{
		if (const auto name = isPythonOperationUsed(names))
			return Status{1,
			              fmt::format("Can't use multi-threading with python code (Hi GIL!). Either remove `{}` from your {} pipeline, or "
			                          "remove `prefetch` at this stage.",
			                          *name, pipeline)};
		return Status{};
	}

	// Walks the tree with an explicit stack and numbers loaders by address when first met. For a
	// loader A over B and C, it prints node DL_0 for A, then the edges DL_1 --> DL_0 and DL_2 -->
	// DL_0, and visits C before B because the stack is taken from the back. Arrows point the way
	// the items flow.
	void debugMermaidOutput(const DataLoader& loader, std::ostream& out)
	{
		std::vector<const DataLoader*> stack{&loader};
		std::unordered_map<const DataLoader*, std::string> ids;
		uint64_t counter = 0;
		auto idOf = [&](const DataLoader* l) -> const std::string&
		{
			auto it = ids.find(l);
			if (it == ids.end())
				it = ids.emplace(l, "DL_" + std::to_string(counter++)).first;
			return it->second;
		};

		out << "graph LR\n";
		while (!stack.empty())
		{
			const DataLoader* current = stack.back();
			stack.pop_back();
			const std::string id = idOf(current);
			out << fmt::format("   {}({})\n", id, current->name());
			for (const auto& source : current->sources())
			{
				out << fmt::format("   {} --> {}\n", idOf(source.get()), id);
				stack.push_back(source.get());
			}
		}
	}

	// Emits the parameter code for these value types in this translation unit.
	template class AdvancedParameter<bool, DataLoader>;
	template class AdvancedParameter<int, DataLoader>;
	template class AdvancedParameter<unsigned long, DataLoader>;
	template class AdvancedParameter<std::string, DataLoader>;
} // namespace Quorvane::ML
