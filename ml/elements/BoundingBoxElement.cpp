#include "ml/elements/BoundingBoxElement.h"

namespace Quorvane::ML
{
	BoundingBoxElement::BoundingBoxElement(const BoundingBoxSet& set)
	{
		setSet(std::make_shared<BoundingBoxSet>(set));
	}

	BoundingBoxElement::BoundingBoxElement(BoundingBoxSet&& set)
	{
		setSet(std::make_shared<BoundingBoxSet>(std::move(set)));
	}

	BoundingBoxElement::BoundingBoxElement(std::shared_ptr<BoundingBoxSet> set)
	{
		setSet(std::move(set));
	}

	int BoundingBoxElement::dimension() const
	{
		if (!m_set)
			return 0;
		for (const auto& frame : m_set->boxes)
		{
			bool any = false;
			bool flat = true;
			for (const auto& channel : frame)
				for (const Box& box : channel)
				{
					any = true;
					flat = flat && box.center.z() == 0.0 && box.extent.z() == 0.0;
				}
			if (any)
				return flat ? 2 : 3;
		}
		return 0;
	}
} // namespace Quorvane::ML
