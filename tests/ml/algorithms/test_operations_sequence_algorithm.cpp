/*
 * Runs OperationsSequenceAlgorithm on small synthetic images and compares its output, flags, log
 * entries and status with values worked out by hand. Most tests follow one path: select data, set
 * a YAML text or a file with a section, call compute(), check status(), then fetch results with
 * takeOutput() and outputBoundingBoxes(). Sequential mode is the exception, where images go in and
 * come back through processImage(). Pixels hold a ramp that depends on their position, so a result
 * can be checked against a formula instead of a stored image. Failures are checked through
 * captured log entries, so the wording of the messages is part of what is tested.
 */
#include "QvPaths.h"
#include "host/core/Log.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/PointCloud.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/algorithms/OperationsSequenceAlgorithm.h"
#include "ml/components/ReferenceImageDataComponent.h"
#include "ml/components/TargetTag.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/fixtures/InferenceTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/fixtures/TempFolder.h"
#include "ml/support/PropertiesYAML.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// Log entries are filtered by this category, so messages that other parts log during the same
	// run don't count as the algorithm's own.
	const char* const kOperationsSequenceAlgorithmTestCategory = "ML.OperationsSequenceAlgorithm";

	/// A one-frame float set of 4 x 3 pixels holding base + x + 10 y.
	std::unique_ptr<SharedImageSet> rampSet(const std::string& name, float base, Data::Modality modality = Data::NA)
	{
		// Since x stays below 10, each of the 12 pixels has its own value, and a swapped axis or
		// moved pixel shows up. With base 100, pixel (2, 1) holds 100 + 2 + 10 = 112.
		auto set =
		    std::make_unique<SharedImageSet>(makeFloatImage(4, 3, 1, 1, [base](int x, int y, int, int) { return base + x + 10 * y; }));
		set->setName(name);
		set->setModality(modality);
		return set;
	}

	/// The largest distance of a set's first frame from (base + x + 10 y + shift) / scale.
	double distanceFromRamp(const SharedImageSet& set, float base, double shift = 0.0, double scale = 1.0)
	{
		// The shift is added before the division, as the shift and scale tests expect: base 100,
		// shift 1 and scale 2 give (100 + 3 + 20 + 1) / 2 = 62 at pixel (3, 2). The defaults 0 and
		// 1 compare with the unchanged ramp.
		return maxDifference(*set.get(0), [&](int x, int y, int, int) { return (base + x + 10 * y + shift) / scale; });
	}

	/// Shifts every non-target image by 1 and halves it.
	const char* const kShiftText = "- AdjustShiftScale:\n    shift: [1]\n    scale: [2]\n";

	// Keeps the order of the list, so comparing the result with a vector checks order and count as
	// well as the names.
	std::vector<std::string> dataNames(const OwningDataList& list)
	{
		std::vector<std::string> names;
		for (int i = 0; i < list.size(); ++i)
			names.push_back(list.get(i)->name());
		return names;
	}

	class OperationsSequenceAlgorithmTest : public ::testing::Test
	{
	protected:
		// GoogleTest calls this before each test body, so the plugin is set up before a test
		// builds its first algorithm.
		void SetUp() override { initialisedPlugin(); }

		// Returns the full path, which a test can hand straight to p_configPath or getSections().
		std::string write(const std::string& name, const std::string& text) const
		{
			const std::string path = folder.file(name);
			Filesystem::File::writeText(Filesystem::Path(path), text);
			return path;
		}

		// GoogleTest builds a new fixture object for each test, so a folder is shared by the files
		// of one test but not between tests.
		TempFolder folder;
	};
} // namespace

TEST_F(OperationsSequenceAlgorithmTest, AcceptsTheSelectionsItCanRunOn)
{
	// The data are declared before the table because its lists hold plain pointers to them; they
	// must outlive the loop.
	auto image = rampSet("CT", 0);
	PointCloud cloud({Eigen::Vector3d(1, 2, 3)});
	DataItem item, other;
	Mesh mesh;
	const struct
	{
		const char* what;
		DataList data;
		// Taken together, the rows say that an image set or a point cloud makes a selection
		// acceptable, even with a mesh beside it, while a data item has to come alone. An empty
		// selection is accepted too, although compute() later refuses it.
		bool accepted;
	} rows[] = {
	    {"nothing", {}, true},
	    {"one image set", {image.get()}, true},
	    {"an image set and a point cloud", {image.get(), &cloud}, true},
	    {"a point cloud", {&cloud}, true},
	    {"an image set and a mesh", {image.get(), &mesh}, true},
	    {"a mesh", {&mesh}, false},
	    {"one data item", {&item}, true},
	    {"a data item and an image set", {&item, image.get()}, false},
	    {"two data items", {&item, &other}, false},
	};
	for (const auto& row : rows)
	{
		// With a null second argument createCompatible() just answers the question; the next call
		// also asks for the algorithm. Both must give the same answer.
		EXPECT_EQ(OperationsSequenceAlgorithm::createCompatible(row.data, nullptr), row.accepted) << row.what;
		Algorithm* created = nullptr;
		EXPECT_EQ(OperationsSequenceAlgorithm::createCompatible(row.data, &created), row.accepted) << row.what;
		// The caller owns the created algorithm. For a refused selection the pointer stays null,
		// which unique_ptr accepts.
		std::unique_ptr<Algorithm> owned(created);
		EXPECT_EQ(created != nullptr, row.accepted) << row.what;
		if (auto* a = dynamic_cast<OperationsSequenceAlgorithm*>(created))
		{
			// Data that are not images must not be counted: the row with an image set and a mesh
			// expects one input image.
			EXPECT_EQ(a->inputImages().size(), row.data.getImages().size()) << row.what;
		}
	}
}

TEST_F(OperationsSequenceAlgorithmTest, CopiesTheSelectionIntoNamedFieldsAndHandsBackNewData)
{
	auto ct = rampSet("CT", 0);
	auto unnamed = rampSet("", 100);
	auto unnamedLabels = rampSet("", 200, Data::LABEL);
	PointCloud cloud({Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(4, 5, 6)});
	// The selection mixes a named set, two unnamed sets and a point cloud, so that naming, label
	// handling and output order are seen in a single run.
	OperationsSequenceAlgorithm algorithm(DataList{ct.get(), unnamed.get(), unnamedLabels.get(), &cloud});
	// The unnamed sets share the empty name: the first one's flag stands for both.
	EXPECT_EQ(algorithm.labelFlags(), (std::map<std::string, bool>{{"CT", false}, {"", false}}));

	algorithm.p_yamlText = kShiftText;
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);

	OwningDataList out = algorithm.takeOutput();
	// The field name is the set's own name or, if that is empty, a kind with a counter from 0. The
	// counter skips named sets: CT takes no number, so the second set is image_0. Output names put
	// "Output " before the field name.
	EXPECT_EQ(dataNames(out), (std::vector<std::string>{"Output CT", "Output image_0", "Output image_1", "Output pcl_0"}));
	// ASSERT leaves the test on a wrong size, because the checks below read the list by index.
	ASSERT_EQ(out.size(), 4);
	// Images are shifted unless they are targets: the unnamed label map is one by its modality.
	EXPECT_LT(distanceFromRamp(*static_cast<SharedImageSet*>(out.get(0)), 0, 1, 2), 1e-6);
	// The false flag under the empty name makes this an ordinary image, so its first pixel goes
	// from 100 to (100 + 1) / 2 = 50.5.
	EXPECT_LT(distanceFromRamp(*static_cast<SharedImageSet*>(out.get(1)), 100, 1, 2), 1e-6);
	// No shift and scale here: the expected first pixel is still 200, although the shared flag is
	// false.
	EXPECT_LT(distanceFromRamp(*static_cast<SharedImageSet*>(out.get(2)), 200), 1e-6);
	EXPECT_FALSE(isTarget(*static_cast<SharedImageSet*>(out.get(0))));
	EXPECT_TRUE(isTarget(*static_cast<SharedImageSet*>(out.get(2))));
	// The copies know their input.
	const auto* reference = static_cast<SharedImageSet*>(out.get(0))->components().get<ReferenceImageDataComponent>();
	ASSERT_NE(reference, nullptr);
	ASSERT_NE(reference->referenceImage(), nullptr);
	// Compares the frames themselves, not their pixels: the reference has to lead back to the
	// user's own image, not to an equal copy.
	EXPECT_EQ(reference->referenceImage()->get(0), ct->get(0));
	auto* points = dynamic_cast<PointCloud*>(out.get(3));
	ASSERT_NE(points, nullptr);
	EXPECT_EQ(points->size(), 2);

	// The user's data are untouched, and a second call gives fresh copies.
	EXPECT_LT(distanceFromRamp(*ct, 0), 1e-6);
	// The output was a target above while its input still isn't, so the tag was put on the copy
	// alone.
	EXPECT_FALSE(isTarget(*unnamedLabels));
	OwningDataList again = algorithm.takeOutput();
	ASSERT_EQ(again.size(), 4);
	// The first list still owns its sets at this point, so a different address proves a separate
	// copy and can't come from reused memory.
	EXPECT_NE(again.get(0), out.get(0));
	EXPECT_LT(distanceFromRamp(*static_cast<SharedImageSet*>(again.get(0)), 0, 1, 2), 1e-6);
	// No boxes were set, so the optional is empty.
	EXPECT_FALSE(algorithm.outputBoundingBoxes());
}

TEST_F(OperationsSequenceAlgorithmTest, InputDataFlagsDecideWhatIsALabel)
{
	auto labels = rampSet("Labels", 0, Data::LABEL);
	auto image = rampSet("Image", 100);
	auto tagged = rampSet("Tagged", 200);
	// Marks a set as target by its tag while its modality stays NA, the second way in which a set
	// can start out with a true flag.
	tagAsTarget(*tagged);
	OperationsSequenceAlgorithm algorithm(DataList{labels.get(), image.get(), tagged.get()});
	// The starting flags come from the data: true for the LABEL modality and for the target tag,
	// false otherwise. A std::map sorts by name, so the order differs from the selection.
	EXPECT_EQ(algorithm.labelFlags(), (std::map<std::string, bool>{{"Image", false}, {"Labels", true}, {"Tagged", true}}));

	Properties written;
	algorithm.configuration(&written);
	const Properties* group = written.subProperties("Input Data");
	ASSERT_NE(group, nullptr);
	// The parameters are written in the sorted order of the flags, not in the order of the
	// selection, which begins with Labels.
	EXPECT_EQ(group->paramNames(), (std::vector<std::string>{"Image", "Labels", "Tagged"}));
	EXPECT_EQ(group->paramType("Labels"), PropertiesDetail::Bool);
	EXPECT_EQ(group->paramLabel("Labels"), "Handle <b>Labels</b> as Label");
	EXPECT_EQ(written.paramText("section"), "preprocessing");

	// The label map goes in as an image, the plain image as a label; an unreadable flag counts as false.
	Properties flags;
	Properties* input = flags.addSubProperties("Input Data");
	input->setParam("Labels", false);
	input->setParam("Image", true);
	// Tagged starts with a true flag, so a false one afterwards shows that the unreadable text
	// replaced it and didn't leave the old value.
	input->setParam("Tagged", std::string("maybe"));
	// Matches no selected data. The flag is kept all the same, and the run below still gives three
	// outputs.
	input->setParam("Other", true);
	algorithm.configure(&flags);
	EXPECT_EQ(algorithm.labelFlags(),
	          (std::map<std::string, bool>{{"Image", true}, {"Labels", false}, {"Other", true}, {"Tagged", false}}));
	algorithm.p_yamlText = kShiftText;
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	OwningDataList out = algorithm.takeOutput();
	ASSERT_EQ(out.size(), 3);
	// Outputs follow the selection, not the sorted flags, so index 0 is Labels. Its flag is now
	// false, and it is shifted and halved despite its LABEL modality.
	EXPECT_LT(distanceFromRamp(*static_cast<SharedImageSet*>(out.get(0)), 0, 1, 2), 1e-6);
	// Image is now flagged as a label, so the operation leaves it alone and its first pixel stays
	// 100.
	EXPECT_LT(distanceFromRamp(*static_cast<SharedImageSet*>(out.get(1)), 100), 1e-6);
	EXPECT_LT(distanceFromRamp(*static_cast<SharedImageSet*>(out.get(2)), 200, 1, 2), 1e-6);

	// Defaults clear the flags entirely; they are not worked out again from the selected data.
	algorithm.configureDefaults();
	EXPECT_TRUE(algorithm.labelFlags().empty());
	EXPECT_EQ(algorithm.p_yamlText.value(), "");

	// Without input the group is not written.
	OperationsSequenceAlgorithm empty{DataList{}};
	// An algorithm without input has no flags to write, so a reader of the configuration must
	// expect a null group.
	Properties none;
	empty.configuration(&none);
	EXPECT_EQ(none.subProperties("Input Data"), nullptr);
}

TEST_F(OperationsSequenceAlgorithmTest, ASingleDataItemIsProcessedAsAWhole)
{
	DataItem item;
	// The set itself has no name; the element is found by its key "image".
	item.set("image", std::shared_ptr<SharedImageSet>(rampSet("", 0)));
	OperationsSequenceAlgorithm algorithm(DataList{&item});
	// Neither boxes nor flags apply to an item.
	algorithm.setBoundingBoxes(
	    std::make_unique<BoundingBoxSet>(BoundingBoxSet::Boxes{{{Box{Eigen::Vector3d(1, 1, 0), Eigen::Vector3d(2, 2, 1)}}}}));
	algorithm.p_yamlText = kShiftText;
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	// Boxes were set before the run, yet none come out, because an item is processed with just the
	// elements it holds.
	EXPECT_FALSE(algorithm.outputBoundingBoxes());

	OwningDataList out = algorithm.takeOutput();
	ASSERT_EQ(out.size(), 1);
	auto* processed = dynamic_cast<DataItem*>(out.get(0));
	ASSERT_NE(processed, nullptr);
	// A single element also shows that the boxes were not slipped into the item as an extra field.
	EXPECT_EQ(processed->elements().size(), 1u);
	const auto* image = processed->get<ImageElement>("image");
	ASSERT_NE(image, nullptr);
	EXPECT_LT(distanceFromRamp(*image->sis(), 0, 1, 2), 1e-6);
	// The input item still holds the plain ramp, so the operations worked on a copy of its image.
	EXPECT_LT(distanceFromRamp(*item.get<ImageElement>("image")->sis(), 0), 1e-6);
	// The result of an item can be taken once. The first call handed it over, so the second list
	// is empty, unlike with image sets, where each call gives new copies.
	EXPECT_EQ(algorithm.takeOutput().size(), 0);
}

TEST_F(OperationsSequenceAlgorithmTest, BoxesBecomeAFieldWhenTheirFirstChannelHoldsAny)
{
	auto image = rampSet("CT", 0);
	const Box box{Eigen::Vector3d(1, 1, 0), Eigen::Vector3d(2, 2, 1)};
	const struct
	{
		const char* what;
		// Nested as frame, then channel, then box. The first row is one frame with one channel of
		// two boxes. The last two rows do hold boxes, but in a later frame or channel, which is
		// not enough to create the field.
		BoundingBoxSet::Boxes boxes;
		bool field;
	} rows[] = {
	    {"two boxes", {{{box, box}}}, true},
	    {"no frame", {}, false},
	    {"a frame without channels", {{}, {{box}}}, false},
	    {"an empty first channel", {{{}, {box}}, {{box}}}, false},
	};
	for (const auto& row : rows)
	{
		// A new algorithm for each row, so boxes of an earlier row can't reach a later one.
		OperationsSequenceAlgorithm algorithm(DataList{image.get()});
		algorithm.setBoundingBoxes(std::make_unique<BoundingBoxSet>(row.boxes));
		// The run needs some valid sequence to succeed; this one has no setting that concerns
		// boxes.
		algorithm.p_yamlText = "- MakeFloat: {}\n";
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), Algorithm::Success) << row.what;
		const std::optional<BoundingBoxSet> boxes = algorithm.outputBoundingBoxes();
		// The size checks inside the if block depend on this one: for rows without a field the
		// optional is empty and must not be read.
		ASSERT_EQ(boxes.has_value(), row.field) << row.what;
		if (boxes)
		{
			ASSERT_EQ(boxes->boxes.size(), 1u);
			ASSERT_EQ(boxes->boxes[0].size(), 1u);
			ASSERT_EQ(boxes->boxes[0][0].size(), 2u);
			// Looks at the second of the two boxes, which a conversion that kept just the first
			// would lose.
			EXPECT_EQ(boxes->boxes[0][0][1].center, box.center);
			EXPECT_EQ(boxes->boxes[0][0][1].extent, box.extent);
		}
		// Boxes are no data of the output list.
		EXPECT_EQ(dataNames(algorithm.takeOutput()), std::vector<std::string>{"Output CT"}) << row.what;
	}
}

TEST_F(OperationsSequenceAlgorithmTest, TinyImagesTravelAsVectors)
{
	// One pixel with three channels that hold 0, 1 and 2, so a lost or reordered channel changes
	// the result.
	auto tiny = std::make_unique<SharedImageSet>(makeFloatImage(1, 1, 1, 3, [](int, int, int, int c) { return c; }));
	tiny->setName("v");
	OperationsSequenceAlgorithm algorithm(DataList{tiny.get()});
	// Intensity operations leave vectors alone; renaming shows that the field is there.
	algorithm.p_yamlText = "- Rename:\n    source: [v]\n    target: [w]\n";
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	OwningDataList out = algorithm.takeOutput();
	// The output name is built from the field name after the operations, not from the name of the
	// input set: v was renamed to w.
	ASSERT_EQ(dataNames(out), std::vector<std::string>{"Output w"});
	// The output is an image set again, with the three values still in their channels.
	EXPECT_LT(maxDifference(*static_cast<SharedImageSet*>(out.get(0))->get(0), [](int, int, int, int c) { return c; }), 1e-6);
}

TEST_F(OperationsSequenceAlgorithmTest, FailuresAreLoggedAndLeaveNoOutput)
{
	auto image = rampSet("CT", 0);
	// A valid file, so the row that gives both file and text fails because both are present and
	// not because of the file's content.
	const std::string file = write("ops.yaml", "preprocessing:\n  - MakeFloat: {}\n");
	const struct
	{
		const char* what;
		DataList data;
		std::string path, text;
		bool sequential;
		int status;
		// Part of the expected message, found anywhere in an entry. Some rows give just the
		// telling piece, such as the rejected phase value "sometimes".
		std::string message;
		int level;
	} rows[] = {
	    {"sequential mode",
	     {image.get()},
	     "",
	     kShiftText,
	     true,
	     Algorithm::SequentialModeOnly,
	     "Algorithm only running in sequential mode.",
	     Log::Info},
	    {"no input", {}, "", kShiftText, false, Algorithm::Error, "No input data has been selected", Log::Error},
	    {"no configuration", {image.get()}, "", "", false, Algorithm::Error, "Missing configuration", Log::Error},
	    {"file and text",
	     {image.get()},
	     file,
	     kShiftText,
	     false,
	     Algorithm::Error,
	     "Text and file configuration given. Please, provide only one.",
	     Log::Error},
	    {"unparsable text", {image.get()}, "", "- [unclosed", false, Algorithm::Error, "Yaml processing failed.", Log::Error},
	    {"unknown operation",
	     {image.get()},
	     "",
	     "- NoSuchOperation: {}\n",
	     false,
	     Algorithm::Error,
	     "Could not create operation sequence",
	     Log::Error},
	    {"bad phase", {image.get()}, "", "- MakeFloat:\n    phase: sometimes\n", false, Algorithm::Error, "sometimes", Log::Error},
	    {"failing operation",
	     {image.get()},
	     "",
	     "- Crop:\n    size: [40, 40, 1]\n    offset: [0, 0, 0]\n",
	     false,
	     Algorithm::Error,
	     "Failed to run operations: In OperationsSequence: [(0: CropOperation), ]\nError at operation 0: ",
	     Log::Error},
	};
	for (const auto& row : rows)
	{
		// Each row gets its own algorithm, so neither its status nor its output depends on the row
		// before.
		OperationsSequenceAlgorithm algorithm(row.data);
		// A successful run first: a failing one must not leave its output behind.
		if (!row.data.empty())
		{
			algorithm.setBoundingBoxes(
			    std::make_unique<BoundingBoxSet>(BoundingBoxSet::Boxes{{{Box{Eigen::Vector3d(1, 1, 0), Eigen::Vector3d(2, 2, 1)}}}}));
			// Text alone is set for this run. Path and text are both replaced afterwards, so a row
			// with an empty text really has no configuration.
			algorithm.p_yamlText = "- MakeFloat: {}\n";
			algorithm.compute();
			ASSERT_EQ(algorithm.status(), Algorithm::Success) << row.what;
			// Proves that there are boxes to lose; otherwise the check for missing boxes at the
			// end of the loop would pass without meaning.
			ASSERT_TRUE(algorithm.outputBoundingBoxes()) << row.what;
		}
		algorithm.p_configPath = row.path;
		algorithm.p_yamlText = row.text;
		algorithm.setSequentialMode(row.sequential);
		// Created after the successful run, so just the entries of the second compute() are
		// searched.
		Log::ScopedCapture capture;
		// The crop row fails here rather than while the sequence is built: 40 x 40 pixels don't
		// fit into the 4 x 3 image, and the message names operation 0.
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), row.status) << row.what;
		bool found = false;
		// Category, level and text must match in the same entry; a message with the right text at
		// the wrong level doesn't count.
		for (const auto& e : capture->entries())
			found |= e.category == kOperationsSequenceAlgorithmTestCategory && e.level == row.level &&
			         e.message.find(row.message) != std::string::npos;
		EXPECT_TRUE(found) << row.what << ": " << row.message;
		// Sequential mode is a refusal logged as information, not an error, so this row makes no
		// statement about earlier output.
		if (!row.sequential)
		{
			EXPECT_EQ(algorithm.takeOutput().size(), 0) << row.what;
			EXPECT_FALSE(algorithm.outputBoundingBoxes()) << row.what;
		}
	}
}

TEST_F(OperationsSequenceAlgorithmTest, TheSequenceIsBuiltOnceUntilItsConfigurationChanges)
{
	auto image = rampSet("CT", 0);
	auto other = rampSet("MR", 50);
	OperationsSequenceAlgorithm algorithm(DataList{image.get()});
	// The first operation is valid and the second unknown, so building the sequence fails and the
	// factory logs a line that can be counted.
	algorithm.p_yamlText = "- MakeFloat: {}\n- NoSuchOperation: {}\n";
	{
		Log::ScopedCapture capture;
		// How often the factory was asked: its own line, under "ML.Operation".
		const auto asked = [&]
		{
			int n = 0;
			for (const auto& e : capture->entries())
				n += e.category == "ML.Operation" && e.message.find("NoSuchOperation is not a registered") != std::string::npos;
			return n;
		};
		algorithm.compute();
		// The same configuration again: this run must reuse the failed sequence instead of asking
		// the factory a second time.
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Error);
		// The factory is asked once; the failed sequence stays and is reported, with its cause, by every run.
		EXPECT_EQ(asked(), 1);
		int reported = 0;
		// rfind with position 0 matches just at the start of the message, so entries that merely
		// contain the phrase are not counted.
		for (const auto& e : capture->entries())
			if (e.message.rfind("Could not create operation sequence: ", 0) == 0)
			{
				++reported;
				EXPECT_NE(e.message.find("NoSuchOperation is not a registered operation"), std::string::npos) << e.message;
			}
		// One report for each of the two runs, against a single request to the factory.
		EXPECT_EQ(reported, 2);
		// A new selection keeps the sequence.
		algorithm.setInputData(DataList{other.get()});
		algorithm.compute();
		// The third run used other data but the same text, so the count is still 1.
		EXPECT_EQ(asked(), 1);
	}
	// A changed text is read anew.
	algorithm.p_yamlText = kShiftText;
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	OwningDataList out = algorithm.takeOutput();
	// The selection set while the sequence was broken is still in force: the output comes from MR,
	// not from CT.
	ASSERT_EQ(dataNames(out), std::vector<std::string>{"Output MR"});
	EXPECT_LT(distanceFromRamp(*static_cast<SharedImageSet*>(out.get(0)), 50, 1, 2), 1e-6);
	// So is a changed configuration.
	Properties text;
	// Sets the text through the configuration, not through the parameter as before; both ways must
	// cause a rebuild.
	text.setParam("yamlText", std::string("- AdjustShiftScale:\n    shift: [0]\n    scale: [4]\n"));
	algorithm.configure(&text);
	algorithm.compute();
	out = algorithm.takeOutput();
	ASSERT_EQ(out.size(), 1);
	// The first pixel is 50 / 4 = 12.5. A sequence left over from the run before would give (50 +
	// 1) / 2 = 25.5.
	EXPECT_LT(distanceFromRamp(*static_cast<SharedImageSet*>(out.get(0)), 50, 0, 4), 1e-6);
}

TEST_F(OperationsSequenceAlgorithmTest, ReadsSectionsOfModelAndPipelineFiles)
{
	// Two lists of operations between other keys. Their shifts and scales differ, so the pixels
	// tell which section was run.
	const std::string model = write("model.yaml", "Version: 8\n"
	                                              "PreProcessing:\n"
	                                              "  - AdjustShiftScale:\n"
	                                              "      shift: [1]\n"
	                                              "      scale: [2]\n"
	                                              "Engine:\n"
	                                              "  Name: affine\n"
	                                              "PostProcessing:\n"
	                                              "  - AdjustShiftScale:\n"
	                                              "      shift: [0]\n"
	                                              "      scale: [4]\n");
	// The first preprocess entry has no operation_sequence and has to be passed over to reach the
	// second. The file also has a list at the top level, whose name has "Processing" in the
	// middle.
	const std::string pipeline = write("pipeline.yaml", "data:\n"
	                                                    "  loaders_configuration:\n"
	                                                    "    - datalist:\n"
	                                                    "        path: list.txt\n"
	                                                    "    - preprocess:\n"
	                                                    "        exec_phase: train\n"
	                                                    "    - preprocess:\n"
	                                                    "        operation_sequence:\n"
	                                                    "          - AdjustShiftScale:\n"
	                                                    "              shift: [3]\n"
	                                                    "              scale: [1]\n"
	                                                    "myProcessingSteps:\n"
	                                                    "  - MakeFloat: {}\n");
	// A training file that holds nothing but its pipeline, as most do.
	const std::string pipelineOnly = write("pipeline_only.yaml", "data:\n"
	                                                             "  loaders_configuration:\n"
	                                                             "    - datalist:\n"
	                                                             "        path: list.txt\n"
	                                                             "    - preprocess:\n"
	                                                             "        operation_sequence:\n"
	                                                             "          - AdjustShiftScale:\n"
	                                                             "              shift: [4]\n"
	                                                             "              scale: [2]\n");
	// A file whose only key is its section reads as that section.
	const std::string single = write("single.yaml", "PreProcessing:\n"
	                                                "  - AdjustShiftScale:\n"
	                                                "      shift: [2]\n"
	                                                "      scale: [3]\n");
	// Version and Engine are left out: not every top-level key is offered as a section.
	EXPECT_EQ(OperationsSequenceAlgorithm::getSections(model), (std::vector<std::string>{"PreProcessing", "PostProcessing"}));
	EXPECT_EQ(OperationsSequenceAlgorithm::getSections(single), (std::vector<std::string>{"PreProcessing"}));
	EXPECT_EQ(OperationsSequenceAlgorithm::getSections(std::string(QV_EXAMPLES_DIR) + "/pad_sequence.yaml"),
	          (std::vector<std::string>{"preprocessing"}));
	// The pipeline's own sequence is listed after the top-level section, although it comes first
	// in the file.
	EXPECT_EQ(OperationsSequenceAlgorithm::getSections(pipeline), (std::vector<std::string>{"myProcessingSteps", "operation_sequence"}));
	EXPECT_EQ(OperationsSequenceAlgorithm::getSections(pipelineOnly), (std::vector<std::string>{"operation_sequence"}));
	// A file that doesn't exist gives an empty list.
	EXPECT_TRUE(OperationsSequenceAlgorithm::getSections(folder.file("missing.yaml")).empty());

	// The text of a section is its list, which reads back as the same operations.
	EXPECT_EQ(OperationsSequenceAlgorithm::processingText(model, "Missing"), "");
	const std::string text = OperationsSequenceAlgorithm::processingText(model, "PostProcessing");
	EXPECT_EQ(text.find("PostProcessing"), std::string::npos) << text;
	const auto parsed = PropertiesYAML::createFromString(text);
	ASSERT_TRUE(parsed) << text;
	ASSERT_EQ(parsed->numSubProperties(), 1u) << text;
	EXPECT_EQ(parsed->subProperties()[0]->name(), "AdjustShiftScale");
	// A list of one value reads back as plain text: [4] becomes "4".
	EXPECT_EQ(parsed->subProperties()[0]->paramText("scale"), "4");

	auto image = rampSet("CT", 0);
	const struct
	{
		std::string path, section;
		// The shift and scale the chosen section should apply. For pixel (3, 2) with value 23,
		// PostProcessing of the model file gives 23 / 4 = 5.75 and the pipeline's sequence (23 +
		// 3) / 1 = 26.
		double shift, scale;
	} rows[] = {{model, "PostProcessing", 0, 4},
	            {model, "PreProcessing", 1, 2},
	            {pipeline, "operation_sequence", 3, 1},
	            {pipelineOnly, "operation_sequence", 4, 2},
	            {single, "PreProcessing", 2, 3},
	            // A file that holds nothing but the section (the default one) is that section.
	            {write("only.yaml", "preprocessing:\n  - AdjustShiftScale:\n      shift: [2]\n      scale: [1]\n"), "preprocessing", 2, 1},
	            // Without a section of the default name, the list run-sequence reads: a plain list, or the first section
	            // whose name contains "processing".
	            {write("plain.yaml", "- AdjustShiftScale:\n    shift: [5]\n    scale: [1]\n"), "preprocessing", 5, 1},
	            {write("post.yaml", "Version: 8\nPostProcessing:\n  - AdjustShiftScale:\n      shift: [6]\n      scale: [1]\n"),
	             "preprocessing", 6, 1}};
	for (const auto& row : rows)
	{
		OperationsSequenceAlgorithm algorithm(DataList{image.get()});
		algorithm.p_configPath = row.path;
		// Set for every row, including those that ask for "preprocessing" in a file without that
		// name, where the algorithm has to find the list another way.
		algorithm.p_section = row.section;
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), Algorithm::Success) << row.section;
		OwningDataList out = algorithm.takeOutput();
		ASSERT_EQ(out.size(), 1);
		EXPECT_LT(distanceFromRamp(*static_cast<SharedImageSet*>(out.get(0)), 0, row.shift, row.scale), 1e-6) << row.section;
	}

	// A section name other than the default must exist: here the algorithm refuses to run although
	// the file has two usable sections.
	OperationsSequenceAlgorithm missing(DataList{image.get()});
	missing.p_configPath = model;
	missing.p_section = "Validation";
	Log::ScopedCapture capture;
	missing.compute();
	EXPECT_EQ(missing.status(), Algorithm::Error);
	// Read before the next algorithm runs, so the messages collected below belong to the failed
	// run alone, even though the capture stays active until the end of the test.
	const auto entries = capture->entries();
	std::vector<std::string> messages;
	for (const auto& e : entries)
		if (e.category == kOperationsSequenceAlgorithmTestCategory)
			messages.push_back(e.message);

	// The example sequence of one section pads the image by 2 on each side of x and y.
	OperationsSequenceAlgorithm example(DataList{image.get()});
	// Sets no section, so this run relies on the default one.
	example.p_configPath = std::string(QV_EXAMPLES_DIR) + "/pad_sequence.yaml";
	example.compute();
	ASSERT_EQ(example.status(), Algorithm::Success);
	OwningDataList padded = example.takeOutput();
	ASSERT_EQ(padded.size(), 1);
	// The image is 4 wide and gets 2 on each side: 2 + 4 + 2 = 8.
	EXPECT_EQ(static_cast<SharedImageSet*>(padded.get(0))->get(0)->descriptor().width, 8);
	const auto singleText = PropertiesYAML::createFromString(OperationsSequenceAlgorithm::processingText(single, "PreProcessing"));
	ASSERT_TRUE(singleText);
	ASSERT_EQ(singleText->numSubProperties(), 1u);
	EXPECT_EQ(singleText->subProperties()[0]->paramText("scale"), "3");
	// The message names every top-level key of the file, not just those that getSections() offers,
	// with Version last although it is first in the file.
	const std::string refusal = "Yaml processing failed. '" + model +
	                            "' has no section 'Validation' (its sections: PreProcessing, Engine, PostProcessing, Version; choose one "
	                            "with the parameter section)";
	// Compares the whole list, so the cause has to be logged first by itself, then once more as
	// the reason why there is no sequence, with nothing else in this category.
	EXPECT_EQ(messages, (std::vector<std::string>{refusal, "Could not create operation sequence: " + refusal}));
}

TEST_F(OperationsSequenceAlgorithmTest, ProcessesSingleImagesInSequentialMode)
{
	auto image = rampSet("CT", 0);
	// Nothing is selected: in sequential mode the images arrive one at a time as arguments.
	OperationsSequenceAlgorithm algorithm(DataList{});
	DataComponentList components;
	tagAsTarget(*image); // any component travels with the image
	components.assign(image->components());

	algorithm.p_yamlText = kShiftText;
	{
		Log::ScopedCapture capture;
		// The mode is still off, so the call returns a null image and logs an error instead of
		// throwing. Callers have to check the first member.
		const auto refused = algorithm.processImage(*image->get(0), components);
		EXPECT_EQ(refused.first, nullptr);
		EXPECT_TRUE(capture->contains("Algorithm was not configured to run in sequential mode.", Log::Error));
	}

	algorithm.setSequentialMode(true);
	EXPECT_TRUE(algorithm.isSequentialMode());
	// No compute() is needed before this; processImage() uses the configured text directly.
	const auto result = algorithm.processImage(*image->get(0), components);
	ASSERT_NE(result.first, nullptr);
	// The image is shifted and halved even though its components carry the target tag, so pixel
	// (3, 2) goes from 23 to 24 / 2 = 12.
	EXPECT_LT(maxDifference(*result.first, [](int x, int y, int, int) { return (x + 10 * y + 1) / 2.0; }), 1e-6);
	// The one component passed in comes back with the image.
	EXPECT_EQ(result.second.size(), 1u);
	EXPECT_LT(distanceFromRamp(*image, 0), 1e-6);

	// Fields added after "image" leave "image" the result; without any image field there is none, and no error.
	algorithm.p_yamlText = "- AdjustShiftScale:\n    shift: [1]\n    scale: [2]\n- Copy:\n    source: [image]\n    target: [copy]\n"
	                       "- AdjustShiftScale:\n    apply_to: [copy]\n    shift: [5]\n    scale: [1]\n";
	// The changed text takes effect with this call. The first operation runs before the copy
	// exists and the last is limited to the copy, so pixel (0, 0) is 0.5 in "image" and 5.5 in
	// "copy"; the result must be 0.5.
	const auto withCopy = algorithm.processImage(*image->get(0), components);
	ASSERT_NE(withCopy.first, nullptr);
	EXPECT_LT(maxDifference(*withCopy.first, [](int x, int y, int, int) { return (x + 10 * y + 1) / 2.0; }), 1e-6);
	algorithm.p_yamlText = "- Remove:\n    apply_to: [image]\n";
	Log::ScopedCapture capture;
	// The sequence itself succeeds but leaves no image to return, so a null result here does not
	// mean failure, unlike the refused call at the start of the test.
	const auto removed = algorithm.processImage(*image->get(0), components);
	EXPECT_EQ(removed.first, nullptr);
	EXPECT_FALSE(capture->contains("", Log::Error));
}
