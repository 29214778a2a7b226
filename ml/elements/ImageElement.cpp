#include "ml/elements/ImageElement.h"

#include "ml/support/Exceptions.h"
#include "ml/elements/ImageSetChecks.h"

namespace Quorvane::ML
{
	ImageElement::ImageElement(std::shared_ptr<SharedImageSet> images)
	    : SISBasedElement(std::move(images))
	{
		if (detail::anyImage(*m_sis, [](int largest) { return largest == 1; }))
			throw DataElementException(
			    "ImageElement cannot be constructed from 0-D images. For images with a 1x1x1 size, please use VectorElement instead.");
	}

	std::vector<std::shared_ptr<DataElement>> ImageElement::split()
	{
		return detail::wrapParts<ImageElement>(splitToSIS());
	}

	std::unique_ptr<DataElement> ImageElement::clone(CloneOptions options) const
	{
		return std::make_unique<ImageElement>(cloneToSIS(options));
	}

	std::unique_ptr<ImageElement> ImageElement::stack(const std::vector<std::shared_ptr<ImageElement>>& elements)
	{
		return std::make_unique<ImageElement>(stackToSIS({elements.begin(), elements.end()}));
	}
} // namespace Quorvane::ML
