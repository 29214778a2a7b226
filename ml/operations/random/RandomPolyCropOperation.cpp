#include "ml/operations/random/RandomPolyCropOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/intensity/IntensityOperation.h"

#include <fmt/core.h>

#include <cmath>
#include <vector>

namespace Quorvane::ML
{
	RandomPolyCropOperation::RandomPolyCropOperation(const Eigen::Vector2i& numberRange, double minRadius, double probability)
	    : RandomOperation("RandomPolyCropOperation", std::make_unique<PolyCropOperation>(), probability)
	{
		p_numberRange = numberRange;
		p_minRadius = minRadius;
		p_minRadius.setAttribute("step", "0.1");
		setRandomizedParameters({&twin().p_points});
	}

	RandomPolyCropOperation::~RandomPolyCropOperation() = default;

	void RandomPolyCropOperation::randomizeOperation(const DataElement* reference)
	{
		const auto* element = dynamic_cast<const SISBasedElement*>(reference);
		const SharedImageSet* set = element ? element->sis().get() : nullptr;
		const SharedImage* image = set && set->size() > 0 ? set->get(-1) : nullptr;
		if (!image)
			return;
		const ImageDescriptor& d = image->descriptor();
		const int dimension = d.slices > 1 ? 3 : (d.height > 1 ? 2 : 1);
		const double limit = std::sqrt(double(dimension));
		const double minRadius = p_minRadius.value();
		if (minRadius >= limit)
			throwOperationError(fmt::format("Got minRadius = {} while it must be less than {}", minRadius, limit));

		// The list is built aside: a call that gives up leaves the twin's points as they were.
		std::vector<Eigen::Vector3d> points;
		const int n = randomGenerator().getUniformInteger(p_numberRange.value()[0], p_numberRange.value()[1]);
		for (int i = 0; i < n; ++i)
		{
			Eigen::Vector3d p = Eigen::Vector3d::Zero();
			int attempts = 0;
			do
			{
				// Near √d almost every attempt fails: give up rather than loop for ever.
				if (attempts++ == MaxAttemptsPerPoint)
					throwOperationError(
					    fmt::format("Could not draw a point of length at least {} in {} attempts", minRadius, MaxAttemptsPerPoint));
				p.x() = randomGenerator().getUniformReal(-1.0, 1.0);
				p.y() = randomGenerator().getUniformReal(-1.0, 1.0);
				if (dimension != 2)
					p.z() = randomGenerator().getUniformReal(-1.0, 1.0);
			} while (p.norm() < minRadius);
			points.push_back(p);
		}
		setQuietly(twin().p_points, std::move(points));
	}

	std::string RandomPolyCropOperation::parameterError() const
	{
		std::string error = RandomOperation::parameterError();
		if (error.empty())
			error = IntensityOperation::finiteError("min_radius", p_minRadius.value());
		// No point of the cube is longer than √3: such a radius fails on every image, so it is refused before
		// anything runs (√2, the bound of 2-D images, is left to the sampler, which knows the image).
		if (error.empty() && p_minRadius.value() >= std::sqrt(3.0))
			error = fmt::format("Got minRadius = {} while it must be less than {}", p_minRadius.value(), std::sqrt(3.0));
		return error;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomPolyCropOperation);
