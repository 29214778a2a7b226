#include "ml/elements/KeypointsElement.h"

namespace Quorvane::ML
{
	KeypointsElement::KeypointsElement(const KeypointSet& set)
	{
		setSet(std::make_shared<KeypointSet>(set));
	}

	KeypointsElement::KeypointsElement(KeypointSet&& set)
	{
		setSet(std::make_shared<KeypointSet>(std::move(set)));
	}

	KeypointsElement::KeypointsElement(std::shared_ptr<KeypointSet> set)
	{
		setSet(std::move(set));
	}

	KeypointsElement::KeypointsElement(const PointCloud& cloud)
	{
		setSet(std::make_shared<KeypointSet>(KeypointSet::pointCloudsToKeypoints(std::vector<PointCloud>{cloud})));
	}

	int KeypointsElement::dimension() const
	{
		if (!m_set)
			return 0;
		return m_set->canBeShownIn2D3D().second ? 3 : 2;
	}
} // namespace Quorvane::ML
