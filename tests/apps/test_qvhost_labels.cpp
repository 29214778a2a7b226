// Label maps that the operations take: run-sequence's --target files and ML.OperationsSequence's --label files keep
// every value (16-bit label numbers, signed and float maps), narrowed only where no value changes.
#include "QvHostFixture.h"

#include <cstdint>
#include <set>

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

namespace
{
	/// The distinct values of a MetaImage file with its pixels in the same file, whatever its element type.
	std::set<double> valuesOf(const std::string& mha)
	{
		const auto as = [&](auto sample)
		{
			using T = decltype(sample);
			std::set<double> values;
			for (T v : pixelsOf<T>(mha))
				values.insert(double(v));
			return values;
		};
		if (mha.find("ElementType = MET_UCHAR\n") != std::string::npos)
			return as(uint8_t());
		if (mha.find("ElementType = MET_USHORT\n") != std::string::npos)
			return as(uint16_t());
		return as(float());
	}

	/// A label map of 12 x 12 x 4 voxels: label `high` on a block of 6 x 6 columns, label 1 on a strip beside it.
	template <typename T> std::vector<T> blockMap(T high)
	{
		std::vector<T> voxels(12 * 12 * 4, 0);
		for (int z = 0; z < 4; ++z)
			for (int y = 0; y < 12; ++y)
				for (int x = 0; x < 12; ++x)
					voxels[size_t((z * 12 + y) * 12 + x)] = x >= 3 && x < 9 && y >= 3 && y < 9 ? high : (x < 2 ? 1 : 0);
		return voxels;
	}

	/// The geometric operations of the recipe, each of which interpolates an image.
	const char* const kGeometric[] = {
	    "Resample: {resolution: [0.7, 0.7, 1]}",
	    "Rotation: {angles: [0, 0, 30]}",
	    "RandomRotation: {angles_range: [0, 0, 40]}",
	    "RandomScaling: {scales_range: [0.4, 0.4, 0]}",
	    "RandomDeformation: {max_abs_displacement: 2, num_subdivisions: [2, 2, 1]}",
	};
} // namespace

TEST_F(QvHost, ALabelColumnMarkedAndSetAsLabelMapKeepsItsValuesThroughGeometricOperations)
{
	// The recipe for a data list's label column: MarkAsTarget, then SetLabelModality, then any geometric operation.
	// A map of 8 bits and one of 16 bits whose values fit in 8 bits come out holding their own values only, on both
	// roads: run-pipeline, and run-pipeline's items given to run-sequence --item.
	writeImage<float>("image.mha", "12 12 4", std::vector<float>(12 * 12 * 4, 7.0f));
	const std::string maps[] = {writeImage<uint8_t>("u8.mha", "12 12 4", blockMap<uint8_t>(3)),
	                            writeImage<uint16_t>("u16.mha", "12 12 4", blockMap<uint16_t>(3))};
	const std::set<double> own = {0, 1, 3};
	const std::string marked = "        - MarkAsTarget:\n            apply_to: [label]\n";
	const std::string set = "        - SetLabelModality: {}\n";
	for (const std::string& map : maps)
		for (const char* operation : kGeometric)
		{
			SCOPED_TRACE(map + " " + operation);
			std::ofstream(path("list.txt")) << "#image\tlabel\nimage.mha\t" << fs::path(map).filename().string() << "\n";
			const auto pipeline = [&](const std::string& operations)
			{
				std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n  - preprocess:\n"
				                                        "      operation_sequence:\n"
				                                     << operations;
				fs::remove_all(path("items"));
				const Result r = run({"run-pipeline", path("pipeline.yaml"), "--seed", "7", "--out", path("items")});
				EXPECT_EQ(r.status, 0) << r.err;
				EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
			};
			const auto labelOfItem = [&]
			{
				const Result r = run({"convert", path("items/0.qvx"), path("item.mha")});
				EXPECT_EQ(r.status, 0) << r.err;
				return valuesOf(readFile(path("item_label.mha")));
			};

			// Marked only, the map is interpolated as an image: the operation makes values it did not hold.
			pipeline(marked + "        - " + operation + "\n");
			EXPECT_NE(labelOfItem(), own) << "the operation makes no new value of an image";

			pipeline(marked + set + "        - " + operation + "\n");
			EXPECT_EQ(labelOfItem(), own);

			// The items of a pipeline that marked the column, and those of one that also set it as a label map, run on
			// through run-sequence --item: the label map stays one.
			std::ofstream(path("set.yaml")) << "- SetLabelModality: {}\n- " << operation << "\n";
			std::ofstream(path("geometric.yaml")) << "- " << operation << "\n";
			for (const auto& [operations, sequence] :
			     {std::pair{marked, path("set.yaml")}, std::pair{marked + set, path("geometric.yaml")}})
			{
				pipeline(operations);
				const Result r =
				    run({"run-sequence", sequence, "--item", path("items/0.qvx"), "--seed", "7", "--out", "label=" + path("out.mha")});
				ASSERT_EQ(r.status, 0) << r.err;
				EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
				const std::string out = readFile(path("out.mha"));
				EXPECT_NE(out.find("ElementType = MET_UCHAR\n"), std::string::npos) << out.substr(0, 300);
				EXPECT_EQ(valuesOf(out), own) << sequence;
			}
		}
}

TEST_F(QvHost, ALabelMapBeyond8BitsIsNamedBySetLabelModalityAndMappedIntoThemFirst)
{
	// Label 1025 does not fit in 8 bits: SetLabelModality leaves the map an image and says what follows, naming the
	// values; mapped into 0 to 255 first, the map keeps its values through the rotation.
	writeImage<float>("image.mha", "12 12 4", std::vector<float>(12 * 12 * 4, 7.0f));
	writeImage<uint16_t>("u16.mha", "12 12 4", blockMap<uint16_t>(1025));
	std::ofstream(path("list.txt")) << "#image\tlabel\nimage.mha\tu16.mha\n";
	const std::string head = "loaders_configuration:\n  - datalist:\n      path: list.txt\n  - preprocess:\n      operation_sequence:\n"
	                         "        - MarkAsTarget:\n            apply_to: [label]\n";
	std::ofstream(path("skipped.yaml")) << head << "        - SetLabelModality: {}\n        - Rotation: {angles: [0, 0, 30]}\n";
	const Result skipped = run({"run-pipeline", path("skipped.yaml"), "--out", path("skipped")});
	ASSERT_EQ(skipped.status, 0) << skipped.err;
	EXPECT_NE(skipped.err.find("warning: Not all images are unsigned byte. Skipping setting the 'Label Map' modality to input set. Its "
	                           "values 1025 (1 value) do not fit in 8 bits (0 to 255), so geometric operations will interpolate it as an "
	                           "image, making values it does not hold; map its labels into 0 to 255 first (ReplaceLabelsValues).\n"),
	          std::string::npos)
	    << skipped.err;

	std::ofstream(path("mapped.yaml")) << head
	                                   << "        - ReplaceLabelsValues: {old_values: [1025], new_values: [4]}\n"
	                                      "        - SetLabelModality: {}\n        - Rotation: {angles: [0, 0, 30]}\n";
	const Result mapped = run({"run-pipeline", path("mapped.yaml"), "--out", path("mapped")});
	ASSERT_EQ(mapped.status, 0) << mapped.err;
	EXPECT_EQ(mapped.err.find("warning"), std::string::npos) << mapped.err;
	ASSERT_EQ(run({"convert", path("mapped/0.qvx"), path("item.mha")}).status, 0);
	EXPECT_EQ(valuesOf(readFile(path("item_label.mha"))), (std::set<double>{0, 1, 4}));
}

TEST_F(QvHost, TheLabelSamplerSaysWhatToAddForALabelMapItCannotTake)
{
	// Its refusals keep their words and say what to add: SetLabelModality, under that name, and ReplaceLabelsValues
	// first for values beyond 8 bits. Once added, the sampler cuts the map around the label.
	writeImage<float>("image.mha", "12 12 4", std::vector<float>(12 * 12 * 4, 7.0f));
	const std::string u8 = writeImage<uint8_t>("u8.mha", "12 12 4", blockMap<uint8_t>(3));
	const std::string u16 = writeImage<uint16_t>("u16.mha", "12 12 4", blockMap<uint16_t>(3));
	const std::string wide = writeImage<uint16_t>("wide.mha", "12 12 4", blockMap<uint16_t>(1025));
	const std::string sampler = "- LabelROISampler: {roi_size: [4, 4, 1], labels_values: [3], fallback_to_random: false}\n";
	std::ofstream(path("sample.yaml")) << sampler;
	std::ofstream(path("set.yaml")) << "- SetLabelModality: {}\n" << sampler;
	std::ofstream(path("list.txt")) << "#image\tlabel\nimage.mha\tu8.mha\n";
	const std::string pipeline = "loaders_configuration:\n  - datalist:\n      path: list.txt\n  - preprocess:\n"
	                             "      operation_sequence:\n        - MarkAsTarget:\n            apply_to: [label]\n";
	std::ofstream(path("marked.yaml")) << pipeline << "        " << sampler;
	std::ofstream(path("recipe.yaml")) << pipeline << "        - SetLabelModality: {}\n        " << sampler;
	const std::string add = "Add SetLabelModality (its name in a pipeline file) after MarkAsTarget and before this sampler: it makes a map "
	                        "whose values all lie in 0 to 255 an unsigned char label map.";
	const std::string notByte = "Labels must be unsigned char in LabelROISampler. The label map holds UShort (unsigned 16-bit) values. ";
	const struct
	{
		const char* what;
		std::vector<std::string> refused; ///< the run without SetLabelModality
		std::string message;
		std::vector<std::string> taken; ///< the same with SetLabelModality; empty: refused as well
	} cases[] = {
	    {"a marked data-list column",
	     {"run-pipeline", path("marked.yaml"), "--out", path("items")},
	     "Input image to be used as Label has no Modality::LABEL set. You can set itusing SetLabelModalityOperation in your processing "
	     "pipeline. " +
	         add,
	     {"run-pipeline", path("recipe.yaml"), "--out", path("items")}},
	    {"a 16-bit target",
	     {"run-sequence", path("sample.yaml"), "--field", "image=" + path("image.mha"), "--target", "label=" + u16},
	     notByte + add,
	     {"run-sequence", path("set.yaml"), "--field", "image=" + path("image.mha"), "--target", "label=" + u16, "--out",
	      "label=" + path("out.mha")}},
	    {"a target beyond 8 bits",
	     {"run-sequence", path("sample.yaml"), "--field", "image=" + path("image.mha"), "--target", "label=" + wide},
	     notByte + "Its values 1025 (1 value) do not fit in 8 bits: map them into 0 to 255 first (ReplaceLabelsValues). " + add,
	     {}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		expectRefusal(c.refused, c.message, files(), c.what, true);
		if (c.taken.empty())
			continue;
		const Result r = run(c.taken);
		ASSERT_EQ(r.status, 0) << r.err;
		if (c.taken[0] == "run-sequence")
		{
			const std::string out = readFile(path("out.mha"));
			EXPECT_NE(out.find("DimSize = 4 4\n"), std::string::npos) << out.substr(0, 300);
			EXPECT_EQ(valuesOf(out).count(3), 1u);
			fs::remove(path("out.mha"));
		}
		fs::remove_all(path("items"));
	}
}

TEST_F(QvHost, AFieldMarkedAsTargetThatIsNotThereIsNamed)
{
	// The column is "seg", the recipe says "label": the column stays an input, so the run says so, once, as every
	// operation names a field that is not there.
	writeImage<float>("image.mha", "12 12 4", std::vector<float>(12 * 12 * 4, 7.0f));
	writeImage<uint8_t>("seg.mha", "12 12 4", blockMap<uint8_t>(2));
	std::ofstream(path("list.txt")) << "#image\tseg\nimage.mha\tseg.mha\nimage.mha\tseg.mha\n";
	std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n  - preprocess:\n"
	                                        "      operation_sequence:\n        - MarkAsTarget:\n            apply_to: [label]\n";
	const Result r = run({"run-pipeline", path("pipeline.yaml"), "--out", path("items")});
	ASSERT_EQ(r.status, 0) << r.err;
	const std::string warning = "qvhost: warning: Cannot execute operation on fields 'label' because they do not exist in input data item. "
	                            "Input fields are [image,seg].";
	const std::vector<std::string> all = lines(r.err);
	EXPECT_EQ(std::count(all.begin(), all.end(), warning), 1) << r.err;

	// Under "error_on_unexpected_behaviour" the run fails with the same words, and nothing is written.
	std::ofstream(path("strict.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n  - preprocess:\n"
	                                      "      operation_sequence:\n        - MarkAsTarget:\n            apply_to: [label]\n"
	                                      "            error_on_unexpected_behaviour: true\n";
	const Result strict = run({"run-pipeline", path("strict.yaml"), "--out", path("strict")});
	EXPECT_EQ(strict.status, 1);
	EXPECT_NE(strict.err.find("Cannot execute operation on fields 'label' because they do not exist in input data item"), std::string::npos)
	    << strict.err;
	EXPECT_FALSE(fs::exists(path("strict")));
}

TEST_F(QvHost, TheLabelSamplerNamesAListedLabelTheMapDoesNotHold)
{
	// The map holds 0, 1 and 2; the sampler is asked for 5. The map is named after its file, the field after its column.
	writeImage<float>("image.mha", "12 12 4", std::vector<float>(12 * 12 * 4, 7.0f));
	writeImage<uint8_t>("seg.mha", "12 12 4", blockMap<uint8_t>(2));
	std::ofstream(path("list.txt")) << "#image\tseg\nimage.mha\tseg.mha\nimage.mha\tseg.mha\n";
	const auto pipeline = [&](const std::string& name, const std::string& sampler)
	{
		std::ofstream(path(name)) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n  - preprocess:\n"
		                             "      operation_sequence:\n        - MarkAsTarget: {apply_to: [seg]}\n"
		                             "        - SetLabelModality: {}\n        - "
		                          << sampler << "\n";
		return path(name);
	};
	const std::string cause = "label 5 of labels_values does not occur in the label map 'seg', which holds 0, 1, 2";

	// Without the fallback the run fails naming the label and what the map holds (not its modality, which is set).
	const std::string strict =
	    pipeline("strict.yaml", "LabelROISampler: {roi_size: [4, 4, 1], labels_values: [5], fallback_to_random: false}");
	expectRefusal({"run-pipeline", strict, "--out", path("items")},
	              "No region to sample in the field 'seg': " + cause +
	                  "; list labels it holds in labels_values, or set fallback_to_random to true for a random region",
	              files(), "without the fallback", true);

	// With it (the default) the regions are random, which a warning says once, with why.
	const std::string fallback = pipeline("fallback.yaml", "LabelROISampler: {roi_size: [4, 4, 1], labels_values: [5]}");
	const Result r = run({"run-pipeline", fallback, "--seed", "3", "--out", path("items")});
	ASSERT_EQ(r.status, 0) << r.err;
	const std::string warning = "qvhost: warning: L" + cause.substr(1) + ": a random region is sampled instead (fallback_to_random)";
	const std::vector<std::string> all = lines(r.err);
	EXPECT_EQ(std::count(all.begin(), all.end(), warning), 1) << r.err;
	EXPECT_TRUE(fs::exists(path("items/1.qvx")));

	// On the boundaries only, a label the map holds but whose every voxel lies inside its region is named so.
	writeImage<uint8_t>("filled.mha", "12 12 4", std::vector<uint8_t>(12 * 12 * 4, 2));
	std::ofstream(path("list.txt")) << "#image\tseg\nimage.mha\tfilled.mha\n";
	const std::string inside = pipeline(
	    "inside.yaml", "LabelROISampler: {roi_size: [4, 4, 1], labels_values: [2, 5], sample_boundaries_only: true, fallback_to_random: false}");
	expectRefusal({"run-pipeline", inside, "--out", path("inside")},
	              "No region to sample in the field 'seg': label 5 of labels_values does not occur in the label map 'filled', which holds 2; "
	              "label 2 has no voxel on the boundary of its region (sample_boundaries_only); ",
	              files(), "boundaries only", true);
}
