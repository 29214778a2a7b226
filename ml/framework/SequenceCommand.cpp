/*
 * Implements the run-sequence command: it parses the options, plans where each output goes, runs
 * the sequence on the files and reports what was written. Wrong usage is refused during parsing,
 * before any output is planned. The outputs are then registered with the command context, which
 * gives back the paths that the runner writes to. Whatever the runner returns or throws becomes
 * one Status, so that failures of the run end in the same kind of command error.
 */
#include "ml/framework/SequenceCommand.h"

#include "host/core/CommandLine.h"
#include "host/core/CommandRegistry.h"
#include "host/core/StringUtils.h"
#include "host/imaging/io/IoAlgorithm.h"
#include "ml/framework/RunSupport.h"
#include "ml/framework/SequenceRunner.h"
#include "ml/support/Seed.h"

#include <algorithm>
#include <map>

namespace Quorvane::ML::SequenceCommand
{
	// Tells users the rules that parse and run apply, so a change to an option belongs here too.
	// The older spellings --in and --label are accepted but not listed.
	const char* const Help = "usage: qvhost run-sequence SEQUENCE.yaml [--item ITEM.qvx] [--field NAME=PATH...] [--target NAME=PATH...]\n"
	                         "                           [--out NAME=PATH...] [--out-item PATH] [--phase PHASE]\n"
	                         "                           [--seed N] [--section NAME] [--compress]\n\n"
	                         "Reads each --field and --target file into the named field of one data item (--target fields are\n"
	                         "label maps tagged as targets, every value kept: unsigned 8- and 16-bit maps as they are, a map of\n"
	                         "another integer type or of floats holding whole numbers in 16 bits when its values lie in 0 to\n"
	                         "65535 (in 8 bits only when the file is 8-bit), any other as the file holds it, for the operations\n"
	                         "to take or refuse), runs the operations of the sequence file on it and writes each --out field to\n"
	                         "its file, and with --out-item the whole item: to a native data file (.qvx), or, in another format,\n"
	                         "field by field as convert writes it (field NAME of 'x.nii.gz' goes to 'x_NAME.nii.gz'). With --item\n"
	                         "the item starts as the data item of ITEM (a .qvx file that run-pipeline --out or --out-item wrote)\n"
	                         "and each --field or --target replaces or adds its field; without it at least one --field is needed.\n"
	                         "The operations are the list in section NAME of the YAML file, by default the first section whose\n"
	                         "name contains 'processing' (or the file itself when it is a plain list); each entry is an\n"
	                         "operation's registered name with its parameters and an optional 'phase'. PHASE selects the\n"
	                         "operations that run: training, validation, inference, or several of them separated by blanks\n"
	                         "(\"training validation\"); the default, always, runs every operation. N seeds every operation's\n"
	                         "generator. Without --out or --out-item the resulting fields are only described. --compress writes\n"
	                         "the outputs compressed where their format can. Every output is checked before the run: a field named\n"
	                         "twice, and two outputs that would share a file, are refused; nothing is written when any step fails.";

	namespace
	{
		struct Assignment
		{
			std::string field;
			std::string path;
		};

		// The command line after parsing. An empty string means that the option was not given;
		// inputs and outputs keep the order in which they were written.
		struct Arguments
		{
			std::string sequence;
			std::string section;
			std::string phase;
			std::string seed;
			std::string outItem;
			std::string item;
			std::vector<SequenceInput> inputs;
			std::vector<Assignment> outputs;
			bool compress = false;
		};

		// Rebuilds the option for messages in its current spelling: an input given with --in is
		// shown as --field, one given with --label as --target.
		std::string inputOption(const SequenceInput& in)
		{
			return (in.target ? "--target " : "--field ") + in.field + "=" + in.path;
		}

		Assignment assignment(const std::string& option, const std::string& value)
		{
			// The first '=' separates, so a path may contain the sign but a field name may not:
			// "image=a=b.qvx" gives field "image" and path "a=b.qvx". Both "=a.qvx" and "image="
			// are refused.
			const size_t eq = value.find('=');
			if (eq == std::string::npos || eq == 0 || eq + 1 == value.size())
				throw CommandUsageError(option + " needs NAME=PATH, got '" + value + "'");
			return {value.substr(0, eq), value.substr(eq + 1)};
		}

		Arguments parse(const std::vector<std::string>& args)
		{
			using Takes = CommandLine::Takes;
			// --in and --label are kept as older spellings of --field and --target.
			const CommandLine line("run-sequence",
			                       {{"--field", Takes::Many},
			                        {"--in", Takes::Many},
			                        {"--target", Takes::Many},
			                        {"--label", Takes::Many},
			                        {"--out", Takes::Many},
			                        {"--item", Takes::Once},
			                        {"--section", Takes::Once},
			                        {"--phase", Takes::Once},
			                        {"--seed", Takes::Once},
			                        {"--out-item", Takes::Once},
			                        {"--compress", Takes::Nothing}},
			                       args);
			line.refuseBeyond(1, "one sequence file");
			Arguments run;
			run.item = line.value("--item");
			run.section = line.value("--section");
			run.phase = line.value("--phase");
			run.seed = line.value("--seed");
			run.outItem = line.value("--out-item");
			run.compress = line.has("--compress");
			run.sequence = line.positional(0);
			// Walks the options in the order given, because fields and targets share one list and
			// the target flag is all that tells them apart afterwards.
			for (const CommandLine::Given& g : line.given())
			{
				const bool target = g.option == "--target" || g.option == "--label";
				if (g.option == "--out")
					run.outputs.push_back(assignment(g.option, g.value));
				else if (target || g.option == "--field" || g.option == "--in")
				{
					const Assignment in = assignment(g.option, g.value);
					run.inputs.push_back({in.field, in.path, target});
				}
			}
			if (run.sequence.empty())
				throw CommandUsageError("run-sequence needs a sequence file");
			// A field given twice would keep only one of the two files, silently.
			auto refuseTwice = [](const std::string& field, const std::string& first, const std::string& second)
			{ throw CommandUsageError(first + " and " + second + " both name the field '" + field + "'; name each field once"); };
			// Each entry is compared with the ones before it, so the message names the earlier one
			// first. Inputs and outputs are checked separately: "--field image=a.qvx --out
			// image=b.qvx" is valid, as a field may be read and then written.
			for (size_t i = 0; i < run.outputs.size(); ++i)
				for (size_t j = 0; j < i; ++j)
					if (run.outputs[i].field == run.outputs[j].field)
						refuseTwice(run.outputs[i].field, "--out " + run.outputs[j].field + "=" + run.outputs[j].path,
						            "--out " + run.outputs[i].field + "=" + run.outputs[i].path);
			for (size_t i = 0; i < run.inputs.size(); ++i)
				for (size_t j = 0; j < i; ++j)
					if (run.inputs[i].field == run.inputs[j].field)
						refuseTwice(run.inputs[i].field, inputOption(run.inputs[j]), inputOption(run.inputs[i]));
			// An item file alone is enough, since it brings its own fields.
			if (run.inputs.empty() && run.item.empty())
				throw CommandUsageError("run-sequence needs at least one --field NAME=PATH or an --item file");
			return run;
		}
	} // namespace

	int run(const std::vector<std::string>& args, CommandContext& context)
	{
		const Arguments run = parse(args);
		SequenceRunOptions options;
		options.section = run.section;
		options.itemPath = run.item;
		options.compress = run.compress;
		try
		{
			// Without the option, the default phase of SequenceRunOptions stays in force. A bad
			// text is caught here to become a command error on one line.
			if (!run.phase.empty())
				options.phase = stringToPhase(run.phase);
		}
		catch (const std::exception& e)
		{
			throw CommandError("run-sequence failed: " + String::oneLine(e.what()));
		}
		if (!run.seed.empty())
		{
			options.seed = seedFromText(run.seed);
			// A seed was given but could not be read as one. Going on would run the sequence
			// unseeded although the user asked for a seed.
			if (!options.seed)
				throw CommandError("run-sequence failed: " + seedRefusal(run.seed));
		}

		// Every output is planned before the work; the runner writes into the host's staging places, and the files
		// appear only when the whole run succeeded. An item in another format than a native data file is written field
		// by field beside its path: those of the fields known now claim their files too.
		context.setCompress(run.compress);
		// Maps each field to the path that planOutput returns, not to the path the user typed.
		// parse has refused repeated fields, so no entry overwrites another.
		std::map<std::string, std::string> outputs;
		for (const Assignment& o : run.outputs)
			outputs[o.field] = context.planOutput("--out " + o.field + "=" + o.path, o.path, CommandOutput::Data);
		if (!run.outItem.empty())
		{
			std::vector<std::string> fields;
			for (const SequenceInput& in : run.inputs)
				fields.push_back(in.field);
			for (const Assignment& o : run.outputs)
				fields.push_back(o.field);
			// std::unique drops only neighbouring duplicates, so the names are sorted first.
			// Inputs image and label with outputs label and pred give image, label, label, pred
			// and then image, label, pred.
			std::sort(fields.begin(), fields.end());
			fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
			// A native file holds the whole item under the one path, so no field names are passed
			// along for it.
			const bool native = IoAlgorithm::hasExtension(run.outItem, {"qvx"});
			options.outItemPath = context.planOutput("--out-item " + run.outItem, run.outItem, CommandOutput::Data,
			                                         native ? std::vector<std::string>{} : fields);
		}

		// Exceptions from the runner are turned into code 1, so that thrown and returned failures
		// both go through throwOnFailure below and read alike.
		Status status;
		try
		{
			status = runSequenceOnFiles(run.sequence, run.inputs, outputs, options);
		}
		catch (const std::exception& e)
		{
			status = Status{1, e.what()};
		}
		catch (...)
		{
			status = Status{1, std::string("unknown error")};
		}
		// Leaves by exception on failure, so the list of written files and the closing line are
		// reached only after a successful run.
		throwOnFailure("run-sequence", status, "");
		// A field of several frames may become several files (one MetaImage file per frame): name what exists.
		std::vector<std::string> written;
		// The context is asked by the path the user gave, while the runner was handed the planned
		// one.
		for (const Assignment& o : run.outputs)
			for (const std::string& file : context.stagedFiles(o.path))
				written.push_back(file);
		if (!run.outItem.empty())
			for (const std::string& file : context.stagedFiles(run.outItem))
				written.push_back(file);
		// On success the status message describes the result. Without outputs the "; wrote" part
		// is left out and only that description is printed.
		context.printClosing("sequence '" + run.sequence + "' produced " + String::oneLine(status.message.value_or("")) +
		                     (written.empty() ? std::string() : "; wrote " + String::join(written, ", ")));
		return 0;
	}
} // namespace Quorvane::ML::SequenceCommand
