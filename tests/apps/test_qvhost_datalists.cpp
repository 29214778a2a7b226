// Data lists read through qvhost: what a list names reaches the items whole, or the run fails naming what could not.
#include "QvHostFixture.h"

#include <map>

TEST_F(QvHost, ADataListColumnThatNoItemFieldHoldsFailsTheRun)
{
	// A mesh has no place in a data item: leaving its column out would hand on items that lack what the list names.
	writeBytes("image.mha", "2 2 1", {0, 1, 2, 3});
	fs::copy_file(example("mesh/square.obj"), path("square.obj"));
	std::ofstream(path("list.txt")) << "#image\tmesh\nimage.mha\tsquare.obj\n";
	std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n";
	expectRefusal({"run-pipeline", path("pipeline.yaml"), "--out", path("items")}, "square.obj' holds Mesh for field 'mesh'",
	              {"image.mha", "list.txt", "pipeline.yaml", "square.obj"}, "a mesh column", true);
}

TEST_F(QvHost, AFailingDataListRowIsNamedHoweverThePipelineOrdersItsRows)
{
	// The second row (line 4: an empty line lies before it) names an image cut short.
	writeBytes("a.mha", "2 2 1", {0, 1, 2, 3});
	writeBytes("c.mha", "2 2 1", {4, 5, 6, 7});
	std::ofstream(path("broken.mha"), std::ios::binary) << "ObjectType = Image\nNDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\n"
	                                                       "ElementDataFile = LOCAL\n"
	                                                    << std::string(10, '\x01');
	std::ofstream(path("list.txt")) << "#image\na.mha\n\nbroken.mha\nc.mha\n";
	const std::string row = "data-list row 2 (line 4 of '" + path("list.txt") + "'): ";
	const std::string list = "  - datalist:\n      path: list.txt\n";
	const struct
	{
		const char* what;
		std::string stages;
	} pipelines[] = {
	    {"in order", list},
	    {"rows shuffled by the reader", list + "      shuffle: true\n"},
	    // The shuffle reads every row before the first item: the row is not the item's index.
	    {"items shuffled by a loader", list + "  - shuffle: {}\n"},
	};
	for (const auto& p : pipelines)
	{
		SCOPED_TRACE(p.what);
		std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n" << p.stages;
		const Result r = run({"run-pipeline", path("pipeline.yaml"), "--seed", "3", "--out", path("items")});
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_NE(r.err.find("failed: " + row + "Could not load '" + path("broken.mha") + "'"), std::string::npos) << r.err;
		EXPECT_FALSE(fs::exists(path("items")));
	}
}

namespace
{
	/// One part in which the label map's grid differs from the image's: its name, the image's and the map's.
	struct Part
	{
		std::string name;
		std::string image;
		std::string label;
	};

	/// The words naming how the grids differ, the first field's grid first.
	std::string differences(const std::vector<Part>& parts, bool imageFirst)
	{
		std::string text;
		for (const Part& p : parts)
			text += (text.empty() ? "" : "; ") + p.name + " " + (imageFirst ? p.image : p.label) + " against " +
			        (imageFirst ? p.label : p.image);
		return text;
	}

	size_t occurrences(const std::string& text, const std::string& what)
	{
		size_t n = 0;
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
			++n;
		return n;
	}
} // namespace

TEST_F(QvHost, FieldsOfAnItemOnOtherGridsAreNamedWhereTheyArePairedVoxelByVoxel)
{
	// An image of 12 x 12 x 4 voxels and label maps of one world box on other grids. Samplers cut, and MergeAsChannels
	// stacks, both fields at the same voxel indices whatever their grids: that goes on, and a warning names the
	// fields and how their grids differ, once in a run of three items. Grids that differ by float rounding alone
	// (a NIfTI's single precision) are one grid.
	writeBytes("image.mha", "12 12 4", std::vector<unsigned char>(12 * 12 * 4, 9));
	const auto labelMap = [&](const std::string& name, const std::string& dims, const std::string& geometry)
	{
		std::istringstream in(dims);
		int w = 0, h = 0, d = 0;
		in >> w >> h >> d;
		std::vector<unsigned char> voxels(size_t(w * h * d), 1);
		std::ofstream out(path(name), std::ios::binary);
		out << "ObjectType = Image\nNDims = 3\n"
		    << geometry << "DimSize = " << dims << "\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n";
		out.write(reinterpret_cast<const char*>(voxels.data()), std::streamsize(voxels.size()));
	};
	const struct
	{
		const char* file;
		const char* dims;
		const char* geometry; ///< MetaImage header lines
		std::vector<Part> parts;
	} maps[] = {
	    {"aligned.mha", "12 12 4", "", {}},
	    {"rounded.mha", "12 12 4", "TransformMatrix = 1 5.6e-8 0 -5.6e-8 1 0 0 0 1\nOffset = 5.6e-8 -5.6e-8 0\n", {}},
	    {"crop.mha", "8 8 4", "Offset = 2 2 0\n", {{"size", "12 x 12 x 4", "8 x 8 x 4"}, {"origin", "(0, 0, 0)", "(2, 2, 0)"}}},
	    {"coarse.mha",
	     "6 6 2",
	     "ElementSpacing = 2 2 2\nOffset = 0.5 0.5 0.5\n",
	     {{"size", "12 x 12 x 4", "6 x 6 x 2"}, {"spacing", "1 x 1 x 1 mm", "2 x 2 x 2 mm"}, {"origin", "(0, 0, 0)", "(0.5, 0.5, 0.5)"}}},
	    // The same voxels stored from right to left: same size and place in the world.
	    {"mirrored.mha",
	     "12 12 4",
	     "TransformMatrix = -1 0 0 0 1 0 0 0 1\nOffset = 11 0 0\n",
	     {{"origin", "(0, 0, 0)", "(11, 0, 0)"}, {"axes", "LPS", "RPS"}}},
	};
	const struct
	{
		const char* operation;
		const char* pairing;
		bool labelFirst; ///< whether the label map is the field the others are compared with
		bool sameSize;   ///< whether the operation needs fields of one size
	} operations[] = {
	    {"LabelROISampler: {roi_size: [4, 4, 1], labels_values: [1]}", "cut at the same voxel indices", true, false},
	    {"RandomROISampler: {roi_size: [4, 4, 1]}", "cut at the same voxel indices", false, false},
	    {"CenterROISampler: {roi_size: [4, 4, 1]}", "cut at the same voxel indices", false, false},
	    {"MergeAsChannels: {apply_to: [image, label], output_field: both}", "stacked as channels voxel by voxel", false, true},
	};
	for (const auto& m : maps)
	{
		labelMap(m.file, m.dims, m.geometry);
		std::ofstream(path("list.txt")) << "#image\tlabel\n"
		                                << std::string("image.mha\t") + m.file + "\n" + "image.mha\t" + m.file + "\n" + "image.mha\t" +
		                                       m.file + "\n";
		for (const auto& o : operations)
		{
			if (o.sameSize && std::string(m.dims) != "12 12 4")
				continue;
			SCOPED_TRACE(std::string(m.file) + " " + o.operation);
			std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n  - preprocess:\n"
			                                        "      operation_sequence:\n        - MarkAsTarget: {apply_to: [label]}\n"
			                                        "        - SetLabelModality: {}\n        - "
			                                     << o.operation << "\n";
			const Result r = run({"run-pipeline", path("pipeline.yaml"), "--seed", "1"});
			// A region placed on the image may reach beyond a smaller map: the run fails then, after the warning that
			// says why.
			const bool smaller = std::string(m.dims) != "12 12 4";
			if (r.status != 0)
			{
				EXPECT_TRUE(smaller && !o.labelFirst) << r.err;
				EXPECT_LT(r.err.find("warning: The fields 'image' and 'label'"), r.err.find("qvhost: run-pipeline failed")) << r.err;
				continue;
			}
			const std::string warning = "warning: The fields ";
			if (m.parts.empty())
			{
				EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
				continue;
			}
			const std::string fields = o.labelFirst ? "'label' and 'image'" : "'image' and 'label'";
			const std::string expected = warning + fields + " are " + o.pairing + " but lie on different grids (" +
			                             differences(m.parts, !o.labelFirst) +
			                             "): the voxels paired lie at different places in the world (said once for these fields)\n";
			EXPECT_EQ(occurrences(r.err, expected), 1u) << r.err;
			EXPECT_EQ(occurrences(r.err, "warning"), 1u) << r.err;
		}
	}
}

TEST_F(QvHost, ImagesOfAnItemWhoseMatricesDifferByFloatRoundingAreOnePlacement)
{
	// The matrix-changing operations warn when the fields of an item lie in different places; matrices that differ
	// by float rounding (5.6e-8, as a NIfTI written from another's affine holds it) are one place.
	const std::string different = "warning: The images in the current DataItem have different matrices, which is not well supported yet by "
	                              "operations changing the matrices.";
	const struct
	{
		const char* geometry;
		bool warns;
	} cases[] = {
	    {"TransformMatrix = 1 5.6e-8 0 -5.6e-8 1 0 0 0 1\nOffset = 100.00000005 -5.6e-8 0\n", false},
	    {"Offset = 100.5 0 0\n", true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.geometry);
		std::ofstream(path("image.mha"), std::ios::binary)
		    << "ObjectType = Image\nNDims = 3\nOffset = 100 0 0\nDimSize = 12 12 4\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n"
		    << std::string(12 * 12 * 4, '\x09');
		std::ofstream(path("label.mha"), std::ios::binary)
		    << "ObjectType = Image\nNDims = 3\n"
		    << c.geometry << "DimSize = 12 12 4\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n"
		    << std::string(12 * 12 * 4, '\x01');
		std::ofstream(path("list.txt")) << "#image\tlabel\nimage.mha\tlabel.mha\n";
		std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n  - preprocess:\n"
		                                        "      operation_sequence:\n        - AxisFlip: {axes: [x]}\n";
		const Result r = run({"run-pipeline", path("pipeline.yaml")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err.find(different) != std::string::npos, c.warns) << r.err;
	}
}

TEST_F(QvHost, DataListsAreReadAsTheirHeaderSaysOrRefusedNamingTheRowOrLine)
{
	writeBytes("a.mha", "2 2 1", {0, 1, 2, 3});
	writeBytes("b.mha", "2 2 1", {4, 5, 6, 7});
	// The operation finds its field by the header's name.
	std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n  - preprocess:\n"
	                                        "      operation_sequence:\n        - AxisFlip: {axes: [x], apply_to: [image]}\n";
	const std::string list = path("list.txt");
	const struct
	{
		const char* what;
		std::string text;
		std::string out;   ///< of a run that reads the list
		std::string error; ///< of a run that fails
	} cases[] = {
	    {"a byte-order mark before the header", "\xef\xbb\xbf#image\na.mha\nb.mha\n",
	     "item 0: image (image, 1 frame)\nitem 1: image (image, 1 frame)\n2 items\n", ""},
	    {"a comment after the header", "#image\n# the second scan follows\nb.mha\n", "item 0: image (image, 1 frame)\n1 item\n", ""},
	    {"a row of too few columns", "#image\tlabel\na.mha\tb.mha\n\nb.mha\n", "",
	     "Incosistent number of columns in data list: row 2 (line 4 of '" + list + "') has 1 column, the header names 2"},
	    {"a row of too many columns", "#image\na.mha\tb.mha\n", "",
	     "Incosistent number of columns in data list: row 1 (line 2 of '" + list + "') has 2 columns, the header names 1"},
	    {"no header line", "a.mha\n", "",
	     "The data list '" + list + "' has no header line: its first line 'a.mha' was taken for the column names, and no row follows"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		std::ofstream(list) << c.text;
		const Result r = run({"run-pipeline", path("pipeline.yaml")});
		if (c.error.empty())
		{
			ASSERT_EQ(r.status, 0) << r.err;
			EXPECT_EQ(r.out, c.out);
			continue;
		}
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
	}
}

TEST_F(QvHost, AFailedDiskCacheLeavesNoFolderItMadeBehind)
{
	// Reloading a cache that was never written fails; the folders the cache made for its location go with the run,
	// a folder that was there before stays, and so does the cache of a run that succeeded.
	writeBytes("image.mha", "2 2 1", {1, 2, 3, 4});
	std::ofstream(path("list.txt")) << "#image\nimage.mha\n";
	fs::create_directories(folder / "kept");
	const auto pipeline = [&](const std::string& location, bool reload)
	{
		std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n  - disk_cache:\n"
		                                        "      location: "
		                                     << path(location) << "\n      reload_from_disk: " << (reload ? "true" : "false") << "\n";
		return run({"run-pipeline", path("pipeline.yaml"), "--out", path("items")});
	};
	for (const char* location : {"made/deeper/cache", "kept/cache"})
	{
		SCOPED_TRACE(location);
		const Result r = pipeline(location, true);
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_NE(r.err.find("Found 0 files in the cache, but the underlying loader size is 1"), std::string::npos) << r.err;
		EXPECT_FALSE(fs::exists(path(location)));
		EXPECT_FALSE(fs::exists(path("made")));
		EXPECT_TRUE(fs::is_directory(path("kept")));
		EXPECT_FALSE(fs::exists(path("items")));
	}
	const Result written = pipeline("made/cache", false);
	ASSERT_EQ(written.status, 0) << written.err;
	EXPECT_TRUE(fs::exists(path("made/cache/0.qvx")));
	fs::remove_all(path("items"));
	const Result reloaded = pipeline("made/cache", true);
	EXPECT_EQ(reloaded.status, 0) << reloaded.err;
	EXPECT_TRUE(fs::exists(path("made/cache/0.qvx")));
}

TEST_F(QvHost, TheTrainingRoadGivesTheSameItemsOnOneThreadAndOnFour)
{
	// A CT-like road, on volumes large enough for its passes to be split among threads: every item file is the same.
	const int w = 72, h = 64, d = 40;
	std::vector<int16_t> image;
	std::vector<uint8_t> label;
	for (int z = 0; z < d; ++z)
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
			{
				const double r = std::pow((x - 36.0) / 30, 2) + std::pow((y - 30.0) / 24, 2) + std::pow((z - 20.0) / 17, 2);
				const bool organ = std::pow((x - 44.0) / 9, 2) + std::pow((y - 28.0) / 8, 2) + std::pow((z - 18.0) / 7, 2) < 1;
				label.push_back(uint8_t(r < 1 ? (organ ? 2 : 1) : 0));
				image.push_back(int16_t((r < 1 ? (organ ? 60 : 30) : -1000) + (x * 7 + y * 13 + z * 29) % 41 - 20));
			}
	for (int row = 0; row < 2; ++row)
	{
		writeImage("ct" + std::to_string(row) + ".mha", "72 64 40", image);
		writeImage("label" + std::to_string(row) + ".mha", "72 64 40", label);
		std::reverse(image.begin(), image.end());
		std::reverse(label.begin(), label.end());
	}
	std::ofstream(path("list.txt")) << "#image\tlabel\nct0.mha\tlabel0.mha\nct1.mha\tlabel1.mha\n";
	std::ofstream(path("road.yaml")) << "loaders_configuration:\n"
	                                    "  - datalist: {path: list.txt}\n"
	                                    "  - preprocess:\n"
	                                    "      operation_sequence:\n"
	                                    "        - MarkAsTarget: {apply_to: [label]}\n"
	                                    "        - SetLabelModality: {}\n"
	                                    "        - Resample: {resolution: [0.8, 0.8, 0.8]}\n"
	                                    "        - Clip: {min: -1000, max: 1000}\n"
	                                    "        - MakeFloat: {}\n"
	                                    "        - AdjustShiftScale: {shift: [1000], scale: [2000]}\n"
	                                    "        - CropAroundLabelMap: {label_values: [1, 2], reorder: false, margin: 2}\n"
	                                    "  - repeat: {num_epoch_repetitions: 0, num_item_repetitions: 3}\n"
	                                    "  - sample:\n"
	                                    "      sampler_set:\n"
	                                    "        - LabelROISampler: {roi_size: [24, 24, 24], labels_values: [2]}\n"
	                                    "  - preprocess:\n"
	                                    "      operation_sequence:\n"
	                                    "        - RandomAxisFlip: {axes: [x, y, z]}\n"
	                                    "        - RandomAxisRotation: {axes: [z]}\n"
	                                    "        - RandomRotation: {angles_range: [10, 10, 10]}\n"
	                                    "        - RandomScaling: {scales_range: [0.1, 0.1, 0.1]}\n";
	std::map<std::string, std::string> items[2];
	for (int k = 0; k < 2; ++k)
	{
		const std::string threads = k == 0 ? "1" : "4", out = path("items" + threads);
		const Result r = run({"run-pipeline", path("road.yaml"), "--seed", "5", "--out", out}, "OMP_NUM_THREADS=" + threads);
		ASSERT_EQ(r.status, 0) << r.err;
		for (const auto& e : fs::directory_iterator(out))
			items[k][e.path().filename().string()] = readFile(e.path());
	}
	EXPECT_EQ(items[0].size(), 6u);
	for (const auto& [name, bytes] : items[0])
		EXPECT_TRUE(items[1].count(name) && items[1][name] == bytes) << name << " differs between one thread and four";
}

TEST_F(QvHost, OpenMpThreadsWaitWithoutSpinningUnlessTheUserSaysOtherwise)
{
	// GCC's runtime prints its settings, the spin count it took from the wait policy among them, as it starts.
	const Result unset = run({"info"}, "env -u OMP_WAIT_POLICY OMP_DISPLAY_ENV=verbose");
	ASSERT_EQ(unset.status, 0) << unset.err;
	if (unset.err.find("GOMP_SPINCOUNT") == std::string::npos)
		GTEST_SKIP() << "the OpenMP runtime is not GCC's: " << unset.err;
	EXPECT_NE(unset.err.find("GOMP_SPINCOUNT = '0'"), std::string::npos) << unset.err;
	const Result active = run({"info"}, "env OMP_WAIT_POLICY=active OMP_DISPLAY_ENV=verbose");
	ASSERT_EQ(active.status, 0) << active.err;
	EXPECT_NE(active.err.find("OMP_WAIT_POLICY = 'ACTIVE'"), std::string::npos) << active.err;
	EXPECT_EQ(active.err.find("GOMP_SPINCOUNT = '0'"), std::string::npos) << active.err;
}
