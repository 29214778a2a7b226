#pragma once

#include "ml/loaders/DataLoader.h"

namespace Quorvane::ML
{
	/// Stacks consecutive items of its single source into one item of batch_size frames. Consecutive batches may
	/// share `overlap` items (deep copies of the previous batch's last ones), and the last, incomplete batch of an
	/// epoch may be filled up with copies of its last item ("pad").
	///
	/// Keys: "batch_size" (required), "pad", "overlap" (0 to batch_size − 1).
	class BatchDataLoader : public DataLoader
	{
	public:
		/// Throws DataLoaderException for an overlap that is not in [0, batch_size) or a batch_size below 1.
		BatchDataLoader(std::unique_ptr<DataLoader> source, int batchSize, bool pad = false, int overlap = 0, bool verbose = false);
		/// The factory's constructor.
		BatchDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties);

		/// Also checks the overlap: "Overlap must be less than the batch size." (naming batch_size when it is below
		/// 1), "Overlap must not be negative.".
		void configure(const Properties* p) override;

		/// The next batch, or nothing once the source ran dry. When the items of a batch cannot be stacked the
		/// error passes on and the items stay with the loader: the next call tries them again, unless the caller
		/// took them with takeUnstackedItems().
		std::optional<DataItem> next() override;
		/// The number of batches of one epoch (padding does not change it); nothing when the source's is unknown.
		std::optional<uint64_t> size() const override;
		/// Drops the carried and unstacked items, resets the source and starts a new epoch.
		void reset() override;

		/// The items of the batch that failed to stack, in batch order; the loader then goes on with new items.
		std::vector<DataItem> takeUnstackedItems();

	private:
		void checkOverlap();

		AdvancedParameter<int, DataLoader> m_batchSize{"batch_size", 1, this, ParamRequired::Yes};
		AdvancedParameter<bool, DataLoader> m_pad{"pad", false, this, ParamRequired::No};
		AdvancedParameter<int, DataLoader> m_overlap{"overlap", 0, this, ParamRequired::No};
		/// Deep copies of the last overlap items of the previous full batch.
		std::vector<DataItem> m_carried;
		/// A batch whose stacking failed, kept for the next call.
		std::vector<DataItem> m_unstacked;
		bool m_exhausted = false;
	};
} // namespace Quorvane::ML
