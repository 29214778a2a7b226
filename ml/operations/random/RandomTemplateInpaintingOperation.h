#pragma once

#include "ml/operations/geometry/TemplateInpaintingOperation.h"
#include "ml/operations/random/RandomOperation.h"

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// Template inpainting with a random template, pose and factor (registered as "RandomTemplateInpainting",
	/// operation name "TemplateInpaintingOperation"): an applied call draws, in double precision, the x and y
	/// angles for a 3-D reference only (else 0), the z angle, the x and y translations, the z translation for a
	/// 3-D reference only (else 0), the index of the template for two or more paths, and the factor.
	class RandomTemplateInpaintingOperation : public RandomOperation<TemplateInpaintingOperation>
	{
	public:
		explicit RandomTemplateInpaintingOperation(std::vector<std::string> templatePaths = {},
		                                           const Eigen::Vector3d& rotationRange = Eigen::Vector3d::Zero(),
		                                           const Eigen::Vector3d& translationRange = Eigen::Vector3d::Zero(),
		                                           const Eigen::Vector2d& multFactorRange = Eigen::Vector2d(1.0, 1.0),
		                                           bool addValuesToExisting = false, double probability = 1.0);
		~RandomTemplateInpaintingOperation() override;

		using RandomOperation<TemplateInpaintingOperation>::randomizeOperation;
		/// Draws nothing without a reference element; an empty list of paths raises an OperationException before
		/// the first draw, leaving twin and generator as they were.
		void randomizeOperation(const DataElement* reference) override;
		std::string parameterError() const override;

		OperationParameter<std::vector<std::string>> p_templatePaths{"template_paths", {}, this, ParamRequired::Yes};
		OperationParameter<Eigen::Vector3d> p_rotationRange{"rotation_range", Eigen::Vector3d::Zero(), this, ParamRequired::Yes};
		OperationParameter<Eigen::Vector3d> p_translationRange{"translation_range", Eigen::Vector3d::Zero(), this, ParamRequired::Yes};
		OperationParameter<Eigen::Vector2d> p_multFactorRange{"template_mult_factor_range", Eigen::Vector2d(1.0, 1.0), this,
		                                                      ParamRequired::Yes};
	};
} // namespace Quorvane::ML
