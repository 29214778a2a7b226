#pragma once

#include "host/imaging/SharedImageSet.h"
#include "ml/elements/DataElement.h"

#include <memory>
#include <vector>

namespace Quorvane::ML
{
	/// Base of the elements that wrap a host image set; image i of the set is frame i of the batch.
	class SISBasedElement : public DataElement
	{
	public:
		/// Accepts image sets only.
		void setContent(std::shared_ptr<Data> content) override;
		/// Replaces the image set without checking its images.
		void setSis(std::shared_ptr<SharedImageSet> images);
		/// Null when the element holds no image set (after split()).
		std::shared_ptr<SharedImageSet> sis() const;

		/// 3 when the focus image has slices, 2 when it has rows, else 1; 0 without images.
		int dimension() const override;
		std::size_t batchSize() const override;

		/// Deep copy for CloneOptions::DeepCopy, otherwise the set's attributes and components without images.
		std::unique_ptr<SharedImageSet> cloneToSIS(CloneOptions options) const;
		/// One set per frame sharing the frame's image; per-frame source and licence records are cut to their
		/// frame. Empties the element.
		std::vector<std::shared_ptr<SharedImageSet>> splitToSIS();
		/// One set with the images of all elements, sharing them; the first set's attributes and components,
		/// source and licence records merged. Null for an empty list.
		static std::unique_ptr<SharedImageSet> stackToSIS(const std::vector<std::shared_ptr<SISBasedElement>>& elements);

	protected:
		explicit SISBasedElement(std::shared_ptr<SharedImageSet> images);

		SharedImageSet* m_sis = nullptr;
	};
} // namespace Quorvane::ML
