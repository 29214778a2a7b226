/*
 * Derives a full target size for each frame from one reference axis and passes it to an inner
 * operation that resamples to fixed dimensions. The constructor and configure both check that axis
 * and targets fit together; processImages then settles the axis, computes a scale per frame and
 * collects the resampled frames in a new set. The inner operation is reconfigured for every frame,
 * so processImages calls on one object share its state.
 */
#include "ml/operations/geometry/ResampleKeepingAspectRatioOperation.h"

#include "host/core/Log.h"
#include "host/imaging/ImageAllocation.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kAxisRequired = "keep_aspect_ratio_wrt is required, accepted values are x, y or z.";
	}

	std::atomic<bool> ResampleKeepingAspectRatioOperation::m_warningWasShownAboutAllThreeDimsSpecified{false};

	ResampleKeepingAspectRatioOperation::ResampleKeepingAspectRatioOperation(const std::string& keepAspectRatioWrt,
	                                                                         std::optional<int> x, std::optional<int> y,
	                                                                         std::optional<int> z)
	    : Operation("ResampleKeepingAspectRatioOperation", ProcessingPolicy::Everything)
	    , m_resampleDims(std::make_unique<ResampleDimsOperation>(Eigen::Vector3i::Ones()))
	{
		p_keepAspectRatioWrt = keepAspectRatioWrt;
		p_targetDimX = x;
		p_targetDimY = y;
		p_targetDimZ = z;
		// Runs once all four values are set. The default arguments pass, as an empty axis with
		// three targets is accepted.
		checkParams();
	}

	ResampleKeepingAspectRatioOperation::~ResampleKeepingAspectRatioOperation() = default;

	bool ResampleKeepingAspectRatioOperation::configure(const Properties& properties)
	{
		const bool ok = Operation::configure(properties);
		// Runs even when the base returned false, so a bad combination throws instead of giving a
		// result.
		checkParams();
		return ok;
	}

	int ResampleKeepingAspectRatioOperation::specifiedCount() const
	{
		return int(p_targetDimX.value().has_value()) + int(p_targetDimY.value().has_value()) + int(p_targetDimZ.value().has_value());
	}

	std::optional<char> ResampleKeepingAspectRatioOperation::determineKeepAspectRatioWrt() const
	{
		const std::string& wrt = p_keepAspectRatioWrt.value();
		if (wrt.size() == 1)
			return wrt[0];
		if (!wrt.empty())
			return std::nullopt;
		// With three targets the axis hardly matters: 'x' yields a scale, but no extent uses it.
		// With one target, that axis is the reference. With none or two the choice stays open.
		const int n = specifiedCount();
		if (n == 3)
			return 'x';
		if (n != 1)
			return std::nullopt;
		// Tests whether a target is present, not its value, so a target of 0 counts as given.
		return p_targetDimX.value() ? 'x' : (p_targetDimY.value() ? 'y' : 'z');
	}

	void ResampleKeepingAspectRatioOperation::checkParams() const
	{
		const std::string& wrt = p_keepAspectRatioWrt.value();
		const int n = specifiedCount();
		// Comes before the single-letter branch, which would otherwise accept a named axis with
		// three targets.
		if (n == 3 && !wrt.empty())
			throwOperationError(fmt::format("keep_aspect_ratio_wrt {} was not needed since all of the target dimensions are specified. "
			                                "Please consider using ResampleDims directly for better performance",
			                                wrt));
		if (wrt.size() == 1)
		{
			const char axis = wrt[0];
			if (axis != 'x' && axis != 'y' && axis != 'z')
				throwOperationError(fmt::format("keep_aspect_ratio_wrt {} specified, but accepted values are x, y or z.", axis));
			// The letter has been checked above, so getTargetDim cannot throw for an unknown axis
			// here.
			if (!getTargetDim(axis))
				throwOperationError(
				    fmt::format("Requested to keep aspect ratio with respect to {}, but dimension for {} was not specified", axis, axis));
			return;
		}
		if (wrt.empty() && (n == 3 || n == 1))
			return;
		// Reached by a text of several characters, or by an empty one with no target or two.
		throwOperationError(kAxisRequired);
	}

	std::optional<int> ResampleKeepingAspectRatioOperation::getTargetDim(char axis) const
	{
		switch (axis)
		{
		case 'x':
			return p_targetDimX.value();
		case 'y':
			return p_targetDimY.value();
		case 'z':
			return p_targetDimZ.value();
		default:
			throwOperationError(fmt::format("Cannot return target dim for unknown axis: {}", axis));
		}
	}

	int ResampleKeepingAspectRatioOperation::getReferenceDim(char axis, const SharedImage& frame) const
	{
		const ImageDescriptor& d = frame.descriptor();
		switch (axis)
		{
		case 'x':
			return d.width;
		case 'y':
			return d.height;
		case 'z':
			// At least 1, because processImages divides by this value.
			return std::max(d.slices, 1);
		default:
			throwOperationError(fmt::format("Cannot return reference dim for unknown axis: {}", axis));
		}
	}

	std::shared_ptr<SharedImageSet> ResampleKeepingAspectRatioOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		// exchange returns the old value, so one caller logs even when several arrive together.
		// The count is tested first, so sets with fewer targets leave the flag alone.
		if (specifiedCount() == 3 && !m_warningWasShownAboutAllThreeDimsSpecified.exchange(true))
			QV_LOG_WARN("", "All of x, y and z are specified: please use ResampleDims directly for better performance.");

		// The parameters are public and may have changed since checkParams ran, so axis and target
		// are tested again.
		const std::optional<char> axis = determineKeepAspectRatioWrt();
		if (!axis)
			throwOperationError("Cannot return target dim for unknown axis: ");
		const std::optional<int> target = getTargetDim(*axis);
		if (!target)
			throwOperationError(fmt::format("Cannot return target dim for unknown axis: {}", *axis));

		// Starting from the inner operation's own configuration means that only "target_dims"
		// differs between frames.
		Properties settings = m_resampleDims->configuration();
		std::shared_ptr<SharedImageSet> result = images->clone(SharedImageSet::CloneWithoutFrames);
		// Holds one frame at a time, since the inner operation gives all frames of a set the same
		// size.
		auto working = std::shared_ptr<SharedImageSet>(images->clone(SharedImageSet::CloneWithoutFrames));
		for (int i = 0; i < images->size(); ++i)
		{
			const std::shared_ptr<SharedImage> frame = images->getShared(i);
			working->add(frame);
			// For a 256 x 201 x 1 frame with only x = 128 given, s is 0.5: x takes 128, y becomes
			// trunc(100.5) = 100, and z becomes trunc(0.5) = 0, raised to 1. The lower limit of 1
			// also applies to given targets.
			const double s = double(*target) / double(getReferenceDim(*axis, *frame));
			const ImageDescriptor& d = frame->descriptor();
			// Scaled in floating point and checked before they become an image's int extents.
			auto size = [s](const std::optional<int>& given, int own) { return std::max(given ? double(*given) : std::trunc(s * own), 1.0); };
			const Eigen::Vector3i dims = checkedDimensions(Eigen::Vector3d(size(p_targetDimX.value(), d.width), size(p_targetDimY.value(), d.height),
			                                                               size(p_targetDimZ.value(), std::max(d.slices, 1))),
			                                               d);
			// The key must match the parameter name that ResampleDimsOperation declares.
			settings.setParam("target_dims", dims);
			m_resampleDims->configure(settings);
			const std::shared_ptr<SharedImageSet> resampled = m_resampleDims->processImages(working);
			// One frame went in, so exactly one must come out; otherwise result would no longer
			// match the input frame for frame.
			if (!resampled || resampled->size() != 1)
				throwOperationError(fmt::format("Resampling frame {} failed", i));
			result->add(resampled->getShared(-1));
			// Without this the next pass would resample two frames and fail the size check above.
			working->clear();
		}
		return result;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ResampleKeepingAspectRatioOperation);
