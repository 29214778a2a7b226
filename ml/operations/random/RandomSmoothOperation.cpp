#include "ml/operations/random/RandomSmoothOperation.h"

#include "ml/framework/OperationFactory.h"

#include <algorithm>
#include <cmath>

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
		const bool mm = twin().p_kernelSizeInMm.value();
		const double upper = mm ? (*bounds)[1] : (*bounds)[1] + 1.0;
		// In pixels the draw over [lower, upper + 1) is cut to its whole part, so that whole bounds give each whole
		// size between them equally often: the smoothing rounds a fractional size up, which would otherwise reach
		// upper + 1.
		const auto size = [&]
		{
			const double d = randomGenerator().getUniformReal(lower, upper);
			return mm ? d : std::max(lower, std::min(std::floor(d), (*bounds)[1]));
		};
		const double x = size();
		if (p_isotropic.value())
		{
			twin().p_halfKernelSize = Eigen::Vector3d::Constant(x);
			return;
		}
		const double y = size();
		const double z = size();
		setQuietly(twin().p_halfKernelSize, Eigen::Vector3d(x, y, z));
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
