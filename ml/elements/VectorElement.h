#pragma once

#include "ml/elements/SISBasedElement.h"

namespace Quorvane::ML
{
	/// 0-D images: every image of the set is 1×1×1 with any number of channels, one vector per frame.
	class VectorElement : public SISBasedElement
	{
	public:
		explicit VectorElement(std::shared_ptr<SharedImageSet> images);

		ElementType type() const override { return ElementType::Vector; }
		int dimension() const override { return 1; }
		std::vector<std::shared_ptr<DataElement>> split() override;
		std::unique_ptr<DataElement> clone(CloneOptions options) const override;

		static std::unique_ptr<VectorElement> stack(const std::vector<std::shared_ptr<VectorElement>>& elements);
	};
} // namespace Quorvane::ML
