/*
 * Reduces the fields of an item to the frames listed in p_subset. The item-level process checks
 * the list against the selected fields and then runs the base class processing under a rollback.
 * Images and vectors are rebuilt frame by frame in processImages, while boxes and keypoints are
 * split and restacked through framesOf. The per-type methods check the indices again, since they
 * can also be called without an item.
 */
#include "ml/operations/fields/ExtractSubsetOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/elements/BoundingBoxElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/framework/ItemRollback.h"
#include "ml/framework/OperationFactory.h"

#include <fmt/core.h>

#include <set>

namespace Quorvane::ML
{
	ExtractSubsetOperation::ExtractSubsetOperation(std::vector<int> subset)
	    : Operation("ExtractSubsetOperation", ProcessingPolicy::Everything)
	    , p_subset("subset", subset, this, ParamRequired::Yes)
	{
	}

	void ExtractSubsetOperation::checkIndices(int frames, bool repeatable, const char* what) const
	{
		const std::vector<int>& indices = p_subset.value();
		if (indices.empty())
			throwOperationError("The subset holds no frame index");
		// Remembers the indices met so far to detect repeats. For 3 frames, {2, 0, 2} suits an
		// image set but throws for boxes at the second 2, and 3 is out of range for both.
		std::set<int> seen;
		for (int k : indices)
		{
			if (k < 0 || k >= frames)
				throwOperationError(fmt::format("Invalid index {} for input {} with size {}", k, what, frames));
			if (!seen.insert(k).second && !repeatable)
				throwOperationError(fmt::format("Index {} is listed twice, but a frame of a {} can be taken only once", k, what));
		}
	}

	void ExtractSubsetOperation::process(DataItem& item)
	{
		// Every selected field is checked first, so that a bad index changes nothing.
		const auto selection = selectedFields(item);
		// Without a selection every field is checked. Empty image sets are passed over because
		// processImages returns them unchanged, whatever the list says.
		for (const auto& [name, element] : item.elements())
		{
			if (!element || (selection && !selection->count(name)))
				continue;
			if (auto* sis = dynamic_cast<SISBasedElement*>(element.get()))
			{
				if (sis->sis() && !sis->sis()->empty())
					checkIndices(sis->sis()->size(), true, "SharedImageSet");
			}
			else if (element->type() == ElementType::Keypoint)
				checkIndices(int(element->batchSize()), false, "KeypointSet");
			else if (element->type() == ElementType::BoundingBox)
				checkIndices(int(element->batchSize()), false, "BoundingBoxSet");
		}
		// The check above covers only the indices; the rollback is there for errors that arise
		// while fields are already being replaced.
		withItemRollback(item, [&] { Operation::process(item); });
	}

	std::shared_ptr<SharedImageSet> ExtractSubsetOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		checkIndices(images->size(), true, "SharedImageSet");
		const auto* tracked = dynamic_cast<const TrackedSharedImageSet*>(images.get());
		std::shared_ptr<SharedImageSet> output;
		// The later static_cast to TrackedSharedImageSet relies on this branch: a tracked input
		// must get its output from its own cloneWithoutFrames.
		if (tracked)
			output = tracked->cloneWithoutFrames();
		else
			output = images->clone(SharedImageSet::CloneWithoutFrames);
		const std::vector<int>& indices = p_subset.value();
		for (size_t i = 0; i < indices.size(); ++i)
		{
			output->add(images->getShared(indices[i]));
			// Times follow their frames: for {2, 0}, output frame 0 gets the time of input frame
			// 2.
			if (images->hasTimestamps())
				output->setTimestamp(images->timestamp(indices[i]), int(i));
		}
		if (tracked)
		{
			// A sequence with times places frames by time and goes along whole; one without, by index.
			auto* out = static_cast<TrackedSharedImageSet*>(output.get());
			for (int s = 0; s < tracked->numTracking(); ++s)
			{
				const TrackingSequence& source = *tracked->tracking(s);
				auto sequence = std::make_unique<TrackingSequence>();
				if (source.hasTimestamps())
					*sequence = source;
				else
					for (int k : indices)
						sequence->add(source.matrix(k));
				out->addTracking(std::move(sequence));
			}
			out->setUseTracking(tracked->trackingInUse());
		}
		return output;
	}

	std::shared_ptr<SharedImageSet> ExtractSubsetOperation::processVectors(std::shared_ptr<SharedImageSet> vectors) const
	{
		return processImages(std::move(vectors));
	}

	// Moves each taken frame out of the split list, so a repeated index would find an empty
	// pointer the second time; callers must rule out repeats. An index out of range makes at()
	// throw.
	std::shared_ptr<DataElement> ExtractSubsetOperation::extractSubset(std::shared_ptr<DataElement> element,
	                                                                   const std::vector<int>& indices)
	{
		std::vector<std::shared_ptr<DataElement>> frames = element->split();
		std::vector<std::shared_ptr<DataElement>> taken;
		for (int k : indices)
			taken.push_back(std::move(frames.at(size_t(k))));
		return DataElement::stack(taken);
	}

	template <typename Element, typename Set>
	std::shared_ptr<Set> ExtractSubsetOperation::framesOf(const std::shared_ptr<Set>& set, const char* what) const
	{
		checkIndices(set->size(), false, what);
		auto stacked = extractSubset(std::make_shared<Element>(static_cast<const Set&>(*set)), p_subset.value());
		// The cast is not checked at run time, so Element must be the element type whose content
		// is a Set.
		auto out = std::static_pointer_cast<Set>(stacked->content());
		// Target tags and records stay with the data.
		out->components().assign(set->components());
		return out;
	}

	std::shared_ptr<BoundingBoxSet> ExtractSubsetOperation::processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const
	{
		return framesOf<BoundingBoxElement>(boxes, "BoundingBoxSet");
	}

	std::shared_ptr<KeypointSet> ExtractSubsetOperation::processPoints(std::shared_ptr<KeypointSet> points) const
	{
		return framesOf<KeypointsElement>(points, "KeypointSet");
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ExtractSubsetOperation);
