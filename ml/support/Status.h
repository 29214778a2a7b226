#pragma once

#include <optional>
#include <string>

namespace Quorvane::ML
{
	/// Result of a call that can fail softly: code 0 is success, anything else a failure with an optional message.
	struct Status
	{
		int code = 0;
		std::optional<std::string> message;

		bool ok() const { return code == 0; }
	};
} // namespace Quorvane::ML
