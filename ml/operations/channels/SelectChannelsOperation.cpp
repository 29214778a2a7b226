#include "ml/operations/channels/SelectChannelsOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/data/BoundingBoxSet.h"
#include "ml/data/KeypointSet.h"
#include "ml/framework/OperationFactory.h"

#include <fmt/core.h>

#include <algorithm>

namespace Quorvane::ML
{
	SelectChannelsOperation::SelectChannelsOperation(std::vector<int> channels)
	    : Operation("SelectChannelsOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_selectedChannels = std::move(channels);
	}

	std::vector<size_t> SelectChannelsOperation::channelList() const
	{
		const std::vector<int>& channels = p_selectedChannels.value();
		return std::vector<size_t>(channels.begin(), channels.end());
	}

	void SelectChannelsOperation::process(DataItem& item)
	{
		const std::vector<int>& channels = p_selectedChannels.value();
		if (channels.empty())
		{
			warnOperationUnexpectedBehaviour("No channel selection was specified.");
			return;
		}
		if (*std::min_element(channels.begin(), channels.end()) < 0)
			throwOperationError("Selected channels must be >= 0");
		Operation::process(item);
	}

	std::shared_ptr<SharedImageSet> SelectChannelsOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		const std::vector<size_t> list = channelList();
		for (const auto& frame : images->images())
			for (size_t e : list)
				if (e >= size_t(frame->descriptor().channels))
					throwOperationError(fmt::format("Invalid channel selected ({})", e));
		std::shared_ptr<SharedImageSet> out(images->clone(SharedImageSet::CloneWithoutFrames));
		for (const auto& frame : images->images())
		{
			ImageDescriptor d = frame->descriptor();
			d.channels = int(list.size());
			auto image = std::make_shared<SharedImage>(MemImage::create(d, MemImage::Fill::Uninitialized));
			image->setMatrix(frame->matrix());
			image->setModality(frame->modality());
			out->add(std::move(image));
		}
		prepareInputForDevice(*images);
		prepareInputForDevice(*out);
		ImageMath::Array<SharedImageSet> target(*out);
		target = ImageMath::Array<const SharedImageSet>(*images).swizzle(list);
		return out;
	}

	std::shared_ptr<SharedImageSet> SelectChannelsOperation::processVectors(std::shared_ptr<SharedImageSet> vectors) const
	{
		return processImages(std::move(vectors));
	}

	template <typename T>
	std::vector<std::vector<T>> SelectChannelsOperation::selectChannelsPointsOrBoxes(const std::vector<std::vector<T>>& content) const
	{
		const std::vector<size_t> list = channelList();
		std::vector<std::vector<T>> result(content.size());
		if (content.empty() || list.empty())
			return result;
		for (const auto& frame : content)
			for (size_t e : list)
				if (e >= frame.size())
					throwOperationError(fmt::format("Invalid channel selected ({{{}}})", e));
		for (size_t f = 0; f < content.size(); ++f)
		{
			result[f].reserve(list.size());
			for (size_t e : list)
				result[f].push_back(content[f][e]);
		}
		return result;
	}

	std::shared_ptr<KeypointSet> SelectChannelsOperation::processPoints(std::shared_ptr<KeypointSet> points) const
	{
		if (!points)
			return nullptr;
		auto out = std::make_shared<KeypointSet>(selectChannelsPointsOrBoxes(points->points));
		// The new set keeps what the element's meaning rests on: its data components (a target tag among them).
		out->components().assign(points->components());
		return out;
	}

	std::shared_ptr<BoundingBoxSet> SelectChannelsOperation::processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const
	{
		if (!boxes)
			return nullptr;
		auto out = std::make_shared<BoundingBoxSet>(selectChannelsPointsOrBoxes(boxes->boxes));
		out->components().assign(boxes->components());
		return out;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(SelectChannelsOperation);
