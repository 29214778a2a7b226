#pragma once

#include "apps/qvhost/Host.h"

#include <string>
#include <vector>

namespace Quorvane::QvHost
{
	/// One command of qvhost: its name, a one-line summary, its help text and what it does. run returns the exit
	/// status and throws CommandError or UsageError on failure.
	struct Command
	{
		const char* name;
		const char* summary;
		const char* help;
		int (*run)(Host& host, const std::vector<std::string>& args);
	};

	/// Every command, in the order the overall help lists them.
	const std::vector<Command>& commands();
	/// The command of the name, or null.
	const Command* findCommand(const std::string& name);
	/// The overall help text.
	std::string generalHelp();
} // namespace Quorvane::QvHost
