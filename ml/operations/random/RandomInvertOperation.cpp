/*
 * Wraps an inversion so that it is applied with the given probability; no twin parameter is
 * registered as randomized.
 */
#include "ml/operations/random/RandomInvertOperation.h"

#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	RandomInvertOperation::RandomInvertOperation(double probability)
	    : RandomOperation("RandomInvertOperation", std::make_unique<InvertOperation>(), probability)
	{
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomInvertOperation);
