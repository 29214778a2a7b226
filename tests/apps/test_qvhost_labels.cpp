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
	// Another integer type, or floats holding whole numbers, become 8 bits within 0 to 255 and 16 bits within 0 to
	// 65535; any other map reaches the operation as the file holds it, and an operation that cannot take it says so.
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
	    {writeImage<float>("whole.mha", "2 2 1", {0, 1, 2, 2}), "MET_UCHAR", {0, 1, 5, 5}, ""},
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
