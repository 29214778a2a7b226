/*
 * Cuts a batched data item into one-frame items and guards the loop that predicts on them.
 * startFrameByFrame gives the frame count, getSingleFrameInCustomContainer builds the item for one
 * frame, and FrameSteps reports progress and tells the loop when to stop. Image frames stay shared
 * with the source item, so writing to their pixels changes both.
 */
#include "ml/inference/PredictionItems.h"

#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/components/InversionComponent.h"
#include "ml/components/PatchesFromImageDataComponent.h"
#include "ml/components/ReferenceImageDataComponent.h"
#include "ml/elements/BoundingBoxElement.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/elements/TensorSetElement.h"
#include "ml/elements/VectorElement.h"

#include <algorithm>

namespace Quorvane::ML::PredictionItems
{
	namespace
	{
		template <typename T> void copyComponent(const SharedImageSet& from, SharedImageSet& to)
		{
			if (const T* component = from.components().get<T>())
				to.components().add(component->clone());
		}
	} // namespace

	// Only the three component kinds named here are carried over, each as a clone and only where
	// the source has it; a further kind needs its own line.
	std::unique_ptr<SharedImageSet> customContainerClone(const SharedImageSet& set)
	{
		auto copy = std::make_unique<SharedImageSet>();
		copy->properties().copyFrom(set.properties());
		copyComponent<ReferenceImageDataComponent>(set, *copy);
		copyComponent<PatchesFromImageDataComponent>(set, *copy);
		copyComponent<InversionComponent>(set, *copy);
		return copy;
	}

	DataItem getSingleFrameInCustomContainer(const DataItem& item, int frame)
	{
		const auto batch = item.batchSize();
		// Bounds the indexing below: with 3 frames, 0 to 2 pass, while -1 or 3 gives the empty
		// item.
		if (!batch || frame < 0 || static_cast<size_t>(frame) >= *batch)
			return DataItem();
		DataItem result = item.clone(DataElement::CloneOptions::ContainerOnly);
		for (const auto& [name, element] : item.elements())
		{
			if (const auto* images = dynamic_cast<const SISBasedElement*>(element.get()))
			{
				std::shared_ptr<SharedImageSet> set = customContainerClone(*images->sis());
				// The frame is shared: the paths only read it, and a copy would double the memory of large volumes.
				set->add(images->sis()->getShared(frame));
				// The kind must survive the cut, since imageFields tells images from vectors by
				// the element's class.
				if (element->type() == ElementType::Vector)
					result.set(name, std::make_shared<VectorElement>(std::move(set)));
				else
					result.set(name, std::make_shared<ImageElement>(std::move(set)));
			}
			else if (const auto* keypoints = dynamic_cast<const KeypointsElement*>(element.get()))
				result.set(name, KeypointSet(KeypointSet::Points{keypoints->keypoints()->points[size_t(frame)]}));
			else if (const auto* boxes = dynamic_cast<const BoundingBoxElement*>(element.get()))
				result.set(name, BoundingBoxSet(BoundingBoxSet::Boxes{boxes->boxes()->boxes[size_t(frame)]}));
			else if (const auto* tensors = dynamic_cast<const TensorSetElement*>(element.get()))
				result.set(name, tensors->tensor(size_t(frame)));
			else
				QV_LOG_WARN("ML.MachineLearningModel", "Skipping Unimplemented DataElement");
		}
		return result;
	}

	// Each field is compared with the first one found, so tolerated differences cannot add up from
	// field to field. Fields without a set or focus frame are passed over; an item with fewer than
	// two images agrees.
	bool imageFieldsAgree(const DataItem& item)
	{
		const ImageDescriptor* first = nullptr;
		ImageDescriptor firstDescriptor;
		for (const auto& [name, element] : item.elements())
		{
			const auto* images = dynamic_cast<const SISBasedElement*>(element.get());
			if (!images || !images->sis() || !images->sis()->get(-1))
				continue;
			const ImageDescriptor& d = images->sis()->get(-1)->descriptor();
			if (!first)
			{
				firstDescriptor = d;
				first = &firstDescriptor;
				continue;
			}
			const int flags = ImageDescriptor::CompareDimensions | ImageDescriptor::CompareSpacing | ImageDescriptor::CompareChannels |
			                  ImageDescriptor::CompareIsMetric;
			if (!d.isApprox(*first, flags))
				return false;
		}
		return true;
	}

	std::vector<std::pair<std::string, std::shared_ptr<SharedImageSet>>> imageFields(const DataItem& item)
	{
		std::vector<std::pair<std::string, std::shared_ptr<SharedImageSet>>> out;
		for (const auto& [name, element] : item.elements())
			if (const auto* images = dynamic_cast<const ImageElement*>(element.get()))
				out.emplace_back(name, images->sis());
		return out;
	}

	std::optional<int> startFrameByFrame(Progress::Task& task, const DataItem& pre)
	{
		task.incrementStep(2);
		task.setDescription("Running prediction...");
		const auto batch = pre.batchSize();
		// Must come before `*batch` is read. With 0 refused as well, a returned count is at least
		// 1.
		if (!batch)
		{
			QV_LOG_ERROR("ML.MachineLearningModel",
			             "Input batch size is inconsistent: elements in Input data item have different batch sizes.");
			return std::nullopt;
		}
		if (*batch == 0)
		{
			QV_LOG_ERROR("ML.MachineLearningModel", "Input has no frames to predict on.");
			return std::nullopt;
		}
		return static_cast<int>(*batch);
	}

	// For 40 frames this makes 20 steps of 2 frames, for 5 frames 5 steps of 1. The max avoids
	// dividing by zero when there are no frames.
	FrameSteps::FrameSteps(Progress* progress, int frames)
	    : m_task(frames >= 2 ? progress : nullptr, std::min(frames, 20), "Processing input frames...")
	    , m_every(frames / std::max(1, std::min(frames, 20)))
	    , m_next(m_every)
	{
	}

	// Between marks this returns true without polling, so a cancellation shows only at the next
	// mark. The caller must stop at the first false, as a later call may return true again. A call
	// advances one mark at most, so pass the frames in rising order.
	bool FrameSteps::reach(int frame)
	{
		if (frame < m_next)
			return true;
		m_task.incrementStep(1);
		m_next += m_every;
		return !m_task.wasCanceled();
	}

	// With `a`, `b` and `c` expected, `a` present and `c` ignored, the result is "`b`".
	std::string missingFields(const DataItem& item, const std::vector<std::string>& expected, const std::vector<std::string>& ignored)
	{
		std::string out;
		for (const std::string& field : expected)
			if (!item.contains(field) && std::find(ignored.begin(), ignored.end(), field) == ignored.end())
				out += (out.empty() ? "`" : ", `") + field + "`";
		return out;
	}
} // namespace Quorvane::ML::PredictionItems
