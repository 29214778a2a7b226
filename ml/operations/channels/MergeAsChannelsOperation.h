#pragma once

#include "ml/Operation.h"

#include <memory>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	class TensorSet;

	/// Merges the listed fields of an item into one field whose channels are theirs, in list order (registered
	/// as "MergeAsChannels"): image and vector fields through the host's channel concatenation, keypoint and
	/// box fields by appending their channel lists frame by frame, tensor fields by joining each frame's
	/// tensors along their first (channel) axis. The merged field is a target when the first listed field is.
	/// With "remove_fields" the listed fields go afterwards, except the output field itself. Every check runs
	/// before the item changes.
	class MergeAsChannelsOperation : public Operation
	{
	public:
		MergeAsChannelsOperation(const std::vector<std::string>& fields = {}, const std::string& outputField = std::string(),
		                         bool removeFields = true);

		void process(DataItem& item) override;
		/// Only whole items are merged: these throw.
		std::shared_ptr<SharedImageSet> process(std::shared_ptr<SharedImageSet> images) override;
		std::shared_ptr<KeypointSet> process(std::shared_ptr<KeypointSet> points) override;
		std::shared_ptr<BoundingBoxSet> process(std::shared_ptr<BoundingBoxSet> boxes) override;
		std::unique_ptr<SharedImageSet> process(std::unique_ptr<SharedImageSet> images) override;
		bool doesNotModifyInput() const override { return true; }

		std::unique_ptr<SharedImageSet> mergeSharedImageSets(const DataItem& item) const;
		KeypointSet mergePoints(const DataItem& item) const;
		BoundingBoxSet mergeBoxes(const DataItem& item) const;
		TensorSet mergeTensors(const DataItem& item) const;

		OperationParameter<std::vector<std::string>> p_fields{"apply_to", {}, this, ParamRequired::Yes};
		OperationParameter<std::string> p_outputField{"output_field", std::string(), this, ParamRequired::Yes};
		OperationParameter<bool> p_removeFields{"remove_fields", true, this};

	private:
		[[noreturn]] void rejectSingleSet() const;
		/// The frame count every listed field must have; throws when they differ.
		size_t commonFrameCount(const DataItem& item) const;
	};
} // namespace Quorvane::ML
