/*
 * Runs whole pipelines from their YAML text or Properties down to the printed lines and written
 * item files. The fixture's run() hands a pipeline file to runPipeline() and gathers the output in
 * `lines`; the returned Status carries an exit code and a message. The command test goes through
 * PipelineCommand instead, which turns failures into exceptions. Tests with their own data first
 * write images, data lists and pipeline into a temporary folder, next to each other, because the
 * lists and pipelines name their files relatively. Written items are loaded back by index, such as
 * 0.qvx.
 */
#include "QvPaths.h"
#include "host/core/CommandRegistry.h"
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "ml/elements/BoundingBoxElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/io/KeypointsJson.h"
#include "ml/loaders/MapDataLoader.h"
#include "ml/loaders/PipelineCommand.h"
#include "ml/loaders/PipelineRunner.h"
#include "ml/support/PropertiesYAML.h"

#include "common/DicomTestFiles.h"
#include "ml/fixtures/LoaderTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/fixtures/TempFolder.h"
#include "ml/fixtures/YamlTestUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	std::string example(const std::string& name)
	{
		return std::string(QUORVANE_SOURCE_DIR) + "/examples/" + name;
	}

	/// Counts what it is shown and can cancel after a number of steps.
	class CountingProgress : public Progress
	{
	public:
		int added = 0;
		int changes = 0;
		// A negative value turns canceling off.
		int cancelAfter = -1;

	protected:
		void taskAdded(const Task&) override { ++added; }
		void taskChanged(const Task& task) override
		{
			++changes;
			// Canceling happens from within the notification, so the run learns of it while it is
			// working on its items.
			if (cancelAfter >= 0 && task.step() >= cancelAfter)
				cancel();
		}
	};

	// googletest creates a new fixture object for each test, so the folder and the lines are not
	// shared between tests. SetUp() initialises the plugin before a pipeline looks up stages by
	// name.
	class PipelineTest : public ::testing::Test
	{
	protected:
		void SetUp() override { initialisedPlugin(); }

		std::string write(const std::string& name, const std::string& text)
		{
			// Writing under a name used before replaces the text, which the tables below rely on
			// when they run row after row from one file.
			Filesystem::File::writeText(folder.file(name), text);
			return folder.file(name);
		}

		Status run(const std::string& pipeline, const PipelineRunOptions& options, Progress* progress = nullptr)
		{
			// Cleared first, so `lines` holds the output of the latest run alone. A test that
			// compares two runs has to copy it in between.
			lines.clear();
			return runPipeline(
			    pipeline, options, [&](const std::string& line) { lines.push_back(line); }, progress);
		}

		TempFolder folder;
		std::vector<std::string> lines;
	};
} // namespace

TEST_F(PipelineTest, ReadsEveryKindOfFileInOrderThroughTheStages)
{
	// Rows of a MetaImage, a native data file, a DICOM file, keypoints and boxes.
	const BoundingBoxSet boxes({{{Box{Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(2, 2, 2)}}}});
	const KeypointSet points(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 3)}}});
	// The header names the fields of an item, separated by tabs like the rows below it.
	std::string rows = "#image\tannotation\n";
	for (int i = 0; i < 3; ++i)
	{
		// The values start at 1, not 0, since the filter in this test drops items whose input
		// image is all zero.
		writeValueImage(folder.file("image" + std::to_string(i) + ".mha"), float(i + 1));
		ASSERT_TRUE(landmarksToJson(folder.file("points" + std::to_string(i) + ".json"), points));
	}
	ASSERT_TRUE(boundingBoxesToJson(folder.file("boxes.json"), boxes));
	const DataItem native = valueItem(7);
	// Saves the bare image set of the item, not the item, so that the row reads a native file
	// holding images.
	ASSERT_TRUE(IoAlgorithmRegistry::instance().save(folder.file("native.qvx"), DataList(native.get<SISBasedElement>("x")->sis().get())));
	Quorvane::TestSupport::DicomContent dicom;
	// A 2×2 slice filled with 9, a value that no other file has, so its place in the result can be
	// recognised.
	dicom.columns = dicom.rows = 2;
	dicom.values = {9, 9, 9, 9};
	ASSERT_TRUE(Quorvane::TestSupport::writeDicom(folder.file("scan.dcm"), dicom));
	rows += "image0.mha\tpoints0.json\n"
	        "native.qvx\tboxes.json\n"
	        "image1.mha\tpoints1.json\n"
	        "scan.dcm\tpoints2.json\n"
	        "image2.mha\tpoints2.json\n";
	write("list.txt", rows);

	std::vector<float> seen;
	// The stages are built as Properties here, without YAML. They are chained in the order in
	// which they are added: the reader first, then the filter.
	Properties list;
	Properties* reader = list.addSubProperties("datalist");
	reader->setParam("path", folder.file("list.txt"));
	Properties* filter = list.addSubProperties("filter");
	// Under this key the items whose input image is not all zero pass. The five images hold 1, 7,
	// 2, 9 and 3, so none is dropped.
	filter->setParam("filter_function_key", "has_zero_input_image");
	std::unique_ptr<Dataset> dataset = buildDataset(list, Phase::Training);
	// The filter at the head makes the count unknown, while the reader below it still knows its
	// five rows.
	EXPECT_EQ(dataset->cardinality(), Cardinality::Unknown);
	EXPECT_EQ(dataset->head()->sources().front()->cardinality(), Cardinality::Finite);
	EXPECT_EQ(dataset->head()->sources().front()->size(), 5u);
	// Changes nothing in the items. It is there to load and pass them through three parallel
	// tasks, which must keep the order of the rows.
	dataset->map([](DataItem&) {}, 3);
	std::vector<std::string> kinds;
	while (auto item = dataset->next())
	{
		seen.push_back(valueOf(*item, "image"));
		// The element type tells which reader took the JSON file, since both kinds have the same
		// extension.
		kinds.push_back(item->get<BoundingBoxElement>("annotation") ? "boxes" : item->get<KeypointsElement>("annotation") ? "points" : "?");
	}
	// The values follow the rows of the list: image0, native, image1, scan, image2.
	EXPECT_EQ(seen, (std::vector<float>{1, 7, 2, 9, 3}));
	EXPECT_EQ(kinds, (std::vector<std::string>{"points", "boxes", "points", "points", "points"}));
}

TEST_F(PipelineTest, RunsTheExample)
{
	// Run without an output folder, so the items are described in printed lines and not written.
	const Status status = run(example("pipeline.yaml"), {});
	ASSERT_EQ(status.code, 0) << status.message.value_or("");
	EXPECT_EQ(status.message.value_or(""), "2 items");
	EXPECT_EQ(lines, (std::vector<std::string>{"item 0: image (image, 1 frame), landmarks (keypoints, 1 frame)",
	                                           "item 1: image (image, 1 frame), landmarks (keypoints, 1 frame)"}));

	// The items are written as native data files, padded by the pre-processing stage.
	PipelineRunOptions options;
	options.outFolder = folder.file("items");
	// The example has two items, so finding one file afterwards shows that the limit was kept.
	options.limit = 1;
	CountingProgress progress;
	ASSERT_EQ(run(example("pipeline.yaml"), options, &progress).code, 0);
	EXPECT_EQ(Filesystem::Directory::scan(folder.file("items")).size(), 1u);
	// The file name is the index of the item, counted from 0.
	const DataItem item = DataItem::load(folder.file("items/0.qvx"));
	ASSERT_TRUE(item.get<SISBasedElement>("image"));
	EXPECT_EQ(item.get<SISBasedElement>("image")->sis()->get(0)->descriptor().dimensions(), Eigen::Vector3i(28, 28, 8));
	EXPECT_EQ(progress.added, 1);
	// Only a lower bound: how often a task reports a change is not fixed by this test.
	EXPECT_GE(progress.changes, 1);

	// The chain as a flowchart.
	options = {};
	// The options are reset first; otherwise the run would meet the output folder filled above,
	// and that is refused.
	options.mermaid = true;
	// With a limit of 0 no item is drawn, so the lines hold nothing but the chart.
	options.limit = 0;
	ASSERT_EQ(run(example("pipeline.yaml"), options).code, 0);
	ASSERT_FALSE(lines.empty());
	EXPECT_EQ(lines.front(), "graph LR");
	// Loaders are numbered from the last stage back to the source, which is why the reader has the
	// highest number and comes last.
	EXPECT_EQ(lines.back(), "   DL_5(DataListReader)");
}

TEST_F(PipelineTest, DataListsPhasesAndSeeds)
{
	// Writes v0.mha to v3.mha with the values 0 to 3, so the first image is all zero.
	writeValueImages(folder, "v", 4);
	write("values.txt", "#x\nv0.mha\nv1.mha\nv2.mha\nv3.mha\n");
	write("other.txt", "#x\nv3.mha\n");
	// Starts with a loader: the data list given is read first. The filter runs in validation only.
	const std::string pipeline = write("loaders.yaml", "loaders_configuration:\n"
	                                                   "  - filter:\n"
	                                                   "      filter_function_key: has_zero_input_image\n"
	                                                   "      phase: validation\n");
	PipelineRunOptions options;
	// The pipeline has no reader of its own. The given list supplies one in front of its first
	// stage.
	options.dataList = folder.file("values.txt");
	ASSERT_EQ(run(pipeline, options).code, 0);
	// In the default phase the filter is left out, so the all-zero image stays.
	EXPECT_EQ(lines.size(), 4u);
	options.phase = Phase::Validation;
	ASSERT_EQ(run(pipeline, options).code, 0);
	EXPECT_EQ(lines.size(), 3u); // the all-zero first image is dropped

	// A data list given on the command line replaces the path of the first datalist stage.
	const std::string shuffled = write("shuffled.yaml", "data:\n"
	                                                    "  loaders_configuration:\n"
	                                                    "    - datalist:\n"
	                                                    "        path: values.txt\n"
	                                                    "        shuffle: true\n");
	// Back to the defaults, so that neither the list nor the validation phase of the runs above
	// carries over.
	options = {};
	options.seed = 4;
	// First without a data list: the four rows come from the path in the pipeline file.
	ASSERT_EQ(run(shuffled, options).code, 0);
	EXPECT_EQ(lines.size(), 4u);
	options.dataList = folder.file("other.txt");
	ASSERT_EQ(run(shuffled, options).code, 0);
	// One line, because other.txt has one row; the path in the file would have given four.
	EXPECT_EQ(lines.size(), 1u);
}

TEST_F(PipelineTest, TheSeedReachesWhatIsDrawnWhileThePipelineIsBuilt)
{
	// A shuffling reader draws its first order, and an eager cache fills, while the pipeline is built: the seed
	// must reach them then, or every seed gives the same items.
	writeValueImages(folder, "v", 6);
	write("values.txt", "#x\nv0.mha\nv1.mha\nv2.mha\nv3.mha\nv4.mha\nv5.mha\n");
	const std::string files = "[v0.mha, v1.mha, v2.mha, v3.mha, v4.mha, v5.mha]";
	// Uniform noise makes the voxel values depend on random draws. Without it the cache pipelines
	// would give the same items for each seed, and the comparison of seeds could not work.
	const std::string noise = "    - preprocess:\n"
	                          "        operation_sequence:\n"
	                          "          - AddRandomNoise: {type: uniform, intensity: 1.0}\n";
	// The two shuffle pipelines show the seed in the order of the items, the three cache pipelines
	// in their values. The stages are indented to fit under the two lines that valuesOf() puts in
	// front.
	const std::map<std::string, std::string> pipelines = {
	    {"datalist shuffle", "    - datalist: {path: values.txt, shuffle: true}\n"},
	    {"filesystem shuffle", "    - filesystem:\n"
	                           "        shuffle: true\n"
	                           "        sources:\n"
	                           "          - {files: " +
	                               files + ", mapping: {0: x}}\n"},
	    {"eager memory cache", "    - datalist: {path: values.txt}\n" + noise + "    - cache: {lazy: false}\n"},
	    {"lazy memory cache", "    - datalist: {path: values.txt}\n" + noise + "    - cache: {lazy: true}\n"},
	    {"eager disk cache", "    - datalist: {path: values.txt}\n" + noise + "    - disk_cache: {location: cache, lazy: false}\n"},
	};
	// Gives each run a new output folder, as a folder that already holds items is refused.
	int runs = 0;
	// Runs the stages once with the seed and returns the first value of each of the six written
	// items. `name` is used for messages alone. The pipeline file is overwritten each time, so
	// runs must not overlap.
	const auto valuesOf = [&](const std::string& name, const std::string& stages, unsigned seed)
	{
		const std::string pipeline = write("seeded.yaml", "data:\n  loaders_configuration:\n" + stages);
		PipelineRunOptions options;
		options.seed = seed;
		options.outFolder = folder.file("out" + std::to_string(runs++));
		EXPECT_EQ(run(pipeline, options).code, 0) << name << ": " << (lines.empty() ? "" : lines.back());
		std::vector<float> values;
		for (int i = 0; i < 6; ++i)
			values.push_back(valueOf(DataItem::load(options.outFolder + "/" + std::to_string(i) + ".qvx")));
		return values;
	};
	std::map<std::string, std::vector<float>> ofSeed1;
	for (const auto& [name, stages] : pipelines)
	{
		// The disk cache pipeline uses the same cache folder in its three runs. Seed 2 must still
		// give other values, so files cached under seed 1 must not be served to it.
		ofSeed1[name] = valuesOf(name, stages, 1);
		EXPECT_EQ(valuesOf(name, stages, 1), ofSeed1[name]) << name;
		EXPECT_NE(valuesOf(name, stages, 2), ofSeed1[name]) << name;
	}
	// Filled at once or during the first pass, a cache holds the same draws of the same seed.
	EXPECT_EQ(ofSeed1["eager memory cache"], ofSeed1["lazy memory cache"]);
	EXPECT_EQ(ofSeed1["eager disk cache"], ofSeed1["lazy memory cache"]);
}

TEST_F(PipelineTest, FailuresSayWhyAndWriteNothing)
{
	writeValueImage(folder.file("v0.mha"), 1);
	// Row 1 can be read and row 2 cannot, so a run fails after one item has been handled. That
	// makes the check for leftovers below meaningful.
	write("values.txt", "#x\nv0.mha\nmissing.mha\n");
	const struct
	{
		const char* what;
		std::string yaml;
		// 1 stands for a pipeline that cannot be read or built, 2 for an item that fails when it
		// is pulled. A loader without a source gives 2, as it is built without complaint and fails
		// at item 0. Further down, 3 is a refused output and 4 a canceled run.
		int code;
		std::string reason;
	} rows[] = {
	    {"no stages", "something: else\n", 1, "has no 'loaders_configuration' list of stages"},
	    {"unknown stage", "loaders_configuration:\n  - datalist:\n      path: values.txt\n  - teleport:\n      speed: 1\n", 1,
	     "'teleport' is neither a registered reader nor a registered loader"},
	    {"loader first", "loaders_configuration:\n  - filter:\n      filter_function_key: is_empty\n", 2,
	     "item 0 failed: No source dataloader set"},
	    {"failing stage", "loaders_configuration:\n  - datalist:\n      path: values.txt\n  - filter:\n      name: f\n", 1,
	     "buildPipeline failed: Failed to create FilterDataLoader (Missing parameter `filter_function_key`)"},
	    {"unknown filter", "loaders_configuration:\n  - datalist:\n      path: values.txt\n  - filter:\n      filter_function_key: bogus\n",
	     1, "buildPipeline failed: Failed to create FilterDataLoader (No registered filter function key: bogus)"},
	    {"loader seed beyond 32 bits",
	     "loaders_configuration:\n  - datalist:\n      path: values.txt\n  - shuffle:\n      seed: 4294967296\n", 1,
	     "Failed to create ShuffleDataLoader (the seed must be a whole number from 0 to 4294967295, got '4294967296')"},
	    {"fractional loader seed", "loaders_configuration:\n  - datalist:\n      path: values.txt\n  - shuffle:\n      seed: 1.5\n", 1,
	     "the seed must be a whole number from 0 to 4294967295, got '1.5'"},
	    {"negative reader seed", "loaders_configuration:\n  - datalist:\n      path: values.txt\n      seed: -1\n", 1,
	     "Failed to create DataListReader (the seed must be a whole number from 0 to 4294967295, got '-1')"},
	    {"unknown map function", "loaders_configuration:\n  - datalist:\n      path: values.txt\n  - map:\n      map_function_key: foo\n",
	     1, "buildPipeline failed: Failed to create MapDataLoader (No registered map function key: foo)"},
	    {"two outputs", "loaders_configuration:\n  - datalist:\n      path: values.txt\n  - datalist:\n      path: values.txt\n", 1,
	     "Expected 1 output mapping after buildPipeline is finished, found: 2"},
	    {"no stage in the phase", "loaders_configuration:\n  - datalist:\n      path: values.txt\n      phase: validation\n", 1,
	     "Expected 1 output mapping after buildPipeline is finished, found: 0"},
	    {"item fails", "loaders_configuration:\n  - datalist:\n      path: values.txt\n", 2,
	     "item 1 failed: data-list row 2 (line 3 of '" + folder.file("values.txt") + "'): Could not open file '" +
	         folder.file("missing.mha") + "'."},
	};
	Log::ScopedCapture quiet;
	for (const auto& r : rows)
	{
		PipelineRunOptions options;
		// The same folder in each row, which works because a failed run must not leave it behind.
		options.outFolder = folder.file("out");
		const Status status = run(write("p.yaml", r.yaml), options);
		EXPECT_EQ(status.code, r.code) << r.what;
		EXPECT_NE(status.message.value_or("").find(r.reason), std::string::npos) << r.what << ": " << status.message.value_or("");
		// Nothing is left behind, not even the staging folder.
		EXPECT_FALSE(Filesystem::Path(folder.file("out")).exists()) << r.what;
		// Items are staged next to the output folder under a name with this part in it, so the
		// parent folder is searched as well.
		for (const auto& entry : Filesystem::Directory::scan(folder.path()))
			EXPECT_EQ(entry.filename().find(".qvhost-"), std::string::npos) << r.what;
	}
	// A pipeline file that does not exist counts as one that cannot be read: code 1, as for a
	// broken file.
	EXPECT_EQ(run(folder.file("absent.yaml"), {}).code, 1);

	// Hostile files end at the bound they cross, before any item is read or written.
	const std::string stages = "loaders_configuration:\n  - datalist:\n      path: values.txt\n";
	const std::pair<std::string, std::string> hostile[] = {
	    {aliasBomb() + stages + "      shuffle: *i\n",
	     "The configuration's aliases expand to more than " + std::to_string(PropertiesYAML::Limits::MaxAliasNodes) + " YAML nodes"},
	    {paddedTo(stages, PropertiesYAML::Limits::MaxTextBytes + 1),
	     "more than the " + std::to_string(PropertiesYAML::Limits::MaxTextBytes) + " bytes"},
	};
	for (const auto& [text, reason] : hostile)
	{
		PipelineRunOptions options;
		options.outFolder = folder.file("out");
		const Status status = run(write("p.yaml", text), options);
		EXPECT_EQ(status.code, 1);
		// rfind() with position 0 can match at the start only, so this checks that the message
		// begins with the text.
		EXPECT_EQ(status.message.value_or("").rfind("cannot read the pipeline file", 0), 0u) << status.message.value_or("");
		EXPECT_NE(status.message.value_or("").find(reason), std::string::npos) << status.message.value_or("");
		EXPECT_FALSE(Filesystem::Path(folder.file("out")).exists());
	}

	// An output folder that holds something is refused before any item is read.
	Filesystem::createDirectories(folder.file("full"));
	write("full/keep.txt", "mine");
	PipelineRunOptions options;
	options.outFolder = folder.file("full");
	const Status status = run(write("ok.yaml", "loaders_configuration:\n  - datalist:\n      path: values.txt\n"), options);
	// The list still names missing.mha here, so reading the items would have given code 2. Code 3
	// shows that the folder is checked first.
	EXPECT_EQ(status.code, 3);
	EXPECT_EQ(status.message.value_or(""), "'" + folder.file("full") + "' exists and is not an empty folder");
	// The file that was there is still the one entry.
	EXPECT_EQ(Filesystem::Directory::scan(folder.file("full")).size(), 1u);

	// Canceling stops the run.
	writeValueImage(folder.file("missing.mha"), 2);
	CountingProgress progress;
	// Cancels as soon as the task reports step 1, before the two items are through.
	progress.cancelAfter = 1;
	EXPECT_EQ(run(folder.file("ok.yaml"), {}, &progress).code, 4);
}

TEST_F(PipelineTest, AnEndlessPipelineIsWrittenOnlyUnderALimit)
{
	writeValueImages(folder, "v", 2);
	write("values.txt", "#x\nv0.mha\nv1.mha\n");
	// A repetition count of -1 repeats without end, so the number of items is infinite.
	const std::string pipeline = write("endless.yaml", "loaders_configuration:\n"
	                                                   "  - datalist:\n"
	                                                   "      path: values.txt\n"
	                                                   "  - repeat:\n"
	                                                   "      num_epoch_repetitions: -1\n");
	PipelineRunOptions options;
	options.outFolder = folder.file("items");
	// The output folder is set but no limit, which is refused up front. Without that check the run
	// would write until the disk is full.
	const Status refused = run(pipeline, options);
	EXPECT_EQ(refused.code, 3);
	EXPECT_EQ(refused.message.value_or(""), "the pipeline never ends (a stage repeats without end), so writing its items would not "
	                                        "stop; give --limit N to write the first N items");
	// Lists the folder completely: neither the output folder nor a staging folder was created.
	EXPECT_EQ(Filesystem::Directory::scan(folder.path()),
	          (std::vector<Filesystem::Path>{folder.file("endless.yaml"), folder.file("v0.mha"), folder.file("v1.mha"), folder.file("values.txt")}));

	// Under a limit it writes that many items: two epochs and a half of the two images.
	options.limit = 5;
	const Status written = run(pipeline, options);
	EXPECT_EQ(written.code, 0) << written.message.value_or("");
	EXPECT_EQ(written.message, std::optional<std::string>("5 items"));
	EXPECT_EQ(Filesystem::Directory::scan(folder.file("items")).size(), 5u);
}

TEST_F(PipelineTest, Command)
{
	/// Prints into a list and stages nothing.
	struct Context : CommandContext
	{
		void print(const std::string& line) override { printed.push_back(line); }
		// Returns the path unchanged, so the command writes directly to the folder it is given and
		// the test can look there.
		std::string planOutput(const std::string&, const std::string& path, CommandOutput, const std::vector<std::string>&) override
		{
			return path;
		}
		std::vector<std::string> printed;
	};
	// Gives the text of the usage error for the arguments. If none is thrown, the returned text
	// fails the comparison with a readable message; exceptions of other types are passed on and
	// fail the test.
	auto usage = [](const std::vector<std::string>& args)
	{
		Context context;
		try
		{
			PipelineCommand::run(args, context);
		}
		catch (const CommandUsageError& e)
		{
			return std::string(e.what());
		}
		return std::string("no usage error");
	};

	Context context;
	// Checks the options together. One item gives the singular "1 item" as the closing line.
	EXPECT_EQ(PipelineCommand::run({example("pipeline.yaml"), "--limit", "1", "--seed", "3", "--phase", "inference"}, context), 0);
	EXPECT_EQ(context.printed, (std::vector<std::string>{"item 0: image (image, 1 frame), landmarks (keypoints, 1 frame)", "1 item"}));
	Context written;
	// With an output folder, the items are not described one by one; a single line names the count
	// and the folder. This folder is used again at the end of the test.
	EXPECT_EQ(PipelineCommand::run({example("pipeline.yaml"), "--out", folder.file("items")}, written), 0);
	EXPECT_EQ(written.printed, std::vector<std::string>{"wrote 2 items to " + folder.file("items")});

	// a.yaml does not exist, yet the rows expect usage errors: the arguments are checked before
	// the pipeline file is opened. The largest seed is 4294967295 = 2^32 - 1, so the row with
	// 4294967296 is the first value above the range.
	const struct
	{
		std::vector<std::string> args;
		std::string reason;
	} rows[] = {
	    {{}, "run-pipeline needs a pipeline file"},
	    {{"a.yaml", "b.yaml"}, "run-pipeline takes one pipeline file, got also 'b.yaml'"},
	    {{"a.yaml", "--limit"}, "--limit needs a value"},
	    {{"a.yaml", "--seed", "-1"}, "the seed must be a whole number from 0 to 4294967295, got '-1'"},
	    {{"a.yaml", "--seed", "4294967296"}, "the seed must be a whole number from 0 to 4294967295, got '4294967296'"},
	    {{"a.yaml", "--limit", "x"}, "the limit must be a non-negative whole number, got 'x'"},
	    {{"a.yaml", "--phase", "sometimes"}, "Unknown phase 'sometimes', supported are ['training', 'validation', 'inference', 'always']"},
	    {{"a.yaml", "--fast"}, "unknown option '--fast' for run-pipeline"},
	};
	for (const auto& r : rows)
		EXPECT_EQ(usage(r.args), r.reason);

	Log::ScopedCapture quiet;
	Context failing;
	// The arguments are fine here, so a failed run is reported as CommandError and not as a usage
	// error.
	EXPECT_THROW(PipelineCommand::run({folder.file("absent.yaml")}, failing), CommandError);
	// The folder exists since the run with --out above and already holds two items, so this write
	// needs no folder to be created.
	write("items/keep.txt", "mine");
	try
	{
		PipelineCommand::run({example("pipeline.yaml"), "--out", folder.file("items")}, failing);
		// Reached only if the command did not throw. Without it the test would pass when the
		// refusal is missing.
		ADD_FAILURE() << "a folder that holds something is refused";
	}
	catch (const CommandError& e)
	{
		EXPECT_EQ(std::string(e.what()), "run-pipeline failed: '" + folder.file("items") + "' exists and is not an empty folder");
	}
}

TEST_F(PipelineTest, EveryStageComposesThroughYaml)
{
	// v0 to v5 hold the values 0 to 5. The first list takes 0 to 3, the second 4 and 5, so a value
	// tells which list an item came from.
	writeValueImages(folder, "v", 6);
	write("values.txt", "#x\nv0.mha\nv1.mha\nv2.mha\nv3.mha\n");
	write("others.txt", "#x\nv4.mha\nv5.mha\n");
	// Two readers with named outputs form two branches. The disk cache takes the branch "others"
	// and gives "cached", and the interleave stage joins "values" and "cached". The stages after
	// it name no inputs and follow one another, which leaves the single output that a pipeline
	// must have.
	const std::string pipeline = write("all.yaml", "data:\n"
	                                               "  loaders_configuration:\n"
	                                               "    - datalist:\n"
	                                               "        path: values.txt\n"
	                                               "        output: values\n"
	                                               "    - datalist:\n"
	                                               "        path: others.txt\n"
	                                               "        output: others\n"
	                                               "    - disk_cache:\n"
	                                               "        location: cache\n"
	                                               "        inputs: [others]\n"
	                                               "        output: cached\n"
	                                               "    - interleave:\n"
	                                               "        mode: alternate\n"
	                                               "        reset: largest\n"
	                                               "        inputs: [values, cached]\n"
	                                               "    - memory_cache:\n"
	                                               "        compression_level: 3\n"
	                                               "        greedy: true\n"
	                                               "    - shuffle:\n"
	                                               "        shuffle_buffer: -1\n"
	                                               "    - randomize:\n"
	                                               "        buffer_size: 2\n"
	                                               "    - repeat:\n"
	                                               "        num_epoch_repetitions: 2\n"
	                                               "    - batch:\n"
	                                               "        batch_size: 3\n"
	                                               "        pad: true\n"
	                                               "    - split:\n"
	                                               "        num_items: -1\n"
	                                               "    - sample:\n"
	                                               "        sampler_set:\n"
	                                               "          - CenterROISampler:\n"
	                                               "              roi_size: [2, 2, 1]\n"
	                                               "        sampler_selection_seed: 1\n"
	                                               "    - prefetch:\n"
	                                               "        prefetch_size: 2\n");
	Log::ScopedCapture quiet;
	PipelineRunOptions options;
	options.seed = 5;
	options.mermaid = true;
	ASSERT_EQ(run(pipeline, options).code, 0) << (lines.empty() ? "" : lines.back());
	// Interleaved 4 and 2 items until both ran dry (8), twice (16), in batches of 3 padded to 18 frames.
	EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.rfind("item ", 0) == 0; }), 18);
	EXPECT_EQ(lines.front(), "graph LR");
	// Numbering starts at the last stage, so DL_0 is the prefetch loader.
	EXPECT_EQ(lines[1], "   DL_0(PrefetchDataLoader)");
	EXPECT_EQ(Filesystem::Directory::scan(folder.file("cache")).size(), 3u); // two items and the manifest

	// The items, written out: the same on every run.
	const auto valuesOfRun = [&](const std::string& out)
	{
		PipelineRunOptions written;
		written.seed = 5;
		written.outFolder = folder.file(out);
		EXPECT_EQ(run(pipeline, written).code, 0);
		std::vector<float> seen;
		for (int i = 0; i < 18; ++i)
			seen.push_back(valueOf(DataItem::load(folder.file(out + "/" + std::to_string(i) + ".qvx"))));
		return seen;
	};
	const std::vector<float> first = valuesOfRun("first");
	// Compares the order as well as the values, so shuffle, randomize and prefetch must repeat
	// exactly under one seed.
	EXPECT_EQ(valuesOfRun("second"), first);
	// Per pass a0 b4 a1 b5 a2 b4 a3 b5 (the short source restarted), two passes, and the last batch padded with
	// two copies of its one item.
	std::map<float, int> counts;
	for (float v : first)
		++counts[v];
	// Which item ends up in the last batch depends on the shuffling, so the two copies are taken
	// off whatever value came last. That leaves 4 · 2 + 2 · 4 = 16 items.
	counts[first.back()] -= 2;
	EXPECT_EQ(counts, (std::map<float, int>{{0.0f, 2}, {1.0f, 2}, {2.0f, 2}, {3.0f, 2}, {4.0f, 4}, {5.0f, 4}}));
}

TEST_F(PipelineTest, EveryListReadsAlikeInBlockAndFlowLayout)
{
	// The last argument is the first value: v0 holds 3 and v1 holds 4, so a first voxel of 0 can
	// only come from padding.
	writeValueImages(folder, "v", 2, 3);
	write("values.txt", "#x\nv0.mha\nv1.mha\n");
	const struct
	{
		const char* what;
		// The same pipeline twice: lists with one entry per line, and lists in brackets. In the
		// padding row the width grows from 2 to 2 + 2 + 1 = 5, with the two new columns in front.
		std::string block, flow;
		Eigen::Vector3i dimensions; ///< of the first item's image; zero: the pipeline fails
		float firstValue;           ///< of its first voxel
	} rows[] = {
	    {"lists of numbers and texts in stages and their operations",
	     "loaders_configuration:\n  - datalist:\n      path: values.txt\n  - preprocess:\n      operation_sequence:\n"
	     "        - Pad:\n            pad_size_x:\n              - 2\n              - 1\n            padding_mode: zero\n"
	     "  - filter_empty_element_content:\n      apply_to:\n        - x\n",
	     "loaders_configuration:\n  - datalist:\n      path: values.txt\n  - preprocess:\n      operation_sequence:\n"
	     "        - Pad:\n            pad_size_x: [2, 1]\n            padding_mode: zero\n"
	     "  - filter_empty_element_content:\n      apply_to: [x]\n",
	     Eigen::Vector3i(5, 2, 1), 0.0f}, // zero padding before x = 0
	    {"operations by name alone",
	     "loaders_configuration:\n  - datalist:\n      path: values.txt\n  - preprocess:\n      operation_sequence:\n        - MakeFloat\n",
	     "loaders_configuration:\n  - datalist:\n      path: values.txt\n  - preprocess:\n      operation_sequence: [MakeFloat]\n",
	     Eigen::Vector3i(2, 2, 1), 3.0f},
	    {"an unknown operation by name alone",
	     "loaders_configuration:\n  - datalist:\n      path: values.txt\n  - preprocess:\n      operation_sequence:\n        - Teleport\n",
	     "loaders_configuration:\n  - datalist:\n      path: values.txt\n  - preprocess:\n      operation_sequence: [Teleport]\n",
	     Eigen::Vector3i::Zero(), 0.0f},
	    {"stages by name alone", "data:\n  loaders_configuration:\n    - datalist\n    - memory_cache\n",
	     "data:\n  loaders_configuration: [datalist, memory_cache]\n", Eigen::Vector3i(2, 2, 1), 3.0f},
	};
	Log::ScopedCapture quiet;
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.what);
		// Index 0 is the block layout, index 1 the flow layout. The lines are copied here because
		// the next run clears them.
		std::vector<std::string> seen[2];
		Status status[2];
		for (int flow = 0; flow < 2; ++flow)
		{
			PipelineRunOptions options;
			// Needed by the row that names its stages alone, as its datalist has no path. In the
			// other rows it replaces the path with the same file.
			options.dataList = folder.file("values.txt");
			options.outFolder = folder.file(flow ? "flow" : "block");
			// Both layouts are written to the same file name, so a message that mentions the file
			// cannot differ for that reason.
			status[flow] = run(write("p.yaml", flow ? r.flow : r.block), options);
			seen[flow] = lines;
		}
		// The two runs are compared with each other first. This also covers the failing row, where
		// both layouts must fail with the same message.
		EXPECT_EQ(status[0].code, status[1].code);
		EXPECT_EQ(status[0].message, status[1].message);
		EXPECT_EQ(seen[0], seen[1]);
		// Zero dimensions mark the row that must fail. It wrote no items, so there is nothing to
		// load or remove.
		if (r.dimensions == Eigen::Vector3i::Zero())
		{
			EXPECT_EQ(status[1].code, 1);
			EXPECT_NE(status[1].message.value_or("").find("Teleport"), std::string::npos) << status[1].message.value_or("");
			continue;
		}
		ASSERT_EQ(status[1].code, 0) << status[1].message.value_or("");
		EXPECT_EQ(status[1].message.value_or(""), "2 items");
		for (const char* out : {"block", "flow"})
		{
			const DataItem item = DataItem::load(folder.file(std::string(out) + "/0.qvx"));
			ASSERT_TRUE(item.get<SISBasedElement>("x")) << out;
			// Padding grows the image and the other passing rows keep it at 2×2×1, so the size
			// shows whether the list was applied.
			EXPECT_EQ(item.get<SISBasedElement>("x")->sis()->get(0)->descriptor().dimensions(), r.dimensions) << out;
			EXPECT_EQ(valueOf(item), r.firstValue) << out;
		}
		// The next row uses the same two folders and would be refused if they still held items.
		for (const char* out : {"block", "flow"})
			Filesystem::removeAll(folder.file(out));
	}
}
