#pragma once

#include "ml/operations/intensity/MRIBiasFieldGenerationOperation.h"
#include "ml/operations/random/RandomOperation.h"

#include <Eigen/Core>

#include <string>

namespace Quorvane::ML
{
	/// A bias field of random shape (registered as "RandomMRIBiasFieldGeneration"): an applied call draws, in
	/// double precision and whatever the data, the amplitude, the length scale, three distance-scaling
	/// components, three centre fractions from a beta distribution and whether the field is inverted. Every
	/// range is checked before the first draw, so a refused call leaves twin and generator as they were.
	class RandomMRIBiasFieldGenerationOperation : public RandomOperation<MRIBiasFieldGenerationOperation>
	{
	public:
		RandomMRIBiasFieldGenerationOperation(const Eigen::Vector2d& centerBetaDistParams = Eigen::Vector2d(1.0, 1.0),
		                                      // The factory's lower amplitude bound is 0.2 in single precision.
		                                      const Eigen::Vector2d& fieldAmplitudeRange = Eigen::Vector2d(double(0.2f), 0.5),
		                                      const Eigen::Vector2d& lengthScaleMmRange = Eigen::Vector2d(50.0, 400.0),
		                                      const Eigen::Vector2d& distanceScalingRange = Eigen::Vector2d(0.5, 1.0),
		                                      double invertProbability = 0.0, bool outputIsField = false, double probability = 1.0);
		~RandomMRIBiasFieldGenerationOperation() override;

		using RandomOperation<MRIBiasFieldGenerationOperation>::randomizeOperation;
		void randomizeOperation(const DataElement* reference) override;
		std::string parameterError() const override;
		/// Why the sampler cannot draw from the ranges (the text it throws), or empty.
		std::string rangeRefusal() const;

		OperationParameter<Eigen::Vector2d> p_centerBetaDistParams{"center_beta_dist_params", Eigen::Vector2d(1.0, 1.0), this,
		                                                           ParamRequired::Yes};
		OperationParameter<Eigen::Vector2d> p_fieldAmplitudeRange{"field_amplitude_random_range", Eigen::Vector2d(0.2, 0.5), this,
		                                                          ParamRequired::Yes};
		OperationParameter<Eigen::Vector2d> p_lengthScaleMmRange{"length_scale_mm_random_range", Eigen::Vector2d(50.0, 400.0), this,
		                                                         ParamRequired::Yes};
		OperationParameter<Eigen::Vector2d> p_distanceScalingRange{"distance_scaling_random_range", Eigen::Vector2d(0.5, 1.0), this,
		                                                           ParamRequired::Yes};
		OperationParameter<double> p_invertProbability{"invert_probability", 0.0, this, ParamRequired::Yes};
	};
} // namespace Quorvane::ML
