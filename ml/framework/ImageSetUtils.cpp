/*
 * Finds the image that a prediction on an item refers to and offers small helpers for image sets.
 * The search goes from an explicit reference component to a single image element and then to
 * several elements that agree in geometry; the first stage that applies decides, even if it yields
 * null.
 */
#include "ml/framework/ImageSetUtils.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/components/ReferenceImageDataComponent.h"
#include "ml/elements/ImageElement.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace Quorvane::ML
{
	const SharedImageSet* maybeGetReferenceImage(const DataItem& item)
	{
		// The temporary shared pointer ends here, so the raw one is valid only while the item or
		// its component keeps the set.
		return maybeGetSharedReferenceImage(item).get();
	}

	std::shared_ptr<const SharedImageSet> maybeGetSharedReferenceImage(const DataItem& item)
	{
		for (const DataComponentBase* component : item.components().components())
			if (const auto* reference = dynamic_cast<const ReferenceImageDataComponent*>(component))
				return reference->sharedReferenceImage();

		if (const ImageElement* only = item.getIfOnly<ImageElement>())
			return only->sis();

		std::vector<const ImageElement*> elements;
		for (const auto& [field, element] : item.elements())
			if (const auto* image = dynamic_cast<const ImageElement*>(element.get());
			    image && std::find(elements.begin(), elements.end(), image) == elements.end())
				elements.push_back(image);
		// An element stored under two fields was listed once, so two here means two distinct
		// elements.
		if (elements.size() < 2)
			return nullptr;
		const auto candidate = elements.front()->sis();
		if (!candidate)
			return nullptr;
		for (const ImageElement* element : elements)
		{
			const auto images = element->sis();
			if (!images || images->size() != candidate->size())
				return nullptr;
			// The equal sizes tested above let index i serve both sets; the same grids in another
			// order give null.
			for (int i = 0; i < images->size(); ++i)
				if (!images->get(i)->descriptorWorld().isSpatiallyCompatible(candidate->get(i)->descriptorWorld()))
					return nullptr;
		}
		return candidate;
	}

	bool isSemanticSegmentationMap(const SharedImageSet& images)
	{
		return images.modality() == Data::LABEL;
	}

	std::vector<std::vector<float>> convertSharedImageSetToVectors(const SharedImageSet& images)
	{
		std::vector<std::vector<float>> out;
		out.reserve(static_cast<size_t>(images.size()));
		for (int i = 0; i < images.size(); ++i)
		{
			const MemImage* mem = images.mem(i);
			if (!mem || mem->descriptor().pixelType != PixelType::Float)
				throw std::runtime_error("convertSharedImageSetToVectors input must be float");
			const auto* values = static_cast<const float*>(mem->data());
			// Copies the values, so the result does not depend on the set's lifetime.
			out.emplace_back(values, values + mem->numberOfElements());
		}
		return out;
	}
} // namespace Quorvane::ML
