#include "ml/loaders/Dataset.h"

#include "host/core/Log.h"
#include "host/core/Timer.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/loaders/BatchDataLoader.h"
#include "ml/loaders/CacheDataLoader.h"
#include "ml/loaders/FilterDataLoader.h"
#include "ml/loaders/MapDataLoader.h"
#include "ml/loaders/PersistentCacheDataLoader.h"
#include "ml/loaders/PrefetchDataLoader.h"
#include "ml/loaders/PreprocessDataLoader.h"
#include "ml/loaders/RepeatDataLoader.h"
#include "ml/loaders/SampleDataLoader.h"
#include "ml/loaders/ShuffleDataLoader.h"
#include "ml/loaders/SplitDataLoader.h"
#include "ml/samplers/ImageROISampler.h"
#include "ml/support/PropertiesYAML.h"

#include <fmt/core.h>

#include <map>
#include <set>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kDatasetCategory = "ML.Dataset";
		const char* const BuildCategory = "ML.Dataset.buildPipeline";

		/// Where a held chain goes back to, and whether anything pulled items from it meanwhile.
		struct Rescue
		{
			std::unique_ptr<DataLoader>* home;
			bool pulled = false;
		};

		/// Stands in for the Dataset's chain below a stage being built. Should the stage not come about, the
		/// chain goes back to the Dataset when the stand-in is destroyed, instead of going down with the stage;
		/// once the stage stands, the Dataset swaps the chain in for the stand-in.
		class HeldChain final : public DataLoader
		{
		public:
			/// Named after the chain, so that an automatic output name is the chain's.
			HeldChain(const std::string& name, std::unique_ptr<DataLoader> chain, Rescue& rescue)
			    : DataLoader(name, std::move(chain), false)
			    , m_rescue(&rescue)
			{
			}
			~HeldChain() override
			{
				// After take() there is nothing to give back. The test for sources also matters
				// because extractDataloader() throws when there are none, and an exception leaving
				// a destructor ends the program.
				if (m_rescue && !sources().empty())
					*m_rescue->home = extractDataloader();
			}

			std::optional<DataItem> next() override
			{
				// Set before the call, so a pull that throws halfway still counts as having
				// disturbed the chain's position.
				if (m_rescue)
					m_rescue->pulled = true;
				return singleUnderlyingLoader()->next();
			}
			std::optional<uint64_t> size() const override { return singleUnderlyingLoader()->size(); }

			std::unique_ptr<DataLoader> take()
			{
				m_rescue = nullptr;
				return extractDataloader();
			}

		private:
			Rescue* m_rescue;
		};

		// Tells whether the key is there, not what it says: an explicit "verbose" false also
		// returns true and is therefore not overridden by the Dataset.
		bool hasBool(const Properties& p, const std::string& key)
		{
			bool value = false;
			return p.param(key, value);
		}
	} // namespace

	Dataset::Dataset(bool verbose)
	    : m_verbose(verbose)
	{
	}

	Dataset::Dataset(std::unique_ptr<DataReader> reader, bool verbose)
	    : m_head(std::move(reader))
	    , m_verbose(verbose)
	{
	}

	Dataset::Dataset(const std::string& name, const Properties& properties, bool verbose)
	    : m_verbose(verbose)
	{
		// The flag doubles as forceVerbose: true overwrites the reader's "verbose", false leaves
		// the properties as given. No exception reports a null result from the factory, so head()
		// is null then.
		read(name, properties, verbose);
	}

	Dataset::~Dataset() = default;

	// Works on its own copy of the properties. For a verbose Dataset and properties with "verbose"
	// false, the reader stays quiet unless forceVerbose is set.
	bool Dataset::read(const std::string& name, Properties properties, bool forceVerbose)
	{
		if (forceVerbose)
			properties.setParam("verbose", m_verbose);
		else if (m_verbose && !hasBool(properties, "verbose"))
			properties.setParam("verbose", true);
		// The old chain is replaced only when create() returns, so an exception from it leaves the
		// old chain in place, while a null result empties the Dataset.
		DataReaderFactory* factory = readerFactoryFor(name);
		// The plug-in's own factory logs an unknown name.
		m_head = (factory ? *factory : dataReaderFactory()).create(name, properties);
		return m_head != nullptr;
	}

	std::optional<DataItem> Dataset::next()
	{
		// Times the whole chain, since the head pulls its sources within this call. An empty
		// Dataset looks like an exhausted epoch.
		Timer timer;
		std::optional<DataItem> item = m_head ? m_head->next() : std::nullopt;
		if (m_verbose && Log::isAccepted(Log::Info, kDatasetCategory))
			Log::log(Log::Info, kDatasetCategory, "next() executed in " + timer.formatPassedAndReset());
		return item;
	}

	std::optional<uint64_t> Dataset::size() const
	{
		return m_head ? m_head->size() : std::nullopt;
	}

	void Dataset::reset()
	{
		if (m_head)
			m_head->reset();
	}

	void Dataset::reinit()
	{
		if (m_head)
			m_head->reinit();
	}

	Cardinality Dataset::cardinality() const
	{
		// Without a chain next() ends at once, hence Finite; size() still returns nothing in that
		// case.
		return m_head ? m_head->cardinality() : Cardinality::Finite;
	}

	// The seed is not remembered: stages or readers added later do not receive it.
	void Dataset::setRandomSeed(unsigned seed)
	{
		if (m_head)
			m_head->setRandomSeed(seed);
		else
			QV_LOG_WARN("", "The Dataset has no DataLoaders. Setting the random seed has no effect");
	}

	// Searches the tree under root because a stage may have placed its source below an inner
	// loader of its own, not directly beneath itself. standIn must really be a HeldChain, as the
	// cast is unchecked.
	std::unique_ptr<DataLoader> Dataset::swapInChain(std::unique_ptr<DataLoader> root, DataLoader* standIn)
	{
		auto* held = static_cast<HeldChain*>(standIn);
		if (root.get() == held)
			return held->take();
		std::vector<DataLoader*> stack{root.get()};
		while (!stack.empty())
		{
			DataLoader* loader = stack.back();
			stack.pop_back();
			for (auto& source : loader->m_sources)
			{
				if (source.get() == held)
				{
					source = held->take();
					return root;
				}
				stack.push_back(source.get());
			}
		}
		return root;
	}

	// Runs while another exception is being handled, so a failing reset is logged and not thrown,
	// which would hide the original error. An untouched chain is not reset and keeps its place in
	// the epoch.
	void Dataset::restartRescuedChain(bool pulled)
	{
		// A stage that failed may have read items from the chain (an eager cache); its next epoch starts afresh.
		if (!pulled || !m_head)
			return;
		try
		{
			m_head->reset();
		}
		catch (const std::exception& e)
		{
			QV_LOG_ERROR(kDatasetCategory, "The chain kept after a failed stage could not be reset: {}", e.what());
		}
	}

	template <typename T, typename... Args> T& Dataset::wrap(Args&&... args)
	{
		if (!m_head)
			throw DataLoaderException("Loader must not be nullptr.");
		Rescue rescue{&m_head};
		// Copied before the head is moved away, after which m_head is null.
		const std::string name = m_head->name();
		auto held = std::make_unique<HeldChain>(name, std::move(m_head), rescue);
		DataLoader* standIn = held.get();
		std::unique_ptr<T> loader;
		try
		{
			loader = std::make_unique<T>(std::move(held), std::forward<Args>(args)..., m_verbose);
		}
		catch (...)
		{
			restartRescuedChain(rescue.pulled);
			throw;
		}
		// Stays valid after the swap, which moves ownership of the stage but not the object.
		T& result = *loader;
		m_head = swapInChain(std::move(loader), standIn);
		return result;
	}

	Dataset& Dataset::batch(int batchSize, bool pad, int overlap)
	{
		// A batch size of 1 leaves items unbatched, so pad and overlap have no effect, and an
		// empty Dataset does not throw here.
		if (batchSize > 1)
			wrap<BatchDataLoader>(batchSize, pad, overlap);
		return *this;
	}

	Dataset& Dataset::split(int numItems)
	{
		wrap<SplitDataLoader>(numItems);
		return *this;
	}

	Dataset& Dataset::repeat(int numEpochRepetitions, int numItemRepetitions)
	{
		wrap<RepeatDataLoader>(numEpochRepetitions, numItemRepetitions);
		return *this;
	}

	Dataset& Dataset::shuffle(int shuffleBuffer, int seed)
	{
		wrap<ShuffleDataLoader>(shuffleBuffer, seed);
		return *this;
	}

	Dataset& Dataset::randomize(int bufferSize, int seed)
	{
		wrap<RandomizeDataLoader>(bufferSize, seed);
		return *this;
	}

	Dataset& Dataset::map(MapFunction function, int numParallelCalls)
	{
		wrap<MapDataLoader>(std::move(function), numParallelCalls);
		return *this;
	}

	Dataset& Dataset::map(const std::string& name, int numParallelCalls)
	{
		wrap<MapDataLoader>(name, numParallelCalls);
		return *this;
	}

	Dataset& Dataset::filter(FilterFunction predicate)
	{
		wrap<FilterDataLoader>(std::move(predicate));
		return *this;
	}

	Dataset& Dataset::filter(const std::string& name)
	{
		wrap<FilterDataLoader>(name);
		return *this;
	}

	Dataset& Dataset::prefetch(size_t prefetchSize, bool syncGl)
	{
		// The sync setting is applied after the chain is back in place, through the typed
		// reference that wrap() returns.
		wrap<PrefetchDataLoader>(static_cast<unsigned long>(prefetchSize)).setSyncGl(syncGl);
		return *this;
	}

	Dataset& Dataset::preprocess(const std::vector<Operation::Specs>& specs, Phase phase)
	{
		if (!specs.empty())
			wrap<PreprocessDataLoader>(specs, phase);
		return *this;
	}

	Dataset& Dataset::preprocess(const std::vector<std::shared_ptr<Operation>>& operations)
	{
		if (operations.empty())
			return *this;
		auto sequence = std::make_unique<OperationsSequence>(m_verbose);
		for (const auto& operation : operations)
			sequence->addOperation(operation, Phase::Always);
		wrap<PreprocessDataLoader>(std::move(sequence), Phase::Always);
		return *this;
	}

	Dataset& Dataset::sample(std::shared_ptr<ImageROISampler> sampler)
	{
		// A single sampler carries the whole weight of 1.0. Unlike the list overloads, this one
		// has no case in which the stage is skipped.
		wrap<SampleDataLoader>(std::vector<std::shared_ptr<ImageROISampler>>{std::move(sampler)}, std::vector<float>{1.0f}, 0);
		return *this;
	}

	Dataset& Dataset::sample(const std::vector<std::shared_ptr<ImageROISampler>>& samplers,
	                         const std::optional<std::vector<float>>& weights, int seed)
	{
		if (!samplers.empty())
			wrap<SampleDataLoader>(samplers, weights, seed);
		return *this;
	}

	Dataset& Dataset::sample(const std::vector<Operation::Specs>& samplers, int seed)
	{
		if (!samplers.empty())
			wrap<SampleDataLoader>(samplers, seed);
		return *this;
	}

	Dataset& Dataset::memoryCache(bool makeExclusiveCpu, bool lazy, int compressionLevel, bool shuffle, int numThreads)
	{
		wrap<CacheDataLoader>(makeExclusiveCpu, lazy, compressionLevel, shuffle, numThreads);
		return *this;
	}

	Dataset& Dataset::diskCache(const std::string& location, bool lazy, bool reloadFromDisk, bool compression, bool shuffle)
	{
		wrap<PersistentCacheDataLoader>(location, lazy, reloadFromDisk, compression, shuffle);
		return *this;
	}

	// Keeps a map of outputs not yet consumed; a loader removes its inputs from it and adds its
	// own output. Example: head R is "R-0", a reader stage A adds "A-0", and a loader without
	// inputs takes both, leaving one output as the new head.
	Dataset& Dataset::buildPipeline(const std::vector<DataLoaderSpecs>& specs, Phase phase, std::optional<unsigned> seed)
	{
		// Declared before the outputs, so that a chain held among them can still go back when they are destroyed.
		Rescue rescue{&m_head};
		// Sorted by name, which fixes the source order of a stage without inputs: "A-10" comes
		// before "A-2".
		std::map<std::string, std::unique_ptr<DataLoader>> outputs;
		// Names handed out stay taken even after their output is consumed, so two batch stages
		// give "batch-0" and "batch-1". Explicit names are not recorded here; a clash with one is
		// caught by the duplicate check.
		std::set<std::string> automaticNames;
		const auto automaticName = [&](const std::string& base)
		{
			for (uint64_t i = 0;; ++i)
			{
				std::string candidate = fmt::format("{}-{}", base, i);
				if (automaticNames.insert(candidate).second)
					return candidate;
			}
		};

		DataLoader* standIn = nullptr;
		try
		{
			if (m_head)
			{
				const std::string name = m_head->name();
				auto held = std::make_unique<HeldChain>(name, std::move(m_head), rescue);
				standIn = held.get();
				outputs[automaticName(name)] = std::move(held);
			}
			for (const DataLoaderSpecs& stage : specs)
			{
				// Keys written beside the stage's name would be read as the stage's, and its own keys lost.
				if (const std::string misplaced = PropertiesYAML::keysBesideName(stage.properties); !misplaced.empty())
					throw DataLoaderException(misplaced);
				Properties properties(stage.properties);
				if (m_verbose && !hasBool(properties, "verbose"))
					properties.setParam("verbose", true);
				// A skipped stage leaves no output, so a later stage that names it as input fails.
				// The check for misplaced keys comes earlier and also applies to skipped stages.
				if (!phasesOverlap(stage.phase, phase))
					continue;
				QV_LOG_DEBUG(BuildCategory, "decoratorKey: {}", stage.name);
				// Passes the phase of this build, not the phases the stage is declared for.
				if (stage.name == "preprocess")
					properties.setParam("exec_phase", phaseToString(phase));
				// Replaces a seed written in the stage's own configuration.
				if (seed)
					properties.setParam("seed", std::to_string(*seed));
				const std::string output = stage.output.empty() ? automaticName(stage.name) : stage.output;
				std::vector<std::string> inputs = stage.inputs;
				if (inputs.empty())
					for (const auto& [name, loader] : outputs)
						inputs.push_back(name);

				std::unique_ptr<DataLoader> created;
				// Loader factories are asked first, so a name known to both kinds becomes a
				// loader. A reader ignores the inputs and leaves those outputs in the map.
				if (DataLoaderFactory* loaders = loaderFactoryFor(stage.name))
				{
					std::vector<std::unique_ptr<DataLoader>> sources;
					for (const std::string& input : inputs)
					{
						auto it = outputs.find(input);
						if (it == outputs.end())
						{
							std::string message =
							    fmt::format("Defined input '{}' in loader {} is not an existing output\nOptions are: [", input, stage.name);
							for (const auto& [name, loader] : outputs)
								message += name + ", ";
							throw DataLoaderException(message + "]");
						}
						sources.push_back(std::move(it->second));
						// An output feeds one consumer only: naming the same input twice, or again
						// in a later stage, ends in the error above.
						outputs.erase(it);
					}
					created = loaders->create(stage.name, std::move(sources), properties);
				}
				else if (DataReaderFactory* readers = readerFactoryFor(stage.name))
					created = readers->create(stage.name, properties);
				else
					QV_LOG_ERROR("ML.Factory", "{} is not a registered type.", stage.name);
				if (!created)
					throw DataLoaderException("buildPipeline failed");
				// Seeded before a later stage pulls from it, so that what an eager cache fills is drawn from the seed.
				if (seed)
					created->setRandomSeed(*seed);
				// Checked after the inputs were removed, so a loader may reuse the name of an
				// output it just consumed.
				if (outputs.count(output))
				{
					const std::string message = fmt::format("Duplicate output mapping: '{}'", output);
					QV_LOG_ERROR(BuildCategory, "{}", message);
					throw DataLoaderException(message);
				}
				outputs[output] = std::move(created);
			}
			// Two readers that no loader joins leave 2 outputs; an empty Dataset with no stage for
			// this phase leaves 0. Both throw.
			if (outputs.size() != 1)
			{
				const std::string message =
				    fmt::format("Expected 1 output mapping after buildPipeline is finished, found: {}", outputs.size());
				std::string lines = message;
				for (const auto& [name, loader] : outputs)
					lines += fmt::format("\nOutput name: {} {}", name, reinterpret_cast<uintptr_t>(loader.get()));
				QV_LOG_ERROR(BuildCategory, "{}", lines);
				throw DataLoaderException(message);
			}
		}
		catch (...)
		{
			// Must come before the restart: destroying the outputs is what returns a chain still
			// held there to m_head, and with a null head the restart does nothing.
			outputs.clear();
			restartRescuedChain(rescue.pulled);
			throw;
		}
		std::unique_ptr<DataLoader> head = std::move(outputs.begin()->second);
		m_head = standIn ? swapInChain(std::move(head), standIn) : std::move(head);
		return *this;
	}

	// Entries must not be null. A block without "phase" keeps Phase::Always. The whole block is
	// copied, so the list need not outlive the result.
	std::vector<DataLoaderSpecs> Dataset::propertyListToDataLoaderSpecs(const std::vector<Properties*>& list)
	{
		std::vector<DataLoaderSpecs> specs;
		for (const Properties* p : list)
		{
			DataLoaderSpecs stage;
			stage.name = p->name();
			std::string phase;
			if (p->param("phase", phase))
				stage.phase = stringToPhase(phase);
			p->param("inputs", stage.inputs);
			p->param("output", stage.output);
			stage.properties = *p;
			specs.push_back(std::move(stage));
		}
		return specs;
	}

	std::vector<DataLoaderSpecs> Dataset::propertyToDataLoaderSpecs(const Properties& p)
	{
		// For a named block "inputs" and "output" are not read either, so the stage takes the
		// outputs present and gets an automatic name.
		if (p.name().empty())
			return propertyListToDataLoaderSpecs(p.subProperties());
		DataLoaderSpecs stage;
		stage.name = p.name();
		stage.properties = p;
		return {stage};
	}

	std::vector<std::unique_ptr<Properties>> Dataset::dataLoaderSpecsToPropertyList(const std::vector<DataLoaderSpecs>& specs)
	{
		std::vector<std::unique_ptr<Properties>> list;
		for (const DataLoaderSpecs& stage : specs)
		{
			auto p = std::make_unique<Properties>(stage.name);
			// Copied first, so the stage's own phase, inputs and output then replace whatever the
			// block carried under those keys.
			p->copyFrom(stage.properties);
			p->setParam("phase", phaseToString(stage.phase));
			p->setParam("inputs", stage.inputs);
			p->setParam("output", stage.output);
			list.push_back(std::move(p));
		}
		return list;
	}
} // namespace Quorvane::ML
