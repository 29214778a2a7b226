// Configuration texts through qvhost: every command that reads an operation list refuses a bad entry with one line
// that names the key and the value, and writes nothing.
#include "QvHostConfigFixture.h"

// Tables pair a small configuration text with the message it must give, and each row goes to a
// fixture helper that runs qvhost and checks the outcome. Operation entries go through
// expectEveryRoadRefuses, whole files through fileRoads and expectRefusal, which also takes the
// list of files there were before the run. So inputs are written first, files() is called next,
// and the runs follow. The last tests turn to runs that succeed, where a warning, the output or
// its absence is what counts. Tests that need an inference engine are compiled only where
// QV_TEST_ENGINE_PLUGIN names a plugin.
TEST_F(QvHostConfig, AnOperationValueThatDoesNotParseFailsEveryRoadNamingKeyAndValue)
{
	const struct
	{
		const char* entry;
		const char* message;
	} cases[] = {
	    {"Pad: {pad_size_x: 3}", "Parameter 'pad_size_x' could not be parsed, please check the syntax: '3' is not a list of 2 whole numbers"},
	    {"Pad: {pad_size_x: [1, 1], padding_value: abc}",
	     "Parameter 'padding_value' could not be parsed, please check the syntax: 'abc' is not a number (or nothing)"},
	    // A number, but not one that the whole numbers of the parameter can hold.
	    {"Crop: {offset: [0, 0, 0], size: [1e30, 1, 1]}",
	     "Parameter 'size' could not be parsed, please check the syntax: '1e30 1 1' is not one, two or three whole numbers: 1e30 is too "
	     "large (whole numbers here lie from -2147483648 to 2147483647)"},
	};
	for (const auto& c : cases)
		expectEveryRoadRefuses(c.entry, c.message);
}

// The message quotes the value as it was written and says whether it is a map or a list, then what
// the parameter takes. The rows differ in where the wrong shape sits: the whole value, as in {a:
// 1}, or one element of an otherwise good list, as in [1, {a: 1}], where the whole list is quoted
// and not the element.
TEST_F(QvHostConfig, ASettingOfTheWrongShapeFailsEveryRoadNamingKeyGivenAndExpected)
{
	// A map, or a list holding one, where a number, a list or an enumeration belongs is no setting left out.
	const std::string unparsed = "could not be parsed, please check the syntax: ";
	const struct
	{
		const char* entry;
		// A std::string and not a pointer as for the entry, since most messages are joined from
		// 'unparsed' while the table is built: a pointer into such a temporary would dangle before
		// the loop reads it.
		std::string message;
	} cases[] = {
	    {"Pad: {pad_size_x: {a: 1}, padding_mode: zero}", "Parameter 'pad_size_x' " + unparsed + "the map {a: 1} is not a list of 2 whole numbers"},
	    {"Pad: {pad_size_x: [1, {a: 1}]}", "Parameter 'pad_size_x' " + unparsed + "the list [1, {a: 1}] is not a list of 2 whole numbers"},
	    {"Pad: {pad_size_x: [1, 1], padding_mode: {x: 1}}",
	     "Parameter 'padding_mode' " + unparsed + "the map {x: 1} is not one of 0 (Zero), 1 (Mirror), 2 (Clamp)"},
	    // Required: given, though in a shape it cannot take.
	    {"Crop: {offset: {x: 1}, size: [4, 4, 4]}", "Parameter 'offset' " + unparsed + "the map {x: 1} is not one, two or three whole numbers"},
	    // A list, even of one, where one value belongs; a list within a list where a flat list of numbers belongs.
	    {"Pad: {pad_size_x: [[2], 2]}", "Parameter 'pad_size_x' " + unparsed + "the list [[2], 2] is not a list of 2 whole numbers"},
	    {"SplitIntoPatches: {patch_size: [[16], 16, 8]}",
	     "Parameter 'patch_size' " + unparsed + "the list [[16], 16, 8] is not one, two or three whole numbers"},
	    {"SplitIntoPatches: {patch_size: [16, 16, 8], patch_step_size: [0.5]}",
	     "Parameter 'patch_step_size' " + unparsed + "the list [0.5] is not a number"},
	    {"Pad: {pad_size_x: [1, 1], padding_value: [3]}", "Parameter 'padding_value' " + unparsed + "the list [3] is not a number (or nothing)"},
	    {"Pad: {pad_size_x: [1, 1], padding_mode: [Zero]}",
	     "Parameter 'padding_mode' " + unparsed + "the list [Zero] is not one of 0 (Zero), 1 (Mirror), 2 (Clamp)"},
	    // A key every operation reads.
	    {"AxisFlip: {axes: [x], apply_to: {a: 1}}", "Parameter 'apply_to' " + unparsed + "the map {a: 1} is not a list of field names"},
	    {"AxisFlip: {axes: [x], device: [ForceCPU]}",
	     "Parameter 'device' " + unparsed + "the list [ForceCPU] is not one of ForceCPU, GPUIfGlImage, GPUIfOpenGl, ForceGPU"},
	    // An operation written inside another's block.
	    {"Sigmoid:\n- MakeFloat: {}",
	     "'MakeFloat' is written inside 'Sigmoid', which reads no block of that name: an operation of its own is an entry of the list, "
	     "beside 'Sigmoid'"},
	};
	for (const auto& c : cases)
		expectEveryRoadRefuses(c.entry, c.message);
}

// Three sources outside an operation list are tried here: the stages of a pipeline, values given
// with --param, and the keys of a model file. Messages for --param go straight from the
// parameter's name to the value, without the words about the syntax that the two kinds of file
// give.
TEST_F(QvHost, ASettingOutsideAnOperationThatItsParameterCannotTakeIsNamed)
{
	const std::string unparsed = "could not be parsed, please check the syntax: ";
	// The stream is a temporary that ends with the statement, so the file is flushed and closed
	// before qvhost is started on it. A named stream still open at the run could leave the text in
	// its buffer.
	std::ofstream(path("list.txt")) << "#image\n" << example("phantom.mha") << "\n";
	std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n  - batch:\n      batch_size: {a: 1}\n";
	struct Case
	{
		// Labels the case when a check fails; it plays no part in the run.
		std::string what;
		std::vector<std::string> args;
		std::string message;
	};
	std::ofstream(path("one.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n  - batch:\n      batch_size: [1]\n";
	// Two numbers stand in an inner list, so the outer list has two elements where three numbers
	// are asked for. The refusal shows that the inner list is not flattened into the three. The
	// string serves as both the label and the argument, which keeps them the same.
	const std::string center = "Center=[11.5, [11.5, 8.75]]";
	// Not const, unlike the other tables, because the rows for model files are appended below when
	// an engine plugin is there.
	std::vector<Case> cases = {
	    {"a loader", {"run-pipeline", path("pipeline.yaml")}, "Parameter 'batch_size' " + unparsed + "the map {a: 1} is not an integer"},
	    {"a loader given a list", {"run-pipeline", path("one.yaml")}, "Parameter 'batch_size' " + unparsed + "the list [1] is not an integer"},
	    // The command line's values follow the rule of the files.
	    {center,
	     {"run-algorithm", "ML.LocalConvolutionalNetwork", "--param", center, "--in", example("phantom.mha")},
	     "Parameter 'Center': the list [11.5, [11.5, 8.75]] is not a list of 3 numbers"},
	    {"fieldDimensions",
	     {"run-algorithm", "ML.MRIBiasFieldCorrection", "--param", "fieldDimensions=[[12],12,8]", "--in", example("phantom.mha")},
	     "Parameter 'fieldDimensions': the list [[12],12,8] is not a list of 3 whole numbers"},
	    {"iterations",
	     {"run-algorithm", "ML.MRIBiasFieldCorrection", "--param", "iterations=[1]", "--in", example("phantom.mha")},
	     "Parameter 'iterations': the list [1] is not a non-negative integer"}};
#ifdef QV_TEST_ENGINE_PLUGIN
	fs::copy_file(example("models/affine.txt"), folder / "affine.txt");
	const std::string model = readFile(example("models/affine_v8.yaml"));
	// Each row turns the good example model into one with a single fault by replacing one whole
	// line, line break included. Rows that add a 'Sampling' block count on the example having
	// none: a second one would meet the refusal of a key given twice instead of the message
	// expected here.
	const struct
	{
		const char* line;
		const char* replacement;
		std::string message;
	} models[] = {
	    {"MaxBatchSize: 1\n", "MaxBatchSize: {a: 1}\n", "Parameter 'MaxBatchSize' " + unparsed + "the map {a: 1} is not an integer"},
	    {"PredictionOutput: [Image]\n", "PredictionOutput: {x: 1}\n",
	     "Parameter 'PredictionOutput' " + unparsed + "the map {x: 1} is not a list of names"},
	    {"  ForceCPU: true\n", "  ForceCPU: {a: 1}\n", "Parameter 'ForceCPU' " + unparsed + "the map {a: 1} is not a boolean (true or false)"},
	    {"MaxBatchSize: 1\n", "MaxBatchSize: 1\nSampling: {PixelsOverlap: {a: 2}}\n",
	     "Parameter 'PixelsOverlap' " + unparsed + "the map {a: 2} is not an integer"},
	    {"MaxBatchSize: 1\n", "MaxBatchSize: [1]\n", "Parameter 'MaxBatchSize' " + unparsed + "the list [1] is not an integer"},
	    {"  ForceCPU: true\n", "  ForceCPU: [true]\n", "Parameter 'ForceCPU' " + unparsed + "the list [true] is not a boolean (true or false)"},
	    {"MaxBatchSize: 1\n", "MaxBatchSize: 1\nSampling: {PaddingMode: [Clamp]}\n",
	     "Parameter 'PaddingMode' " + unparsed + "the list [Clamp] is not one of 0 (Zero), 1 (Mirror), 2 (Clamp)"},
	    // A number names a value of the enumeration here as everywhere.
	    {"Type: NeuralNetwork\n", "Type: 5\n", "Parameter 'Type': 5 is not one of 0 (RandomForest), 1 (NeuralNetwork)"},
	};
	// Every variant gets a file of its own, model0.yaml, model1.yaml and so on, because the runs
	// come only after this loop. With one shared name, all of them would read the last text
	// written.
	for (size_t i = 0; i < std::size(models); ++i)
	{
		std::string text = model;
		// The first match is replaced. Should the example model no longer hold the line, find
		// gives npos and replace throws std::out_of_range, so the test fails here instead of
		// running an unchanged model.
		text.replace(text.find(models[i].line), std::string(models[i].line).size(), models[i].replacement);
		const std::string file = path("model" + std::to_string(i) + ".yaml");
		std::ofstream(file) << text;
		cases.push_back({models[i].replacement,
		                 {"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.MachineLearningModel", "--param", "configPath=" + file, "--in",
		                  example("phantom.mha"), "--out", path("out.mha")},
		                 models[i].message});
	}
#endif
	// Taken once, after the last input is written, and shared by all cases. This holds as long as
	// no run leaves a file; one that did would also show in the cases after it.
	const std::vector<std::string> inputs = files();
	for (const Case& c : cases)
		expectRefusal(c.args, c.message, inputs, c.what, true);
}

// These faults lie in the layout of the list, not in a value. The messages name the section, the
// entry's number or the operation, but no file, so the same words are expected whether the
// sequence comes from a file or as text.
TEST_F(QvHost, ASequenceFileOfTheWrongShapeNamesWhatIsOutOfPlace)
{
	const struct
	{
		const char* text;
		const char* message;
	} cases[] = {
	    // A section inside the section: read as a key, it listed no operation.
	    {"preprocessing:\n  preprocessing:\n  - MakeFloat\n  - Sigmoid\n",
	     "'preprocessing' is written inside the operation list 'preprocessing', where each entry is an operation: list the operations "
	     "directly below 'preprocessing:', each as '- Name'"},
	    // A list inside the list: an entry without a name.
	    {"Processing:\n- - :\n",
	     "entry 1 of the operation list 'Processing' names no operation: an entry is '- Name' or '- Name: {key: value}'"},
	    // An operation below another's name: it was dropped, and the other ran.
	    {"preprocessing:\n  Sigmoid:\n  - MakeFloat:\n",
	     "'MakeFloat' is written inside 'Sigmoid', which reads no block of that name: an operation of its own is an entry of the list, "
	     "beside 'Sigmoid'"},
	};
	for (const auto& c : cases)
	{
		std::ofstream(path("sequence.yaml")) << c.text;
		const std::vector<std::string> inputs = files();
		// The sequence is given as a file to run-sequence, as a file to the algorithm and as text
		// to the algorithm. The vector type is spelt out because a range-for cannot deduce it from
		// nested braces. In the label, the parentheses make " on " join a std::string first, since
		// two plain character pointers cannot be added.
		for (const std::vector<std::string>& args : {
		         std::vector<std::string>{"run-sequence", path("sequence.yaml"), "--field", "image=" + example("phantom.mha")},
		         std::vector<std::string>{"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + path("sequence.yaml"), "--in",
		                                  example("phantom.mha")},
		         std::vector<std::string>{"run-algorithm", "ML.OperationsSequence", "--param", std::string("yamlText=") + c.text, "--in",
		                                  example("phantom.mha")},
		     })
			expectRefusal(args, c.message, inputs, c.text + (" on " + args[1]));
	}
}

TEST_F(QvHostConfig, AKeyGivenTwiceIsRefusedNamingItItsFileAndBothPlaces)
{
	// The first or the last of the two would be taken without a word, as it happened.
	std::ofstream(path("list.txt")) << "#image\n" << example("phantom.mha") << "\n";
	// Both sections are well formed, and the second names a list that this test does not write.
	// The expected refusal is about the repeated key and not about missing.txt.
	std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n"
	                                        "loaders_configuration:\n  - datalist:\n      path: missing.txt\n";
	std::string model = readFile(example("models/affine_v8.yaml"));
	// Put directly before the example's own line, so the two keys stand on neighbouring lines, 10
	// and 11. Those numbers are in the expected message: a line added to or taken from the top of
	// the example model changes them. If the line is not found, insert throws.
	model.insert(model.find("MaxBatchSize: 1\n"), "MaxBatchSize: 2\n");
	std::ofstream(path("model.yaml")) << model;
	const struct
	{
		const char* text;
		const char* key;
		// The place takes one of two forms. Keys on one line are told apart by column: in '  -
		// Pad: {pad_size_x: [1, 1], pad_size_x: [3, 3]}' the first starts at column 11 and the
		// second at 31. Keys on different lines are given by their lines alone.
		const char* places;
	} cases[] = {
	    {"preprocessing:\n  - Pad: {pad_size_x: [1, 1], pad_size_x: [3, 3]}\n", "pad_size_x", " (line 2, columns 11 and 31)"},
	    {"preprocessing:\n  - MakeFloat\npreprocessing:\n  - Sigmoid\n", "preprocessing", " (lines 1 and 3)"},
	};
	for (const auto& c : cases)
	{
		std::ofstream(path("sequence.yaml")) << c.text;
		const std::vector<std::string> inputs = files();
		// Shared by both forms of the message: from a file, the path stands between this and the
		// places, while from text the places follow at once.
		const std::string twice = std::string("The key '") + c.key + "' is given twice";
		for (const auto& [args, message] :
		     fileRoads(twice + " in " + path("sequence.yaml") + c.places,
		               "The key 'loaders_configuration' is given twice in " + path("pipeline.yaml") + " (lines 1 and 4)",
		               "The key 'MaxBatchSize' is given twice in " + path("model.yaml") + " (lines 10 and 11)"))
			expectRefusal(args, message, inputs, c.text + (" on " + args[0]), true);
		// Given as text, the sequence has no file to name.
		expectRefusal({"run-algorithm", "ML.OperationsSequence", "--param", std::string("yamlText=") + c.text, "--in", example("phantom.mha")},
		              twice + c.places, inputs, c.text + std::string(" as text"));
	}
}

// The depth is refused before the content matters: 'k' is no section of any of the three files,
// yet each road must answer with the same words and the same place.
TEST_F(QvHostConfig, AConfigurationNestedBeyondTheBoundIsRefusedInTheSameWordsAtEveryDepth)
{
	// The parser's own guard would answer "bad file" from some 500 levels of flow lists on.
	auto flow = [](size_t levels) { return "k: " + std::string(levels, '[') + "1" + std::string(levels, ']') + "\n"; };
	// Block lists each indented below the one before: "k:\n- \n  - \n    - ...".
	auto block = [](size_t levels)
	{
		// block(3) gives 'k:', '-', '  -' and '    - 1', each on its own line. Every dash lies two
		// columns further in than the one before, and only the last carries a value.
		std::string text = "k:\n";
		for (size_t k = 0; k < levels; ++k)
			text += std::string(2 * k, ' ') + "-" + (k + 1 < levels ? "\n" : " 1\n");
		return text;
	};
	// The map is the first level; the list that makes the 129th starts at the place given.
	const std::string beyond = "The configuration nests lists and maps deeper than 128 levels, the most a configuration may have";
	const struct
	{
		std::string text, place;
	} cases[] = {
	    {flow(128), " (line 1, column 131)"},    {flow(400), " (line 1, column 131)"},    {flow(600), " (line 1, column 131)"},
	    {flow(100000), " (line 1, column 131)"}, {block(600), " (line 129, column 255)"},
	};
	for (const auto& c : cases)
	{
		for (const char* name : {"sequence.yaml", "pipeline.yaml", "model.yaml"})
			std::ofstream(path(name)) << c.text;
		// The label below gives the size and not the text, which for 100000 levels is 200005 bytes
		// long.
		const std::vector<std::string> inputs = files();
		for (const auto& [args, message] : fileRoads(beyond + c.place, beyond + c.place, beyond + c.place))
			expectRefusal(args, message, inputs, std::to_string(c.text.size()) + " bytes on " + args[0], true);
	}
	// One level less is read.
	std::ofstream(path("sequence.yaml")) << flow(127);
	// 127 lists and the map make exactly 128 levels, the most allowed. Only the absence of the
	// depth message is checked, not the status, since 'k' is still no operation list and the run
	// may be refused for that.
	const Result read = run({"run-sequence", path("sequence.yaml"), "--field", "image=" + example("phantom.mha")});
	EXPECT_EQ(read.err.find(beyond), std::string::npos) << read.err;
}

TEST_F(QvHostConfig, AnEmptyConfigurationFileIsRefusedAsEmpty)
{
	// Three ways to hold nothing: no bytes at all, blank lines only, and a comment with a document
	// marker but no content after it. The file is named in the message, so each road expects its
	// own path.
	for (const char* text : {"", "\n  \n", "# a note and nothing else\n---\n"})
	{
		for (const char* name : {"sequence.yaml", "pipeline.yaml", "model.yaml"})
			std::ofstream(path(name)) << text;
		const std::vector<std::string> inputs = files();
		const auto empty = [this](const char* name) { return "The configuration file " + path(name) + " is empty"; };
		for (const auto& [args, message] : fileRoads(empty("sequence.yaml"), empty("pipeline.yaml"), empty("model.yaml")))
			expectRefusal(args, message, inputs, "'" + std::string(text) + "' on " + args[0], true);
	}
}

#ifdef QV_TEST_ENGINE_PLUGIN
// A key that nothing reads does not stop the run: the status stays 0 and the output is written. A
// key inside a block is named with its path, as in 'Engine/ForceCPUU', while the suggestion is the
// bare key. 'Licence' resembles no known key and gets no suggestion.
TEST_F(QvHost, AModelFileKeyThatNothingReadsIsWarnedOfWithTheKeyItLikelyMeant)
{
	fs::copy_file(example("models/affine.txt"), folder / "affine.txt");
	const std::string model = readFile(example("models/affine_v8.yaml"));
	const struct
	{
		const char* line;
		const char* replacement;
		const char* warning;
	} cases[] = {
	    // The post-processing that recombines the patches is left out: the patches are written as they are.
	    {"PostProcessing:\n", "PostProcesing:\n", "key 'PostProcesing' is read by nothing (did you mean 'PostProcessing'?)"},
	    {"MaxBatchSize: 1\n", "MaxBtachSize: 1\n", "key 'MaxBtachSize' is read by nothing (did you mean 'MaxBatchSize'?)"},
	    {"  ForceCPU: true\n", "  ForceCPUU: true\n", "key 'Engine/ForceCPUU' is read by nothing (did you mean 'ForceCPU'?)"},
	    {"MaxBatchSize: 1\n", "MaxBatchSize: 1\nSampling: {PixelsOverlp: 2}\n",
	     "key 'Sampling/PixelsOverlp' is read by nothing (did you mean 'PixelsOverlap'?)"},
	    {"MaxBatchSize: 1\n", "MaxBatchSize: 1\nLicence: free\n", "key 'Licence' is read by nothing\n"},
	};
	for (const auto& c : cases)
	{
		std::string text = model;
		text.replace(text.find(c.line), std::string(c.line).size(), c.replacement);
		std::ofstream(path("model.yaml")) << text;
		const Result r = run({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.MachineLearningModel", "--param",
		                      "configPath=" + path("model.yaml"), "--in", example("phantom.mha"), "--out", path("pred.mha")});
		EXPECT_EQ(r.status, 0) << c.replacement << r.err;
		const std::string warning = "qvhost: warning: '" + path("model.yaml") + "': " + c.warning;
		const std::vector<std::string> all = lines(r.err);
		// Exactly one line must begin with the warning, so a repeated one fails too. The line
		// break that lines() took off is put back because the 'Licence' row ends in one: that row
		// matches only if nothing, such as a suggestion, follows the words.
		EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const std::string& l) { return (l + "\n").find(warning) == 0; }), 1)
		    << c.replacement << r.err;
		// Shows that the misspelt key had its effect. Without the recombining step the run writes
		// four numbered files in place of pred.mha; the other rows still write the one file.
		const std::string written = std::string(c.replacement) == "PostProcesing:\n"
		                                ? "wrote " + path("pred_0.mha") + ", " + path("pred_1.mha") + ", " + path("pred_2.mha") + ", " +
		                                      path("pred_3.mha") + "\n"
		                                : "wrote " + path("pred.mha") + "\n";
		EXPECT_NE(r.out.find(written), std::string::npos) << c.replacement << r.out;
		// Clears the outputs before the next row, so that no row finds those of another. rfind
		// from position 0 asks only whether the name starts with 'pred', which leaves the model
		// and its data file alone.
		for (const std::string& name : files())
			if (name.rfind("pred", 0) == 0)
				fs::remove(path(name));
	}

	// The example models of every version, and a dense-features model on the road that reads its sampling keys,
	// warn of nothing; on a road that does not read them, those keys are named.
	for (const char* name : {"affine_v2.yaml", "affine_v3.yaml", "affine_v4.yaml", "affine_v5.yaml", "affine_v6.yaml",
	                        "affine_v7.yaml", "affine_v8.yaml", "affine_frames.yaml", "bias_field.yaml"})
	{
		const Result r = run({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.MachineLearningModel", "--param",
		                      "configPath=" + example(std::string("models/") + name), "--in", example("phantom.mha"), "--out", path("pred.mha")});
		EXPECT_EQ(r.status, 0) << name << r.err;
		EXPECT_EQ(r.err.find("is read by nothing"), std::string::npos) << name << r.err;
	}
	const std::string dense = example("models/dense_features.yaml");
	const Result features = run({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.DenseFeatures", "--param", "model=1", "--param",
	                             "modelPath=" + dense, "--in", example("phantom.mha"), "--out", path("features.mha"), "--out", path("pre.mha")});
	EXPECT_EQ(features.status, 0) << features.err;
	EXPECT_EQ(features.err.find("is read by nothing"), std::string::npos) << features.err;
	// The same file as above, now on the road that does not read its sampling keys. Only the
	// warning is checked, not the status. The line break at the end of the expected text means
	// that no suggestion follows.
	const Result asModel = run({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.MachineLearningModel", "--param",
	                            "configPath=" + dense, "--in", example("phantom.mha"), "--out", path("dense.mha")});
	EXPECT_NE(asModel.err.find("qvhost: warning: '" + dense + "': key 'Sampling/maxPatchSize' is read by nothing\n"), std::string::npos)
	    << asModel.err;
}
#endif

TEST_F(QvHostConfig, AKeyWrittenBesideAnEntrysNameIsNamedWithWhereItBelongs)
{
	// "phase" beside the operation's name, not in its block: the block's "axes" would be lost.
	expectEveryRoadRefuses("AxisFlip: {axes: [x]}\nphase: training",
	                       "'phase' is written beside 'AxisFlip' instead of inside its block: indent it below 'AxisFlip:', with its "
	                       "other keys");
	// The same for a stage of a pipeline, whose own keys would be lost as well.
	std::ofstream(path("stages.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n"
	                                      "  - shuffle: {shuffle_buffer: 2}\n    phase: training\n    seed: 4\n";
	// With two stray keys the message turns to the plural and lists them in the order written.
	// Here the text is expected from 'qvhost: run-pipeline failed:' to the line break.
	expectRefusal({"run-pipeline", path("stages.yaml"), "--out", path("items")},
	              "qvhost: run-pipeline failed: 'phase' and 'seed' are written beside 'shuffle' instead of inside its block: indent them "
	              "below 'shuffle:', with its other keys\n",
	              files(), "a stage");
	// Written inside the block, the entry runs.
	std::ofstream(path("sequence.yaml")) << "preprocessing:\n  - AxisFlip:\n      axes: [x]\n      phase: training\n";
	// The run is given the phase that the entry names, so both agree on 'training'.
	const Result r = run({"run-sequence", path("sequence.yaml"), "--field", "image=" + example("phantom.mha"), "--phase", "training"});
	EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(QvHostConfig, AMisspeltKeyOfAPipelineStageIsWarnedOfByName)
{
	std::ofstream(path("list.txt")) << "#image\n" << example("phantom.mha") << "\n";
	// Each stage has at least one misspelt key beside the keys it needs, so the pipeline still
	// runs and the warnings can be looked for one by one.
	std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n"
	                                        "  - datalist:\n      path: list.txt\n      shufle: true\n      mappng: {0: image}\n"
	                                        "  - shuffle:\n      shuffle_bufer: 2\n"
	                                        "  - batch:\n      batch_size: 1\n      drop_remainderr: true\n"
	                                        "  - sample:\n      sampler_set:\n        - CenterROISampler: {roi_size: [4, 4, 1], roi_sise: 3}\n";
	const Result r = run({"run-pipeline", path("pipeline.yaml")});
	ASSERT_EQ(r.status, 0) << r.err;
	// The whole output is compared: the misspelt keys change nothing in it, and the one image of
	// the list comes out as one item under the name from the list's '#image' line.
	EXPECT_EQ(r.out, "item 0: image (image, 1 frame)\n1 item\n");
	for (const char* key : {"shufle", "mappng", "shuffle_bufer", "drop_remainderr"})
		EXPECT_NE(r.err.find("qvhost: warning: Parameter '" + std::string(key) +
		                     "' was specified but not used during the configuration of the loader.\n"),
		          std::string::npos)
		    << key << ": " << r.err;
	// A sampler is an operation, and warns as one.
	EXPECT_NE(r.err.find("qvhost: warning: Parameter 'roi_sise' was specified but not used during the configuration of the operation.\n"),
	          std::string::npos)
	    << r.err;
	// Spelt right, nothing is said.
	std::ofstream(path("right.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n      shuffle: true\n"
	                                     "  - batch:\n      batch_size: 1\n      phase: training\n";
	// The datalist's 'shuffle' and the batch's 'phase' are keys that are read, so the word
	// 'warning' may not occur anywhere in the error output.
	const Result right = run({"run-pipeline", path("right.yaml")});
	ASSERT_EQ(right.status, 0) << right.err;
	EXPECT_EQ(right.err.find("warning"), std::string::npos) << right.err;
}

#ifdef QV_TEST_ENGINE_PLUGIN
TEST_F(QvHost, TheBiasFieldOperationReportsOnlyTheModelItRunsWith)
{
	// Constructed with the default preset, for which no engine is here, then configured with a model of its own:
	// the run is clean. Without a model of its own the run fails saying why, and a value that does not read is named.
	std::ofstream(path("field.txt")) << "0.01 1\n";
	// ModelFile is a bare name, and field.txt lies in the same folder as this file.
	std::ofstream(path("field.yaml")) << "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n"
	                                     "Engine:\n  Name: affine\n  ModelFile: field.txt\n";
	std::vector<unsigned char> voxels(24 * 24 * 8);
	// Gives values from 5 to 204, which fit a byte and are never zero: voxel 0 is 5, voxel 1 is
	// 42, and voxel 6 is 222 % 200 + 5 = 27.
	for (size_t i = 0; i < voxels.size(); ++i)
		voxels[i] = static_cast<unsigned char>((i * 37) % 200 + 5);
	writeBytes("image.mha", "24 24 8", voxels);
	const std::string custom = "preprocessing:\n  - MRIBiasFieldCorrection: {iterations: 2, config_path: " + path("field.yaml") +
	                           ", field_dimensions: [12, 12, 8]}\n";
	std::ofstream(path("custom.yaml")) << custom;
	const Result r = run({"--plugin", QV_TEST_ENGINE_PLUGIN, "--quiet", "run-sequence", path("custom.yaml"), "--field",
	                      "image=" + path("image.mha"), "--out", "image=" + path("out.mha")});
	EXPECT_EQ(r.status, 0) << r.err;
	// Status 0 alone would not do: a complaint about the default preset, printed before the
	// operation's own model is taken, would leave the status as it is but show here.
	EXPECT_EQ(r.err, "");
	// The refusals below are held against a fixed list without out.mha, so the result of this good
	// run has to go first.
	fs::remove(path("out.mha"));

	std::ofstream(path("preset.yaml")) << "preprocessing:\n  - MRIBiasFieldCorrection: {iterations: 2}\n";
	std::ofstream(path("unread.yaml")) << "preprocessing:\n  - MRIBiasFieldCorrection: {iterations: q}\n";
	// Written out by hand instead of taken from files(), so that anything the first run left
	// behind shows as well. A file added to this test must be added here too; the names stand in
	// alphabetical order.
	const std::vector<std::string> inputs = {"custom.yaml", "field.txt", "field.yaml", "image.mha", "preset.yaml", "unread.yaml"};
	const struct
	{
		const char* file;
		const char* message;
	} cases[] = {
	    {"preset.yaml", "Error in MRIBiasFieldCorrectionOperation: Presets cannot be used since there is no suitable deep learning engine"},
	    {"unread.yaml", "Parameter 'iterations' could not be parsed, please check the syntax: 'q' is not a non-negative integer"},
	};
	for (const auto& c : cases)
		expectRefusal({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-sequence", path(c.file), "--field", "image=" + path("image.mha"), "--out",
		               "image=" + path("out.mha")},
		              c.message, inputs, c.file, true);
}
#endif
