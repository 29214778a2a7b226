#pragma once

#include "ml/operations/intensity/GammaCorrectionOperation.h"
#include "ml/operations/random/RandomOperation.h"

#include <string>

namespace Quorvane::ML
{
	/// Gamma correction with a random gamma (registered as "RandomGammaCorrection"): each applied call draws
	/// gamma uniformly between 1 − r and 1 + r, r = "random_range", in single precision. A range that could
	/// draw a gamma of 0 or below (|r| ≥ 1) is refused at configuration.
	class RandomGammaCorrectionOperation : public RandomOperation<GammaCorrectionOperation>
	{
	public:
		explicit RandomGammaCorrectionOperation(double randomRange = 0.0, double probability = 1.0);

		using RandomOperation<GammaCorrectionOperation>::randomizeOperation;
		void randomizeOperation(const DataElement* reference) override;
		std::string parameterError() const override;

		OperationParameter<double> p_randomRange{"random_range", 0.0, this, ParamRequired::Yes};
	};
} // namespace Quorvane::ML
