// NRRD files through qvhost, read as the format defines them where ITK's NRRD reader reads otherwise: the space a
// header names turned into LPS (left-anterior-superior in y, the spaces with time too), its units into millimetres
// and seconds, text pixels as the numbers they write, and what places nothing refused naming the field or value.
#include "ImageFileBytes.h"
#include "QvHostFixture.h"

namespace
{
	/// A NRRD file of 8-bit pixels 0, 1, 2, ... with its pixels attached: the header lines after "dimension" and
	/// "sizes" are given as they stand.
	std::string nrrdOfBytes(const std::string& sizes, const std::string& fields, size_t values)
	{
		std::string pixels(values, '\0');
		for (size_t i = 0; i < values; ++i)
			pixels[i] = char(i);
		std::istringstream words(sizes);
		size_t dimension = 0;
		for (std::string w; words >> w;)
			++dimension;
		return "NRRD0004\ntype: uint8\ndimension: " + std::to_string(dimension) + "\nsizes: " + sizes + "\n" + fields +
		       "encoding: raw\n\n" + pixels;
	}

} // namespace

// What each space names, checked against the NRRD definition: a point is origin + Σ index·direction in the space's
// own axes, and LPS turns around the axes that point the other way (R and A). ITK turns a left-anterior-superior
// space in x (as if it were right-posterior) and takes the spaces that name no patient axes for LPS without a word.
TEST_F(QvHost, PlacesNrrdImagesInTheSpaceTheirHeaderNames)
{
	const std::string axes = "space directions: (1,0,0) (0,2,0) (0,0,3)\nspace origin: (10,20,30)\n";
	// A 5 × 4 × 3 volume turned about z, and a vector image on the same grid.
	const std::string turned = "space directions: (0.6,0.8,0) (-1.6,1.2,0) (0,0,2.5)\nspace origin: (10,20,30)\n";
	const std::string turnedVectors = "kinds: vector domain domain domain\nspace directions: none (0.6,0.8,0) (-1.6,1.2,0) (0,0,2.5)\n"
	                                  "space origin: (10,20,30)\n";
	const std::string unnamed = "names no patient directions: its coordinates are taken as LPS";
	const struct
	{
		std::string name, sizes, fields;
		std::vector<double> matrix, offset, spacing;
		std::string warning;
	} cases[] = {
	    {"lps", "2 2 2", "space: left-posterior-superior\n" + axes, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {10, 20, 30}, {1, 2, 3}, ""},
	    {"las", "2 2 2", "space: left-anterior-superior\n" + axes, {1, 0, 0, 0, -1, 0, 0, 0, 1}, {10, -20, 30}, {1, 2, 3}, ""},
	    {"las-abbreviated", "2 2 2", "space: LAS\n" + axes, {1, 0, 0, 0, -1, 0, 0, 0, 1}, {10, -20, 30}, {1, 2, 3}, ""},
	    {"ras", "2 2 2", "space: RAS\n" + axes, {-1, 0, 0, 0, -1, 0, 0, 0, 1}, {-10, -20, 30}, {1, 2, 3}, ""},
	    {"las-turned", "5 4 3", "space: LAS\n" + turned, {0.6, -0.8, 0, -0.8, -0.6, 0, 0, 0, 1}, {10, -20, 30}, {1, 2, 2.5}, ""},
	    {"ras-turned", "5 4 3", "space: RAS\n" + turned, {-0.6, -0.8, 0, 0.8, -0.6, 0, 0, 0, 1}, {-10, -20, 30}, {1, 2, 2.5}, ""},
	    {"las-vectors", "2 5 4 3", "space: LAS\n" + turnedVectors, {0.6, -0.8, 0, -0.8, -0.6, 0, 0, 0, 1}, {10, -20, 30}, {1, 2, 2.5}, ""},
	    {"scanner",
	     "2 2 2",
	     "space: scanner-xyz\n" + axes,
	     {1, 0, 0, 0, 1, 0, 0, 0, 1},
	     {10, 20, 30},
	     {1, 2, 3},
	     "the space 'scanner-xyz' " + unnamed},
	    {"right-handed",
	     "2 2 2",
	     "space: 3D-right-handed\n" + axes,
	     {1, 0, 0, 0, 1, 0, 0, 0, 1},
	     {10, 20, 30},
	     {1, 2, 3},
	     "the space '3D-right-handed' " + unnamed},
	    {"left-handed",
	     "2 2 2",
	     "space: 3D-left-handed\n" + axes,
	     {1, 0, 0, 0, 1, 0, 0, 0, 1},
	     {10, 20, 30},
	     {1, 2, 3},
	     "the space '3D-left-handed' " + unnamed},
	    // A space given by its dimension alone is LPS, as the files ITK writes with four axes are.
	    {"dimension", "2 2 2", "space dimension: 3\n" + axes, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {10, 20, 30}, {1, 2, 3}, ""},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		size_t values = 1;
		std::istringstream words(c.sizes);
		for (size_t n; words >> n;)
			values *= n;
		std::ofstream(path(c.name + ".nrrd"), std::ios::binary) << nrrdOfBytes(c.sizes, c.fields, values);
		const Result r = run({"convert", path(c.name + ".nrrd"), path(c.name + ".mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		if (c.warning.empty())
			EXPECT_EQ(r.err, "") << r.err;
		else
			EXPECT_EQ(r.err,
			          "qvhost: warning: NRRD '" + path(c.name + ".nrrd") + "': " + c.warning + " (x to the left, y to the back, z up)\n");
		const std::string mha = readFile(path(c.name + ".mha"));
		expectNumbers(headerNumbers(mha, "TransformMatrix"), c.matrix, "TransformMatrix");
		expectNumbers(headerNumbers(mha, "Offset"), c.offset, "Offset");
		expectNumbers(headerNumbers(mha, "ElementSpacing"), c.spacing, "ElementSpacing");
		// The pixels are the file's: the vector image's two components of each pixel are its first axis.
		const std::vector<uint8_t> pixels = pixelsOf<uint8_t>(mha);
		ASSERT_EQ(pixels.size(), values);
		for (size_t i = 0; i < values; ++i)
			ASSERT_EQ(pixels[i], uint8_t(i)) << i;
	}
}

// The spaces with time: their first three coordinates turned as the spaces without time, the fourth left as the
// frames' times (ITK turns none of them).
TEST_F(QvHost, PlacesNrrdTimeSeriesInTheSpaceTheirHeaderNames)
{
	const std::string axes = "space directions: (0.6,0.8,0,0) (-1.6,1.2,0,0) (0,0,2.5,0) (0,0,0,5)\nspace origin: (10,20,30,7)\n";
	const struct
	{
		std::string space;
		std::vector<double> matrix, offset;
	} cases[] = {
	    {"right-anterior-superior-time", {-0.6, -0.8, 0, 0.8, -0.6, 0, 0, 0, 1}, {-10, -20, 30}},
	    {"left-anterior-superior-time", {0.6, -0.8, 0, -0.8, -0.6, 0, 0, 0, 1}, {10, -20, 30}},
	    {"RAST", {-0.6, -0.8, 0, 0.8, -0.6, 0, 0, 0, 1}, {-10, -20, 30}},
	    {"left-posterior-superior-time", {0.6, 0.8, 0, -0.8, 0.6, 0, 0, 0, 1}, {10, 20, 30}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.space);
		std::ofstream(path("series.nrrd"), std::ios::binary) << nrrdOfBytes("3 2 2 2", "space: " + c.space + "\n" + axes, 24);
		Result r = run({"convert", path("series.nrrd"), path("frame.mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		for (const std::string frame : {"frame_0.mha", "frame_1.mha"})
		{
			const std::string mha = readFile(path(frame));
			expectNumbers(headerNumbers(mha, "TransformMatrix"), c.matrix, frame + " TransformMatrix");
			expectNumbers(headerNumbers(mha, "Offset"), c.offset, frame + " Offset");
			expectNumbers(headerNumbers(mha, "ElementSpacing"), {1, 2, 2.5}, frame + " ElementSpacing");
		}
		EXPECT_EQ(pixelsOf<uint8_t>(readFile(path("frame_1.mha"))).at(0), 12);
		// Written back as NRRD, in LPS: the frames 5 s apart from 7 s on.
		r = run({"convert", path("series.nrrd"), path("lps.nrrd")});
		ASSERT_EQ(r.status, 0) << r.err;
		const std::string lps = readFile(path("lps.nrrd"));
		std::vector<double> directions = c.matrix;
		directions.insert(directions.begin() + 3, 0.0);
		directions.insert(directions.begin() + 7, 0.0);
		for (size_t i = 4; i < 8; ++i)
			directions[i] *= 2.0;
		for (size_t i = 8; i < 11; ++i)
			directions[i] *= 2.5;
		directions.insert(directions.begin() + 11, {0.0, 0.0, 0.0, 0.0, 5.0});
		expectNumbers(headerNumbers(lps, "space directions"), directions, "space directions");
		std::vector<double> origin = c.offset;
		origin.push_back(7.0);
		expectNumbers(headerNumbers(lps, "space origin"), origin, "space origin");
		for (const std::string name : {"series.nrrd", "frame_0.mha", "frame_1.mha", "lps.nrrd"})
			fs::remove(path(name));
	}
}

// Space units turn every part of the placement into millimetres (and a time axis into seconds) alike: the spacings,
// the origin and the directions, which stay of unit length.
TEST_F(QvHost, ReadsNrrdSpaceUnitsIntoMillimetresAndSeconds)
{
	const std::string turned = "space directions: (0.6,0.8,0) (-1.6,1.2,0) (0,0,0.5)\n";
	const std::vector<double> rotation = {0.6, 0.8, 0, -0.8, 0.6, 0, 0, 0, 1};
	const struct
	{
		std::string name, directions, units;
		std::vector<double> matrix, offset, spacing;
	} cases[] = {
	    {"mm", turned, "\"mm\" \"mm\" \"mm\"", rotation, {1, 2, 3}, {1, 2, 0.5}},
	    {"none-given", turned, "\"\" \"\" \"\"", rotation, {1, 2, 3}, {1, 2, 0.5}},
	    {"cm", turned, "\"cm\" \"cm\" \"cm\"", rotation, {10, 20, 30}, {10, 20, 5}},
	    {"m", turned, "\"m\" \"m\" \"m\"", rotation, {1000, 2000, 3000}, {1000, 2000, 500}},
	    {"um", turned, "\"um\" \"um\" \"um\"", rotation, {0.001, 0.002, 0.003}, {0.001, 0.002, 0.0005}},
	    {"micro-sign", turned, "\"\xc2\xb5m\" \"\xc2\xb5m\" \"\xc2\xb5m\"", rotation, {0.001, 0.002, 0.003}, {0.001, 0.002, 0.0005}},
	    // A unit of its own for each coordinate.
	    {"mixed",
	     "space directions: (1,0,0) (0,2,0) (0,0,3)\n",
	     "\"cm\" \"mm\" \"um\"",
	     {1, 0, 0, 0, 1, 0, 0, 0, 1},
	     {10, 2, 0.003},
	     {10, 2, 0.003}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::ofstream(path(c.name + ".nrrd"), std::ios::binary)
		    << nrrdOfBytes("2 2 2", "space: LPS\n" + c.directions + "space origin: (1,2,3)\nspace units: " + c.units + "\n", 8);
		const Result r = run({"convert", path(c.name + ".nrrd"), path(c.name + ".mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		const std::string mha = readFile(path(c.name + ".mha"));
		expectNumbers(headerNumbers(mha, "TransformMatrix"), c.matrix, "TransformMatrix");
		expectNumbers(headerNumbers(mha, "Offset"), c.offset, "Offset");
		expectNumbers(headerNumbers(mha, "ElementSpacing"), c.spacing, "ElementSpacing");
	}

	// Time in milliseconds: the frames' times in seconds, the rest in centimetres turned from RAS.
	std::ofstream(path("series.nrrd"), std::ios::binary)
	    << nrrdOfBytes("2 2 1 3",
	                   "space: RAST\nspace directions: (1,0,0,0) (0,2,0,0) (0,0,3,0) (0,0,0,40)\nspace origin: (1,2,3,500)\n"
	                   "space units: \"cm\" \"cm\" \"cm\" \"ms\"\n",
	                   12);
	const Result r = run({"convert", path("series.nrrd"), path("lps.nrrd")});
	ASSERT_EQ(r.status, 0) << r.err;
	const std::string lps = readFile(path("lps.nrrd"));
	expectNumbers(headerNumbers(lps, "space directions"), {-10, 0, 0, 0, 0, -20, 0, 0, 0, 0, 30, 0, 0, 0, 0, 0.04}, "space directions");
	expectNumbers(headerNumbers(lps, "space origin"), {-10, -20, 30, 0.5}, "space origin");
}

// Text pixels are the numbers they write, in any form a decimal number takes, wherever the type holds them.
TEST_F(QvHost, ReadsNrrdTextPixelsAsTheNumbersTheyWrite)
{
	auto textFile = [](const std::string& type, const std::string& fields, const std::string& text)
	{ return "NRRD0004\ntype: " + type + "\ndimension: 1\nsizes: 4\nencoding: ascii\n" + fields + "\n" + text; };
	const struct
	{
		std::string name, contents;
		std::vector<double> values;
		std::string warning;
	} cases[] = {
	    {"short", textFile("short", "", "1e3 2.5e1 -0 +7\n"), {1000, 25, 0, 7}, ""},
	    {"zeros", textFile("short", "", "007 1.0 -32768 32767\n"), {7, 1, -32768, 32767}, ""},
	    {"commas", textFile("uchar", "", "1,2 , 3\n,4\n"), {1, 2, 3, 4}, ""},
	    {"no-line-end", textFile("uint", "", "0 4294967295 4.294967295e9 12"), {0, 4294967295.0, 4294967295.0, 12}, ""},
	    {"int", textFile("int", "", "-2147483648 2147483647 -2e9 0.2e1\n"), {-2147483648.0, 2147483647, -2e9, 2}, ""},
	    {"skips", textFile("ushort", "line skip: 1\nbyte skip: 3\n", "skip this line\nxyz65535 0 1 2\n"), {65535, 0, 1, 2}, ""},
	    {"more",
	     textFile("short", "", "1 2 3 4 5 6\n"),
	     {1, 2, 3, 4},
	     "the file holds 6 pixel values, 2 more than the header declares (4); they are not read"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::ofstream(path(c.name + ".nrrd"), std::ios::binary) << c.contents;
		const Result r = run({"convert", path(c.name + ".nrrd"), path(c.name + ".mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, c.warning.empty() ? "" : "qvhost: warning: NRRD '" + path(c.name + ".nrrd") + "': " + c.warning + "\n");
		const std::string mha = readFile(path(c.name + ".mha"));
		std::vector<double> found;
		if (c.name == "short" || c.name == "zeros" || c.name == "more")
			for (int16_t v : pixelsOf<int16_t>(mha))
				found.push_back(v);
		else if (c.name == "commas")
			for (uint8_t v : pixelsOf<uint8_t>(mha))
				found.push_back(v);
		else if (c.name == "skips")
			for (uint16_t v : pixelsOf<uint16_t>(mha))
				found.push_back(v);
		else if (c.name == "no-line-end")
			for (uint32_t v : pixelsOf<uint32_t>(mha))
				found.push_back(v);
		else
			for (int32_t v : pixelsOf<int32_t>(mha))
				found.push_back(v);
		EXPECT_EQ(found, c.values);
	}

	// Floating-point values keep what they write, NaN and infinities included; what lies below the smallest
	// magnitude of the type is 0, as rounding leaves it.
	std::ofstream(path("float.nrrd"), std::ios::binary) << textFile("float", "", "nan -inf .5 1e-50\n");
	ASSERT_EQ(run({"convert", path("float.nrrd"), path("float.mha")}).status, 0);
	const std::vector<float> floats = pixelsOf<float>(readFile(path("float.mha")));
	ASSERT_EQ(floats.size(), 4u);
	EXPECT_TRUE(std::isnan(floats[0]));
	EXPECT_EQ(floats[1], -std::numeric_limits<float>::infinity());
	EXPECT_EQ(floats[2], 0.5f);
	EXPECT_EQ(floats[3], 0.0f);

	// Components on the last axis, in text and in bytes, the text in a data file for each component: the same image.
	const std::string vectors = "NRRD0004\ntype: short\ndimension: 3\nsizes: 2 2 3\nkinds: domain domain vector\n";
	std::ofstream(path("a.txt")) << "0 1 2 3\n";
	std::ofstream(path("b.txt")) << "4 5\n6 7\n";
	std::ofstream(path("c.txt")) << "8,9,10,1.1e1";
	std::ofstream(path("text.nhdr")) << vectors << "encoding: ascii\ndata file: LIST\na.txt\nb.txt\nc.txt\n";
	std::string bytes;
	for (int16_t v = 0; v < 12; ++v)
		bytes.append(reinterpret_cast<const char*>(&v), 2);
	std::ofstream(path("bytes.nrrd"), std::ios::binary) << vectors << "endian: little\nencoding: raw\n\n" << bytes;
	ASSERT_EQ(run({"convert", path("text.nhdr"), path("text.mha")}).status, 0);
	ASSERT_EQ(run({"convert", path("bytes.nrrd"), path("bytes.mha")}).status, 0);
	EXPECT_EQ(readFile(path("text.mha")), readFile(path("bytes.mha")));
	EXPECT_EQ(pixelsOf<int16_t>(readFile(path("text.mha"))), (std::vector<int16_t>{0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11}));
}

// A 3D-masked-symmetric-matrix holds its mask before the six values of each pixel: read as the file holds them, the
// mask the first of seven channels (ITK's reader leaves it out), in every encoding, and written back as one.
TEST_F(QvHost, ReadsAndWritesA3DMaskedSymmetricMatrixWithItsMask)
{
	const std::string header =
	    "NRRD0004\ntype: float\ndimension: 4\nsizes: 7 2 2 1\nkinds: 3D-masked-symmetric-matrix domain domain domain\n";
	std::string little, big, text;
	std::vector<float> expected;
	for (int v = 0; v < 28; ++v)
	{
		const float f = float(v);
		expected.push_back(f);
		little.append(reinterpret_cast<const char*>(&f), 4);
		uint32_t bits;
		std::memcpy(&bits, &f, 4);
		bits = __builtin_bswap32(bits);
		big.append(reinterpret_cast<const char*>(&bits), 4);
		text += std::to_string(v) + " ";
	}
	std::ofstream(path("raw.nrrd"), std::ios::binary) << header << "endian: little\nencoding: raw\n\n" << little;
	std::ofstream(path("big.nrrd"), std::ios::binary) << header << "endian: big\nencoding: raw\n\n" << big;
	std::ofstream(path("text.nrrd"), std::ios::binary) << header << "encoding: ascii\n\n" << text << "\n";
	// Pixels at the end of a gzip stream that holds more before them.
	std::ofstream(path("gzip.nrrd"), std::ios::binary) << header << "endian: little\nencoding: gzip\nbyte skip: -1\n\n"
	                                                   << gzipped("skipped" + little);
	std::ofstream(path("pixels.raw"), std::ios::binary) << "xy" << little;
	std::ofstream(path("detached.nhdr"), std::ios::binary)
	    << header << "endian: little\nencoding: raw\nbyte skip: 2\ndata file: pixels.raw\n";
	for (const std::string name : {"raw.nrrd", "big.nrrd", "text.nrrd", "gzip.nrrd", "detached.nhdr"})
	{
		SCOPED_TRACE(name);
		Result r = run({"convert", path(name), path("out.mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "qvhost: warning: 'out.mha' keeps the 7 channels of each pixel in their order, but not that they are a symmetric "
		                 "matrix after a mask: MetaImage names no kind of channels\n");
		const std::string mha = readFile(path("out.mha"));
		EXPECT_NE(mha.find("ElementNumberOfChannels = 7\n"), std::string::npos) << mha;
		EXPECT_EQ(pixelsOf<float>(mha), expected);

		// Written as NRRD (with its pixels, compressed, or beside a detached header), and read back, it is the same.
		for (const auto& [out, compress] :
		     std::vector<std::pair<std::string, bool>>{{"back.nrrd", false}, {"back.nrrd", true}, {"back.nhdr", false}})
		{
			std::vector<std::string> args = {"convert", path(name), path(out)};
			if (compress)
				args.insert(args.begin() + 1, "--compress");
			r = run(args);
			ASSERT_EQ(r.status, 0) << out << ": " << r.err;
			EXPECT_EQ(r.err, "") << out;
			EXPECT_NE(readFile(path(out)).find("\nkinds: 3D-masked-symmetric-matrix domain domain domain\n"), std::string::npos) << out;
			ASSERT_EQ(run({"convert", path(out), path("again.mha")}).status, 0) << out;
			EXPECT_EQ(pixelsOf<float>(readFile(path("again.mha"))), expected) << out;
		}
	}
	// NIfTI names no masked matrix: its channels are kept in order, as a vector, and the warning says so.
	const Result r = run({"convert", path("raw.nrrd"), path("out.nii")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "qvhost: warning: 'out.nii' keeps the 7 channels of each pixel in their order, but not that they are a symmetric "
	                 "matrix after a mask: NIfTI names no symmetric matrix after a mask\n");

	// Hex text is read by ITK alone, which would leave the mask out.
	std::ofstream(path("hex.nrrd"), std::ios::binary) << header << "endian: little\nencoding: hex\n\n" << std::string(28 * 8, '0') << "\n";
	expectRefusal({"convert", path("hex.nrrd"), path("hex.mha")},
	              path("hex.nrrd") + "': the file holds hex text, which is read only by ITK, and ITK leaves out the mask of a "
	                                 "3D-masked-symmetric-matrix",
	              files(), "hex");
}

// A 3D-symmetric-matrix keeps its kind through NRRD and NIfTI (whose intent 1005 holds the lower triangle): the six
// channels come back in their order whichever way the file goes.
TEST_F(QvHost, KeepsNrrdSymmetricMatricesThroughNrrdAndNifti)
{
	std::string pixels;
	std::vector<float> expected;
	for (int v = 0; v < 12; ++v)
	{
		const float f = float(v);
		expected.push_back(f);
		pixels.append(reinterpret_cast<const char*>(&f), 4);
	}
	std::ofstream(path("tensor.nrrd"), std::ios::binary)
	    << "NRRD0004\ntype: float\ndimension: 3\nsizes: 6 2 1\nkinds: 3D-symmetric-matrix domain domain\nendian: little\n"
	       "encoding: raw\n\n"
	    << pixels;
	for (const std::string chain : {"tensor.nii", "copy.nrrd", "tensor.qvx"})
	{
		SCOPED_TRACE(chain);
		ASSERT_EQ(run({"convert", path("tensor.nrrd"), path(chain)}).status, 0);
		const Result r = run({"convert", path(chain), path("back.nrrd")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		const std::string back = readFile(path("back.nrrd"));
		EXPECT_NE(back.find("\nkinds: 3D-symmetric-matrix domain domain domain\n"), std::string::npos) << back.substr(0, 400);
		ASSERT_EQ(run({"convert", path("back.nrrd"), path("back.mha")}).status, 0);
		EXPECT_EQ(pixelsOf<float>(readFile(path("back.mha"))), expected);
	}
	// The NIfTI file holds the lower triangle: xx, xy, yy, xz, yz, zz of each of its two pixels, plane by plane.
	const std::string nii = readFile(path("tensor.nii"));
	ASSERT_GE(nii.size(), 352u + 48u);
	int16_t intent = 0;
	std::memcpy(&intent, nii.data() + 68, 2);
	EXPECT_EQ(intent, 1005);
	std::vector<float> planes(12);
	std::memcpy(planes.data(), nii.data() + nii.size() - 48, 48);
	EXPECT_EQ(planes, (std::vector<float>{0, 6, 1, 7, 3, 9, 2, 8, 4, 10, 5, 11}));
}

// The frames of a 4-D file are its axis that does not lie in space, wherever it stands: along time alone in a space
// with time, of kind time without a space. Each frame holds the samples of its time, placed as the other axes place them.
TEST_F(QvHost, ReadsTheFramesOfA4DNrrdFileWhereverItsTimeAxisStands)
{
	const struct
	{
		std::string name, sizes, fields, encoding;
		size_t timeAxis;
		std::vector<double> directions, origin;
	} cases[] = {
	    {"rast-first.nrrd",
	     "3 2 2 2",
	     "space: RAST\nspace directions: (0,0,0,5) (1,0,0,0) (0,2,0,0) (0,0,3,0)\nspace origin: (1,2,3,7)\n",
	     "raw",
	     0,
	     {-1, 0, 0, 0, 0, -2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 5},
	     {-1, -2, 3, 7}},
	    {"lpst-second.nrrd",
	     "2 3 2 2",
	     "space: LPST\nspace directions: (1,0,0,0) (0,0,0,5) (0,2,0,0) (0,0,3,0)\nspace origin: (1,2,3,7)\n",
	     "ascii",
	     1,
	     {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 5},
	     {1, 2, 3, 7}},
	    {"kinds-third.nrrd",
	     "2 2 3 2",
	     "kinds: domain domain time domain\nspacings: 1 2 5 3\n",
	     "raw",
	     2,
	     {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 5},
	     {0, 0, 0, 0}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::string values;
		for (int v = 0; v < 24; ++v)
			values += c.encoding == "raw" ? std::string(1, char(v)) : std::to_string(v) + " ";
		std::ofstream(path(c.name), std::ios::binary) << "NRRD0004\ntype: uchar\ndimension: 4\nsizes: " << c.sizes << "\n"
		                                              << c.fields << "encoding: " << c.encoding << "\n\n"
		                                              << values;
		Result r = run({"convert", path(c.name), path("frame.mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		// The file's strides: the time axis among the others, the first the fastest.
		std::vector<size_t> sizes;
		std::istringstream words(c.sizes);
		for (size_t n; words >> n;)
			sizes.push_back(n);
		std::vector<size_t> stride(4, 1), space;
		for (size_t i = 1; i < 4; ++i)
			stride[i] = stride[i - 1] * sizes[i - 1];
		for (size_t i = 0; i < 4; ++i)
			if (i != c.timeAxis)
				space.push_back(i);
		for (size_t t = 0; t < sizes[c.timeAxis]; ++t)
		{
			std::vector<uint8_t> frame;
			for (size_t z = 0; z < sizes[space[2]]; ++z)
				for (size_t y = 0; y < sizes[space[1]]; ++y)
					for (size_t x = 0; x < sizes[space[0]]; ++x)
						frame.push_back(
						    uint8_t(t * stride[c.timeAxis] + x * stride[space[0]] + y * stride[space[1]] + z * stride[space[2]]));
			EXPECT_EQ(pixelsOf<uint8_t>(readFile(path("frame_" + std::to_string(t) + ".mha"))), frame) << "frame " << t;
		}
		r = run({"convert", path(c.name), path("series.nrrd")});
		ASSERT_EQ(r.status, 0) << r.err;
		const std::string series = readFile(path("series.nrrd"));
		EXPECT_NE(series.find("\nsizes: 2 2 2 3\n"), std::string::npos) << series.substr(0, 400);
		expectNumbers(headerNumbers(series, "space directions"), c.directions, "space directions");
		expectNumbers(headerNumbers(series, "space origin"), c.origin, "space origin");
		for (const std::string& name : files())
			fs::remove(path(name));
	}
}

// Without a space and without spacings, axis mins and maxs give each axis its spacing, as they give the place of its
// first sample: ITK's reader places that sample by them but leaves the spacing at 1.
TEST_F(QvHost, SpacesNrrdAxesByTheirMinsAndMaxs)
{
	const struct
	{
		std::string name, fields;
		std::vector<double> matrix, offset, spacing;
	} cases[] = {
	    {"cells.nrrd", "axis mins: 10 20\naxis maxs: 18 30\n", {1, 0, 0, 1}, {11, 22.5}, {2, 5}},
	    {"nodes.nrrd", "axis mins: 10 20\naxis maxs: 16 30\ncenters: node cell\n", {1, 0, 0, 1}, {10, 22.5}, {2, 5}},
	    {"reversed.nrrd", "axis mins: 18 20\naxis maxs: 10 30\n", {-1, 0, 0, 1}, {17, 22.5}, {2, 5}},
	    // Spacings given are the spacings; a min alone spans nothing.
	    {"spacings.nrrd", "axis mins: 10 20\naxis maxs: 18 30\nspacings: 3 4\n", {1, 0, 0, 1}, {11.5, 22}, {3, 4}},
	    {"min-alone.nrrd", "axis mins: 10 20\n", {1, 0, 0, 1}, {0, 0}, {1, 1}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::ofstream(path(c.name), std::ios::binary) << nrrdOfBytes("4 2", c.fields, 8);
		const Result r = run({"convert", path(c.name), path("out.mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		const std::string mha = readFile(path("out.mha"));
		expectNumbers(headerNumbers(mha, "TransformMatrix"), c.matrix, "TransformMatrix");
		expectNumbers(headerNumbers(mha, "Offset"), c.offset, "Offset");
		expectNumbers(headerNumbers(mha, "ElementSpacing"), c.spacing, "ElementSpacing");
	}
}

// What ITK's NRRD reader would trust is checked before it reads: more axes than an image is read with (its reader
// overruns its stack on ten and more without a space), and a list of data files that does not name one file for each
// piece of the image, which is named, not a file blamed as cut short.
TEST_F(QvHost, RefusesNrrdHeadersItsReaderWouldTrustBeforeItReadsThem)
{
	auto ofSize = [](int dimension)
	{
		std::string sizes = "2";
		for (int i = 1; i < dimension; ++i)
			sizes += " 1";
		return "NRRD0004\ntype: uchar\ndimension: " + std::to_string(dimension) + "\nsizes: " + sizes + "\nencoding: raw\n\n\x01\x02";
	};
	const std::string threeSlices = "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 2 2 3\nencoding: raw\ndata file: LIST";
	const std::string axes =
	    "' is not supported: a NRRD file is read with 1 to 5 axes (up to 4 of the image, the fourth as frames, and one of "
	    "pixel components)";
	const struct
	{
		std::string name, contents, reason;
	} cases[] = {
	    {"ten.nrrd", ofSize(10), "the dimension '10" + axes},
	    {"sixteen.nrrd", ofSize(16), "the dimension '16" + axes},
	    {"six.nrrd", ofSize(6), "the dimension '6" + axes},
	    {"trailing.nrrd", "NRRD0004\ntype: uchar\ndimension: 12abc\nsizes: 2\nencoding: raw\n\n\x01\x02", "the dimension '12abc" + axes},
	    {"one-missing.nhdr", threeSlices + "\na.raw\nb.raw\n",
	     "the list of data files names 2 files, where the header's sizes need 3, one for each 2-D piece: the file of piece 2 (counted "
	     "from 0) is missing"},
	    {"two-missing.nhdr", threeSlices + "\na.raw\n",
	     "the list of data files names 1 file, where the header's sizes need 3, one for each 2-D piece: the files of pieces 1 to 2 "
	     "(counted from 0) are missing"},
	    {"one-more.nhdr", threeSlices + "\na.raw\nb.raw\na.raw\nb.raw\n",
	     "the list of data files names 4 files, where the header's sizes need 3, one for each 2-D piece"},
	    {"rows.nhdr", threeSlices + " 1\na.raw\nb.raw\n",
	     "the list of data files names 2 files, where the header's sizes need 6, one for each 1-D piece: the files of pieces 2 to 5 "
	     "(counted from 0) are missing"},
	    {"slabs.nhdr", threeSlices + " 3\na.raw\nb.raw\n",
	     "the list of data files names 2 files, which cannot share the 3 slices of axis 2 evenly"},
	    {"beyond.nhdr", threeSlices + " 4\na.raw\nb.raw\n",
	     "the list of data files 'LIST 4' gives its pieces 4 axes, outside 1 to the header's 3"},
	};
	std::ofstream(path("a.raw"), std::ios::binary) << "abcd";
	std::ofstream(path("b.raw"), std::ios::binary) << "efgh";
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::ofstream(path(c.name), std::ios::binary) << c.contents;
		expectRefusalOnEveryRoad(c.name, c.reason);
		fs::remove(path(c.name));
	}
	// A list of one file for each slice reads.
	std::ofstream(path("c.raw"), std::ios::binary) << "ijkl";
	std::ofstream(path("whole.nhdr"), std::ios::binary) << threeSlices << "\na.raw\nb.raw\nc.raw\n";
	ASSERT_EQ(run({"convert", path("whole.nhdr"), path("whole.mha")}).status, 0);
	EXPECT_EQ(pixelsOf<uint8_t>(readFile(path("whole.mha"))),
	          (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'}));
}

// What places no axis, text that is no value of the type, and a data file that is no file: refused naming the
// field or the value and its place, on every road that reads a file.
TEST_F(QvHost, RefusesNrrdFieldsAndValuesThatReadAsNothingOnEveryRoad)
{
	const std::string lps = "space: LPS\nspace origin: (1,2,3)\n";
	auto text = [](const std::string& type, const std::string& values)
	{ return "NRRD0004\ntype: " + type + "\ndimension: 1\nsizes: 4\nencoding: ascii\n\n" + values; };
	const struct
	{
		std::string name, contents, reason;
	} reads[] = {
	    {"spacing-nan.nrrd", nrrdOfBytes("2 2 2", "spacings: 1 nan 1\n", 8), "the spacing 'nan' of axis 1 is not a finite number"},
	    {"origin-nan.nrrd", nrrdOfBytes("2 2 2", "space: LPS\nspace directions: (1,0,0) (0,1,0) (0,0,1)\nspace origin: (nan,nan,nan)\n", 8),
	     "the space origin (nan,nan,nan) is not finite"},
	    {"direction-nan.nrrd", nrrdOfBytes("2 2 2", lps + "space directions: (1,0,0) (nan,nan,nan) (0,0,1)\n", 8),
	     "the space direction (nan,nan,nan) of axis 1 is not finite"},
	    {"direction-none.nrrd", nrrdOfBytes("2 2 2", lps + "space directions: (1,0,0) (0,1,0) none\n", 8),
	     "axis 2 has no space direction ('none'), though the header places the image in a space"},
	    {"no-directions.nrrd", nrrdOfBytes("2 2 2", lps, 8),
	     "axis 0 has no space direction (none given), though the header places the image in a space"},
	    {"unit.nrrd", nrrdOfBytes("2 2 2", lps + "space directions: (1,0,0) (0,1,0) (0,0,1)\nspace units: \"mm\" \"inch\" \"mm\"\n", 8),
	     "the space unit 'inch' of coordinate 1 is not one the reader knows (mm, cm, m, um or \xc2\xb5m)"},
	    // A backslash escapes only a quote or itself: "\m" is no "m".
	    {"escaped-unit.nrrd", nrrdOfBytes("2 2 2", lps + "space directions: (1,0,0) (0,1,0) (0,0,1)\nspace units: \"mm\" \"\\m\" \"mm\"\n", 8),
	     "the space unit '\\m' of coordinate 1 is not one the reader knows (mm, cm, m, um or \xc2\xb5m)"},
	    {"time-unit.nrrd",
	     nrrdOfBytes("2 2 1 2",
	                 "space: RAST\nspace directions: (1,0,0,0) (0,1,0,0) (0,0,1,0) (0,0,0,1)\nspace units: \"mm\" \"mm\" \"mm\" \"min\"\n",
	                 8),
	     "the space unit 'min' of coordinate 3 is not one the reader knows (s, ms, us or \xc2\xb5s)"},
	    {"wraps.nrrd", text("short", "1 40000 3 4\n"),
	     "pixel value 1 ('40000', line 7 of the file) is out of the range of the type short (-32768 to 32767)"},
	    {"negative.nrrd", text("uint", "1 2\n-5 4\n"),
	     "pixel value 2 ('-5', line 8 of the file) is out of the range of the type uint (0 to 4294967295)"},
	    {"byte.nrrd", text("uchar", "300 1 2 3\n"),
	     "pixel value 0 ('300', line 7 of the file) is out of the range of the type uchar (0 to 255)"},
	    {"fraction.nrrd", text("short", "1 2 1.7 4\n"),
	     "pixel value 2 ('1.7', line 7 of the file) is not a whole number, as the type short needs"},
	    {"hex.nrrd", text("short", "1 2 3 0x10\n"), "pixel value 3 ('0x10', line 7 of the file) is not a decimal number"},
	    {"comment.nrrd", text("short", "1 2 3\n#4\n"), "pixel value 3 ('#4', line 8 of the file) is not a decimal number"},
	    {"float.nrrd", text("float", "1e40 1 2 3\n"),
	     "pixel value 0 ('1e40', line 7 of the file) is out of the range of the type float (magnitudes up to 3.40282e+38)"},
	    {"few.nrrd", text("short", "1 2 3\n"), "the file is cut short: 4 pixel values expected, 3 found"},
	};
	for (const auto& c : reads)
	{
		SCOPED_TRACE(c.name);
		std::ofstream(path(c.name), std::ios::binary) << c.contents;
		expectRefusalOnEveryRoad(c.name, c.reason);
		fs::remove(path(c.name));
	}

	// The spacing of an axis of components is nan in the files the NRRD library writes: it places nothing.
	std::ofstream(path("vectors.nrrd"), std::ios::binary) << nrrdOfBytes("2 2 2", "kinds: vector domain domain\nspacings: nan 0.5 2\n", 8);
	ASSERT_EQ(run({"convert", path("vectors.nrrd"), path("vectors.mha")}).status, 0);
	expectNumbers(headerNumbers(readFile(path("vectors.mha")), "ElementSpacing"), {0.5, 2}, "ElementSpacing");

	// A data file that is a FIFO is named for what it is, and never opened.
	ASSERT_EQ(::mkfifo(path("pixels.raw").c_str(), 0600), 0);
	std::ofstream(path("fifo.nhdr")) << "NRRD0004\ntype: uint8\ndimension: 1\nsizes: 4\nencoding: raw\ndata file: pixels.raw\n";
	expectRefusal({"convert", path("fifo.nhdr"), path("out.mha")},
	              path("fifo.nhdr") + "': cannot open the data file 'pixels.raw': it is a FIFO, not a regular file", files(), "FIFO");
}

// What the NRRD library (or ITK's reader of it) would refuse in a header in its own words ("_nrrdReadNrrdParseField:
// failed to parse "sies" as field identifier") is refused before they read it, in ours, naming the line.
TEST_F(QvHost, SaysWhatTheNrrdLibraryRefusesInAHeaderInOurWordsNamingTheLine)
{
	const std::string lps = "space: LPS\nspace directions: (1,0,0) (0,1,0) (0,0,1)\n";
	const std::string head = "NRRD0004\ntype: uint8\n";
	const struct
	{
		std::string name, contents, reason;
	} cases[] = {
	    {"unknown.nrrd", nrrdOfBytes("2 2 2", "sies: 2 2 2\n", 8),
	     "line 5 of the header ('sies: 2 2 2'): 'sies' is no field the NRRD format names"},
	    {"no-colon.nrrd", nrrdOfBytes("2 2 2", "spacings 1 1 1\n", 8),
	     "line 5 of the header ('spacings 1 1 1') is no field: a field's name is followed by ': ', a key's by ':='"},
	    {"version.nrrd", "NRRD0009\ntype: uint8\ndimension: 1\nsizes: 2\nencoding: raw\n\n\x01\x02",
	     "line 1 of the header ('NRRD0009'): the magic names no version the NRRD library reads (NRRD0001 to NRRD0005)"},
	    {"type.nrrd", "NRRD0004\ntype: quux\ndimension: 1\nsizes: 2\nencoding: raw\n\n\x01\x02",
	     "line 2 of the header ('type: quux'): 'quux' is no type the NRRD format names"},
	    {"block.nrrd", "NRRD0004\ntype: block\nblock size: 1\ndimension: 1\nsizes: 2\nencoding: raw\n\n\x01\x02",
	     "line 2 of the header ('type: block'): pixels of the type 'block' are not supported"},
	    {"block-size.nrrd", nrrdOfBytes("2 2 2", "block size: 4\n", 8),
	     "line 5 of the header ('block size: 4'): a block size is given only for pixels of the type 'block'"},
	    {"no-encoding.nrrd", head + "dimension: 1\nsizes: 2\n\n\x01\x02",
	     "the header has no 'encoding' field, which every NRRD header gives"},
	    {"sizes-first.nrrd", head + "sizes: 2\ndimension: 1\nencoding: raw\n\n\x01\x02",
	     "line 3 of the header ('sizes: 2'): it comes before the dimension, which the NRRD library reads first"},
	    {"sizes-few.nrrd", head + "dimension: 2\nsizes: 2\nencoding: raw\n\n\x01\x02",
	     "line 4 of the header ('sizes: 2'): it gives 1 value for the header's 2 axes"},
	    {"direction-min.nrrd", nrrdOfBytes("2 2 2", lps + "axis mins: 0 0 0\n", 8),
	     "line 7 of the header ('axis mins: 0 0 0'): axis 0 has a space direction and an axis min (0): the NRRD format places an axis "
	     "by one or the other"},
	    {"spacing-direction.nrrd", nrrdOfBytes("2 2 2", "spacings: 1 1 1\n" + lps, 8),
	     "line 7 of the header ('space directions: (1,0,0) (0,1,0) (0,0,1)'): axis 0 has a space direction and a spacing (1)"},
	    {"direction-unit.nrrd", nrrdOfBytes("2 2 2", lps + "units: \"mm\" \"mm\" \"mm\"\n", 8),
	     "axis 0 has a space direction and a unit (\"mm\"): the NRRD format gives the units of a space in 'space units'"},
	    {"spacings-few.nrrd", nrrdOfBytes("2 2 2", "spacings: 1 1\n", 8),
	     "line 5 of the header ('spacings: 1 1'): it gives 2 values for the header's 3 axes"},
	    {"spacing-word.nrrd", nrrdOfBytes("2 2 2", "spacings: 1 a 1\n", 8), "the value 'a' of axis 1 is no number"},
	    {"spacing-zero.nrrd", nrrdOfBytes("2 2 2", "spacings: 1 0 1\n", 8),
	     "the value 0 of axis 1 is no spacing (0 and infinities are none)"},
	    {"thickness.nrrd", nrrdOfBytes("2 2 2", "thicknesses: 1 -1 1\n", 8), "the value -1 of axis 1 is no thickness (one is above 0)"},
	    {"min-inf.nrrd", nrrdOfBytes("2 2 2", "axis mins: 0 inf 0\n", 8), "the value inf of axis 1 is not finite"},
	    {"center.nrrd", nrrdOfBytes("2 2 2", "centers: cell foo cell\n", 8), "'foo' is no centering (cell, node, ??? or none)"},
	    {"kind.nrrd", nrrdOfBytes("2 2 2", "kinds: domain foo domain\n", 8), "'foo' is no kind the NRRD format names"},
	    {"kind-size.nrrd", nrrdOfBytes("2 2 2", "kinds: RGB-color domain domain\n", 8),
	     "axis 0 of kind 'RGB-color' holds 2 values, where the kind needs 3"},
	    {"labels.nrrd", nrrdOfBytes("2 2 2", "labels: \"a\" \"b\"\n", 8), "it gives 2 quoted labels for the header's 3 axes"},
	    {"labels-bare.nrrd", nrrdOfBytes("2 2 2", "labels: a b c\n", 8), "its labels are no quoted strings (\"...\")"},
	    {"old-min.nrrd", nrrdOfBytes("2 2 2", "old min: x\n", 8), "line 5 of the header ('old min: x'): the value is no number"},
	    {"old-max.nrrd", nrrdOfBytes("2 2 2", "old max: inf\n", 8), "line 5 of the header ('old max: inf'): the value is not finite"},
	    {"endian.nrrd", nrrdOfBytes("2 2 2", "endian: middle\n", 8), "the byte order is neither 'little' nor 'big'"},
	    {"line-skip.nrrd", nrrdOfBytes("2 2 2", "line skip: x\n", 8), "the lines to skip are no whole number of 0 or more"},
	    {"byte-skip.nrrd", nrrdOfBytes("2 2 2", "byte skip: x\n", 8), "the bytes to skip are no whole number"},
	    {"space.nrrd", nrrdOfBytes("2 2 2", "space: mars\n", 8),
	     "line 5 of the header ('space: mars'): the space is none the NRRD format names"},
	    {"space-twice.nrrd", nrrdOfBytes("2 2 2", "space: LPS\nspace dimension: 3\n", 8),
	     "line 6 of the header ('space dimension: 3'): the header gives both a space and a space dimension, where the NRRD format takes "
	     "one of them"},
	    {"space-nine.nrrd", nrrdOfBytes("2 2 2", "space dimension: 9\n", 8), "the space dimension is no whole number from 0 to 8"},
	    {"origin-first.nrrd", nrrdOfBytes("2 2 2", "space origin: (0,0,0)\n", 8),
	     "line 5 of the header ('space origin: (0,0,0)'): it comes before the space (or its dimension), which the NRRD library reads "
	     "first"},
	    {"space-units.nrrd", nrrdOfBytes("2 2 2", lps + "space units: \"mm\" \"mm\"\n", 8),
	     "it gives 2 quoted units for the space's 3 coordinates"},
	    {"directions-few.nrrd", nrrdOfBytes("2 2 2", "space: LPS\nspace directions: (1,0,0) (0,1,0)\n", 8),
	     "line 6 of the header ('space directions: (1,0,0) (0,1,0)'): it gives 2 vectors, where 3 are needed"},
	    {"direction-short.nrrd", nrrdOfBytes("2 2 2", "space: LPS\nspace directions: (1,0) (0,1,0) (0,0,1)\n", 8),
	     "vector 0 has 2 coordinates, where the space has 3"},
	    {"direction-inf.nrrd", nrrdOfBytes("2 2 2", "space: LPS\nspace directions: (1,0,0) (0,inf,0) (0,0,1)\n", 8),
	     "vector 1 holds inf, which is not finite"},
	    {"direction-part.nrrd", nrrdOfBytes("2 2 2", "space: LPS\nspace directions: (1,0,0) (0,nan,0) (0,0,1)\n", 8),
	     "vector 1 holds nan beside numbers: its coordinates are all known or none"},
	    {"origin-bare.nrrd", nrrdOfBytes("2 2 2", lps + "space origin: 0,0,0\n", 8),
	     "line 7 of the header ('space origin: 0,0,0'): vector 0 is no list of numbers in parentheses nor 'none'"},
	    {"frame.nrrd", nrrdOfBytes("2 2 2", lps + "measurement frame: none (0,1,0) (0,0,1)\n", 8),
	     "some of its vectors are known and some not: all are, or none"},
	    {"space-axes.nrrd", head + "dimension: 1\nsizes: 3\nspace dimension: 3\nspace directions: (1,0,0)\nencoding: raw\n\nabc",
	     "line 5 of the header ('space dimension: 3'): the space has 3 coordinates, where the header has 1 image axis: ITK's NRRD reader "
	     "places as many axes as the space has coordinates"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::ofstream(path(c.name), std::ios::binary) << c.contents;
		const Result r = run({"convert", path(c.name), path("out.mha")});
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_NE(r.err.find(path(c.name) + "': "), std::string::npos) << r.err;
		EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
		// No line of the library's own reaches the user.
		EXPECT_EQ(r.err.find("_nrrd"), std::string::npos) << r.err;
		EXPECT_EQ(r.err.find("[nrrd]"), std::string::npos) << r.err;
		fs::remove(path(c.name));
	}
	// On every road, as other header faults are.
	std::ofstream(path("fields.nrrd"), std::ios::binary) << nrrdOfBytes("2 2 2", "sies: 2 2 2\n", 8);
	expectRefusalOnEveryRoad("fields.nrrd", "line 5 of the header ('sies: 2 2 2'): 'sies' is no field the NRRD format names");
}
