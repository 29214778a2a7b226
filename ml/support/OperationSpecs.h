#pragma once

#include "host/core/Properties.h"
#include "ml/support/Enums.h"

#include <string>

namespace Quorvane::ML
{
	/// The description of one operation: its registered name, its configuration and the phases it runs in.
	/// The operation framework knows it as Operation::Specs.
	struct OperationSpecs
	{
		std::string name;
		Properties properties;
		Phase phase = Phase::Always;
	};
} // namespace Quorvane::ML
