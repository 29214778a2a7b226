#pragma once

#include <string>
#include <vector>

namespace Quorvane
{
	class CommandContext;
}

namespace Quorvane::ML::PipelineCommand
{
	/// The host command "run-pipeline" (registered by the command table): pulls the items of a data pipeline
	/// file through runPipeline. Its help text:
	extern const char* const Help;

	/// Parses the arguments (the pipeline file, --datalist, --phase, --seed, --limit, --out, --mermaid), runs the
	/// pipeline with the context's progress, writes the items through the context's staged paths and prints
	/// one line per item (or the chain) and a closing line. Throws CommandUsageError for wrong arguments and
	/// CommandError for every failure of the run; nothing else.
	int run(const std::vector<std::string>& args, CommandContext& context);
} // namespace Quorvane::ML::PipelineCommand
