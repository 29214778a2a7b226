// Where qvhost's outputs land: at the path the user named, in the format its name says, or nowhere.
#include "QvHostFixture.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>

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

namespace
{
	/// A small 8-bit image of two labels, `seed` telling one from another.
	std::vector<unsigned char> labelVoxels(int seed)
	{
		std::vector<unsigned char> voxels(4 * 4 * 2);
		for (size_t i = 0; i < voxels.size(); ++i)
			voxels[i] = static_cast<unsigned char>((i + size_t(seed)) % 3 == 0);
		return voxels;
	}

	std::vector<std::string> namesIn(const fs::path& dir)
	{
		std::vector<std::string> names;
		for (const auto& e : fs::directory_iterator(dir))
			names.push_back(e.path().filename().string());
		std::sort(names.begin(), names.end());
		return names;
	}
} // namespace

TEST_F(QvHost, AnOutputThatIsALinkIsWrittenThroughToTheFileItNames)
{
	writeBytes("a.mha", "4 4 2", labelVoxels(0));
	writeBytes("b.mha", "4 4 2", labelVoxels(1));
	std::ofstream(path("flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
	using Args = std::function<std::vector<std::string>(const std::string& out, const std::string& in)>;
	const Args convert = [](const std::string& out, const std::string& in) { return std::vector<std::string>{"convert", in, out}; };
	const Args metric = [](const std::string& out, const std::string& in)
	{ return std::vector<std::string>{"run-algorithm", "ML.Metric", "--label", in, "--label", in, "--out", out}; };
	const Args sequence = [this](const std::string& out, const std::string& in)
	{ return std::vector<std::string>{"run-sequence", path("flip.yaml"), "--field", "image=" + in, "--out", "image=" + out}; };
	const Args item = [this](const std::string& out, const std::string& in)
	{ return std::vector<std::string>{"run-sequence", path("flip.yaml"), "--field", "image=" + in, "--out-item", out}; };
	const Args operations = [this](const std::string& out, const std::string& in)
	{
		return std::vector<std::string>{
		    "run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + path("flip.yaml"), "--in", in, "--out", out};
	};
	const struct
	{
		std::string link;                                       ///< in out/
		std::string real;                                       ///< in store/, the name the links lead to
		std::vector<std::pair<std::string, std::string>> chain; ///< links in out/ and what each names; the first is `link`
		Args args;
		std::string announced = ""; ///< in store/, a file the success line names where it landed
		bool namesLink = true;      ///< whether the success line names the link
	} cases[] = {
	    {"latest.mha", "scan.mha", {{"latest.mha", "../store/scan.mha"}}, convert},
	    // The header names its pixel file by name: the pixels go beside the header, not beside the link.
	    {"latest.mhd", "scan.mhd", {{"latest.mhd", "../store/scan.mhd"}}, convert, "scan.raw"},
	    // A link to a link, the second one absolute.
	    {"chain.nhdr", "scan.nhdr", {{"chain.nhdr", "hop.nhdr"}, {"hop.nhdr", "STORE/scan.nhdr"}}, convert},
	    {"scores.csv", "scores.csv", {{"scores.csv", "../store/scores.csv"}}, metric},
	    {"flipped.nii.gz", "flipped.nii.gz", {{"flipped.nii.gz", "../store/flipped.nii.gz"}}, sequence},
	    {"flipped.mhd", "flipped.mhd", {{"flipped.mhd", "../store/flipped.mhd"}}, operations},
	    // An item written field by field: its fields' files are named after the file the link names, beside it.
	    {"item.nii.gz", "item.nii.gz", {{"item.nii.gz", "../store/item.nii.gz"}}, item, "item_image.nii.gz", false},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.link);
		for (const char* dir : {"out", "store", "ref"})
		{
			fs::remove_all(path(dir));
			fs::create_directory(path(dir));
		}
		// What is there before, written directly; and what a direct write of the new input gives, for reference.
		ASSERT_EQ(run(c.args(path("store/" + c.real), path("a.mha"))).status, 0);
		if (!fs::exists(path("store/" + c.real)))
			std::ofstream(path("store/" + c.real)) << "the file the link names";
		ASSERT_EQ(run(c.args(path("ref/" + c.real), path("b.mha"))).status, 0);
		for (const auto& [name, to] : c.chain)
			fs::create_symlink(to == "STORE/" + c.real ? path("store/" + c.real) : to, path("out/" + name));
		struct stat before;
		ASSERT_EQ(::stat(path("store/" + c.real).c_str(), &before), 0);

		const Result r = run(c.args(path("out/" + c.link), path("b.mha")));
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out.find(path("out/" + c.link)) != std::string::npos, c.namesLink) << r.out;
		if (!c.announced.empty())
		{
			EXPECT_NE(r.out.find((fs::canonical(folder) / "store" / c.announced).string()), std::string::npos) << r.out;
		}
		// Only the links are in out/, each still a link.
		std::vector<std::string> links;
		for (const auto& [name, to] : c.chain)
		{
			links.push_back(name);
			EXPECT_TRUE(fs::is_symlink(path("out/" + name))) << name;
		}
		std::sort(links.begin(), links.end());
		EXPECT_EQ(namesIn(path("out")), links);
		// Every file a direct write gives lies in store/, as it would.
		for (const std::string& name : namesIn(path("ref")))
			EXPECT_EQ(readFile(path("store/" + name)), readFile(path("ref/" + name))) << name;
		for (const std::string& name : namesIn(path("store")))
			EXPECT_EQ(name.rfind(".qvhost-", 0), std::string::npos) << name;
		if (fs::exists(path("ref/" + c.real)))
		{
			struct stat after;
			ASSERT_EQ(::stat(path("store/" + c.real).c_str(), &after), 0);
			EXPECT_NE(after.st_ino, before.st_ino);
		}
	}
}

TEST_F(QvHost, LinksThatLeadWhereNoFileCanBeWrittenAreRefused)
{
	writeBytes("a.mha", "4 4 2", labelVoxels(0));
	std::ofstream(path("flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
	ASSERT_EQ(run({"convert", path("a.mha"), path("scan.nii.gz")}).status, 0);
	fs::create_directory(path("store"));
	fs::create_symlink("missing/scan.mha", path("nowhere.mha"));
	fs::create_symlink("circle.mha", path("circle.mha"));
	fs::create_symlink("store", path("folder.mha"));
	fs::create_symlink("scan.nii.gz", path("other.mha"));
	fs::create_symlink("scan.nii.gz", path("same.nii.gz"));
	std::ofstream(path("notes")) << "a file without an extension";
	fs::create_symlink("notes", path("plain.mha"));
	const std::vector<std::string> inputs = files();
	const struct
	{
		std::vector<std::string> args;
		std::string message;
	} cases[] = {
	    {{"convert", path("a.mha"), path("nowhere.mha")},
	     "cannot write '" + path("nowhere.mha") + "': it is a link that leads to nothing that exists"},
	    {{"convert", path("a.mha"), path("circle.mha")},
	     "cannot write '" + path("circle.mha") + "': it is a link that leads to nothing that exists"},
	    {{"convert", path("a.mha"), path("folder.mha")}, "cannot write '" + path("folder.mha") + "': it is a folder"},
	    // A reader of either name goes by its extension.
	    {{"convert", path("a.mha"), path("other.mha")},
	     "cannot write '" + path("other.mha") + "': it is a link to '" + (fs::canonical(folder) / "scan.nii.gz").string() +
	         "', a name of another format (.nii.gz)"},
	    {{"convert", path("a.mha"), path("plain.mha")},
	     "cannot write '" + path("plain.mha") + "': it is a link to '" + (fs::canonical(folder) / "notes").string() +
	         "', a name of another format (no extension)"},
	    // One file, reached through a link and directly.
	    {{"run-sequence", path("flip.yaml"), "--field", "image=" + path("a.mha"), "--field", "copy=" + path("a.mha"), "--out",
	      "image=" + path("same.nii.gz"), "--out", "copy=" + path("scan.nii.gz")},
	     "--out image=" + path("same.nii.gz") + " and --out copy=" + path("scan.nii.gz") + " would both write '" + path("scan.nii.gz") +
	         "'"},
	};
	for (const auto& c : cases)
		expectRefusal(c.args, c.message, inputs, c.message);
}

TEST_F(QvHost, ACompanionReplacesOnlyTheFileItsOwnHeaderNames)
{
	writeBytes("a.mha", "4 4 2", labelVoxels(0));
	writeBytes("b.mha", "4 4 2", labelVoxels(1));
	std::ofstream(path("flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
	std::ofstream(path("two.nrrd"), std::ios::binary) << "NRRD0004\ntype: uint8\ndimension: 4\nsizes: 2 2 2 2\nencoding: raw\n\n"
	                                                     "0123456789abcdef";
	const std::vector<std::string> inputs = {"a.mha", "b.mha", "flip.yaml", "two.nrrd"};
	auto sequence = [&](std::vector<std::string> more)
	{
		std::vector<std::string> args = {"run-sequence", path("flip.yaml"), "--field", "image=" + path("b.mha")};
		args.insert(args.end(), more.begin(), more.end());
		return args;
	};
	const std::string mine = "the user's own bytes";
	const std::string otherHeader =
	    "ObjectType = Image\nNDims = 3\nDimSize = 4 4 2\nElementType = MET_UCHAR\nElementDataFile = other.raw\n";
	auto ownFile = [&](const std::string& name)
	{
		return "cannot write '" + path(name.substr(0, name.find('.')) + ".mhd") + "': its pixels would go to '" + path(name) +
		       "', which is a file of its own (no '" + path(name.substr(0, name.find('.')) + ".mhd") + "' names it)";
	};
	const struct
	{
		std::vector<std::vector<std::string>> before; ///< runs that prepare the folder
		std::map<std::string, std::string> written;   ///< files the test writes into it
		std::vector<std::string> args;
		std::string message;
	} refused[] = {
	    // Another header's pixels, for each format the other way round and on every road.
	    {{{"convert", path("a.mha"), path("x.mhd")}},
	     {},
	     {"convert", path("b.mha"), path("x.nhdr")},
	     "cannot write '" + path("x.nhdr") + "': its pixels would go to '" + path("x.raw") + "', which holds the pixels of '" +
	         path("x.mhd") + "'"},
	    {{{"convert", path("a.mha"), path("x.nhdr")}},
	     {},
	     {"convert", path("b.mha"), path("x.mhd")},
	     "cannot write '" + path("x.mhd") + "': its pixels would go to '" + path("x.raw") + "', which holds the pixels of '" +
	         path("x.nhdr") + "'"},
	    {{{"convert", path("a.mha"), path("x.mhd")}},
	     {},
	     sequence({"--out", "image=" + path("x.nhdr")}),
	     "cannot write '" + path("x.nhdr") + "': its pixels would go to '" + path("x.raw") + "', which holds the pixels of '" +
	         path("x.mhd") + "'"},
	    {{{"convert", path("a.mha"), path("x.mhd")}},
	     {},
	     {"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + path("flip.yaml"), "--in", path("b.mha"), "--out",
	      path("x.nhdr")},
	     "cannot write '" + path("x.nhdr") + "': its pixels would go to '" + path("x.raw") + "', which holds the pixels of '" +
	         path("x.mhd") + "'"},
	    // A file of the user's that no header names, or not the one replaced.
	    {{}, {{"scan.raw", mine}}, {"convert", path("b.mha"), path("scan.mhd")}, ownFile("scan.raw")},
	    {{}, {{"scan.raw", mine}, {"scan.mhd", otherHeader}}, {"convert", path("b.mha"), path("scan.mhd")}, ownFile("scan.raw")},
	    // The pixels of a header of another name beside it.
	    {{},
	     {{"other.raw", mine}, {"keep.mhd", otherHeader}},
	     {"convert", path("b.mha"), path("other.mhd")},
	     "cannot write '" + path("other.mhd") + "': its pixels would go to '" + path("other.raw") + "', which holds the pixels of '" +
	         path("keep.mhd") + "'"},
	    {{}, {{"scan.zraw", mine}}, {"convert", "--compress", path("b.mha"), path("scan.mhd")}, ownFile("scan.zraw")},
	    {{}, {{"scan.zraw", mine}}, sequence({"--compress", "--out", "image=" + path("scan.mhd")}), ownFile("scan.zraw")},
	    // Known once written: a frame's pixels, a field's.
	    {{},
	     {{"z_1.raw", mine}},
	     {"run-sequence", path("flip.yaml"), "--field", "image=" + path("two.nrrd"), "--out", "image=" + path("z.mhd")},
	     ownFile("z_1.raw")},
	    {{}, {{"item_image.raw", mine}}, sequence({"--out-item", path("item.mhd")}), ownFile("item_image.raw")},
	};
	auto reset = [&](const std::vector<std::vector<std::string>>& runs, const std::map<std::string, std::string>& written)
	{
		for (const std::string& name : files())
			if (std::find(inputs.begin(), inputs.end(), name) == inputs.end())
				fs::remove_all(path(name));
		for (const auto& args : runs)
			ASSERT_EQ(run(args).status, 0);
		for (const auto& [name, text] : written)
			std::ofstream(path(name)) << text;
	};
	for (const auto& c : refused)
	{
		SCOPED_TRACE(c.message);
		reset(c.before, c.written);
		std::map<std::string, std::string> contents;
		for (const std::string& name : files())
			contents[name] = readFile(path(name));
		expectRefusal(c.args, c.message, files(), c.message, true);
		for (const auto& [name, content] : contents)
			EXPECT_EQ(readFile(path(name)), content) << name;
	}

	// A header with its own pixels is replaced with them, in either variant; a file of the user's that the run does not
	// write stays.
	const struct
	{
		std::vector<std::vector<std::string>> before;
		std::map<std::string, std::string> written;
		std::vector<std::string> args;
		std::string replaced; ///< the pixel file that holds b's pixels now
		std::string kept;     ///< a file of the user's beside it
	} replaced[] = {
	    {{{"convert", path("a.mha"), path("x.mhd")}}, {}, {"convert", path("b.mha"), path("x.mhd")}, "x.raw", ""},
	    {{{"convert", path("a.mha"), path("x.nhdr")}}, {}, {"convert", path("b.mha"), path("x.nhdr")}, "x.raw", ""},
	    {{{"convert", "--compress", path("a.mha"), path("x.mhd")}},
	     {},
	     {"convert", "--compress", path("b.mha"), path("x.mhd")},
	     "x.zraw",
	     ""},
	    {{}, {{"x.zraw", mine}}, {"convert", path("b.mha"), path("x.mhd")}, "x.raw", "x.zraw"},
	};
	for (const auto& c : replaced)
	{
		SCOPED_TRACE(c.args.back());
		reset(c.before, c.written);
		const std::string old = fs::exists(path(c.replaced)) ? readFile(path(c.replaced)) : "";
		const Result r = run(c.args);
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_NE(readFile(path(c.replaced)), old);
		ASSERT_EQ(run({"convert", c.args.back(), path("back.mha")}).status, 0);
		EXPECT_EQ(pixelsOf<unsigned char>(readFile(path("back.mha"))), labelVoxels(1));
		if (!c.kept.empty())
		{
			EXPECT_EQ(readFile(path(c.kept)), mine);
		}
	}
}

TEST_F(QvHost, PipesDevicesAndSocketsAreRefusedBeforeTheWork)
{
	writeBytes("a.mha", "4 4 2", labelVoxels(0));
	std::ofstream(path("flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
	ASSERT_EQ(::mkfifo(path("pipe.mha").c_str(), 0644), 0);
	ASSERT_EQ(::mkfifo(path("x.raw").c_str(), 0644), 0);
	fs::create_symlink("/dev/null", path("null.raw"));
	const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	const std::string socketPath = path("s.nii.gz");
	ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
	std::strcpy(address.sun_path, socketPath.c_str());
	ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
	const std::vector<std::string> inputs = files();
	const struct
	{
		std::vector<std::string> args;
		std::string message;
	} cases[] = {
	    {{"convert", path("a.mha"), path("pipe.mha")}, "cannot write '" + path("pipe.mha") + "': it is a named pipe (FIFO)"},
	    {{"run-sequence", path("flip.yaml"), "--field", "image=" + path("a.mha"), "--out", "image=" + path("pipe.mha")},
	     "cannot write '" + path("pipe.mha") + "': it is a named pipe (FIFO)"},
	    // The pixels of a header, and a device through a link.
	    {{"convert", path("a.mha"), path("x.mhd")}, "cannot write '" + path("x.raw") + "': it is a named pipe (FIFO)"},
	    {{"convert", path("a.mha"), path("null.mhd")}, "cannot write '" + path("null.raw") + "': it is a character device"},
	    {{"convert", path("a.mha"), path("s.nii.gz")}, "cannot write '" + path("s.nii.gz") + "': it is a socket"},
	};
	for (const auto& c : cases)
		expectRefusal(c.args, c.message, inputs, c.message);
	::close(sock);
	struct stat info;
	ASSERT_EQ(::lstat(path("pipe.mha").c_str(), &info), 0);
	EXPECT_TRUE(S_ISFIFO(info.st_mode));
	EXPECT_TRUE(fs::is_symlink(path("null.raw")));
}

TEST_F(QvHost, ACompanionThatIsALinkIsWrittenThroughAsItsHeaderIs)
{
	writeBytes("a.mha", "4 4 2", labelVoxels(0));
	writeBytes("b.mha", "4 4 2", labelVoxels(1));
	std::ofstream(path("flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
	const struct
	{
		std::string header;                                     ///< in out/
		std::vector<std::pair<std::string, std::string>> links; ///< links made in out/ and what each names
		std::string real;                                       ///< the file that holds the pixels, from the folder
		std::vector<std::string> more = {};                     ///< what the run is given besides
		bool sequence = false;                                  ///< written by run-sequence rather than convert
		bool otherDisk = false;                                 ///< store/ on another file system (/dev/shm), where there is one
	} cases[] = {
	    // Into another folder, also on another file system.
	    {"x.mhd", {{"x.raw", "../store/x.raw"}}, "store/x.raw"},
	    {"x.mhd", {{"x.raw", "../store/x.raw"}}, "store/x.raw", {}, false, true},
	    {"x.nhdr", {{"x.raw", "../store/x.raw"}}, "store/x.raw"},
	    // Into the same folder under another name; a chain of links, the last absolute.
	    {"x.mhd", {{"x.raw", "pixels.bin"}}, "out/pixels.bin"},
	    {"x.mhd", {{"x.raw", "hop.raw"}, {"hop.raw", "STORE/x.raw"}}, "store/x.raw"},
	    // The variant compression gives, and another road.
	    {"x.mhd", {{"x.zraw", "../store/x.zraw"}}, "store/x.zraw", {"--compress"}},
	    {"x.nhdr", {{"x.raw", "../store/x.raw"}}, "store/x.raw", {}, true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.header + " " + c.links.front().second);
		for (const char* dir : {"out", "store", "ref"})
		{
			fs::remove_all(path(dir));
			fs::create_directory(path(dir));
		}
		std::string disk = "/dev/shm/qvhost-test-XXXXXX";
		struct stat shm, here;
		if (c.otherDisk &&
		    (::stat("/dev/shm", &shm) != 0 || ::stat(folder.c_str(), &here) != 0 || shm.st_dev == here.st_dev || !::mkdtemp(disk.data())))
			continue;
		struct Removed
		{
			std::string folder;
			~Removed()
			{
				if (!folder.empty())
					fs::remove_all(folder);
			}
		} removed{c.otherDisk ? disk : std::string()};
		if (c.otherDisk)
		{
			fs::remove(path("store"));
			fs::create_directory_symlink(disk, path("store"));
		}
		auto args = [&](const std::string& in, const std::string& out)
		{
			std::vector<std::string> given =
			    c.sequence ? std::vector<std::string>{"run-sequence", path("flip.yaml"), "--field", "image=" + in, "--out", "image=" + out}
			               : std::vector<std::string>{"convert", in, out};
			given.insert(given.begin() + 1, c.more.begin(), c.more.end());
			return given;
		};
		// A header and its pixels as a run writes them; the pixels then moved to where the link leads. What a direct
		// write of the new input reads back as, for reference.
		ASSERT_EQ(run(args(path("a.mha"), path("out/" + c.header))).status, 0);
		fs::copy_file(path("out/" + c.links.front().first), path(c.real));
		fs::remove(path("out/" + c.links.front().first));
		for (const auto& [name, to] : c.links)
			fs::create_symlink(to == "STORE/x.raw" ? path("store/x.raw") : to, path("out/" + name));
		ASSERT_EQ(run(args(path("b.mha"), path("ref/" + c.header))).status, 0);
		ASSERT_EQ(run({"convert", path("ref/" + c.header), path("reference.mha")}).status, 0);
		struct stat before;
		ASSERT_EQ(::stat(path(c.real).c_str(), &before), 0);
		const Result r = run(args(path("b.mha"), path("out/" + c.header)));
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_NE(r.out.find(path("out/" + c.links.front().first)), std::string::npos) << r.out;
		// The links stay; the file they lead to holds the new pixels, and the header reads them.
		for (const auto& [name, to] : c.links)
			EXPECT_TRUE(fs::is_symlink(path("out/" + name))) << name;
		struct stat after;
		ASSERT_EQ(::stat(path(c.real).c_str(), &after), 0);
		EXPECT_NE(after.st_ino, before.st_ino);
		ASSERT_EQ(run({"convert", path("out/" + c.header), path("back.mha")}).status, 0);
		EXPECT_EQ(readFile(path("back.mha")), readFile(path("reference.mha")));
		for (const char* dir : {"out", "store"})
			for (const std::string& name : namesIn(path(dir)))
				EXPECT_EQ(name.rfind(".qvhost-", 0), std::string::npos) << name;
	}
}

TEST_F(QvHost, AnotherUsersLinkInAStickyFolderIsNotFollowed)
{
	if (::geteuid() != 0)
		GTEST_SKIP() << "links of another user are made by root";
	const uid_t nobody = 65534;
	const struct passwd* entry = ::getpwuid(nobody);
	const std::string owner = entry ? "'" + std::string(entry->pw_name) + "' (65534)" : "65534";
	writeBytes("a.mha", "4 4 2", labelVoxels(0));
	// The user's own files elsewhere, and a folder anyone may write with the sticky bit, as /tmp.
	fs::create_directories(path("victim/empty"));
	fs::create_directories(path("victim/dir"));
	const std::string precious = "the user's own bytes";
	for (const std::string name : {"victim/x.mha", "victim/v.raw"})
		std::ofstream(path(name)) << precious;
	fs::create_directory(path("shared"));
	ASSERT_EQ(::chmod(path("shared").c_str(), 01777), 0);
	auto plant = [&](const std::string& name, const std::string& to, uid_t uid)
	{
		fs::create_symlink(to, path("shared/" + name));
		ASSERT_EQ(::lchown(path("shared/" + name).c_str(), uid, uid), 0);
	};
	plant("out.mha", "../victim/x.mha", nobody);
	plant("hop.mha", "../victim/x.mha", nobody);
	plant("chain.mha", "hop.mha", 0);
	plant("c.raw", "../victim/v.raw", nobody);
	plant("items", "../victim/empty", nobody);
	plant("dir", "../victim/dir", nobody);
	const std::vector<std::string> inputs = files();
	// Whether the system itself follows such links (fs.protected_symlinks), as the test sets it for the run.
	auto protectedSymlinks = [](int setting)
	{
		return std::string("LD_PRELOAD=") + QV_FAILING_RENAME_LIBRARY +
		       " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 QV_PROTECTED_SYMLINKS=" + std::to_string(setting);
	};
	auto refusal = [&](const std::string& link, const std::string& through, const std::string& leadsTo, const std::string& why)
	{
		const std::string what =
		    through.empty() ? std::string("it is a link") : "it leads through the link '" + path("shared/" + through) + "'";
		return "qvhost: cannot write '" + path("shared/" + link) + "': " + what + " that belongs to user " + owner + ", in '" + path("shared") +
		       "', a folder anyone may write with the sticky bit; such a link is followed only when it belongs to the user of the run, " +
		       why + ": to write where it leads, give that path ('" + path(leadsTo) + "')\n";
	};
	const std::string bySystem = "as the system follows links there (fs.protected_symlinks)";
	const std::string anyFile = "as another user's link there could lead the output to any file the run may write";
	const struct
	{
		std::vector<std::string> args;
		std::string link, through, leadsTo;
	} cases[] = {
	    {{"convert", path("a.mha"), path("shared/out.mha")}, "out.mha", "", "victim/x.mha"},
	    {{"convert", path("a.mha"), path("shared/chain.mha")}, "chain.mha", "hop.mha", "victim/x.mha"},
	    // A folder on the way.
	    {{"convert", path("a.mha"), path("shared/dir/out.mha")}, "dir/out.mha", "dir", "victim/dir/out.mha"},
	    // A header's pixels, and a folder of items.
	    {{"convert", path("a.mha"), path("shared/c.mhd")}, "c.raw", "", "victim/v.raw"},
	    {{"run-pipeline", example("pipeline.yaml"), "--out", path("shared/items"), "--limit", "1"}, "items", "", "victim/empty"},
	};
	// The system's setting is cited only where it is in force.
	for (const int setting : {1, 0})
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.link + " with fs.protected_symlinks = " + std::to_string(setting));
			const Result r = run(c.args, protectedSymlinks(setting));
			EXPECT_EQ(r.status, 1);
			const std::vector<std::string> said = lines(r.err);
			EXPECT_EQ(said.empty() ? std::string() : said.back() + "\n", refusal(c.link, c.through, c.leadsTo, setting ? bySystem : anyFile));
			EXPECT_EQ(files(), inputs);
		}
	for (const std::string name : {"victim/x.mha", "victim/v.raw"})
		EXPECT_EQ(readFile(path(name)), precious) << name;
	EXPECT_TRUE(fs::is_empty(path("victim/empty")));
	EXPECT_TRUE(fs::is_empty(path("victim/dir")));

	// The user's own link there is followed.
	fs::create_symlink("../victim/x.mha", path("shared/mine.mha"));
	Result r = run({"convert", path("a.mha"), path("shared/mine.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(readFile(path("victim/x.mha")), precious);
	// One of the folder's owner is not, which the system would follow: the refusal does not cite it.
	std::ofstream(path("victim/x.mha")) << precious;
	ASSERT_EQ(::chown(path("shared").c_str(), nobody, nobody), 0);
	r = run({"convert", path("a.mha"), path("shared/out.mha")}, protectedSymlinks(1));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, refusal("out.mha", "", "victim/x.mha", anyFile));
	EXPECT_EQ(readFile(path("victim/x.mha")), precious);
}

TEST_F(QvHost, DenseFeaturesOutputsAreCheckedBeforeTheWork)
{
	// Its two image sets fit no single NIfTI file, nor three files: refused before any model is looked for.
	writeBytes("image.mha", "4 4 2", std::vector<unsigned char>(32, 3));
	const std::vector<std::string> inputs = files();
	const struct
	{
		std::vector<std::string> outs;
		std::string message;
	} cases[] = {
	    {{path("f.nii.gz")}, "no writer saves SharedImageSet and SharedImageSet as .nii.gz ('" + path("f.nii.gz") + "')"},
	    {{path("a.mha"), path("b.mha"), path("c.mha")}, "algorithm 'ML.DenseFeatures' will produce 2 data"},
	};
	for (const auto& c : cases)
	{
		std::vector<std::string> args = {"run-algorithm", "ML.DenseFeatures", "--in", path("image.mha")};
		for (const std::string& out : c.outs)
			args.insert(args.end(), {"--out", out});
		expectRefusal(args, c.message, inputs, c.message);
		const Result r = run(args);
		EXPECT_EQ(r.err.find("engine"), std::string::npos) << r.err;
	}
}
