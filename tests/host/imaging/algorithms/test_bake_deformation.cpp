/*
 * Checks free-form deformations and their baking into pixels. The lattice is filled from a
 * function of position, which allows fields with known answers: one moved point, linear fields,
 * shifts, scalings and random ones. A displacement leads from a displayed point to the point its
 * content comes from, so sourceOf is the direct mapping and mapPoint its inverse. The baking tests
 * attach such a deformation to a frame, run the algorithm on the CPU and compare the new pixels
 * and grid with the deformation itself.
 */
#include "common/GeometryTestImages.h"
#include "host/imaging/FreeFormDeformation.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/BakeDeformationAlgorithm.h"

#include <gtest/gtest.h>

#include <random>

using namespace Quorvane;
using namespace Quorvane::GeometryTest;

namespace
{
	/// Sets every control point of the lattice to f(its position in image coordinates).
	template <typename F> void setField(FreeFormDeformation& ffd, F f)
	{
		// The lattice size is read here, so subdivisions have to be set before the field is
		// filled.
		const Eigen::Vector3i g = ffd.gridSize();
		for (int k = 0; k < g.z(); ++k)
			for (int j = 0; j < g.y(); ++j)
				for (int i = 0; i < g.x(); ++i)
				{
					Eigen::Vector3d p;
					for (int a = 0; a < 3; ++a)
					{
						const int index[3] = {i, j, k};
						// Control points are spread evenly over the extent, centred on 0: an
						// extent of 10 with 3 points gives -5, 0 and 5. An axis with a single
						// point sits at 0, which also avoids dividing by zero.
						p[a] = g[a] > 1 ? ffd.extent()[a] * (double(index[a]) / (g[a] - 1) - 0.5) : 0.0;
					}
					ffd.setDisplacement({i, j, k}, f(p));
				}
	}

	std::unique_ptr<SharedImageSet> bakeDeformed(SharedImageSet& set, bool adjust)
	{
		BakeDeformationAlgorithm a(&set);
		a.setAdjustSize(adjust);
		// Fixed to the CPU so that the result does not depend on the machine's graphics device.
		a.setDevice(ImageMath::CPU);
		a.compute();
		EXPECT_EQ(a.status(), Algorithm::Success);
		return a.takeOutput().extractFirstImage();
	}
} // namespace

TEST(FreeFormDeformation, BernsteinBlendOfTheControlPoints)
{
	ImageDescriptor d(PixelType::Float, 10, 8, 1);
	FreeFormDeformation ffd(d, Eigen::Matrix4d::Identity());
	// A new deformation has two points along an axis, but one along the single-slice axis.
	EXPECT_EQ(ffd.gridSize(), Eigen::Vector3i(2, 2, 1));
	// Subdivisions count intervals, so 2, 1, 0 makes a lattice of 3 x 2 x 1 points.
	ffd.setSubdivisions({2, 1, 0});
	ffd.setDisplacement({1, 0, 0}, {0.0, 4.0, 0.0});
	// The middle control point weighs B_1^2(t) = 2t(1 - t) along x and 1 - t along y.
	for (const double tx : {0.0, 0.25, 0.5, 1.0})
		for (const double ty : {0.0, 0.5, 1.0})
		{
			const Eigen::Vector3d p(10.0 * (tx - 0.5), 8.0 * (ty - 0.5), 0.0);
			// At tx = 0.5 and ty = 0 this is 4 * 2 * 0.5 * 0.5 * 1 = 2, the value that must also
			// hold further out in y.
			EXPECT_NEAR(ffd.displacementAt(p).y(), 4.0 * 2 * tx * (1 - tx) * (1 - ty), 1e-12) << tx << " " << ty;
		}
	// Beyond the image the face values hold.
	EXPECT_NEAR(ffd.displacementAt({0.0, -20.0, 0.0}).y(), 2.0, 1e-12);
	// Valid x indices are 0 to 2, so 3 is the first one refused.
	EXPECT_THROW(ffd.setDisplacement({3, 0, 0}, {0, 0, 0}), std::out_of_range);
	EXPECT_THROW(ffd.setSubdivisions({-1, 1, 1}), std::invalid_argument);
}

TEST(FreeFormDeformation, ReproducesLinearFieldsAndInvertsItsMapping)
{
	ImageDescriptor d(PixelType::Float, 12, 10, 6);
	d.setSpacing({1.0, 1.5, 2.0});
	const Eigen::Matrix4d toWorld = placement(40.0, {1, -1, 2}, {3, 1, -4});
	FreeFormDeformation ffd(d, toWorld.inverse());
	ffd.setSubdivisions({3, 2, 2});
	Eigen::Matrix3d m;
	m << 0.05, 0.02, 0.0, -0.01, 0.08, 0.03, 0.02, 0.0, -0.06;
	// Bernstein blending of evenly spaced control points reproduces a linear function exactly, so
	// the tight tolerance below allows for rounding alone.
	setField(ffd, [&](const Eigen::Vector3d& p) { return Eigen::Vector3d(m * p + Eigen::Vector3d(0.5, -0.25, 1.0)); });
	std::mt19937 rng(7);
	std::uniform_real_distribution<double> u(-0.5, 0.5);
	for (int i = 0; i < 20; ++i)
	{
		// Scaled by the extents, pixels times spacing: 12 * 1.0, 10 * 1.5 and 6 * 2.0.
		const Eigen::Vector3d p(u(rng) * 12.0, u(rng) * 15.0, u(rng) * 12.0);
		EXPECT_TRUE(ffd.displacementAt(p).isApprox(m * p + Eigen::Vector3d(0.5, -0.25, 1.0), 1e-12));
		// World points: the source is the displaced point in the image's frame.
		const Eigen::Vector3d w = (toWorld * p.homogeneous()).head<3>();
		const Eigen::Vector3d s = (toWorld * (p + m * p + Eigen::Vector3d(0.5, -0.25, 1.0)).homogeneous()).head<3>();
		EXPECT_LT((ffd.sourceOf(w) - s).norm(), 1e-9);
		EXPECT_LT((ffd.sourceOf(ffd.mapPoint(w)) - w).norm(), 1e-9);
	}

	// A random, curved field: mapPoint still undoes sourceOf.
	std::uniform_real_distribution<double> small(-0.8, 0.8);
	// The displacements are kept small so that the mapping stays one-to-one. Neighbouring control
	// points differ by at most 1.6 at distances 4, 7.5 and 6, so the slopes of a component add up
	// to at most 0.4 + 0.21 + 0.27 = 0.88, below 1. Much larger values could fold the field and
	// leave no unique inverse.
	setField(ffd, [&](const Eigen::Vector3d&) { return Eigen::Vector3d(small(rng), small(rng), small(rng)); });
	for (int i = 0; i < 20; ++i)
	{
		const Eigen::Vector3d w = (toWorld * Eigen::Vector3d(u(rng) * 12.0, u(rng) * 15.0, u(rng) * 12.0).homogeneous()).head<3>();
		EXPECT_LT((ffd.mapPoint(ffd.sourceOf(w)) - w).norm(), 1e-8);
	}
}

TEST(BakeDeformation, ShowsTheSourceContentAtEveryPoint)
{
	const Eigen::Vector3d a(0.5, -0.3, 0.2);
	const Eigen::Matrix4d toWorld = placement(25.0, {0, 0, 1}, {2, -1, 3});
	// A ramp that is linear in world coordinates: linear interpolation reproduces it, so baked
	// pixels can be compared with the formula and not with another resampler.
	auto set = std::make_shared<SharedImageSet>(worldRamp({16, 14, 8}, {1.0, 1.0, 1.5}, toWorld, a, 2.0));
	auto ffd = std::make_shared<FreeFormDeformation>(*set->get(0));
	ffd->setSubdivisions({2, 2, 1});
	std::mt19937 rng(3);
	std::uniform_real_distribution<double> small(-1.0, 1.0);
	setField(*ffd, [&](const Eigen::Vector3d&) { return Eigen::Vector3d(small(rng), small(rng), small(rng)); });
	set->get(0)->setDeformation(ffd);

	const auto out = bakeDeformed(*set, false);
	const SharedImage& baked = *out->get(0);
	EXPECT_FALSE(baked.deformation());
	EXPECT_TRUE(baked.descriptorWorld().isSpatiallyCompatible(set->get(0)->descriptorWorld()));
	// Baking leaves the input as it was, with its deformation still attached.
	EXPECT_EQ(set->get(0)->deformation(), ffd);
	int checked = 0;
	for (int z = 0; z < 8; ++z)
		for (int y = 0; y < 14; ++y)
			for (int x = 0; x < 16; ++x)
			{
				// From the baked pixel to its world position, then through the deformation to
				// where its content lies in the source.
				const Eigen::Vector3d source = ffd->sourceOf(baked.pixelToWorld(Eigen::Vector3d(x, y, z)));
				const Eigen::Vector3d p = set->get(0)->worldToPixel(source);
				// Points beyond the outermost pixel centres, 15, 13 and 7, have no neighbours on
				// both sides to interpolate between, so the ramp need not hold there.
				if ((p.array() < 0.0).any() || (p.array() > Eigen::Array3d(15, 13, 7)).any())
					continue;
				++checked;
				ASSERT_NEAR(stored(baked, x, y, z), a.dot(source) + 2.0, 1e-9);
			}
	// Of 16 * 14 * 8 = 1792 pixels more than 800 must have been compared, or the test could pass
	// by skipping nearly all of them.
	EXPECT_GT(checked, 800);
}

TEST(BakeDeformation, AdjustedGridHoldsTheDeformedFrame)
{
	ImageDescriptor d(PixelType::UByte, 10, 10, 1);
	auto set = std::make_shared<SharedImageSet>(std::make_shared<SharedImage>(d));
	set->add(std::make_shared<SharedImage>(d));
	// Frame 0: everything moves 4 mm towards -x (content at p shows at p - 4). Frame 1: shrunk by 1.2.
	auto shift = std::make_shared<FreeFormDeformation>(*set->get(0));
	setField(*shift, [](const Eigen::Vector3d&) { return Eigen::Vector3d(4.0, 0.0, 0.0); });
	set->get(0)->setDeformation(shift);
	auto shrink = std::make_shared<FreeFormDeformation>(*set->get(1));
	setField(*shrink, [](const Eigen::Vector3d& p) { return Eigen::Vector3d(0.2 * p.x(), 0.2 * p.y(), 0.0); });
	set->get(1)->setDeformation(shrink);

	const auto out = bakeDeformed(*set, true);
	ASSERT_EQ(out->size(), 2);
	// A pure shift keeps the size; the grid's origin moves instead.
	EXPECT_EQ(out->get(0)->descriptor().dimensions(), Eigen::Vector3i(10, 10, 1));
	EXPECT_TRUE((out->get(0)->matrixToWorld().topRightCorner<3, 1>().isApprox(Eigen::Vector3d(-4, 0, 0), 1e-9)));
	// 10 mm shrink to 10 / 1.2 = 8.33 mm: 9 pixels.
	EXPECT_EQ(out->get(1)->descriptor().dimensions(), Eigen::Vector3i(9, 9, 1));

	// Without deformation a frame is copied onto its own grid.
	set->get(0)->setDeformation(nullptr);
	// A single marked pixel shows that the copy neither shifts nor blends.
	set->get(0)->mem()->typed<uint8_t>()->setValue(77, 3, 4);
	const auto copy = bakeDeformed(*set, true);
	EXPECT_EQ(stored(*copy->get(0), 3, 4), 77.0);
	EXPECT_TRUE(copy->get(0)->descriptorWorld().isSpatiallyCompatible(set->get(0)->descriptorWorld()));
}

TEST(BakeDeformation, RefusesWhatItCannotBake)
{
	// Constructed without any input set.
	BakeDeformationAlgorithm none;
	none.compute();
	EXPECT_EQ(none.status(), Algorithm::IncompatibleInput);
	auto set = std::make_shared<SharedImageSet>(indexImage(PixelType::UByte, {3, 3, 1}));
	set->add(indexImage(PixelType::UByte, {3, 3, 1}));
	set->add(indexImage(PixelType::UByte, {3, 3, 1}));
	SharedImageSet reference(indexImage(PixelType::UByte, {3, 3, 1}));
	reference.add(indexImage(PixelType::UByte, {3, 3, 1}));
	// Three frames against a reference of two cannot be paired up, so the run is refused and
	// leaves no output.
	BakeDeformationAlgorithm a(set.get(), &reference);
	a.compute();
	EXPECT_EQ(a.status(), Algorithm::IncompatibleInput);
	EXPECT_EQ(a.takeOutput().size(), 0);
}
