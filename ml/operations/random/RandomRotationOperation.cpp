/*
 * Draws Euler angles symmetric around zero and hands them to the twin, which rotates. The angle
 * range accepts two notations, so configure() and configuration() handle that key themselves,
 * after the base class has dealt with the others.
 */
#include "ml/operations/random/RandomRotationOperation.h"

#include "ml/elements/DataElement.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/intensity/IntensityOperation.h"

namespace Quorvane::ML
{
	RandomRotationOperation::RandomRotationOperation(const Eigen::Vector3d& anglesRange, bool adjustSize, bool applyNow, double probability)
	    : RandomOperation("RandomRotationOperation", std::make_unique<RotationOperation>(Eigen::Vector3d::Zero(), adjustSize, applyNow),
	                      probability)
	{
		p_anglesRange = anglesRange;
		setManuallyConfiguredParameters({&p_anglesRange});
		setRandomizedParameters({&twin().p_angles});
	}

	RandomRotationOperation::~RandomRotationOperation() = default;

	bool RandomRotationOperation::configure(const Properties& properties)
	{
		if (!RandomOperation::configure(properties))
			return false;
		Eigen::Vector3d range;
		double single = 0.0;
		// The three-number form is tried first; a single 30 then becomes (0, 0, 30), a rotation
		// about z alone.
		if (!properties.param("angles_range", range))
		{
			if (!properties.param("angles_range", single))
			{
				configFailed("angles_range");
				return false;
			}
			range = Eigen::Vector3d(0.0, 0.0, single);
		}
		// Checked before the assignment, so a refused range leaves the previous one in place,
		// although the base class has already applied the other settings.
		if (!valuesAccepted(IntensityOperation::finiteError("angles_range", componentsOf(range))))
			return false;
		p_anglesRange = range;
		return true;
	}

	Properties RandomRotationOperation::configuration() const
	{
		Properties p = RandomOperation::configuration();
		// Written as three numbers whichever form was read, so a configured 30 comes back as (0,
		// 0, 30).
		p.setParam("angles_range", p_anglesRange.value());
		return p;
	}

	void RandomRotationOperation::randomizeOperation(const DataElement* reference)
	{
		if (!reference)
			return;
		const Eigen::Vector3f r = p_anglesRange.value().cast<float>();
		Eigen::Vector3d angles = Eigen::Vector3d::Zero();
		// A reference below three dimensions takes one draw instead of three, so the generator's
		// later values depend on the data's dimension.
		if (reference->dimension() >= 3)
		{
			angles.x() = double(randomGenerator().getUniformReal(-r.x(), r.x()));
			angles.y() = double(randomGenerator().getUniformReal(-r.y(), r.y()));
		}
		angles.z() = double(randomGenerator().getUniformReal(-r.z(), r.z()));
		twin().p_angles = angles;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomRotationOperation);
