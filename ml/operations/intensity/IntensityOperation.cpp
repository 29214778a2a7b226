/*
 * Supplies what the intensity operations share: parameter checks built on one virtual function,
 * conversion to float, order statistics and display settings. A check returns a text in which
 * empty means accepted; configure turns a refusal into false, requireValidParameters into an
 * exception. For order statistics, countValues tabulates values and counts, quantileRank turns a
 * fraction into a rank, and valueAtRank walks the sorted counts to it.
 */
#include "ml/operations/intensity/IntensityOperation.h"

#include "host/core/Log.h"
#include <fmt/core.h>
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/operations/intensity/MakeFloatOperation.h"
#if __has_include("host/imaging/DisplayOptions.h")
#include "host/imaging/DisplayOptions.h"
// Without that header the two display functions below compile to bodies that do nothing.
#define QV_HAS_DISPLAY_OPTIONS 1
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace Quorvane::ML
{
	bool IntensityOperation::configure(const Properties& properties)
	{
		// The base comes first and short-circuits, so parameterError never judges values whose
		// configuration failed.
		return Operation::configure(properties) && valuesAccepted(parameterError());
	}

	std::string IntensityOperation::finiteError(const std::string& key, double value)
	{
		return std::isfinite(value) ? std::string() : fmt::format("Parameter '{}' must be a finite number, got {}", key, value);
	}

	std::string IntensityOperation::finiteError(const std::string& key, const std::vector<double>& values)
	{
		// Stops at the first bad entry and names only the key, not the index; an empty list
		// passes.
		for (double v : values)
			if (!std::isfinite(v))
				return finiteError(key, v);
		return {};
	}

	std::string IntensityOperation::glslFloat(float value)
	{
		std::string text = fmt::format("{}", value);
		// 2.0f formats as "2", an integer literal in GLSL, and needs the suffix; "1e+20" is
		// already a float literal.
		if (text.find_first_of(".e") == std::string::npos)
			text += ".0";
		// Without parentheses, a minus sign written directly before "-1.5" would form the token
		// "--".
		return value < 0.0f ? "(" + text + ")" : text;
	}

	void IntensityOperation::requireValidParameters() const
	{
		// The call is virtual, so the derived class's rules run on the values held now.
		const std::string error = parameterError();
		if (!error.empty())
			throwOperationError(error);
	}

	void IntensityOperation::forEachSelectedFrame(SharedImageSet& images, const std::function<void(SharedImage&)>& f)
	{
		const Selection selection = images.selection();
		for (int i = 0; i < images.size(); ++i)
			if (selection.isSelected(i, Selection::EmptyIsAll))
				f(*images.get(i));
	}

	std::shared_ptr<SharedImageSet> IntensityOperation::floatInput(std::shared_ptr<SharedImageSet> images) const
	{
		// The set must not be null; an empty one counts as float and comes back unchanged.
		if (allFloat(*images))
			return images;
		warnOperationUnexpectedBehaviour("Input was not float - adding an implicit MakeFloatOperation.");
		MakeFloatOperation makeFloat;
		makeFloat.setComputingDevice(computingDevice());
		return makeFloat.processImages(std::move(images));
	}

	std::optional<IntensityOperation::ValueCounts> IntensityOperation::countValues(const SharedImage& frame)
	{
		const ImageDescriptor& d = frame.descriptor();
		int lowest = 0, values = 0;
		switch (d.pixelType)
		{
		case PixelType::UByte:
			values = 256;
			break;
		case PixelType::Byte:
			lowest = -128, values = 256;
			break;
		case PixelType::UShort:
			values = 65536;
			break;
		case PixelType::Short:
			lowest = -32768, values = 65536;
			break;
		default:
			return std::nullopt;
		}
		// The half-unit edges centre bins of width 1 on the integers: for Byte they run from
		// -128.5 to 127.5, so -128 lands in bin 0 and 127 in bin 255.
		ValueCounts out;
		// Raw value v falls in bin v − lowest.
		for (const auto& h : ImageMath::Array<const SharedImage>(frame, true).histogram(values, lowest - 0.5, lowest + values - 0.5))
			out.counts.push_back(h.counts);

		// Every raw value converted by the same assignment as the frame's, so the values match bit for bit.
		ImageDescriptor all(d.pixelType, values, 1, 1, 1);
		all.shift = d.shift;
		all.scale = d.scale;
		SharedImage raw(MemImage::create(all));
		// Pixel v gets raw value lowest + v, the order of the histogram bins, so one index serves
		// both values and counts.
		auto fill = [&](auto* p)
		{
			for (int v = 0; v < values; ++v)
				p[v] = static_cast<std::remove_pointer_t<decltype(p)>>(lowest + v);
		};
		void* data = raw.mem()->data();
		if (d.pixelType == PixelType::UByte)
			fill(static_cast<uint8_t*>(data));
		else if (d.pixelType == PixelType::Byte)
			fill(static_cast<int8_t*>(data));
		else if (d.pixelType == PixelType::UShort)
			fill(static_cast<uint16_t*>(data));
		else
			fill(static_cast<int16_t*>(data));
		SharedImage converted(MemImage::create(ImageDescriptor(PixelType::Float, values, 1, 1, 1)));
		ImageMath::Array<SharedImage> target(converted);
		target = ImageMath::Array<const SharedImage>(raw);
		const auto* f = static_cast<const float*>(converted.mem()->data());
		out.values.assign(f, f + values);
		// A mapping that makes NaN (an infinite scale times 0) leaves those values out, as selection does.
		for (int v = 0; v < values; ++v)
			if (std::isnan(out.values[size_t(v)]))
				for (auto& channel : out.counts)
					channel[size_t(v)] = 0;
		return out;
	}

	double IntensityOperation::valueAtRank(std::vector<std::pair<double, uint64_t>> counted, uint64_t rank)
	{
		// No value may be NaN, even with count 0, because sorting needs a strict order. With (5,
		// 2) and (7, 3), rank 3 passes the two fives, becomes 1 and yields 7.
		std::sort(counted.begin(), counted.end());
		for (const auto& [value, count] : counted)
		{
			if (rank < count)
				return value;
			rank -= count;
		}
		return std::numeric_limits<double>::quiet_NaN();
	}

	uint64_t IntensityOperation::quantileRank(double q, uint64_t n)
	{
		// q must not be negative. For n = 5, q = 0.5 gives rank 2, and q = 1 gives 5, capped to 4;
		// n = 0 gives 0.
		return std::min<uint64_t>(static_cast<uint64_t>(std::floor(q * double(n))), n > 0 ? n - 1 : 0);
	}

	bool IntensityOperation::allFloat(const SharedImageSet& images)
	{
		for (const auto& frame : images.images())
			if (frame->descriptor().pixelType != PixelType::Float)
				return false;
		return true;
	}

	void IntensityOperation::setWindowLevel(SharedImageSet& images, double window, double level)
	{
#ifdef QV_HAS_DISPLAY_OPTIONS
		images.components().getOrCreate<DisplayOptions2d>().setWindowLevel(window, level);
		images.components().getOrCreate<DisplayOptions3d>().setWindowLevel(window, level);
#else
		(void)images, (void)window, (void)level;
#endif
	}

	void IntensityOperation::negateDisplayLevel(SharedImageSet& images)
	{
#ifdef QV_HAS_DISPLAY_OPTIONS
		auto& d2 = images.components().getOrCreate<DisplayOptions2d>();
		// Each view keeps its own window: window 400 at level 40 spans -160 to 240, and afterwards
		// -240 to 160, matching negated intensities.
		d2.setWindowLevel(d2.window(), -d2.level());
		auto& d3 = images.components().getOrCreate<DisplayOptions3d>();
		d3.setWindowLevel(d3.window(), -d3.level());
#else
		(void)images;
#endif
	}
} // namespace Quorvane::ML
