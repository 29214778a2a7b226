// Where qvhost's outputs land: at the path the user named, in the format its name says, or nowhere.
#include "QvHostFixture.h"

TEST_F(QvHost, EveryOutputLandsAtThePathItWasNamedBy)
{
	// ITK's NIfTI writer takes such names apart ("y.nii" for "y.nii.nii"); the input beside them stays as it was.
	ASSERT_EQ(run({"convert", example("phantom.mha"), path("in.nii.gz")}).status, 0);
	ASSERT_EQ(run({"convert", path("in.nii.gz"), path("reference.mha")}).status, 0);
	const std::string input = readFile(path("in.nii.gz"));
	for (const std::string name : {"in.nii.gz.nii", "y.nii.nii", "w.nii.gz.nii.gz", "u.nii.nii.gz", "v.NII.GZ", "t.nrrd.nrrd", "s.mhd.mhd"})
	{
		const Result r = run({"convert", path("in.nii.gz"), path(name)});
		ASSERT_EQ(r.status, 0) << name << ": " << r.err;
		EXPECT_EQ(r.out.rfind("wrote " + path(name), 0), 0u) << r.out;
		EXPECT_EQ(readFile(path("in.nii.gz")), input) << name;
		const Result back = run({"convert", path(name), path("back.mha")});
		ASSERT_EQ(back.status, 0) << name << ": " << back.err;
		EXPECT_EQ(readFile(path("back.mha")), readFile(path("reference.mha"))) << name;
	}
	// A folder named with a slash after it.
	const Result items = run({"run-pipeline", example("pipeline.yaml"), "--out", path("items") + "/", "--limit", "1"});
	ASSERT_EQ(items.status, 0) << items.err;
	EXPECT_TRUE(fs::exists(path("items/0.qvx")));
	EXPECT_EQ(files(), (std::vector<std::string>{"back.mha", "in.nii.gz", "in.nii.gz.nii", "items", "reference.mha", "s.mhd.mhd",
	                                             "s.mhd.raw", "t.nrrd.nrrd", "u.nii.nii.gz", "v.NII.GZ", "w.nii.gz.nii.gz", "y.nii.nii"}));
}

TEST_F(QvHost, ItemsAreWrittenInTheFormatTheirNameSays)
{
	std::ofstream(path("flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
	const std::string in = example("phantom.mha");
	// Another format than the native file's gets the item field by field, as convert writes it.
	const Result nifti = run({"run-sequence", path("flip.yaml"), "--field", "image=" + in, "--out-item", path("item.nii.gz")});
	ASSERT_EQ(nifti.status, 0) << nifti.err;
	EXPECT_NE(nifti.out.find("wrote " + path("item_image.nii.gz") + "\n"), std::string::npos) << nifti.out;
	EXPECT_EQ(readFile(path("item_image.nii.gz")).substr(0, 2), "\x1f\x8b");
	ASSERT_EQ(run({"convert", path("item_image.nii.gz"), path("image.mha")}).status, 0);

	const Result native = run({"run-sequence", path("flip.yaml"), "--field", "image=" + in, "--out-item", path("item.qvx")});
	ASSERT_EQ(native.status, 0) << native.err;
	EXPECT_EQ(readFile(path("item.qvx")).substr(0, 7), "QVXDATA");
	EXPECT_EQ(files(), (std::vector<std::string>{"flip.yaml", "image.mha", "item.qvx", "item_image.nii.gz"}));

	// The report a failing check leaves is written in the format of its name too.
	std::ofstream(path("check.yaml")) << "- CheckData: {num_channels: 3, save_path_on_error: " << path("bad.nii.gz") << "}\n";
	const Result failed = run({"run-sequence", path("check.yaml"), "--field", "image=" + in});
	EXPECT_EQ(failed.status, 1);
	EXPECT_NE(failed.err.find("Saved offending image to " + path("bad.nii.gz")), std::string::npos) << failed.err;
	ASSERT_EQ(run({"convert", path("bad.nii.gz"), path("bad.mha")}).status, 0);
	ASSERT_EQ(run({"convert", in, path("in.mha")}).status, 0);
	EXPECT_EQ(readFile(path("bad.mha")), readFile(path("in.mha")));
}

TEST_F(QvHost, OutputsThatWouldShareAFileAreRefusedBeforeTheWork)
{
	std::ofstream(path("flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
	const std::string in = example("phantom.mha");
	const std::vector<std::string> sequence = {"run-sequence", path("flip.yaml"), "--field", "image=" + in, "--field", "copy=" + in};
	auto with = [](std::vector<std::string> args, const std::vector<std::string>& more)
	{
		args.insert(args.end(), more.begin(), more.end());
		return args;
	};
	struct Case
	{
		std::vector<std::string> args;
		std::string message;
	};
	const std::vector<Case> cases = {
	    {with(sequence, {"--out", "image=" + path("same.nii.gz"), "--out-item", path("same.nii.gz")}),
	     "--out image=" + path("same.nii.gz") + " and --out-item " + path("same.nii.gz") + " would both write '" + path("same.nii.gz") +
	         "'"},
	    // The item's field 'image' goes to x_image.nii.gz.
	    {with(sequence, {"--out", "image=" + path("x_image.nii.gz"), "--out-item", path("x.nii.gz")}),
	     "--out image=" + path("x_image.nii.gz") + " and --out-item " + path("x.nii.gz") + " (its part 'image') would both write '" +
	         path("x_image.nii.gz") + "'"},
	    // A MetaImage header and a detached NRRD header both keep their pixels in p.raw.
	    {with(sequence, {"--out", "image=" + path("p.mhd"), "--out", "copy=" + path("p.nhdr")}),
	     "--out image=" + path("p.mhd") + " (its companion file) and --out copy=" + path("p.nhdr") +
	         " (its companion file) would both write '" + path("p.raw") + "'"},
	    // One file spelled two ways.
	    {with(sequence, {"--out", "image=" + path("q.mha"), "--out", "copy=" + path("sub/../q.mha")}),
	     "--out image=" + path("q.mha") + " and --out copy=" + path("sub/../q.mha") + " would both write '" + path("sub/../q.mha") + "'"},
	    {{"run-algorithm", "ML.KeypointSetIo", "--in", example("landmarks.json"), "--param", "location=" + path("k.json"), "--out",
	      path("k.json")},
	     "--out " + path("k.json") + " and --param location=" + path("k.json") + " would both write '" + path("k.json") + "'"},
	};
	fs::create_directory(path("sub"));
	for (const Case& c : cases)
		expectRefusal(c.args, c.message, {"flip.yaml", "sub"}, c.message);

	// A field named twice would keep one of its files only.
	const Result twice = run(with(sequence, {"--out", "image=" + path("a.nii.gz"), "--out", "image=" + path("b.nii.gz")}));
	EXPECT_EQ(twice.status, 2);
	EXPECT_NE(twice.err.find("--out image=" + path("a.nii.gz") + " and --out image=" + path("b.nii.gz") + " both name the field 'image'"),
	          std::string::npos)
	    << twice.err;
	const Result input = run({"run-sequence", path("flip.yaml"), "--field", "image=" + in, "--target", "image=" + in});
	EXPECT_EQ(input.status, 2);
	EXPECT_NE(input.err.find("--field image=" + in + " and --target image=" + in + " both name the field 'image'"), std::string::npos)
	    << input.err;
	EXPECT_EQ(files(), (std::vector<std::string>{"flip.yaml", "sub"}));
}

TEST_F(QvHost, OutputsThatProducedOneFileAreRefusedBeforeAnythingLands)
{
	// Two frames go to x_0.mhd and x_1.mhd, which only the frame count tells.
	std::ofstream(path("two.nrrd"), std::ios::binary) << "NRRD0004\ntype: uint8\ndimension: 4\nsizes: 2 2 2 2\nencoding: raw\n\n"
	                                                     "0123456789abcdef";
	std::ofstream(path("flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
	const Result r = run({"run-sequence", path("flip.yaml"), "--field", "image=" + path("two.nrrd"), "--field",
	                      "copy=" + example("phantom.mha"), "--out", "image=" + path("x.mhd"), "--out", "copy=" + path("x_0.mhd")});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("--out image=" + path("x.mhd") + " and --out copy=" + path("x_0.mhd") + " both wrote '" + path("x_0.mhd") + "'"),
	          std::string::npos)
	    << r.err;
	EXPECT_EQ(files(), (std::vector<std::string>{"flip.yaml", "two.nrrd"}));
}
