#include "host/imagemath/LabelMaps.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"

#include <fmt/core.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace Quorvane
{
	namespace
	{
		/// Whether the frame's stored values are its values, in a type that label maps of `values` keep.
		bool keptAsItIs(const ImageDescriptor& d, LabelMapValues values)
		{
			const bool plain = d.shift == 0.0 && d.scale == 1.0;
			return d.numberOfElements() == 0 ||
			       (plain && (d.pixelType == PixelType::UByte || (values == LabelMapValues::Kept && d.pixelType == PixelType::UShort)));
		}

		/// The lowest and highest value of the frame, and whether all of its values are whole numbers.
		struct ValueRange
		{
			double lowest;
			double highest;
			bool whole;
		};

		ValueRange rangeOf(const SharedImage& frame)
		{
			const ImageMath::Array<const SharedImage> values(frame);
			const auto [lowest, highest] = values.minMax();
			ValueRange range{lowest.minCoeff(), highest.maxCoeff(), true};
			// Within 0 to 65535 the cast is exact for whole values; NaN is no whole value either.
			if (range.lowest >= 0.0 && range.highest <= 65535.0)
				range.whole = (values != values.cast<int32_t>()).countNonZero().sum() == 0;
			else
				range.whole = false;
			return range;
		}

		/// The frame's values in `type`, with its mask and deformation.
		std::shared_ptr<SharedImage> convertedFrame(const SharedImage& frame, PixelType type)
		{
			const ImageMath::Array<const SharedImage> values(frame);
			std::shared_ptr<SharedImage> converted = type == PixelType::UByte ? values.evaluateIntoImage<uint8_t>()
			                                                                  : values.evaluateIntoImage<uint16_t>();
			converted->setMask(frame.mask());
			converted->setDeformation(frame.deformation());
			return converted;
		}

		void takeAsBytes(SharedImageSet& set, const std::string& path)
		{
			for (int i = 0; i < set.size(); ++i)
			{
				const SharedImage& frame = *set.get(i);
				if (keptAsItIs(frame.descriptor(), LabelMapValues::Bytes))
					continue;
				const ValueRange range = rangeOf(frame);
				const std::string frameText = set.size() > 1 ? " in frame " + std::to_string(i) : std::string();
				if (range.lowest < 0.0 || range.highest > 255.0)
					throw std::invalid_argument(fmt::format("the label map '{}' holds values from {} to {}{}; label maps hold 0 to 255", path,
					                                        range.lowest, range.highest, frameText));
				if (!range.whole)
					throw std::invalid_argument("the label map '" + path + "' holds values that are not whole numbers" + frameText +
					                            "; label maps hold whole numbers from 0 to 255");
				set.replace(i, convertedFrame(frame, PixelType::UByte));
			}
		}

		/// The frames of a set share one pixel type, as a file holds them: all of them are converted, or none. Only an
		/// 8-bit file becomes 8-bit: a map of wider values keeps the room to take label numbers up to 65535.
		void takeKeepingValues(SharedImageSet& set)
		{
			std::vector<int> converted;
			bool bytes = true;
			for (int i = 0; i < set.size(); ++i)
			{
				const SharedImage& frame = *set.get(i);
				if (keptAsItIs(frame.descriptor(), LabelMapValues::Kept))
					continue;
				const ValueRange range = rangeOf(frame);
				if (!range.whole)
					return;
				const PixelType held = frame.descriptor().pixelType;
				bytes = bytes && (held == PixelType::Byte || held == PixelType::UByte) && range.highest <= 255.0;
				converted.push_back(i);
			}
			const PixelType type = bytes ? PixelType::UByte : PixelType::UShort;
			for (int i : converted)
				set.replace(i, convertedFrame(*set.get(i), type));
		}
	} // namespace

	void takeAsLabelMaps(const DataList& data, const std::string& path, LabelMapValues values)
	{
		for (SharedImageSet* set : data.getImages())
		{
			if (values == LabelMapValues::Bytes)
				takeAsBytes(*set, path);
			else
				takeKeepingValues(*set);
			set->setModality(Data::LABEL);
		}
	}
} // namespace Quorvane
