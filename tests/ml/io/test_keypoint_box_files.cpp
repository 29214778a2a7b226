/*
 * Checks how keypoint and box sets travel to JSON and property files and back, first through the
 * free reader and writer functions and then through the IO algorithms that wrap them. Most cases
 * put text or a set into a temporary folder, read it again, and compare the shape (points per
 * channel per frame), the coordinates and the log records. The functions answer unusable input
 * with an empty optional or an exception, while the algorithms turn both into an error status and
 * a log message. An algorithm built without data loads and one built with data saves, and in
 * either mode the location has to be set before compute().
 */
#include "host/files/Filesystem.h"
#include "host/files/PropertiesFile.h"
#include "host/core/Log.h"
#include "ml/io/AnnotationSetIoAlgorithm.h"
#include "ml/support/Exceptions.h"
#include "ml/io/KeypointsJson.h"
#include "ml/io/KeypointsPropertyFile.h"

#include "ml/fixtures/DataModelTestUtils.h"
#include "ml/fixtures/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;
using V = Eigen::Vector3d;

namespace
{
	/// Channel sizes of every frame, to compare shapes in one expectation.
	template <typename Frames> std::vector<std::vector<size_t>> shapeOf(const Frames& frames)
	{
		// The result is indexed as shape[frame][channel]. A frame with one point in its first
		// channel and none in its second gives {1, 0}, so empty channels and frames remain visible
		// in a comparison.
		std::vector<std::vector<size_t>> shape;
		for (const auto& frame : frames)
		{
			shape.emplace_back();
			for (const auto& channel : frame)
				shape.back().push_back(channel.size());
		}
		return shape;
	}

	std::string writeFile(const TempFolder& folder, const std::string& name, const std::string& text)
	{
		const std::string path = folder.file(name);
		// EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot
		// be used in a function that returns the path.
		EXPECT_TRUE(Filesystem::File::writeText(path, text));
		return path;
	}

	// The type is pasted in as raw JSON, so a caller can pass a number such as 2, an object such
	// as {"name":"liver"}, or a quoted string. The point lies on the x axis, so its x value alone
	// tells which entry it came from.
	std::string landmark(double x, int frame, const std::string& type)
	{
		return R"({"coordinates":{"worldSpace":[)" + std::to_string(x) + R"(,0,0]},"frame":)" + std::to_string(frame) + R"(,"type":)" +
		       type + "}";
	}
} // namespace

TEST(AnnotationJson, WrittenDocuments)
{
	// One frame with a filled and an empty channel. The empty one leaves no landmark entry and
	// survives only in the mapping, where channel index 0 is written as 1 and index 1 as 2.
	const KeypointSet keypoints(KeypointSet::Points{{{V(1, 2.5, -3)}, {}}});
	EXPECT_EQ(landmarksToJsonDocument(keypoints).dump(),
	          R"({"frames":1,"landmarks":[{"coordinates":{"worldSpace":[1.0,2.5,-3.0]},"frame":0,"type":0}],"mapping":{"0":1,"1":2}})");
	// A box is held as centre and extent but written as two corners, centre minus and plus half
	// the extent: (1,1,1) with (2,4,6) gives (0,-1,-2) and (2,3,4). It sits in the second channel,
	// hence type 1.
	const BoundingBoxSet boxes({{{}, {Box{V(1, 1, 1), V(2, 4, 6)}}}});
	EXPECT_EQ(boundingBoxesToJsonDocument(boxes).dump(),
	          R"({"boundingboxes":[{"coordinates":{"worldSpace":{"bottomRight":[2.0,3.0,4.0],"topLeft":[0.0,-1.0,-2.0]}},)"
	          R"("frame":0,"type":1}],"frames":1,"mapping":{"0":1,"1":2}})");
	// Without frames the three keys are still written, each with an empty or zero value.
	EXPECT_EQ(landmarksToJsonDocument(KeypointSet()).dump(), R"({"frames":0,"landmarks":[],"mapping":{}})");
}

TEST(AnnotationJson, FilesRoundTripWithFramesPaddedToTheLargestChannelCount)
{
	TempFolder folder;
	// The frames have three, zero and one channels. The reader gives each frame the largest count,
	// three, so the second comes back as {0, 0, 0} rather than as a frame without channels.
	const KeypointSet keypoints({{{V(1, 2, 3)}, {}, {V(0.1, 0.2, 0.3), V(4, 5, 6)}}, {}, {{V(-1, -2, -3)}}});
	ASSERT_TRUE(landmarksToJson(folder.file("k.json"), keypoints));
	const auto k = landmarksFromJson(folder.file("k.json"));
	ASSERT_TRUE(k);
	EXPECT_EQ(shapeOf(k->points), (std::vector<std::vector<size_t>>{{1, 0, 2}, {0, 0, 0}, {1, 0, 0}}));
	// Exact comparison also for fractions: the coordinates are written with enough digits to
	// restore the same doubles.
	EXPECT_EQ(k->points[0][2][0], V(0.1, 0.2, 0.3));
	EXPECT_EQ(k->points[2][0][0], V(-1, -2, -3));

	const BoundingBoxSet boxes({{{Box{V(0.1, 0.2, 0.3), V(1, 2, 3)}}}, {{}, {Box{V(5, 5, 5), V(0, 0, 0)}}}});
	ASSERT_TRUE(boundingBoxesToJson(folder.file("b.json"), boxes));
	const auto b = boundingBoxesFromJson(folder.file("b.json"));
	ASSERT_TRUE(b);
	EXPECT_EQ(shapeOf(b->boxes), (std::vector<std::vector<size_t>>{{1, 0}, {0, 1}}));
	// Approximate here, because centre and extent are recomputed from the written corners and
	// fractions such as 0.1 may be rounded on the way. The expected set has the second channel
	// that padding adds to frame 0.
	EXPECT_TRUE(b->isApprox(BoundingBoxSet({{{boxes.boxes[0][0][0]}, {}}, boxes.boxes[1]})));

	// A set without frames is written but reads back as nothing.
	ASSERT_TRUE(landmarksToJson(folder.file("empty.json"), KeypointSet()));
	EXPECT_FALSE(landmarksFromJson(folder.file("empty.json")));
	// A write that cannot happen is reported: no folder, or a folder in the file's place.
	EXPECT_FALSE(landmarksToJson(folder.file("missing-folder/k.json"), keypoints));
	// A folder with the target's name makes opening the file for writing fail although its parent
	// folder exists.
	ASSERT_TRUE(Filesystem::createDirectories(folder.file("taken.json")));
	EXPECT_FALSE(landmarksToJson(folder.file("taken.json"), keypoints));
	EXPECT_FALSE(boundingBoxesToJson(folder.file("taken.json"), boxes));
	EXPECT_FALSE(saveJsonDoc(folder.file("missing-folder/b.json"), boundingBoxesToJsonDocument(boxes)));
}

TEST(AnnotationJson, LandmarkReaderCases)
{
	TempFolder folder;
	struct Row
	{
		const char* what;
		// Complete text of the file to read, which may be invalid JSON on purpose.
		std::string text;
		std::vector<std::vector<size_t>> shape; ///< empty: nothing is read
		std::string error;                      ///< a record of the reader, when one is expected
		// An entry is named by its position in an array, as in entry [0], or by its key when the
		// list is an object, as in landmarks["b"]. Skipping one entry leaves the others readable.
		std::vector<std::string> skipped = {};  ///< the entries the report names as skipped
	};
	// Shared by two rows: an entry that lacks a field and an entry that is no object log the same
	// text, and only the report tells them apart.
	const std::string fieldsError = "Json object must contain the following fields: {'coordinates', 'frame', 'type'}. Did you export this "
	                                "json file from QuorvaneLabels?";
	// Mapping values count from 1: liver 2 and spleen 1 become channels 1 and 0, and frame 1, with
	// a liver only, gives {0, 1}. In a bare array numeric types are channel indices, so types 2
	// and 0 give {1, 0, 1}. Once a name has occurred, a number counts as a name too: a, 5 and b
	// take three channels, not six or more. A declared frame count of 4 yields four frames
	// although the only landmark is in frame 1.
	const std::vector<Row> rows = {
	    {"names mapped to channels",
	     R"({"mapping":{"liver":2,"spleen":1},"landmarks":[)" + landmark(1, 0, R"({"name":"liver"})") + "," +
	         landmark(2, 0, R"({"name":"spleen"})") + "," + landmark(3, 1, R"({"name":"liver"})") + "]}",
	     {{1, 1}, {0, 1}},
	     ""},
	    {"bare array of numeric types", "[" + landmark(1, 0, "2") + "," + landmark(2, 0, "0") + "]", {{1, 0, 1}}, ""},
	    {"names after numbers become names",
	     "[" + landmark(1, 0, R"({"name":"a"})") + "," + landmark(2, 0, "5") + "," + landmark(3, 0, R"({"name":"b"})") + "]",
	     {{1, 1, 1}},
	     ""},
	    {"frame count", R"({"frames":4,"mapping":{"0":1},"landmarks":[)" + landmark(1, 1, "0") + "]}", {{0}, {1}, {0}, {0}}, ""},
	    {"short worldSpace is skipped",
	     R"([{"coordinates":{"worldSpace":[1,2]},"frame":0,"type":0},)" + landmark(1, 0, "0") + "]",
	     {{1}},
	     "worldSpace field must be an array of size 3.",
	     {"entry [0]: its worldSpace holds 2 numbers, not 3"}},
	    {"entry without type",
	     R"([{"coordinates":{"worldSpace":[1,2,3]},"frame":0},)" + landmark(1, 1, "0") + "]",
	     {{0}, {1}},
	     fieldsError,
	     {"entry [0]: it has no 'type'"}},
	    {"object entries in key order",
	     R"({"mapping":[1],"landmarks":{"b":)" + landmark(2, 0, "0") + R"(,"a":)" + landmark(1, 0, "0") + "}}",
	     {{2}},
	     ""},
	    {"unreadable worldSpace", R"([{"coordinates":{"worldSpace":"x"},"frame":0,"type":0}])", {}, ""},
	    // What the document lacks, or what it is instead, follows the words that say it is invalid.
	    {"landmarks without mapping", R"({"landmarks":[]})", {}, "landmarks.json: it has no \"mapping\""},
	    {"neither object nor array", "17", {}, "landmarks.json: it holds a JSON number, not an object with \"mapping\" and \"landmarks\""},
	    {"mapping alone", R"({"mapping":{"0":1}})", {}, "it holds neither \"landmarks\" (keypoints) nor \"boundingboxes\" (boxes)"},
	    {"Slicer markups",
	     R"({"@schema":"https://example.org/markups-schema-v1.0.3.json#","markups":[{"type":"Fiducial","controlPoints":[]}]})",
	     {},
	     "it is a Slicer markups file, not a keypoint or box file of this system"},
	    {"mapping to no channel", R"({"mapping":{"0":0},"landmarks":[]})", {}, "the mapping of '0' is 0, not a channel from 1 to 65536"},
	    {"not JSON", "{nope", {}, "parse error"},
	    {"trailing comma", "[" + landmark(1, 0, "0") + ",]", {}, "parse error"},
	    {"number past a double", R"([{"coordinates":{"worldSpace":[1e400,0,0]},"frame":0,"type":0}])", {}, "number overflow parsing '1e400'"},
	    {"negative frame is skipped",
	     "[" + landmark(1, -1, "0") + "," + landmark(1, 0, "0") + "]",
	     {{1}},
	     "lies outside the frames",
	     {"entry [0]: its frame -1 lies outside the frames a set holds (0 to 1048575)"}},
	    {"entries of a document named by their list",
	     R"({"frames":1,"mapping":{"0":1},"landmarks":{"a":)" + landmark(1, 0, "0") + R"(,"b":7}})",
	     {{1}},
	     fieldsError,
	     {R"(entry landmarks["b"]: it is no object but 7)"}},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		const std::string path = writeFile(folder, "landmarks.json", row.text);
		// Created afresh in each pass and before the read, so the records checked below belong to
		// this row alone.
		Log::ScopedCapture capture;
		JsonReadReport report;
		const auto set = landmarksFromJson(path, &report);
		// An empty shape stands for a refused document, so this one comparison covers both
		// outcomes.
		EXPECT_EQ(set.has_value(), !row.shape.empty());
		// Compared for every row, so rows that list no skipped entries also prove that none was
		// reported, even where the whole document is refused.
		EXPECT_EQ(report.skipped, row.skipped);
		if (set)
		{
			EXPECT_EQ(shapeOf(set->points), row.shape);
		}
		// A row without an expected error makes no claim that the log stays empty; the loop below
		// still checks the category of whatever was logged.
		if (!row.error.empty())
		{
			EXPECT_TRUE(capture->contains(row.error, Log::Error));
		}
		for (const auto& e : capture->entries())
		{
			EXPECT_EQ(e.category, "ML.landmarksFromJson");
		}
	}

	// The shapes cannot show which point went where. Here the liver, x = 1, must be in channel 1
	// and the spleen, x = 2, in channel 0, although the liver comes first in the file.
	const auto liver = landmarksFromJson(writeFile(folder, "l.json", rows[0].text));
	EXPECT_EQ(liver->points[0][1][0], V(1, 0, 0));
	EXPECT_EQ(liver->points[0][0][0], V(2, 0, 0));

	Log::ScopedCapture capture;
	EXPECT_FALSE(landmarksFromJson(folder.file("nothing.json")));
	EXPECT_TRUE(capture->contains("Could not find file: " + folder.file("nothing.json"), Log::Error));
	// A name missing from a given mapping is not skipped like a malformed entry: the reader
	// throws, and callers have to be ready for that.
	const std::string kidney =
	    writeFile(folder, "k.json", R"({"mapping":{"liver":1},"landmarks":[)" + landmark(1, 0, R"({"name":"kidney"})") + "]}");
	// Caught by hand because the message is checked as well as the type. The failure after the
	// call is reached only if nothing was thrown.
	try
	{
		landmarksFromJson(kidney);
		ADD_FAILURE() << "no exception";
	}
	catch (const IOError& e)
	{
		EXPECT_STREQ(e.what(), "Point of type kidney not found in mapping");
	}
	// A type that is a plain string, neither a number nor an object with a name, lets the JSON
	// library's own exception out of the reader.
	EXPECT_THROW(landmarksFromJson(writeFile(folder, "t.json", "[" + landmark(1, 0, R"("two")") + "]")), nlohmann::json::exception);
}

TEST(AnnotationJson, AFileThatNeitherReaderTakesIsRefusedByTheReaderOfItsKind)
{
	// The reader that finds the other kind says so (and keypoint and box files are tried in turn, the other kind's
	// refusal passed over); a file of neither kind is the keypoint reader's to refuse.
	TempFolder folder;
	// The kind is recognised even where the text does not parse, as with a trailing comma or an
	// overflowing number, so these rows cannot rely on a finished document.
	const struct
	{
		const char* what;
		std::string text;
		bool keypoints; ///< whether the file is the keypoint reader's to refuse
	} cases[] = {
	    {"keypoints with a trailing comma", R"({"mapping":{"0":1},"landmarks":[1,]})", true},
	    {"boxes with a trailing comma", R"({"mapping":{"0":1},"boundingboxes":[1,]})", false},
	    {"keypoints with a number past a double", R"({"mapping":{"0":1e400},"landmarks":[]})", true},
	    {"boxes with a key given twice", R"({"mapping":{},"mapping":{},"boundingboxes":[]})", false},
	    {"keypoints without mapping", R"({"landmarks":[]})", true},
	    {"boxes without mapping", R"({"boundingboxes":[]})", false},
	    {"neither kind", R"({"mapping":{"0":1}})", true},
	    {"Slicer markups", R"({"markups":[]})", true},
	    {"no object", "17", true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		const std::string path = writeFile(folder, "file.json", c.text);
		Log::ScopedCapture capture;
		JsonReadReport points, boxes;
		// Both readers get the same file and both must refuse it; only the reports differ.
		EXPECT_FALSE(landmarksFromJson(path, &points));
		EXPECT_FALSE(boundingBoxesFromJson(path, &boxes));
		// Exactly one of the two flags is set for each file. A caller that tries both readers can
		// thus drop the refusal marked as the other kind and show the one that matters.
		EXPECT_EQ(points.otherKind, !c.keypoints);
		EXPECT_EQ(boxes.otherKind, c.keypoints);
	}
}

TEST(AnnotationJson, BoxReaderCases)
{
	TempFolder folder;
	// Takes the worldSpace value as raw JSON, so that corners can be shortened or left out. The
	// frame is fixed at 0.
	auto box = [](const std::string& worldSpace, const std::string& type = "0")
	{ return R"({"coordinates":{"worldSpace":)" + worldSpace + R"(},"frame":0,"type":)" + type + "}"; };
	// Corners in either order give the same box.
	const std::string path = writeFile(folder, "b.json",
	                                   "[" + box(R"({"topLeft":[0,-1,-2],"bottomRight":[2,3,4]})") + "," +
	                                       box(R"({"topLeft":[2,3,4],"bottomRight":[0,-1,-2]})", "1") + "]");
	const auto set = boundingBoxesFromJson(path);
	ASSERT_TRUE(set);
	ASSERT_EQ(shapeOf(set->boxes), (std::vector<std::vector<size_t>>{{1, 1}}));
	// From corners (0,-1,-2) and (2,3,4) the centre is their mean, (1,1,1), and the extent their
	// absolute difference, (2,4,6). Without the absolute value the swapped box in channel 1 would
	// have a negative extent.
	for (const auto& channel : set->boxes[0])
	{
		EXPECT_EQ(channel[0].center, V(1, 1, 1));
		EXPECT_EQ(channel[0].extent, V(2, 4, 6));
	}

	Log::ScopedCapture capture;
	// The first box has a corner of two numbers and is dropped; the second is kept, so one box
	// remains in channel 0.
	const auto skipped = boundingBoxesFromJson(writeFile(folder, "s.json",
	                                                     "[" + box(R"({"topLeft":[0,0],"bottomRight":[1,1,1]})") + "," +
	                                                         box(R"({"topLeft":[0,0,0],"bottomRight":[1,1,1]})") + "]"));
	ASSERT_TRUE(skipped);
	EXPECT_EQ(shapeOf(skipped->boxes), (std::vector<std::vector<size_t>>{{1}}));
	EXPECT_TRUE(capture->contains("'topLeft' and 'bottomRight' fields must be arrays of size 3.", Log::Error));
	EXPECT_EQ(capture->entries().back().category, "ML.boundingBoxesFromJson");
	// The two corners differ when absent: without topLeft the reader returns nothing, without
	// bottomRight the JSON library's exception reaches the caller.
	EXPECT_FALSE(boundingBoxesFromJson(writeFile(folder, "n.json", "[" + box(R"({"bottomRight":[1,1,1]})") + "]")));
	EXPECT_THROW(boundingBoxesFromJson(writeFile(folder, "m.json", "[" + box(R"({"topLeft":[0,0,0]})") + "]")), nlohmann::json::exception);
}

TEST(AnnotationPropertyFiles, RoundTripAndBlockWalk)
{
	TempFolder folder;
	// Frame 1 has one channel fewer than frame 0. As with JSON, reading pads it, which is why the
	// set expected below has an additional empty channel there.
	const KeypointSet keypoints({{{V(1, 2, 3)}, {}, {V(4, 5, 6)}}, {{}, {V(7, 8, 9)}}});
	ASSERT_TRUE(saveKeypoints(keypoints, folder.file("k.txt")));
	const auto k = loadKeypoints(folder.file("k.txt"));
	ASSERT_TRUE(k);
	EXPECT_TRUE(k->isEqual(KeypointSet({{{V(1, 2, 3)}, {}, {V(4, 5, 6)}}, {{}, {V(7, 8, 9)}, {}}})));

	const BoundingBoxSet boxes({{{Box{V(1, 1, 1), V(2, 4, 6)}}}});
	ASSERT_TRUE(saveBoundingBoxes(boxes, folder.file("b.xml")));
	const auto b = loadBoundingBoxes(folder.file("b.xml"));
	ASSERT_TRUE(b);
	EXPECT_TRUE(b->isEqual(boxes));

	// Builds one block as a property file stores a point. The world position repeats type and
	// frame as its x and y.
	auto point = [](int type, int frame, bool withWorld = true)
	{
		Properties p;
		p.setParam("type", type);
		p.setParam("frame", frame);
		if (withWorld)
			p.setParam("world", V(type, frame, 0));
		return p;
	};
	// Writes blocks under freely chosen names, which saveKeypoints would not produce: gaps,
	// missing fields and bad indices.
	auto fileOf = [&](const std::string& name, const std::vector<std::pair<std::string, Properties>>& blocks)
	{
		Properties tree;
		for (const auto& [blockName, block] : blocks)
		{
			Properties* child = tree.addSubProperties(block);
			// The name is what the reader looks for when it walks the blocks "0", "1" and so on,
			// so it must be set on the child inside the tree before saving.
			child->setName(blockName);
		}
		EXPECT_TRUE(PropertiesFile::save(tree, folder.file(name)));
		return folder.file(name);
	};
	// Blocks 0, 1, 3: the walk stops at the missing 2.
	const auto gap = loadKeypoints(fileOf("gap.xml", {{"0", point(0, 0)}, {"1", point(1, 0)}, {"3", point(0, 0)}}));
	ASSERT_TRUE(gap);
	EXPECT_EQ(shapeOf(gap->points), (std::vector<std::vector<size_t>>{{1, 1}}));
	// Types 0 and 2, both in frame 1, call for three channels and two frames: the unused frame 0
	// and channel 1 are filled in empty.
	const auto sparse = loadKeypoints(fileOf("sparse.xml", {{"0", point(0, 1)}, {"1", point(2, 1)}}));
	ASSERT_TRUE(sparse);
	EXPECT_EQ(shapeOf(sparse->points), (std::vector<std::vector<size_t>>{{0, 0, 0}, {1, 0, 1}}));
	// No blocks at all is a valid, empty set here, unlike a JSON file without frames, which reads
	// as nothing.
	EXPECT_EQ(loadKeypoints(fileOf("none.xml", {}))->size(), 0);
	// One block without its world position refuses the file as a whole.
	EXPECT_FALSE(loadKeypoints(fileOf("noworld.xml", {{"0", point(0, 0, false)}})));
	{
		// A negative type or frame is refused with a message, never used as an index.
		Log::ScopedCapture capture;
		EXPECT_FALSE(loadKeypoints(fileOf("negative.xml", {{"0", point(-1, 0)}})));
		EXPECT_TRUE(capture->contains("has frame 0 and type -1; both must be indices from 0", Log::Error));
		EXPECT_FALSE(loadBoundingBoxes(fileOf("negative-frame.xml", {{"0", point(0, -3)}})));
		EXPECT_TRUE(capture->contains("has frame -3 and type 0", Log::Error));
		// An index can also be too large: accepting this frame would mean creating two billion
		// empty frames before it.
		EXPECT_FALSE(loadKeypoints(fileOf("huge.xml", {{"0", point(0, 2000000000)}})));
	}
	Log::ScopedCapture quiet;
	// Valid JSON, but no property file, and this reader does not fall back to the JSON one.
	EXPECT_FALSE(loadKeypoints(writeFile(folder, "json.txt", "[]")));
}

TEST(AnnotationIoAlgorithms, LoadSaveAndMessages)
{
	TempFolder folder;
	// One frame with one channel leaves nothing to pad, and the box corners are whole numbers, so
	// the loaded sets can be compared exactly.
	const KeypointSet keypoints(KeypointSet::Points{{{V(1, 2, 3)}}});
	const BoundingBoxSet boxes({{{Box{V(1, 1, 1), V(2, 2, 2)}}}});
	ASSERT_TRUE(landmarksToJson(folder.file("landmarks.json"), keypoints));
	ASSERT_TRUE(boundingBoxesToJson(folder.file("boxes.json"), boxes));
	ASSERT_TRUE(saveKeypoints(keypoints, folder.file("landmarks.txt")));
	ASSERT_TRUE(saveKeypoints(keypoints, folder.file("landmarks.xml")));
	// The same JSON under two extensions: .dat is unknown to the loader and is read as JSON, while
	// .txt is taken for a property file and fails.
	writeFile(folder, "landmarks.dat", landmarksToJsonDocument(keypoints).dump());
	writeFile(folder, "json.txt", landmarksToJsonDocument(keypoints).dump());
	writeFile(folder, "broken", "{");
	writeFile(folder, "broken.json", "{");
	writeFile(folder, "broken.xml", "{");

	struct Row
	{
		std::string file;
		bool boxes;
		// The braces are filled with the full path of the file when the message is compared.
		std::string error; ///< empty: loads
	};
	const std::vector<Row> rows = {
	    {"landmarks.json", false, ""},
	    {"landmarks.txt", false, ""},
	    {"landmarks.xml", false, ""},
	    {"landmarks.dat", false, ""},
	    {"boxes.json", true, ""},
	    {"json.txt", false, "Could not load Keypoints from txt property file '{}'"},
	    {"broken", false, "Could not load Keypoints from file '{}'"},
	    {"broken.json", false, "Could not load Keypoints from json file '{}'"},
	    {"broken.xml", false, "Could not load Keypoints from xml file '{}'"},
	    {"absent.json", false, "Input file '{}' doesn't exist"},
	    {"json.txt", true, "Could not load BoundingBoxSet from txt property file '{}'"},
	    {"broken", true, "Could not load BoundingBoxSet from file '{}'"},
	    {"broken.json", true, "Could not load BoundingBoxSet from json file '{}'"},
	    {"absent.json", true, "Input file '{}' doesn't exist"},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.file + (row.boxes ? " as boxes" : " as keypoints"));
		// Held by the base class so that both kinds go through the same checks. Built without
		// data, the algorithms are in load mode.
		std::unique_ptr<IoAlgorithm> algorithm;
		if (row.boxes)
			algorithm = std::make_unique<BoundingBoxSetIoAlgorithm>();
		else
			algorithm = std::make_unique<KeypointSetIoAlgorithm>();
		const std::string path = folder.file(row.file);
		algorithm->setLocation(path);
		Log::ScopedCapture capture;
		algorithm->compute();
		if (row.error.empty())
		{
			EXPECT_EQ(algorithm->status(), Algorithm::Success);
			OwningDataList output = algorithm->takeOutput();
			ASSERT_EQ(output.size(), 1);
			if (row.boxes)
			{
				// The cast is to a reference, so an output of the wrong type throws and fails the
				// test instead of giving a null pointer.
				EXPECT_TRUE(dynamic_cast<BoundingBoxSet&>(*output.get(0)).isEqual(boxes));
			}
			else
			{
				EXPECT_TRUE(dynamic_cast<KeypointSet&>(*output.get(0)).isEqual(keypoints));
			}
			// Taking the output hands it over, so a second call finds nothing left.
			EXPECT_TRUE(algorithm->takeOutput().empty());
			continue;
		}
		EXPECT_EQ(algorithm->status(), Algorithm::Error);
		EXPECT_TRUE(algorithm->takeOutput().empty());
		// The pattern comes from the table at run time, so it needs fmt::runtime to pass the
		// compile-time check of format strings.
		const std::string message = fmt::format(fmt::runtime(row.error), path);
		const std::string category = row.boxes ? "ML.BoundingBoxSetIoAlgorithm" : "ML.KeypointSetIoAlgorithm";
		// Counted rather than searched for, because a failure must be logged once and not repeated
		// by another layer. The records of the readers have other categories and do not count.
		int found = 0;
		for (const auto& e : capture->entries())
			// The reader's cause, where it names one, follows the message.
			found += e.message.rfind(message, 0) == 0 && e.category == category && e.level == Log::Error;
		EXPECT_EQ(found, 1);
	}

	// Saving writes JSON whatever the extension, and creates the file.
	KeypointSetIoAlgorithm saver(&keypoints);
	saver.setLocation(folder.file("saved.txt"));
	saver.compute();
	EXPECT_EQ(saver.status(), Algorithm::Success);
	// Reading with the JSON reader proves the content, since a property file under this .txt name
	// would be refused.
	EXPECT_TRUE(landmarksFromJson(folder.file("saved.txt"))->isEqual(keypoints));
	EXPECT_TRUE(saver.takeOutput().empty());

	// The algorithm is already built with its input, because the input given at construction is
	// what selects saving.
	struct SaveRow
	{
		std::unique_ptr<IoAlgorithm> algorithm;
		std::string location;
		std::string error;
	};
	// Filled by push_back because a row owns a unique_ptr and cannot be copied, which an
	// initializer list would require.
	std::vector<SaveRow> saves;
	// An explicit null input still means saving, unlike the default constructor, and is reported
	// only when compute() runs.
	saves.push_back({std::make_unique<KeypointSetIoAlgorithm>(nullptr), folder.file("x.json"), "Input is nullptr."});
	saves.push_back({std::make_unique<BoundingBoxSetIoAlgorithm>(nullptr), folder.file("x.json"), "Input is nullptr."});
	// The folder "no" is never created, so the file cannot be opened and the writer's false
	// becomes this message.
	saves.push_back({std::make_unique<KeypointSetIoAlgorithm>(&keypoints), folder.file("no/x.json"),
	                 "Could not save KeypointSet to " + folder.file("no/x.json") + "."});
	saves.push_back({std::make_unique<BoundingBoxSetIoAlgorithm>(&boxes), folder.file("no/x.json"),
	                 "Could not save BoundingBoxSet to " + folder.file("no/x.json") + "."});
	for (SaveRow& row : saves)
	{
		SCOPED_TRACE(row.error);
		Log::ScopedCapture capture;
		row.algorithm->setLocation(row.location);
		row.algorithm->compute();
		EXPECT_EQ(row.algorithm->status(), Algorithm::Error);
		EXPECT_TRUE(capture->contains(row.error, Log::Error));
	}

	// Quiet algorithms keep their own records to themselves; exceptions of the readers become failures.
	KeypointSetIoAlgorithm quiet;
	quiet.setQuiet(true);
	quiet.setLocation(
	    writeFile(folder, "kidney.json", R"({"mapping":{"liver":1},"landmarks":[)" + landmark(1, 0, R"({"name":"kidney"})") + "]}"));
	Log::ScopedCapture capture;
	// The reader throws on the unmapped name, as checked above for the plain function; compute()
	// has to catch it and leave only the error status.
	EXPECT_NO_THROW(quiet.compute());
	EXPECT_EQ(quiet.status(), Algorithm::Error);
	EXPECT_TRUE(capture->entries().empty());
	KeypointSetIoAlgorithm loud;
	// The same file without the quiet flag: the text of the caught exception now reaches the log.
	loud.setLocation(folder.file("kidney.json"));
	loud.compute();
	EXPECT_TRUE(capture->contains("Point of type kidney not found in mapping", Log::Error));
}

TEST(AnnotationIoAlgorithms, PointCloudsAreSavedAsTheirKeypoints)
{
	// Two clouds, as an algorithm that finds landmarks hands them out: each a frame, labels 1 and 2 channels 0 and 1.
	PointCloud first({V(1, 2, 3), V(4, 5, 6)});
	// One label per point, in the order of the points: (1,2,3) goes to channel 0 and (4,5,6) to
	// channel 1.
	first.setLabels({1, 2});
	PointCloud second({V(7, 8, 9)});
	second.setLabels({1});
	Algorithm* created = nullptr;
	ASSERT_TRUE(KeypointSetIoAlgorithm::createCompatible(DataList{&first, &second}, &created));
	// The factory hands out a raw pointer that the caller owns, so it is wrapped at once. A type
	// other than an IO algorithm would give null and stop at the next check.
	std::unique_ptr<IoAlgorithm> saver(dynamic_cast<IoAlgorithm*>(created));
	ASSERT_NE(saver, nullptr);
	TempFolder folder;
	saver->setLocation(folder.file("clouds.json"));
	saver->compute();
	ASSERT_EQ(saver->status(), Algorithm::Success);
	const std::optional<KeypointSet> read = AnnotationSetIoTraits<KeypointSet>::loadJson(folder.file("clouds.json"));
	ASSERT_TRUE(read);
	// The second cloud has only label 1, so its frame holds one point in channel 0 and an empty
	// channel 1.
	EXPECT_EQ(shapeOf(read->points), (std::vector<std::vector<size_t>>{{1, 1}, {1, 0}}));
	EXPECT_EQ(read->points[0][1][0], V(4, 5, 6));
	EXPECT_EQ(read->points[1][0][0], V(7, 8, 9));
}

TEST(AnnotationIoAlgorithms, CompatibilityAndExtensions)
{
	KeypointSet a, b;
	BoundingBoxSet box;
	PointCloud cloud({V(1, 2, 3)}), other({V(4, 5, 6)});
	auto images = makeSet(1, 2, 2);
	struct Row
	{
		DataList data;
		bool compatible;
		// Read only for compatible rows; the 0 in the others is a filler.
		int mode;
	};
	// No data means loading. One keypoint set is enough for saving even with an image beside it,
	// but two are refused because a file takes one set, and images or boxes alone offer nothing to
	// save.
	const std::vector<Row> rows = {
	    {{}, true, IoAlgorithm::LOAD},
	    {{&a, images.get()}, true, IoAlgorithm::SAVE},
	    {{&a, &b}, false, 0},
	    {{images.get()}, false, 0},
	    {{&box}, false, 0},
	    // Point clouds alone are saved as one keypoint set; beside anything else they are not.
	    {{&cloud}, true, IoAlgorithm::SAVE},
	    {{&cloud, &other}, true, IoAlgorithm::SAVE},
	    {{&cloud, images.get()}, false, 0},
	};
	for (const Row& row : rows)
	{
		Algorithm* created = nullptr;
		// A null second argument only asks whether the data fits, without creating anything. Both
		// forms of the call must agree.
		EXPECT_EQ(KeypointSetIoAlgorithm::createCompatible(row.data, nullptr), row.compatible);
		EXPECT_EQ(KeypointSetIoAlgorithm::createCompatible(row.data, &created), row.compatible);
		// Stays empty for refused data, since the factory then leaves the pointer at null;
		// otherwise it frees the algorithm at the end of the pass.
		std::unique_ptr<Algorithm> owned(created);
		EXPECT_EQ(owned != nullptr, row.compatible);
		if (owned)
		{
			EXPECT_EQ(dynamic_cast<IoAlgorithm&>(*owned).ioMode(), row.mode);
		}
	}
	Algorithm* boxSaver = nullptr;
	ASSERT_TRUE(BoundingBoxSetIoAlgorithm::createCompatible(DataList{&box}, &boxSaver));
	std::unique_ptr<Algorithm> owned(boxSaver);
	EXPECT_EQ(dynamic_cast<IoAlgorithm&>(*owned).supportedFileExtensions(), std::vector<std::string>{"json"});
	// Loading accepts property files as well, while saving offers JSON alone, so the list depends
	// on the mode.
	EXPECT_EQ(KeypointSetIoAlgorithm().supportedFileExtensions(), (std::vector<std::string>{"json", "txt"}));
	EXPECT_EQ(KeypointSetIoAlgorithm(&a).supportedFileExtensions(), std::vector<std::string>{"json"});
}

TEST(AnnotationIoAlgorithms, PointCloudsAreSavedAsKeypointSets)
{
	TempFolder folder;
	// No labels this time, so the assignment to channels is left to the conversion that the
	// expected set below is built with.
	PointCloud first({V(1, 2, 3), V(4, 5, 6)}), second({V(7, 8, 9)});
	Algorithm* created = nullptr;
	ASSERT_TRUE(KeypointSetIoAlgorithm::createCompatible(DataList{&first, &second}, &created));
	std::unique_ptr<Algorithm> saver(created);
	const std::string path = folder.file("clouds.json");
	dynamic_cast<IoAlgorithm&>(*saver).setLocation(path);
	saver->compute();
	ASSERT_EQ(saver->status(), Algorithm::Success);

	// Read back: one frame per cloud, as KeypointSet's conversion makes them.
	const KeypointSet expected = KeypointSet::pointCloudsToKeypoints(std::vector<const PointCloud*>{&first, &second});
	KeypointSetIoAlgorithm loader;
	loader.setLocation(path);
	loader.compute();
	ASSERT_EQ(loader.status(), Algorithm::Success);
	// The loaded set is moved out of the temporary output list into its own pointer, so it
	// outlives that list.
	std::unique_ptr<KeypointSet> loaded = loader.takeOutput().extractFirst<KeypointSet>();
	ASSERT_NE(loaded, nullptr);
	EXPECT_EQ(loaded->points, expected.points);
}
