#pragma once

#include "ml/operations/geometry/AxisRotationOperation.h"
#include "ml/operations/random/RandomOperation.h"

#include <array>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// Turns about each axis of "axes" with probability 1/2, in list order, by a quarter-turn multiple drawn from
	/// -90, 90, -180, 180, -270 and 270 degrees (registered as "RandomAxisRotation"): per entry an applied call
	/// draws 0 or 1, and on 0 the index of the angle.
	class RandomAxisRotationOperation : public RandomOperation<AxisRotationOperation>
	{
	public:
		/// The angles an axis can turn by, in degrees, by index.
		static constexpr std::array<int, 6> Angles = {-90, 90, -180, 180, -270, 270};

		explicit RandomAxisRotationOperation(std::vector<std::string> axes = {}, double probability = 1.0);

		/// The wrapper's configuration; false, without a message of its own, when an entry of "axes" is not one
		/// letter x, y or z in either case.
		bool configure(const Properties& properties) override;
		using RandomOperation<AxisRotationOperation>::randomizeOperation;
		void randomizeOperation(const DataElement* reference) override;

		OperationParameter<std::vector<std::string>> p_axes{"axes", {}, this, ParamRequired::Yes, "rotation_axes"};
	};
} // namespace Quorvane::ML
