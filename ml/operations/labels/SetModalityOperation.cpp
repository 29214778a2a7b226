/*
 * Tags a set with a modality in place and hands the same set back. Modalities other than label map
 * are set without looking at pixels or label names. For label maps the order matters: the value
 * range and channel count are tested first, then pixels are narrowed, the modality is set and the
 * names are attached. A set that fails a test is returned before any of those changes.
 */
#include "ml/operations/labels/SetModalityOperation.h"

#include "host/core/StringUtils.h"
#include "host/imagemath/LabelMaps.h"
#include "host/imaging/LabelDataComponent.h"
#include "host/imaging/SharedImageSet.h"

#include <algorithm>
#include <optional>

namespace Quorvane::ML
{
	SetModalityOperation::SetModalityOperation(Data::Modality modality, const std::vector<std::string>& labelNames)
	    : Operation("SetModalityOperation", ProcessingPolicy::Everything)
	{
		// Stored as its number, given also by its name.
		p_modality.setAttribute("values", String::join(Data::modalityNames(), ", "));
		p_modality = modality;
		p_modality.setDefault(modality);
		p_labelNames = labelNames;
	}

	std::shared_ptr<SharedImageSet> SetModalityOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		const Data::Modality modality = p_modality.value();
		if (modality != Data::LABEL)
		{
			images->setModality(modality);
			return images;
		}
		const auto& frames = images->images();
		// One frame of another pixel type is enough to make this false, and the set is then
		// examined or narrowed as a whole.
		const bool bytes =
		    std::all_of(frames.begin(), frames.end(), [](const auto& frame) { return frame->descriptor().pixelType == PixelType::UByte; });
		if (images->modality() != Data::LABEL)
		{
			// A map of another type whose values are all labels of 8 bits is the 8-bit map it holds, as the metrics
			// and run-sequence's targets take it.
			if (!bytes)
				if (const std::optional<ValuesBeyondBytes> beyond = valuesBeyondBytes(*images))
				{
					const std::string skipped = "Not all images are unsigned byte. Skipping setting the 'Label Map' modality to input set.";
					// Said once a run: the values differ from map to map.
					warnOperationUnexpectedBehaviourOnce(
					    skipped, skipped + " Its values " + beyond->text() +
					                 " do not fit in 8 bits (0 to 255), so geometric operations will interpolate it as an image, making "
					                 "values it does not hold; map its labels into 0 to 255 first (ReplaceLabelsValues).");
					return images;
				}
			// Tested before narrowing, so a set turned away here keeps its pixel type.
			if (images->img(-1)->descriptor().channels != 1)
			{
				warnOperationUnexpectedBehaviour("Won't set label map modality to multi-channel image.");
				return images;
			}
			if (!bytes)
				narrowToBytes(*images);
			// Replacing a known modality is worth a warning; a set with none yet is tagged
			// silently.
			if (images->modality() != Data::NA)
				warnOperationUnexpectedBehaviour("Replacing input image modality '" + Data::modalityString(images->modality()) +
				                                 "' with 'Label Map'.");
			images->setModality(Data::LABEL);
		}
		else if (!bytes && !valuesBeyondBytes(*images))
			narrowToBytes(*images);
		if (!p_labelNames.value().empty())
		{
			// The index in this list is the label value, so the background must come first: names
			// "a" and "b" give 0 "Background", 1 "a", 2 "b". A set that was a label map already
			// gets the names even when its values were too large to narrow.
			std::vector<std::string> names{"Background"};
			names.insert(names.end(), p_labelNames.value().begin(), p_labelNames.value().end());
			auto& labels = images->components().getOrCreate<LabelDataComponent>();
			for (size_t i = 0; i < names.size(); ++i)
			{
				const int value = static_cast<int>(i);
				labels.setLabelConfig(value, LabelDataComponent::defaultLabelConfig(value));
				labels.setLabelName(value, names[i]);
			}
		}
		return images;
	}
} // namespace Quorvane::ML
