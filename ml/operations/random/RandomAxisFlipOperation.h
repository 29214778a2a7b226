#pragma once

#include "ml/operations/geometry/AxisFlipOperation.h"
#include "ml/operations/random/RandomOperation.h"

#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// Flips along each axis of "axes" with probability 1/2, independently (registered as "RandomAxisFlip"): an
	/// applied call draws 0 or 1 per entry, in order, and hands the entries that drew 0, as written, to the twin.
	class RandomAxisFlipOperation : public RandomOperation<AxisFlipOperation>
	{
	public:
		explicit RandomAxisFlipOperation(std::vector<std::string> axes = {}, double probability = 1.0);

		/// The wrapper's configuration; false, without a message of its own, when an entry of "axes" is not one
		/// letter x, y or z in either case (under the deprecated key only this check sees the list).
		bool configure(const Properties& properties) override;
		using RandomOperation<AxisFlipOperation>::randomizeOperation;
		void randomizeOperation(const DataElement* reference) override;

		OperationParameter<std::vector<std::string>> p_axes{"axes", {}, this, ParamRequired::Yes, "flip_axes"};
	};
} // namespace Quorvane::ML
