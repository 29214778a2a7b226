/*
 * Turns the command line into one run of runPipeline and reports its outcome. The arguments are
 * parsed first, so a usage error is thrown before an output folder is planned. With an output
 * folder the items go to the path the context plans for it; without one, each line that describes
 * an item is printed through the context. The returned status is then either thrown as an error or
 * used for the closing line.
 */
#include "ml/loaders/PipelineCommand.h"

#include "host/core/CommandLine.h"
#include "host/core/CommandRegistry.h"
#include "host/files/Filesystem.h"
#include "ml/framework/RunSupport.h"
#include "ml/loaders/PipelineRunner.h"
#include "ml/support/Seed.h"

namespace Quorvane::ML::PipelineCommand
{
	// The default phase named here is set in PipelineRunOptions and the options are listed again
	// in parse, so a change to one must be made in the others.
	const char* const Help = "usage: qvhost run-pipeline PIPELINE.yaml [--datalist LIST] [--phase PHASE] [--seed N] [--limit N]\n"
	                         "                            [--out DIR] [--compress] [--mermaid]\n\n"
	                         "Builds the data pipeline listed under 'loaders_configuration' (in a 'data' section or at the top of\n"
	                         "the YAML file; each entry a reader or loader name with its keys; by default a stage consumes every\n"
	                         "output before it, or the ones named in its 'inputs', and leaves its own, named by 'output') and\n"
	                         "pulls every item through it. Without --out one line describes each item; with --out every item is\n"
	                         "written to DIR/<index>.qvx (DIR must not exist or be empty; nothing appears unless the whole run\n"
	                         "succeeds). LIST is the data list to read: the path of the first 'datalist' stage, or a datalist reader\n"
	                         "put first when the pipeline starts with a loader. Relative paths inside the file are taken from its\n"
	                         "folder. PHASE (training, validation, inference; default training) selects the stages and the\n"
	                         "pre-processing operations that run; N seeds every loader and operation. --limit stops after N items;\n"
	                         "a pipeline that never ends (a stage repeating without end) is written with --out only under a limit.\n"
	                         "--compress writes the items compressed. --mermaid also prints the chain as a Mermaid flowchart.\n"
	                         "Progress is drawn on stderr (not with --quiet).";

	namespace
	{
		struct Arguments
		{
			std::string pipeline;
			// The folder as the user typed it, kept apart from options.outFolder, which receives
			// the planned path, so that the closing line can name the user's folder.
			std::string out;
			PipelineRunOptions options;
		};

		// Puts the option's name and the text into the message: "limit" and "ten" give "the limit
		// must be a non-negative whole number, got 'ten'".
		template <typename T> T number(const std::string& what, const std::string& text)
		{
			const std::optional<T> value = wholeNumber<T>(text);
			if (!value)
				throw CommandUsageError("the " + what + " must be a non-negative whole number, got '" + text + "'");
			return *value;
		}

		Arguments parse(const std::vector<std::string>& args)
		{
			using Takes = CommandLine::Takes;
			const CommandLine line("run-pipeline",
			                       {{"--datalist", Takes::Once},
			                        {"--phase", Takes::Once},
			                        {"--seed", Takes::Once},
			                        {"--limit", Takes::Once},
			                        {"--out", Takes::Once},
			                        {"--compress", Takes::Nothing},
			                        {"--mermaid", Takes::Nothing}},
			                       args);
			line.refuseBeyond(1, "one pipeline file");
			Arguments run;
			run.options.mermaid = line.has("--mermaid");
			run.options.compress = line.has("--compress");
			run.options.dataList = line.value("--datalist");
			run.out = line.value("--out");
			run.pipeline = line.positional(0);
			// These options stay unset unless given, so absence differs from zero: without --limit
			// the run goes on to the end of the data, while "--limit 0" pulls no item and ends
			// with "0 items".
			for (const CommandLine::Given& g : line.given())
				if (g.option == "--seed")
				{
					const std::optional<unsigned> seed = seedFromText(g.value);
					if (!seed)
						throw CommandUsageError(seedRefusal(g.value));
					run.options.seed = *seed;
				}
				else if (g.option == "--limit")
					run.options.limit = number<uint64_t>("limit", g.value);
				else if (g.option == "--phase")
					try
					{
						run.options.phase = stringToPhase(g.value);
					}
					catch (const std::exception& e)
					{
						// Rethrown as a usage error, because run promises its callers only that
						// type for wrong arguments.
						throw CommandUsageError(e.what());
					}
			if (run.pipeline.empty())
				throw CommandUsageError("run-pipeline needs a pipeline file");
			return run;
		}
	} // namespace

	int run(const std::vector<std::string>& args, CommandContext& context)
	{
		Arguments run = parse(args);
		// The items go to a staged copy of the folder; the real one must be free to take its place.
		if (!run.out.empty())
			run.options.outFolder = context.planOutput("--out " + run.out, run.out, CommandOutput::Folder);
		// Item lines are printed while the run is still going, so those before a failing item have
		// already been shown when the status arrives.
		const Status status = runPipeline(
		    run.pipeline, run.options, [&](const std::string& line) { context.print(line); }, context.progress());
		// Has to come before the closing line: on failure the message holds the reason, on success
		// the count.
		throwOnFailure("run-pipeline", status, "the run failed");
		// For three items this prints "3 items", or "wrote 3 items to DIR" with --out DIR.
		context.printClosing(run.out.empty() ? status.message.value_or("") : "wrote " + status.message.value_or("") + " to " + run.out);
		return 0;
	}
} // namespace Quorvane::ML::PipelineCommand
