// Data lists read through qvhost: what a list names reaches the items whole, or the run fails naming what could not.
#include "QvHostFixture.h"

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
