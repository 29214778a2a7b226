#pragma once

#include "ml/operations/geometry/PolyCropOperation.h"
#include "ml/operations/random/RandomOperation.h"

#include <Eigen/Core>

#include <string>

namespace Quorvane::ML
{
	/// A crop to a random convex polygon (polyhedron) around the image centre (registered as "RandomPolyCrop"):
	/// an applied call draws the number of points within "number_range" (both ends included), then each point
	/// uniformly in [-1, 1]² ([-1, 1]³ unless the reference is a 2-D image), redrawn while it is shorter than
	/// "min_radius", so the disc (ball) of that radius in normalised coordinates always survives.
	class RandomPolyCropOperation : public RandomOperation<PolyCropOperation>
	{
	public:
		/// Attempts allowed for one point before the call gives up.
		static constexpr int MaxAttemptsPerPoint = 10000;

		explicit RandomPolyCropOperation(const Eigen::Vector2i& numberRange = Eigen::Vector2i(5, 10), double minRadius = 1.0,
		                                 double probability = 1.0);
		~RandomPolyCropOperation() override;

		using RandomOperation<PolyCropOperation>::randomizeOperation;
		/// Draws nothing without a reference that holds images. A radius of √d or more, and a point that is not
		/// found within MaxAttemptsPerPoint attempts, raise an OperationException; the twin then keeps its points.
		void randomizeOperation(const DataElement* reference) override;
		std::string parameterError() const override;

		OperationParameter<Eigen::Vector2i> p_numberRange{"number_range", Eigen::Vector2i(5, 10), this, ParamRequired::Yes};
		OperationParameter<double> p_minRadius{"min_radius", 1.0, this, ParamRequired::Yes};
	};
} // namespace Quorvane::ML
