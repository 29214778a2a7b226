/*
 * Exercises boxes, point clouds, meshes and per-label bounds on inputs small enough to work out by
 * hand. The container tests change one object step by step, so later checks in a test depend on
 * the edits before them. They cover empty input, refused arguments, and the independence of
 * copies. The label test repeats the same small volume for several pixel types and compares pixel
 * bounds, world bounds and counts.
 */
#include "host/imaging/AlignedBox.h"
#include "host/imaging/LabelStatistics.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/PointCloud.h"
#include "host/imaging/SharedImageSet.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace Quorvane;
using Geometry::AlignedBox;

TEST(AlignedBox, GrowsFromEmpty)
{
	AlignedBox b;
	EXPECT_TRUE(b.isEmpty());
	EXPECT_EQ(b.size(), Eigen::Vector3d::Zero());
	b.addBox(AlignedBox()); // an empty box adds nothing
	EXPECT_TRUE(b.isEmpty());
	b.addPoint({1, 2, 3});
	EXPECT_FALSE(b.isEmpty());
	EXPECT_EQ(b.size(), Eigen::Vector3d::Zero());
	// The corners are sorted per axis into (2, 0, 1) and (4, 5, 3). Joined with the point (1, 2,
	// 3), that gives a minimum of (1, 0, 1) and a maximum of (4, 5, 3).
	b.addBox(AlignedBox({4, 0, 3}, {2, 5, 1})); // corners in any order
	EXPECT_EQ(b.min(), Eigen::Vector3d(1, 0, 1));
	EXPECT_EQ(b.max(), Eigen::Vector3d(4, 5, 3));
	EXPECT_EQ(b.center(), Eigen::Vector3d(2.5, 2.5, 2));
	EXPECT_EQ(b.size(), Eigen::Vector3d(3, 5, 2));
	EXPECT_TRUE(b.contains(Eigen::Vector3d(4, 5, 3)));
	EXPECT_FALSE(b.contains(Eigen::Vector3d(4.1, 5, 3)));
	// Boxes are closed, so sharing the single corner (4, 5, 3) already counts as an intersection.
	EXPECT_TRUE(b.intersects(AlignedBox({4, 5, 3}, {9, 9, 9})));
	EXPECT_FALSE(b.intersects(AlignedBox({5, 5, 3}, {9, 9, 9})));

	Eigen::Matrix4d rot = Eigen::Matrix4d::Identity();
	rot.topLeftCorner<3, 3>() = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
	// A quarter turn about z sends (x, y, z) to (-y, x, z), so x becomes -1 to 0 and y becomes 0
	// to 2. The comparison needs a tolerance because cos(π/2) is not exactly zero in floating
	// point.
	const AlignedBox r = AlignedBox({0, 0, 0}, {2, 1, 1}).transformed(rot);
	EXPECT_TRUE(r.min().isApprox(Eigen::Vector3d(-1, 0, 0)));
	EXPECT_TRUE(r.max().isApprox(Eigen::Vector3d(0, 2, 1)));
}

TEST(PointCloud, ListsStayInStepWithPoints)
{
	PointCloud c({{0, 0, 0}, {1, 0, 0}}, 0, 0, "pts");
	EXPECT_EQ(c.name(), "pts");
	EXPECT_EQ(c.kind(), Data::POINTSET);
	EXPECT_EQ(c.size(), 2);
	c.setLabels({1, 2});
	c.setColors({{1, 1, 1}, {1, 1, 1}});
	// One normal for two points is refused, and the cloud must be left without normals, as checked
	// further down.
	EXPECT_THROW(c.setNormals({{0, 0, 1}}), std::invalid_argument);
	c.addPoint({2, 0, 0});
	EXPECT_EQ(c.labels().size(), 3u);
	EXPECT_EQ(c.colors().size(), 3u);
	EXPECT_FALSE(c.hasNormals());

	Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
	toWorld(1, 3) = 5;
	c.setMatrixToWorld(toWorld);
	EXPECT_TRUE(c.bounds().min().isApprox(Eigen::Vector3d(0, 5, 0)));
	EXPECT_TRUE(c.bounds().max().isApprox(Eigen::Vector3d(2, 5, 0)));

	// The copy is made before takeData() empties the original, so it can show that no storage is
	// shared.
	PointCloud copy = c;
	auto data = c.takeData();
	EXPECT_EQ(data.points.size(), 3u);
	EXPECT_EQ(data.labels, (std::vector<int>{1, 2, 0}));
	EXPECT_TRUE(c.empty());
	EXPECT_FALSE(c.hasLabels());
	EXPECT_EQ(copy.size(), 3); // copies are independent

	PointCloud empty(0, 0, "");
	EXPECT_TRUE(empty.empty());
	EXPECT_TRUE(empty.bounds().isEmpty());
}

TEST(Mesh, TopologyNormalsAndLabels)
{
	// Two triangles of the unit square in the z = 0 plane, and one standing up along x = 1.
	Mesh m({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 1}}, {{0, 1, 2}, {0, 2, 3}, {1, 4, 2}});
	EXPECT_EQ(m.kind(), Data::MESH);
	EXPECT_EQ(m.numberOfVertices(), 5);
	EXPECT_EQ(m.numberOfFaces(), 3);
	EXPECT_EQ(m.vertexFaces(2, true), (std::vector<int>{0, 1, 2}));
	EXPECT_EQ(m.vertexFaces(4), (std::vector<int>{2}));
	EXPECT_TRUE(m.faceNormal(0).isApprox(Eigen::Vector3d(0, 0, 1)));
	EXPECT_TRUE(m.vertexNormal(3).isApprox(Eigen::Vector3d(0, 0, 1)));
	// Vertex 4 is a corner of face 2 alone, so the two normals must agree.
	EXPECT_TRUE(m.vertexNormal(4).isApprox(m.faceNormal(2)));
	EXPECT_THROW(m.addFace({0, 1, 9}), std::out_of_range);

	EXPECT_FALSE(m.hasFaceLabels());
	m.setFaceLabel(1, 7); // dropped: no storage yet
	EXPECT_FALSE(m.hasFaceLabels());
	// The third argument lets the call create the label storage; faces that were not set then read
	// as 0.
	m.setFaceLabel(1, 7, true);
	EXPECT_TRUE(m.hasFaceLabels());
	EXPECT_EQ(m.faceLabel(1), 7u);
	EXPECT_EQ(m.faceLabel(0), 0u);
	EXPECT_EQ(m.vertexLabel(0), 0u);

	int signals = 0;
	m.signalMeshChanged.connect([&] { ++signals; });
	// Change signals are held back until endUpdate(), which sends one for both edits.
	m.beginUpdate();
	m.setVertex(3, {0, 1, 1});
	m.setVertex(0, {0, 0, 1});
	EXPECT_EQ(signals, 0);
	m.endUpdate();
	EXPECT_EQ(signals, 1);
	// Normals follow the moved vertices.
	EXPECT_FALSE(m.vertexNormal(3).isApprox(Eigen::Vector3d(0, 0, 1)));

	Mesh copy = m;
	copy.setVertex(0, {5, 5, 5});
	EXPECT_EQ(m.vertex(0), Eigen::Vector3d(0, 0, 1));
	EXPECT_EQ(copy.faceLabel(1), 7u);
	EXPECT_TRUE(copy.bounds().max().isApprox(Eigen::Vector3d(5, 5, 5)));
}

TEST(LabelStatistics, BoundsPerLabelForEveryPixelType)
{
	// A 4×3×2 label map: label 1 at (0,0,0) and (1,2,1); label 3 at (3,1,0); label 0 elsewhere.
	for (PixelType t : {PixelType::UByte, PixelType::Short, PixelType::UInt, PixelType::Float, PixelType::Double})
	{
		ImageDescriptor d(t, 4, 3, 2);
		d.setSpacing({1, 1, 2});
		auto img = std::make_shared<SharedImage>(d);
		dispatchPixelType(t,
		                  [&](auto v)
		                  {
			                  using T = decltype(v);
			                  auto* ti = img->mem()->typed<T>();
			                  ti->at(0, 0, 0) = T(1);
			                  ti->at(1, 2, 1) = T(1);
			                  ti->at(3, 1, 0) = T(3);
		                  });
		SharedImageSet set(img);
		const auto stats = LabelStatistics::computeBounds(set);
		// Label 0 is left out unless it is asked for, which leaves labels 1 and 3.
		ASSERT_EQ(stats.size(), 2u) << pixelTypeName(t);
		const auto& one = stats.at(1);
		EXPECT_EQ(one.count, 2);
		EXPECT_EQ(one.minPixel, Eigen::Vector3i(0, 0, 0));
		EXPECT_EQ(one.maxPixel, Eigen::Vector3i(1, 2, 1));
		EXPECT_EQ(one.size(), Eigen::Vector3i(2, 3, 2));
		// World extents: pixels around the grid centre (1.5, 1, 0.5) in pixels, spacing (1, 1, 2).
		EXPECT_TRUE(one.worldBounds.min().isApprox(Eigen::Vector3d(-2, -1.5, -2)));
		// Bounds reach the outer pixel edges, half a pixel beyond the centres. Along z that is (0
		// - 0.5 - 0.5) * 2 = -2 up to (1 + 0.5 - 0.5) * 2 = 2.
		EXPECT_TRUE(one.worldBounds.max().isApprox(Eigen::Vector3d(0, 1.5, 2)));
		EXPECT_EQ(stats.at(3).count, 1);

		const auto withBackground = LabelStatistics::computeBounds(*img, true);
		ASSERT_EQ(withBackground.size(), 3u);
		EXPECT_EQ(withBackground.at(0).count, 24 - 3);
	}
}
