#pragma once

#include "ml/framework/OperationsSequence.h"
#include "ml/loaders/MapDataLoader.h"

namespace Quorvane::ML
{
	/// Runs an operation sequence for one phase on every item of its source. The chain reads: this loader, an
	/// inner MapDataLoader it installs the sequence into, the given source. Sequences keep state between items
	/// and are not safe to run from several threads, so the inner loader maps sequentially.
	///
	/// Keys: "operation_sequence" (one block per operation, required), "exec_phase" (required),
	/// "num_parallel_calls" (ignored, with a warning).
	class PreprocessDataLoader : public DataLoader
	{
	public:
		PreprocessDataLoader(std::unique_ptr<DataLoader> source, const std::vector<Operation::Specs>& specs, Phase phase,
		                     bool verbose = false);
		PreprocessDataLoader(std::unique_ptr<DataLoader> source, std::unique_ptr<OperationsSequence> sequence, Phase phase,
		                     bool verbose = false);
		/// The factory's constructor.
		PreprocessDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties);
		~PreprocessDataLoader() override;

		/// Rebuilds the sequence and the phase it runs for; takes effect from the next item.
		void configure(const Properties* p) override;

		std::optional<DataItem> next() override;
		std::optional<uint64_t> size() const override;
		/// Re-initialises the source, rewinds the seeded operations (so a new epoch repeats their draws), resets.
		void reinit() override;
		/// Seeds every operation, then this loader and the chain below.
		void setRandomSeed(unsigned seed) override;
		/// Code 1 when an operation of the sequence is not a native one.
		Status canBePrefetched() const override;

		const OperationsSequence* sequence() const { return m_sequence.get(); }
		/// Installs the sequence for the phase into the inner loader; DataLoaderException "Invalid
		/// OperationsSequence" when the sequence could not be built.
		void initMapFunction(Phase phase);

	private:
		void process(DataItem& item, Phase phase);

		std::unique_ptr<OperationsSequence> m_sequence;
	};
} // namespace Quorvane::ML
