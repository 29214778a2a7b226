#pragma once

#include "ml/elements/SISBasedElement.h"

namespace Quorvane::ML
{
	/// Images with a spatial extent; no image of the set may be 1×1×1 (those are VectorElement's).
	class ImageElement : public SISBasedElement
	{
	public:
		explicit ImageElement(std::shared_ptr<SharedImageSet> images);

		ElementType type() const override { return ElementType::Image; }
		std::vector<std::shared_ptr<DataElement>> split() override;
		std::unique_ptr<DataElement> clone(CloneOptions options) const override;

		static std::unique_ptr<ImageElement> stack(const std::vector<std::shared_ptr<ImageElement>>& elements);
	};
} // namespace Quorvane::ML
