#pragma once

#include "ml/Operation.h"

#include <memory>
#include <string>

namespace Quorvane::ML
{
	/// Moves every keypoint by an independent normal offset per coordinate, mean 0 and deviation
	/// "offset_std_dev" (registered as "RandomKeypointJitter"), on every call. Points are visited frame by frame,
	/// channel by channel, in stored order, drawing x, y and, unless every point of the set has z = 0, z.
	class RandomKeypointJitterOperation : public Operation
	{
	public:
		explicit RandomKeypointJitterOperation(double offsetStdDev = 1.0);
		~RandomKeypointJitterOperation() override;

		/// False, after logging why, for a deviation that is negative or not a number.
		bool configure(const Properties& properties) override;
		bool doesNotModifyInput() const override { return false; }
		/// Jitters the set in place and returns it; null gives null. A deviation the generator cannot use is
		/// refused before the first point moves.
		std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> points) const override;

		/// Why the deviation cannot be used, or empty.
		static std::string deviationError(double deviation);

		OperationParameter<double> p_offsetStdDev{"offset_std_dev", 1.0, this, ParamRequired::Yes};
	};
} // namespace Quorvane::ML
