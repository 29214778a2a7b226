#include "ml/fixtures/OperationTestUtils.h"
#include "ml/fixtures/TempFolder.h"

#include "host/core/Filesystem.h"
#include "host/imaging/io/MetaImage.h"
#include "ml/DataItem.h"
#include "ml/io/DataModelFilePlugins.h"
#include "ml/support/PropertiesYAML.h"
#include "ml/framework/SequenceRunner.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	class SequenceRunnerTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			registerTestOperations();
			ASSERT_TRUE(MetaImage::save(*makeSet(1, 4, 4), folder.file("image.mhd")));
			ASSERT_TRUE(MetaImage::save(*makeSet(1, 4, 4), folder.file("label.mhd")));
		}

		std::string writeSequence(const std::string& text)
		{
			const std::string path = folder.file("sequence.yaml");
			std::ofstream(path) << text;
			return path;
		}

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
	const Status status = runSequenceOnFiles(sequence, {{"image", folder.file("image.mhd")}, {"label", folder.file("label.mhd"), true}},
	                                         {{"image", folder.file("out-image.mhd")}, {"label", folder.file("out-label.mhd")}}, inference);
	ASSERT_EQ(status.code, 0) << status.message.value_or("");
	EXPECT_EQ(status.message, "image (image, 1 frame), label (image, 1 frame, target)");
	EXPECT_EQ(firstPixel("out-image.mhd"), 3);
	EXPECT_EQ(firstPixel("out-label.mhd"), 7);
}

TEST_F(SequenceRunnerTest, FindsTheOperationList)
{
	const auto named = PropertiesYAML::createFromString("PostProcessing:\n  - Sigmoid:\n      scale: 2\n");
	ASSERT_NE(named, nullptr);
	EXPECT_EQ(findOperationList(*named, ""), named.get());
	EXPECT_EQ(findOperationList(*named, "PostProcessing"), named.get());
	EXPECT_EQ(findOperationList(*named, "PreProcessing"), nullptr);

	const auto several = PropertiesYAML::createFromString("version: 1\nmodel: x\nPreProcessing:\n  - Sigmoid:\n      scale: 2\n");
	ASSERT_NE(several, nullptr);
	EXPECT_EQ(findOperationList(*several, "")->name(), "PreProcessing");

	const auto bare = PropertiesYAML::createFromString("- Sigmoid:\n    scale: 2\n- Softmax\n");
	ASSERT_NE(bare, nullptr);
	EXPECT_EQ(findOperationList(*bare, ""), bare.get());
}

TEST_F(SequenceRunnerTest, FailuresSayWhyAndWriteNothing)
{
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
	const std::vector<Row> rows = {
	    {"processing:\n  - NoSuch:\n", {{"image", image}}, {{"image", out}}, 1, "NoSuch is not a registered operation"},
	    {"other:\n  - TestAdd:\n", {{"image", image}}, {{"image", out}}, 1, "has no section whose name contains 'processing'"},
	    {"processing:\n  - TestAdd:\n      phase: sometimes\n", {{"image", image}}, {{"image", out}}, 1, "Unknown phase 'sometimes'"},
	    {"processing:\n  - TestAdd:\n", {{"image", folder.file("missing.mhd")}}, {{"image", out}}, 1, "cannot read '"},
	    {"processing:\n  - TestAdd:\n      throw: true\n", {{"image", image}}, {{"image", out}}, 2, "Error at operation 0: add failed"},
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
		EXPECT_FALSE(Filesystem::Path(out).exists());
	}
	EXPECT_NE(runSequenceOnFiles(folder.file("none.yaml"), {}, {}).code, 0);
}

TEST_F(SequenceRunnerTest, CEntryPoint)
{
	const std::string sequence = writeSequence("processing:\n  - TestAdd:\n      offset: 2\n");
	const std::string in = "image=" + folder.file("image.mhd");
	const std::string outText = "image=" + folder.file("out.mhd");
	const char* inputs[] = {in.c_str()};
	const char* outputs[] = {outText.c_str()};
	char message[256];
	EXPECT_EQ(quorvaneRunSequence(sequence.c_str(), nullptr, "inference", "7", inputs, 1, nullptr, 0, outputs, 1, nullptr, message, sizeof(message)), 0)
	    << message;
	EXPECT_STREQ(message, "image (image, 1 frame)");
	EXPECT_EQ(firstPixel("out.mhd"), 2);

	const char* bad[] = {"image"};
	EXPECT_EQ(quorvaneRunSequence(sequence.c_str(), "", "", "", bad, 1, nullptr, 0, nullptr, 0, "", message, sizeof(message)), 1);
	EXPECT_STREQ(message, "an input needs FIELD=PATH, got 'image'");
	char tiny[6];
	EXPECT_EQ(quorvaneRunSequence(sequence.c_str(), "", "bogus", nullptr, inputs, 1, nullptr, 0, nullptr, 0, nullptr, tiny, sizeof(tiny)), 1);
	EXPECT_STREQ(tiny, "Unkno");
	EXPECT_EQ(quorvaneRunSequence(sequence.c_str(), "", "", "-3", inputs, 1, nullptr, 0, nullptr, 0, nullptr, message, sizeof(message)), 1);
	EXPECT_STREQ(message, "the seed must be a non-negative whole number, got '-3'");

	// The whole item can be saved as a native data file and read back.
	registerDataModelFilePlugins();
	const std::string itemPath = folder.file("item.qvx");
	EXPECT_EQ(quorvaneRunSequence(sequence.c_str(), "", "", "", inputs, 1, nullptr, 0, nullptr, 0, itemPath.c_str(), message, sizeof(message)), 0)
	    << message;
	const DataItem saved = DataItem::load(itemPath);
	ASSERT_TRUE(saved.contains("image"));
}
