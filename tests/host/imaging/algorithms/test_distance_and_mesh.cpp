#include "ItkDistanceReference.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmFactory.h"
#include "host/imaging/algorithms/DistanceMaps.h"
#include "host/imaging/algorithms/DistanceTransformAlgorithm.h"
#include "host/imaging/algorithms/LabelToMeshAlgorithm.h"
#include "host/imaging/algorithms/SegmentationAlgorithmFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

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

TEST(LabelToMeshAlgorithm, PiecesAcrossEmptySlicesAsEachAlone)
{
	// A voxel, two empty slices, then a voxel in the corner of the mask's box (the first cube of its slice has
	// cells). The two surfaces do not touch: the mesh is the first voxel's, then the second's.
	const Eigen::Vector3i dims(4, 4, 6), a(2, 2, 1), b(1, 1, 4);
	const auto meshOf = [&](const std::vector<Eigen::Vector3i>& voxels)
	{
		auto set =
		    maskOf(dims, Eigen::Vector3d(0.5, 1.0, 2.0),
		           [&](int x, int y, int z) { return std::find(voxels.begin(), voxels.end(), Eigen::Vector3i(x, y, z)) != voxels.end(); });
		LabelToMeshAlgorithm algorithm(set.get());
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Success);
		return algorithm.takeOutput().extractFirst<Mesh>();
	};
	const auto both = meshOf({a, b}), first = meshOf({a}), second = meshOf({b});
	ASSERT_TRUE(both && first && second);
	ASSERT_GT(first->numberOfFaces(), 0);
	std::vector<Eigen::Vector3d> vertices = first->vertices();
	vertices.insert(vertices.end(), second->vertices().begin(), second->vertices().end());
	std::vector<Eigen::Vector3i> faces = first->faces();
	for (const Eigen::Vector3i& f : second->faces())
		faces.push_back(f + Eigen::Vector3i::Constant(first->numberOfVertices()));
	EXPECT_EQ(both->vertices(), vertices);
	EXPECT_EQ(both->faces(), faces);
}

namespace
{
	/// Random masks that exercise the distance and mesh kernels: blobs, noise, holes, voxels on the border.
	struct RandomMask
	{
		Eigen::Vector3i dims;
		Eigen::Vector3d spacing;
		std::vector<uint8_t> voxels;
	};

	RandomMask randomMask(const Eigen::Vector3i& dims, const Eigen::Vector3d& spacing, unsigned seed, double noise)
	{
		std::mt19937 rng(seed);
		std::uniform_real_distribution<double> u(0.0, 1.0);
		RandomMask m{dims, spacing, std::vector<uint8_t>(size_t(dims.prod()), 0)};
		std::vector<Eigen::Vector4d> blobs;
		for (int b = 0; b < 3; ++b)
		{
			// One draw after the other: the order in which arguments are evaluated differs between compilers.
			const double x = u(rng) * dims[0], y = u(rng) * dims[1], z = u(rng) * dims[2];
			blobs.emplace_back(x, y, z, 1.0 + u(rng) * dims.maxCoeff() / 3.0);
		}
		size_t i = 0;
		for (int z = 0; z < dims[2]; ++z)
			for (int y = 0; y < dims[1]; ++y)
				for (int x = 0; x < dims[0]; ++x, ++i)
				{
					bool in = u(rng) < noise;
					for (const Eigen::Vector4d& b : blobs)
						in = in != ((Eigen::Vector3d(x, y, z) - b.head<3>()).norm() <= b[3]);
					m.voxels[i] = in;
				}
		return m;
	}

	/// The exact signed world distances by brute force over every pair of voxels, in the kernel's arithmetic:
	/// ((sx·dx)² + (sy·dy)²) + (sz·dz)² in double, the root rounded to float once.
	std::vector<float> bruteForceDistances(const RandomMask& m)
	{
		const Eigen::Vector3i& n = m.dims;
		std::vector<float> out(m.voxels.size());
		const float half = float(0.5 * m.spacing.minCoeff());
		for (int z = 0; z < n[2]; ++z)
			for (int y = 0; y < n[1]; ++y)
				for (int x = 0; x < n[0]; ++x)
				{
					const size_t i = (size_t(z) * size_t(n[1]) + size_t(y)) * size_t(n[0]) + size_t(x);
					double best = std::numeric_limits<double>::infinity();
					size_t j = 0;
					for (int w = 0; w < n[2]; ++w)
						for (int v = 0; v < n[1]; ++v)
							for (int u = 0; u < n[0]; ++u, ++j)
								if (m.voxels[j] != m.voxels[i])
								{
									const double a = m.spacing[0] * (u - x), b = m.spacing[1] * (v - y), c = m.spacing[2] * (w - z);
									best = std::min(best, (a * a + b * b) + c * c);
								}
					const float d = float(std::sqrt(best));
					out[i] = m.voxels[i] ? -(d - half) : d - half;
				}
		return out;
	}

	std::vector<float> kernelDistances(const RandomMask& m, const DistanceMaps::VoxelBox& region)
	{
		ImageDescriptor d(PixelType::UByte, m.dims);
		d.setSpacing(m.spacing);
		const auto image = MemImage::create(d, MemImage::Fill::Uninitialized);
		std::copy(m.voxels.begin(), m.voxels.end(), static_cast<uint8_t*>(image->data()));
		std::vector<float> out(size_t(region.voxels()));
		DistanceMaps::signedWorldDistances(*image, region, out.data());
		return out;
	}

	struct MaskCase
	{
		Eigen::Vector3i dims;
		Eigen::Vector3d spacing;
		double noise;
		bool exactInSinglePrecision; ///< every spacing a power of two: ITK's float arithmetic is exact too
	};

	const std::vector<MaskCase> kMaskCases = {
	    {{17, 13, 11}, {1.0, 1.0, 1.0}, 0.02, true},   {{19, 9, 14}, {0.5, 1.0, 2.0}, 0.05, true},
	    {{1, 23, 21}, {1.0, 1.0, 1.0}, 0.1, true},     {{25, 2, 12}, {0.25, 4.0, 1.0}, 0.0, true},
	    {{16, 15, 13}, {0.8, 1.1, 2.5}, 0.02, false}, {{14, 14, 20}, {0.977, 0.977, 3.0}, 0.05, false},
	};
} // namespace

TEST(DistanceMaps, ExactDistancesAsITKsWhereItsArithmeticIsExact)
{
	for (size_t c = 0; c < kMaskCases.size(); ++c)
	{
		const MaskCase& k = kMaskCases[c];
		const RandomMask m = randomMask(k.dims, k.spacing, unsigned(c + 1), k.noise);
		const std::vector<float> ours = kernelDistances(m, {Eigen::Vector3i::Zero(), k.dims});
		const std::vector<float> exact = bruteForceDistances(m);
		const std::vector<float> itk = itkSignedWorldDistances(m.voxels, m.dims, m.spacing);
		const double itkError = 4.0 * std::numeric_limits<float>::epsilon() * k.dims.cast<double>().cwiseProduct(k.spacing).maxCoeff();
		for (size_t i = 0; i < ours.size(); ++i)
		{
			ASSERT_EQ(ours[i], exact[i]) << "case " << c << " voxel " << i;
			// Elsewhere ITK's voxel positions (index times spacing) are rounded to single precision, so its
			// distances are off by up to some units in the last place of the volume's extent.
			if (k.exactInSinglePrecision)
				ASSERT_EQ(ours[i], itk[i]) << "case " << c << " voxel " << i;
			else
				ASSERT_NEAR(ours[i], itk[i], itkError) << "case " << c << " voxel " << i;
		}
	}
}

TEST(DistanceMaps, AnyRegionHasTheValuesOfTheWholeVolume)
{
	// The random masks, and a solid box whose voxels find the nearest background only just outside it.
	std::vector<RandomMask> masks;
	for (size_t c = 0; c < kMaskCases.size(); ++c)
		masks.push_back(randomMask(kMaskCases[c].dims, kMaskCases[c].spacing, unsigned(c + 11), kMaskCases[c].noise));
	RandomMask solid{{14, 12, 10}, {0.7, 1.0, 1.3}, std::vector<uint8_t>(14 * 12 * 10, 0)};
	for (int z = 2; z <= 6; ++z)
		for (int y = 3; y <= 8; ++y)
			for (int x = 4; x <= 10; ++x)
				solid.voxels[size_t((z * 12 + y) * 14 + x)] = 1;
	masks.push_back(solid);

	std::mt19937 rng(7);
	for (size_t c = 0; c < masks.size(); ++c)
	{
		const RandomMask& m = masks[c];
		const std::vector<float> whole = kernelDistances(m, {Eigen::Vector3i::Zero(), m.dims});
		for (int r = 0; r < 12; ++r)
		{
			DistanceMaps::VoxelBox region;
			for (int a = 0; a < 3; ++a)
			{
				std::uniform_int_distribution<int> at(0, m.dims[a] - 1);
				const int p = at(rng), q = at(rng);
				region.lo[a] = std::min(p, q);
				region.hi[a] = std::max(p, q) + 1;
			}
			if (r == 0 && c + 1 == masks.size())
				region = {{5, 4, 3}, {10, 8, 6}}; // inside the solid box
			const std::vector<float> part = kernelDistances(m, region);
			size_t o = 0;
			for (int z = region.lo[2]; z < region.hi[2]; ++z)
				for (int y = region.lo[1]; y < region.hi[1]; ++y)
					for (int x = region.lo[0]; x < region.hi[0]; ++x, ++o)
						ASSERT_EQ(part[o], whole[(size_t(z) * size_t(m.dims[1]) + size_t(y)) * size_t(m.dims[0]) + size_t(x)])
						    << "mask " << c << " at " << x << " " << y << " " << z;
		}
	}

	// Without a voxel of one kind there is no surface.
	RandomMask none{{5, 4, 3}, Eigen::Vector3d::Ones(), std::vector<uint8_t>(60, 0)};
	EXPECT_EQ(kernelDistances(none, {{1, 1, 1}, {3, 2, 2}}), std::vector<float>(2, std::numeric_limits<float>::infinity()));
	RandomMask all{{5, 4, 3}, Eigen::Vector3d::Ones(), std::vector<uint8_t>(60, 1)};
	EXPECT_EQ(kernelDistances(all, {{1, 1, 1}, {3, 2, 2}}), std::vector<float>(2, -std::numeric_limits<float>::infinity()));
}

TEST(LabelToMeshAlgorithm, MeshingTheMasksBoxGivesTheMeshOfTheWholeFrame)
{
	for (size_t c = 0; c < kMaskCases.size(); ++c)
	{
		const MaskCase& k = kMaskCases[c];
		const RandomMask m = randomMask(k.dims, k.spacing, unsigned(c + 21), k.noise / 4.0);
		auto set = maskOf(k.dims, k.spacing, [&](int x, int y, int z) { return m.voxels[(size_t(z) * size_t(k.dims[1]) + size_t(y)) * size_t(k.dims[0]) + size_t(x)] != 0; });
		LabelToMeshAlgorithm algorithm(set.get());
		algorithm.compute();
		const auto mesh = algorithm.takeOutput().extractFirst<Mesh>();
		ASSERT_TRUE(mesh);
		const ItkMaskMesh whole = itkMaskMesh(m.voxels, m.dims);
		ASSERT_EQ(mesh->numberOfVertices(), int(whole.vertices.size())) << "case " << c;
		const Eigen::Matrix4d toWorld = set->get(0)->pixelToWorldMatrix();
		for (size_t v = 0; v < whole.vertices.size(); ++v)
			ASSERT_EQ(mesh->vertex(int(v)), (toWorld * whole.vertices[v].homogeneous()).head<3>().eval()) << "case " << c << " vertex " << v;
		EXPECT_EQ(mesh->faces(), whole.faces) << "case " << c;
	}
}
