#pragma once

#include "ml/Operation.h"

#include <vector>

namespace Quorvane::ML
{
	/// Keeps the listed channels of images, vectors, keypoints and boxes, in the order of the list (registered
	/// as "SelectChannels"); a channel listed twice is copied twice. Every processed element gets a new set
	/// with the input's matrices, modality and data components.
	class SelectChannelsOperation : public Operation
	{
	public:
		explicit SelectChannelsOperation(std::vector<int> channels = {});

		using Operation::process;
		/// Warns and changes nothing for an empty list; refuses a negative entry before any element changes.
		void process(DataItem& item) override;
		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const override;
		std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> points) const override;
		std::shared_ptr<BoundingBoxSet> processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const override;

		/// The selected channels of every frame; every entry is checked against every frame before any copy.
		template <typename T> std::vector<std::vector<T>> selectChannelsPointsOrBoxes(const std::vector<std::vector<T>>& content) const;

		OperationParameter<std::vector<int>> p_selectedChannels{"selected_channels", {}, this, ParamRequired::Yes, "channels"};

	private:
		std::vector<size_t> channelList() const;
	};
} // namespace Quorvane::ML
