/*
 * Runs a weighted random choice of region samplers on items, as the mapped function of an inner
 * map loader. next() pulls from that loader, which calls sample(), and sample() lets the chooser
 * work on the item in place. configure() splits the properties between the chooser and the loader
 * itself. The chooser is also the target of seeding, so it has to exist before a seed value of 0
 * or more is set.
 */
#include "ml/loaders/SampleDataLoader.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/core/Timer.h"
#include "host/gl/ContextManager.h"
#include "ml/samplers/ImageROISampler.h"
#include "ml/support/PropertiesYAML.h"

#include <fmt/core.h>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kSampleDataLoaderCategory = "ML.SampleDataLoader";

		// Turns typed samplers into the operation list the chooser takes. The pointers are shared,
		// so the caller's samplers are the ones that run. Without weights, three samplers get 1,
		// 1, 1 and are equally likely.
		std::unique_ptr<RandomChoiceOperation> chooserOf(const std::vector<std::shared_ptr<ImageROISampler>>& samplers,
		                                                 std::optional<std::vector<float>> weights)
		{
			std::vector<std::shared_ptr<Operation>> operations(samplers.begin(), samplers.end());
			if (!weights)
				weights = std::vector<float>(samplers.size(), 1.0f);
			return std::make_unique<RandomChoiceOperation>(std::move(operations), std::move(*weights));
		}
	} // namespace

	SampleDataLoader::SampleDataLoader(std::unique_ptr<DataLoader> source, std::unique_ptr<RandomChoiceOperation> chooser,
	                                   int samplerSelectionSeed, bool verbose)
	    : DataLoader("SampleDataLoader", std::make_unique<MapDataLoader>(std::move(source), MapFunction(), 1, verbose), verbose)
	    , m_chooser(std::move(chooser))
	{
		// The order matters: the handler is connected before the seed is set, so the value given
		// here takes effect, and initMapFunction() throws on a null chooser before the handler
		// could use it.
		setupParametersSignals();
		initMapFunction();
		m_samplerSelectionSeed.setValue(samplerSelectionSeed);
	}

	SampleDataLoader::SampleDataLoader(std::unique_ptr<DataLoader> source, const std::vector<Operation::Specs>& samplers,
	                                   int samplerSelectionSeed, bool verbose)
	    : SampleDataLoader(std::move(source), std::make_unique<RandomChoiceOperation>(samplers), samplerSelectionSeed, verbose)
	{
	}

	SampleDataLoader::SampleDataLoader(std::unique_ptr<DataLoader> source, const std::vector<std::shared_ptr<ImageROISampler>>& samplers,
	                                   std::optional<std::vector<float>> weights, int samplerSelectionSeed, bool verbose)
	    : SampleDataLoader(std::move(source), chooserOf(samplers, std::move(weights)), samplerSelectionSeed, verbose)
	{
	}

	SampleDataLoader::SampleDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties)
	    : DataLoader("SampleDataLoader", std::move(sources), false)
	    , m_chooser(std::make_unique<RandomChoiceOperation>())
	{
		// The source is wrapped before configure(), which installs the sampling function into this
		// inner loader.
		addSource(std::make_unique<MapDataLoader>(extractDataloader(), MapFunction(), 1, false));
		setupParametersSignals();
		declareKey({"sampler_set", "list of samplers", "", true, "", ""});
		declareKey({"operation_weights", "numbers", "", false, "", ""});
		initMapFunction();
		configure(&properties);
	}

	SampleDataLoader::~SampleDataLoader() = default;

	void SampleDataLoader::setupParametersSignals()
	{
		m_samplerSelectionSeed.signalValueChanged.connect(
		    [this]
		    {
			    // A negative value means unseeded: -1 leaves the random state as it is, while 0 is
			    // a real seed and is passed on.
			    if (m_samplerSelectionSeed.value() >= 0)
				    setRandomSeed(unsigned(m_samplerSelectionSeed.value()));
		    });
	}

	std::vector<std::string> SampleDataLoader::ownKeys(const Properties& p) const
	{
		// Every parameter given counts as known here, even a misspelt one, which leaves the
		// judgement to the chooser. The two block keys are added by hand.
		std::vector<std::string> keys = p.paramNames();
		keys.insert(keys.end(), {"sampler_set", "operations"});
		return keys;
	}

	void SampleDataLoader::configure(const Properties* p)
	{
		stopIfDescribed();
		if (!p)
			throw DataLoaderException("Invalid properties.");
		// Works on a copy, since blocks and keys are removed below and the caller's properties
		// must keep them for DataLoader::configure().
		Properties chooser(*p);
		const std::optional<Properties> samplers = PropertiesYAML::entryList(*p, "sampler_set");
		if (!samplers)
			throw DataLoaderException(
			    "Invalid or missing 'sampler' sub property: the stage needs its samplers as a list under 'sampler_set'");
		// The stage's other blocks are the loader's: the chooser, which refuses blocks it does not read, gets its
		// operations alone.
		chooser.clearSubProperties();
		Properties* operations = chooser.addSubProperties("operations");
		if (const Properties* given = p->subProperties("operations"))
			operations->copyFrom(*given);
		// Samplers join the same block as any plain "operations", because the chooser looks for
		// its candidates there.
		operations->copyFrom(*samplers);
		// Keys of the loader alone; the chooser would only warn that it does not know them.
		for (const char* key : {"sampler_set", "sampler_selection_seed", "num_parallel_calls", "verbose", "name", "inputs", "output"})
			chooser.removeParam(key);
		// What remains is the operations block and parameters such as "operation_weights", which
		// the chooser reads itself. A refusal throws before the loader's own parameters are
		// applied.
		if (!m_chooser->configure(chooser))
			throw DataLoaderException("Invalid configuration for the 'sampler'.");
		// Runs after the chooser is configured: applying "sampler_selection_seed" can trigger the
		// seed handler, which then reaches the samplers just set up.
		DataLoader::configure(p);
		initMapFunction();
	}

	void SampleDataLoader::initMapFunction()
	{
		if (!m_chooser)
			throw DataLoaderException("Invalid samplers set");
		// Captures this and not the chooser, so the function uses the chooser as it is configured
		// when an item runs.
		innerLoader<MapDataLoader>().setFunction([this](DataItem& item) { sample(item); });
	}

	void SampleDataLoader::sample(DataItem& item)
	{
		Timer timer;
		std::optional<OperationException> error;
		// The samplers make a context when their GPU path needs one.
		try
		{
			m_chooser->process(item);
		}
		catch (const OperationException& e)
		{
			// Keeps a copy so that the new exception is thrown after the handler has ended. Only
			// OperationException is converted to DataLoaderException; other exceptions pass
			// through unchanged.
			error = e;
			QV_LOG_ERROR("SampleDataLoader", "{}", e.what());
		}
		if (error)
			throw DataLoaderException(fmt::format("SampleDataLoader execution failed: {}", error->what()));
		if (logsTimings(kSampleDataLoaderCategory))
			Log::log(Log::Info, kSampleDataLoaderCategory, "Internal mapped function executed in " + timer.formatPassedAndReset());
	}

	std::optional<DataItem> SampleDataLoader::next()
	{
		std::optional<DataItem> result = innerLoader<MapDataLoader>().next();
		if (logsTimings(kSampleDataLoaderCategory))
			Log::log(Log::Info, kSampleDataLoaderCategory, "next() executed (see timing from underlying MapDataLoader)");
		return result;
	}

	std::optional<uint64_t> SampleDataLoader::size() const
	{
		return innerLoader<MapDataLoader>().size();
	}

	void SampleDataLoader::reinit()
	{
		// Source first, then the samplers' own seeds, then the choice between them. With a
		// selection seed of 5 the choice starts again from 5 in each re-initialised run; with -1
		// it is not reseeded and its draws go on from where they were.
		innerLoader<MapDataLoader>().reinit();
		m_chooser->resetOperationsSeeds();
		if (m_samplerSelectionSeed.value() >= 0)
			m_chooser->seedOperationSelection(unsigned(m_samplerSelectionSeed.value()));
		reset();
	}

	void SampleDataLoader::setRandomSeed(unsigned seed)
	{
		// Also reached through the handler of the selection seed parameter, so setting that
		// parameter to 0 or more seeds the chooser and the loaders below alike.
		m_chooser->seedRandomEngine(seed);
		DataLoader::setRandomSeed(seed);
	}

	Status SampleDataLoader::canBePrefetched() const
	{
		// PrefetchDataLoader asks for this when it is constructed and refuses the pipeline, with
		// the message given here, if the code is not 0.
		return scriptOperationsStatus(m_chooser->operationNames(), "sampling");
	}
} // namespace Quorvane::ML
