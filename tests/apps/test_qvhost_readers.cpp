// Readers of outside files through qvhost: what a hostile file holds reaches the user's terminal only as printable
// text, and a file one reader refuses but another reads converts without a word of error.
#include "QvHostFixture.h"

#include <tuple>

namespace
{
	/// The bytes of a text that a terminal would act on rather than show.
	bool holdsControlBytes(const std::string& text)
	{
		return std::any_of(text.begin(), text.end(), [](char c)
		                   {
			                   const auto u = static_cast<unsigned char>(c);
			                   return (u < 0x20 && u != '\n') || u == 0x7f;
		                   });
	}
} // namespace

// Header text quoted in a refusal comes with its escape byte spelt out.
TEST_F(QvHost, HeaderTextInRefusalsHoldsNoControlBytes)
{
	const std::string esc = "\x1b[2J";
	const std::string nrrd = "NRRD0004\ntype: float\ndimension: 1\nsizes: 4\n";
	const struct
	{
		std::string name, bytes, message;
	} cases[] = {
	    {"encoding.nrrd", nrrd + "encoding: x" + esc + "\n\n" + std::string(16, '\0'), "the encoding 'x\\x1b[2j' is not supported"},
	    {"pattern.nhdr", nrrd + "encoding: raw\ndata file: a" + esc + "%d.raw\n", "data files named by a pattern ('a\\x1b[2J%d.raw')"},
	    {"missing.nhdr", nrrd + "encoding: raw\ndata file: a" + esc + ".raw\n", "cannot open the data file 'a\\x1b[2J.raw': no such file"},
	    {"type.mha", "ObjectType = Image\nNDims = 1\nDimSize = 4\nElementType = MET_" + esc + "\nElementDataFile = LOCAL\n",
	     "element type 'MET_\\x1b[2J' is not supported"},
	    {"line.mha", "ObjectType = Image\nNDims " + esc + "1\n", "malformed header line 'NDims \\x1b[2J1'"},
	};
	for (const auto& c : cases)
	{
		std::ofstream(path(c.name), std::ios::binary) << c.bytes;
		const Result r = run({"convert", path(c.name), path("out.qvx")});
		EXPECT_EQ(r.status, 1) << c.name << r.err;
		EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << " -> " << r.err;
		EXPECT_FALSE(holdsControlBytes(r.err)) << c.name << " -> " << r.err;
		EXPECT_EQ(lines(r.err).size(), 1u) << c.name << " -> " << r.err;
		fs::remove(path(c.name));
	}
	EXPECT_TRUE(files().empty());
}

// VTK's writer follows any array with a METADATA block, FIELD arrays included: read past, not taken for an array.
TEST_F(QvHost, ReadsVtkFieldArraysFollowedByMetadata)
{
	const std::string metadata = "METADATA\nCOMPONENT_NAMES\nx\\ coordinate y\\ coordinate\n\n";
	std::ofstream(path("field.vtk")) << "# vtk DataFile Version 5.1\nfield arrays with metadata\nASCII\nDATASET POLYDATA\n"
	                                    "FIELD FieldData 2\nTIME 1 1 double\n2.5\n" + metadata +
	                                        "Origin 2 1 float\n1 2\n" + metadata +
	                                        "POINTS 3 float\n0 0 0 1 0 0 0 1 0\nPOLYGONS 1 4\n3 0 1 2\n";
	const Result r = run({"convert", path("field.vtk"), path("field.obj")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, "wrote " + path("field.obj") + " (Mesh)\n");
	std::vector<std::string> words;
	for (const std::string& line : lines(readFile(path("field.obj"))))
	{
		std::istringstream in(line);
		std::string word, all;
		while (in >> word)
			all += (all.empty() ? "" : " ") + word;
		if (!all.empty() && all[0] != '#')
			words.push_back(all);
	}
	EXPECT_EQ(words, (std::vector<std::string>{"v 0 0 0", "v 1 0 0", "v 0 1 0", "f 1 2 3"}));
}

// A native file's placement is set against what places an image, as every reader does, and named when it cannot.
TEST_F(QvHost, NativeFilesWithAPlacementNoImageHasAreRefused)
{
	// Spacings no other value of the file repeats, to find the frame's fields by.
	std::ofstream(path("image.mha"), std::ios::binary) << "ObjectType = Image\nNDims = 3\nDimSize = 2 2 1\nElementSpacing = 1.25 1.5 1.75\n"
	                                                      "ElementType = MET_UCHAR\nElementDataFile = LOCAL\n"
	                                                   << std::string("\x01\x02\x03\x04", 4);
	ASSERT_EQ(run({"convert", path("image.mha"), path("image.qvx")}).status, 0);
	const std::string qvx = readFile(path("image.qvx"));
	fs::remove(path("image.mha"));
	fs::remove(path("image.qvx"));
	const double spacings[] = {1.25, 1.5, 1.75};
	const size_t spacing = qvx.find(std::string(reinterpret_cast<const char*>(spacings), sizeof spacings));
	ASSERT_NE(spacing, std::string::npos);
	// The world-to-image matrix, column after column, follows the spacing, a flag, shift, scale, modality and its shape.
	const size_t matrix = spacing + 24 + 1 + 8 + 8 + 4 + 8;
	auto patched = [&](const std::string& name, size_t at, double value)
	{
		std::string bytes = qvx;
		std::memcpy(&bytes[at], &value, sizeof value);
		std::ofstream(path(name), std::ios::binary) << bytes;
		return name;
	};
	const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
	const struct
	{
		std::string file, reason;
	} cases[] = {
	    {patched("nan-matrix.qvx", matrix + 8 * 12, nan), "its placement matrix holds nan in row 0, column 3"},
	    {patched("inf-matrix.qvx", matrix + 8 * 5, -inf), "its placement matrix holds -inf in row 1, column 1"},
	    {patched("singular-matrix.qvx", matrix + 8 * 10, 0.0), "its placement matrix is singular"},
	    {patched("zero-spacing.qvx", spacing + 16, 0.0), "the spacing 0 of axis 2 is not a positive number"},
	    {patched("negative-spacing.qvx", spacing, -1.25), "the spacing -1.25 of axis 0 is not a positive number"},
	    {patched("nan-spacing.qvx", spacing + 8, nan), "the spacing nan of axis 1 is not a positive number"},
	    {patched("inf-spacing.qvx", spacing + 8, inf), "the spacing inf of axis 1 is not a finite number"},
	};
	const std::vector<std::string> inputs = files();
	for (const auto& c : cases)
		for (const std::string out : {"out.qvx", "out.mha"})
			expectRefusal({"convert", path(c.file), path(out)}, path(c.file) + "': block 0 (type 100): frame 0: " + c.reason + " (at byte",
			              inputs, c.file + " to " + out);
}

// MetaIO's MET_LONG and MET_ULONG are 4-byte integers: read as such, and written back as MET_INT and MET_UINT. What
// MetaImage does not read (64-bit integers, 4 dimensions) is refused naming it.
TEST_F(QvHost, ReadsMetaImageLongsAsTheFourByteIntegersMetaIoDefines)
{
	auto mha = [](const std::string& type, const std::string& dims)
	{
		return "ObjectType = Image\nNDims = " + std::to_string(std::count(dims.begin(), dims.end(), ' ') + 1) + "\nDimSize = " + dims +
		       "\nElementType = " + type + "\nElementDataFile = LOCAL\n" + std::string("\xff\xff\xff\xff\x02\x00\x00\x00", 8);
	};
	for (const auto& [type, written, values] : std::vector<std::tuple<std::string, std::string, std::vector<int64_t>>>{
	         {"MET_LONG", "MET_INT", {-1, 2}}, {"MET_ULONG", "MET_UINT", {4294967295, 2}}})
	{
		SCOPED_TRACE(type);
		std::ofstream(path("long.mha"), std::ios::binary) << mha(type, "2");
		const Result r = run({"convert", path("long.mha"), path("out.mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		const std::string out = readFile(path("out.mha"));
		EXPECT_NE(out.find("ElementType = " + written + "\n"), std::string::npos) << out;
		std::vector<int64_t> read;
		if (type == "MET_LONG")
			for (int32_t v : pixelsOf<int32_t>(out))
				read.push_back(v);
		else
			for (uint32_t v : pixelsOf<uint32_t>(out))
				read.push_back(v);
		EXPECT_EQ(read, values);
	}
	std::ofstream(path("wide.mha"), std::ios::binary) << mha("MET_LONG_LONG", "1");
	std::ofstream(path("four.mha"), std::ios::binary) << mha("MET_UCHAR", "2 2 1 2");
	const std::vector<std::string> inputs = files();
	expectRefusal({"convert", path("wide.mha"), path("wide.nrrd")}, path("wide.mha") + "': element type 'MET_LONG_LONG' is not supported",
	              inputs, "64 bits");
	expectRefusal({"convert", path("four.mha"), path("four.nrrd")}, path("four.mha") + "': NDims '4' is not supported (1 to 3)", inputs,
	              "4-D");
}
