/*
 * Replaces the wrapped gamma correction's gamma by a random one around 1, without looking at the
 * reference. parameterError checks the range with the same single-precision arithmetic that the
 * draw uses.
 */
#include "ml/operations/random/RandomGammaCorrectionOperation.h"

#include "ml/framework/OperationFactory.h"
#include "ml/operations/intensity/IntensityOperation.h"

#include <cmath>

namespace Quorvane::ML
{
	RandomGammaCorrectionOperation::RandomGammaCorrectionOperation(double randomRange, double probability)
	    : RandomOperation("RandomGammaCorrectionOperation", std::make_unique<GammaCorrectionOperation>(1.0), probability)
	{
		p_randomRange = randomRange;
		setRandomizedParameters({&twin().p_gamma});
	}

	void RandomGammaCorrectionOperation::randomizeOperation(const DataElement*)
	{
		// A "random_range" of 0.2 gives a gamma between 0.8 and 1.2.
		const float r = static_cast<float>(p_randomRange.value());
		twin().p_gamma = double(randomGenerator().getUniformReal(1.0f - r, 1.0f + r));
	}

	// The first error found is the one returned. Rounding matters at the limit: 0.99999999 becomes
	// 1 in single precision, which puts the lower bound at 0 and is refused.
	std::string RandomGammaCorrectionOperation::parameterError() const
	{
		std::string error = RandomOperation::parameterError();
		if (error.empty())
			error = IntensityOperation::finiteError("random_range", p_randomRange.value());
		// The bounds are formed in single precision, as they are drawn.
		if (error.empty() && !(1.0f - std::abs(static_cast<float>(p_randomRange.value())) > 0.0f))
			error = "Parameter 'random_range' must be below 1, so that gamma stays above 0";
		return error;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomGammaCorrectionOperation);
