/*
 * Picks a random, coarser target spacing from the reference image and passes it to the twin, which
 * does the resampling. The lower bound comes from the image and the upper one from the configured
 * maximum, so the range can only be settled per call, inside the sampler.
 */
#include "ml/operations/random/RandomResolutionReductionOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/intensity/IntensityOperation.h"

namespace Quorvane::ML
{
	RandomResolutionReductionOperation::RandomResolutionReductionOperation(const Eigen::Vector3d& maxSpacing, double probability)
	    : RandomOperation("RandomResolutionReductionOperation", std::make_unique<ResolutionReductionOperation>(Eigen::Vector3d::Ones()),
	                      probability)
	{
		p_maxSpacing = maxSpacing;
		setRandomizedParameters({&twin().p_targetSpacing});
	}

	RandomResolutionReductionOperation::~RandomResolutionReductionOperation() = default;

	void RandomResolutionReductionOperation::randomizeOperation(const DataElement* reference)
	{
		const auto* element = dynamic_cast<const ImageElement*>(reference);
		const SharedImageSet* set = element ? element->sis().get() : nullptr;
		// The twin still runs after this return, with the target spacing it already had.
		if (!set || set->size() == 0)
			return;
		Eigen::Vector3d current = set->get(0)->descriptor().spacing;
		bool flat = false;
		for (int i = 0; i < set->size(); ++i)
		{
			const ImageDescriptor& d = set->get(i)->descriptor();
			current = current.cwiseMax(d.spacing);
			flat = flat || d.dimension() < 3;
		}
		// With a current spacing of 2 and a maximum of 4, the draw lies between 2 and 4. With a
		// maximum of 1.5, or the default 0, both bounds are 2 and the axis keeps its spacing,
		// though a draw is still made.
		const Eigen::Vector3d upper = current.cwiseMax(p_maxSpacing.value());
		Eigen::Vector3d target = current;
		for (int a = 0; a < (flat ? 2 : 3); ++a)
			target[a] = double(randomGenerator().getUniformReal(float(current[a]), float(upper[a])));
		twin().p_targetSpacing = target;
	}

	std::string RandomResolutionReductionOperation::parameterError() const
	{
		// Only finiteness is checked: a small or negative maximum is harmless because the sampler
		// raises it to the current spacing.
		std::string error = RandomOperation::parameterError();
		if (error.empty())
			error = IntensityOperation::finiteError("max_spacing", componentsOf(p_maxSpacing.value()));
		return error;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomResolutionReductionOperation);
