#include "host/imaging/Mesh.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmFactory.h"
#include "host/imaging/algorithms/SegmentationAlgorithmFactory.h"
#include "host/imaging/algorithms/DistanceTransformAlgorithm.h"
#include "host/imaging/algorithms/LabelToMeshAlgorithm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace Quorvane;

namespace
{
	/// A one-frame mask set, 1 where the function says so, with spacing and a translated placement.
	std::unique_ptr<SharedImageSet> maskOf(const Eigen::Vector3i& dims, const Eigen::Vector3d& spacing,
	                                       const std::function<bool(int, int, int)>& inside, PixelType type = PixelType::UByte)
	{
		ImageDescriptor d(type, dims);
		d.setSpacing(spacing);
		auto img = std::make_shared<SharedImage>(d);
		dispatchPixelType(type,
		                  [&](auto tag)
		                  {
			                  using T = decltype(tag);
			                  T* px = static_cast<T*>(img->mem()->data());
			                  for (int z = 0; z < dims.z(); ++z)
				                  for (int y = 0; y < dims.y(); ++y)
					                  for (int x = 0; x < dims.x(); ++x)
						                  px[d.index(x, y, z)] = T(inside(x, y, z) ? 3 : 0);
		                  });
		Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
		toWorld.topRightCorner<3, 1>() = Eigen::Vector3d(5, -2, 1);
		img->setMatrixToWorld(toWorld);
		img->setModality(Data::LABEL);
		return std::make_unique<SharedImageSet>(img);
	}

	std::unique_ptr<SharedImageSet> distanceMap(const SharedImageSet& mask)
	{
		DistanceTransformAlgorithm algorithm(&mask);
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Success);
		return algorithm.takeOutput().extractFirstImage();
	}

	float at(const SharedImage& img, int x, int y, int z)
	{
		return static_cast<const float*>(img.mem()->data())[img.descriptor().index(x, y, z)];
	}
} // namespace

TEST(DistanceTransformAlgorithm, SignedWorldDistanceToThePlaneBetweenVoxels)
{
	// Foreground below x = 6: the surface lies at x = 5.5, distances in millimetres of the x spacing.
	const Eigen::Vector3i dims(12, 5, 4);
	auto mask = maskOf(dims, Eigen::Vector3d(0.5, 2.0, 3.0), [](int x, int, int) { return x < 6; }, PixelType::Short);
	auto map = distanceMap(*mask);
	ASSERT_TRUE(map);
	const SharedImage& out = *map->get(0);
	EXPECT_EQ(out.descriptor().pixelType, PixelType::Float);
	EXPECT_EQ(out.descriptor().channels, 1);
	EXPECT_EQ(out.descriptor().dimensions(), dims);
	EXPECT_EQ(out.descriptor().spacing, Eigen::Vector3d(0.5, 2.0, 3.0));
	EXPECT_EQ(out.matrix(), mask->get(0)->matrix());
	EXPECT_NE(out.modality(), Data::LABEL);
	for (int z = 0; z < dims.z(); ++z)
		for (int y = 0; y < dims.y(); ++y)
			for (int x = 0; x < dims.x(); ++x)
				ASSERT_FLOAT_EQ(at(out, x, y, z), float((x - 5.5) * 0.5)) << x << " " << y << " " << z;
}

TEST(DistanceTransformAlgorithm, BallAndDegenerateMasks)
{
	// A ball of radius 5 voxels: negative inside, positive outside, within a voxel of the distance to the sphere
	// half a voxel beyond the radius (the voxelised ball's surface differs from the sphere by up to that).
	const Eigen::Vector3i dims(21, 21, 21);
	const Eigen::Vector3d c(10, 10, 10);
	auto ball = maskOf(dims, Eigen::Vector3d::Constant(0.25), [&](int x, int y, int z) { return (Eigen::Vector3d(x, y, z) - c).norm() <= 5.0; });
	auto map = distanceMap(*ball);
	const SharedImage& out = *map->get(0);
	for (int z = 0; z < dims.z(); ++z)
		for (int y = 0; y < dims.y(); ++y)
			for (int x = 0; x < dims.x(); ++x)
			{
				const double r = (Eigen::Vector3d(x, y, z) - c).norm();
				ASSERT_NEAR(at(out, x, y, z), (r - 5.5) * 0.25, 0.25) << x << " " << y << " " << z;
				ASSERT_EQ(at(out, x, y, z) < 0, r <= 5.0) << x << " " << y << " " << z;
			}

	// No surface: every voxel infinitely far, outside or inside.
	const float inf = std::numeric_limits<float>::infinity();
	EXPECT_EQ(at(*distanceMap(*maskOf(dims, Eigen::Vector3d::Ones(), [](int, int, int) { return false; }))->get(0), 3, 4, 5), inf);
	EXPECT_EQ(at(*distanceMap(*maskOf(dims, Eigen::Vector3d::Ones(), [](int, int, int) { return true; }))->get(0), 3, 4, 5), -inf);

	// Other modes do not exist.
	DistanceTransformAlgorithm other(ball.get());
	other.p_mode.setValue(1);
	other.compute();
	EXPECT_EQ(other.status(), Algorithm::InvalidParameters);
	EXPECT_TRUE(other.takeOutput().empty());
}

TEST(LabelToMeshAlgorithm, TheSurfaceOfABoxInWorldCoordinates)
{
	// Voxels [2, 5] x [1, 3] x [0, 2], touching the lower z border: the surface is closed there too.
	const Eigen::Vector3i dims(8, 6, 5), lo(2, 1, 0), hi(5, 3, 2);
	auto mask = maskOf(dims, Eigen::Vector3d(0.5, 1.0, 2.0),
	                   [&](int x, int y, int z) { return (Eigen::Vector3i(x, y, z).array() >= lo.array()).all() && (Eigen::Vector3i(x, y, z).array() <= hi.array()).all(); });
	const auto factory = makeSegmentationAlgorithmFactory();
	auto algorithm = factory->create("Seg.LabelToMesh", DataList{mask.get()});
	ASSERT_TRUE(algorithm);
	algorithm->compute();
	EXPECT_EQ(algorithm->status(), Algorithm::Success);
	auto mesh = algorithm->takeOutput().extractFirst<Mesh>();
	ASSERT_TRUE(mesh);
	ASSERT_GT(mesh->numberOfVertices(), 0);
	EXPECT_GT(mesh->numberOfFaces(), 0);

	// Every vertex lies on the box between the outermost foreground and the first background voxel centres.
	const SharedImage& frame = *mask->get(0);
	const Eigen::Vector3d low = lo.cast<double>() - Eigen::Vector3d::Constant(0.5), high = hi.cast<double>() + Eigen::Vector3d::Constant(0.5);
	bool reachesBottom = false;
	for (const Eigen::Vector3d& v : mesh->vertices())
	{
		const Eigen::Vector3d p = frame.worldToPixel(v);
		ASSERT_TRUE((p.array() >= low.array() - 1e-9).all() && (p.array() <= high.array() + 1e-9).all()) << p.transpose();
		const bool onFace = ((p - low).cwiseAbs().array() < 1e-9).any() || ((p - high).cwiseAbs().array() < 1e-9).any();
		ASSERT_TRUE(onFace) << p.transpose();
		reachesBottom = reachesBottom || std::abs(p.z() + 0.5) < 1e-9;
	}
	EXPECT_TRUE(reachesBottom);

	// An empty mask has no surface.
	auto empty = maskOf(dims, Eigen::Vector3d::Ones(), [](int, int, int) { return false; });
	LabelToMeshAlgorithm none(empty.get());
	none.compute();
	EXPECT_EQ(none.status(), Algorithm::Success);
	EXPECT_EQ(none.takeOutput().extractFirst<Mesh>()->numberOfVertices(), 0);
}
