#include "ml/operations/intensity/IntensityOperation.h"

#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"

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
} // namespace Quorvane::ML
