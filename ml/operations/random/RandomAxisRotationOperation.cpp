/*
 * Picks a random subset of the configured axes and a random angle for each, and hands both lists
 * to the wrapped rotation.
 */
#include "ml/operations/random/RandomAxisRotationOperation.h"

#include "ml/framework/OperationFactory.h"
#include "ml/operations/geometry/GeometrySupport.h"
#include "ml/operations/random/RandomAxisFlipOperation.h"

namespace Quorvane::ML
{
	RandomAxisRotationOperation::RandomAxisRotationOperation(std::vector<std::string> axes, double probability)
	    : RandomOperation("RandomAxisRotationOperation", std::make_unique<AxisRotationOperation>(axes, std::vector<int>{}), probability)
	{
		p_axes = std::move(axes);
		setRandomizedParameters({&twin().p_axes, &twin().p_angles});
	}

	bool RandomAxisRotationOperation::configure(const Properties& properties)
	{
		return RandomOperation::configure(properties) && GeometrySupport::checkAxes(p_axes.value(), logCategory());
	}

	void RandomAxisRotationOperation::randomizeOperation(const DataElement*)
	{
		std::vector<std::string> axes;
		std::vector<int> angles;
		for (const std::string& axis : p_axes.value())
		{
			if (randomGenerator().getUniformInteger(0, 1) == 1)
				continue;
			axes.push_back(axis);
			// Both lists grow together, so angle i belongs to axis i. For x, y, z the draws 1, 0,
			// 3, 0, 5 skip x and turn y by 180 and z by 270 degrees.
			angles.push_back(Angles[size_t(randomGenerator().getUniformInteger(0, 5))]);
		}
		// Between these two calls the twin's lists can differ in length.
		setQuietly(twin().p_axes, std::move(axes));
		setQuietly(twin().p_angles, std::move(angles));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomAxisRotationOperation);
