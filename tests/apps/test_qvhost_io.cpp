// What qvhost reads and writes, and what it says about it, run as a user runs it.
#include "QvHostFixture.h"

namespace
{
	/// A keypoint file of one point and a box file of one box.
	const char* const kOnePoint = R"({"frames": 1, "mapping": {"0": 1}, "landmarks": [{"coordinates": {"worldSpace": [1, 1, 0]}, "frame": 0, "type": 0}]})";
	const char* const kOneBox =
	    R"({"boundingboxes": [{"coordinates": {"worldSpace": {"topLeft": [0, 0, 0], "bottomRight": [1, 1, 0]}}, "frame": 0, "type": 0}], "frames": 1, "mapping": {"0": 1}})";
} // namespace

TEST_F(QvHost, NamesDerivedFromAnOutputKeepItsWholeExtension)
{
	writeBytes("image.mha", "2 2 1", {1, 2, 3, 4});
	std::ofstream(path("points.json")) << kOnePoint;
	ASSERT_EQ(run({"run-algorithm", "ML.GroupToDataItem", "--in", path("image.mha"), "--in", path("points.json"), "--out", path("item.qvx")}).status, 0);
	fs::create_directories(folder / "out");
	// Each field of the item goes beside the output, named after it without its extension, in its format.
	for (const std::string extension : {"nii.gz", "nii", "nrrd", "mha"})
	{
		const std::string out = path("out/x." + extension);
		const Result converted = run({"convert", path("item.qvx"), out});
		ASSERT_EQ(converted.status, 0) << extension << ": " << converted.err;
		EXPECT_EQ(converted.out, "wrote " + path("out/x_image." + extension) + "\nwrote " + path("out/x_kpt_set_0.json") + "\n");
		EXPECT_TRUE(fs::exists(path("out/x_image." + extension))) << extension;

		const Result grouped =
		    run({"run-algorithm", "ML.GroupToDataItem", "--in", path("image.mha"), "--in", path("points.json"), "--out", path("out/g." + extension)});
		ASSERT_EQ(grouped.status, 0) << extension << ": " << grouped.err;
		EXPECT_NE(grouped.out.find(path("out/g_image." + extension)), std::string::npos) << grouped.out;
		fs::remove_all(folder / "out");
		fs::create_directories(folder / "out");
	}
	// Values written as neither .json nor .csv are named by their whole extension.
	writeBytes("a.mha", "2 2 1", {0, 1, 1, 0});
	const Result scores = run({"run-algorithm", "ML.Metric", "--label", path("a.mha"), "--label", path("a.mha"), "--out", path("scores.nii.gz")});
	EXPECT_EQ(scores.status, 1);
	EXPECT_NE(scores.err.find("not as .nii.gz ('"), std::string::npos) << scores.err;
}
