/*
 * Draws the parameters of a bias field and writes them into the owned twin, which then processes
 * the item. The base class's process() makes the probability draw first, then calls the sampler,
 * then runs the twin. The range rules live in rangeRefusal(), shared by parameterError(), which
 * rejects bad values during configure(), and by the sampler, which throws. Calls to the generator
 * follow a fixed order, so reordering them changes what a given seed produces.
 */
#include "ml/operations/random/RandomMRIBiasFieldGenerationOperation.h"

#include "ml/framework/OperationFactory.h"
#include "ml/operations/intensity/IntensityOperation.h"

namespace Quorvane::ML
{
	// The twin's starting shape values are placeholders, since an applied call overwrites the five
	// parameters listed as randomized. The output-is-field flag is not among them: it keeps the
	// value given here and stays in the exported configuration.
	RandomMRIBiasFieldGenerationOperation::RandomMRIBiasFieldGenerationOperation(
	    const Eigen::Vector2d& centerBetaDistParams, const Eigen::Vector2d& fieldAmplitudeRange, const Eigen::Vector2d& lengthScaleMmRange,
	    const Eigen::Vector2d& distanceScalingRange, double invertProbability, bool outputIsField, double probability)
	    : RandomOperation("RandomMRIBiasFieldGenerationOperation",
	                      std::make_unique<MRIBiasFieldGenerationOperation>(100.0, 0.4, Eigen::Vector3d::Constant(0.25),
	                                                                        Eigen::Vector3d::Ones(), false, false),
	                      probability)
	{
		p_centerBetaDistParams = centerBetaDistParams;
		p_fieldAmplitudeRange = fieldAmplitudeRange;
		p_lengthScaleMmRange = lengthScaleMmRange;
		p_distanceScalingRange = distanceScalingRange;
		p_invertProbability = invertProbability;
		twin().p_outputIsField = outputIsField;
		setRandomizedParameters(
		    {&twin().p_center, &twin().p_fieldAmplitude, &twin().p_lengthScaleMm, &twin().p_distanceScaling, &twin().p_invertField});
	}

	RandomMRIBiasFieldGenerationOperation::~RandomMRIBiasFieldGenerationOperation() = default;

	// Ranges passed to the constructor or assigned directly have not gone through
	// parameterError(), so the sampler checks them again itself.
	void RandomMRIBiasFieldGenerationOperation::randomizeOperation(const DataElement*)
	{
		const Eigen::Vector2d beta = p_centerBetaDistParams.value();
		const Eigen::Vector2d amplitude = p_fieldAmplitudeRange.value();
		const Eigen::Vector2d length = p_lengthScaleMmRange.value();
		const Eigen::Vector2d scaling = p_distanceScalingRange.value();
		const double invert = p_invertProbability.value();
		// Every check comes before the first draw, the inversion's too.
		if (const std::string refusal = rangeRefusal(); !refusal.empty())
			throwOperationError(refusal);

		Random::Generator& g = randomGenerator();
		twin().p_fieldAmplitude = g.getUniformReal(amplitude[0], amplitude[1]);
		twin().p_lengthScaleMm = g.getUniformReal(length[0], length[1]);
		// The three components are drawn separately, so scaling can differ per axis; the vector is
		// set in one go, with its change signal blocked.
		Eigen::Vector3d distance;
		for (int a = 0; a < 3; ++a)
			distance[a] = g.getUniformReal(scaling[0], scaling[1]);
		setQuietly(twin().p_distanceScaling, distance);
		Eigen::Vector3d center;
		for (int a = 0; a < 3; ++a)
			center[a] = g.getBeta(beta[0], beta[1]);
		setQuietly(twin().p_center, center);
		// This draw is made even for a probability of 0, so the sequence of draws does not depend
		// on the setting. The strict comparison means 0 never inverts.
		twin().p_invertField = g.getUniformReal(0.0, 1.0) < invert;
	}

	std::string RandomMRIBiasFieldGenerationOperation::rangeRefusal() const
	{
		// Testing the smaller of the two entries covers both: (0.0, 1.0) is refused because 0.0 is
		// not above zero.
		if (!(p_centerBetaDistParams.value().minCoeff() > 0.0))
			return "Beta distribution parameters have to be positive";
		// Zero is allowed here, unlike for the length scale below.
		if (!(p_fieldAmplitudeRange.value().minCoeff() >= 0.0))
			return "Negative field amplitude not supported";
		if (!(p_lengthScaleMmRange.value().minCoeff() > 0.0))
			return "Length scale needs to be positive";
		if (!(p_distanceScalingRange.value().minCoeff() >= 0.0))
			return "Distance scaling needs to be non-negative";
		const double invert = p_invertProbability.value();
		if (!(invert >= 0.0 && invert <= 1.0))
			return "Inversion probability has to be in [0..1]";
		return {};
	}

	std::string RandomMRIBiasFieldGenerationOperation::parameterError() const
	{
		// The first error found is kept. Finiteness is tested ahead of rangeRefusal() because a
		// range such as (50, infinity) has a minimum of 50 and would pass there.
		std::string error = RandomOperation::parameterError();
		if (error.empty())
			error = IntensityOperation::finiteError("center_beta_dist_params", componentsOf(p_centerBetaDistParams.value()));
		if (error.empty())
			error = IntensityOperation::finiteError("field_amplitude_random_range", componentsOf(p_fieldAmplitudeRange.value()));
		if (error.empty())
			error = IntensityOperation::finiteError("length_scale_mm_random_range", componentsOf(p_lengthScaleMmRange.value()));
		if (error.empty())
			error = IntensityOperation::finiteError("distance_scaling_random_range", componentsOf(p_distanceScalingRange.value()));
		if (error.empty())
			error = IntensityOperation::finiteError("invert_probability", p_invertProbability.value());
		// What the sampler would refuse at the first item is refused before anything runs.
		if (error.empty())
			error = rangeRefusal();
		return error;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomMRIBiasFieldGenerationOperation);
