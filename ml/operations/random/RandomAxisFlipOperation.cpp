#include "ml/operations/random/RandomAxisFlipOperation.h"

#include "host/core/StringUtils.h"
#include "ml/framework/OperationFactory.h"

#include <algorithm>

namespace Quorvane::ML
{
	RandomAxisFlipOperation::RandomAxisFlipOperation(std::vector<std::string> axes, double probability)
	    : RandomOperation("RandomAxisFlipOperation", std::make_unique<AxisFlipOperation>(axes), probability)
	{
		p_axes = std::move(axes);
		setRandomizedParameters({&twin().p_axes});
	}

	bool RandomAxisFlipOperation::validAxes(const std::vector<std::string>& axes)
	{
		return std::all_of(axes.begin(), axes.end(),
		                   [](const std::string& entry)
		                   {
			                   const std::string axis = String::toLower(entry);
			                   return axis == "x" || axis == "y" || axis == "z";
		                   });
	}

	bool RandomAxisFlipOperation::configure(const Properties& properties)
	{
		return RandomOperation::configure(properties) && validAxes(p_axes.value());
	}

	void RandomAxisFlipOperation::randomizeOperation(const DataElement*)
	{
		std::vector<std::string> flipped;
		for (const std::string& axis : p_axes.value())
			if (randomGenerator().getUniformInteger(0, 1) == 0)
				flipped.push_back(axis);
		setQuietly(twin().p_axes, std::move(flipped));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomAxisFlipOperation);
