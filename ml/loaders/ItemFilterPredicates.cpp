#include "ml/loaders/ItemFilterPredicates.h"

#include "host/imagemath/ImageMath.h"
#include "ml/DataItem.h"
#include "ml/components/TargetTag.h"
#include "ml/elements/ImageElement.h"

#include <cmath>
#include <set>

namespace Quorvane::ML
{
	namespace
	{
		/// Zero in every channel, or not finite in one: a set with such sums carries no usable signal.
		bool isZeroOrNotFinite(const Eigen::VectorXd& sums)
		{
			if (sums.size() == 0)
				return true;
			for (Eigen::Index c = 0; c < sums.size(); ++c)
				if (!std::isfinite(sums[c]))
					return true;
			return std::sqrt(sums.squaredNorm()) == 0.0;
		}

		bool hasNonZeroImages(const DataItem& item, bool targets)
		{
			std::set<const ImageElement*> seen;
			for (const auto& [field, element] : item.elements())
			{
				const auto* image = dynamic_cast<const ImageElement*>(element.get());
				if (!image || !seen.insert(image).second)
					continue;
				const std::shared_ptr<SharedImageSet> set = image->sis();
				if (!set || isTarget(*set) != targets || set->size() == 0)
					continue;
				// Real-world intensities (stored / scale − shift), summed over every frame, one sum per channel.
				const Eigen::VectorXd sums = ImageMath::Array<const SharedImageSet>(*set).abs().sum();
				if (isZeroOrNotFinite(sums))
					return false;
			}
			return true;
		}
	} // namespace

	bool isNotEmpty(const DataItem& item)
	{
		return !item.empty();
	}

	bool hasNonZeroInputImage(const DataItem& item)
	{
		return hasNonZeroImages(item, false);
	}

	bool hasNonZeroTargetImage(const DataItem& item)
	{
		return hasNonZeroImages(item, true);
	}
} // namespace Quorvane::ML
