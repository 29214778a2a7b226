// What qvhost reads and writes, and what it says about it, run as a user runs it.
#include "QvHostFixture.h"

namespace
{
	/// What a JSON reader says of arrays and objects nested `levels` deep, the first too deep at `column` of line 1.
	std::string deep(size_t levels, size_t column)
	{
		return "nests arrays and objects " + std::to_string(levels) +
		       " levels deep, more than the 16 a JSON document may have (line 1, column " + std::to_string(column) + ")";
	}

	/// A keypoint file of one point and a box file of one box.
	const char* const kOnePoint = R"({"frames": 1, "mapping": {"0": 1}, "landmarks": [{"coordinates": {"worldSpace": [1, 1, 0]}, "frame": 0, "type": 0}]})";
	const char* const kOneBox =
	    R"({"boundingboxes": [{"coordinates": {"worldSpace": {"topLeft": [0, 0, 0], "bottomRight": [1, 1, 0]}}, "frame": 0, "type": 0}], "frames": 1, "mapping": {"0": 1}})";
} // namespace

TEST_F(QvHost, NamesDerivedFromAnOutputKeepItsWholeExtension)
{
	writeBytes("image.mha", "2 2 1", {1, 2, 3, 4});
	std::ofstream(path("points.json")) << kOnePoint;
	ASSERT_EQ(run({"run-algorithm", "ML.GroupToDataItem", "--in", path("image.mha"), "--in", path("points.json"), "--out", path("item.qvx")}).status, 0);
	fs::create_directories(folder / "out");
	// Each field of the item goes beside the output, named after it without its extension, in its format.
	for (const std::string extension : {"nii.gz", "nii", "nrrd", "mha"})
	{
		const std::string out = path("out/x." + extension);
		const Result converted = run({"convert", path("item.qvx"), out});
		ASSERT_EQ(converted.status, 0) << extension << ": " << converted.err;
		EXPECT_EQ(converted.out, "wrote " + path("out/x_image." + extension) + "\nwrote " + path("out/x_kpt_set_0.json") + "\n");
		EXPECT_TRUE(fs::exists(path("out/x_image." + extension))) << extension;

		const Result grouped =
		    run({"run-algorithm", "ML.GroupToDataItem", "--in", path("image.mha"), "--in", path("points.json"), "--out", path("out/g." + extension)});
		ASSERT_EQ(grouped.status, 0) << extension << ": " << grouped.err;
		EXPECT_NE(grouped.out.find(path("out/g_image." + extension)), std::string::npos) << grouped.out;
		fs::remove_all(folder / "out");
		fs::create_directories(folder / "out");
	}
	// Values written as neither .json nor .csv are named by their whole extension.
	writeBytes("a.mha", "2 2 1", {0, 1, 1, 0});
	const Result scores = run({"run-algorithm", "ML.Metric", "--label", path("a.mha"), "--label", path("a.mha"), "--out", path("scores.nii.gz")});
	EXPECT_EQ(scores.status, 1);
	EXPECT_NE(scores.err.find("not as .nii.gz ('"), std::string::npos) << scores.err;
}

TEST_F(QvHost, BoxAndKeypointFilesAreReadAndWrittenWithoutErrorsAndNamed)
{
	writeBytes("image.mha", "2 2 1", {1, 2, 3, 4});
	std::ofstream(path("boxes.json")) << kOneBox;
	std::ofstream(path("points.json")) << kOnePoint;
	std::ofstream(path("list.txt")) << "#image\tboxes\nimage.mha\tboxes.json\n";
	std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n";
	std::ofstream(path("pad.yaml")) << "processing:\n  - Pad:\n      pad_size_x: [1, 1]\n";
	fs::create_directories(folder / "out");
	// Every road that reads a box file: the keypoint reader, asked first, logs no error once the box reader reads it.
	const struct
	{
		std::vector<std::string> args;
		std::string out;
	} roads[] = {
	    {{"convert", path("boxes.json"), path("out/boxes.qvx")}, "wrote " + path("out/boxes.qvx") + " (BoundingBoxSet)\n"},
	    {{"run-algorithm", "ML.BoundingBoxSetIo", "--in", path("boxes.json"), "--param", "location=" + path("out/copy.json")},
	     "algorithm 'ML.BoundingBoxSetIo' wrote " + path("out/copy.json") + "\n"},
	    {{"run-algorithm", "ML.KeypointSetIo", "--in", path("points.json"), "--param", "location=" + path("out/points.json")},
	     "algorithm 'ML.KeypointSetIo' wrote " + path("out/points.json") + "\n"},
	    {{"run-algorithm", "ML.BoundingBoxSetIo", "--param", "location=" + path("boxes.json"), "--out", path("out/read.qvx")},
	     "algorithm 'ML.BoundingBoxSetIo' wrote " + path("out/read.qvx") + "\n"},
	    {{"run-sequence", path("pad.yaml"), "--field", "image=" + path("image.mha"), "--field", "boxes=" + path("boxes.json")}, ""},
	    {{"run-pipeline", path("pipeline.yaml")}, ""},
	};
	for (const auto& road : roads)
	{
		const Result r = run(road.args);
		EXPECT_EQ(r.status, 0) << road.args[1] << ": " << r.err;
		for (const std::string& line : lines(r.err)) // progress lines only
			EXPECT_NE(line.rfind("qvhost", 0), 0u) << road.args[1] << ": " << line;
		if (!road.out.empty())
		{
			EXPECT_EQ(r.out, road.out) << road.args[1];
		}
	}
	EXPECT_NE(readFile(path("out/copy.json")).find("\"boundingboxes\""), std::string::npos);
	EXPECT_NE(readFile(path("out/points.json")).find("\"landmarks\""), std::string::npos);

	// A box file cut short: one line naming the file; a saver's file is checked before the work.
	const std::string box = kOneBox;
	std::ofstream(path("cut.json")) << box.substr(0, box.size() / 2);
	const std::vector<std::string> inputs = {"boxes.json", "cut.json", "image.mha", "list.txt", "out", "pad.yaml", "pipeline.yaml", "points.json"};
	const struct
	{
		std::vector<std::string> args;
		std::string message;
	} refusals[] = {
	    {{"convert", path("cut.json"), path("cut.qvx")}, "cannot read '" + path("cut.json") + "'"},
	    {{"run-algorithm", "ML.BoundingBoxSetIo", "--in", path("boxes.json")}, "writes the file given as --param location=PATH; none was given"},
	    {{"run-algorithm", "ML.BoundingBoxSetIo"}, "reads the file given as --param location=PATH; none was given"},
	    {{"run-algorithm", "ML.BoundingBoxSetIo", "--in", path("boxes.json"), "--param", "location=" + path("copy.txt")},
	     "algorithm 'ML.BoundingBoxSetIo' writes .json files, not '" + path("copy.txt") + "'"},
	    {{"run-algorithm", "ML.KeypointSetIo", "--in", path("points.json"), "--param", "location=" + path("none/copy.json")},
	     "the folder '" + path("none") + "' does not exist"},
	};
	fs::remove_all(folder / "out");
	fs::create_directories(folder / "out");
	for (const auto& r : refusals)
		expectRefusal(r.args, r.message, inputs, r.message);
}

TEST_F(QvHost, KeypointAndBoxFilesAreReadWholeOrRefusedNamingWhatCannotBeRead)
{
	const fs::path seeds = fs::path(QUORVANE_SOURCE_DIR) / "tests/fuzz/corpus/fuzz_annotation_json";
	for (const char* name :
	     {"found-skipped-landmarks.json", "found-skipped-boxes.json", "found-frames-exponent.json", "found-frames-fraction.json",
	      "found-text-coordinate.json", "found-frame-fraction.json", "found-box-frames-fraction.json", "found-deep-arrays.json",
	      "found-deep-objects-in-landmarks.json", "found-deep-box-entry.json", "found-key-given-twice.json",
	      "found-mapping-key-given-twice.json", "found-number-past-double.json", "found-trailing-comma.json",
	      "found-landmarks-without-mapping.json", "found-slicer-markups.mrk.json"})
		fs::copy_file(seeds / name, folder / name);
	writeBytes("image.mha", "2 2 1", {1, 2, 3, 4});
	std::ofstream(path("pad.yaml")) << "processing:\n  - Pad:\n      pad_size_x: [1, 1]\n";
	const std::vector<std::string> inputs = files();
	// Every road that reads the file as the command's input, for the entries skipped; convert for the values refused.
	auto commands = [&](const std::string& file, bool everyRoad)
	{
		std::vector<std::vector<std::string>> roads = {{"convert", path(file), path("out.json")}};
		if (everyRoad)
		{
			roads.push_back({"convert", path(file), path("out.qvx")});
			roads.push_back({"run-sequence", path("pad.yaml"), "--field", "image=" + path("image.mha"), "--field", "points=" + path(file),
			                 "--out-item", path("item.qvx")});
			roads.push_back(
			    {"run-algorithm", "ML.GroupToDataItem", "--in", path("image.mha"), "--in", path(file), "--out", path("item.qvx")});
		}
		return roads;
	};
	// Entries the readers skip (and log) fail a command that reads the file, naming each and why.
	const std::string skipped = " holds 2 entries that cannot be read: ", skippedOne = " holds 1 entry that cannot be read: ";
	const std::string landmarks = path("found-skipped-landmarks.json"), boxes = path("found-skipped-boxes.json");
	// A value the reader refuses is named with its field, by the reader of the kind of set the file holds.
	const std::string keypoints = "Could not load Keypoints '", keypointsJson = "Could not load Keypoints from json file '";
	const struct
	{
		std::string file, message;
	} cases[] = {
	    {"found-skipped-landmarks.json", "'" + landmarks + "'" + skipped +
	                                         "entry landmarks[1]: its worldSpace holds 2 numbers, not 3; entry landmarks[2]: its frame 3 "
	                                         "lies outside the file's 1 frame"},
	    {"found-skipped-boxes.json", "'" + boxes + "'" + skipped +
	                                     "entry boundingboxes[1]: its topLeft holds 2 numbers and its bottomRight 3, not 3 each; entry "
	                                     "boundingboxes[2]: its frame 3 lies outside the file's 1 frame"},
	    {"found-frames-exponent.json",
	     keypoints + path("found-frames-exponent.json") + "': its \"frames\" 1000000000.0 is out of range (0 to 1048576)"},
	    {"found-frames-fraction.json", keypoints + path("found-frames-fraction.json") + "': its \"frames\" 1.5 is not a whole number"},
	    {"found-text-coordinate.json", keypointsJson + path("found-text-coordinate.json") +
	                                       "': entry landmarks[0]: its worldSpace [\"nan\",1,2] is not a list of numbers"},
	    {"found-frame-fraction.json",
	     keypoints + path("found-frame-fraction.json") + "': entry landmarks[0]: its frame 0.5 is not a whole number"},
	    {"found-box-frames-fraction.json",
	     "Could not load BoundingBoxSet '" + path("found-box-frames-fraction.json") + "': its \"frames\" 1.5 is not a whole number"},
	    // Nesting beyond what the format needs is left unread where it stands, and its entry passed over; 60,000 levels
	    // once ran the JSON library's serializer off the stack.
	    {"found-deep-arrays.json", "Could not load BoundingBoxSet from json file '" + path("found-deep-arrays.json") +
	                                   "': The entry [0] of '" + path("found-deep-arrays.json") + "' " + deep(60000, 17) +
	                                   "; it is skipped"},
	    {"found-deep-objects-in-landmarks.json",
	     "'" + path("found-deep-objects-in-landmarks.json") + "'" + skippedOne + "entry landmarks[0]: it " + deep(22, 120)},
	    // Read by the reader of the kind the file holds, as any entry it passes over.
	    {"found-deep-box-entry.json",
	     "'" + path("found-deep-box-entry.json") + "'" + skippedOne + "entry boundingboxes[0]: it " + deep(20, 68)},
	    // A key given twice is refused, as in a configuration, rather than one of its values taken without a word; like
	    // any text that is no JSON document, by the reader of the kind the text names.
	    {"found-key-given-twice.json",
	     keypointsJson + path("found-key-given-twice.json") + "': The key 'frames' is given twice (line 1, columns 2 and 15)"},
	    {"found-mapping-key-given-twice.json",
	     keypointsJson + path("found-mapping-key-given-twice.json") + "': The key '1' is given twice (line 1, columns 35 and 43)"},
	    {"found-number-past-double.json",
	     keypointsJson + path("found-number-past-double.json") + "': [json.exception.out_of_range.406] number overflow parsing '1e400'"},
	    {"found-trailing-comma.json", keypointsJson + path("found-trailing-comma.json") +
	                                      "': [json.exception.parse_error.101] parse error at line 1, column 116: syntax error while "
	                                      "parsing value - unexpected ']'; expected '[', '{', or a literal"},
	    // A document that is no keypoint or box file says what it lacks, or what it is instead.
	    {"found-landmarks-without-mapping.json", keypointsJson + path("found-landmarks-without-mapping.json") +
	                                                 "': File format is invalid in: " + path("found-landmarks-without-mapping.json") +
	                                                 ": it has no \"mapping\""},
	    {"found-slicer-markups.mrk.json",
	     keypointsJson + path("found-slicer-markups.mrk.json") + "': File format is invalid in: " + path("found-slicer-markups.mrk.json") +
	         ": it is a Slicer markups file, not a keypoint or box file of this system (those hold \"mapping\" and \"landmarks\" or "
	         "\"boundingboxes\")"},
	};
	for (const auto& c : cases)
		for (const std::vector<std::string>& command :
		     commands(c.file, c.message.find(skipped) != std::string::npos || c.message.find(skippedOne) != std::string::npos))
			expectRefusal(command, "cannot read '" + path(c.file) + "': " + c.message, inputs, c.file + " " + command[0]);
}

TEST_F(QvHost, KeypointFilesNestedAtAnyDepthAreReadUpToTheBoundAndPassedOverBeyondIt)
{
	const std::string point = R"({"coordinates": {"worldSpace": [1, 2, 3]}, "frame": 0, "type": 0)";
	// A point whose entry holds a field the reader passes over, nesting the whole document `levels` deep.
	auto extra = [&](size_t levels, bool objects)
	{
		// The document, the list and the entry are three levels.
		std::string open, close;
		for (size_t k = 3; k < levels; ++k)
		{
			open += objects ? R"({"a": )" : "[";
			close += objects ? "}" : "]";
		}
		return point + R"(, "extra": )" + open + "1" + close + "}";
	};
	auto file = [&](const std::string& entries, const std::string& mapping = R"({"0": 1})")
	{ return R"({"frames": 1, "mapping": )" + mapping + R"(, "landmarks": [)" + entries + "]}"; };
	std::ofstream(path("pad.yaml")) << "processing:\n  - Pad:\n      pad_size_x: [1, 1]\n";
	writeBytes("image.mha", "2 2 1", {1, 2, 3, 4});
	std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n";
	const struct
	{
		std::string name, text;
		std::string entry; ///< what the reader says of the entry it passes over; empty: the file is read whole
		bool document;     ///< the nesting lies outside the entries: the file is refused on every road
	} cases[] = {
	    {"16-arrays.json", file(extra(16, false)), "", false},
	    {"16-objects.json", file(extra(16, true)), "", false},
	    {"17-arrays.json", file(extra(17, false) + ", " + point + "}"), deep(17, 138), false},
	    {"1000-objects.json", file(extra(1000, true) + ", " + point + "}"), deep(1000, 203), false},
	    {"60000-arrays.json", file(extra(60000, false) + ", " + point + "}"), deep(60000, 138), false},
	    {"60000-objects.json", file(extra(60000, true) + ", " + point + "}"), deep(60000, 203), false},
	    {"mapping.json", file(point + "}", R"({"0": )" + std::string(60000, '[') + "1" + std::string(60000, ']') + "}"), deep(60002, 46),
	     true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::ofstream(path(c.name)) << c.text;
		std::ofstream(path("list.txt")) << "#image\tpoints\nimage.mha\t" << c.name << "\n";
		const std::vector<std::string> inputs = files();
		const std::vector<std::string> whole[] = {
		    {"convert", path(c.name), path("out.qvx")},
		    {"run-sequence", path("pad.yaml"), "--field", "image=" + path("image.mha"), "--field", "points=" + path(c.name)}};
		const Result pipeline = run({"run-pipeline", path("pipeline.yaml")});
		if (c.entry.empty())
		{
			for (const auto& args : whole)
				EXPECT_EQ(run(args).status, 0) << args[0];
			fs::remove(path("out.qvx"));
			EXPECT_EQ(pipeline.status, 0) << pipeline.err;
		}
		else if (c.document)
		{
			// The whole file is refused, before anything walks it.
			for (const auto& args : whole)
				expectRefusal(args, "The document " + c.entry, inputs, args[0]);
			EXPECT_EQ(pipeline.status, 1);
			EXPECT_NE(pipeline.err.find("item 0 failed: data-list row 1 (line 2 of '" + path("list.txt") + "'): Could not load '" + path(c.name) +
			                            "' neither as KeypointSet nor as BoundingBoxSet: The document " + c.entry),
			          std::string::npos)
			    << pipeline.err;
		}
		else
		{
			// Read whole, the file is refused naming the entry and how deep it goes; a pipeline's data list passes over
			// the entry, saying so, and reads the point that follows it.
			for (const auto& args : whole)
				expectRefusal(args, "holds 1 entry that cannot be read: entry landmarks[0]: it " + c.entry, inputs, args[0]);
			EXPECT_EQ(pipeline.status, 0) << pipeline.err;
			EXPECT_EQ(pipeline.out, "item 0: image (image, 1 frame), points (keypoints, 1 frame)\n1 item\n");
			EXPECT_NE(pipeline.err.find("qvhost: error: The entry landmarks[0] of '" + path(c.name) + "' " + c.entry + "; it is skipped"),
			          std::string::npos)
			    << pipeline.err;
		}
		fs::remove(path(c.name));
	}

	// What stands at the path but is no file is named for what it is, not said to be missing.
	ASSERT_EQ(::mkfifo(path("fifo.json").c_str(), 0600), 0);
	fs::create_symlink("/dev/zero", folder / "zero.json");
	const std::vector<std::string> inputs = files();
	for (const auto& [name, what] : {std::make_pair("fifo.json", "it is a FIFO, not a regular file"),
	                                 std::make_pair("zero.json", "it is a device, not a regular file")})
	{
		expectRefusal({"convert", path(name), path("out.qvx")},
		              "cannot read '" + path(name) + "': Could not load BoundingBoxSet from '" + path(name) + "': " + what, inputs, name);
		expectRefusal({"run-sequence", path("pad.yaml"), "--field", "image=" + path("image.mha"), "--field", "points=" + path(name)}, what,
		              inputs, name);
	}
}

TEST_F(QvHost, QuietHidesProgressAndWarningsButNotErrors)
{
	writeBytes("image.mha", "4 4 2", std::vector<unsigned char>(32, 7));
	std::ofstream(path("list.txt")) << "#image\nimage.mha\nimage.mha\n";
	std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n";
	// A misspelt key warns.
	std::ofstream(path("pad.yaml")) << "processing:\n  - Pad:\n      pad_size_x: [1, 1]\n      pading_mode: zero\n";
	std::vector<std::vector<std::string>> commands = {
	    {"run-pipeline", path("pipeline.yaml")},
	    {"run-sequence", path("pad.yaml"), "--field", "image=" + path("image.mha")},
	};
#ifdef QV_TEST_ENGINE_PLUGIN
	commands.push_back({"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.MachineLearningModel", "--param",
	                    "configPath=" + example("models/affine_v8.yaml"), "--in", example("phantom.mha")});
#endif
	for (const std::vector<std::string>& args : commands)
	{
		const Result normal = run(args);
		ASSERT_EQ(normal.status, 0) << normal.err;
		EXPECT_NE(normal.err, "") << args[0] << ": progress or a warning shows without --quiet";
		std::vector<std::string> quietArgs = args;
		quietArgs.insert(quietArgs.begin(), "--quiet");
		const Result quiet = run(quietArgs);
		ASSERT_EQ(quiet.status, 0) << quiet.err;
		EXPECT_EQ(quiet.err, "") << args[0];
		EXPECT_EQ(quiet.out, normal.out) << args[0];
	}
	// A failure still says why.
	const Result failed = run({"--quiet", "run-pipeline", path("list.txt")});
	EXPECT_EQ(failed.status, 1);
	EXPECT_EQ(lines(failed.err).size(), 1u) << failed.err;
	EXPECT_EQ(failed.err.rfind("qvhost: ", 0), 0u) << failed.err;
}

#ifdef QV_TEST_ENGINE_PLUGIN
TEST_F(QvHost, StreamedFoldersPassOverFilesNoImageReaderTakes)
{
	const std::vector<std::string> model = {"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.CreatePixelwiseLearningStream",
	                                        "--param", "Model Configuration Path=" + example("models/affine_frames.yaml"), "--stream"};
	auto stream = [&](const std::string& folderName, const std::string& out = "")
	{
		std::vector<std::string> args = model;
		args.push_back(path(folderName));
		if (!out.empty())
			args.insert(args.end(), {"--out", path(out)});
		return args;
	};
	// Frames in one file each and in a header with its data file, among notes and a file without extension.
	fs::create_directories(folder / "frames");
	writeBytes("frames/a.mha", "2 2 1", {1, 2, 3, 4});
	std::ofstream(path("frames/b.mhd")) << "ObjectType = Image\nNDims = 2\nDimSize = 2 2\nElementType = MET_UCHAR\nElementDataFile = b.raw\n";
	std::ofstream(path("frames/b.raw")) << std::string("\x05\x06\x07\x08", 4);
	std::ofstream(path("frames/notes.txt")) << "recorded on Tuesday\n";
	std::ofstream(path("frames/README")) << "frames of the probe\n";
	const Result r = run(stream("frames", "predicted.qvx"));
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "qvhost: warning: --stream '" + path("frames") + "': skipped 2 files that no image reader takes: README, notes.txt\n");
	EXPECT_EQ(r.out, "algorithm 'ML.CreatePixelwiseLearningStream' wrote " + path("predicted.qvx") + "\n");

	// Still a failure: a folder without a frame, and a damaged file that an image reader takes, named.
	fs::create_directories(folder / "notes");
	std::ofstream(path("notes/notes.txt")) << "nothing recorded\n";
	fs::create_directories(folder / "damaged");
	writeBytes("damaged/a.mha", "2 2 1", {1, 2, 3, 4});
	std::ofstream(path("damaged/b.mha")) << "ObjectType = Image\nNDims = 2\nDimSize = 2 2\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n\x01";
	const std::vector<std::string> inputs = {"damaged", "frames", "notes", "predicted.qvx"};
	const struct
	{
		std::string folder;
		std::string message;
	} refusals[] = {
	    {"notes", "no frames to stream in '" + path("notes") + "' (no file that an image reader takes)"},
	    {"damaged", "cannot read '" + path("damaged/b.mha") + "'"},
	};
	for (const auto& refusal : refusals)
	{
		const Result failed = run(stream(refusal.folder, "out.qvx"));
		EXPECT_EQ(failed.status, 1) << refusal.folder;
		EXPECT_NE(failed.err.find(refusal.message), std::string::npos) << failed.err;
		EXPECT_EQ(files(), inputs);
	}
}
#endif

TEST_F(QvHost, MessagesNameClassesAsUsersWriteThem)
{
	const std::string a = writeBytes("a.mha", "2 2 2", {0, 1, 1, 0, 0, 1, 1, 0}), b = writeBytes("b.mha", "2 2 2", {0, 1, 0, 0, 0, 1, 1, 1});
	// Files not declared label maps: each metric refuses them under its own name.
	for (const std::string metric : {"DiceMetric", "PixelwiseClassificationMetrics", "SurfaceDistancesMetric"})
	{
		const Result r = run({"run-algorithm", "ML.Metric", "--param", "metricName=" + metric, "--in", a, "--in", b});
		EXPECT_EQ(r.status, 1) << metric;
		EXPECT_NE(r.err.find("[" + metric + "] Both images must be label maps."), std::string::npos) << r.err;
		EXPECT_EQ(r.err.find("N8Quorvane"), std::string::npos) << r.err;
	}
	// The whole log of --verbose too: an operation's category is its class.
	std::ofstream(path("resample.yaml")) << "processing:\n  - ResampleDims: {}\n";
	const Result verbose = run({"--verbose", "run-sequence", path("resample.yaml"), "--field", "image=" + a});
	EXPECT_EQ(verbose.status, 1);
	EXPECT_NE(verbose.err.find("[ERROR] Quorvane::ML::ResampleDimsOperation: Failed to configure operation"), std::string::npos) << verbose.err;
	EXPECT_EQ(verbose.err.find("N8Quorvane"), std::string::npos) << verbose.err;
}

namespace
{
	/// A MetaImage of the MetaImage element type (MET_USHORT, ...) with the values in its own file; its path.
	template <typename T> std::string writeTypedImage(const fs::path& file, const std::string& elementType, const std::string& dims,
	                                                  const std::vector<T>& values)
	{
		std::ofstream out(file, std::ios::binary);
		out << "ObjectType = Image\nNDims = 3\nDimSize = " << dims << "\nElementType = " << elementType << "\nElementDataFile = LOCAL\n";
		out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(T)));
		return file.string();
	}
} // namespace

TEST_F(QvHost, LabelMapsOfAnyIntegerTypeOrWholeFloatsScoreAsTheir8BitSelves)
{
	// Label 1: 6 voxels predicted, 8 in the target, 4 in both; label 2 predicted exactly.
	std::vector<int> prediction(24, 0), target(24, 0);
	for (int i : {0, 1, 2, 3, 4, 5})
		prediction[size_t(i)] = 1;
	for (int i : {0, 1, 4, 5, 8, 9, 10, 11})
		target[size_t(i)] = 1;
	prediction[6] = prediction[7] = target[6] = target[7] = 2;
	const std::string t = writeBytes("target.mha", "4 3 2", std::vector<unsigned char>(target.begin(), target.end()));
	const std::string expected = "frame  result  value\n0      dice_1  0.571429\n0      dice_2  1\n";
	auto as = [&](const std::vector<int>& v, auto zero) { return std::vector<decltype(zero)>(v.begin(), v.end()); };
	const std::vector<std::string> predictions = {
	    writeTypedImage(folder / "u16.mha", "MET_USHORT", "4 3 2", as(prediction, uint16_t())),
	    writeTypedImage(folder / "s16.mha", "MET_SHORT", "4 3 2", as(prediction, int16_t())),
	    writeTypedImage(folder / "s32.mha", "MET_INT", "4 3 2", as(prediction, int32_t())),
	    writeTypedImage(folder / "f32.mha", "MET_FLOAT", "4 3 2", as(prediction, float())),
	};
	// The 16-bit NIfTI map users mostly have.
	ASSERT_EQ(run({"convert", predictions[0], path("u16.nii.gz")}).status, 0);
	std::vector<std::string> all = predictions;
	all.push_back(path("u16.nii.gz"));
	for (const std::string& p : all)
	{
		const Result r = run({"run-algorithm", "ML.Metric", "--label", p, "--label", t});
		ASSERT_EQ(r.status, 0) << p << ": " << r.err;
		EXPECT_EQ(r.out, expected) << p;
		EXPECT_EQ(r.err, "") << p;
	}

	// Values no 8-bit label map holds are refused, naming the file and what it holds.
	std::vector<int> large = prediction;
	large[3] = 300;
	std::vector<float> fractional = as(prediction, float());
	fractional[3] = 1.5f;
	const struct
	{
		std::string file;
		std::string message;
	} refusals[] = {
	    {writeTypedImage(folder / "large.mha", "MET_USHORT", "4 3 2", as(large, uint16_t())),
	     "the label map '" + path("large.mha") + "' holds values from 0 to 300; label maps hold 0 to 255"},
	    {writeTypedImage(folder / "negative.mha", "MET_SHORT", "4 3 2", std::vector<int16_t>(24, -1)),
	     "the label map '" + path("negative.mha") + "' holds values from -1 to -1; label maps hold 0 to 255"},
	    {writeTypedImage(folder / "fractional.mha", "MET_FLOAT", "4 3 2", fractional),
	     "the label map '" + path("fractional.mha") + "' holds values that are not whole numbers; label maps hold whole numbers from 0 to 255"},
	};
	const std::vector<std::string> inputs = files();
	for (const auto& refusal : refusals)
		expectRefusal({"run-algorithm", "ML.Metric", "--label", refusal.file, "--label", t, "--out", path("scores.json")}, refusal.message,
		              inputs, refusal.file);
}

TEST_F(QvHost, InputsBeyondWhatAnAlgorithmTakesAreRefusedByName)
{
	const std::string a = writeBytes("a.mha", "2 2 2", {0, 1, 1, 0, 0, 1, 1, 0}), b = writeBytes("b.mha", "2 2 2", {0, 1, 0, 0, 0, 1, 1, 1});
	const std::string c = writeBytes("c.mha", "2 2 2", {1, 1, 1, 1, 0, 0, 0, 0});
	std::ofstream(path("points.json")) << kOnePoint;
	std::ofstream(path("pad.yaml")) << "processing:\n  - Pad:\n      pad_size_x: [1, 1]\n";
	fs::create_directories(folder / "frames");
	writeBytes("frames/0.mha", "2 2 1", {1, 2, 3, 4});
	const std::vector<std::string> inputs = files();
	const struct
	{
		std::vector<std::string> args;
		std::string message;
	} cases[] = {
	    // Algorithms that take more than their settings pick: the metric's data mapping picks two.
	    {{"ML.Metric", "--label", a, "--label", b, "--label", c, "--out", path("scores.json")},
	     "algorithm 'ML.Metric' takes 2 inputs, not 3: input 3 (--label '" + c + "') is one too many"},
	    {{"ML.Metric", "--label", a, "--label", b, "--label", c, "--param", "Data Mapping/target=c", "--out", path("scores.json")},
	     "algorithm 'ML.Metric' takes 2 inputs, not 3: input 2 (--label '" + b + "') is one too many"},
	    {{"ML.OperationsSequence", "--param", "configPath=" + path("pad.yaml"), "--in", a, "--in", path("points.json"), "--out", path("x.qvx")},
	     "algorithm 'ML.OperationsSequence' takes 1 input, not 2: input 2 (--in '" + path("points.json") + "') is one too many"},
	    // Algorithms that take a fixed number, whatever the option.
	    {{"ML.AddPositionAsChannel", "--in", a, "--in", b, "--out", path("x.mha")},
	     "algorithm 'ML.AddPositionAsChannel' takes 1 input, not 2: input 2 (--in '" + b + "') is one too many"},
	    {{"ML.AddPositionAsChannel", "--label", a, "--stream", path("frames"), "--out", path("x.mha")},
	     "algorithm 'ML.AddPositionAsChannel' takes 1 input, not 2: input 2 (--stream '" + path("frames") + "') is one too many"},
	    {{"Seg.ConvolutionalCRF", "--label", a, "--in", b, "--in", c, "--out", path("x.mha")},
	     "algorithm 'Seg.ConvolutionalCRF' takes 2 inputs, not 3: input 3 (--in '" + c + "') is one too many"},
	};
	for (const auto& row : cases)
	{
		std::vector<std::string> args = {"run-algorithm"};
		args.insert(args.end(), row.args.begin(), row.args.end());
		expectRefusal(args, row.message, inputs, row.message);
	}
}

TEST_F(QvHost, InputsWhoseFilesShareANameAreTwoInputs)
{
	// Data are named after their files; two files of one name in two folders are two inputs all the same, the
	// second known as "img_2" where names count.
	fs::create_directories(folder / "a");
	fs::create_directories(folder / "b");
	const std::string a = writeBytes("a/img.mha", "2 2 2", {0, 1, 1, 0, 0, 1, 1, 0});
	const std::string b = writeBytes("b/img.mha", "2 2 2", {0, 1, 0, 0, 0, 1, 1, 1});
	std::ofstream(path("pad.yaml")) << "processing:\n  - Pad:\n      pad_size_x: [1, 1]\n      padding_mode: Zero\n";
	const Result sequence = run({"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + path("pad.yaml"), "--in", a, "--in",
	                             b, "--out", path("x.mha"), "--out", path("y.mha")});
	ASSERT_EQ(sequence.status, 0) << sequence.err;
	// Each padded by a zero column on both sides, in the order given.
	EXPECT_EQ(pixelsOf<uint8_t>(readFile(path("x.mha"))), (std::vector<uint8_t>{0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0}));
	EXPECT_EQ(pixelsOf<uint8_t>(readFile(path("y.mha"))), (std::vector<uint8_t>{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0}));
	// A metric scores the one against the other (label 1: 4 voxels each, 3 in both) and maps them by these names.
	for (const std::vector<std::string>& mapping :
	     {std::vector<std::string>{}, std::vector<std::string>{"--param", "Data Mapping/prediction=img", "--param", "Data Mapping/target=img_2"}})
	{
		std::vector<std::string> args = {"run-algorithm", "ML.Metric", "--label", a, "--label", b};
		args.insert(args.end(), mapping.begin(), mapping.end());
		const Result metric = run(args);
		ASSERT_EQ(metric.status, 0) << metric.err;
		EXPECT_EQ(metric.out, "frame  result  value\n0      dice_1  0.75\n");
	}
}

TEST_F(QvHost, MetricsSayWhenTheyResampleThePredictionOntoTheTarget)
{
	// The prediction at twice the target's voxel size: its voxels 0 and 1 along x become the target's 0 to 3.
	std::ofstream(path("coarse.mha"), std::ios::binary) << "ObjectType = Image\nNDims = 3\nDimSize = 2 1 1\nElementSpacing = 2 1 1\n"
	                                                      "ElementType = MET_UCHAR\nElementDataFile = LOCAL\n"
	                                                    << std::string("\x01\x00", 2);
	const std::string fine = writeBytes("fine.mha", "4 1 1", {1, 1, 0, 0});
	for (const std::string metric : {"DiceMetric", "PixelwiseClassificationMetrics"})
	{
		const Result r = run({"run-algorithm", "ML.Metric", "--param", "metricName=" + metric, "--label", path("coarse.mha"), "--label", fine});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(
		    r.err,
		    "qvhost: warning: [" + metric +
		        "] The prediction 'coarse' is resampled onto the grid of the target 'fine' (size 2 x 1 x 1 against 4 x 1 x 1; spacing "
		        "2 x 1 x 1 mm against 1 x 1 x 1 mm, nearest neighbour): the scores are those of the resampled prediction\n");
	}
	// On one grid nothing is resampled, and nothing said.
	const Result same = run({"run-algorithm", "ML.Metric", "--label", fine, "--label", fine});
	ASSERT_EQ(same.status, 0) << same.err;
	EXPECT_EQ(same.err, "");
}
