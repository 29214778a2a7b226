#pragma once

#include <string>
#include <vector>

namespace Quorvane
{
	class CommandContext;
}

namespace Quorvane::ML::SequenceCommand
{
	/// The host command "run-sequence" (registered by the command table): runs an operation sequence file on
	/// files through runSequenceOnFiles. Its help text:
	extern const char* const Help;

	/// Parses the arguments (the sequence file, --field/--target/--out NAME=PATH, --out-item, --phase, --seed,
	/// --section), runs the sequence, writes the outputs through the context's staged paths and prints one line.
	/// Throws CommandUsageError for wrong arguments and CommandError for every failure of the run; nothing else.
	int run(const std::vector<std::string>& args, CommandContext& context);
} // namespace Quorvane::ML::SequenceCommand
