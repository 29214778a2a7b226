#pragma once

#include "host/core/Signal.h"
#include "ml/loaders/DataLoader.h"

namespace Quorvane::ML
{
	/// Runs through its single source several times ("num_epoch_repetitions", restarting it when it runs dry)
	/// and hands on every item several times in a row ("num_item_repetitions", each repetition a deep copy).
	/// A negative count repeats without end and makes the cardinality infinite.
	///
	/// Keys: "num_epoch_repetitions" (required; deprecated "num_epochs"), "num_item_repetitions".
	class RepeatDataLoader : public DataLoader, public SignalReceiver
	{
	public:
		RepeatDataLoader(std::unique_ptr<DataLoader> source, int numEpochRepetitions, int numItemRepetitions = 1, bool verbose = false);
		/// The factory's constructor.
		RepeatDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties);

		std::optional<DataItem> next() override;
		/// Epochs × item repetitions × the source's size; nothing when a count is endless or the source's size unknown.
		std::optional<uint64_t> size() const override;
		/// Starts again with the first pass and no repeated item.
		void reset() override;

	private:
		void connectCardinality();
		void updateCardinality();

		AdvancedParameter<int, DataLoader> m_numEpochRepetitions{"num_epoch_repetitions", -1, this, ParamRequired::Yes, "num_epochs"};
		AdvancedParameter<int, DataLoader> m_numItemRepetitions{"num_item_repetitions", 1, this, ParamRequired::No};
		uint64_t m_epoch = 1;
		uint64_t m_itemCount = 0;
		std::optional<DataItem> m_cached;
	};
} // namespace Quorvane::ML
