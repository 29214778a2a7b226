// Meshes in OBJ and VTK polygonal data files through the host's IO registry: hand-written files read as the
// surfaces they describe, written meshes read back in world coordinates, and what is no surface is refused.
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "host/imaging/io/MeshFile.h"

#include "host/imaging/ImageIoTestUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace Quorvane;
using namespace Quorvane::TestUtils;

namespace
{
	// Loads through the registry, which picks the reader by file, and hands the one mesh over to
	// the caller: releasing the extracted item keeps the list from deleting it when it goes out of
	// scope. Null stands for a failed load, for a list of any length but one and for an item that
	// is no Mesh, so a test has to check it before use.
	std::unique_ptr<Mesh> loadMesh(const std::string& path)
	{
		std::optional<OwningDataList> data = IoAlgorithmRegistry::instance().load(path);
		if (!data || data->size() != 1)
			return nullptr;
		return std::unique_ptr<Mesh>(dynamic_cast<Mesh*>(data->extractItem(0).release()));
	}

	std::vector<Eigen::Vector3i> facesOf(const Mesh& m)
	{
		return m.faces();
	}

	/// The bytes of a number as a binary VTK file holds it: big-endian.
	template <typename T> std::string bigEndian(T value)
	{
		std::string bytes(sizeof(T), '\0');
		// Copying the bytes reads the number's memory without casting a pointer to another type.
		std::memcpy(bytes.data(), &value, sizeof(T));
		// The reversal yields file order on a little-endian machine only, which this helper
		// presumes: int16_t(4) lies in memory as 04 00 and comes out as 00 04.
		std::reverse(bytes.begin(), bytes.end());
		return bytes;
	}
} // namespace

TEST(MeshFiles, HandWrittenFilesReadAsTheirSurfaces)
{
	TempFolder dir;
	// A unit square as a quad and a triangle beside it; polygons become fans from their first vertex.
	const std::string obj = "# square and triangle\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0.5\nf 1 2 3 4\nf 2 5 3\n";
	// Point indices start at 0 here but at 1 in OBJ, so "f 2 5 3" above and "3 1 4 2" here are the
	// same triangle. In "POLYGONS 2 9" the nine counts every integer of the list, the leading
	// point counts included: (1 + 4) + (1 + 3).
	const std::string vtk = "# vtk DataFile Version 3.0\nsquare and triangle\nASCII\nDATASET POLYDATA\nPOINTS 5 float\n"
	                        "0 0 0 1 0 0 1 1 0 0 1 0 2 0 0.5\nPOLYGONS 2 9\n4 0 1 2 3\n3 1 4 2\n"
	                        "POINT_DATA 5\nSCALARS label int 1\nLOOKUP_TABLE default\n0 1 1 0 2\n"
	                        "CELL_DATA 2\nSCALARS part int\nLOOKUP_TABLE default\n4 5\n";
	// The same surface in a binary file: big-endian doubles, 32-bit cells, labels as bytes and shorts.
	std::string binary = "# vtk DataFile Version 3.0\nsquare and triangle\nBINARY\nDATASET POLYDATA\nPOINTS 5 double\n";
	// The type of the loop variable sets the width in the file: these 15 doubles take 120 bytes,
	// as "5 double" announces, and the nine int32_t below take 36. Changing either type would
	// shift everything after it.
	for (double c : {0., 0., 0., 1., 0., 0., 1., 1., 0., 0., 1., 0., 2., 0., 0.5})
		binary += bigEndian(c);
	binary += "\nPOLYGONS 2 9\n";
	for (int32_t c : {4, 0, 1, 2, 3, 3, 1, 4, 2})
		binary += bigEndian(c);
	// The label bytes are appended one character at a time, because a string literal would end at
	// its first zero byte. The explicit std::string on the left makes each + append a character.
	binary += std::string("\nPOINT_DATA 5\nSCALARS label unsigned_char\nLOOKUP_TABLE default\n") + '\0' + '\1' + '\1' + '\0' + '\2';
	binary += "\nCELL_DATA 2\nSCALARS part short 1\nLOOKUP_TABLE default\n" + bigEndian(int16_t(4)) + bigEndian(int16_t(5)) + "\n";
	ASSERT_TRUE(Filesystem::File::writeText(dir / "shape.obj", obj));
	ASSERT_TRUE(Filesystem::File::writeText(dir / "shape.vtk", vtk));
	ASSERT_TRUE(Filesystem::File::writeText(dir / "binary.vtk", binary));
	// The quad 0 1 2 3 becomes 0 1 2 and 0 2 3, both starting at its first vertex; the triangle 1
	// 4 2 is kept as it is. All three files have to give this list, in this order.
	const std::vector<Eigen::Vector3i> faces = {{0, 1, 2}, {0, 2, 3}, {1, 4, 2}};
	for (const char* name : {"shape.obj", "shape.vtk", "binary.vtk"})
	{
		SCOPED_TRACE(name);
		const auto mesh = loadMesh(dir / name);
		ASSERT_NE(mesh, nullptr);
		// The mesh is named after its file up to the first dot, so "binary.vtk" gives "binary".
		EXPECT_EQ(mesh->name(), std::string(name).substr(0, std::string(name).find('.')));
		ASSERT_EQ(mesh->numberOfVertices(), 5);
		// Exact comparison is fair even for the file of floats, since 2, 0 and 0.5 have no
		// rounding in either width.
		EXPECT_EQ(mesh->vertex(4), Eigen::Vector3d(2, 0, 0.5));
		EXPECT_EQ(facesOf(*mesh), faces);
		// A VTK file's whole-numbered point data are the vertex labels, its cell data the labels of every triangle
		// of the polygon.
		const bool vtkFile = std::string(name) != "shape.obj";
		ASSERT_EQ(mesh->hasVertexLabels(), vtkFile);
		ASSERT_EQ(mesh->hasFaceLabels(), vtkFile);
		if (vtkFile)
		{
			EXPECT_EQ(mesh->vertexLabel(2), 1u);
			EXPECT_EQ(mesh->vertexLabel(4), 2u);
			// The cell data hold one value per polygon, 4 and 5, while the mesh has three
			// triangles: the quad's 4 is repeated for both of its halves.
			EXPECT_EQ(std::vector<unsigned>({mesh->faceLabel(0), mesh->faceLabel(1), mesh->faceLabel(2)}), std::vector<unsigned>({4, 4, 5}));
		}
	}
}

TEST(MeshFiles, AttributesOtherThanLabelsAreReadPast)
{
	TempFolder dir;
	// Field data, normals, colours, a lookup table, texture coordinates and metadata around the arrays that are labels:
	// the first of one component in each block; values that are not whole numbers are no labels.
	const std::string vtk = "# vtk DataFile Version 3.0\nattributes\nascii\nDATASET POLYDATA\nFIELD FieldData 2\n"
	                        "TIME 1 1 double\n2.5\nNULL_ARRAY\nPOINTS 3 float\n0 0 0 1 0 0 0 1 0\nMETADATA\nINFORMATION 1\n"
	                        "NAME L2_NORM_RANGE LOCATION vtkDataArray\nDATA 2 0 1\n\nPOLYGONS 1 4\n3 0 1 2\n"
	                        "POINT_DATA 3\nNORMALS n float\n0 0 1 0 0 1 0 0 1\nSCALARS rgb float 3\nLOOKUP_TABLE default\n"
	                        "0 0 0 1 1 1 2 2 2\nSCALARS label int 1\nLOOKUP_TABLE default\n7 8 9\nSCALARS other int 1\n"
	                        "LOOKUP_TABLE default\n1 1 1\nTEXTURE_COORDINATES uv 2 float\n0 0 1 0 0 1\nCOLOR_SCALARS c 4\n"
	                        "0 0 0 1 0 0 0 1 0 0 0 1\nLOOKUP_TABLE table 2\n0 0 0 1 1 1 1 1\n"
	                        "CELL_DATA 1\nSCALARS weight double 1\nLOOKUP_TABLE default\n0.5\nVECTORS v double\n1 2 3\n";
	ASSERT_TRUE(Filesystem::File::writeText(dir / "attributes.vtk", vtk));
	const auto mesh = loadMesh(dir / "attributes.vtk");
	ASSERT_NE(mesh, nullptr);
	EXPECT_EQ(mesh->numberOfFaces(), 1);
	ASSERT_TRUE(mesh->hasVertexLabels());
	// These come from "label". The rgb array before it also holds whole numbers and is passed over
	// for its three components; "other" would qualify but comes second.
	EXPECT_EQ(mesh->vertexLabel(0), 7u);
	EXPECT_EQ(mesh->vertexLabel(2), 9u);
	// The cell data offer a weight of 0.5, which is no whole number, and a vector of three
	// components, so neither becomes a label.
	EXPECT_FALSE(mesh->hasFaceLabels());
}

TEST(MeshFiles, WrittenMeshesReadBackInWorldCoordinates)
{
	TempFolder dir;
	Mesh mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1.25}}, {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}});
	Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
	// A pure translation by values exact in binary, so that the coordinates read back can be
	// compared with ==.
	toWorld.topRightCorner<3, 1>() << 10, -20, 0.5;
	mesh.setMatrixToWorld(toWorld);
	// Copied after the matrix is set and before any label is, so all three meshes share geometry
	// and placement and differ in labels alone.
	Mesh labelled = mesh;
	// The labels 0, 3, 6 and 9 differ from one another, so a shifted or reordered list would show,
	// and 0 is among them as a label like the others.
	for (int v = 0; v < 4; ++v)
		labelled.setVertexLabel(v, unsigned(v * 3), true);
	for (int f = 0; f < 3; ++f)
		labelled.setFaceLabel(f, unsigned(10 + f), true);
	Mesh faceLabelled = mesh;
	// One face only is given a label; what the other two report before saving they must report
	// after loading.
	faceLabelled.setFaceLabel(2, 4, true);
	// OBJ has no place for labels; VTK keeps them as point and cell data.
	const struct
	{
		const char* name;
		const Mesh* mesh;
	} cases[] = {{"out.obj", &mesh}, {"out.vtk", &mesh}, {"labelled.vtk", &labelled}, {"faces.vtk", &faceLabelled}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(IoAlgorithmRegistry::instance().save(dir / c.name, DataList{const_cast<Mesh*>(c.mesh)}));
		const auto back = loadMesh(dir / c.name);
		ASSERT_NE(back, nullptr);
		ASSERT_EQ(back->numberOfVertices(), 4);
		// The file holds world coordinates while mesh.vertex() gives the local ones, so the
		// translation is added by hand: vertex 3, (0, 0, 1.25), comes back as (10, -20, 1.75).
		for (int v = 0; v < 4; ++v)
			EXPECT_EQ(back->vertex(v), mesh.vertex(v) + Eigen::Vector3d(10, -20, 0.5)) << v;
		EXPECT_EQ(back->faces(), mesh.faces());
		EXPECT_EQ(back->hasVertexLabels(), c.mesh->hasVertexLabels());
		EXPECT_EQ(back->hasFaceLabels(), c.mesh->hasFaceLabels());
		for (int v = 0; v < 4; ++v)
			EXPECT_EQ(back->vertexLabel(v), c.mesh->vertexLabel(v)) << v;
		for (int f = 0; f < 3; ++f)
			EXPECT_EQ(back->faceLabel(f), c.mesh->faceLabel(f)) << f;
	}
}

TEST(MeshFiles, LabelledMeshesAreNotWrittenWhereTheLabelsWouldBeLost)
{
	TempFolder dir;
	Mesh vertexLabelled({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
	// The copy is taken before the first label is set, which leaves each mesh with one kind of
	// label; either kind alone must rule OBJ out.
	Mesh faceLabelled = vertexLabelled;
	vertexLabelled.setVertexLabel(1, 2, true);
	faceLabelled.setFaceLabel(0, 3, true);
	for (const Mesh* mesh : {&vertexLabelled, &faceLabelled})
	{
		SCOPED_TRACE(mesh->describe());
		// The registry offers no OBJ writer for it and names VTK instead...
		EXPECT_TRUE(IoAlgorithmRegistry::instance().compatibleSavers(dir / "out.obj", DataList{const_cast<Mesh*>(mesh)}).empty());
		EXPECT_EQ(IoAlgorithmRegistry::instance().saveExtensions(DataList{const_cast<Mesh*>(mesh)}), std::vector<std::string>{"vtk"});
		// ...and the writer itself refuses, leaving nothing behind.
		Log::ScopedCapture log;
		std::string error;
		EXPECT_FALSE(MeshFile::save(*mesh, dir / "out.obj", &error));
		EXPECT_NE(error.find("an OBJ file has no place for the mesh's labels; write it as .vtk"), std::string::npos) << error;
		EXPECT_FALSE(Filesystem::Path(dir / "out.obj").exists());
	}
	EXPECT_EQ(faceLabelled.describe(), "Mesh with face labels");
}

TEST(MeshFiles, WhatIsNoSurfaceIsRefusedWithTheReason)
{
	TempFolder dir;
	const std::string vtkHead = "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n0 0 0 1 0 0 0 1 0\n";
	// The count in "huge.vtk" is picked to wrap: 6148914691236517206 x 3 is 2^64 + 2, which 64-bit
	// arithmetic turns into 2. A reader that multiplied first and checked afterwards would take
	// the file for a tiny one.
	const struct
	{
		// The reasons carry line numbers and quoted words, so inserting a line into a case's
		// contents means correcting its reason too.
		std::string name, contents, reason;
	} cases[] = {
	    {"missing-point.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n",
	     "line 4: the point index '9' names no point: the file has 3 vertices"},
	    {"bare-vertex.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv\nf 1 2 3\n", "line 4: a vertex needs three coordinates"},
	    {"nan.obj", "v 0 0 nan\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "line 1: the coordinate 'nan' is not a finite number"},
	    {"short.obj", "v 0 0 0\nv 1 0\nv 0 1 0\nf 1 2 3\n", "line 2: a vertex needs three coordinates"},
	    {"no-faces.obj", "v 0 0 0\nv 1 0 0\n", "the file holds no polygons"},
	    {"empty.obj", "", "the point count 0 is out of range"},
	    {"lines.vtk", vtkHead + "LINES 1 3\n2 0 1\n", "the file has LINES; only polygons make a surface"},
	    {"overrun.vtk", vtkHead + "POLYGONS 1 4\n7 0 1 2\n", "a polygon of 7 points overruns the list"},
	    {"miscount.vtk", vtkHead + "POLYGONS 2 4\n3 0 1 2\n", "POLYGONS declares 2 polygons but lists 1"},
	    // ITK's ASCII reader would wait for ever on a word where it expects a number.
	    {"short-points.vtk", "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n0 0 0 1 0 0\nPOLYGONS 1 4\n3 0 1 2\n",
	     "line 7: POINTS needs 3 more numbers"},
	    {"word.vtk", vtkHead + "POLYGONS 1 4\n3 0 x 2\n", "line 8: 'x' is not a number"},
	    {"garbage.vtk", "not a mesh\n", "line 1: 'not a mesh' is not the header of a VTK file"},
	    {"strip.vtk", vtkHead + "TRIANGLE_STRIPS 1 5\n4 0 1 2 0\n", "line 7: the file has TRIANGLE_STRIPS; only polygons make a surface"},
	    {"not-polydata.vtk", "# vtk DataFile Version 3.0\nx\nASCII\nDATASET STRUCTURED_POINTS\n", "line 4: the dataset is STRUCTURED_POINTS"},
	    {"cell-data.vtk", vtkHead + "POLYGONS 1 4\n3 0 1 2\nCELL_DATA 2\nSCALARS l int\nLOOKUP_TABLE default\n1 2\n",
	     "CELL_DATA has values for 2 cells, but the file has 1"},
	    {"no-table.vtk", vtkHead + "POLYGONS 1 4\n3 0 1 2\nPOINT_DATA 3\nSCALARS l int\n1 2 3\n", "line 11: SCALARS needs a LOOKUP_TABLE line"},
	    {"unknown.vtk", vtkHead + "POLYGONS 1 4\n3 0 1 2\nWEIGHTS 3\n", "line 9: 'WEIGHTS' is not a section of VTK polygonal data"},
	    {"offsets.vtk", vtkHead + "POLYGONS 2 3\nOFFSETS vtktypeint64\n0 3\nCONNECTIVITY vtktypeint64\n0 1 2\n",
	     "line 7: the cell layout of version 5.1 files (OFFSETS and CONNECTIVITY) is not read"},
	    {"bit.vtk", "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 3 bit\n", "line 5: POINTS has the data type 'bit', which is not read"},
	    {"huge.vtk", "# vtk DataFile Version 3.0\nx\nBINARY\nDATASET POLYDATA\nPOINTS 6148914691236517206 float\n",
	     "POINTS declares 6148914691236517206 x 3 values, more than any file holds"},
	};
	for (const auto& c : cases)
		TestUtils::expectRefusedFile(dir / c.name, c.contents, c.reason,
		                             [](const std::string& path, std::string* error) { return MeshFile::load(path, error); });
	// A mesh without faces is not written, and nothing is left behind.
	Log::ScopedCapture log;
	// One vertex and an empty face list: the mesh has points, and it is the lack of faces alone
	// that stops the writer.
	Mesh points({{0, 0, 0}}, {});
	std::string error;
	EXPECT_FALSE(MeshFile::save(points, dir / "points.vtk", &error));
	EXPECT_NE(error.find("the mesh has no faces"), std::string::npos) << error;
	EXPECT_FALSE(Filesystem::Path(dir / "points.vtk").exists());
}
