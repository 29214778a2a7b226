#include "ml/operations/intensity/IntensityOperation.h"

#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/operations/intensity/MakeFloatOperation.h"
#if __has_include("host/imaging/DisplayOptions.h")
#include "host/imaging/DisplayOptions.h"
#define QV_HAS_DISPLAY_OPTIONS 1
#endif

#include <cmath>

namespace Quorvane::ML
{
	bool IntensityOperation::configure(const Properties& properties)
	{
		if (!Operation::configure(properties))
			return false;
		const std::string error = parameterError();
		if (error.empty())
			return true;
		QV_LOG_ERROR(logCategory(), "{}", error);
		return false;
	}

	std::string IntensityOperation::finiteError(const std::string& key, double value)
	{
		return std::isfinite(value) ? std::string() : "Parameter '" + key + "' must be a finite number";
	}

	std::string IntensityOperation::finiteError(const std::string& key, const std::vector<double>& values)
	{
		for (double v : values)
			if (!std::isfinite(v))
				return finiteError(key, v);
		return {};
	}

	void IntensityOperation::requireValidParameters() const
	{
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
		if (allFloat(*images))
			return images;
		warnOperationUnexpectedBehaviour("Input was not float - adding an implicit MakeFloatOperation.");
		MakeFloatOperation makeFloat;
		makeFloat.setComputingDevice(computingDevice());
		return makeFloat.processImages(std::move(images));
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
		d2.setWindowLevel(d2.window(), -d2.level());
		auto& d3 = images.components().getOrCreate<DisplayOptions3d>();
		d3.setWindowLevel(d3.window(), -d3.level());
#else
		(void)images;
#endif
	}
} // namespace Quorvane::ML
