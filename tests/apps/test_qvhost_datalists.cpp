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
