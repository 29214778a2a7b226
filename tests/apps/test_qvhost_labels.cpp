// Label maps that the operations take: run-sequence's --target files and ML.OperationsSequence's --label files keep
// every value (16-bit label numbers, signed and float maps), narrowed only where no value changes.
#include "QvHostFixture.h"

#include <cstdint>

TEST_F(QvHost, LabelNumbersBeyond255AreReplacedOnEveryRoad)
{
	// A FreeSurfer-style map: label numbers far beyond 255, in the 16-bit NIfTI file most tools write.
	writeImage<uint16_t>("l16.mha", "2 2 1", {0, 300, 1000, 1});
	ASSERT_EQ(run({"convert", path("l16.mha"), path("l16.nii.gz")}).status, 0);
	writeBytes("image.mha", "2 2 1", {10, 20, 30, 40});
	std::ofstream(path("replace.yaml")) << "- ReplaceLabelsValues: {old_values: [300, 1000], new_values: [7, 9]}\n";
	const struct
	{
		const char* what;
		std::vector<std::string> args;
	} roads[] = {
	    {"run-sequence",
	     {"run-sequence", path("replace.yaml"), "--field", "image=" + path("image.mha"), "--target", "label=" + path("l16.nii.gz"), "--out",
	      "label=" + path("out.mha")}},
	    {"ML.OperationsSequence",
	     {"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + path("replace.yaml"), "--label", path("l16.nii.gz"), "--out",
	      path("out.mha")}},
	};
	for (const auto& road : roads)
	{
		const Result r = run(road.args);
		ASSERT_EQ(r.status, 0) << road.what << ": " << r.err;
		const std::string out = readFile(path("out.mha"));
		EXPECT_NE(out.find("ElementType = MET_USHORT\n"), std::string::npos) << road.what << ": " << out;
		EXPECT_EQ(pixelsOf<uint16_t>(out), (std::vector<uint16_t>{0, 7, 9, 1})) << road.what;
		fs::remove(path("out.mha"));
	}
}

TEST_F(QvHost, ATargetIsNarrowedOnlyWhereEveryValueStays)
{
	// Another integer type, or floats holding whole numbers, become 16 bits within 0 to 65535 (8 bits only when the
	// file is 8-bit itself); any other map reaches the operation as the file holds it, and an operation that cannot
	// take it says so.
	writeBytes("image.mha", "2 2 1", {10, 20, 30, 40});
	std::ofstream(path("replace.yaml")) << "- ReplaceLabelsValues: {old_values: [2], new_values: [5]}\n";
	const std::string refused = "ReplaceLabelsValuesOperation - Input must be unsigned byte or unsigned short. Got ";
	const struct
	{
		std::string file;
		const char* elementType; ///< of the result; empty when refused
		std::vector<double> values;
		std::string message;
	} cases[] = {
	    {writeImage<int8_t>("s8.mha", "2 2 1", {0, 1, 2, 1}), "MET_UCHAR", {0, 1, 5, 1}, ""},
	    {writeImage<int16_t>("s16.mha", "2 2 1", {0, 1, 2, 300}), "MET_USHORT", {0, 1, 5, 300}, ""},
	    {writeImage<int32_t>("s32.mha", "2 2 1", {0, 1, 2, 65535}), "MET_USHORT", {0, 1, 5, 65535}, ""},
	    {writeImage<float>("whole.mha", "2 2 1", {0, 1, 2, 2}), "MET_USHORT", {0, 1, 5, 5}, ""},
	    {writeImage<int16_t>("negative.mha", "2 2 1", {0, -1, 2, 1}), "", {}, refused + "Short (signed 16-bit) pixels in field 'label'"},
	    {writeImage<int32_t>("large.mha", "2 2 1", {0, 1, 2, 65536}), "", {}, refused + "Int (signed 32-bit) pixels in field 'label'"},
	    {writeImage<float>("fraction.mha", "2 2 1", {0, 0.5f, 2, 1}), "", {}, refused + "Float (32-bit float) pixels in field 'label'"},
	};
	for (const auto& c : cases)
	{
		const std::vector<std::string> args = {"run-sequence", path("replace.yaml"), "--field", "image=" + path("image.mha"),
		                                       "--target",     "label=" + c.file,    "--out",   "label=" + path("out.mha")};
		if (!c.message.empty())
		{
			// The field is named with the file it was read from.
			expectRefusal(args, c.message + " (field 'label' read from --target '" + c.file + "')", files(), c.file);
			continue;
		}
		const Result r = run(args);
		ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
		const std::string out = readFile(path("out.mha"));
		EXPECT_NE(out.find("ElementType = " + std::string(c.elementType) + "\n"), std::string::npos) << c.file << ": " << out;
		std::vector<double> values;
		if (std::string(c.elementType) == "MET_UCHAR")
			for (uint8_t v : pixelsOf<uint8_t>(out))
				values.push_back(v);
		else
			for (uint16_t v : pixelsOf<uint16_t>(out))
				values.push_back(v);
		EXPECT_EQ(values, c.values) << c.file;
		fs::remove(path("out.mha"));
	}
}

namespace
{
	/// The two roads by which a label map reaches the operations of a sequence file: run-sequence's --target into the
	/// field "label", and ML.OperationsSequence's --label into the field named after the file.
	struct Road
	{
		std::vector<std::string> args;
		std::string field;  ///< the field the map is read into
		std::string origin; ///< the option and file it is read from, as messages name them
	};

	std::vector<Road> roads(const std::string& sequence, const std::string& image, const std::string& map, const std::string& out)
	{
		const std::string stem = fs::path(map).stem().string();
		return {{{"run-sequence", sequence, "--field", "image=" + image, "--target", "label=" + map, "--out", "label=" + out},
		         "label",
		         "--target '" + map + "'"},
		        {{"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + sequence, "--label", map, "--out", out},
		         stem,
		         "--label '" + map + "'"}};
	}
} // namespace

TEST_F(QvHost, ALabelMapKeepsTheRoomItsFileHad)
{
	// Labels 0 and 1 in files of several pixel types, label 1 renumbered 3000: a file with room for 3000 keeps it,
	// only an 8-bit file is 8-bit, and its refusal names the field and the file it was read from.
	writeBytes("image.mha", "2 2 1", {10, 20, 30, 40});
	std::ofstream(path("renumber.yaml")) << "- ReplaceLabelsValues: {old_values: [1], new_values: [3000]}\n";
	const std::string refused = "[ML.ReplaceLabelsValuesOperation] Value 3000 of 'new_values' lies outside the range of the label map's "
	                            "pixel type (0 to 255) in field '";
	const struct
	{
		std::string map;
		bool fits; ///< whether 3000 fits the map as it is taken
	} maps[] = {
	    {writeImage<int16_t>("s16.mha", "2 2 1", {0, 1, 1, 0}), true},
	    {writeImage<int32_t>("s32.mha", "2 2 1", {0, 1, 1, 0}), true},
	    {writeImage<float>("f32.mha", "2 2 1", {0, 1, 1, 0}), true},
	    {writeImage<double>("f64.mha", "2 2 1", {0, 1, 1, 0}), true},
	    {writeImage<uint16_t>("u16.mha", "2 2 1", {0, 1, 1, 0}), true},
	    {writeImage<int8_t>("s8.mha", "2 2 1", {0, 1, 1, 0}), false},
	    {writeImage<uint8_t>("u8.mha", "2 2 1", {0, 1, 1, 0}), false},
	};
	const std::vector<std::string> inputs = files();
	for (const auto& m : maps)
		for (const Road& road : roads(path("renumber.yaml"), path("image.mha"), m.map, path("out.mha")))
		{
			SCOPED_TRACE(m.map + " " + road.args[0]);
			if (!m.fits)
			{
				expectRefusal(road.args, refused + road.field + "' (field '" + road.field + "' read from " + road.origin + ")", inputs,
				              m.map);
				continue;
			}
			const Result r = run(road.args);
			ASSERT_EQ(r.status, 0) << r.err;
			const std::string out = readFile(path("out.mha"));
			EXPECT_NE(out.find("ElementType = MET_USHORT\n"), std::string::npos) << out;
			EXPECT_EQ(pixelsOf<uint16_t>(out), (std::vector<uint16_t>{0, 3000, 3000, 0}));
			fs::remove(path("out.mha"));
		}
}

TEST_F(QvHost, ALabelReplacedTwiceMustBecomeOneValue)
{
	// An old value listed twice with two new values would keep the first in silence: refused, naming it; listed
	// twice alike, it is one replacement.
	writeBytes("image.mha", "2 2 1", {10, 20, 30, 40});
	const std::string map = writeImage<uint16_t>("aseg.mha", "2 2 1", {0, 2001, 2001, 7});
	std::ofstream(path("twice.yaml")) << "- ReplaceLabelsValues: {old_values: [2001, 7, 2001], new_values: [1, 3, 2]}\n";
	std::ofstream(path("alike.yaml")) << "- ReplaceLabelsValues: {old_values: [2001, 7, 2001], new_values: [1, 3, 1]}\n";
	const std::vector<std::string> inputs = files();
	for (const Road& road : roads(path("twice.yaml"), path("image.mha"), map, path("out.mha")))
		expectRefusal(road.args,
		              "[ML.ReplaceLabelsValuesOperation] Value 2001 is listed twice in 'old_values', to become 1 and 2: list each value once",
		              inputs, road.args[0]);
	for (const Road& road : roads(path("alike.yaml"), path("image.mha"), map, path("out.mha")))
	{
		const Result r = run(road.args);
		ASSERT_EQ(r.status, 0) << road.args[0] << ": " << r.err;
		EXPECT_EQ(pixelsOf<uint16_t>(readFile(path("out.mha"))), (std::vector<uint16_t>{0, 1, 1, 3})) << road.args[0];
		fs::remove(path("out.mha"));
	}
}

TEST_F(QvHost, TheDegradedLabelChannelReadsMapsOfEveryPixelType)
{
	// Far from the only blob and inverted, the new channel is 1 where the label map equals 1 and -1 elsewhere.
	writeBytes("image.mha", "2 2 1", {10, 20, 30, 40});
	std::ofstream(path("degrade.yaml")) << "- AddDegradedLabelAsChannel: {blob_coordinates: [[100, 100, 100]], blob_radius: 1, invert: true}\n";
	const std::string maps[] = {
	    writeImage<int8_t>("s8.mha", "2 2 1", {1, -1, 0, 1}),
	    writeImage<uint16_t>("u16.mha", "2 2 1", {1, 300, 0, 1}),
	    writeImage<float>("fraction.mha", "2 2 1", {1, 0.999f, 0, 1}),
	    writeImage<float>("nan.mha", "2 2 1", {1, std::numeric_limits<float>::quiet_NaN(), 0, 1}),
	};
	for (const std::string& map : maps)
	{
		const Result r = run({"run-sequence", path("degrade.yaml"), "--field", "image=" + path("image.mha"), "--target", "label=" + map,
		                      "--out", "image=" + path("out.mha")});
		ASSERT_EQ(r.status, 0) << map << ": " << r.err;
		// The image's value, then the new channel, per pixel.
		EXPECT_EQ(pixelsOf<float>(readFile(path("out.mha"))), (std::vector<float>{10, 1, 20, -1, 30, -1, 40, 1})) << map;
		fs::remove(path("out.mha"));
	}
}

TEST_F(QvHost, ImagewiseClassificationSaysBeforeTheRunThatItScoresVectors)
{
	// It scores one class index per frame: images of one pixel each. Label maps or images of more are refused first.
	writeBytes("map_a.mha", "4 4 2", std::vector<unsigned char>(32, 1));
	writeBytes("map_b.mha", "4 4 2", std::vector<unsigned char>(32, 0));
	writeBytes("class_a.mha", "1 1 1", {1});
	writeBytes("class_b.mha", "1 1 1", {0});
	const std::string metric = "metricName=ImagewiseClassificationMetrics";
	const std::string refusal =
	    "[ImagewiseClassificationMetrics] this metric scores vectors, not images: give the prediction and the target each as an image "
	    "of one pixel per frame (1 x 1 x 1) holding the frame's class index, stored in 8 bits; 'map_a' is an image of 4 x 4 x 2 pixels";
	const std::vector<std::string> inputs = {"class_a.mha", "class_b.mha", "map_a.mha", "map_b.mha"};
	for (const char* option : {"--label", "--in"})
		expectRefusal({"run-algorithm", "ML.Metric", "--param", metric, option, path("map_a.mha"), option, path("map_b.mha")}, refusal,
		              inputs, option);
	// Only the prediction an image: named the same way.
	expectRefusal({"run-algorithm", "ML.Metric", "--param", metric, "--in", path("map_a.mha"), "--in", path("class_b.mha")}, refusal,
	              inputs, "one image");

	const Result scored = run({"run-algorithm", "ML.Metric", "--param", metric, "--in", path("class_a.mha"), "--in", path("class_b.mha")});
	ASSERT_EQ(scored.status, 0) << scored.err;
	EXPECT_NE(scored.out.find("prediction"), std::string::npos) << scored.out;
	EXPECT_NE(scored.out.find("confusion_matrix"), std::string::npos) << scored.out;
}
