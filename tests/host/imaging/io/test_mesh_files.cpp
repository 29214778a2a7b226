// Meshes in OBJ and VTK polygonal data files through the host's IO registry: hand-written files read as the
// surfaces they describe, written meshes read back in world coordinates, and what is no surface is refused.
#include "host/core/Filesystem.h"
#include "host/core/Log.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "host/imaging/io/MeshFile.h"

#include "host/imaging/ImageIoTestUtils.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::TestUtils;

namespace
{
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
} // namespace

TEST(MeshFiles, HandWrittenFilesReadAsTheirSurfaces)
{
	TempFolder dir;
	// A unit square as a quad and a triangle beside it; polygons become fans from their first vertex.
	const std::string obj = "# square and triangle\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0.5\nf 1 2 3 4\nf 2 5 3\n";
	const std::string vtk = "# vtk DataFile Version 3.0\nsquare and triangle\nASCII\nDATASET POLYDATA\nPOINTS 5 float\n"
	                        "0 0 0 1 0 0 1 1 0 0 1 0 2 0 0.5\nPOLYGONS 2 9\n4 0 1 2 3\n3 1 4 2\n"
	                        "POINT_DATA 5\nSCALARS label int 1\nLOOKUP_TABLE default\n0 1 1 0 2\n";
	ASSERT_TRUE(Filesystem::File::writeText(dir / "shape.obj", obj));
	ASSERT_TRUE(Filesystem::File::writeText(dir / "shape.vtk", vtk));
	const std::vector<Eigen::Vector3i> faces = {{0, 1, 2}, {0, 2, 3}, {1, 4, 2}};
	for (const char* name : {"shape.obj", "shape.vtk"})
	{
		SCOPED_TRACE(name);
		const auto mesh = loadMesh(dir / name);
		ASSERT_NE(mesh, nullptr);
		EXPECT_EQ(mesh->name(), "shape");
		ASSERT_EQ(mesh->numberOfVertices(), 5);
		EXPECT_EQ(mesh->vertex(4), Eigen::Vector3d(2, 0, 0.5));
		EXPECT_EQ(facesOf(*mesh), faces);
	}
	// The VTK file's whole-numbered point data are the vertex labels.
	const auto labelled = loadMesh(dir / "shape.vtk");
	ASSERT_TRUE(labelled && labelled->hasVertexLabels());
	EXPECT_EQ(labelled->vertexLabel(2), 1u);
	EXPECT_EQ(labelled->vertexLabel(4), 2u);
}

TEST(MeshFiles, WrittenMeshesReadBackInWorldCoordinates)
{
	TempFolder dir;
	Mesh mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1.25}}, {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}});
	Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
	toWorld.topRightCorner<3, 1>() << 10, -20, 0.5;
	mesh.setMatrixToWorld(toWorld);
	for (int v = 0; v < 4; ++v)
		mesh.setVertexLabel(v, unsigned(v * 3), true);
	for (const char* name : {"out.obj", "out.vtk"})
	{
		SCOPED_TRACE(name);
		ASSERT_TRUE(IoAlgorithmRegistry::instance().save(dir / name, DataList{&mesh}));
		const auto back = loadMesh(dir / name);
		ASSERT_NE(back, nullptr);
		ASSERT_EQ(back->numberOfVertices(), 4);
		for (int v = 0; v < 4; ++v)
			EXPECT_EQ(back->vertex(v), mesh.vertex(v) + Eigen::Vector3d(10, -20, 0.5)) << v;
		EXPECT_EQ(back->faces(), mesh.faces());
		// OBJ has no place for labels; VTK keeps them as point data.
		EXPECT_EQ(back->hasVertexLabels(), std::string(name) == "out.vtk");
		if (back->hasVertexLabels())
		{
			EXPECT_EQ(back->vertexLabel(3), 9u);
		}
	}
}

TEST(MeshFiles, WhatIsNoSurfaceIsRefusedWithTheReason)
{
	TempFolder dir;
	const std::string vtkHead = "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n0 0 0 1 0 0 0 1 0\n";
	const struct
	{
		std::string name, contents, reason;
	} cases[] = {
	    {"missing-point.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", "names point 8, which does not exist"},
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
	    {"garbage.vtk", "not a mesh\n", "Premature EOF in reading a line"},
	};
	for (const auto& c : cases)
		TestUtils::expectRefusedFile(dir / c.name, c.contents, c.reason,
		                             [](const std::string& path, std::string* error) { return MeshFile::load(path, error); });
	// A mesh without faces is not written, and nothing is left behind.
	Log::ScopedCapture log;
	Mesh points({{0, 0, 0}}, {});
	std::string error;
	EXPECT_FALSE(MeshFile::save(points, dir / "points.vtk", &error));
	EXPECT_NE(error.find("the mesh has no faces"), std::string::npos) << error;
	EXPECT_FALSE(Filesystem::Path(dir / "points.vtk").exists());
}
