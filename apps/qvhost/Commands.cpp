#include "apps/qvhost/Commands.h"

#include "apps/qvhost/DataFiles.h"
#include "host/core/Properties.h"
#include "host/gui/DataDisplayHandlerFactory.h"
#include "host/imaging/algorithms/Algorithm.h"
#include "host/imaging/DataComponentFactory.h"
#include "host/imaging/FactoryRegistry.h"
#include "host/imaging/io/IoAlgorithm.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

namespace Quorvane::QvHost
{
	namespace
	{
		void print(const std::string& line)
		{
			std::fputs(line.c_str(), stdout);
			std::fputc('\n', stdout);
		}

		std::string join(const std::vector<std::string>& items, const std::string& separator)
		{
			std::string out;
			for (size_t i = 0; i < items.size(); ++i)
				out += (i ? separator : "") + items[i];
			return out;
		}

		void expectNoArguments(const char* command, const std::vector<std::string>& args)
		{
			if (!args.empty())
				throw UsageError(std::string(command) + " takes no arguments, got '" + args.front() + "'");
		}

		// ---- info ------------------------------------------------------------------------------------------

		int runInfo(Host& host, const std::vector<std::string>& args)
		{
			expectNoArguments("info", args);
			const auto plugins = host.loader().plugins();
			if (plugins.empty())
				throw CommandError("no plug-in found; give one with --plugin PATH, list folders in QUORVANE_PLUGIN_PATH or place it beside qvhost");
			for (const PluginLoader::LoadedPlugin* p : plugins)
			{
				std::vector<std::string> dependencies;
				for (const std::string& d : p->dependencies)
					dependencies.push_back(host.loader().isLoaded(d) ? d : d + " (not loaded)");
				print(p->id);
				print("  description:  " + p->description);
				print("  author:       " + p->author);
				print("  dependencies: " + (dependencies.empty() ? std::string("none") : join(dependencies, ", ")));
				print("  host version: " + p->descriptor.hostVersion);
				print("  library:      " + p->path);
			}
			return 0;
		}

		// ---- catalogue -------------------------------------------------------------------------------------

		const std::vector<std::string>& catalogueKinds()
		{
			static const std::vector<std::string> kinds = {"algorithms", "operations", "readers", "loaders", "predicates",
			                                               "metrics", "components", "display-handlers"};
			return kinds;
		}

		/// Lines of one kind: algorithms as "identifier<TAB>menu path", everything else by name.
		std::vector<std::string> catalogueEntries(const Host& host, const std::string& kind)
		{
			if (kind == "algorithms")
			{
				std::vector<std::string> lines;
				for (const auto* d : FactoryRegistry::instance().algorithmDescriptors())
					lines.push_back(d->id + "\t" + d->name);
				return lines;
			}
			if (kind == "components")
				return DataComponentFactory::get().ids();
			if (kind == "display-handlers")
				return DataDisplayHandlerFactory::names();
			const auto catalogue = host.pluginCatalogue();
			auto it = catalogue.find(kind);
			return it == catalogue.end() ? std::vector<std::string>{} : it->second;
		}

		int runCatalogue(Host& host, const std::vector<std::string>& args)
		{
			if (args.size() > 1)
				throw UsageError("catalogue takes at most one kind, got '" + args[1] + "'");
			const auto& kinds = catalogueKinds();
			if (args.size() == 1)
			{
				if (std::find(kinds.begin(), kinds.end(), args[0]) == kinds.end())
					throw UsageError("unknown kind '" + args[0] + "'; kinds are " + join(kinds, ", "));
				for (const std::string& line : catalogueEntries(host, args[0]))
					print(line);
				return 0;
			}
			for (const std::string& kind : kinds)
			{
				const auto entries = catalogueEntries(host, kind);
				print(kind + " (" + std::to_string(entries.size()) + ")");
				for (const std::string& line : entries)
					print("  " + line);
			}
			return 0;
		}

		// ---- convert ---------------------------------------------------------------------------------------

		int runConvert(Host& host, const std::vector<std::string>& args)
		{
			if (args.size() != 2)
				throw UsageError("convert needs an input and an output file");
			OwningDataList data = loadDataFile(host, args[0]);
			StagedWriter writer(host);
			writer.stage(args[1], data.dataListView());
			writer.commit();
			print("wrote " + args[1] + " (" + describeData(data.dataListView()) + ")");
			return 0;
		}

		// ---- run-algorithm ---------------------------------------------------------------------------------

		struct AlgorithmRun
		{
			std::string id;
			std::vector<std::pair<std::string, std::string>> params;
			std::vector<std::string> inputs;
			std::vector<std::string> outputs;
		};

		AlgorithmRun parseAlgorithmRun(const std::vector<std::string>& args)
		{
			AlgorithmRun run;
			for (size_t i = 0; i < args.size(); ++i)
			{
				const std::string& a = args[i];
				if (a == "--param" || a == "--in" || a == "--out")
				{
					if (i + 1 >= args.size())
						throw UsageError(a + " needs a value");
					const std::string& value = args[++i];
					if (a == "--in")
						run.inputs.push_back(value);
					else if (a == "--out")
						run.outputs.push_back(value);
					else
					{
						const size_t eq = value.find('=');
						if (eq == std::string::npos || eq == 0)
							throw UsageError("--param needs KEY=VALUE, got '" + value + "'");
						run.params.emplace_back(value.substr(0, eq), value.substr(eq + 1));
					}
				}
				else if (a.size() > 1 && a[0] == '-')
					throw UsageError("unknown option '" + a + "' for run-algorithm");
				else if (run.id.empty())
					run.id = a;
				else
					throw UsageError("run-algorithm takes one algorithm identifier, got also '" + a + "'");
			}
			if (run.id.empty())
				throw UsageError("run-algorithm needs an algorithm identifier (see 'qvhost catalogue algorithms')");
			return run;
		}

		int runAlgorithm(Host& host, const std::vector<std::string>& args)
		{
			const AlgorithmRun run = parseAlgorithmRun(args);
			const auto& registry = FactoryRegistry::instance();
			if (!registry.algorithmDescriptor(run.id))
				throw CommandError("unknown algorithm '" + run.id + "' (see 'qvhost catalogue algorithms')");

			OwningDataList input;
			for (const std::string& path : run.inputs)
				input.add(loadDataFile(host, path));
			host.markLog();
			std::unique_ptr<Algorithm> algorithm = registry.createAlgorithm(run.id, input.dataListView());
			if (!algorithm)
			{
				const std::string reason = host.lastError();
				throw CommandError("algorithm '" + run.id + "' does not accept " + describeData(input.dataListView()) +
				                   (reason.empty() ? std::string() : ": " + reason));
			}

			if (!run.params.empty())
			{
				Properties known;
				algorithm->configuration(&known);
				Properties given;
				auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get());
				for (const auto& [key, value] : run.params)
				{
					// The file of an IO algorithm is its location, not a parameter.
					if (io && key == "location")
					{
						io->setLocation(value);
						continue;
					}
					if (!known.hasParam(key))
					{
						const auto names = known.paramNames();
						throw CommandError("algorithm '" + run.id + "' has no parameter '" + key + "'" +
						                   (names.empty() ? std::string(" (it has none)") : " (parameters: " + join(names, ", ") + ")"));
					}
					given.setParamText(key, value, known.paramType(key));
				}
				algorithm->configure(&given);
			}

			host.markLog();
			algorithm->compute();
			if (algorithm->status() != Algorithm::Success && algorithm->status() != Algorithm::Unknown)
			{
				const std::string reason = host.lastError();
				throw CommandError("algorithm '" + run.id + "' failed (status " + std::to_string(algorithm->status()) + ")" +
				                   (reason.empty() ? std::string() : ": " + reason));
			}
			OwningDataList output = algorithm->takeOutput();

			if (run.outputs.empty())
			{
				print("algorithm '" + run.id + "' produced " + describeData(output.dataListView()));
				return 0;
			}
			// One file per output, or every output into one native data file.
			StagedWriter writer(host);
			if (run.outputs.size() == 1)
				writer.check(run.outputs[0], output.dataListView());
			else if (static_cast<int>(run.outputs.size()) != output.size())
				throw CommandError("algorithm '" + run.id + "' produced " + std::to_string(output.size()) + " data (" +
				                   describeData(output.dataListView()) + ") for " + std::to_string(run.outputs.size()) + " --out files");
			else
				for (size_t i = 0; i < run.outputs.size(); ++i)
					writer.check(run.outputs[i], DataList(output.get(static_cast<int>(i))));

			if (run.outputs.size() == 1)
				writer.stage(run.outputs[0], output.dataListView());
			else
				for (size_t i = 0; i < run.outputs.size(); ++i)
					writer.stage(run.outputs[i], DataList(output.get(static_cast<int>(i))));
			writer.commit();
			print("algorithm '" + run.id + "' wrote " + join(run.outputs, ", "));
			return 0;
		}

		// ---- run-sequence ----------------------------------------------------------------------------------

		// The plug-in's entry point for running a sequence file on files (see ml/SequenceRunner.h).
		using RunSequenceFunction = int (*)(const char* sequencePath, const char* section, const char* phase, const char* seed,
		                                    const char* const* inputs, int inputCount, const char* const* labels, int labelCount,
		                                    const char* const* outputs, int outputCount, const char* outItem, char* message,
		                                    int messageSize);
		const char* const RunSequenceSymbol = "quorvaneRunSequence";

		struct SequenceRun
		{
			std::string sequence;
			std::string section;
			std::string phase;
			std::string seed;
			std::string outItem;
			std::vector<std::string> inputs; ///< FIELD=PATH
			std::vector<std::string> labels;
			std::vector<std::string> outputs;
		};

		SequenceRun parseSequenceRun(const std::vector<std::string>& args)
		{
			SequenceRun run;
			for (size_t i = 0; i < args.size(); ++i)
			{
				const std::string& a = args[i];
				// --in and --label are kept as older spellings of --field and --target.
				const bool fieldList = a == "--field" || a == "--in" || a == "--target" || a == "--label" || a == "--out";
				if (fieldList || a == "--section" || a == "--phase" || a == "--seed" || a == "--out-item")
				{
					if (i + 1 >= args.size())
						throw UsageError(a + " needs a value");
					const std::string& value = args[++i];
					if (a == "--section")
						run.section = value;
					else if (a == "--phase")
						run.phase = value;
					else if (a == "--seed")
						run.seed = value;
					else if (a == "--out-item")
						run.outItem = value;
					else
					{
						const size_t eq = value.find('=');
						if (eq == std::string::npos || eq == 0 || eq + 1 == value.size())
							throw UsageError(a + " needs NAME=PATH, got '" + value + "'");
						(a == "--field" || a == "--in" ? run.inputs : a == "--out" ? run.outputs : run.labels).push_back(value);
					}
				}
				else if (a.size() > 1 && a[0] == '-')
					throw UsageError("unknown option '" + a + "' for run-sequence");
				else if (run.sequence.empty())
					run.sequence = a;
				else
					throw UsageError("run-sequence takes one sequence file, got also '" + a + "'");
			}
			if (run.sequence.empty())
				throw UsageError("run-sequence needs a sequence file");
			if (run.inputs.empty() && run.labels.empty())
				throw UsageError("run-sequence needs at least one --field NAME=PATH");
			return run;
		}

		std::vector<const char*> cStrings(const std::vector<std::string>& texts)
		{
			std::vector<const char*> out;
			for (const std::string& t : texts)
				out.push_back(t.c_str());
			return out;
		}

		int runSequence(Host& host, const std::vector<std::string>& args)
		{
			const SequenceRun run = parseSequenceRun(args);
			RunSequenceFunction function = nullptr;
			for (const PluginLoader::LoadedPlugin* plugin : host.loader().plugins())
				if ((function = reinterpret_cast<RunSequenceFunction>(::dlsym(plugin->handle, RunSequenceSymbol))))
					break;
			if (!function)
				throw CommandError("no loaded plug-in runs operation sequences");

			// The plug-in writes into staging folders; the files move into place only when the whole run succeeded.
			StagedWriter writer(host);
			std::vector<std::string> stagedOutputs, written;
			for (const std::string& o : run.outputs)
			{
				const size_t eq = o.find('=');
				written.push_back(o.substr(eq + 1));
				stagedOutputs.push_back(o.substr(0, eq + 1) + writer.stagedPath(o.substr(eq + 1)));
			}
			std::string stagedItem;
			if (!run.outItem.empty())
			{
				stagedItem = writer.stagedPath(run.outItem);
				written.push_back(run.outItem);
			}

			const auto inputs = cStrings(run.inputs), labels = cStrings(run.labels), outputs = cStrings(stagedOutputs);
			std::vector<char> message(4096, '\0');
			host.markLog();
			const int status = function(run.sequence.c_str(), run.section.c_str(), run.phase.c_str(), run.seed.c_str(), inputs.data(),
			                            static_cast<int>(inputs.size()), labels.data(), static_cast<int>(labels.size()), outputs.data(),
			                            static_cast<int>(outputs.size()), stagedItem.c_str(), message.data(), static_cast<int>(message.size()));
			std::string text = message.data();
			std::replace(text.begin(), text.end(), '\n', ' '); // errors are reported on one line
			if (status != 0)
				throw CommandError("run-sequence failed: " + text);
			writer.commit();
			print("sequence '" + run.sequence + "' produced " + text +
			      (written.empty() ? std::string() : "; wrote " + join(written, ", ")));
			return 0;
		}
	} // namespace

	const std::vector<Command>& commands()
	{
		static const std::vector<Command> list = {
		    {"info", "list the loaded plug-ins",
		     "usage: qvhost info\n\n"
		     "Lists every loaded plug-in with its identifier, description, author, dependencies and library.\n"
		     "Fails when no plug-in was found.",
		     &runInfo},
		    {"catalogue", "list what the plug-ins registered",
		     "usage: qvhost catalogue [KIND]\n\n"
		     "Lists the registered entries of one kind, or of every kind with a heading each.\n"
		     "KIND is one of: algorithms, operations, readers, loaders, predicates, metrics, components,\n"
		     "display-handlers. Algorithms are printed as identifier and menu path, separated by a tab.",
		     &runCatalogue},
		    {"convert", "convert a data file into another format",
		     "usage: qvhost convert IN OUT\n\n"
		     "Reads IN and writes its data to OUT, each in the format of its extension: native data files\n"
		     "(.qvx), MetaImage (.mhd with .raw, .mha) and, with the ML plug-in, keypoint and bounding-box\n"
		     "files (.json). Nothing is written when reading or writing fails.",
		     &runConvert},
		    {"run-algorithm", "run a registered algorithm on files",
		     "usage: qvhost run-algorithm ID [--param KEY=VALUE]... [--in PATH]... [--out PATH]...\n\n"
		     "Creates the algorithm ID (see 'qvhost catalogue algorithms') on the data of the --in files,\n"
		     "sets the given parameters, runs it and writes its output: one --out file per output, or all\n"
		     "outputs into a single --out file (a .qvx holds several). Without --out the output is only\n"
		     "described. IO algorithms (loaders and savers of files) take their file as --param location=PATH.\n"
		     "Nothing is written when any step fails.",
		     &runAlgorithm},
		    {"run-sequence", "run an operation sequence on files",
		     "usage: qvhost run-sequence SEQUENCE.yaml --field NAME=PATH... [--target NAME=PATH...]\n"
		     "                           [--out NAME=PATH...] [--out-item PATH.qvx] [--phase PHASE]\n"
		     "                           [--seed N] [--section NAME]\n\n"
		     "Reads each --field and --target file into the named field of one data item (--target fields are\n"
		     "label maps tagged as targets), runs the operations of the sequence file on it and writes each\n"
		     "--out field to its file, and with --out-item the whole item to a native data file. The operations\n"
		     "are the list in section NAME of the YAML file, by default the first section whose name contains\n"
		     "'processing' (or the file itself when it is a plain list); each entry is an operation's registered\n"
		     "name with its parameters and an optional 'phase'. PHASE selects the operations that run (training,\n"
		     "validation, inference; default: all); N seeds every operation's generator. Without --out or\n"
		     "--out-item the resulting fields are only described. Nothing is written when any step fails.",
		     &runSequence},
		};
		return list;
	}

	const Command* findCommand(const std::string& name)
	{
		for (const Command& c : commands())
			if (name == c.name)
				return &c;
		return nullptr;
	}

	std::string generalHelp()
	{
		std::string text = "usage: qvhost [--plugin PATH]... [--verbose] COMMAND [ARGS]\n\n"
		                   "A command-line host for Quorvane plug-ins. Plug-ins are loaded from each --plugin PATH (a\n"
		                   "library or a folder), from the folders in QUORVANE_PLUGIN_PATH and from the folder of qvhost.\n\n"
		                   "commands:\n";
		for (const Command& c : commands())
		{
			std::string name = c.name;
			name.resize(15, ' ');
			text += "  " + name + c.summary + "\n";
		}
		text += "\n'qvhost COMMAND --help' describes a command. --verbose also prints the log on stderr.";
		return text;
	}
} // namespace Quorvane::QvHost
