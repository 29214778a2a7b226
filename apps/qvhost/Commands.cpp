#include "apps/qvhost/Commands.h"

#include "apps/qvhost/ConsoleProgress.h"
#include "apps/qvhost/DataFiles.h"
#include "apps/qvhost/OutputPlan.h"
#include "apps/qvhost/ResultValues.h"
#include "apps/qvhost/StreamPlayback.h"
#include "host/core/CommandLine.h"
#include "host/core/Log.h"
#include "host/core/Parameter.h"
#include "host/core/ParameterDescription.h"
#include "host/core/Properties.h"
#include "host/core/StringUtils.h"
#include "host/imagemath/LabelMaps.h"
#include "host/imaging/FactoryRegistry.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/SharedImage.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/Algorithm.h"
#include "host/imaging/io/Dicom.h"
#include "host/imaging/io/IoAlgorithm.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "host/stream/ImageSeriesStream.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace Quorvane::QvHost
{
	namespace
	{
		/// A line of standard output, its cells separated by tabs: what they quote is shown as error lines show it
		/// (String::oneLine), so that a name never breaks the line nor reaches the terminal as a control sequence.
		void print(const std::vector<std::string>& cells)
		{
			std::vector<std::string> shown;
			for (const std::string& cell : cells)
				shown.push_back(String::oneLine(cell));
			std::fputs(String::join(shown, "\t").c_str(), stdout);
			std::fputc('\n', stdout);
		}

		void print(const std::string& line)
		{
			print(std::vector<std::string>{line});
		}

		std::string join(const std::vector<std::string>& items, const std::string& separator)
		{
			std::string out;
			for (size_t i = 0; i < items.size(); ++i)
				out += (i ? separator : "") + items[i];
			return out;
		}

		// ---- info ------------------------------------------------------------------------------------------

		int runInfo(Host& host, const std::vector<std::string>& args)
		{
			CommandLine("info", {}, args).refuseBeyond(0, "no arguments");
			print("OpenGL: " + host.glSummary());
			const auto plugins = host.loader().plugins();
			if (plugins.empty())
				throw CommandError("no plug-in found; give one with --plugin PATH, list folders in QUORVANE_PLUGIN_PATH or place it beside qvhost");
			for (const PluginLoader::LoadedPlugin* p : plugins)
			{
				std::vector<std::string> dependencies;
				for (const std::string& d : p->dependencies)
					dependencies.push_back(host.loader().isLoaded(d)                  ? d
					                       : PluginLoader::isHostLibraryLoaded(d) ? d + " (host library)"
					                                                              : d + " (not loaded)");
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
		/// path", commands as "name<TAB>summary", everything else by name; each line as its cells.
		std::vector<std::vector<std::string>> catalogueEntries(const CatalogueKind& kind, const std::string& indent)
		{
			std::vector<std::vector<std::string>> lines;
			for (const auto& [name, detail] : kind.entries)
				lines.push_back(detail.empty() ? std::vector<std::string>{indent + name} : std::vector<std::string>{indent + name, detail});
			return lines;
		}

		int runCatalogue(Host& host, const std::vector<std::string>& args)
		{
			const CommandLine line("catalogue", {}, args);
			line.refuseBeyond(1, "at most one kind");
			const std::vector<std::string>& wanted = line.positionals();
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
			if (wanted.size() == 1)
			{
				auto it = std::find_if(kinds.begin(), kinds.end(), [&](const CatalogueKind& k) { return k.kind == wanted[0]; });
				if (it == kinds.end())
				{
					std::vector<std::string> names;
					for (const CatalogueKind& k : kinds)
						names.push_back(k.kind);
					throw UsageError("unknown kind '" + wanted[0] + "'; kinds are " + join(names, ", "));
				}
				for (const std::vector<std::string>& line : catalogueEntries(*it, ""))
					print(line);
				return 0;
			}
			for (const CatalogueKind& kind : kinds)
			{
				print(kind.kind + " (" + std::to_string(kind.entries.size()) + ")");
				for (const std::vector<std::string>& line : catalogueEntries(kind, "  "))
					print(line);
			}
			return 0;
		}

		// ---- convert ---------------------------------------------------------------------------------------

		/// The input and the output file of convert's arguments; UsageError when they are not two.
		std::vector<std::string> convertFiles(const CommandLine& line)
		{
			line.refuseBeyond(2, "an input and an output file");
			if (line.positionals().size() != 2)
				throw UsageError("convert needs an input and an output file");
			return line.positionals();
		}

		CommandLine convertLine(const std::vector<std::string>& args)
		{
			return CommandLine("convert", {{"--compress", CommandLine::Takes::Nothing}, {"--select", CommandLine::Takes::Once}}, args);
		}

		std::optional<std::vector<std::string>> convertedFiles(const std::vector<std::string>& args)
		{
			try
			{
				return convertFiles(convertLine(args));
			}
			catch (const UsageError&)
			{
				return std::nullopt;
			}
		}

		int runConvert(Host& host, const std::vector<std::string>& args)
		{
			const CommandLine line = convertLine(args);
			const std::vector<std::string> files = convertFiles(line);
			const std::string select = line.value("--select");
			OutputPlan plan(host);
			plan.setCompress(line.has("--compress"));
			plan.plan("'" + files[1] + "'", files[1]);
			plan.refuseBeforeReading(files[1], files[0]);
			OwningDataList data = loadDataFile(host, files[0]);
			if (!select.empty())
			{
				const bool number = select.size() <= 9 && std::all_of(select.begin(), select.end(), [](char c) { return c >= '0' && c <= '9'; });
				const int n = number ? std::stoi(select) : 0;
				if (n < 1 || n > data.size())
					throw UsageError("--select N picks one of the " + std::to_string(data.size()) + " data of '" + files[0] + "' (N from 1 to " +
					                 std::to_string(data.size()) + "), got '" + select + "'");
				OwningDataList one;
				one.add(data.extractItem(n - 1));
				data = std::move(one);
			}
			const auto& registry = IoAlgorithmRegistry::instance();
			if (select.empty())
				if (const std::string refusal = Dicom::severalSeriesRefusal(files[0], data.dataListView()); !refusal.empty())
				{
					// The series of a DICOM folder go together only into a file that holds several images, without those
					// that could not be read.
					DataList several = data.dataListView();
					several.add(data.get(0));
					const std::vector<std::string> notRead = Dicom::seriesNotRead(several);
					if (registry.compatibleSavers(files[1], several).empty())
						throw CommandError(refusal + "; a .qvx file takes every series" + (notRead.empty() ? "" : " that can be read"));
					for (const std::string& series : notRead)
						Log::log(Log::Warning, "qvhost", "'" + files[0] + "': " + series + "; it is passed over");
				}
			if (registry.compatibleSavers(files[1], data.dataListView()).empty())
			{
				// Several data where the format holds one each: the user can take them one at a time.
				const DataList all = data.dataListView();
				const bool eachWritable = all.size() > 1 && std::all_of(all.begin(), all.end(), [&](Data* datum)
				                                                        { return !registry.compatibleSavers(files[1], DataList(datum)).empty(); });
				if (eachWritable)
					throw CommandError("no writer saves " + describeData(all) + " as " + extensionText(files[1]) + " ('" + files[1] +
					                   "'): a " + extensionText(files[1]) + " file holds one of them; give --select N to write the N-th alone (N from 1 to " +
					                   std::to_string(all.size()) + "), or write them all as .qvx");
			}
			const std::vector<std::string> targets = plan.stage(files[1], data.dataListView());
			const std::vector<std::string> written = plan.commit();
			// Compound data that the format cannot hold whole went out part by part: a line for each file.
			if (targets.front() == files[1])
				print("wrote " + join(written, ", ") + " (" + describeData(data.dataListView()) + ")");
			else
				for (const std::string& file : written)
					print("wrote " + file);
			return 0;
		}

		// ---- data that algorithms are made on --------------------------------------------------------------

		/// Small data of a kind algorithms are made on, and how a user gives data of that kind.
		struct SampleInput
		{
			OwningDataList data;
			const char* given;
		};

		/// Samples of every kind of data an algorithm is made on: nothing, an image, a float image, two images, two
		/// label maps, a mesh, an image stream. Describing an algorithm that the user gave no input for makes it on
		/// the first one it accepts; a refusal of the user's input names what it runs on.
		std::vector<SampleInput> sampleInputs()
		{
			auto image = [](PixelType type, bool label)
			{
				auto set = std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(ImageDescriptor(type, 4, 4, 4)));
				if (label)
					set->setModality(Data::LABEL);
				return set;
			};
			std::vector<SampleInput> samples(7);
			samples[0].given = "no input";
			samples[1].given = "an image, given with --in";
			samples[2].given = "a float image, given with --in";
			samples[3].given = "two images, given with --in each";
			samples[4].given = "two label maps, given with --label each";
			samples[5].given = "a mesh, given with --in";
			samples[6].given = "an image stream, given with --stream (a file of frames or a folder of files)";
			samples[1].data.add(image(PixelType::UByte, false));
			samples[2].data.add(image(PixelType::Float, false));
			for (int i = 0; i < 2; ++i)
			{
				samples[3].data.add(image(PixelType::UByte, false));
				samples[4].data.add(image(PixelType::UByte, true));
			}
			samples[5].data.add(std::make_unique<Mesh>(std::vector<Eigen::Vector3d>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
			                                           std::vector<Eigen::Vector3i>{{0, 1, 2}}));
			samples[6].data.add(std::make_unique<ImageSeriesStream>(
			    std::vector<std::shared_ptr<SharedImage>>{std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 4, 4, 1))}));
			return samples;
		}

		void setParameters(Algorithm& algorithm, const std::string& id, const std::vector<std::pair<std::string, std::string>>& params);

		/// The algorithm made on the first of the data that it accepts and, set with `params`, would run on (it has
		/// no inputRefusal: a metric made on plain images refuses them once it runs); else on the first it accepts;
		/// null when it accepts none. `given` tells how the user gives the data it runs on, or stays null. Its
		/// refusals are not the user's errors: the log is quiet meanwhile.
		std::unique_ptr<Algorithm> firstAccepted(const std::string& id, std::vector<SampleInput>& candidates, const char** given = nullptr,
		                                         const std::vector<std::pair<std::string, std::string>>& params = {})
		{
			Log::HeldMessages probing;
			std::unique_ptr<Algorithm> accepted;
			for (SampleInput& candidate : candidates)
			{
				std::unique_ptr<Algorithm> algorithm = FactoryRegistry::instance().createAlgorithm(id, candidate.data.dataListView());
				if (!algorithm)
					continue;
				try
				{
					setParameters(*algorithm, id, params);
				}
				catch (const std::exception&)
				{
					// The user's run refuses a parameter itself; the samples are only asked what they run on.
				}
				if (algorithm->inputRefusal().empty())
				{
					if (given)
						*given = candidate.given;
					accepted = std::move(algorithm);
					break;
				}
				if (!accepted)
					accepted = std::move(algorithm);
			}
			probing.take();
			return accepted;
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
			bool compress = false;
		};

		/// The --in and --label files in the order given; true for those whose image sets are label maps.
		std::vector<std::pair<std::string, bool>> inputFiles(const CommandLine& line)
		{
			std::vector<std::pair<std::string, bool>> inputs;
			for (const CommandLine::Given& g : line.given())
				if (g.option == "--in" || g.option == "--label")
					inputs.emplace_back(g.value, g.option == "--label");
			return inputs;
		}

		AlgorithmRun parseAlgorithmRun(const std::vector<std::string>& args)
		{
			using Takes = CommandLine::Takes;
			const CommandLine line("run-algorithm",
			                       {{"--param", Takes::Many},
			                        {"--in", Takes::Many},
			                        {"--label", Takes::Many},
			                        {"--out", Takes::Many},
			                        {"--stream", Takes::Once},
			                        {"--compress", Takes::Nothing}},
			                       args);
			line.refuseBeyond(1, "one algorithm identifier");
			AlgorithmRun run;
			run.inputs = inputFiles(line);
			for (const CommandLine::Given& g : line.given())
			{
				if (g.option == "--out")
					run.outputs.push_back(g.value);
				else if (g.option == "--param")
				{
					const size_t eq = g.value.find('=');
					if (eq == std::string::npos || eq == 0)
						throw UsageError("--param needs KEY=VALUE, got '" + g.value + "'");
					const std::string key = g.value.substr(0, eq);
					// A key set twice would keep only its last value, silently.
					for (const auto& [earlier, value] : run.params)
						if (earlier == key)
							throw UsageError("--param " + key + "=" + value + " and --param " + g.value + " both set '" + key +
							                 "'; set each parameter once");
					run.params.emplace_back(key, g.value.substr(eq + 1));
				}
			}
			run.stream = line.value("--stream");
			run.compress = line.has("--compress");
			run.id = line.positional(0);
			if (run.id.empty())
				throw UsageError("run-algorithm needs an algorithm identifier (see 'qvhost catalogue algorithms')");
			return run;
		}

		/// Data are named after their files, and algorithms know their inputs by name (a sequence's fields, a metric's
		/// data mapping): a datum whose name an earlier one has ("a/img.mha" after "b/img.mha") takes the first free
		/// name of "img_2", "img_3", ..., so that both are inputs.
		void nameApart(const DataList& data)
		{
			std::set<std::string> given, taken;
			for (int i = 0; i < data.size(); ++i)
				if (data.get(i))
					given.insert(data.get(i)->name());
			for (int i = 0; i < data.size(); ++i)
				if (Data* datum = data.get(i); datum && !datum->name().empty() && !taken.insert(datum->name()).second)
				{
					// Nor a name that a later input has of its own.
					std::string name;
					for (int n = 2; given.count(name = datum->name() + "_" + std::to_string(n)) || !taken.insert(name).second; ++n)
					{
					}
					datum->setName(name);
				}
		}

		/// The data of the --in and --label files of algorithm `id`, in order; with `origins`, also the option and file
		/// of each datum ("--label 'b.mha'").
		OwningDataList loadInputs(Host& host, const std::string& id, const std::vector<std::pair<std::string, bool>>& inputs,
		                          std::vector<std::string>* origins = nullptr)
		{
			const AlgorithmFactory::Descriptor* descriptor = FactoryRegistry::instance().algorithmDescriptor(id);
			const LabelMapValues values =
			    descriptor && descriptor->keepsLabelMapValues ? LabelMapValues::Kept : LabelMapValues::Bytes;
			OwningDataList input;
			for (const auto& [path, labels] : inputs)
			{
				OwningDataList data = loadDataFile(host, path);
				// Each --in and --label is one input: a folder of several series is none of them in particular.
				if (const std::string refusal = Dicom::severalSeriesRefusal(path, data.dataListView()); !refusal.empty())
					throw CommandError((labels ? "--label " : "--in ") + refusal);
				// File formats such as MetaImage do not say that they hold a label map; the user does.
				if (labels)
					try
					{
						takeAsLabelMaps(data.dataListView(), path, values);
					}
					catch (const std::invalid_argument& e)
					{
						throw CommandError(e.what());
					}
				if (origins)
					origins->insert(origins->end(), size_t(data.size()), (labels ? "--label '" : "--in '") + path + "'");
				input.add(std::move(data));
			}
			nameApart(input.dataListView());
			return input;
		}

		/// Refuses, before the work, the inputs at `unread` (positions in `origins`) that an algorithm taking `taken`
		/// of them would leave unread: named by position, option and file ("input 3 (--label 'c.mha')").
		[[noreturn]] void refuseInputs(const std::string& id, size_t taken, const std::vector<std::string>& origins,
		                               const std::vector<size_t>& unread)
		{
			// A file of several data (a native file of several image sets) is named once, with all its positions.
			std::vector<std::pair<std::string, std::vector<std::string>>> byOrigin;
			for (size_t i : unread)
			{
				auto it = std::find_if(byOrigin.begin(), byOrigin.end(), [&](const auto& entry) { return entry.first == origins[i]; });
				if (it == byOrigin.end())
					it = byOrigin.insert(byOrigin.end(), {origins[i], {}});
				it->second.push_back(std::to_string(i + 1));
			}
			std::vector<std::string> names;
			for (const auto& [origin, positions] : byOrigin)
				names.push_back((positions.size() == 1 ? "input " : "inputs ") + join(positions, ", ") + " (" + origin + ")");
			throw CommandError("algorithm '" + id + "' takes " + std::to_string(taken) + (taken == 1 ? " input" : " inputs") + ", not " +
			                   std::to_string(origins.size()) + ": " + join(names, ", ") +
			                   (unread.size() == 1 ? " is one too many" : " are too many"));
		}

		/// When the algorithm declined the whole input but takes its first inputs alone, the others are one too many.
		void refuseInputsBeyondAccepted(const std::string& id, const DataList& input, const std::vector<std::string>& origins)
		{
			// Only a question: what the algorithms asked log does not concern the run.
			Log::HeldMessages probing;
			for (int taken = input.size() - 1; taken > 0; --taken)
			{
				DataList first;
				for (int i = 0; i < taken; ++i)
					first.add(input.get(i));
				if (FactoryRegistry::instance().createAlgorithm(id, first))
				{
					probing.take();
					std::vector<size_t> beyond;
					for (size_t i = size_t(taken); i < origins.size(); ++i)
						beyond.push_back(i);
					refuseInputs(id, size_t(taken), origins, beyond);
				}
			}
			probing.take();
		}

		/// Refuses the inputs that the configured algorithm would leave unread.
		void refuseUnreadInputs(Algorithm& algorithm, const std::string& id, const DataList& input, const std::vector<std::string>& origins)
		{
			const DataList read = algorithm.inputsRead();
			std::vector<size_t> unread;
			for (int i = 0; i < input.size(); ++i)
				if (std::find(read.begin(), read.end(), input.get(i)) == read.end())
					unread.push_back(size_t(i));
			if (!unread.empty())
				refuseInputs(id, origins.size() - unread.size(), origins, unread);
		}

		/// The block that holds the parameter of a key "BLOCK/.../NAME" (a parameter of a sub-block, such as a
		/// metric's "Data Mapping/prediction"), with the name; null when there is none.
		const Properties* blockOf(const Properties& properties, const std::string& key, std::string& name)
		{
			const Properties* block = &properties;
			size_t start = 0;
			for (size_t slash; (slash = key.find('/', start)) != std::string::npos; start = slash + 1)
				if (!(block = block->subProperties(key.substr(start, slash - start))))
					return nullptr;
			name = key.substr(start);
			return block->hasParam(name) ? block : nullptr;
		}

		/// Every parameter of the block and its sub-blocks, sub-blocks' as "BLOCK/NAME".
		void listParams(const Properties& properties, const std::string& prefix, std::vector<std::string>& names)
		{
			for (const std::string& n : properties.paramNames())
				names.push_back(prefix + n);
			for (const Properties* child : properties.subProperties())
				if (!child->name().empty())
					listParams(*child, prefix + child->name() + "/", names);
		}

		/// Refuses a value of a block's entry that is an enumeration (a data mapping, whose entries name inputs) but is
		/// not one of the names it lists: such an entry is no parameter that checks itself, and a name that matches no
		/// input would leave a field empty and an input unread. Exact names, as the entries are matched.
		void refuseUnlistedName(const Properties& block, const std::string& key, const std::string& name, const std::string& value)
		{
			if (key.find('/') == std::string::npos || block.paramType(name) != PropertiesDetail::EnumString)
				return;
			for (const auto& [attribute, listed] : block.paramAttributes(name))
				if (attribute == "values")
				{
					const std::vector<std::string> names = String::split(listed, ",", true);
					if (std::find(names.begin(), names.end(), value) == names.end())
						throw ParameterValueError("Parameter '" + key + "': '" + value + "' is not one of the names it takes: '" +
						                          join(names, "', '") + "'");
				}
		}

		/// "algorithm 'ID' has no parameter 'KEY'", with the other parameters that made it so where given, and the keys
		/// it has.
		CommandError noSuchParameter(const std::string& id, const std::string& key, const Properties& known,
		                             const std::vector<std::string>& with)
		{
			std::vector<std::string> names;
			listParams(known, "", names);
			return CommandError("algorithm '" + id + "' has no parameter '" + key + "'" + (with.empty() ? std::string() : " with " + join(with, ", ")) +
			                    (names.empty() ? std::string(" (it has none)") : " (parameters: " + join(names, ", ") + ")"));
		}

		/// Sets the parameters of the command line. Some parameters bring others (a metric's name brings the
		/// metric's own keys), so a key the algorithm does not know yet waits until the keys it knows are set,
		/// and is refused only when setting them made it no better known.
		void setParameters(Algorithm& algorithm, const std::string& id, const std::vector<std::pair<std::string, std::string>>& params)
		{
			std::vector<std::pair<std::string, std::string>> pending = params;
			Properties given;
			const Log::ErrorTrail refused;
			while (!pending.empty())
			{
				Properties known;
				algorithm.configuration(&known);
				std::vector<std::pair<std::string, std::string>> waiting;
				for (const auto& [key, value] : pending)
				{
					std::string name;
					const Properties* block = blockOf(known, key, name);
					if (!block)
					{
						waiting.emplace_back(key, value);
						continue;
					}
					refuseUnlistedName(*block, key, name, value);
					Properties* target = &given;
					for (size_t start = 0, slash; (slash = key.find('/', start)) != std::string::npos; start = slash + 1)
					{
						const std::string child = key.substr(start, slash - start);
						Properties* sub = target->subProperties(child);
						target = sub ? sub : target->addSubProperties(child);
					}
					target->setParamText(name, value, block->paramType(name));
				}
				if (waiting.size() == pending.size())
					throw noSuchParameter(id, waiting.front().first, known, {});
				algorithm.configure(&given);
				pending = std::move(waiting);
			}
			// A key known before another was set may be read by nothing after it (a key of the default metric, once
			// metricName names another): refused as a key it never had, with those it has now. Where a value was refused,
			// keys may be missing for that reason alone, which the run names.
			if (!refused.messages().empty())
				return;
			Properties known;
			algorithm.configuration(&known);
			for (const auto& [key, value] : params)
			{
				std::string name;
				if (blockOf(known, key, name))
					continue;
				std::vector<std::string> others;
				for (const auto& [otherKey, otherValue] : params)
					if (otherKey != key)
						others.push_back(otherKey + "=" + otherValue);
				throw noSuchParameter(id, key, known, others);
			}
		}

		/// The data each --out path receives: one output per path, or every output into the one path.
		std::vector<std::pair<std::string, DataList>> outputData(const AlgorithmRun& run, const DataList& output, const char* verb)
		{
			if (run.outputs.size() > 1 && static_cast<int>(run.outputs.size()) != output.size())
				throw CommandError("algorithm '" + run.id + "' " + verb + " " + std::to_string(output.size()) + " data (" +
				                   describeData(output) + ") for " + std::to_string(run.outputs.size()) + " --out files");
			std::vector<std::pair<std::string, DataList>> files;
			for (size_t i = 0; i < run.outputs.size(); ++i)
				files.emplace_back(run.outputs[i], run.outputs.size() == 1 ? output : DataList(output.get(static_cast<int>(i))));
			return files;
		}

		/// An IO algorithm takes its file as the parameter "location": one that saves is an output like any --out,
		/// planned once its extension and folder are checked, and writes into its staging place.
		void planIoLocation(IoAlgorithm& io, const std::string& id, OutputPlan& plan)
		{
			const std::string location = io.location();
			const bool saves = io.ioMode() == IoAlgorithm::SAVE;
			if (location.empty())
				throw CommandError("algorithm '" + id + "' " + (saves ? "writes" : "reads") + " the file given as --param location=PATH; none was given");
			if (!saves)
				return;
			const std::vector<std::string> extensions = io.supportedFileExtensions();
			if (!IoAlgorithm::hasExtension(location, extensions))
				throw CommandError("algorithm '" + id + "' writes ." + join(extensions, " or .") + " files, not '" + location + "'");
			plan.plan("--param location=" + location, location, OutputPlan::Holds::OwnFile, extensions);
			io.setLocation(plan.stagedPath(location));
		}

		int runAlgorithm(Host& host, const std::vector<std::string>& args)
		{
			const AlgorithmRun run = parseAlgorithmRun(args);
			const auto& registry = FactoryRegistry::instance();
			if (!registry.algorithmDescriptor(run.id))
				throw CommandError("unknown algorithm '" + run.id + "' (see 'qvhost catalogue algorithms')");
			// Outputs that cannot be written are refused before the work; values (a metric's) go to .json or .csv.
			OutputPlan plan(host);
			plan.setCompress(run.compress);
			for (const std::string& out : run.outputs)
				plan.plan("--out " + out, out, OutputPlan::Holds::Data, ResultValues::fileExtensions());

			std::vector<std::string> origins;
			OwningDataList input = loadInputs(host, run.id, run.inputs, &origins);
			ImageSeriesStream* series = nullptr;
			if (!run.stream.empty())
			{
				std::unique_ptr<ImageSeriesStream> stream = openFrameSeries(host, run.stream);
				series = stream.get();
				input.add(std::move(stream));
				origins.push_back("--stream '" + run.stream + "'");
			}
			host.markLog();
			std::unique_ptr<Algorithm> algorithm = registry.createAlgorithm(run.id, input.dataListView());
			if (!algorithm)
			{
				const std::string reason = host.lastError();
				refuseInputsBeyondAccepted(run.id, input.dataListView(), origins);
				std::vector<SampleInput> samples = sampleInputs();
				const char* given = nullptr;
				firstAccepted(run.id, samples, &given, run.params);
				throw CommandError("algorithm '" + run.id + "' does not accept " + describeData(input.dataListView()) +
				                   (reason.empty() ? std::string() : ": " + reason) + (given ? std::string("; it runs on ") + given : ""));
			}
			// A value the parameter refuses (not of its type, outside its range or list) ends the run here.
			try
			{
				setParameters(*algorithm, run.id, run.params);
			}
			catch (const ParameterValueError& e)
			{
				throw CommandError("algorithm '" + run.id + "': " + e.what());
			}
			// Inputs are read as the settings pick them (a metric's data mapping, a model's input fields).
			refuseUnreadInputs(*algorithm, run.id, input.dataListView(), origins);
			// Data that the configured algorithm can tell it would fail on (plain images for a label metric) is refused
			// before the work, saying what it runs on.
			if (const std::string refusal = algorithm->inputRefusal(); !refusal.empty())
			{
				std::vector<SampleInput> samples = sampleInputs();
				const char* given = nullptr;
				firstAccepted(run.id, samples, &given, run.params);
				throw CommandError("algorithm '" + run.id + "' does not run on " + describeData(input.dataListView()) + ": " + refusal +
				                   (given ? std::string(" It runs on ") + given + "." : std::string()));
			}

			// The file of an IO algorithm that saves its input is an output like any --out: checked before the work and
			// written through staging, so that the success line can name it.
			if (auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get()))
				planIoLocation(*io, run.id, plan);
			// What the algorithm will hand out must fit its --out files before the work starts.
			const OwningDataList preview = algorithm->outputPreview();
			if (!preview.empty())
				for (const auto& [path, data] : outputData(run, preview.dataListView(), "will produce"))
					plan.checked(path, data);

			host.markLog();
			{
				// Long runs (models, pipelines) show how far they are on stderr.
				ConsoleProgress progress(host.progressOutput());
				algorithm->setProgress(&progress);
				algorithm->compute();
				algorithm->setProgress(nullptr);
			}
			if (algorithm->status() != Algorithm::Success && algorithm->status() != Algorithm::Unknown)
			{
				// Inputs become fields by their names (a sequence's): a failure naming one names its file too.
				std::vector<std::pair<std::string, std::string>> fields;
				for (int i = 0; i < input.size(); ++i)
					if (const Data* datum = input.get(i); datum && !datum->name().empty())
						fields.emplace_back(datum->name(), origins[size_t(i)]);
				const std::string reason = CommandLine::withFieldOrigins(host.lastError(), fields);
				throw CommandError("algorithm '" + run.id + "' failed (status " + std::to_string(algorithm->status()) + ")" +
				                   (reason.empty() ? std::string() : ": " + reason));
			}
			OwningDataList output = algorithm->takeOutput();
			if (series)
				playThrough(host, *series, output);
			const std::vector<Algorithm::ResultValue> values = algorithm->resultValues();
			// A metric that scored nothing still gives its table: the empty result is an answer, not a failure.
			const bool givesValues = !values.empty() || algorithm->computesValues();

			if (givesValues && output.empty())
			{
				// Values alone: each --out file holds them all.
				for (const std::string& out : run.outputs)
				{
					if (!IoAlgorithm::hasExtension(out, ResultValues::fileExtensions()))
						throw CommandError("algorithm '" + run.id + "' computed values, which are written as .json or .csv, not as ." +
						                   IoAlgorithmRegistry::instance().extensionOf(out) + " ('" + out + "')");
					plan.stageText(out, ResultValues::file(out, run.id, values));
				}
			}
			else if (!run.outputs.empty())
				for (const auto& [path, data] : outputData(run, output.dataListView(), "produced"))
					plan.stage(path, data);
			// The values reach the user before the files move; only the line naming the files comes after.
			if (givesValues)
				for (const std::string& line : ResultValues::table(values))
					print(line);
			const std::vector<std::string> written = plan.commit();
			if (!written.empty())
				print("algorithm '" + run.id + "' wrote " + join(written, ", "));
			else if (!givesValues || !output.empty())
				print("algorithm '" + run.id + "' produced " + describeData(output.dataListView()));
			return 0;
		}

		// ---- describe and reference ------------------------------------------------------------------------

		/// What a name of the catalogue takes, as describe shows it.
		struct NameParameters
		{
			std::string heading; ///< "Resample (operation)", "ML.Metric (algorithm "Compute Metric")"
			std::vector<ParameterDescription> parameters;
			std::string commandSummary; ///< a command's, which takes no keys but its arguments
		};

		/// The parameters of a name: an algorithm made on the inputs given or on the first sample it accepts, any
		/// other name as its plug-in describes it. Nothing when no plug-in registered the name.
		std::optional<NameParameters> nameParameters(Host& host, const std::string& name, const std::vector<std::pair<std::string, bool>>& inputs,
		                                             const std::string& stream)
		{
			if (const auto* descriptor = FactoryRegistry::instance().algorithmDescriptor(name))
			{
				// Algorithms are made on data: the user's, or the first of a few small samples that one accepts.
				std::vector<SampleInput> candidates;
				if (!inputs.empty() || !stream.empty())
				{
					candidates.push_back({loadInputs(host, name, inputs), ""});
					if (!stream.empty())
						candidates.back().data.add(openFrameSeries(host, stream));
				}
				else
					candidates = sampleInputs();
				std::unique_ptr<Algorithm> algorithm = firstAccepted(name, candidates);
				if (!algorithm)
					throw CommandError("cannot describe algorithm '" + name +
					                   "' without its input: give the files it runs on with --in, --label or --stream");
				Properties configuration;
				algorithm->configuration(&configuration);
				return NameParameters{name + " (algorithm \"" + descriptor->displayName() + "\")",
				                      describeParameters(configuration, algorithm->parameters()), ""};
			}
			std::string kind;
			NameParameters described;
			if (!host.describe(name, kind, described.parameters))
				return std::nullopt;
			described.heading = name + (kind.empty() ? std::string() : " (" + kind + ")");
			HostCommand command;
			if (described.parameters.empty() && CommandRegistry::instance().find(name, command))
				described.commandSummary = command.summary;
			return described;
		}

		/// The words of a text on lines of at most `width` characters (a longer word on a line of its own).
		std::vector<std::string> wrapped(const std::string& text, size_t width)
		{
			std::vector<std::string> lines;
			std::string line;
			for (const std::string& word : String::split(text, " "))
			{
				if (!line.empty() && line.size() + 1 + word.size() > width)
				{
					lines.push_back(line);
					line.clear();
				}
				line += (line.empty() ? "" : " ") + word;
			}
			if (!line.empty())
				lines.push_back(line);
			return lines;
		}

		/// Lines of 120 characters at most, as a terminal shows them.
		constexpr size_t DescribeWidth = 120;

		/// Each key with its meaning, the meaning wrapped beside a column of the keys (below a key too long for it).
		void printMeanings(const std::vector<std::pair<std::string, std::string>>& meanings)
		{
			size_t column = 0;
			for (const auto& [key, meaning] : meanings)
				column = std::max(column, std::min<size_t>(key.size(), 24));
			const std::string indent(2 + column + 2, ' ');
			for (const auto& [key, meaning] : meanings)
			{
				std::vector<std::string> lines = wrapped(meaning, DescribeWidth - indent.size());
				if (key.size() > column)
					print("  " + key);
				for (size_t i = 0; i < lines.size(); ++i)
					print(i == 0 && key.size() <= column ? "  " + key + std::string(column - key.size() + 2, ' ') + lines[i] : indent + lines[i]);
			}
		}

		/// A name's reference texts, sorted: its summary, its own keys' meanings, and the meanings its groups give
		/// keys their names share (the kind's first, a family's replacing them).
		struct NameTexts
		{
			std::string group;
			std::string summary;
			std::map<std::string, std::string> own;
			std::vector<std::string> ownOrder;
			std::map<std::string, std::string> shared;
			std::string sharedBy; ///< the kind whose names share them ("operations")
		};

		NameTexts sortedTexts(const std::vector<ReferenceText>& texts, const std::string& name)
		{
			NameTexts sorted;
			for (const ReferenceText& t : texts)
			{
				if (t.name == name && t.key.empty())
				{
					sorted.group = t.group;
					sorted.summary = t.text;
				}
				else if (t.name == name)
				{
					if (!sorted.own.count(t.key))
						sorted.ownOrder.push_back(t.key);
					sorted.own[t.key] = t.text;
				}
			}
			// The keys its own kind shares: the texts of every kind are in one list when the whole page is made.
			for (const ReferenceText& t : texts)
				if (t.name.empty() && !t.key.empty() &&
				    (sorted.group.empty() || t.group == sorted.group || sorted.group.rfind(t.group + "/", 0) == 0))
				{
					sorted.shared[t.key] = t.text;
					if (sorted.sharedBy.empty())
						sorted.sharedBy = t.group.substr(0, t.group.find('/'));
				}
			return sorted;
		}

		void printParameters(const std::vector<ParameterDescription>& parameters)
		{
			if (parameters.empty())
			{
				print("  no parameters");
				return;
			}
			// The label column only where a parameter has a label of its own: the meanings follow the table.
			const bool labels = std::any_of(parameters.begin(), parameters.end(), [](const ParameterDescription& p) { return !p.label.empty(); });
			std::vector<std::vector<std::string>> rows = {{"key", "type", "default", "required", "label", "values"}};
			for (const ParameterDescription& p : parameters)
				rows.push_back(
				    {p.key, p.type, p.defaultValue, p.required ? "yes" : "no", p.label, String::join(String::split(p.values, ","), ", ")});
			if (!labels)
				for (auto& row : rows)
					row.erase(row.begin() + 4);
			std::vector<size_t> widths(rows.front().size(), 0);
			for (const auto& row : rows)
				for (size_t c = 0; c < row.size(); ++c)
					widths[c] = std::max(widths[c], row[c].size());
			for (const auto& row : rows)
			{
				std::string line = " ";
				for (size_t c = 0; c < row.size(); ++c)
					line += " " + (c + 1 < row.size() ? row[c] + std::string(widths[c] - row[c].size() + 1, ' ') : row[c]);
				while (!line.empty() && line.back() == ' ')
					line.pop_back();
				print(line);
			}
		}

		int runDescribe(Host& host, const std::vector<std::string>& args)
		{
			const CommandLine line(
			    "describe",
			    {{"--in", CommandLine::Takes::Many}, {"--label", CommandLine::Takes::Many}, {"--stream", CommandLine::Takes::Once}}, args);
			line.refuseBeyond(1, "one name");
			const std::string name = line.positional(0);
			if (name.empty())
				throw UsageError("describe needs a name (see 'qvhost catalogue')");
			const std::optional<NameParameters> described = nameParameters(host, name, inputFiles(line), line.value("--stream"));
			if (!described)
				throw CommandError("nothing is registered as '" + name + "' (see 'qvhost catalogue')");
			const NameTexts texts = sortedTexts(host.reference(name), name);
			print(described->heading);
			for (const std::string& summary : wrapped(texts.summary, DescribeWidth - 2))
				print("  " + summary);
			if (!described->commandSummary.empty())
			{
				print("  " + described->commandSummary + "; 'qvhost " + name + " --help' lists its arguments");
				return 0;
			}
			if (!texts.summary.empty())
				print("");
			printParameters(described->parameters);
			// The meanings in the table's order; a text of a key the name does not take is shown too, last.
			std::vector<std::pair<std::string, std::string>> own, shared;
			std::set<std::string> listed;
			for (const ParameterDescription& p : described->parameters)
			{
				listed.insert(p.key);
				if (texts.own.count(p.key))
					own.emplace_back(p.key, texts.own.at(p.key));
				else if (texts.shared.count(p.key))
					shared.emplace_back(p.key, texts.shared.at(p.key));
			}
			for (const std::string& key : texts.ownOrder)
				if (!listed.count(key))
					own.emplace_back(key, texts.own.at(key));
			if (!own.empty())
			{
				print("");
				printMeanings(own);
			}
			if (!shared.empty())
			{
				print("");
				print("  Keys all " + texts.sharedBy + " share (docs/reference.md):");
				printMeanings(shared);
			}
			return 0;
		}

		/// A Markdown table cell: on one line, its bars escaped.
		std::string cell(const std::string& text)
		{
			return String::replaceAll(String::oneLine(text), "|", "\\|");
		}

		/// "Operations: geometry" of "operations/geometry", "Display handlers" of "display-handlers".
		std::string groupTitle(const std::string& group)
		{
			std::string title = String::replaceAll(String::replaceAll(group, "/", ": "), "-", " ");
			if (!title.empty())
				title[0] = char(std::toupper(static_cast<unsigned char>(title[0])));
			return title;
		}

		/// The anchor GitHub gives a heading: lower case, blanks as hyphens, other punctuation dropped.
		std::string anchor(const std::string& heading)
		{
			std::string out;
			for (const char c : heading)
				if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')
					out += char(std::tolower(static_cast<unsigned char>(c)));
				else if (c == ' ')
					out += '-';
			return out;
		}

		int runReference(Host& host, const std::vector<std::string>& args)
		{
			CommandLine("reference", {}, args).refuseBeyond(0, "no arguments");
			const std::vector<ReferenceText> texts = host.reference("");
			std::vector<std::string> groups, names;
			for (const ReferenceText& t : texts)
			{
				if (t.name.empty() && t.key.empty())
					groups.push_back(t.group);
				if (!t.name.empty() && t.key.empty())
					names.push_back(t.name);
			}
			print("# Reference");
			print("");
			print("What every name of `qvhost catalogue` does and what each of its keys means, as `qvhost describe NAME` "
			      "prints it. This page is made by `scripts/reference.sh` (`qvhost reference`) from the texts in "
			      "`ml/registration/reference/`: change those, then run the script.");
			print("");
			print("<!-- example expects \"Resample (operation)\" \"Keys all operations share\" \"batch (loader)\" -->");
			print("```sh");
			print("build/bin/qvhost describe Resample");
			print("build/bin/qvhost describe batch");
			print("```");
			print("");
			for (const std::string& group : groups)
				print(std::string(group.find('/') == std::string::npos ? "- " : "  - ") + "[" + groupTitle(group) + "](#" +
				      anchor(groupTitle(group)) + ")");
			for (const std::string& group : groups)
			{
				print("");
				print("## " + groupTitle(group));
				std::vector<std::pair<std::string, std::string>> shared;
				for (const ReferenceText& t : texts)
					if (t.group == group && t.name.empty())
					{
						if (t.key.empty())
						{
							if (!t.text.empty())
							{
								print("");
								print(t.text);
							}
						}
						else
							shared.emplace_back(t.key, t.text);
					}
				if (!shared.empty())
				{
					print("");
					print("Keys all " + group + " share, explained here once:");
					print("");
					print("| key | meaning |");
					print("|---|---|");
					for (const auto& [key, meaning] : shared)
						print("| `" + key + "` | " + cell(meaning) + " |");
				}
				for (const std::string& name : names)
				{
					const NameTexts named = sortedTexts(texts, name);
					if (named.group != group)
						continue;
					std::map<std::string, std::string> sharedHere;
					for (const ReferenceText& t : texts)
						if (t.name.empty() && !t.key.empty() && (t.group == group || group.rfind(t.group + "/", 0) == 0))
							sharedHere[t.key] = t.text;
					print("");
					print("### " + name);
					print("");
					print(named.summary);
					const std::optional<NameParameters> described = nameParameters(host, name, {}, "");
					if (described && !described->commandSummary.empty())
					{
						print("");
						print("`qvhost " + name + " --help` lists its arguments.");
						continue;
					}
					std::vector<std::string> rows, sharedKeys;
					std::set<std::string> listed;
					for (const ParameterDescription& p : described ? described->parameters : std::vector<ParameterDescription>())
					{
						listed.insert(p.key);
						if (!named.own.count(p.key) && sharedHere.count(p.key))
						{
							sharedKeys.push_back("`" + p.key + "`" + (p.defaultValue.empty() ? "" : " " + cell(p.defaultValue)));
							continue;
						}
						const std::string type = p.type + (p.values.empty() ? "" : ": " + String::join(String::split(p.values, ","), ", "));
						const std::string meaning = named.own.count(p.key) ? named.own.at(p.key) : std::string();
						rows.push_back("| `" + p.key + "` | " + cell(type) + " | " + (p.required ? "required" : cell(p.defaultValue)) + " | " +
						               cell(meaning) + " |");
					}
					for (const std::string& key : named.ownOrder)
						if (!listed.count(key))
							rows.push_back("| `" + key + "` |  |  | " + cell(named.own.at(key)) + " |");
					print("");
					if (rows.empty())
						print(sharedKeys.empty() ? "No keys." : "No keys of its own.");
					else
					{
						print("| key | type | default | meaning |");
						print("|---|---|---|---|");
						for (const std::string& row : rows)
							print(row);
					}
					if (!sharedKeys.empty())
					{
						print("");
						print("Shared keys ([" + groupTitle(named.sharedBy) + "](#" + anchor(groupTitle(named.sharedBy)) + ")), with their defaults here: " +
						      join(sharedKeys, ", ") + ".");
					}
				}
			}
			return 0;
		}

		// ---- plug-in commands ------------------------------------------------------------------------------

		/// What qvhost offers a plug-in's command: lines on standard output, staged files that move into place
		/// only when the command succeeded, and progress drawn on standard error.
		class Context : public CommandContext
		{
		public:
			explicit Context(Host& host)
			    : m_plan(host)
			    , m_progress(host.progressOutput())
			{
			}
			void print(const std::string& line) override { QvHost::print(line); }
			/// No line tells of a file that then fails to appear.
			void printClosing(const std::string& line) override { m_closing.push_back(line); }
			void setCompress(bool compress) override { m_plan.setCompress(compress); }
			std::string planOutput(const std::string& option, const std::string& path, CommandOutput holds,
			                       const std::vector<std::string>& parts) override
			{
				m_plan.plan(option, path, holds == CommandOutput::Folder ? OutputPlan::Holds::Folder : OutputPlan::Holds::Data, {}, parts);
				return m_plan.stagedPath(path);
			}
			std::vector<std::string> stagedFiles(const std::string& path) const override { return m_plan.stagedFiles(path); }
			Progress* progress() override { return &m_progress; }
			std::string unstaged(const std::string& text) const { return m_plan.unstaged(text); }
			void commit()
			{
				m_plan.commit();
				for (const std::string& line : m_closing)
					QvHost::print(line);
			}

		private:
			OutputPlan m_plan;
			ConsoleProgress m_progress;
			std::vector<std::string> m_closing;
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
		    {"describe", "describe what a registered name takes",
		     "usage: qvhost describe NAME [--in PATH]... [--label PATH]... [--stream PATH]\n\n"
		     "Describes any name of 'qvhost catalogue': its kind, what it does and, for an algorithm, operation,\n"
		     "sampler, reader, loader, metric or data component, its parameters: each key with its type (files are\n"
		     "paths), default, whether it is required, its display label where it has one and, for enumerations, the\n"
		     "names it accepts (also the numbers of their places, for enumerations stored as numbers); then what each\n"
		     "key means, and last the keys that all names of its kind share (every operation's device,\n"
		     "processing_policy, apply_to, ...). Keys of a sub-block are written BLOCK/KEY, as run-algorithm's --param\n"
		     "takes them. A command is named with its summary ('qvhost NAME --help' lists its arguments). 'qvhost\n"
		     "reference' prints all of it. Readers and loaders are described without a configuration. Algorithms\n"
		     "are made on data: on the first of a few small samples (images, label maps, a mesh, an image stream) that\n"
		     "one accepts, or on the files given as run-algorithm takes them. Parameters that another one brings (a\n"
		     "metric's own keys, after 'metricName') are those of its default.",
		     &runDescribe},
		    {"reference", "print what every name does and what its keys mean",
		     "usage: qvhost reference\n\n"
		     "Prints, as Markdown, what 'qvhost describe' tells of every name of 'qvhost catalogue' that a plug-in has\n"
		     "texts for, grouped by kind and family: what each name does, its keys with their types, defaults and\n"
		     "meanings, and the keys that all names of a kind share. docs/reference.md is its output\n"
		     "(scripts/reference.sh).",
		     &runReference},
		    {"convert", "convert a data file into another format",
		     "usage: qvhost convert [--compress] [--select N] IN OUT\n\n"
		     "Reads IN and writes its data to OUT, each in the format of its whole extension: native data\n"
		     "files (.qvx), MetaImage (.mhd with .raw, .mha), NIfTI (.nii, .nii.gz), NRRD (.nrrd, .nhdr with\n"
		     ".raw), meshes (.obj, .vtk polygonal data) and, with the ML plug-in, keypoint and bounding-box\n"
		     "files (.json). IN can also be a DICOM file or a folder of DICOM files (one image set per series),\n"
		     "as every command's input can. A data item (a .qvx file written by run-pipeline or run-sequence\n"
		     "--out-item) that OUT's format cannot hold is written field by field: field NAME of 'dir/x.mha' goes\n"
		     "to 'dir/x_NAME.mha' (of 'dir/x.nii.gz' to 'dir/x_NAME.nii.gz'), or, when that format cannot hold the\n"
		     "field, to its own format (keypoints and boxes to 'dir/x_NAME.json'); every file written is printed.\n"
		     "--compress writes compressed where the format can (MetaImage pixel data as zlib, NRRD pixel data as\n"
		     "gzip, native data files with zstd). --select N writes only the N-th of the data IN holds (from 1), for\n"
		     "a file of several image sets where OUT's format holds one (the series of a DICOM folder numbered as its\n"
		     "refusal numbers them). Nothing is written when reading or writing fails.",
		     &runConvert, &convertedFiles},
		    {"run-algorithm", "run a registered algorithm on files",
		     "usage: qvhost run-algorithm ID [--param KEY=VALUE]... [--in PATH]... [--label PATH]... [--stream PATH]\n"
		     "                             [--out PATH]... [--compress]\n\n"
		     "Creates the algorithm ID (see 'qvhost catalogue algorithms') on the data of the --in and --label\n"
		     "files, in the order given (the image sets of a --label file are label maps of 8-bit values: a file of\n"
		     "another integer type, or of floats holding whole numbers, is taken so when its values lie in 0 to 255,\n"
		     "and refused otherwise; ML.OperationsSequence keeps their values, as run-sequence takes --target files),\n"
		     "sets the given parameters, runs it and writes its output: one --out file per output, or all\n"
		     "outputs into a single --out file (a .qvx holds several). Without --out the output is only\n"
		     "described. Values the algorithm computes (a metric's scores) are printed as a table of frame, result\n"
		     "and value, and written by --out files ending in .json or .csv; maps that hold no label but the\n"
		     "background score nothing, which a warning says, with the table's heading alone and files of no row.\n"
		     "Data are named after their files (a second file of one name as NAME_2). Parameters of a sub-block are\n"
		     "given as BLOCK/KEY (ML.Metric's 'Data Mapping/prediction', which takes these names); a key that\n"
		     "another parameter brings (a metric's own, after 'metricName') is taken once that one is set ('qvhost\n"
		     "describe ID' lists them). IO algorithms (loaders and savers of files) take their file as --param\n"
		     "location=PATH; a saver's file is an output like any --out. A data item that the format of its --out\n"
		     "cannot hold whole is written field by field, as convert writes it.\n"
		     "--stream PATH gives the algorithm a live image stream instead, after the files: the images of the file\n"
		     "PATH, or of the files of the folder PATH in name order, numbers by their value (f_2 before f_10),\n"
		     "one frame each (files that no image reader takes are passed over, with a warning naming them). Once\n"
		     "the algorithm ran, the frames are played through the streams it made of it, one at a time, and each\n"
		     "output stream becomes the image set of the frames it emitted.\n"
		     "Inputs the algorithm would leave unread (beyond what it takes, or not picked by its settings) are\n"
		     "refused before the work. Every --out is checked before the work starts; --compress writes compressed\n"
		     "where the format can.\n"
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

	PluginLoader::Wanted pluginsNeeded(const Command* command, const std::vector<std::string>& args)
	{
		const std::optional<std::vector<std::string>> files = command && command->files ? command->files(args) : std::nullopt;
		if (!files)
			return {};
		// Formats are matched as the IO registry matches them, by whole extension: a plug-in that names none of them
		// registers nothing that reads or writes these files.
		return [files = *files](const PluginDescriptor& descriptor)
		{
			return !descriptor.formats || std::any_of(files.begin(), files.end(), [&](const std::string& file)
			                                          { return IoAlgorithm::hasExtension(file, *descriptor.formats); });
		};
	}

	int runPluginCommand(Host& host, const HostCommand& command, const std::vector<std::string>& args)
	{
		Context context(host);
		host.markLog();
		// No context is made here: the first GPU path makes one, so a run on the CPU does not pay for it.
		int status = 0;
		// What the command's writers report of their staging places is said of the files the user named, in its
		// errors as in its failure.
		const auto unstaged = [&context](const std::string& text) { return context.unstaged(text); };
		try
		{
			status = command.run(args, context);
		}
		catch (const CommandError& e)
		{
			host.rewriteErrors(unstaged);
			throw CommandError(context.unstaged(e.what()));
		}
		host.rewriteErrors(unstaged);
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
		std::string text = "usage: qvhost [--plugin PATH]... [--verbose | --quiet] COMMAND [ARGS]\n\n"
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
		text += "\n'qvhost COMMAND --help' describes a command. Warnings, errors and progress go to stderr; --quiet\n"
		        "hides the warnings and the progress, --verbose prints the whole log with levels and categories.\n" +
		        std::string(CommandLine::EndOfOptionsHelp);
		return text;
	}
} // namespace Quorvane::QvHost
