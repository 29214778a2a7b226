#pragma once

#include "ml/loaders/DataLoader.h"

namespace Quorvane::ML
{
	/// Merges the item streams of several sources. Alternate takes one item from each source in turn; what
	/// happens when one runs dry is the reset criterion's: Smallest ends the epoch, Largest restarts it until
	/// every source has run dry once, Fixed restarts every source that runs dry and ends each epoch after
	/// "epoch_size" items (reset() is then ignored: the sources keep their positions). Proportional stays with a
	/// source while it has been used less, relative to its size, than the next one, so every source is drawn in
	/// proportion to its size.
	///
	/// A source that gives nothing even right after its restart ends the epoch.
	///
	/// Keys: "mode" ("Alternate", "Proportional"), "reset" ("Fixed", "Smallest", "Largest"), "epoch_size".
	class InterleaveDataLoader : public DataLoader
	{
	public:
		/// Throws DataLoaderException "InterleaveMode is not valid" or "BalanceFixed needs epoch_size to be set".
		InterleaveDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, InterleaveMode mode, ResetCriterion reset,
		                     std::optional<unsigned long> epochSize = std::nullopt, bool verbose = false);
		/// The factory's constructor.
		InterleaveDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties);

		/// Also reads "mode" and "reset" (unknown texts: "Unknown InterleaveMode provided",
		/// "Unknown ResetCriterion provided").
		void configure(const Properties* p) override;
		/// The registered parameters, then "mode" and "reset" as choices.
		Properties configuration() const;
		using DataLoader::configuration;

		std::optional<DataItem> next() override;
		/// The number of items next() yields in one epoch, worked out from the sources' sizes; nothing when one
		/// is not known (0 without sources).
		std::optional<uint64_t> size() const override;
		/// Restarts every source from the first one (Alternate with Fixed: nothing).
		void reset() override;

		InterleaveMode mode() const { return m_mode; }
		ResetCriterion resetCriterion() const { return m_reset; }

	private:
		void init();
		bool fixedEpochs() const { return m_mode == InterleaveMode::Alternate && m_reset == ResetCriterion::Fixed; }
		/// The next item of the source, with the timer paused.
		std::optional<DataItem> pull(size_t index, Timer& timer);
		/// The size of the source; "Can't use Interleave with uncountable dataloaders" when it has none (or 0, `zeroAllowed` false).
		uint64_t countableSize(size_t index, bool zeroAllowed) const;

		InterleaveMode m_mode = InterleaveMode::Alternate;
		ResetCriterion m_reset = ResetCriterion::Smallest;
		AdvancedParameter<unsigned long, DataLoader> m_epochSize{"epoch_size", 0, this, ParamRequired::No};
		uint64_t m_current = 0;
		std::vector<size_t> m_pulls;
		std::vector<bool> m_exhausted;
		uint64_t m_epochCount = 0;
		/// The pull counts when the epoch began: Proportional's choices, and so its epoch length, follow from them.
		std::vector<size_t> m_epochStartPulls;
	};
} // namespace Quorvane::ML
