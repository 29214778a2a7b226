#include "ml/operations/random/RandomInvertOperation.h"

namespace Quorvane::ML
{
	RandomInvertOperation::RandomInvertOperation(double probability)
	    : RandomOperation("RandomInvertOperation", std::make_unique<InvertOperation>(), probability)
	{
	}
} // namespace Quorvane::ML
