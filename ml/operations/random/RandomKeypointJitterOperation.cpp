/*
 * Adds normal noise to keypoint coordinates in place. deviationError is the shared rule for the
 * deviation: configure applies it to configured values, and processPoints applies it again, since
 * the constructor stores its argument unchecked.
 */
#include "ml/operations/random/RandomKeypointJitterOperation.h"

#include "host/core/Log.h"
#include "ml/data/KeypointSet.h"
#include "ml/framework/OperationFactory.h"

#include <cmath>

namespace Quorvane::ML
{
	RandomKeypointJitterOperation::RandomKeypointJitterOperation(double offsetStdDev)
	    : Operation("RandomKeypointJitterOperation", ProcessingPolicy::Everything)
	{
		p_offsetStdDev = offsetStdDev;
	}

	RandomKeypointJitterOperation::~RandomKeypointJitterOperation() = default;

	// Zero is accepted; NaN and the infinities fail the finiteness test.
	std::string RandomKeypointJitterOperation::deviationError(double deviation)
	{
		return std::isfinite(deviation) && deviation >= 0.0 ? std::string()
		                                                    : "Parameter 'offset_std_dev' must be a finite number, not negative";
	}

	bool RandomKeypointJitterOperation::configure(const Properties& properties)
	{
		return Operation::configure(properties) && valuesAccepted(deviationError(p_offsetStdDev.value()));
	}

	std::shared_ptr<KeypointSet> RandomKeypointJitterOperation::processPoints(std::shared_ptr<KeypointSet> points) const
	{
		if (!points)
			return nullptr;
		const double sigma = p_offsetStdDev.value();
		if (const std::string error = deviationError(sigma); !error.empty())
			throwOperationError(error);
		// Decided for the whole set before a point moves: a single point with z = 0.5 makes the
		// points at z = 0 draw a z offset too.
		bool planar = true;
		for (const auto& frame : points->points)
			for (const auto& channel : frame)
				for (const Eigen::Vector3d& p : channel)
					planar = planar && p.z() == 0.0;
		// The visiting order fixes which random number goes to which coordinate. Ten points take
		// 20 draws in a planar set and 30 otherwise.
		for (auto& frame : points->points)
			for (auto& channel : frame)
				for (Eigen::Vector3d& p : channel)
				{
					p.x() += randomGenerator().getNormal(0.0, sigma);
					p.y() += randomGenerator().getNormal(0.0, sigma);
					if (!planar)
						p.z() += randomGenerator().getNormal(0.0, sigma);
				}
		return points;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomKeypointJitterOperation);
