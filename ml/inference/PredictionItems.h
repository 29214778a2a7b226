#pragma once

#include "host/core/Progress.h"
#include "ml/DataItem.h"

#include <memory>
#include <optional>
#include <string>

namespace Quorvane
{
	class SharedImageSet;
}

namespace Quorvane::ML::PredictionItems
{
	// Building blocks of the model driver's prediction paths.

	/// A plain set without frames holding the set's properties and its reference, patch and inversion records.
	std::unique_ptr<SharedImageSet> customContainerClone(const SharedImageSet& set);
	/// An item with only frame `frame` of every field (image frames shared, not copied); empty for a frame the
	/// item does not have. Fields of kinds without frames are left out with a warning.
	DataItem getSingleFrameInCustomContainer(const DataItem& item, int frame);
	/// Whether the focus frames of all image and vector fields share dimensions, spacing and channels.
	bool imageFieldsAgree(const DataItem& item);
	/// The image fields (not vectors) of an item, in item order.
	std::vector<std::pair<std::string, std::shared_ptr<SharedImageSet>>> imageFields(const DataItem& item);
	/// Starts a frame-by-frame path on the prediction's task and gives the number of frames to go through;
	/// nothing, after logging why, when the fields disagree or there is no frame at all.
	std::optional<int> startFrameByFrame(Progress::Task& task, const DataItem& pre);

	/// The sub-task of a loop over frames: at most 20 steps, reported under the progress only for two frames or
	/// more, and polled for cancellation at each step.
	class FrameSteps
	{
	public:
		FrameSteps(Progress* progress, int frames);
		/// Call before working on frame f; false once the work was cancelled.
		bool reach(int frame);

	private:
		Progress::Task m_task;
		int m_every;
		int m_next;
	};

	/// The fields of `expected` that `item` lacks, joined for a message ("`a`, `b`"); empty when none is missing.
	std::string missingFields(const DataItem& item, const std::vector<std::string>& expected, const std::vector<std::string>& ignored);
} // namespace Quorvane::ML::PredictionItems
