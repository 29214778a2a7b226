#pragma once

#include "ml/operations/labels/SetModalityOperation.h"

namespace Quorvane::ML
{
	/// Declares the target image sets of an item to be label maps and names their values (registered as
	/// "SetLabelModality"); model files with label names end their post-processing with it.
	class SetLabelModalityOperation : public SetModalityOperation
	{
	public:
		explicit SetLabelModalityOperation(std::vector<std::string> labelNames = {});
	};
} // namespace Quorvane::ML
