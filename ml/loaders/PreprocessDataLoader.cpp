/*
 * Applies an operation sequence to items by giving an inner map loader a function and pulling the
 * results from it. next() and size() go straight to that inner loader, whose function calls back
 * into process(), where a failing status becomes an exception. configure() builds the sequence
 * from the properties and then installs the function, so the inner loader has to exist before
 * configure() runs.
 */
#include "ml/loaders/PreprocessDataLoader.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/core/StringUtils.h"
#include "host/core/Timer.h"
#include "ml/support/PropertiesYAML.h"

namespace Quorvane::ML
{
	namespace
	{
		const char* const kPreprocessDataLoaderCategory = "ML.PreprocessDataLoader";
	}

	PreprocessDataLoader::PreprocessDataLoader(std::unique_ptr<DataLoader> source, const std::vector<Operation::Specs>& specs, Phase phase,
	                                           bool verbose)
	    : PreprocessDataLoader(std::move(source), std::make_unique<OperationsSequence>(specs, verbose), phase, verbose)
	{
	}

	// The base class is constructed before m_sequence, so the inner map loader starts with an
	// empty function and receives the real one in the body.
	PreprocessDataLoader::PreprocessDataLoader(std::unique_ptr<DataLoader> source, std::unique_ptr<OperationsSequence> sequence,
	                                           Phase phase, bool verbose)
	    : DataLoader("PreprocessDataLoader", std::make_unique<MapDataLoader>(std::move(source), MapFunction(), 0, false), verbose)
	    , m_sequence(std::move(sequence))
	{
		initMapFunction(phase);
	}

	PreprocessDataLoader::PreprocessDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties)
	    : DataLoader("PreprocessDataLoader", std::move(sources), false)
	{
		declareKey({"operation_sequence", "list of operations", "", true, "", ""});
		declareKey({"num_parallel_calls", "int", "", false, "", ""});
		// Set by the pipeline to the phase it runs in.
		declareKey({"exec_phase", "text", "", false, "", ""});
		// Takes the given source out and puts it back wrapped in a map loader. configure() looks
		// that inner loader up, so this has to come first.
		addSource(std::make_unique<MapDataLoader>(extractDataloader(), MapFunction(), 1, false));
		configure(&properties);
	}

	PreprocessDataLoader::~PreprocessDataLoader()
	{
		// Tasks of the inner loader would run the sequence, which goes before the sources do.
		if (!sources().empty())
			if (auto* inner = dynamic_cast<MapDataLoader*>(sources().front().get()))
				inner->discardPending();
	}

	void PreprocessDataLoader::configure(const Properties* p)
	{
		DataLoader::configure(p);
		int requested = 0;
		// The value is read only to learn whether the key was given: with 8, for example, the
		// warning appears and the inner loader still gets 1.
		if (p->param("num_parallel_calls", requested))
			QV_LOG_WARN("", "Since OperationsSequence are not thread-safe, the user-specified `num_parallel_calls` will be ignored and "
			                "set to 1.");
		innerLoader<MapDataLoader>().setNumParallelCalls(1);

		const std::optional<Properties> block = PropertiesYAML::entryList(*p, "operation_sequence");
		if (!block)
			throw DataLoaderException("Invalid or missing 'operation_sequence' sub property.");
		const std::vector<Operation::Specs> specs = operationListToProcessingSpecs(*block);
		if (specs.empty())
			throw DataLoaderException("Could not convert sub properties to specs.");
		// Both checks above throw before this assignment, so a missing or empty operation list
		// leaves the previous sequence in place.
		m_sequence = std::make_unique<OperationsSequence>(specs, false);

		std::string phaseText;
		p->param("exec_phase", phaseText);
		initMapFunction(stringToPhase(phaseText));
	}

	void PreprocessDataLoader::initMapFunction(Phase phase)
	{
		if (!m_sequence || m_sequence->status().code != 0)
			throw DataLoaderException("Invalid OperationsSequence");
		// configure() builds its sequence with verbose off; the loader's own setting reaches it
		// here.
		m_sequence->setVerbose(verbose());
		// The phase is copied into the function, while the sequence is looked up through this at
		// each run. A change of phase therefore needs another call of this method.
		innerLoader<MapDataLoader>().setFunction([this, phase](DataItem& item) { process(item, phase); });
	}

	void PreprocessDataLoader::process(DataItem& item, Phase phase)
	{
		Timer timer;
		// The sequence in place when the item runs, so a later configure() applies from the next item on.
		const Status status = m_sequence->process(item, phase);
		// The mapped function returns nothing, so an exception is its way to report a failed item.
		if (status.code != 0)
			throw DataLoaderException("OperationsSequence execution failed: " + status.message.value_or(std::string()));
		if (logsTimings(kPreprocessDataLoaderCategory))
			Log::log(Log::Info, kPreprocessDataLoaderCategory, "Internal mapped function executed in " + timer.formatPassedAndReset());
	}

	std::optional<DataItem> PreprocessDataLoader::next()
	{
		if (logsTimings(kPreprocessDataLoaderCategory))
			Log::log(Log::Info, kPreprocessDataLoaderCategory, "next() executed (see timing from underlying MapDataLoader)");
		return innerLoader<MapDataLoader>().next();
	}

	std::optional<uint64_t> PreprocessDataLoader::size() const
	{
		return innerLoader<MapDataLoader>().size();
	}

	void PreprocessDataLoader::reinit()
	{
		innerLoader<MapDataLoader>().reinit();
		// The rewind comes after the source is re-initialised and before reset(), so no item of
		// the new epoch is drawn with the old random state.
		if (m_sequence)
			m_sequence->resetOperationSeeds();
		reset();
	}

	void PreprocessDataLoader::setRandomSeed(unsigned seed)
	{
		// In the factory's constructor the sequence stays null until configure() has built it,
		// hence the check.
		if (m_sequence)
			m_sequence->setOperationSeeds(seed);
		DataLoader::setRandomSeed(seed);
	}

	Status PreprocessDataLoader::canBePrefetched() const
	{
		return m_sequence ? scriptOperationsStatus(m_sequence->getOperationNames(), "processing") : Status{};
	}
} // namespace Quorvane::ML
