/*
 * Picks a random subset of the configured axes and hands it to the wrapped flip operation. The
 * full list stays in the wrapper's own parameter, so each draw starts from it and not from the
 * last subset.
 */
#include "ml/operations/random/RandomAxisFlipOperation.h"

#include "ml/framework/OperationFactory.h"
#include "ml/operations/geometry/GeometrySupport.h"

namespace Quorvane::ML
{
	RandomAxisFlipOperation::RandomAxisFlipOperation(std::vector<std::string> axes, double probability)
	    : RandomOperation("RandomAxisFlipOperation", std::make_unique<AxisFlipOperation>(axes), probability)
	{
		p_axes = std::move(axes);
		setRandomizedParameters({&twin().p_axes});
	}

	bool RandomAxisFlipOperation::configure(const Properties& properties)
	{
		return RandomOperation::configure(properties) && GeometrySupport::checkAxes(p_axes.value(), logCategory());
	}

	void RandomAxisFlipOperation::randomizeOperation(const DataElement*)
	{
		std::vector<std::string> flipped;
		for (const std::string& axis : p_axes.value())
			if (randomGenerator().getUniformInteger(0, 1) == 0)
				flipped.push_back(axis);
		// Set even when no axis was picked, or the previous subset would be flipped again.
		setQuietly(twin().p_axes, std::move(flipped));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomAxisFlipOperation);
