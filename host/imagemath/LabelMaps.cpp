#include "host/imagemath/LabelMaps.h"

#include "host/core/StringUtils.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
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

		bool fitsByte(double v)
		{
			return v >= 0.0 && v <= 255.0 && v == std::floor(v);
		}

		void sortOnce(std::vector<double>& values)
		{
			std::sort(values.begin(), values.end());
			values.erase(std::unique(values.begin(), values.end()), values.end());
		}

		/// Adds the values of the frame that no 8-bit label holds to `beyond`, each once, except NaN, of which `nan`
		/// says whether the frame holds one.
		void collectBeyondBytes(const SharedImage& frame, std::vector<double>& beyond, bool& nan)
		{
			const ImageDescriptor& d = frame.descriptor();
			const PixelType stored = storagePixelType(d.pixelType);
			if (stored == PixelType::Byte || stored == PixelType::UByte || stored == PixelType::Short || stored == PixelType::UShort)
			{
				// counts[v] for stored value v + the type's lowest: one pass, whatever the number of voxels.
				const std::vector<uint64_t> counts = ImageMath::valueCounts(*frame.mem());
				const double lowest = isSignedPixelType(stored) ? -double(counts.size() / 2) : 0.0;
				for (size_t v = 0; v < counts.size(); ++v)
					if (counts[v] && !fitsByte(d.storageToValue(lowest + double(v))))
						beyond.push_back(d.storageToValue(lowest + double(v)));
				return;
			}
			const std::unique_ptr<SharedImage> values = ImageMath::Array<const SharedImage>(frame).evaluateIntoImage<double>();
			const double* v = static_cast<const double*>(std::as_const(*values).mem()->data());
			std::vector<double> found;
			// Folded as it grows, so that a map of few values held by many voxels keeps few.
			size_t fold = size_t(1) << 16;
			for (uint64_t i = 0, n = values->descriptor().numberOfElements(); i < n; ++i)
				if (std::isnan(v[i]))
					nan = true;
				else if (!fitsByte(v[i]))
				{
					found.push_back(v[i]);
					if (found.size() >= fold)
					{
						sortOnce(found);
						fold = std::max(fold, 2 * found.size());
					}
				}
			sortOnce(found);
			beyond.insert(beyond.end(), found.begin(), found.end());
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

	std::string ValuesBeyondBytes::text() const
	{
		std::vector<std::string> shown;
		for (double v : smallest)
			shown.push_back(std::isnan(v) ? std::string("NaN") : fmt::format("{}", v));
		std::string listed = String::join(shown, ", ");
		if (count > smallest.size())
			listed += fmt::format(" and {} more", count - smallest.size());
		return fmt::format("{} ({} value{})", listed, count, count == 1 ? "" : "s");
	}

	std::optional<ValuesBeyondBytes> valuesBeyondBytes(const SharedImageSet& set)
	{
		constexpr size_t kShown = 5;
		std::vector<double> beyond;
		bool nan = false;
		for (int i = 0; i < set.size(); ++i)
		{
			const SharedImage& frame = *set.get(i);
			if (keptAsItIs(frame.descriptor(), LabelMapValues::Bytes))
				continue;
			const ValueRange range = rangeOf(frame);
			if (range.lowest >= 0.0 && range.highest <= 255.0 && range.whole)
				continue;
			collectBeyondBytes(frame, beyond, nan);
		}
		sortOnce(beyond);
		if (nan)
			beyond.push_back(std::numeric_limits<double>::quiet_NaN());
		if (beyond.empty())
			return std::nullopt;
		ValuesBeyondBytes out;
		out.count = beyond.size();
		out.smallest.assign(beyond.begin(), beyond.begin() + std::ptrdiff_t(std::min(kShown, beyond.size())));
		return out;
	}

	void narrowToBytes(SharedImageSet& set)
	{
		for (int i = 0; i < set.size(); ++i)
			if (!keptAsItIs(set.get(i)->descriptor(), LabelMapValues::Bytes))
				set.replace(i, convertedFrame(*set.get(i), PixelType::UByte));
	}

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
