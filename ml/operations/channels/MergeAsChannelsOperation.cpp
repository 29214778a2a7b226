#include "ml/operations/channels/MergeAsChannelsOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "ml/DataItem.h"
#include "ml/elements/BoundingBoxElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/elements/TensorSetElement.h"
#include "ml/framework/FieldGrids.h"
#include "ml/framework/OperationFactory.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>

namespace Quorvane::ML
{
	namespace
	{
		/// Frame i of the result holds the channel lists of frame i of every source, in source order.
		template <typename Frames> Frames appendChannels(const std::vector<const Frames*>& sources, size_t frames)
		{
			Frames merged(frames);
			for (const Frames* source : sources)
				for (size_t i = 0; i < frames; ++i)
					merged[i].insert(merged[i].end(), (*source)[i].begin(), (*source)[i].end());
			return merged;
		}
	} // namespace

	MergeAsChannelsOperation::MergeAsChannelsOperation(const std::vector<std::string>& fields, const std::string& outputField,
	                                                   bool removeFields)
	    : Operation("MergeAsChannelsOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_fields = fields;
		p_outputField = outputField;
		p_removeFields = removeFields;
	}

	void MergeAsChannelsOperation::rejectSingleSet() const
	{
		throwOperationError("Only top level `void process(DataItem&)` is supported");
	}

	std::shared_ptr<SharedImageSet> MergeAsChannelsOperation::process(std::shared_ptr<SharedImageSet>)
	{
		rejectSingleSet();
	}

	std::shared_ptr<KeypointSet> MergeAsChannelsOperation::process(std::shared_ptr<KeypointSet>)
	{
		rejectSingleSet();
	}

	std::shared_ptr<BoundingBoxSet> MergeAsChannelsOperation::process(std::shared_ptr<BoundingBoxSet>)
	{
		rejectSingleSet();
	}

	std::unique_ptr<SharedImageSet> MergeAsChannelsOperation::process(std::unique_ptr<SharedImageSet>)
	{
		rejectSingleSet();
	}

	size_t MergeAsChannelsOperation::commonFrameCount(const DataItem& item) const
	{
		const size_t frames = item.get(p_fields.value().front())->batchSize();
		for (const std::string& name : p_fields.value())
			if (item.get(name)->batchSize() != frames)
				throwOperationError("All fields must have the same number of frames.");
		return frames;
	}

	std::unique_ptr<SharedImageSet> MergeAsChannelsOperation::mergeSharedImageSets(const DataItem& item) const
	{
		std::vector<const SharedImageSet*> sets;
		for (const std::string& name : p_fields.value())
		{
			const auto* element = item.get<SISBasedElement>(name);
			sets.push_back(element ? element->sis().get() : nullptr);
		}
		// What the channel merge refuses, named with the fields, before it runs.
		const std::vector<std::string>& names = p_fields.value();
		for (size_t k = 1; k < sets.size(); ++k)
		{
			if (!sets[0] || !sets[k])
				break;
			for (int i = 0; i < std::min(sets[0]->size(), sets[k]->size()); ++i)
			{
				const ImageDescriptor& a = sets[0]->get(i)->descriptor();
				const ImageDescriptor& b = sets[k]->get(i)->descriptor();
				if (storagePixelType(a.pixelType) != storagePixelType(b.pixelType))
					throwOperationError(
					    fmt::format("MergeChannelsAlgorithm failed. The fields must hold one pixel type: '{}' holds {} pixels, "
					                "'{}' {} pixels; convert them first (MakeFloat makes both float).",
					                names[0], pixelTypeDescription(a.pixelType), names[k], pixelTypeDescription(b.pixelType)));
				if (a.dimensions() != b.dimensions())
					throwOperationError(
					    fmt::format("MergeChannelsAlgorithm failed. The fields must hold frames of one size: frame {} of '{}' is "
					                "{} x {} x {} pixels, of '{}' {} x {} x {}.",
					                i, names[0], a.width, a.height, a.slices, names[k], b.width, b.height, b.slices));
			}
		}
		auto merged = AlgorithmUtils::concatenateChannels(sets);
		if (!merged)
			throwOperationError("MergeChannelsAlgorithm failed.");
		return merged;
	}

	KeypointSet MergeAsChannelsOperation::mergePoints(const DataItem& item) const
	{
		std::vector<const KeypointSet::Points*> sources;
		for (const std::string& name : p_fields.value())
			sources.push_back(&item.get<KeypointsElement>(name)->keypoints()->points);
		return KeypointSet(appendChannels(sources, commonFrameCount(item)));
	}

	BoundingBoxSet MergeAsChannelsOperation::mergeBoxes(const DataItem& item) const
	{
		std::vector<const BoundingBoxSet::Boxes*> sources;
		for (const std::string& name : p_fields.value())
			sources.push_back(&item.get<BoundingBoxElement>(name)->boxes()->boxes);
		return BoundingBoxSet(appendChannels(sources, commonFrameCount(item)));
	}

	TensorSet MergeAsChannelsOperation::mergeTensors(const DataItem& item) const
	{
		const size_t frames = commonFrameCount(item);
		TensorSet merged;
		for (size_t i = 0; i < frames; ++i)
		{
			std::vector<const Tensor*> parts;
			for (const std::string& name : p_fields.value())
				parts.push_back(item.get<TensorSetElement>(name)->tensorSet()->tensors[i].get());
			const Tensor* first = parts.front();
			std::vector<size_t> shape = first ? first->shape() : std::vector<size_t>();
			if (shape.empty())
				throwOperationError("Tensors without a channel axis cannot be merged.");
			shape[0] = 0;
			for (const Tensor* t : parts)
			{
				if (!t || t->pixelType() != first->pixelType() || t->order() != first->order() ||
				    !std::equal(t->shape().begin() + 1, t->shape().end(), first->shape().begin() + 1))
					throwOperationError("Tensors can only be merged when they agree in element type and in every axis but the first.");
				shape[0] += t->shape()[0];
			}
			// Row-major tensors joined along their first axis are their bytes one after the other.
			auto joined = std::make_shared<Tensor>(shape, first->pixelType(), nullptr);
			uint8_t* out = joined->bytePtr();
			for (const Tensor* t : parts)
			{
				if (t->byteSize())
					std::memcpy(out, t->bytePtr(), t->byteSize());
				out += t->byteSize();
			}
			merged.add(std::move(joined));
		}
		return merged;
	}

	void MergeAsChannelsOperation::process(DataItem& item)
	{
		const std::vector<std::string>& fields = p_fields.value();
		const std::string& output = p_outputField.value();
		if (fields.empty())
			throwOperationError("No active fields have been specified.");
		if (output.empty())
			throwOperationError("No name for adding the merged image to the item has been specified.");
		for (const std::string& name : fields)
			if (!item.get(name))
				throwOperationError("One or more of the specified merge fields do not exist in the item.");
		const ElementType kind = item.get(fields.front())->type();
		for (const std::string& name : fields)
			if (item.get(name)->type() != kind)
				throwOperationError("All fields must contain elements of the same type.");
		const bool target = item.get(fields.front())->isTarget();

		// The merge completes before the item changes, so a failure leaves it as it was.
		switch (kind)
		{
		case ElementType::Image:
		case ElementType::Vector:
		{
			if (kind == ElementType::Image)
			{
				std::vector<NamedSet> sets;
				for (const std::string& name : fields)
					sets.emplace_back(name, item.get<SISBasedElement>(name)->sis().get());
				warnOfFieldsOnOtherGrids(*this, "stacked as channels voxel by voxel", sets.front(), sets);
			}
			std::shared_ptr<SharedImageSet> images = mergeSharedImageSets(item);
			if (images->empty())
				throwOperationError("MergeChannelsAlgorithm failed."); // an item holds no image field without frames
			item.set(output, std::move(images));
			break;
		}
		case ElementType::Keypoint:
			item.set(output, mergePoints(item));
			break;
		case ElementType::BoundingBox:
			item.set(output, mergeBoxes(item));
			break;
		case ElementType::Tensor:
			item.set(output, mergeTensors(item));
			break;
		}
		if (target)
			item.get(output)->tagAsTarget();

		if (p_removeFields.value())
			for (const std::string& name : fields)
				if (name != output)
					item.pop(name);
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(MergeAsChannelsOperation);
