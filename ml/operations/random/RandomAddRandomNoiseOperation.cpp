/*
 * Adds noise whose strength and pattern are redrawn each time randomizeOperation runs. The
 * constructor hands the noise operation to the base as its twin and names the two parameters that
 * the draws overwrite, and parameterError extends the base's check to the range.
 */
#include "ml/operations/random/RandomAddRandomNoiseOperation.h"

#include "ml/framework/OperationFactory.h"
#include "ml/operations/intensity/IntensityOperation.h"

#include <cmath>
#include <limits>

namespace Quorvane::ML
{
	RandomAddRandomNoiseOperation::RandomAddRandomNoiseOperation(const std::string& type, const Eigen::Vector2d& intensityRange,
	                                                             double probability)
	    : RandomOperation("RandomAddRandomNoiseOperation", std::make_unique<AddRandomNoiseOperation>(type, 0.0, 1.0), probability)
	{
		p_intensityRange = intensityRange;
		setRandomizedParameters({&twin().p_intensity, &twin().p_probability});
	}

	void RandomAddRandomNoiseOperation::randomizeOperation(const DataElement*)
	{
		const Eigen::Vector2d& range = p_intensityRange.value();
		// The absolute value comes after the draw, so a range from -2 to 1 gives strengths from 0
		// to 2, those below 1 twice as likely as those above.
		twin().p_intensity = std::abs(randomGenerator().getUniformReal(range[0], range[1]));
		twin().seedRandomEngine(randomGenerator().getUniformInteger<unsigned>(0u, std::numeric_limits<unsigned>::max()));
		twin().p_probability = 1.0;
	}

	std::string RandomAddRandomNoiseOperation::parameterError() const
	{
		std::string error = RandomOperation::parameterError();
		if (error.empty())
			error = IntensityOperation::finiteError("intensity_range", {p_intensityRange.value()[0], p_intensityRange.value()[1]});
		return error;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomAddRandomNoiseOperation);
