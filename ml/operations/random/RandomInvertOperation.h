#pragma once

#include "ml/operations/intensity/InvertOperation.h"
#include "ml/operations/random/RandomOperation.h"

namespace Quorvane::ML
{
	/// Inverts the intensities with a probability, by default one half (registered as "RandomInvert"); nothing
	/// is drawn but the gate.
	class RandomInvertOperation : public RandomOperation<InvertOperation>
	{
	public:
		explicit RandomInvertOperation(double probability = 0.5);
	};
} // namespace Quorvane::ML
