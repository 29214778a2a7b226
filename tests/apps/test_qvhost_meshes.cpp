// Mesh files through qvhost: every file that once broke a mesh reader (the found-* fuzz seeds) is refused with one
// line naming the file and the cause, and the labels the mesh segmentation sets reach the file it writes.
#include "QvHostFixture.h"

namespace
{
	const fs::path kMeshSeeds = fs::path(QUORVANE_SOURCE_DIR) / "tests/fuzz/corpus/fuzz_mesh";
}

TEST_F(QvHost, MeshFilesThatBrokeAReaderAreRefusedWithTheCause)
{
	const struct
	{
		const char* seed;
		const char* cause;
	} cases[] = {
	    // A file type that holds ASCII but is not exactly it decides nothing.
	    {"found-asciia-polygon-overrun.vtk", "line 3: the file type 'ASCIIA' is neither ASCII nor BINARY"},
	    {"found-asciia-short-points-hang.vtk", "line 3: the file type 'ASCIIA' is neither ASCII nor BINARY"},
	    {"found-leading-byte-ascii.vtk", "line 3: the file type '\\x01ASCII' is neither ASCII nor BINARY"},
	    // Counts that overrun what follows them.
	    {"found-binary-overlapping-cells.vtk", "byte 107: a polygon of 300000 points overruns the list"},
	    {"found-binary-huge-count.vtk", "the file ends inside POLYGONS (byte 107): 1073741824 values of 4 bytes expected, 17 bytes found"},
	    {"found-short-points-hang.vtk", "line 7: '.05POLYGONS' is not a number"},
	    {"found-line-count-double-free.vtk", "line 7: the file has LINES; only polygons make a surface"},
	    // Files cut short, with what was expected and found.
	    {"found-binary-cut-points.vtk", "the file ends inside POINTS (byte 55): 9 values of 4 bytes expected, 20 bytes found"},
	    {"found-binary-cut-cells.vtk", "the file ends inside POLYGONS (byte 107): 4 values of 4 bytes expected, 10 bytes found"},
	    {"found-binary-cut-labels.vtk", "the file ends inside SCALARS (byte 170): 3 values of 4 bytes expected, 7 bytes found"},
	    {"found-ascii-cut-cells.vtk", "the file ends inside POLYGONS (line 7): 8 numbers expected, 6 found"},
	    {"found-ascii-cut-labels.vtk", "the file ends inside SCALARS (line 11): 3 numbers expected, 2 found"},
	    {"found-ascii-cut-header.vtk", "the file ends inside its header: 3 lines expected, 2 found"},
	    {"found-obj-cut-face.obj", "polygon 1 has 2 points; a polygon needs at least 3"},
	    {"found-obj-cut-vertex.obj", "line 5: a vertex needs three coordinates"},
	    // Point indices are whole numbers as written, from 1, or counting back from the last vertex read.
	    {"found-obj-exponent-index.obj", "line 5: the point index '1e9' is not a whole number"},
	    {"found-obj-fraction-index.obj", "line 5: the point index '3.5' is not a whole number"},
	    {"found-obj-suffixed-index.obj", "line 5: the point index '3x' is not a whole number"},
	    {"found-obj-word-index.obj", "line 5: the point index 'x' is not a whole number"},
	    {"found-obj-zero-index.obj", "line 5: the point index '0' names no point: OBJ counts points from 1"},
	    {"found-obj-wrapping-index.obj", "line 5: the point index '4294967299' names no point: the file has 4 vertices"},
	    {"found-obj-relative-before-first.obj", "line 4: the point index '-4' names no point: 3 vertices come before it"},
	    // Elements other than polygons would be dropped from the surface without a word.
	    {"found-obj-line-element.obj", "line 6: the file has lines ('l'); only polygons make a surface"},
	    {"found-obj-point-element.obj", "line 6: the file has point elements ('p'); only polygons make a surface"},
	    {"found-obj-curve.obj", "line 8: the file has curves ('curv'); only polygons make a surface"},
	    // A corner is v, v/vt, v//vn or v/vt/vn, its texture and normal indices naming lines the file has.
	    {"found-obj-corner-open-slash.obj", "line 4: the face corner '1/' is none of v, v/vt, v//vn and v/vt/vn"},
	    {"found-obj-corner-four-indices.obj", "line 6: the face corner '1/1/1/1' is none of v, v/vt, v//vn and v/vt/vn"},
	    {"found-obj-texture-index-beyond.obj",
	     "line 6: the texture index '3' in '3/3' names no texture coordinate: the file has 2 texture coordinates"},
	    {"found-obj-normal-index-before-first.obj", "line 4: the normal index '-1' in '1//-1' names no normal: 0 normals come before it"},
	};
	// Every seed that once broke a reader has its row here.
	std::vector<std::string> seeds, listed;
	for (const auto& entry : fs::directory_iterator(kMeshSeeds))
		if (entry.path().filename().string().rfind("found-", 0) == 0)
			seeds.push_back(entry.path().filename().string());
	for (const auto& c : cases)
		listed.emplace_back(c.seed);
	std::sort(seeds.begin(), seeds.end());
	std::sort(listed.begin(), listed.end());
	EXPECT_EQ(seeds, listed);

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.seed);
		const std::string file = (kMeshSeeds / c.seed).string();
		// A reader that loops for ever is stopped and shows as status 124.
		const Result r = runLine("timeout 60 " + quote(QVHOST_EXE) + " convert " + quote(file) + " " + quote(path("out.vtk")));
		EXPECT_EQ(r.status, 1) << r.err;
		const std::vector<std::string> errors = lines(r.err);
		ASSERT_EQ(errors.size(), 1u) << r.err;
		EXPECT_EQ(errors[0], "qvhost: cannot read '" + file + "': Could not load mesh '" + file + "': " + c.cause);
		EXPECT_TRUE(files().empty());
	}
}

TEST_F(QvHost, ObjFacesCountNegativeIndicesBackFromTheLastVertexRead)
{
	// Four vertices, then "f -4 -3 -2" and corners with texture and normal indices: "f -3/1/1 -1/2/1 -2//1".
	const std::string file = (kMeshSeeds / "relative-faces.obj").string();
	const Result r = run({"convert", file, path("faces.vtk")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_NE(readFile(path("faces.vtk")).find("POLYGONS 2 8\n3 0 1 2\n3 1 3 2\n"), std::string::npos) << readFile(path("faces.vtk"));
}

TEST_F(QvHost, ObjFacesTakeEveryCornerFormTheFormatHas)
{
	// v, v/vt, v//vn and v/vt/vn, indices counting from 1 or back from the last line of their kind, "fo" (the older
	// name of "f"), and the lines that name groups, objects and materials, which hold no element.
	std::ofstream(path("forms.obj")) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n"
	                                    "o square\ng half\nusemtl grey\ns off\n"
	                                    "f 1 2 3\nf 2/1 4/2 3/3\nfo 1//1 2//-1 3//1\nf 2/-3/1 4/-2/1 3/-1/-1\n";
	const Result r = run({"convert", path("forms.obj"), path("forms.vtk")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_NE(readFile(path("forms.vtk")).find("POLYGONS 4 16\n3 0 1 2\n3 1 3 2\n3 0 1 2\n3 1 3 2\n"), std::string::npos)
	    << readFile(path("forms.vtk"));
}

#ifdef QV_TEST_ENGINE_PLUGIN
TEST_F(QvHost, MeshSegmentationWritesTheFaceLabelsItSets)
{
	// Two triangles facing +z and +x: the test engine answers each vertex normal, so their faces take labels 2 and 0.
	std::ofstream(path("two.obj")) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 0 0\nv 5 1 0\nv 5 0 1\nf 1 2 3\nf 4 5 6\n";
	auto segment = [&](const std::string& out)
	{
		return std::vector<std::string>{"--plugin", QV_TEST_ENGINE_PLUGIN, "run-algorithm", "ML.MeshSegmentation", "--param",
		                                "modelPath=" + example("models/graph_echo.yaml"), "--in", path("two.obj"), "--out", path(out)};
	};
	// Files that cannot hold the labels are refused before the model runs: no progress line, nothing written.
	for (const char* out : {"seg.obj", "seg.qvx", "seg.mha"})
		expectRefusal(segment(out),
		              "no writer saves Mesh with face labels as " + fs::path(out).extension().string() + " ('" + path(out) +
		                  "'); it can be written as .vtk",
		              {"two.obj"}, out);

	const Result r = run(segment("seg.vtk"));
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(readFile(path("seg.vtk")).find("POLYGONS 2 8\n3 0 1 2\n3 3 4 5\nCELL_DATA 2\nSCALARS CellScalarData   unsigned_int\n"
	                                         "LOOKUP_TABLE default\n2\n0\n"),
	          std::string::npos)
	    << readFile(path("seg.vtk"));
	// The labels read back: the mesh converts to the same file, and not to OBJ.
	const Result back = run({"convert", path("seg.vtk"), path("back.vtk")});
	ASSERT_EQ(back.status, 0) << back.err;
	EXPECT_EQ(back.out, "wrote " + path("back.vtk") + " (Mesh with face labels)\n");
	EXPECT_EQ(readFile(path("back.vtk")), readFile(path("seg.vtk")));
	expectRefusal({"convert", path("seg.vtk"), path("back.obj")},
	              "no writer saves Mesh with face labels as .obj ('" + path("back.obj") + "'); it can be written as .vtk",
	              {"back.vtk", "seg.vtk", "two.obj"}, "back.obj");
}
#endif
