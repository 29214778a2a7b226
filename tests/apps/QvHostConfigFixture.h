// The roads that read an operation list, for tests of configuration texts through qvhost.
#pragma once

#include "QvHostFixture.h"

namespace
{
	struct ConfigRoad
	{
		std::string what;
		std::vector<std::string> args;
		/// Whether the command may show its progress on stderr before it fails.
		bool progress = false;
	};

	/// The lines of a list entry, those after the first indented by `indent` blanks more: the entry as it stands
	/// after "- " in a list whose entries begin `indent` - 2 blanks in.
	std::string continued(const std::string& entry, size_t indent)
	{
		std::string text;
		for (const std::string& line : lines(entry))
			text += (text.empty() ? "" : "\n" + std::string(indent, ' ')) + line;
		return text;
	}

	/// The example model with one more operation list entry: before its pre-processing's first entry, or after
	/// its post-processing's last one.
	std::string modelWithEntry(std::string model, const std::string& entry, bool pre)
	{
		const std::string section = pre ? "PreProcessing:\n" : "PostProcessing:\n";
		const size_t at = model.find(section) + section.size();
		if (pre)
			return model.insert(at, "- " + continued(entry, 2) + "\n");
		const size_t end = model.find("\n\n", at);
		return model.insert(end + 1, "- " + continued(entry, 2) + "\n");
	}
} // namespace

class QvHostConfig : public QvHost
{
protected:
	/// Writes a sequence file, a pipeline file (and its data list) and, with the test engine, two model files
	/// whose operation lists hold `entry` (one list entry, "Name: {...}" or written over several lines): one
	/// command per road that reads an operation list, the sequence also given as --param text.
	std::vector<ConfigRoad> roadsReading(const std::string& entry)
	{
		std::ofstream(path("sequence.yaml")) << "preprocessing:\n  - " << continued(entry, 4) << "\n";
		std::ofstream(path("list.txt")) << "#image\n" << example("phantom.mha") << "\n";
		std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n"
		                                        "  - preprocess:\n      operation_sequence:\n        - "
		                                     << continued(entry, 10) << "\n";
		std::vector<ConfigRoad> roads = {
		    {"run-sequence", {"run-sequence", path("sequence.yaml"), "--field", "image=" + example("phantom.mha"), "--out", "image=" + path("out.mha")}},
		    {"run-pipeline", {"run-pipeline", path("pipeline.yaml"), "--out", path("items")}, true},
		    {"ML.OperationsSequence",
		     {"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + path("sequence.yaml"), "--in", example("phantom.mha"), "--out",
		      path("out.mha")}},
		    {"ML.OperationsSequence with yamlText",
		     {"run-algorithm", "ML.OperationsSequence", "--param", "yamlText=- " + continued(entry, 2), "--in", example("phantom.mha"), "--out",
		      path("out.mha")}},
		};
#ifdef QV_TEST_ENGINE_PLUGIN
		fs::copy_file(example("models/affine.txt"), folder / "affine.txt", fs::copy_options::overwrite_existing);
		const std::string model = readFile(example("models/affine_v8.yaml"));
		for (const bool pre : {true, false})
		{
			const std::string name = pre ? "pre.yaml" : "post.yaml";
			std::ofstream(path(name)) << modelWithEntry(model, entry, pre);
			roads.push_back({std::string("a model's ") + (pre ? "pre" : "post") + "-processing",
			                 {"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.MachineLearningModel", "--param", "configPath=" + path(name),
			                  "--in", example("phantom.mha"), "--out", path("out.mha")},
			                 true});
		}
#endif
		return roads;
	}

	/// The roads that read a configuration file of their own (sequence.yaml, pipeline.yaml and, with the test engine,
	/// model.yaml), each with the message it refuses an unreadable file with: its own words for the file, then the
	/// reason for that file.
	std::vector<std::pair<std::vector<std::string>, std::string>> fileRoads(const std::string& sequenceReason, const std::string& pipelineReason,
	                                                                         const std::string& modelReason)
	{
		const std::string sequence = path("sequence.yaml");
		std::vector<std::pair<std::vector<std::string>, std::string>> roads = {
		    {{"run-sequence", sequence, "--field", "image=" + example("phantom.mha")},
		     "cannot read the sequence file '" + sequence + "': " + sequenceReason},
		    {{"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + sequence, "--in", example("phantom.mha")},
		     "Could not create operation sequence: " + sequenceReason},
		    {{"run-pipeline", path("pipeline.yaml")}, "cannot read the pipeline file '" + path("pipeline.yaml") + "': " + pipelineReason},
		};
#ifdef QV_TEST_ENGINE_PLUGIN
		roads.push_back({{"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.MachineLearningModel", "--param",
		                  "configPath=" + path("model.yaml"), "--in", example("phantom.mha")},
		                 "Could not parse " + path("model.yaml") + " as YAML file: " + modelReason});
#else
		(void)modelReason;
#endif
		return roads;
	}

	/// Every road refuses the entry with one line holding `message`, and writes nothing.
	void expectEveryRoadRefuses(const std::string& entry, const std::string& message)
	{
		const std::vector<ConfigRoad> roads = roadsReading(entry);
		const std::vector<std::string> inputs = files();
		for (const ConfigRoad& road : roads)
			expectRefusal(road.args, message, inputs, road.what + " with " + entry + ": ", road.progress);
	}
};
