#include "apps/qvhost/Commands.h"

#include "apps/qvhost/ConsoleProgress.h"
#include "apps/qvhost/DataFiles.h"
#include "apps/qvhost/PartFiles.h"
#include "apps/qvhost/StreamPlayback.h"
#include "host/core/Parameter.h"
#include "host/core/Properties.h"
#include "host/gl/ContextManager.h"
#include "host/imaging/algorithms/Algorithm.h"
#include "host/imaging/FactoryRegistry.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/IoAlgorithm.h"
#include "host/stream/ImageSeriesStream.h"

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
			print("OpenGL: " + GL::ContextManager::get().summary());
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

		/// The kinds every catalogue lists, in this order, even when no plug-in fills them; kinds that plug-ins
		/// report beyond these follow in the order reported.
		const std::vector<std::string>& standardKinds()
		{
			static const std::vector<std::string> kinds = {"algorithms", "operations", "readers",          "loaders", "predicates",
			                                               "metrics",    "components", "display-handlers", "commands"};
			return kinds;
		}

		/// Lines of one kind, read from the plug-ins' registration tables: algorithms as "identifier<TAB>menu
		/// path", commands as "name<TAB>summary", everything else by name.
		std::vector<std::string> catalogueEntries(const CatalogueKind& kind)
		{
			std::vector<std::string> lines;
			for (const auto& [name, detail] : kind.entries)
				lines.push_back(detail.empty() ? name : name + "\t" + detail);
			return lines;
		}

		int runCatalogue(Host& host, const std::vector<std::string>& args)
		{
			if (args.size() > 1)
				throw UsageError("catalogue takes at most one kind, got '" + args[1] + "'");
			std::vector<CatalogueKind> kinds;
			for (const std::string& k : standardKinds())
				kinds.push_back({k, {}});
			for (CatalogueKind& reported : host.pluginCatalogue())
			{
				auto it = std::find_if(kinds.begin(), kinds.end(), [&](const CatalogueKind& k) { return k.kind == reported.kind; });
				if (it == kinds.end())
					kinds.push_back(std::move(reported));
				else
					it->entries.insert(it->entries.end(), reported.entries.begin(), reported.entries.end());
			}
			if (args.size() == 1)
			{
				auto it = std::find_if(kinds.begin(), kinds.end(), [&](const CatalogueKind& k) { return k.kind == args[0]; });
				if (it == kinds.end())
				{
					std::vector<std::string> names;
					for (const CatalogueKind& k : kinds)
						names.push_back(k.kind);
					throw UsageError("unknown kind '" + args[0] + "'; kinds are " + join(names, ", "));
				}
				for (const std::string& line : catalogueEntries(*it))
					print(line);
				return 0;
			}
			for (const CatalogueKind& kind : kinds)
			{
				print(kind.kind + " (" + std::to_string(kind.entries.size()) + ")");
				for (const std::string& line : catalogueEntries(kind))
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
			const std::vector<PartFile> parts = partFiles(data.dataListView(), args[1]);
			if (parts.empty())
			{
				writer.stage(args[1], data.dataListView());
				writer.commit();
				print("wrote " + args[1] + " (" + describeData(data.dataListView()) + ")");
				return 0;
			}
			// Compound data that the format cannot hold whole goes out part by part.
			for (const PartFile& part : parts)
				writer.check(part.path, part.data);
			for (const PartFile& part : parts)
				writer.stage(part.path, part.data);
			for (const std::string& file : writer.commit())
				print("wrote " + file);
			return 0;
		}

		// ---- run-algorithm ---------------------------------------------------------------------------------

		struct AlgorithmRun
		{
			std::string id;
			std::vector<std::pair<std::string, std::string>> params;
			/// Input files in order; true for those whose image sets are label maps.
			std::vector<std::pair<std::string, bool>> inputs;
			std::vector<std::string> outputs;
			/// Played as an image stream (the frames of a file or the files of a folder); empty: none.
			std::string stream;
		};

		AlgorithmRun parseAlgorithmRun(const std::vector<std::string>& args)
		{
			AlgorithmRun run;
			for (size_t i = 0; i < args.size(); ++i)
			{
				const std::string& a = args[i];
				if (a == "--param" || a == "--in" || a == "--label" || a == "--out" || a == "--stream")
				{
					if (i + 1 >= args.size())
						throw UsageError(a + " needs a value");
					const std::string& value = args[++i];
					if (a == "--stream")
					{
						if (!run.stream.empty())
							throw UsageError("run-algorithm plays one --stream, got also '" + value + "'");
						run.stream = value;
					}
					else if (a == "--in" || a == "--label")
						run.inputs.emplace_back(value, a == "--label");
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
			for (const auto& [path, labels] : run.inputs)
			{
				OwningDataList data = loadDataFile(host, path);
				// File formats such as MetaImage do not say that they hold a label map; the user does.
				if (labels)
					for (SharedImageSet* set : data.dataListView().getImages())
						set->setModality(Data::LABEL);
				input.add(std::move(data));
			}
			ImageSeriesStream* series = nullptr;
			if (!run.stream.empty())
			{
				std::unique_ptr<ImageSeriesStream> stream = openFrameSeries(host, run.stream);
				series = stream.get();
				input.add(std::move(stream));
			}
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
				// A value the parameter refuses (not of its type, outside its range or list) ends the run here.
				try
				{
					algorithm->configure(&given);
				}
				catch (const ParameterValueError& e)
				{
					throw CommandError("algorithm '" + run.id + "': " + e.what());
				}
			}

			host.markLog();
			{
				// Long runs (models, pipelines) show how far they are on stderr.
				ConsoleProgress progress;
				algorithm->setProgress(&progress);
				algorithm->compute();
				algorithm->setProgress(nullptr);
			}
			if (algorithm->status() != Algorithm::Success && algorithm->status() != Algorithm::Unknown)
			{
				const std::string reason = host.lastError();
				throw CommandError("algorithm '" + run.id + "' failed (status " + std::to_string(algorithm->status()) + ")" +
				                   (reason.empty() ? std::string() : ": " + reason));
			}
			OwningDataList output = algorithm->takeOutput();
			if (series)
				playThrough(host, *series, output);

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

		// ---- plug-in commands ------------------------------------------------------------------------------

		/// What qvhost offers a plug-in's command: lines on standard output, staged files that move into place
		/// only when the command succeeded, and progress drawn on standard error.
		class Context : public CommandContext
		{
		public:
			explicit Context(Host& host)
			    : m_writer(host)
			{
			}
			void print(const std::string& line) override { QvHost::print(line); }
			std::string stagedPath(const std::string& path) override { return m_writer.stagedPath(path); }
			Progress* progress() override { return &m_progress; }
			void commit() { m_writer.commit(); }

		private:
			StagedWriter m_writer;
			ConsoleProgress m_progress;
		};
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
		     "Lists the registered entries of one kind, or of every kind with a heading each, as the loaded\n"
		     "plug-ins' registration tables hold them, in registration order. KIND is one of: algorithms,\n"
		     "operations, readers, loaders, predicates, metrics, components, display-handlers, commands.\n"
		     "Algorithms are printed as identifier and menu path, commands as name and summary, separated by a tab.",
		     &runCatalogue},
		    {"convert", "convert a data file into another format",
		     "usage: qvhost convert IN OUT\n\n"
		     "Reads IN and writes its data to OUT, each in the format of its whole extension: native data\n"
		     "files (.qvx), MetaImage (.mhd with .raw, .mha), NIfTI (.nii, .nii.gz), NRRD (.nrrd, .nhdr with\n"
		     ".raw), meshes (.obj, .vtk polygonal data) and, with the ML plug-in, keypoint and bounding-box\n"
		     "files (.json). IN can also be a DICOM file or a folder of DICOM files (one image set per series),\n"
		     "as every command's input can. A data item (a .qvx file written by run-pipeline or run-sequence\n"
		     "--out-item) that OUT's format cannot hold is written field by field: field NAME of 'dir/x.mha' goes\n"
		     "to 'dir/x_NAME.mha', or, when that format cannot hold the field, to its own format (keypoints and\n"
		     "boxes to 'dir/x_NAME.json'); every file written is printed. Nothing is written when reading or\n"
		     "writing fails.",
		     &runConvert},
		    {"run-algorithm", "run a registered algorithm on files",
		     "usage: qvhost run-algorithm ID [--param KEY=VALUE]... [--in PATH]... [--label PATH]... [--stream PATH]\n"
		     "                             [--out PATH]...\n\n"
		     "Creates the algorithm ID (see 'qvhost catalogue algorithms') on the data of the --in and --label\n"
		     "files, in the order given (the image sets of a --label file are label maps),\n"
		     "sets the given parameters, runs it and writes its output: one --out file per output, or all\n"
		     "outputs into a single --out file (a .qvx holds several). Without --out the output is only\n"
		     "described. IO algorithms (loaders and savers of files) take their file as --param location=PATH.\n"
		     "--stream PATH gives the algorithm a live image stream instead, after the files: the images of the file\n"
		     "PATH, or of the files of the folder PATH in name order, one frame each. Once the algorithm ran, the\n"
		     "frames are played through the streams it made of it, one at a time, and each output stream becomes\n"
		     "the image set of the frames it emitted.\n"
		     "Nothing is written when any step fails.",
		     &runAlgorithm},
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

	int runPluginCommand(Host& host, const HostCommand& command, const std::vector<std::string>& args)
	{
		Context context(host);
		host.markLog();
		// No context is made here: the first GPU path makes one, so a run on the CPU does not pay for it.
		const int status = command.run(args, context);
		if (status == 0)
			context.commit();
		return status;
	}

	std::string generalHelp(const std::vector<HostCommand>& pluginCommands)
	{
		auto line = [](std::string name, const std::string& summary)
		{
			name.resize(15, ' ');
			return "  " + name + summary + "\n";
		};
		std::string text = "usage: qvhost [--plugin PATH]... [--verbose] COMMAND [ARGS]\n\n"
		                   "A command-line host for Quorvane plug-ins. Plug-ins are loaded from each --plugin PATH (a\n"
		                   "library or a folder), from the folders in QUORVANE_PLUGIN_PATH and from the folder of qvhost.\n\n"
		                   "commands:\n";
		for (const Command& c : commands())
			text += line(c.name, c.summary);
		if (!pluginCommands.empty())
		{
			text += "\ncommands of the loaded plug-ins:\n";
			for (const HostCommand& c : pluginCommands)
				text += line(c.name, c.summary + " (" + c.owner + ")");
		}
		text += "\n'qvhost COMMAND --help' describes a command. --verbose also prints the log on stderr.";
		return text;
	}
} // namespace Quorvane::QvHost
