#include "host/imagemath/LabelMaps.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"

#include <fmt/core.h>

#include <stdexcept>

namespace Quorvane
{
	void takeAsLabelMaps(const DataList& data, const std::string& path)
	{
		for (SharedImageSet* set : data.getImages())
		{
			for (int i = 0; i < set->size(); ++i)
			{
				const SharedImage& frame = *set->get(i);
				const ImageDescriptor& d = frame.descriptor();
				if ((d.pixelType == PixelType::UByte && d.shift == 0.0 && d.scale == 1.0) || d.numberOfElements() == 0)
					continue;
				const ImageMath::Array<const SharedImage> values(frame);
				const auto [lowest, highest] = values.minMax();
				const double lo = lowest.minCoeff(), hi = highest.maxCoeff();
				const std::string frameText = set->size() > 1 ? " in frame " + std::to_string(i) : std::string();
				if (lo < 0.0 || hi > 255.0)
					throw std::invalid_argument(
					    fmt::format("the label map '{}' holds values from {} to {}{}; label maps hold 0 to 255", path, lo, hi, frameText));
				// Within 0 to 255 the cast is exact for whole values; NaN is no whole value either.
				if ((values != values.cast<int32_t>()).countNonZero().sum() > 0)
					throw std::invalid_argument("the label map '" + path + "' holds values that are not whole numbers" + frameText +
					                            "; label maps hold whole numbers from 0 to 255");
				std::shared_ptr<SharedImage> bytes = values.evaluateIntoImage<uint8_t>();
				bytes->setMask(frame.mask());
				bytes->setDeformation(frame.deformation());
				set->replace(i, std::move(bytes));
			}
			set->setModality(Data::LABEL);
		}
	}
} // namespace Quorvane
