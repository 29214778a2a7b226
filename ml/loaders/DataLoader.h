#pragma once

#include "host/core/Configurable.h"
#include "host/core/ParameterDescription.h"
#include "host/core/Random.h"
#include "host/imaging/Data.h"
#include "ml/DataItem.h"
#include "ml/support/AdvancedParameter.h"
#include "ml/support/Exceptions.h"
#include "ml/support/Factory.h"
#include "ml/support/Registry.h"
#include "ml/support/Status.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Quorvane
{
	class Progress;
	class Properties;
	class Timer;
} // namespace Quorvane

namespace Quorvane::ML
{
	/// How many items a loader yields; a larger value is the weaker promise, so a chain reports the largest.
	enum class Cardinality : int32_t
	{
		Finite = 0,  ///< a known number of items; size() reports it
		Unknown = 1, ///< ends, but the count is not known in advance (after a filter)
		Infinite = 2 ///< never runs out
	};

	/// The weaker of the two promises.
	Cardinality operator&&(Cardinality a, Cardinality b);

	/// A pull-based producer of DataItems. A loader either produces items itself (a DataReader) or decorates
	/// the loaders below it, its sources, which it owns. next() returns one item, or nothing once the epoch is
	/// exhausted; reset() starts the next epoch with the same data, reinit() also rebuilds what a loader derived
	/// from its data (caches, buffers).
	///
	/// Configuration is kept apart from iteration state: the registered parameters (AdvancedParameter with the
	/// loader as owner) and "name" and "seed" are read by configure(); everything a subclass keeps per epoch is
	/// its own. One thread drives a chain; loaders that work in the background synchronise themselves.
	class DataLoader : public Configurable, public Utils::NotCopyable
	{
	public:
		~DataLoader() override;

		/// Base keys: the registered parameters ("verbose" and the subclass's), "name" and "seed" (reseeds only
		/// this loader's generator). A null pointer throws DataLoaderException "Invalid properties.". Any other key
		/// or block that neither the loader (ownKeys) nor a pipeline stage ("phase", "inputs", "output") reads is
		/// warned of, as operations warn of theirs.
		void configure(const Properties* p) override;

		/// The keys that a reader or loader of the name reads (its parameters with their defaults, and "name" and
		/// "seed"), without a configuration that works. Nothing when neither the plug-in's
		/// reader nor its loader factory knows the name, or when the loader could not be built far enough. What the
		/// loader logs while being built is the caller's to quieten (the catalogue's describe does).
		static std::optional<std::vector<ParameterDescription>> describe(const std::string& name, bool reader);

		virtual std::optional<DataItem> next() = 0;
		/// Items of one epoch; nothing when the count is not known.
		virtual std::optional<uint64_t> size() const = 0;
		/// Resets every source, in order.
		virtual void reset();
		/// Re-initialises every source, in order, then resets this loader.
		virtual void reinit();
		/// The weakest of the own cardinality and every source's.
		virtual Cardinality cardinality() const;
		/// Reseeds this loader's generator, then every source with the same seed.
		virtual void setRandomSeed(unsigned seed);
		/// Whether a background thread may pull this chain; code 0 (the default) says yes.
		virtual Status canBePrefetched() const;

		/// Display name in logs and dumps; "ML." + name is the category of parameter messages.
		const std::string& name() const { return m_name; }
		bool verbose() const { return m_verbose.value(); }
		/// Changing the value reaches every loader below this one.
		void setVerbose(bool verbose) { m_verbose.setValue(verbose); }

		const std::vector<std::unique_ptr<DataLoader>>& sources() const { return m_sources; }
		/// The source's next item, with the timer paused while the source works (timings leave the source out).
		static std::optional<DataItem> nextPaused(DataLoader& source, Timer& timer);

		/// The one source of a decorator (still owned by it). Throws DataLoaderException "No source dataloader
		/// set" or "Expected single dataloader in source, found multiple".
		DataLoader* singleUnderlyingLoader() const;
		/// The same checks, then hands the one source over and leaves no source behind.
		std::unique_ptr<DataLoader> extractDataloader();

	protected:
		/// The keys and blocks of its configuration that the loader reads itself, beside its registered parameters:
		/// by default the declared ones (declareKey).
		virtual std::vector<std::string> ownKeys(const Properties& p) const;

		DataLoader(std::string name, bool verbose);
		/// A null source throws DataLoaderException "Loader must not be nullptr.".
		DataLoader(std::string name, std::unique_ptr<DataLoader> source, bool verbose);
		DataLoader(std::string name, std::vector<std::unique_ptr<DataLoader>> sources, bool verbose);

		Cardinality ownCardinality() const { return m_ownCardinality; }
		void setOwnCardinality(Cardinality c) { m_ownCardinality = c; }
		/// The generator of loaders that draw random numbers; reset() never reseeds it.
		Random::Generator& generator() { return m_generator; }
		const Random::Generator& generator() const { return m_generator; }
		/// The one source as the inner loader a decorator put there itself; DataLoaderException when it is not one.
		template <typename T> T& innerLoader() const
		{
			auto* inner = dynamic_cast<T*>(singleUnderlyingLoader());
			if (!inner)
				throw DataLoaderException(m_name + ": the source is not the inner loader this loader built");
			return *inner;
		}
		/// A key that configure() reads itself rather than through a parameter (a block of operations, a text it
		/// converts): described with the parameters. Declared by the constructor before it first configures.
		void declareKey(ParameterDescription key) { m_declaredKeys.push_back(std::move(key)); }
		/// A loader whose configure() reads keys before calling DataLoader::configure calls this first: while the
		/// loader is only being described, it records the parameters and ends the construction there.
		void stopIfDescribed() const;
		/// Puts a source (back) into the list, e.g. after wrapping the one extractDataloader() handed out.
		void addSource(std::unique_ptr<DataLoader> source);
		/// Permutes the order the way every loader that shuffles a block does: for i = 1 to n − 1, swap entries i
		/// and r mod (i + 1), r the generator's next 64-bit output. The same seed gives the same order.
		template <typename T> void permute(std::vector<T>& order)
		{
			for (size_t i = 1; i < order.size(); ++i)
			{
				const uint64_t j = m_generator() % (i + 1);
				if (j != i)
					std::swap(order[i], order[j]);
			}
		}
		/// The shuffled order 0 .. n − 1 of a block of n items, by permute().
		std::vector<uint64_t> permutedIndices(size_t n);
		/// Whether this loader's timing and progress records are wanted: verbose and info accepted for the category.
		bool logsTimings(const char* category) const;
		/// Logs "next() executed in " and the timer's time (then restarts it) when logsTimings(category).
		void logNextTiming(const char* category, Timer& timer) const;

	private:
		// The builder puts a stand-in below a new stage while it is built and swaps the chain back in afterwards.
		friend class Dataset;

		void propagateVerbose();

		AdvancedParameter<bool, DataLoader> m_verbose;
		std::string m_name;
		Cardinality m_ownCardinality = Cardinality::Finite;
		Random::Generator m_generator;
		std::vector<std::unique_ptr<DataLoader>> m_sources;
		std::vector<ParameterDescription> m_declaredKeys;
	};

	/// A loader that produces items itself: no sources, always a finite number of items per epoch.
	class DataReader : public DataLoader
	{
	public:
		Cardinality cardinality() const override { return Cardinality::Finite; }

	protected:
		DataReader(std::string name, bool verbose)
		    : DataLoader(std::move(name), verbose)
		{
		}
	};

	/// Where loaders report their long loops over items (filling a cache), which have no caller to report to:
	/// whoever drives a chain names a progress for as long as the object lives. Scopes nest; without one the
	/// loops only count.
	class LoaderProgressScope
	{
	public:
		explicit LoaderProgressScope(Progress* progress);
		~LoaderProgressScope();
		LoaderProgressScope(const LoaderProgressScope&) = delete;
		LoaderProgressScope& operator=(const LoaderProgressScope&) = delete;
		static Progress* current();

	private:
		Progress* m_previous;
	};

	/// Readers by registry name, built from their configuration.
	using DataReaderFactory = Factory<DataReader, const Properties&>;
	/// Loaders by registry name, built over the given sources (which the new loader owns) from their configuration.
	using DataLoaderFactory = Factory<DataLoader, std::vector<std::unique_ptr<DataLoader>>, const Properties&>;

	/// Changes an item in place (map loaders).
	using MapFunction = std::function<void(DataItem&)>;
	/// Keeps (true) or drops (false) an item (filter loaders).
	using FilterFunction = std::function<bool(const DataItem&)>;
	/// Map functions by name; the library registers none, clients do.
	using MapFunctionRegistry = Registry<MapFunction>;
	/// Filter predicates by name; the plug-in's init registers the item filters.
	using FilterFunctionRegistry = Registry<FilterFunction>;

	/// A copy of the function registered under the key; DataLoaderException with the message when there is none.
	template <typename F> F registeredFunction(const Registry<F>& registry, const std::string& key, const std::string& message)
	{
		// Looked for quietly: the registry's own error would name no loader and be the first a run reports.
		if (!registry.hasItem(key))
			throw DataLoaderException(message);
		return *registry.getItem(key);
	}

	/// The plug-in's own reader and loader factories ("CppDataReaderFactory", "CppDataLoaderFactory"), which its
	/// init fills. Other plug-ins (a scripting layer) may add factories of their own beside them.
	DataReaderFactory& dataReaderFactory();
	DataLoaderFactory& dataLoaderFactory();
	/// The first reader or loader factory, in registration order, that knows the name; null when none does.
	DataReaderFactory* readerFactoryFor(const std::string& name);
	DataLoaderFactory* loaderFactoryFor(const std::string& name);
	MapFunctionRegistry& mapFunctionRegistry();
	FilterFunctionRegistry& filterFunctionRegistry();

	/// The first operation name that the native operation factory does not know (a trailing "Operation" is
	/// dropped before asking, and in the answer); nothing when all are native.
	std::optional<std::string> isPythonOperationUsed(const std::vector<std::string>& names);
	/// Whether a loader running these operations can be prefetched: code 1, naming the first script operation
	/// and the kind of pipeline it stands in ("processing", "sampling"), or code 0.
	Status scriptOperationsStatus(const std::vector<std::string>& names, const std::string& pipeline);

	/// Writes the tree of loaders below and including the loader as a Mermaid flowchart ("graph LR", one line
	/// per loader and one edge from each source to the loader that consumes it).
	void debugMermaidOutput(const DataLoader& loader, std::ostream& out);

	// The loader parameters of the common types are compiled once, in DataLoader.cpp (see Parameter.h).
	extern template class AdvancedParameter<bool, DataLoader>;
	extern template class AdvancedParameter<int, DataLoader>;
	extern template class AdvancedParameter<unsigned long, DataLoader>;
	extern template class AdvancedParameter<std::string, DataLoader>;
} // namespace Quorvane::ML
