/*
 * Runs operation sequences written as YAML on small image files and checks the status, the message
 * and the files that come out. The fixture puts two input images into a temporary folder; a test
 * writes its YAML there, calls runSequenceOnFiles or the run-sequence command, and reads the
 * outputs back from the same folder. The first input pixel is 0, so after an adding sequence the
 * first output pixel is the sum of the offsets applied. The search for the section to run is
 * tested by itself on parsed YAML.
 */
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/fixtures/TempFolder.h"
#include "ml/fixtures/YamlTestUtils.h"

#include "host/core/CommandRegistry.h"
#include "host/files/Filesystem.h"
#include "host/imaging/io/MetaImage.h"
#include "ml/DataItem.h"
#include "ml/framework/SequenceCommand.h"
#include "ml/framework/SequenceRunner.h"
#include "ml/io/DataModelFilePlugins.h"
#include "ml/registration/Registration.h"
#include "ml/support/PropertiesYAML.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// Configuration that fails with an exception other than the operation exceptions the factory expects.
	class ExplodingConfigOperation : public AddOperation
	{
	public:
		// Throws before it reads the properties, so the parameters a sequence gives to this
		// operation make no difference.
		bool configure(const Properties&) override { throw std::runtime_error("configuration exploded"); }
	};

	// gtest builds a new fixture for each test, so a test starts with its own folder and fresh
	// inputs, and no output of an earlier test can be mistaken for its own.
	class SequenceRunnerTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			registerTestOperations();
			// SetUp runs before each test, but a local static is initialised once per process, so
			// the operation is registered a single time. The factory pointer is dereferenced
			// unchecked, so the factory must exist by this point.
			static const bool registered = [] {
				registerOperation<ExplodingConfigOperation>(*getSubOperationFactory("TestOperationFactory"), "TestExplodingConfig");
				return true;
			}();
			(void)registered;
			// A failed ASSERT in SetUp keeps the test body from running, so no test goes on
			// without its inputs.
			ASSERT_TRUE(MetaImage::save(*makeSet(1, 4, 4), folder.file("image.mhd")));
			ASSERT_TRUE(MetaImage::save(*makeSet(1, 4, 4), folder.file("label.mhd")));
		}

		// Every call overwrites the same file, so a path returned earlier then leads to the newest
		// text: run one sequence before writing the next. The stream is a temporary that closes at
		// the end of its statement, so the file is complete when the path is returned.
		std::string writeSequence(const std::string& text)
		{
			const std::string path = folder.file("sequence.yaml");
			std::ofstream(path) << text;
			return path;
		}

		// Gives the first pixel of frame 0, or -1 if the file cannot be loaded, so a missing
		// output shows up as a failed comparison and not as a null dereference.
		int firstPixel(const std::string& name) const
		{
			const auto set = MetaImage::load(folder.file(name));
			return set ? pixels(*set, 0)[0] : -1;
		}

		TempFolder folder;
	};
} // namespace

TEST_F(SequenceRunnerTest, RunsTheProcessingSectionOnFiles)
{
	// In the inference phase the training step (50) is skipped. The image gets only the first
	// step, 0 + 3 = 3. The label gets only the last, 0 + 7 = 7 and not 10, because a step without
	// a processing policy leaves the target alone.
	const std::string sequence = writeSequence("version: 1\n"
	                                           "preprocessing:\n"
	                                           "  - TestAdd:\n"
	                                           "      offset: 3\n"
	                                           "  - TestAdd:\n"
	                                           "      offset: 50\n"
	                                           "      phase: training\n"
	                                           "  - TestAdd:\n"
	                                           "      offset: 7\n"
	                                           "      processing_policy: OnlyLabels\n");
	SequenceRunOptions inference;
	inference.phase = Phase::Inference;
	// The third value of an input marks it as a target; the status message repeats that mark
	// behind the label.
	const Status status = runSequenceOnFiles(sequence, {{"image", folder.file("image.mhd")}, {"label", folder.file("label.mhd"), true}},
	                                         {{"image", folder.file("out-image.mhd")}, {"label", folder.file("out-label.mhd")}}, inference);
	ASSERT_EQ(status.code, 0) << status.message.value_or("");
	EXPECT_EQ(status.message, "image (image, 1 frame), label (image, 1 frame, target)");
	EXPECT_EQ(firstPixel("out-image.mhd"), 3);
	EXPECT_EQ(firstPixel("out-label.mhd"), 7);

	// A --target image is a label map, so label operations find it; a --field image keeps its modality.
	// The labels run 0 to 15, so 16 channels, pixel i holding 1 in channel i.
	Registration::registerOperations();
	const std::string oneHot = writeSequence("- OneHot:\n    num_channels: 16\n");
	// Only the label is requested as an output; an input without a matching output is no error.
	const Status labels = runSequenceOnFiles(oneHot, {{"image", folder.file("image.mhd")}, {"label", folder.file("label.mhd"), true}},
	                                         {{"label", folder.file("one-hot.mhd")}});
	ASSERT_EQ(labels.code, 0) << labels.message.value_or("");
	const auto encoded = MetaImage::load(folder.file("one-hot.mhd"));
	ASSERT_NE(encoded, nullptr);
	EXPECT_EQ(encoded->get(0)->descriptor().channels, 16);
	// Read as a plain field, the same file is no target: the labels-only operation leaves it alone.
	const Status asField = runSequenceOnFiles(oneHot, {{"label", folder.file("label.mhd")}}, {{"label", folder.file("as-field.mhd")}});
	// A step that finds nothing to work on still counts as success, and the field is written
	// unchanged with its single channel.
	ASSERT_EQ(asField.code, 0) << asField.message.value_or("");
	EXPECT_EQ(MetaImage::load(folder.file("as-field.mhd"))->get(0)->descriptor().channels, 1);
}

TEST_F(SequenceRunnerTest, FindsTheOperationList)
{
	// Gives an empty list when no section was found, so a failed search ends as a mismatch in the
	// comparison instead of dereferencing an empty optional.
	auto opNames = [](const std::optional<Properties>& list)
	{
		std::vector<std::string> names;
		if (list)
			for (const Properties* op : list->subProperties())
				names.push_back(op->name());
		return names;
	};
	const std::vector<std::string> sigmoid{"Sigmoid"};
	const auto named = PropertiesYAML::createFromString("PostProcessing:\n  - Sigmoid:\n      scale: 2\n");
	ASSERT_NE(named, nullptr);
	ASSERT_TRUE(findOperationList(*named, ""));
	// With a single section, the list found equals the parsed document itself, whether no name or
	// the section's own name is given. Asking for another name finds nothing; there is no falling
	// back to the section that is there.
	EXPECT_TRUE(*findOperationList(*named, "") == *named);
	EXPECT_TRUE(*findOperationList(*named, "PostProcessing") == *named);
	EXPECT_FALSE(findOperationList(*named, "PreProcessing"));

	// Without a name, the plain values version and model are passed over and the section whose
	// name contains 'processing' is taken. Upper and lower case do not matter: PreProcessing
	// matches.
	const auto several = PropertiesYAML::createFromString("version: 1\nmodel: x\nPreProcessing:\n  - Sigmoid:\n      scale: 2\n");
	ASSERT_NE(several, nullptr);
	EXPECT_EQ(findOperationList(*several, "")->name(), "PreProcessing");
	EXPECT_EQ(opNames(findOperationList(*several, "")), sigmoid);

	// A document that is itself a list has no section to choose, so all of it is the operation
	// list.
	const auto bare = PropertiesYAML::createFromString("- Sigmoid:\n    scale: 2\n- Softmax\n");
	ASSERT_NE(bare, nullptr);
	EXPECT_TRUE(*findOperationList(*bare, "") == *bare);

	// Operations without parameters, listed by name alone, in either layout.
	for (const char* text : {"version: 1\nprocessing:\n  - Sigmoid\n  - Softmax\n", "version: 1\nprocessing: [Sigmoid, Softmax]\n"})
	{
		const auto names = PropertiesYAML::createFromString(text);
		ASSERT_NE(names, nullptr) << text;
		EXPECT_EQ(opNames(findOperationList(*names, "")), (std::vector<std::string>{"Sigmoid", "Softmax"})) << text;
		EXPECT_EQ(opNames(findOperationList(*names, "processing")), (std::vector<std::string>{"Sigmoid", "Softmax"})) << text;
	}
}

TEST_F(SequenceRunnerTest, ListsReadAlikeInBlockAndFlowLayout)
{
	initialisedPlugin();
	const int original = firstPixel("image.mhd");
	// One sequence in two spellings with one expected result, so both layouts must parse to the
	// same operations.
	struct Row
	{
		const char* block;
		const char* flow;
		Eigen::Vector3i dimensions;
		int firstPixel;
	};
	// In the first row x grows from 4 to 1 + 4 + 2 = 7 and the first pixel lies in the padding,
	// hence 0. In the second row two steps add 1 each, hence original + 2.
	const Row rows[] = {
	    // Zero padding of one voxel before x = 0 and two after.
	    {"processing:\n  - Pad:\n      pad_size_x:\n        - 1\n        - 2\n      padding_mode: zero\n",
	     "processing:\n  - Pad:\n      pad_size_x: [1, 2]\n      padding_mode: zero\n", Eigen::Vector3i(7, 4, 1), 0},
	    // Operations by name alone: each adds its default offset 1.
	    {"processing:\n  - TestAdd\n  - TestAdd\n", "processing: [TestAdd, TestAdd]\n", Eigen::Vector3i(4, 4, 1), original + 2},
	};
	for (const Row& row : rows)
	{
		for (const char* text : {row.block, row.flow})
		{
			SCOPED_TRACE(text);
			// The sequence file and out.mhd are overwritten in each pass, so the checks below must
			// follow their own run directly.
			const Status status =
			    runSequenceOnFiles(writeSequence(text), {{"image", folder.file("image.mhd")}}, {{"image", folder.file("out.mhd")}});
			ASSERT_EQ(status.code, 0) << status.message.value_or("");
			const auto set = MetaImage::load(folder.file("out.mhd"));
			ASSERT_TRUE(set);
			EXPECT_EQ(set->get(0)->descriptor().dimensions(), row.dimensions);
			EXPECT_EQ(firstPixel("out.mhd"), row.firstPixel);
		}
	}
}

TEST_F(SequenceRunnerTest, FailuresSayWhyAndWriteNothing)
{
	// The code tells how far a run came: 1 when the sequence or an input cannot be read or set up,
	// 2 when an operation throws while running, 3 when the run succeeded but left no field for a
	// requested output. The message need only contain the given text.
	struct Row
	{
		const char* sequence;
		std::vector<SequenceInput> inputs;
		std::map<std::string, std::string> outputs;
		int code;
		const char* message;
	};
	const std::string image = folder.file("image.mhd");
	const std::string out = folder.file("out.mhd");
	// In the last row 'image' exists and comes before 'mask' in the map, yet out.mhd must not
	// appear. So the runner has to check all requested outputs before it writes the first one.
	const std::vector<Row> rows = {
	    {"processing:\n  - NoSuch:\n", {{"image", image}}, {{"image", out}}, 1, "NoSuch is not a registered operation"},
	    {"other:\n  - TestAdd:\n", {{"image", image}}, {{"image", out}}, 1, "has no section whose name contains 'processing'"},
	    // Sections none of which is chosen are named, not taken for operations of a plain list.
	    {"first:\n  - TestAdd:\nsecond:\n  - TestAdd:\n",
	     {{"image", image}},
	     {{"image", out}},
	     1,
	     "has no section whose name contains 'processing' (its sections: first, second); choose one with --section NAME"},
	    {"- NoSuch: {offset: 1}\n- TestAdd:\n", {{"image", image}}, {{"image", out}}, 1, "NoSuch is not a registered operation"},
	    {"processing:\n  - TestAdd:\n      phase: sometimes\n", {{"image", image}}, {{"image", out}}, 1, "Unknown phase 'sometimes'"},
	    {"processing:\n  - TestAdd:\n", {{"image", folder.file("missing.mhd")}}, {{"image", out}}, 1, "cannot read '"},
	    {"processing:\n  - TestAdd:\n      throw: true\n", {{"image", image}}, {{"image", out}}, 2, "Error at operation 0: add failed"},
	    // Whatever a step throws comes back as the status, never as an exception.
	    {"processing:\n  - TestExplodingConfig:\n      offset: 1\n", {{"image", image}}, {{"image", out}}, 1, "configuration exploded"},
	    {"processing:\n  - TestAdd:\n",
	     {{"image", image}},
	     {{"image", out}, {"mask", folder.file("mask.mhd")}},
	     3,
	     "the sequence left no field 'mask' (fields: image (image, 1 frame))"},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.sequence);
		const Status status = runSequenceOnFiles(writeSequence(row.sequence), row.inputs, row.outputs);
		EXPECT_EQ(status.code, row.code);
		EXPECT_NE(status.message.value_or("").find(row.message), std::string::npos) << status.message.value_or("");
		// All rows share this output path, so a file written by one failing row would make the
		// later rows fail as well.
		EXPECT_FALSE(Filesystem::Path(out).exists());
	}
	EXPECT_NE(runSequenceOnFiles(folder.file("none.yaml"), {}, {}).code, 0);

	// Hostile files end at the bound they cross, before any input is read.
	const std::string bound = std::to_string(PropertiesYAML::Limits::MaxTextBytes);
	// The expected texts are built from the limits themselves, so changing a limit needs no change
	// here. The second text is one byte longer than allowed.
	const std::pair<std::string, std::string> hostile[] = {
	    {aliasBomb() + "processing:\n  - TestAdd:\n      offset: *i\n",
	     "The configuration's aliases expand to more than " + std::to_string(PropertiesYAML::Limits::MaxAliasNodes) + " YAML nodes"},
	    {paddedTo("processing:\n  - TestAdd:\n", PropertiesYAML::Limits::MaxTextBytes + 1), "more than the " + bound + " bytes"},
	};
	for (const auto& [text, reason] : hostile)
	{
		const Status status = runSequenceOnFiles(writeSequence(text), {{"image", image}}, {{"image", out}});
		EXPECT_EQ(status.code, 1);
		// rfind with start position 0 can match only at the beginning, so this tests for a prefix.
		EXPECT_EQ(status.message.value_or("").rfind("cannot read the sequence file", 0), 0u) << status.message.value_or("");
		EXPECT_NE(status.message.value_or("").find(reason), std::string::npos) << status.message.value_or("");
		EXPECT_FALSE(Filesystem::Path(out).exists());
	}
}

namespace
{
	/// Stages nothing: the staged path is the target itself, so the test sees what the command wrote.
	class RecordingContext : public CommandContext
	{
	public:
		void print(const std::string& line) override { lines.push_back(line); }
		std::string planOutput(const std::string&, const std::string& path, CommandOutput, const std::vector<std::string>&) override
		{
			// Keeps the planned paths in call order, so a test can compare them with the outputs
			// it asked for.
			staged.push_back(path);
			return path;
		}
		std::vector<std::string> lines;
		std::vector<std::string> staged;
	};

	/// The exit status, or the message and kind of the exception the command threw.
	struct Outcome
	{
		// Stays -1 when the command throws, so a check against 0 covers both a failing status and
		// an exception.
		int status = -1;
		std::string error;
		bool usage = false;
	};

	// Turns the two command exceptions into values that a table can compare. An exception of
	// another type passes through and fails the test.
	Outcome runCommand(const std::vector<std::string>& args, RecordingContext& context)
	{
		Outcome o;
		try
		{
			o.status = SequenceCommand::run(args, context);
		}
		catch (const CommandUsageError& e)
		{
			// Were CommandUsageError derived from CommandError, this handler would have to stay
			// first, or usage errors would arrive with usage left false.
			o.error = e.what();
			o.usage = true;
		}
		catch (const CommandError& e)
		{
			o.error = e.what();
		}
		return o;
	}
} // namespace

TEST_F(SequenceRunnerTest, HostCommand)
{
	// This file is used up to the last run of the test, so the sequences written in between go to
	// files with other names.
	const std::string sequence = writeSequence("processing:\n  - TestAdd:\n      offset: 2\n");
	const std::string in = "image=" + folder.file("image.mhd");
	{
		RecordingContext context;
		const Outcome o = runCommand(
		    {sequence, "--field", in, "--phase", "inference", "--seed", "7", "--out", "image=" + folder.file("out.mhd")}, context);
		EXPECT_EQ(o.status, 0) << o.error;
		EXPECT_EQ(context.staged, std::vector<std::string>{folder.file("out.mhd")});
		// A successful run prints exactly one line, which joins the runner's status message with
		// the path written.
		EXPECT_EQ(context.lines,
		          std::vector<std::string>{"sequence '" + sequence + "' produced image (image, 1 frame); wrote " + folder.file("out.mhd")});
		EXPECT_EQ(firstPixel("out.mhd"), 2);
	}

	// Arguments that are malformed, missing or unknown are usage errors. Well-formed arguments
	// whose value is refused, or whose file cannot be read, give a plain command error that starts
	// with 'run-sequence failed:'. The seed 4294967296 is 2^32, one more than the largest allowed
	// value.
	const struct
	{
		std::vector<std::string> args;
		bool usage;
		std::string error;
	} failures[] = {
	    {{sequence, "--field", "image"}, true, "--field needs NAME=PATH, got 'image'"},
	    {{sequence}, true, "run-sequence needs at least one --field NAME=PATH"},
	    {{"--field", in}, true, "run-sequence needs a sequence file"},
	    {{sequence, "--field", in, "--colour", "red"}, true, "unknown option '--colour' for run-sequence"},
	    {{sequence, "--field", in, "--phase", "bogus"},
	     false,
	     "run-sequence failed: Unknown phase 'bogus', supported are ['training', 'validation', 'inference', 'always']"},
	    {{sequence, "--field", in, "--seed", "-3"}, false, "run-sequence failed: the seed must be a whole number from 0 to 4294967295, got '-3'"},
	    {{sequence, "--field", in, "--seed", "4294967296"},
	     false,
	     "run-sequence failed: the seed must be a whole number from 0 to 4294967295, got '4294967296'"},
	    {{folder.file("none.yaml"), "--field", in}, false, "run-sequence failed: cannot read the sequence file"},
	};
	for (const auto& f : failures)
	{
		RecordingContext context;
		const Outcome o = runCommand(f.args, context);
		EXPECT_EQ(o.usage, f.usage) << f.error;
		EXPECT_EQ(o.error.rfind(f.error, 0), 0u) << o.error;
		// A failure reaches the caller through the exception alone; nothing may have been printed
		// before it.
		EXPECT_TRUE(context.lines.empty());
	}

	// An unknown enumeration text fails the run with the converter's message.
	{
		RecordingContext context;
		const std::string wrong = folder.file("wrong.yaml");
		std::ofstream(wrong) << "processing:\n  - TestAdd:\n      offset: 2\n      device: gpu\n";
		const Outcome o = runCommand({wrong, "--field", in}, context);
		EXPECT_NE(o.error.find("Unknown computing device 'gpu', supported are ['gpu_if_opengl', 'gpu_if_glimage', 'force_gpu', 'force_cpu']"),
		          std::string::npos)
		    << o.error;
	}

	// A seed in the file follows the rule of --seed: beyond 32 bits or not a whole number, the run fails and
	// says why instead of wrapping the seed or dropping it.
	for (const std::string seed : {"4294967296", "1e30", "-1"})
	{
		RecordingContext context;
		const std::string seeded = folder.file("seeded.yaml");
		std::ofstream(seeded) << "processing:\n  - TestAdd:\n      offset: 2\n      seed: " << seed << "\n";
		const Outcome o = runCommand({seeded, "--field", in, "--out", "image=" + folder.file("seeded.mhd")}, context);
		EXPECT_NE(o.status, 0) << seed;
		// The message must quote the seed as it is spelled in the file, so 1e30 appears as '1e30'
		// and not as a converted number.
		EXPECT_NE(o.error.find("the seed must be a whole number from 0 to 4294967295, got '" + seed + "'"), std::string::npos) << o.error;
		EXPECT_FALSE(std::filesystem::exists(folder.file("seeded.mhd"))) << seed;
	}

	// The whole item can be saved as a native data file and read back.
	registerDataModelFilePlugins();
	RecordingContext context;
	const std::string itemPath = folder.file("item.qvx");
	// The input is given with --in here, which takes the same NAME=PATH text as --field. The
	// native format depends on the file plug-ins registered above.
	EXPECT_EQ(runCommand({sequence, "--in", in, "--out-item", itemPath}, context).status, 0);
	const DataItem saved = DataItem::load(itemPath);
	ASSERT_TRUE(saved.contains("image"));
}
