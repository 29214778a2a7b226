/*
 * Holds image sets as vectors: the constructor refuses images larger than one voxel, and clone and
 * stack build their results through it, so those are checked as well.
 */
#include "ml/elements/VectorElement.h"

#include "ml/support/Exceptions.h"
#include "ml/elements/ImageSetChecks.h"

namespace Quorvane::ML
{
	VectorElement::VectorElement(std::shared_ptr<SharedImageSet> images)
	    : SISBasedElement(std::move(images))
	{
		// Tests m_sis because images has been moved from; channels do not count, so 1x1x1 with 64
		// channels passes and 2x1x1 throws.
		if (detail::anyImage(*m_sis, [](int largest) { return largest >= 2; }))
			throw DataElementException(
			    "VectorElement can only be constructed from 0-D images (1x1x1, potentially with multiple channels).");
	}

	std::vector<std::shared_ptr<DataElement>> VectorElement::split()
	{
		return detail::wrapParts<VectorElement>(splitToSIS());
	}

	std::unique_ptr<DataElement> VectorElement::clone(CloneOptions options) const
	{
		return std::make_unique<VectorElement>(cloneToSIS(options));
	}

	std::unique_ptr<VectorElement> VectorElement::stack(const std::vector<std::shared_ptr<VectorElement>>& elements)
	{
		return std::make_unique<VectorElement>(stackToSIS({elements.begin(), elements.end()}));
	}
} // namespace Quorvane::ML
