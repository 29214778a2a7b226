#pragma once

#include "ml/operations/intensity/AddRandomNoiseOperation.h"
#include "ml/operations/random/RandomOperation.h"

#include <Eigen/Core>

#include <string>

namespace Quorvane::ML
{
	/// Adds noise of a random strength (registered as "RandomAddRandomNoise"): each applied call draws the
	/// intensity |u|, u uniform between the two ends of "intensity_range", and a seed for the twin's noise, so
	/// that the wrapper's seed fixes the noise pattern too. The twin never skips: its own "probability" is 1.
	class RandomAddRandomNoiseOperation : public RandomOperation<AddRandomNoiseOperation>
	{
	public:
		explicit RandomAddRandomNoiseOperation(const std::string& type = "uniform",
		                                       const Eigen::Vector2d& intensityRange = Eigen::Vector2d::Zero(), double probability = 1.0);

		using RandomOperation<AddRandomNoiseOperation>::randomizeOperation;
		void randomizeOperation(const DataElement* reference) override;
		/// The probability's check, and a finite range.
		std::string parameterError() const override;

		OperationParameter<Eigen::Vector2d> p_intensityRange{"intensity_range", Eigen::Vector2d::Zero(), this, ParamRequired::Yes};
	};
} // namespace Quorvane::ML
