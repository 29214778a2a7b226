/*
 * Replaces each intensity x by (x + shift) / scale in place, with one pair of numbers for all
 * channels or one pair per channel. processImages checks the list sizes against every frame, has
 * warnOfRounding measure the loss on integer frames, and only then writes. The measuring must come
 * first because it applies the same formula to the pixels as they were before the change.
 */
#include "ml/operations/intensity/AdjustShiftScaleOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quorvane::ML
{
	namespace
	{
		// Both the early exit and the recording of the rounding warning use this key, so they must
		// stay the same.
		const char* const kRoundingKey = "rounding";
	}

	AdjustShiftScaleOperation::AdjustShiftScaleOperation(std::vector<double> shift, std::vector<double> scale)
	    : IntensityOperation("AdjustShiftScaleOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_shift = std::move(shift);
		p_scale = std::move(scale);
	}

	std::string AdjustShiftScaleOperation::parameterError() const
	{
		std::string error = finiteError("shift", p_shift.value());
		if (error.empty())
			error = finiteError("scale", p_scale.value());
		const auto& scale = p_scale.value();
		// Scale is a divisor, so 0 is refused, and -0.0 with it because the two compare equal.
		// Negative scales pass.
		if (error.empty() && std::find(scale.begin(), scale.end(), 0.0) != scale.end())
			error = "Parameter 'scale' must not hold 0";
		return error;
	}

	std::string AdjustShiftScaleOperation::listError(int channels) const
	{
		const size_t shifts = p_shift.value().size(), scales = p_scale.value().size();
		if (shifts != 1 && shifts != size_t(channels))
			return "the size of 'shift' must be 1 or match the image channels";
		if (scales != 1 && scales != size_t(channels))
			return "the size of 'scale' must be 1 or match the image channels";
		// Needed beside the two checks above: with 3 channels, one shift and three scales pass
		// both of them. Callers can then tell the single-pair case from the size of 'shift' alone.
		if (shifts != scales)
			return "the size of 'shift' and 'scale' must be equal";
		return {};
	}

	void AdjustShiftScaleOperation::warnOfRounding(const SharedImageSet& images) const
	{
		// Measuring goes through the pixels, so it is skipped once the warning was given, unless
		// unexpected behaviour is to be an error, which must be found on every call.
		if (!errorOnUnexpectedBehaviour() && m_warnedKeys.count(kRoundingKey))
			return;
		const auto& shift = p_shift.value();
		const auto& scale = p_scale.value();
		// Whole shifts and unit scales keep whole numbers whole (in frames without an intensity mapping of their own).
		const bool keepsWhole = std::all_of(shift.begin(), shift.end(), [](double v) { return v == std::round(v); }) &&
		                        std::all_of(scale.begin(), scale.end(), [](double v) { return std::abs(v) == 1.0; });
		using namespace ImageMath;
		double changed = 0.0, total = 0.0, lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
		PixelType type = PixelType::Float;
		for (const auto& frame : images.images())
		{
			const ImageDescriptor& d = frame->descriptor();
			// Skipped frames do not enter the total either, so float frames in a mixed set cannot
			// dilute the share of changed values.
			if (!isIntegerPixelType(d.pixelType) || (keepsWhole && d.shift == 0.0 && d.scale == 1.0))
				continue;
			type = d.pixelType;
			const Array<const SharedImage> x(*frame);
			auto count = [&](const auto& result)
			{
				// A stored value is whole when the result in the frame's stored units is.
				const auto stored = ((result + d.shift) * d.scale).forceCPU();
				// Marks with 1 the values that rounding would change: with scale 2 and no shift, a
				// stored 5 becomes 2.5 and counts, while 6 becomes 3 and does not. Infinities and
				// NaN are left out.
				const auto notWhole = unaryLambda(
				    stored, [](double v) { return std::isfinite(v) && v != std::round(v) ? 1.0 : 0.0; },
				    [](const std::string& a) { return "float((" + a + ") != floor((" + a + ") + 0.5))"; });
				changed += notWhole.sum().sum();
				const auto [lo, hi] = result.forceCPU().minMax();
				lowest = std::min(lowest, lo.minCoeff());
				highest = std::max(highest, hi.maxCoeff());
			};
			if (shift.size() == 1)
				count((x + shift[0]) / scale[0]);
			else
				count((x + shift) / scale);
			total += double(d.numberOfElements());
		}
		// Warns only above half: 50 changed values of 100 stay silent, 51 do not. A total of 0
		// returns here, before the percentage divides by it.
		if (!(total > 0.0) || !(changed > total / 2.0))
			return;
		warnOperationUnexpectedBehaviourOnce(
		    kRoundingKey,
		    fmt::format(
		        "AdjustShiftScale keeps the pixel type, and rounding to {} changes {:.0f} % of the values: the results, from {:g} to "
		        "{:g}, are stored as whole numbers. Put MakeFloat before it to keep them.",
		        pixelTypeDescription(type), 100.0 * changed / total, lowest, highest));
	}

	std::shared_ptr<SharedImageSet> AdjustShiftScaleOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		requireValidParameters();
		// Every frame is checked before any is written.
		for (const auto& frame : images->images())
		{
			const std::string error = listError(frame->descriptor().channels);
			if (!error.empty())
				throwOperationError(error);
		}
		warnOfRounding(*images);
		prepareInputForDevice(*images);
		// x stands for the caller's set, so assigning to it writes the frames themselves. With
		// shifts {0, 10} and scales {1, 2}, a pixel (4, 4) becomes (4, 7).
		ImageMath::Array<SharedImageSet> x(*images);
		const auto& shift = p_shift.value();
		const auto& scale = p_scale.value();
		if (shift.size() == 1)
			x = (x + shift[0]) / scale[0];
		else
			x = (x + shift) / scale;
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(AdjustShiftScaleOperation);
