/*
 * Draws one scale factor per axis and stores them in the twin, which applies them. Two
 * parametrizations exist, one symmetric in the logarithm and one symmetric around 1, and a flag
 * selects which range is used. Range rules are enforced by throwing, both at construction and at
 * the end of configure(), while parameterError() reports values that are not finite.
 */
#include "ml/operations/random/RandomScalingOperation.h"

#include "ml/elements/DataElement.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/intensity/IntensityOperation.h"

#include <algorithm>
#include <cmath>

namespace Quorvane::ML
{
	// Judges only the range that the flag selects; the other may hold values outside its bounds.
	std::optional<std::string> checkScalingFactor(const Eigen::Vector3d& logScalesRange, const Eigen::Vector3d& scalesRange,
	                                              bool logParametrization)
	{
		// Written so that NaN breaks the rule.
		if (logParametrization && !(logScalesRange.array() >= 1.0).all())
			return std::string("Log scaling range must be no less than 1.");
		if (!logParametrization && !(scalesRange.array() >= 0.0 && scalesRange.array() <= 1.0).all())
			return std::string("Scaling range must be between 0. and 1. ");
		return std::nullopt;
	}

	RandomScalingOperation::RandomScalingOperation(const Eigen::Vector3d& scalesRange, const Eigen::Vector3d& logScalesRange,
	                                               bool logParametrization, bool applyNow, double probability)
	    : RandomOperation("RandomScalingOperation", std::make_unique<ScalingOperation>(Eigen::Vector3d::Ones(), applyNow), probability)
	{
		p_logParametrization = logParametrization;
		p_logScalesRange = logScalesRange;
		p_scalesRange = scalesRange;
		requireValidRanges();
		// Needed besides the range check: an infinite log range is no less than 1 and passes
		// there, but is refused here. Finiteness is required of both ranges, also the unused one.
		if (const std::string error = parameterError(); !error.empty())
			throwOperationError(error);
		setRandomizedParameters({&twin().p_scales});
	}

	RandomScalingOperation::~RandomScalingOperation() = default;

	void RandomScalingOperation::requireValidRanges() const
	{
		if (const auto error = checkScalingFactor(p_logScalesRange.value(), p_scalesRange.value(), p_logParametrization.value()))
			throwOperationError(*error);
	}

	bool RandomScalingOperation::configure(const Properties& properties)
	{
		// A false return means the base class refused the configuration; a range out of bounds
		// throws instead, after the new values have been stored.
		if (!RandomOperation::configure(properties))
			return false;
		requireValidRanges();
		return true;
	}

	void RandomScalingOperation::randomizeOperation(const DataElement* reference)
	{
		if (!reference)
			return;
		Random::Generator& g = randomGenerator();
		// The z factor stays 1 for a reference of fewer than three dimensions.
		Eigen::Vector3d scales = Eigen::Vector3d::Ones();
		if (p_logParametrization.value())
		{
			// For L = 2 the exponent lies between about -0.693 and 0.693, giving a factor from 0.5
			// to 2, with shrinking and enlarging equally likely. L = 1 always yields 1.
			const auto draw = [&](double L)
			{
				const float l = static_cast<float>(std::log(L));
				return double(std::exp(g.getUniformReal(-l, l)));
			};
			const Eigen::Vector3d& L = p_logScalesRange.value();
			scales.x() = draw(L.x());
			scales.y() = draw(L.y());
			if (reference->dimension() >= 3)
				scales.z() = draw(L.z());
		}
		else
		{
			// For r = 0.2 the factor lies between 0.8 and 1.2. With r = 1 it could reach 0, so the
			// floor of 0.001 keeps it positive.
			const auto draw = [&](double r)
			{
				const float f = static_cast<float>(r);
				return std::max(double(1.0f + g.getUniformReal(-f, f)), 0.001);
			};
			const Eigen::Vector3d& r = p_scalesRange.value();
			scales.x() = draw(r.x());
			scales.y() = draw(r.y());
			if (reference->dimension() >= 3)
				scales.z() = draw(r.z());
		}
		twin().p_scales = scales;
	}

	std::string RandomScalingOperation::parameterError() const
	{
		std::string error = RandomOperation::parameterError();
		if (error.empty())
			error = IntensityOperation::finiteError("log_scales_range", componentsOf(p_logScalesRange.value()));
		if (error.empty())
			error = IntensityOperation::finiteError("scales_range", componentsOf(p_scalesRange.value()));
		return error;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomScalingOperation);
