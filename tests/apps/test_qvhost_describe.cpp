// What qvhost tells is true: describe covers every name of the catalogue and holds when the name is used, and what
// the README tells of label columns in pipelines and of surface distances holds too.
#include "QvHostFixture.h"

#include <map>
#include <set>
#include <tuple>

namespace
{
	/// One row of a describe table, cut at the columns of its heading.
	struct DescribedKey
	{
		std::string key, type, defaultValue, required, label, values;
	};

	/// The heading line, what the name does, the keys of `qvhost describe` output (empty for "no parameters" and the
	/// like) and the keys explained after the table, its own and those all names of its kind share.
	struct Described
	{
		std::string heading;
		std::string summary;
		std::vector<DescribedKey> keys;
		std::vector<std::string> explained;
	};

	std::string trimmed(const std::string& s)
	{
		const size_t first = s.find_first_not_of(' ');
		return first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(' ') - first + 1);
	}

	Described parseDescription(const std::string& out)
	{
		Described d;
		const std::vector<std::string> text = lines(out);
		if (text.empty())
			return d;
		d.heading = text[0];
		size_t i = 1;
		for (; i < text.size() && !text[i].empty() && text[i].rfind("  key ", 0) != 0; ++i)
			d.summary += (d.summary.empty() ? "" : " ") + trimmed(text[i]);
		if (i < text.size() && text[i].empty())
			++i;
		if (i >= text.size() || text[i].rfind("  key ", 0) != 0)
			return d;
		// The label column shows only where a key has a label.
		std::vector<size_t> starts;
		for (const char* column : {"key", "type", "default", "required", "label", "values"})
		{
			const size_t at = text[i].find(std::string(" ") + column);
			starts.push_back(at == std::string::npos ? std::string::npos : at + 1);
		}
		for (++i; i < text.size() && !text[i].empty(); ++i)
		{
			std::vector<std::string> cells;
			for (size_t c = 0; c < starts.size(); ++c)
			{
				if (starts[c] == std::string::npos)
				{
					cells.emplace_back();
					continue;
				}
				size_t end = std::string::npos;
				for (size_t n = c + 1; n < starts.size() && end == std::string::npos; ++n)
					end = starts[n];
				cells.push_back(starts[c] < text[i].size() ? trimmed(text[i].substr(starts[c], end == std::string::npos ? end : end - starts[c]))
				                                           : std::string());
			}
			d.keys.push_back({cells[0], cells[1], cells[2], cells[3], cells[4], cells[5]});
		}
		// Below the table a key stands two blanks in, its meaning two blanks or more beside it or on the lines below,
		// further in (a key may hold a blank: "Data Mapping/target").
		for (; i < text.size(); ++i)
			if (text[i].size() > 2 && text[i].rfind("  ", 0) == 0 && text[i][2] != ' ' && text[i].rfind("  Keys all ", 0) != 0)
				d.explained.push_back(text[i].substr(2, text[i].find("  ", 2) == std::string::npos ? std::string::npos : text[i].find("  ", 2) - 2));
		return d;
	}

	std::vector<std::string> listedNames(const std::string& values)
	{
		std::vector<std::string> names;
		for (size_t start = 0; start <= values.size();)
		{
			size_t comma = values.find(", ", start);
			if (comma == std::string::npos)
				comma = values.size();
			if (comma > start)
				names.push_back(values.substr(start, comma - start));
			start = comma + 2;
		}
		return names;
	}

	/// The name of a listed value: "Mirror" of "Mirror" and of "1 (Mirror)", as an enumeration stored as a number
	/// lists its values.
	std::string nameOf(const std::string& value)
	{
		const size_t open = value.find(" (");
		const bool numbered = open != std::string::npos && open > 0 && value.back() == ')' &&
		                      std::all_of(value.begin(), value.begin() + long(open), [](unsigned char c) { return std::isdigit(c); });
		return numbered ? value.substr(open + 2, value.size() - open - 3) : value;
	}

	/// Whether the key names a file or folder: its value is a path, whatever else it is.
	bool namesAPath(std::string key)
	{
		std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
		auto endsWith = [&](const std::string& tail)
		{ return key.size() >= tail.size() && key.compare(key.size() - tail.size(), tail.size(), tail) == 0; };
		return key.find("path") != std::string::npos || endsWith("file") || key == "location";
	}
} // namespace

TEST_F(QvHost, DescribesEveryNameOfTheCatalogue)
{
	// The heading of each kind's entries, as `catalogue` lists them, and the kind their description names.
	const std::map<std::string, std::string> kinds = {
	    {"algorithms", "algorithm"}, {"operations", "operation"}, {"readers", "reader"},       {"loaders", "loader"},
	    {"predicates", "predicate"}, {"metrics", "metric"},       {"components", "component"}, {"display-handlers", "display handler"},
	    {"commands", "command"}};
	const Result catalogue = run({"catalogue"});
	ASSERT_EQ(catalogue.status, 0) << catalogue.err;
	std::string kind;
	int described = 0;
	for (const std::string& line : lines(catalogue.out))
	{
		if (line.rfind("  ", 0) != 0)
		{
			kind = line.substr(0, line.find(' '));
			ASSERT_TRUE(kinds.count(kind)) << line;
			continue;
		}
		const std::string name = line.substr(2, line.find('\t') == std::string::npos ? std::string::npos : line.find('\t') - 2);
		SCOPED_TRACE(name);
		const Result r = run({"describe", name});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		++described;
		const Described d = parseDescription(r.out);
		EXPECT_EQ(d.heading.rfind(name + " (" + kinds.at(kind), 0), 0u) << d.heading;
		if (d.keys.empty())
		{
			const std::vector<std::string> text = lines(r.out);
			ASSERT_FALSE(text.empty());
			EXPECT_TRUE(text.back() == "  no parameters" || (kind == "commands" && text.back().find("--help") != std::string::npos)) << r.out;
		}
		for (const DescribedKey& k : d.keys)
		{
			SCOPED_TRACE(k.key);
			EXPECT_NE(k.type, "");
			EXPECT_TRUE(k.required == "yes" || k.required == "no") << r.out;
			// A key the user must give has no default to show.
			EXPECT_FALSE(k.required == "yes" && !k.defaultValue.empty()) << r.out;
			if (namesAPath(k.key))
			{
				EXPECT_TRUE(k.type == "path" || k.type == "list of paths") << r.out;
			}
			// An enumeration's default is one of the values it lists, as a user writes it.
			std::vector<std::string> values = listedNames(k.values);
			std::transform(values.begin(), values.end(), values.begin(), nameOf);
			if (k.type == "enumeration" && !values.empty() && !k.defaultValue.empty())
			{
				EXPECT_NE(std::find(values.begin(), values.end(), k.defaultValue), values.end()) << r.out;
			}
		}
	}
	EXPECT_GE(described, 160);
}

TEST_F(QvHost, SaysWhatEveryNameDoesAndWhatEachKeyMeans)
{
	const Result catalogue = run({"catalogue"});
	ASSERT_EQ(catalogue.status, 0) << catalogue.err;
	std::set<std::string> registered;
	for (const std::string& line : lines(catalogue.out))
	{
		if (line.rfind("  ", 0) != 0)
			continue;
		const std::string name = line.substr(2, line.find('\t') == std::string::npos ? std::string::npos : line.find('\t') - 2);
		registered.insert(name);
		SCOPED_TRACE(name);
		const Result r = run({"describe", name});
		ASSERT_EQ(r.status, 0) << r.err;
		const Described d = parseDescription(r.out);
		EXPECT_NE(d.summary, "") << r.out;
		// Every key is explained, and nothing else is: a text of a key the name does not take is a stale one.
		std::vector<std::string> keys;
		for (const DescribedKey& k : d.keys)
			keys.push_back(k.key);
		std::vector<std::string> explained = d.explained;
		std::sort(keys.begin(), keys.end());
		std::sort(explained.begin(), explained.end());
		EXPECT_EQ(explained, keys) << r.out;
	}
	// The reference holds texts only of registered names, each once.
	const Result reference = run({"reference"});
	ASSERT_EQ(reference.status, 0) << reference.err;
	std::set<std::string> referenced;
	std::string section;
	for (const std::string& line : lines(reference.out))
	{
		if (line.rfind("## ", 0) == 0)
			section = line.substr(3);
		if (line.rfind("### ", 0) == 0)
		{
			EXPECT_TRUE(registered.count(line.substr(4))) << line;
			EXPECT_TRUE(referenced.insert(line.substr(4)).second) << line;
		}
		// The shared keys are those of the name's own kind ("Operations" for "Operations: geometry").
		const std::string shared = "Shared keys ([";
		if (line.rfind(shared, 0) == 0)
		{
			EXPECT_EQ(section.rfind(line.substr(shared.size(), line.find(']') - shared.size()), 0), 0u) << section << ": " << line;
		}
	}
	EXPECT_EQ(referenced, registered);
}

TEST_F(QvHost, DescribesKeysAsTheyAreGiven)
{
	const struct
	{
		const char* name;
		const char* key;
		DescribedKey expected; ///< empty fields are not checked
	} cases[] = {
	    // Files are paths, whatever the parameter holds them in.
	    {"ML.MachineLearningModel", "configPath", {"", "path", "", "no", "", ""}},
	    {"ML.MeshSegmentation", "modelPath", {"", "path", "", "", "", ""}},
	    {"ML.CreatePixelwiseLearningStream", "Model Configuration Path", {"", "path", "", "", "", ""}},
	    {"RandomTemplateInpainting", "template_paths", {"", "list of paths", "", "yes", "", ""}},
	    {"datalist", "path", {"", "path", "", "yes", "", ""}},
	    // The file of an IO algorithm is a parameter too.
	    {"ML.KeypointSetIo", "location", {"", "path", "", "yes", "", ""}},
	    // Single-precision numbers by their own name.
	    {"RandomDeformation", "max_abs_displacement", {"", "float", "", "yes", "", ""}},
	    // Enumerations: the default by name, and the names accepted; those stored as numbers with their numbers.
	    {"ML.MRIBiasFieldCorrection", "modelPreset", {"", "enumeration", "Generic3D", "", "", "0 (Custom), 1 (Generic2D), 2 (Generic3D)"}},
	    {"ML.AddPositionAsChannel",
	     "positionInfo",
	     {"", "enumeration", "Pixel Coordinate", "", "", "0 (Pixel Coordinate), 1 (Distance To Center)"}},
	    {"ML.KeypointExtraction",
	     "Cluster Merging Mode",
	     {"", "enumeration", "Weighted Average", "", "", "0 (Weighted Average), 1 (Keep Strongest)"}},
	    {"KeypointsFromBlobs", "keypoint_extraction_mode", {"", "enumeration", "Max", "", "", "0 (Max), 1 (Mean), 2 (Local Max)"}},
	    {"SetLabelModality", "modality", {"", "enumeration", "LABEL", "", "", ""}},
	    {"Pad", "padding_mode", {"", "enumeration", "Mirror", "", "", "Zero, Mirror, Clamp"}},
	    {"Pad", "label_padding_mode", {"", "enumeration", "", "", "", "Zero, Mirror, Clamp"}},
	    {"AddRandomNoise", "type", {"", "enumeration", "", "yes", "", "uniform, gaussian, gamma, shot"}},
	    {"Pad", "device", {"", "enumeration", "GPUIfOpenGl", "", "", "ForceCPU, GPUIfGlImage, GPUIfOpenGl, ForceGPU"}},
	    {"Pad", "processing_policy", {"", "enumeration", "", "", "", "0 (EverythingButLabels), 1 (Everything), 2 (OnlyLabels)"}},
	    // An operation as a run that makes it by name gets it: rotations are baked at once, whatever the parameter's
	    // own default; keys without which it does not configure are required (with no default), though nothing
	    // declared them so; the others show what a run leaving them out gets.
	    {"Rotation", "apply_now", {"", "bool", "true", "no", "", ""}},
	    {"RandomRotation", "apply_now", {"", "bool", "true", "no", "", ""}},
	    {"Rotation", "angles", {"", "numbers", "", "yes", "", ""}},
	    {"RandomRotation", "angles_range", {"", "", "", "yes", "", ""}},
	    {"RandomAddRandomNoise", "type", {"", "enumeration", "", "yes", "", ""}},
	    {"RandomDeformation", "num_subdivisions", {"", "", "", "yes", "", ""}},
	    {"RandomCropAroundLabelMap", "reorder", {"", "", "", "yes", "", ""}},
	    {"RandomAddDegradedLabelAsChannel", "blob_radius", {"", "", "", "yes", "", ""}},
	    {"RandomMRIBiasFieldGeneration", "output_is_field", {"", "", "", "yes", "", ""}},
	    {"RandomAddRandomNoise", "probability", {"", "double", "1", "no", "", ""}},
	    // Readers and loaders need no configuration to be described; their base keys are listed too.
	    {"batch", "batch_size", {"", "int", "", "yes", "", ""}},
	    {"disk_cache", "location", {"", "path", "", "yes", "", ""}},
	    {"filesystem", "seed", {"", "int", "", "no", "", ""}},
	    // Keys a loader reads itself are listed as well.
	    {"preprocess", "operation_sequence", {"", "list of operations", "", "yes", "", ""}},
	    // And so are the blocks an operation reads itself.
	    {"RandomChoice", "operations", {"", "list of operations", "", "no", "", ""}},
	    {"interleave", "mode", {"", "enumeration", "", "yes", "", "Alternate, Proportional"}},
	    {"filter", "filter_function_key", {"", "text", "", "yes", "", "is_empty, has_zero_input_image, has_zero_target_image"}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(std::string(c.name) + " " + c.key);
		const Result r = run({"describe", c.name});
		ASSERT_EQ(r.status, 0) << r.err;
		const Described d = parseDescription(r.out);
		const auto k = std::find_if(d.keys.begin(), d.keys.end(), [&](const DescribedKey& row) { return row.key == c.key; });
		ASSERT_NE(k, d.keys.end()) << r.out;
		for (const auto& [field, want] : {std::pair{k->type, c.expected.type},
		                                  {k->defaultValue, c.expected.defaultValue},
		                                  {k->required, c.expected.required},
		                                  {k->values, c.expected.values}})
			if (!want.empty())
			{
				EXPECT_EQ(field, want) << r.out;
			}
	}
	// A SetLabelModality lists every modality by name, with the number it is stored as.
	const Described modality = parseDescription(run({"describe", "SetLabelModality"}).out);
	for (const DescribedKey& k : modality.keys)
		if (k.key == "modality")
		{
			EXPECT_NE(k.values.find("3 (CT), 4 (MRI)"), std::string::npos) << k.values;
		}

	// A name without parameters still says what it is and what it does.
	EXPECT_EQ(run({"describe", "is_empty"}).out, "is_empty (predicate)\n  Drops items that hold no field.\n\n  no parameters\n");
	const std::vector<std::string> metric = lines(run({"describe", "PixelwiseClassificationMetrics"}).out);
	ASSERT_GE(metric.size(), 3u);
	EXPECT_EQ(metric.front(), "PixelwiseClassificationMetrics (metric)");
	EXPECT_EQ(metric.back(), "  no parameters");
}

TEST_F(QvHost, ARotationMadeByNameBakesAsDescribeSays)
{
	// A rotation made by name without apply_now bakes, as describe says: a 3 x 1 row turned by 90 degrees with its size
	// adjusted becomes a 1 x 3 column, which a turn of the matrices alone would not make.
	writeBytes("row.mha", "3 1 1", {10, 20, 30});
	std::ofstream(path("turn.yaml")) << "- Rotation:\n    angles: [0, 0, 90]\n    adjust_size: true\n";
	const Result turned = run({"run-sequence", path("turn.yaml"), "--field", "image=" + path("row.mha"), "--out", "image=" + path("turned.mha")});
	ASSERT_EQ(turned.status, 0) << turned.err;
	EXPECT_NE(readFile(path("turned.mha")).find("DimSize = 1 3\n"), std::string::npos) << readFile(path("turned.mha"));
}

TEST_F(QvHost, EveryOperationConfiguresAsDescribeSays)
{
	// Each operation of the catalogue, created by name with every key left out, in a sequence that creates it but does
	// not run it (it runs in training only): it configures when describe calls every key optional, and otherwise
	// fails naming a key describe calls required.
	const std::string image = writeBytes("image.mha", "4 4 1", std::vector<unsigned char>(16, 1));
	const Result catalogue = run({"catalogue", "operations"});
	ASSERT_EQ(catalogue.status, 0) << catalogue.err;
	int checked = 0, withRequired = 0;
	for (const std::string& name : lines(catalogue.out))
	{
		SCOPED_TRACE(name);
		const Result described = run({"describe", name});
		ASSERT_EQ(described.status, 0) << described.err;
		std::vector<std::string> required;
		for (const DescribedKey& k : parseDescription(described.out).keys)
			if (k.required == "yes" && k.key.find('/') == std::string::npos)
				required.push_back(k.key);
		std::ofstream(path("left_out.yaml")) << "- " << name << ":\n    phase: training\n";
		const Result r = run({"run-sequence", path("left_out.yaml"), "--field", "image=" + image, "--phase", "validation"});
		++checked;
		if (required.empty())
		{
			EXPECT_EQ(r.status, 0) << described.out << r.err;
			continue;
		}
		++withRequired;
		EXPECT_EQ(r.status, 1) << described.out << r.err;
		const bool namesOne = std::any_of(required.begin(), required.end(), [&](const std::string& key)
		                                  { return r.err.find("'" + key + "'") != std::string::npos; });
		EXPECT_TRUE(namesOne) << described.out << r.err;
	}
	EXPECT_GE(checked, 100);
	EXPECT_GE(withRequired, 6);
}

TEST_F(QvHost, NamesThatDescribeListsAreTheOnesAccepted)
{
	const std::string phantom = example("phantom.mha");
	// A numbered enumeration takes its name as well as its number, in any letter case.
	for (const char* value : {"1", "Distance To Center", "distance to center"})
	{
		const Result r = run({"run-algorithm", "ML.AddPositionAsChannel", "--param", std::string("positionInfo=") + value, "--in", phantom,
		                      "--out", path("with_position.mha")});
		EXPECT_EQ(r.status, 0) << value << r.err;
	}
	// A refused value is answered with the names describe lists.
	const struct
	{
		std::vector<std::string> args;
		std::string message;
	} refusals[] = {
	    {{"run-algorithm", "ML.AddPositionAsChannel", "--param", "positionInfo=Sideways", "--in", phantom},
	     "'Sideways' is not one of 0 (Pixel Coordinate), 1 (Distance To Center)"},
	    {{"run-algorithm", "ML.OperationsSequence", "--param", "yamlText=preprocessing:\n- Pad:\n    padding_mode: wrap\n", "--in",
	      phantom},
	     "Unknown padding mode 'wrap', supported are ['Zero', 'Mirror', 'Clamp']"},
	    {{"run-algorithm", "ML.OperationsSequence", "--param", "yamlText=preprocessing:\n- Pad:\n    device: gpu\n", "--in", phantom},
	     "Unknown computing device 'gpu', supported are ['gpu_if_opengl', 'gpu_if_glimage', 'force_gpu', 'force_cpu']"},
	    // An algorithm that runs on a stream says so when it is given files.
	    {{"run-algorithm", "ML.CreatePixelwiseLearningStream", "--in", phantom}, "; it runs on an image stream, given with --stream"},
	};
	const std::vector<std::string> before = files();
	for (const auto& c : refusals)
		expectRefusal(c.args, c.message, before, c.message);

	// An enumeration stored as a number is described with each name's number, as its refusal lists them.
	const Described position = parseDescription(run({"describe", "ML.AddPositionAsChannel"}).out);
	const auto info =
	    std::find_if(position.keys.begin(), position.keys.end(), [](const DescribedKey& k) { return k.key == "positionInfo"; });
	ASSERT_NE(info, position.keys.end());
	EXPECT_EQ(info->values, "0 (Pixel Coordinate), 1 (Distance To Center)");
	EXPECT_EQ(info->defaultValue, "Pixel Coordinate");
	const Result refused = run({"run-algorithm", "ML.AddPositionAsChannel", "--param", "positionInfo=7", "--in", phantom});
	EXPECT_NE(refused.err.find("Parameter 'positionInfo': 7 is not one of " + info->values + "\n"), std::string::npos) << refused.err;

	// A metric's data mapping takes the names of the inputs given (two files of one name are two names); describe
	// lists them, and a refusal of another name lists the same.
	fs::create_directories(folder / "a");
	fs::create_directories(folder / "b");
	const std::string a = writeBytes("a/seg.mha", "2 2 1", {0, 1, 1, 0}), b = writeBytes("b/seg.mha", "2 2 1", {0, 1, 0, 0});
	const Described metric = parseDescription(run({"describe", "ML.Metric", "--label", a, "--label", b}).out);
	for (const char* field : {"Data Mapping/prediction", "Data Mapping/target"})
	{
		const auto k = std::find_if(metric.keys.begin(), metric.keys.end(), [&](const DescribedKey& row) { return row.key == field; });
		ASSERT_NE(k, metric.keys.end()) << field;
		EXPECT_EQ(k->type, "enumeration");
		EXPECT_EQ(k->values, "seg, seg_2");
	}
	expectRefusal({"run-algorithm", "ML.Metric", "--param", "Data Mapping/target=seg_3", "--label", a, "--label", b},
	              "algorithm 'ML.Metric': Parameter 'Data Mapping/target': 'seg_3' is not one of the names it takes: 'seg', 'seg_2'", files(),
	              "data mapping");

	// Described on the user's stream as well as on its own sample.
	const Result onStream = run({"describe", "ML.CreatePixelwiseLearningStream", "--stream", example("stream")});
	EXPECT_EQ(onStream.status, 0) << onStream.err;
	EXPECT_EQ(lines(onStream.out).at(0), "ML.CreatePixelwiseLearningStream (algorithm \"Create Pixelwise Model Stream\")");
}

TEST_F(QvHost, ALabelColumnKeepsItsValuesOnlyWhenMarkedAsTarget)
{
	// As the README tells: an intensity operation rescales an unmarked label column; MarkAsTarget keeps it.
	writeBytes("label.mha", "2 2 1", {0, 1, 2, 2});
	writeBytes("image.mha", "2 2 1", {0, 10, 20, 40});
	std::ofstream(path("list.txt")) << "#image\tlabel\nimage.mha\tlabel.mha\n";
	for (const bool marked : {false, true})
	{
		SCOPED_TRACE(marked ? "marked" : "unmarked");
		std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n  - preprocess:\n"
		                                        "      operation_sequence:\n"
		                                     << (marked ? "        - MarkAsTarget:\n            apply_to: [label]\n" : "")
		                                     << "        - NormalizeUniform: {}\n";
		fs::remove_all(path("items"));
		ASSERT_EQ(run({"run-pipeline", path("pipeline.yaml"), "--out", path("items")}).status, 0);
		const Result parts = run({"convert", path("items/0.qvx"), path("out.mha")});
		ASSERT_EQ(parts.status, 0) << parts.err;
		const std::string label = readFile(path("out_label.mha"));
		if (marked)
			EXPECT_EQ(pixelsOf<unsigned char>(label), (std::vector<unsigned char>{0, 1, 2, 2}));
		else
			EXPECT_EQ(pixelsOf<float>(label), (std::vector<float>{0, 0.5f, 1, 1}));
	}
}

TEST_F(QvHost, IdenticalMasksAreAtSurfaceDistanceZeroOnlyOffTheBorder)
{
	// A 2 x 2 x 2 block inside a 6 x 6 x 6 image, and the same block at the image's corner.
	std::vector<unsigned char> inside(216, 0), corner(216, 0);
	for (int z = 0; z < 2; ++z)
		for (int y = 0; y < 2; ++y)
			for (int x = 0; x < 2; ++x)
			{
				inside[size_t(((z + 2) * 6 + y + 2) * 6 + x + 2)] = 1;
				corner[size_t((z * 6 + y) * 6 + x)] = 1;
			}
	for (const auto& [name, voxels, zero] : {std::tuple{"inside.mha", inside, true}, std::tuple{"corner.mha", corner, false}})
	{
		SCOPED_TRACE(name);
		const std::string mask = writeBytes(name, "6 6 6", voxels);
		const Result r =
		    run({"run-algorithm", "ML.Metric", "--param", "metricName=SurfaceDistancesMetric", "--label", mask, "--label", mask});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out.find("surface_error_max_1      0\n") != std::string::npos, zero) << r.out;
	}
}
