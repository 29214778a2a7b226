#include "ml/operations/random/RandomSmoothOperation.h"

#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	RandomSmoothOperation::RandomSmoothOperation(const Eigen::Vector2d& halfKernelBounds, bool kernelSizeInMm, bool isotropic,
	                                             double probability)
	    : RandomOperation("RandomSmoothOperation", std::make_unique<SmoothOperation>(Eigen::Vector3d::Ones(), kernelSizeInMm), probability)
	{
		p_halfKernelBounds = halfKernelBounds;
		p_isotropic = isotropic;
		setRandomizedParameters({&twin().p_halfKernelSize});
	}

	RandomSmoothOperation::~RandomSmoothOperation() = default;

	void RandomSmoothOperation::randomizeOperation(const DataElement*)
	{
		const std::optional<Eigen::Vector2d>& bounds = p_halfKernelBounds.value();
		if (!bounds)
			throwOperationError("Parameter 'half_kernel_bounds' has no value to draw the half kernel size from");
		const double lower = (*bounds)[0];
		const double upper = twin().p_kernelSizeInMm.value() ? (*bounds)[1] : (*bounds)[1] + 1.0;
		const double d = randomGenerator().getUniformReal(lower, upper);
		if (p_isotropic.value())
		{
			twin().p_halfKernelSize = Eigen::Vector3d::Constant(d);
			return;
		}
		const double y = randomGenerator().getUniformReal(lower, upper);
		const double z = randomGenerator().getUniformReal(lower, upper);
		setQuietly(twin().p_halfKernelSize, Eigen::Vector3d(d, y, z));
	}

	std::string RandomSmoothOperation::parameterError() const
	{
		std::string error = RandomOperation::parameterError();
		// Negative bounds would draw sizes that the smoothing refuses.
		if (error.empty() && p_halfKernelBounds.value())
			error = SmoothOperation::sizeError("half_kernel_bounds", componentsOf(*p_halfKernelBounds.value()));
		return error;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomSmoothOperation);
