// Failures through qvhost that name the cause the user made, on every command that reaches it, and refusals that
// come before the work: one line, exit status 1, nothing written.
#include "QvHostFixture.h"

#include <cstdint>

// The tests build small images, YAML and list files in the fixture's folder, run qvhost on an
// argument list, and compare exit status, messages and folder contents with literal expectations.
// Refusals go through expectRefusal, or through run with explicit checks where the status or the
// shape of the error output differs. The listing from files() is the baseline for "nothing
// written", so it is taken after the last input is created and before the refused command. Usage
// mistakes are expected to give status 2, and input that cannot be worked on status 1. Several
// tests also run an accepted command, which shows that the refusal is not simply a command that
// always fails.
TEST_F(QvHost, ANegativeSmoothingSizeIsNamedOnEveryRoad)
{
	// The kernel checks of each device would name anisotropy or a kernel too large: the value is the cause.
	writeBytes("image.mha", "8 8 4", std::vector<unsigned char>(256, 7));
	// The temporary stream is closed at the end of the statement, so the content is complete
	// before a command reads it. The first line names the field, the second is the only item.
	std::ofstream(path("list.txt")) << "#image\nimage.mha\n";
	const struct
	{
		// The size is pasted unchanged into the YAML and expected again in the message, so its
		// spacing matters. The message also quotes the negative component: -2 for [-2, 1, 1].
		std::string size, message;
	} sizes[] = {
	    {"[-2, 1, 1]", "Parameter 'half_kernel_size' must not be negative, got -2 in [-2, 1, 1]"},
	    {"[-1, -1, -1]", "Parameter 'half_kernel_size' must not be negative, got -1 in [-1, -1, -1]"},
	};
	for (const auto& s : sizes)
	{
		// Flow style keeps the operation on one line, so the same text fits at the different
		// indentations of the three files below.
		const std::string smooth = "Smooth: {half_kernel_size: " + s.size + "}";
		std::ofstream(path("plain.yaml")) << "- MakeFloat: {}\n- " << smooth << "\n";
		std::ofstream(path("sections.yaml")) << "preprocessing:\n  - " << smooth << "\n";
		std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n  - preprocess:\n"
		                                        "      operation_sequence:\n        - "
		                                     << smooth << "\n";
		// Taken inside the loop because the YAML files must already exist; otherwise they would
		// count as output of the refused command. The second pass overwrites the same names.
		const std::vector<std::string> inputs = files();
		// The same operation is reached as a plain list, under a section, through the algorithm's
		// configPath and inside a pipeline's preprocess step. The plain list puts MakeFloat first,
		// so there the bad operation is not the first one.
		const std::vector<std::vector<std::string>> roads = {
		    {"run-sequence", path("plain.yaml"), "--field", "image=" + path("image.mha")},
		    {"run-sequence", path("sections.yaml"), "--field", "image=" + path("image.mha"), "--out", "image=" + path("out.mha")},
		    {"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + path("sections.yaml"), "--in", path("image.mha"), "--out",
		     path("out.mha")},
		    {"run-pipeline", path("pipeline.yaml"), "--out", path("items")},
		};
		for (const auto& args : roads)
			expectRefusal(args, s.message, inputs, s.size + " " + args[0]);
	}

	// The random smoothing draws its sizes between bounds: a negative bound is named the same way.
	std::ofstream(path("random.yaml")) << "- RandomSmooth: {half_kernel_bounds: [-1, 2]}\n";
	// The listing is taken anew here because random.yaml was written after the loop's baselines.
	expectRefusal({"run-sequence", path("random.yaml"), "--field", "image=" + path("image.mha")},
	              "Parameter 'half_kernel_bounds' must not be negative, got -1 in [-1, 2]", files(), "RandomSmooth");
}

// Tries a negative size and 0, the refused value closest to the smallest allowed size of 1. Both
// must give the batch message with the size filled in, although its first words speak of overlap.
TEST_F(QvHost, ABatchSizeBelowOneIsNamed)
{
	writeBytes("image.mha", "2 2 1", {0, 1, 2, 3});
	std::ofstream(path("list.txt")) << "#image\nimage.mha\n";
	// Converting each literal to std::string lets it be joined with + into the expected message
	// below.
	for (const std::string size : {"-2", "0"})
	{
		std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n  - batch: {batch_size: "
		                                     << size << "}\n";
		expectRefusal({"run-pipeline", path("pipeline.yaml"), "--out", path("items")},
		              "Overlap must be less than the batch size. Got batch_size " + size + ": a batch holds at least 1 item", files(),
		              size);
	}
}

// The cases mix exit statuses 1 and 2, so the checks are spelled out in the loop instead of going
// through expectRefusal.
TEST_F(QvHost, AnEmptyInputOrAnArgumentTooManyIsNamed)
{
	writeBytes("zeros.mha", "4 4 2", std::vector<unsigned char>(32, 0));
	// Opening the stream already creates the file; nothing is written, so it stays at zero bytes.
	std::ofstream(path("empty.json")).flush();
	// The test never creates list.txt. The expected message is about the empty file given with
	// --datalist, so the refusal must not come from looking for the list named here.
	std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n";
	const struct
	{
		std::vector<std::string> args;
		// 2 is for the surplus argument, which is refused although the test creates none of the
		// three files; 1 is for input that was named correctly but cannot be used.
		int status;
		// Searched for as a part of the error output. In the crop case 1e9 x 1e9 x 1e9 pixels of
		// one byte make 1e27 bytes, far beyond the roughly 1.8e19 a 64-bit count can hold, so the
		// expected text also rules out a size that wrapped around.
		std::string message;
	} cases[] = {
	    {{"convert", "a.mha", "b.mha", "c.mha"}, 2, "convert takes an input and an output file, got also 'c.mha'"},
	    {{"run-pipeline", path("pipeline.yaml"), "--datalist", path("empty.json")},
	     1,
	     "No datalist provided: the file '" + path("empty.json") + "' is empty"},
	    {{"convert", path("empty.json"), path("o.json")},
	     1,
	     "Could not load BoundingBoxSet from json file '" + path("empty.json") + "': the file '" + path("empty.json") + "' is empty"},
	    // The crop is refused before its pixels are allocated, naming its size and what it would need.
	    {{"run-algorithm", "ML.LocalConvolutionalNetwork", "--param", "ROI=1e9 1e9 1e9", "--in", path("zeros.mha")},
	     1,
	     "Image resampling failed in LocalConvolutionalNetwork: Not enough memory to resample the images: Cannot allocate an image of "
	     "1000000000 x 1000000000 x 1000000000 pixels x 1 channel of UByte: 1e+27 bytes, more than the machine's memory"},
	};
	const std::vector<std::string> inputs = files();
	for (const auto& c : cases)
	{
		const Result r = run(c.args);
		EXPECT_EQ(r.status, c.status) << c.message << r.err;
		EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << " -> " << r.err;
		// The search above would accept extra lines around the message; this check does not.
		EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
		EXPECT_EQ(files(), inputs) << c.message;
	}
}

// Gives each listed option twice, with the values 1 and 2, to the commands that take it. Both
// values must appear in the message, so the user can see which two collide.
TEST_F(QvHost, AnOptionOfOneValueGivenTwiceIsRefusedNamingBoth)
{
	const struct
	{
		std::string command;
		std::vector<std::string> options;
	} commands[] = {
	    {"run-algorithm", {"--stream"}},
	    {"describe", {"--stream"}},
	    {"run-sequence", {"--item", "--section", "--phase", "--seed", "--out-item"}},
	    {"run-pipeline", {"--datalist", "--phase", "--seed", "--limit", "--out"}},
	};
	for (const auto& c : commands)
		for (const std::string& option : c.options)
		{
			// x.yaml is never created, and 1 and 2 need not suit the option: the repetition has to
			// be found while the arguments are parsed, before files or values are looked at.
			const Result r = run({c.command, "x.yaml", option, "1", option, "2"});
			EXPECT_EQ(r.status, 2) << c.command << " " << option;
			EXPECT_NE(r.err.find(option + " is given twice ('1' and '2'); it takes one value"), std::string::npos) << r.err;
		}
	// A parameter of an algorithm is one value too, as a field of an item is.
	const Result twice =
	    run({"run-algorithm", "ML.Metric", "--param", "metricName=DiceMetric", "--param", "metricName=SurfaceDistancesMetric"});
	// --param itself may be repeated with different names, as configPath and section are in a
	// later test; only setting the same name twice is refused.
	EXPECT_EQ(twice.status, 2);
	EXPECT_NE(twice.err.find("--param metricName=DiceMetric and --param metricName=SurfaceDistancesMetric both set 'metricName'"),
	          std::string::npos)
	    << twice.err;
	// No input was written in this test, so the folder must be empty rather than equal to an
	// earlier listing.
	EXPECT_TRUE(files().empty());
}

TEST_F(QvHost, ArgumentsAfterTwoDashesAreFilesOfEveryCommand)
{
	writeBytes("-in.mha", "2 2 1", {1, 2, 3, 4});
	std::ofstream(path("-flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
	std::ofstream(path("-list.txt")) << "#image\n-in.mha\n";
	std::ofstream(path("-pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: -list.txt\n";
	// Names relative to the folder: only those can start with '-'.
	const fs::path before = fs::current_path();
	// The working directory belongs to the whole process, so changing it would affect the tests
	// that run afterwards unless it is put back.
	fs::current_path(folder);
	// Restores the working directory when the test body is left by any path, including a failed
	// ASSERT or an exception. This happens before the fixture is torn down, so the folder is no
	// longer the current one by then.
	struct Back
	{
		fs::path to;
		~Back() { fs::current_path(to); }
	} back{before};
	// The two dashes are tried after the command, before it, and behind options. Values such as
	// -in.mha after --in need no dashes before them, because an option takes the next argument as
	// its value.
	const struct
	{
		std::vector<std::string> args;
		// Each case has its own output name, so a file left by an earlier case cannot satisfy the
		// existence check.
		std::string written;
	} cases[] = {
	    {{"convert", "--", "-in.mha", "-out.nii.gz"}, "-out.nii.gz"},
	    {{"--", "convert", "-in.mha", "-before.mha"}, "-before.mha"},
	    {{"run-sequence", "--field", "image=-in.mha", "--out", "image=-flipped.mha", "--", "-flip.yaml"}, "-flipped.mha"},
	    {{"run-pipeline", "--out", "-items", "--", "-pipeline.yaml"}, "-items"},
	    {{"run-algorithm", "--param", "configPath=-flip.yaml", "--in", "-in.mha", "--out", "-alg.mha", "--", "ML.OperationsSequence"},
	     "-alg.mha"},
	};
	for (const auto& c : cases)
	{
		const Result r = run(c.args);
		EXPECT_EQ(r.status, 0) << c.written << r.err;
		EXPECT_TRUE(fs::exists(path(c.written))) << c.written;
	}
	// Without them such a name is an option that the command does not know; its help tells why.
	const Result unknown = run({"convert", "-in.mha", "-other.mha"});
	// Of the two names with a leading dash, the message is expected to quote the first.
	EXPECT_EQ(unknown.status, 2);
	EXPECT_NE(unknown.err.find("unknown option '-in.mha' for convert"), std::string::npos) << unknown.err;
	for (const char* command : {"convert", "run-sequence"})
		EXPECT_NE(run({command, "--help"}).out.find("'--' ends the options"), std::string::npos) << command;
}

// Gives each algorithm data it can be created with but not run on, and expects the refusal to say
// what to pass instead. A final run follows that advice for the metric.
TEST_F(QvHost, RefusedInputNamesTheDataTheAlgorithmRunsOn)
{
	writeBytes("one.mha", "2 2 1", {0, 1, 1, 0});
	const std::string mesh = example("mesh/square.obj");
	const struct
	{
		std::vector<std::string> args;
		// Only the closing hint of the message is fixed here, hence the leading semicolon; the
		// wording before it may change without breaking the test.
		std::string message;
	} cases[] = {
	    // The metric is made on two plain images too, but its default metric scores label maps only.
	    {{"run-algorithm", "ML.Metric", "--label", path("one.mha")}, "; it runs on two label maps, given with --label each"},
	    // A model is made on no data (a host's empty selection), but runs on none only with data.
	    {{"run-algorithm", "ML.MachineLearningModel", "--in", mesh}, "; it runs on an image, given with --in"},
	};
	const std::vector<std::string> inputs = files();
	for (const auto& c : cases)
		expectRefusal(c.args, c.message, inputs, c.args[1]);

	// What the data named works: two label maps score.
	const Result scored = run({"run-algorithm", "ML.Metric", "--label", path("one.mha"), "--label", path("one.mha")});
	EXPECT_EQ(scored.status, 0) << scored.err;
	// Checks that a score named dice_1 is printed, not its value.
	EXPECT_NE(scored.out.find("dice_1"), std::string::npos) << scored.out;
}

// Runs one padding operation through run-sequence and through ML.OperationsSequence, from a plain
// list and from a section, and expects the same pixels from all four runs.
TEST_F(QvHost, TheOperationsSequenceAlgorithmReadsTheFilesRunSequenceReads)
{
	writeBytes("image.mha", "3 2 1", {1, 2, 3, 4, 5, 6});
	const std::string pad = "Pad: {pad_size_x: [1, 2], padding_mode: zero}";
	std::ofstream(path("plain.yaml")) << "- " << pad << "\n";
	std::ofstream(path("post.yaml")) << "Version: 8\npostprocessing:\n  - " << pad << "\n";
	for (const std::string file : {"plain.yaml", "post.yaml"})
	{
		SCOPED_TRACE(file);
		const Result sequence =
		    run({"run-sequence", path(file), "--field", "image=" + path("image.mha"), "--out", "image=" + path("a.mha")});
		// ASSERT rather than EXPECT: in the second pass the a.mha of the first is still there, and
		// reading it after a failed run would compare stale pixels.
		ASSERT_EQ(sequence.status, 0) << sequence.err;
		const Result algorithm = run({"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + path(file), "--in",
		                              path("image.mha"), "--out", path("b.mha")});
		ASSERT_EQ(algorithm.status, 0) << algorithm.err;
		// Padding x by 1 before and 2 after turns each row of 3 into 6: 1 2 3 becomes 0 1 2 3 0 0,
		// and 4 5 6 becomes 0 4 5 6 0 0.
		const std::vector<unsigned char> padded = {0, 1, 2, 3, 0, 0, 0, 4, 5, 6, 0, 0};
		EXPECT_EQ(pixelsOf<unsigned char>(readFile(path("a.mha"))), padded);
		EXPECT_EQ(pixelsOf<unsigned char>(readFile(path("b.mha"))), padded);
	}

	// A section the file does not have is named, with what the file holds.
	const std::vector<std::string> inputs = files();
	// Builds the same request for either file, asking for a section that neither has, so the two
	// messages differ only by what the file holds.
	const auto refusal = [&](const std::string& file)
	{
		return std::vector<std::string>{"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + path(file),
		                                "--param",       "section=cleanup",       "--in",    path("image.mha")};
	};
	expectRefusal(refusal("plain.yaml"),
	              "Yaml processing failed. '" + path("plain.yaml") + "' has no section 'cleanup' (it is a plain list of operations)",
	              inputs, "plain list");
	// The list covers the top-level keys, Version included, and its order is not that of the file,
	// where Version comes first.
	expectRefusal(refusal("post.yaml"),
	              "Yaml processing failed. '" + path("post.yaml") +
	                  "' has no section 'cleanup' (its sections: postprocessing, Version; choose one with the parameter section)",
	              inputs, "sections");
}

TEST_F(QvHost, TargetsAreLabelMapsAndTheirRefusalsNameTheCause)
{
	// A 16-bit label map, as NIfTI files from most tools hold them.
	writeImage<int16_t>("labels.mha", "2 2 1", {0, 1, 2, 2});
	// The NIfTI input is made by qvhost itself, so a failed conversion ends the test: the commands
	// below depend on this file.
	ASSERT_EQ(run({"convert", path("labels.mha"), path("labels.nii.gz")}).status, 0);
	// 300 is the one value above the 255 that the metric's refusal gives as its limit.
	writeImage<int16_t>("large.mha", "2 2 1", {0, 1, 2, 300});
	writeBytes("image.mha", "2 2 1", {10, 20, 30, 40});
	std::ofstream(path("replace.yaml")) << "- ReplaceLabelsValues: {old_values: [2], new_values: [5]}\n";

	// Passing the file with --target makes it a label map, which comes out as unsigned 16-bit. The
	// same file passed with --field further down keeps its signed type and is refused for it.
	const Result replaced = run({"run-sequence", path("replace.yaml"), "--field", "image=" + path("image.mha"), "--target",
	                             "label=" + path("labels.nii.gz"), "--out", "label=" + path("out.mha")});
	ASSERT_EQ(replaced.status, 0) << replaced.err;
	const std::string out = readFile(path("out.mha"));
	// The 16-bit file keeps its room for label numbers beyond 255.
	EXPECT_NE(out.find("ElementType = MET_USHORT"), std::string::npos) << out;
	// Only label 2 is replaced, by 5, so 0 1 2 2 becomes 0 1 5 5.
	EXPECT_EQ(pixelsOf<uint16_t>(out), (std::vector<uint16_t>{0, 1, 5, 5}));

	// A map that 8 bits cannot hold is refused by a metric; an operation refusing a field's pixel type names the
	// field and the type.
	std::ofstream(path("everything.yaml")) << "- ReplaceLabelsValues: {old_values: [2], new_values: [5], processing_policy: Everything}\n";
	const std::vector<std::string> inputs = files();
	const struct
	{
		std::vector<std::string> args;
		std::string message;
	} cases[] = {
	    {{"run-algorithm", "ML.Metric", "--label", path("large.mha"), "--label", path("labels.nii.gz")},
	     "the label map '" + path("large.mha") + "' holds values from 0 to 300; label maps hold 0 to 255"},
	    {{"run-sequence", path("everything.yaml"), "--field", "seg=" + path("labels.nii.gz")},
	     "Input must be unsigned byte or unsigned short. Got Short (signed 16-bit) pixels in field 'seg'"},
	};
	for (const auto& c : cases)
		expectRefusal(c.args, c.message, inputs, c.args[1]);
}

#ifdef QV_TEST_ENGINE_PLUGIN
TEST_F(QvHost, AModelWithoutItsModelFileSaysWhy)
{
	// affin.txt is deliberately not created. The configuration itself is readable, so the failure
	// appears only when a prediction is asked for.
	std::ofstream(path("model.yaml")) << "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n  Name: affine\n"
	                                     "  ModelFile: affin.txt\n";
	writeBytes("image.mha", "4 4 2", std::vector<unsigned char>(32, 3));
	// The expected text chains three levels: the status reported by the host, the missing
	// prediction, and the engine's own reason with the file name.
	expectRefusal({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.MachineLearningModel", "--param",
	               "configPath=" + path("model.yaml"), "--in", path("image.mha"), "--out", path("out.mha")},
	              "failed (status 1): No prediction was returned. Prediction failed: affine engine: no model loaded from 'affin.txt'",
	              files(), "missing model file", true);
}

TEST_F(QvHost, AModelWhosePreprocessingFailsNamesTheOperationAndWhy)
{
	std::ofstream(path("affine.txt")) << "2 1\n";
	// Operations are counted from 0 in the message, so OneHot, listed second, is reported as
	// operation 1.
	std::ofstream(path("onehot.yaml")) << "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n  Name: affine\n"
	                                      "  ModelFile: affine.txt\nPreProcessing:\n  - MakeFloat: {}\n  - OneHot: {num_channels: 2, processing_policy: 1}\n";
	writeBytes("image.mha", "4 4 2", std::vector<unsigned char>(32, 3));
	const std::vector<std::string> inputs = files();
	const Result r = run({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.MachineLearningModel", "--param",
	                      "configPath=" + path("onehot.yaml"), "--in", path("image.mha"), "--out", path("out.mha")});
	EXPECT_EQ(r.status, 1) << r.err;
	// Beside the progress, one line, without --verbose: it names the operation at fault and why.
	std::vector<std::string> messages;
	// rfind with position 0 can match only at the start of the line, so this keeps qvhost's own
	// messages and drops the progress lines.
	for (const std::string& line : lines(r.err))
		if (line.rfind("qvhost: ", 0) == 0)
			messages.push_back(line);
	// Comparing the whole vector requires exactly one such message with exactly this text; a
	// second message would fail too.
	EXPECT_EQ(messages, std::vector<std::string>{"qvhost: algorithm 'ML.MachineLearningModel' failed (status 1): Empty preprocessed "
	                                             "input. The pre-processing operation 1 (OneHotOperation) failed: Input must be label map"})
	    << r.err;
	EXPECT_EQ(files(), inputs);
}

TEST_F(QvHost, AModelsOutputsThatNoFileCanHoldAreRefusedBeforeItRuns)
{
	std::ofstream(path("affine.txt")) << "2 1\n";
	std::ofstream(path("image.yaml")) << "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n  Name: affine\n"
	                                     "  ModelFile: affine.txt\n";
	std::ofstream(path("points.yaml")) << "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Keypoints]\nEngine:\n  Name: affine\n"
	                                      "  ModelFile: affine.txt\n  OutputKind: keypoints\n";
	// Two input fields make this model need two images, which the last refusal below relies on.
	std::ofstream(path("two.yaml")) << "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nPreprocessingInputFields: [a, b]\n"
	                                   "Engine:\n  Name: affine\n  ModelFile: affine.txt\n  InputFields: [a, b]\n";
	writeBytes("image.mha", "4 4 2", std::vector<unsigned char>(32, 3));
	// Puts the plugin and configuration arguments that each case shares in front of the case's
	// own. rest is taken by value and only copied onto the end.
	const auto model = [&](const std::string& config, std::vector<std::string> rest)
	{
		std::vector<std::string> args = {"--plugin", QV_TEST_ENGINE_PLUGIN,       "run-algorithm", "ML.MachineLearningModel",
		                                 "--param",  "configPath=" + path(config)};
		args.insert(args.end(), rest.begin(), rest.end());
		return args;
	};
	// Refused with one line and no progress: the model never ran.
	const std::vector<std::string> inputs = files();
	// The first three cases fail on their outputs: an extension unfit for images, two files for
	// one result, and an extension unfit for points. The last fails on its input, a mesh where two
	// images are needed.
	const struct
	{
		std::vector<std::string> args;
		std::string message;
	} cases[] = {
	    {model("image.yaml", {"--in", path("image.mha"), "--out", path("pm.obj")}),
	     "no writer saves SharedImageSet as .obj ('" + path("pm.obj") + "'); it can be written as .qvx"},
	    {model("image.yaml", {"--in", path("image.mha"), "--out", path("a.mha"), "--out", path("b.mha")}),
	     "will produce 1 data (SharedImageSet) for 2 --out files"},
	    {model("points.yaml", {"--in", path("image.mha"), "--out", path("points.mha")}),
	     "no writer saves PointCloud as .mha ('" + path("points.mha") + "'); it can be written as .qvx, .json"},
	    // The data it runs on follow from its configuration when the user gave it.
	    {model("two.yaml", {"--in", example("mesh/square.obj")}), "; it runs on two images, given with --in each"},
	};
	// The message doubles as the label because the second argument, used as the label in other
	// tests, is the plugin here in every case.
	for (const auto& c : cases)
		expectRefusal(c.args, c.message, inputs, c.message);

	// What the preview lets through is written.
	for (const auto& [config, out] : {std::pair{"image.yaml", "pm.nii.gz"}, std::pair{"points.yaml", "points.json"}})
	{
		// The same two configurations that were refused above run with fitting extensions, so
		// those refusals were due to the requested outputs and not to a model that cannot run.
		const Result r = run(model(config, {"--in", path("image.mha"), "--out", path(out)}));
		EXPECT_EQ(r.status, 0) << config << r.err;
		EXPECT_TRUE(fs::exists(path(out))) << out;
	}
}
#endif
