#pragma once

#include "ml/operations/geometry/ScalingOperation.h"
#include "ml/operations/random/RandomOperation.h"

#include <Eigen/Core>

#include <optional>
#include <string>

namespace Quorvane::ML
{
	/// Why the ranges cannot be used in the chosen mode, or nothing: in log mode every component of the log
	/// range must be at least 1, in linear mode every component of the range within [0, 1]. The range of the
	/// other mode is not looked at.
	std::optional<std::string> checkScalingFactor(const Eigen::Vector3d& logScalesRange, const Eigen::Vector3d& scalesRange,
	                                              bool logParametrization);

	/// A scaling by random factors (registered as "RandomScaling"): an applied call draws, in single precision,
	/// x, y and, for a 3-D reference only, z (else 1), each 1 + u(-r, r) (at least 0.001) with r from
	/// "scales_range", or, with "log_parametrization", exp(u(-ln L, ln L)) with L from "log_scales_range".
	class RandomScalingOperation : public RandomOperation<ScalingOperation>
	{
	public:
		/// Throws OperationException for ranges that checkScalingFactor refuses or that are not finite.
		explicit RandomScalingOperation(const Eigen::Vector3d& scalesRange = Eigen::Vector3d::Constant(0.5),
		                                const Eigen::Vector3d& logScalesRange = Eigen::Vector3d::Constant(2.0),
		                                bool logParametrization = false, bool applyNow = true, double probability = 1.0);
		~RandomScalingOperation() override;

		/// The wrapper's configuration, then the range rule of checkScalingFactor, which throws OperationException.
		bool configure(const Properties& properties) override;
		using RandomOperation<ScalingOperation>::randomizeOperation;
		/// Draws nothing without a reference element.
		void randomizeOperation(const DataElement* reference) override;
		std::string parameterError() const override;

		OperationParameter<Eigen::Vector3d> p_logScalesRange{"log_scales_range", Eigen::Vector3d::Constant(2.0), this};
		OperationParameter<Eigen::Vector3d> p_scalesRange{"scales_range", Eigen::Vector3d::Constant(0.5), this};
		OperationParameter<bool> p_logParametrization{"log_parametrization", false, this};

	private:
		void requireValidRanges() const;
	};
} // namespace Quorvane::ML
