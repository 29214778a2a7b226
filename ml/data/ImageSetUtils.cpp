/*
 * Picks the image set that a data item's predictions refer to, copies float sets into plain
 * vectors, and builds new frame sets matching an existing one. The reference lookup runs from the
 * most explicit source to the least and stops at the first that applies. Frame building collects
 * all descriptors first, then allocates, then attaches each frame's matrix and modality in order.
 */
#include "ml/data/ImageSetUtils.h"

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
		// The temporary shared pointer is gone on return, so the raw pointer is usable only while
		// another owner keeps the set alive.
		return maybeGetSharedReferenceImage(item).get();
	}

	std::shared_ptr<const SharedImageSet> maybeGetSharedReferenceImage(const DataItem& item)
	{
		for (const DataComponentBase* component : item.components().components())
			if (const auto* reference = dynamic_cast<const ReferenceImageDataComponent*>(component))
				return reference->sharedReferenceImage();

		if (const ImageElement* only = item.getIfOnly<ImageElement>())
			return only->sis();

		// An element listed under several fields is counted once, so two fields sharing one
		// element give a single entry and no reference here.
		std::vector<const ImageElement*> elements;
		for (const auto& [field, element] : item.elements())
			if (const auto* image = dynamic_cast<const ImageElement*>(element.get());
			    image && std::find(elements.begin(), elements.end(), image) == elements.end())
				elements.push_back(image);
		if (elements.size() < 2)
			return nullptr;
		const auto candidate = elements.front()->sis();
		if (!candidate)
			return nullptr;
		// One element without images, or with a different frame count, rules out a reference. The
		// count is compared first so that get(i) stays in range for both sets.
		for (const ImageElement* element : elements)
		{
			const auto images = element->sis();
			if (!images || images->size() != candidate->size())
				return nullptr;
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
			// The range constructor copies the values, so the result does not depend on the
			// images' lifetime.
			out.emplace_back(values, values + mem->numberOfElements());
		}
		return out;
	}

	std::shared_ptr<SharedImageSet> newFramesLike(const SharedImageSet& images,
	                                              const std::function<ImageDescriptor(const SharedImage&)>& describe, bool onGpu)
	{
		const int n = images.size();
		// The callback runs here, one frame after another on the calling thread, so it need not be
		// thread-safe and may throw freely.
		std::vector<ImageDescriptor> descriptors;
		for (const auto& frame : images.images())
			descriptors.push_back(describe(*frame));
		std::vector<std::shared_ptr<SharedImage>> frames(static_cast<size_t>(n));
		if (onGpu)
		{
			for (int i = 0; i < n; ++i)
				frames[size_t(i)] = std::make_shared<SharedImage>(GpuImage::create(descriptors[size_t(i)]));
		}
		else
		{
			// An exception must not leave an OpenMP loop. Each iteration catches its own, and one
			// of them is rethrown after the loop.
			std::exception_ptr failure;
#pragma omp parallel for schedule(dynamic) if (n > 1)
			for (int i = 0; i < n; ++i)
			{
				try
				{
					// Each iteration writes only its own slot, so no lock is needed. The pixels
					// are uninitialized and must be written before they are read.
					frames[size_t(i)] =
					    std::make_shared<SharedImage>(MemImage::create(descriptors[size_t(i)], MemImage::Fill::Uninitialized));
				}
				catch (...)
				{
#pragma omp critical(qvNewFramesFailure)
					failure = std::current_exception();
				}
			}
			if (failure)
				std::rethrow_exception(failure);
		}
		std::shared_ptr<SharedImageSet> out = images.clone(SharedImageSet::CloneWithoutFrames);
		for (int i = 0; i < n; ++i)
		{
			frames[size_t(i)]->setMatrix(images.matrix(i));
			frames[size_t(i)]->setModality(images.get(i)->modality());
			out->add(std::move(frames[size_t(i)]));
		}
		return out;
	}
} // namespace Quorvane::ML
