#pragma once

#include "apps/qvhost/Host.h"
#include "host/core/CommandRegistry.h"

#include <optional>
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
		/// The files that the command reads and writes, when their formats are all it asks of the plug-ins; nothing
		/// when it needs what every plug-in registers, or when its arguments are refused (which the command does
		/// with every plug-in loaded, as always). Null: it always needs every plug-in.
		std::optional<std::vector<std::string>> (*files)(const std::vector<std::string>& args) = nullptr;
	};

	/// The commands of qvhost itself, in the order the overall help lists them. Commands that need plug-in
	/// types come from the plug-ins, through the host's CommandRegistry.
	const std::vector<Command>& commands();
	/// The built-in command of the name, or null.
	const Command* findCommand(const std::string& name);
	/// The plug-ins that the command needs with these arguments: every one (an empty predicate), or, for a command
	/// that only reads and writes files, those whose descriptors name one of the files' formats or name none.
	PluginLoader::Wanted pluginsNeeded(const Command* command, const std::vector<std::string>& args);
	/// Runs a plug-in's command: its lines go to standard output, the files it writes through its context move
	/// into place when it returns 0. Exceptions of the command pass through.
	int runPluginCommand(Host& host, const HostCommand& command, const std::vector<std::string>& args);
	/// The overall help text: the built-in commands, then those of the loaded plug-ins.
	std::string generalHelp(const std::vector<HostCommand>& pluginCommands);
} // namespace Quorvane::QvHost
