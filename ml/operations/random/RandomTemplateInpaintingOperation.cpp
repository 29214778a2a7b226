/*
 * Draws a template path, a pose and a factor at random and stores them in the parameters of the
 * twin, the wrapped inpainting operation. The constructor gives the twin neutral values and tells
 * the base class which of its parameters the draws overwrite. The ranges live in this class, and
 * parameterError rejects any that are not finite.
 */
#include "ml/operations/random/RandomTemplateInpaintingOperation.h"

#include "ml/elements/DataElement.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/intensity/IntensityOperation.h"

#include <cstdint>

namespace Quorvane::ML
{
	RandomTemplateInpaintingOperation::RandomTemplateInpaintingOperation(std::vector<std::string> templatePaths,
	                                                                     const Eigen::Vector3d& rotationRange,
	                                                                     const Eigen::Vector3d& translationRange,
	                                                                     const Eigen::Vector2d& multFactorRange, bool addValuesToExisting,
	                                                                     double probability)
	    : RandomOperation("TemplateInpaintingOperation",
	                      std::make_unique<TemplateInpaintingOperation>("", Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), false, 1.0f),
	                      probability)
	{
		p_templatePaths.setType(PropertiesDetail::listOf(PropertiesDetail::Path));
		p_templatePaths = std::move(templatePaths);
		// Fixed for every call, so it goes straight to the twin and is left out of the randomized
		// list below.
		twin().p_addValuesToExisting = addValuesToExisting;
		p_rotationRange = rotationRange;
		p_translationRange = translationRange;
		p_multFactorRange = multFactorRange;
		// These are exactly the twin parameters that randomizeOperation writes; a newly drawn
		// parameter has to be added in both places.
		setRandomizedParameters(
		    {&twin().p_templatePath, &twin().p_templateRotation, &twin().p_templateTranslation, &twin().p_templateMultFactor});
	}

	RandomTemplateInpaintingOperation::~RandomTemplateInpaintingOperation() = default;

	// The order of the draws matters, because each one advances the generator: moving one changes
	// the results for a given seed. A 2-D reference takes four real draws and a 3-D one seven,
	// plus the index draw when there is a choice of paths.
	void RandomTemplateInpaintingOperation::randomizeOperation(const DataElement* reference)
	{
		if (!reference)
			return;
		const std::vector<std::string>& paths = p_templatePaths.value();
		if (paths.empty())
			throwOperationError("Template paths cannot be empty.");
		Random::Generator& g = randomGenerator();
		const Eigen::Vector3d& R = p_rotationRange.value();
		const Eigen::Vector3d& T = p_translationRange.value();
		const bool volume = reference->dimension() >= 3;
		Eigen::Vector3d rotation = Eigen::Vector3d::Zero();
		if (volume)
		{
			// Each range component is a half-width: 10 gives an angle between -10 and 10.
			rotation.x() = g.getUniformReal(-R.x(), R.x());
			rotation.y() = g.getUniformReal(-R.y(), R.y());
		}
		rotation.z() = g.getUniformReal(-R.z(), R.z());
		Eigen::Vector3d translation = Eigen::Vector3d::Zero();
		translation.x() = g.getUniformReal(-T.x(), T.x());
		translation.y() = g.getUniformReal(-T.y(), T.y());
		if (volume)
			translation.z() = g.getUniformReal(-T.z(), T.z());
		// Three paths give the bounds 0 and 2. A single path takes index 0 without a draw, so the
		// factor then comes from the next value of the generator.
		const size_t index = paths.size() < 2 ? 0 : size_t(g.getUniformInteger<int64_t>(0, int64_t(paths.size()) - 1));
		const float factor = static_cast<float>(g.getUniformReal(p_multFactorRange.value()[0], p_multFactorRange.value()[1]));
		// The twin is written only after the last draw, so an exception on the way leaves its
		// parameters untouched.
		twin().p_templateRotation = rotation;
		twin().p_templateTranslation = translation;
		twin().p_templatePath = paths[index];
		twin().p_templateMultFactor = factor;
	}

	std::string RandomTemplateInpaintingOperation::parameterError() const
	{
		// The first error found is the one reported, with the base class's own checks ahead of the
		// ranges.
		std::string error = RandomOperation::parameterError();
		if (error.empty())
			error = IntensityOperation::finiteError("rotation_range", componentsOf(p_rotationRange.value()));
		if (error.empty())
			error = IntensityOperation::finiteError("translation_range", componentsOf(p_translationRange.value()));
		if (error.empty())
			error = IntensityOperation::finiteError("template_mult_factor_range", componentsOf(p_multFactorRange.value()));
		return error;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomTemplateInpaintingOperation);
