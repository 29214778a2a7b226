#pragma once

#include "host/core/Properties.h"
#include "ml/support/OperationSpecs.h"
#include "ml/loaders/DataLoader.h"
#include "ml/support/Enums.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	class ImageROISampler;
	class Operation;
	struct FileReaderColumn;

	/// One stage of a pipeline: the registry name of a reader or loader, its configuration, the phases it is
	/// built in, the outputs it consumes (none: all present at that moment) and the name of its own output
	/// (empty: an automatic "<name>-<n>").
	struct DataLoaderSpecs
	{
		std::string name;
		Properties properties;
		Phase phase = Phase::Always;
		std::vector<std::string> inputs;
		std::string output;
	};

	/// Builds, owns and pulls a chain of loaders. Each fluent call wraps the chain built so far (the head) in one
	/// more stage; buildPipeline builds a whole graph of readers and loaders from stage descriptions, usually
	/// read from a pipeline file, in which several readers can meet in one loader (interleave).
	///
	/// A call that fails (a stage that cannot be built, a pipeline that does not form one chain) throws and
	/// leaves the Dataset with the chain it had before, ready to be pulled from its next epoch on.
	class Dataset
	{
	public:
		explicit Dataset(bool verbose = false);
		/// A file reader over the columns (defined beside FileReader, in ml/readers).
		Dataset(std::vector<FileReaderColumn> columns, bool shuffle = false, bool verbose = false);
		Dataset(std::unique_ptr<DataReader> reader, bool verbose = false);
		/// read() of the reader registered under the name; a verbose Dataset makes the reader verbose.
		Dataset(const std::string& name, const Properties& properties, bool verbose = false);
		~Dataset();
		Dataset(const Dataset&) = delete;
		Dataset& operator=(const Dataset&) = delete;

		/// Replaces the chain by the reader registered under the name. With `forceVerbose` the reader's "verbose"
		/// is the Dataset's; otherwise a verbose Dataset adds "verbose" true unless the properties say. A reader
		/// that cannot be made (the factory logs why) leaves the Dataset empty; false then.
		bool read(const std::string& name, Properties properties, bool forceVerbose = false);

		std::optional<DataItem> next();
		std::optional<uint64_t> size() const;
		void reset();
		void reinit();
		Cardinality cardinality() const;
		/// Seeds every loader of the chain (a warning when there is none).
		void setRandomSeed(unsigned seed);

		// ---- fluent wrappers: each wraps the head in one more stage and returns the Dataset ----
		/// Skipped for a batch size of 1 or less.
		Dataset& batch(int batchSize, bool pad = false, int overlap = 0);
		Dataset& split(int numItems = -1);
		Dataset& repeat(int numEpochRepetitions, int numItemRepetitions = 1);
		Dataset& shuffle(int shuffleBuffer = -1, int seed = 0);
		Dataset& randomize(int bufferSize, int seed = 0);
		Dataset& map(MapFunction function, int numParallelCalls = 0);
		/// The map function registered under the name.
		Dataset& map(const std::string& name, int numParallelCalls = 0);
		Dataset& filter(FilterFunction predicate);
		/// The filter predicate registered under the name.
		Dataset& filter(const std::string& name);
		Dataset& prefetch(size_t prefetchSize, bool syncGl = true);
		/// Skipped for no operations.
		Dataset& preprocess(const std::vector<OperationSpecs>& specs, Phase phase);
		/// The operations run in every phase; skipped for none.
		Dataset& preprocess(const std::vector<std::shared_ptr<Operation>>& operations);
		Dataset& sample(std::shared_ptr<ImageROISampler> sampler);
		/// Skipped for no samplers.
		Dataset& sample(const std::vector<std::shared_ptr<ImageROISampler>>& samplers, const std::optional<std::vector<float>>& weights,
		                int seed);
		/// Skipped for no samplers.
		Dataset& sample(const std::vector<OperationSpecs>& samplers, int seed);
		Dataset& memoryCache(bool makeExclusiveCpu = true, bool lazy = true, int compressionLevel = 0, bool shuffle = false,
		                     int numThreads = 1);
		Dataset& diskCache(const std::string& location, bool lazy = true, bool reloadFromDisk = false, bool compression = false,
		                   bool shuffle = false);

		/// Builds the stages whose phase shares a bit with `phase`, in order, and makes the one output left at the
		/// end the head. A present head takes part as the output named after its loader ("FileReader-0").
		/// With a seed, every stage is seeded with it (its "seed" key and setRandomSeed) as it is built, before a
		/// later stage can pull from it: an eager cache fills while it is built, and a shuffling reader draws its
		/// first order then.
		Dataset& buildPipeline(const std::vector<DataLoaderSpecs>& specs, Phase phase, std::optional<unsigned> seed = std::nullopt);

		/// One stage per properties block: its name, "phase", "inputs" and "output"; the block travels whole.
		static std::vector<DataLoaderSpecs> propertyListToDataLoaderSpecs(const std::vector<Properties*>& list);
		/// A named block is one stage (in every phase, its "phase" not read); an unnamed one lists its stages.
		static std::vector<DataLoaderSpecs> propertyToDataLoaderSpecs(const Properties& p);
		static std::vector<std::unique_ptr<Properties>> dataLoaderSpecsToPropertyList(const std::vector<DataLoaderSpecs>& specs);

		const DataLoader* head() const { return m_head.get(); }
		DataLoader* head() { return m_head.get(); }
		bool verbose() const { return m_verbose; }

	private:
		/// Builds T over the head; when that fails the head is given back before the error passes on.
		template <typename T, typename... Args> T& wrap(Args&&... args);
		/// Puts the chain that a new stage was built over back in place of the stand-in below that stage.
		std::unique_ptr<DataLoader> swapInChain(std::unique_ptr<DataLoader> root, DataLoader* standIn);
		void restartRescuedChain(bool pulled);

		std::unique_ptr<DataLoader> m_head;
		bool m_verbose;
	};
} // namespace Quorvane::ML
