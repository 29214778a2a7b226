#include "ml/fixtures/RecombinationTestUtils.h"
#include "ml/patching/PatchWeights.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::Patching;
using namespace Quorvane::ML::TestSupport;

namespace
{
	std::unique_ptr<SharedImage> weightsOf(const Eigen::Vector3i& dims, bool expression, const Eigen::Vector3d& spacing = {1, 1, 1},
	                                       PixelType type = PixelType::Float, int channels = 1)
	{
		auto patch = filled(type, dims, 3.0, channels);
		patch->setSpacing(spacing);
		return createWeightsLike(*patch, expression ? ImageMath::GPU : ImageMath::CPU);
	}
} // namespace

TEST(PatchWeights, AxisProfileIsFlatInTheMiddleWithAGaussianTail)
{
	// Worked values along one axis of unit spacing: 1 where |p| <= n/4, else exp(-((|p| - n/4) / (n/6))^2).
	const struct
	{
		int n;
		std::vector<double> factors;
	} cases[] = {
	    {1, {1.0}},
	    {2, {1.0, 1.0}}, // both centres lie on the plateau's edge
	    {3, {0.7788007831, 1.0, 0.7788007831}},
	    {4, {0.5697828247, 1.0, 1.0, 0.5697828247}},
	    {8, {0.2820629517, 0.8688150563, 1.0, 1.0, 1.0, 1.0, 0.8688150563, 0.2820629517}},
	};
	for (bool expression : {false, true})
		for (const auto& c : cases)
			for (int axis = 0; axis < 3; ++axis)
			{
				Eigen::Vector3i dims = Eigen::Vector3i::Ones();
				dims[axis] = c.n;
				auto w = weightsOf(dims, expression);
				for (int i = 0; i < c.n; ++i)
				{
					Eigen::Vector3i p = Eigen::Vector3i::Zero();
					p[axis] = i;
					EXPECT_NEAR(storedAt(*w, p[0], p[1], p[2]), c.factors[size_t(i)], 1e-7)
					    << "n " << c.n << " axis " << axis << " pixel " << i << (expression ? " expression" : " loop");
				}
			}
}

TEST(PatchWeights, ProductOfTheAxesOnBothPaths)
{
	for (bool expression : {false, true})
	{
		// Within a few float steps: the GPU evaluates the expression in single precision.
		auto cube = weightsOf({64, 64, 64}, expression);
		EXPECT_NEAR(storedAt(*cube, 0, 0, 0), 0.0017736481, 0.0017736481 * 5e-7);
		EXPECT_NEAR(storedAt(*cube, 63, 0, 63), 0.0017736481, 0.0017736481 * 5e-7);
		EXPECT_NEAR(storedAt(*cube, 0, 31, 31), 0.1210474979, 0.1210474979 * 5e-7);
		EXPECT_EQ(storedAt(*cube, 16, 47, 32), 1.0);
		EXPECT_LT(storedAt(*cube, 15, 32, 32), 1.0);
		auto sheet = weightsOf({64, 64, 1}, expression);
		EXPECT_NEAR(storedAt(*sheet, 63, 63), 0.0146524968, 0.0146524968 * 5e-7);
	}
}

TEST(PatchWeights, ExpressionAndLoopAgreeWhateverTheSpacingAndPatch)
{
	// An anisotropic, odd-sized patch of another type and several channels: the map has one float channel of
	// the patch's geometry, and the spacing cancels out of the weights.
	const Eigen::Vector3i dims(17, 9, 5);
	auto patch = filled(PixelType::UShort, dims, 7.0, 3);
	patch->setSpacing({0.3, 2.5, 1.1});
	Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
	toWorld(0, 3) = 12.0;
	patch->setMatrixToWorld(toWorld);
	auto loop = createWeightsLike(*patch, ImageMath::CPU);
	auto expression = createWeightsLike(*patch, ImageMath::GPU);
	auto unit = weightsOf(dims, false);
	for (const SharedImage* w : {loop.get(), expression.get()})
	{
		EXPECT_EQ(w->descriptor().pixelType, PixelType::Float);
		EXPECT_EQ(w->descriptor().channels, 1);
		EXPECT_EQ(w->descriptor().dimensions(), dims);
		EXPECT_TRUE(w->descriptor().spacing.isApprox(Eigen::Vector3d(0.3, 2.5, 1.1)));
		EXPECT_TRUE(w->matrixToWorld().isApprox(toWorld));
	}
	for (int z = 0; z < dims[2]; ++z)
		for (int y = 0; y < dims[1]; ++y)
			for (int x = 0; x < dims[0]; ++x)
			{
				const double v = storedAt(*loop, x, y, z);
				EXPECT_NEAR(storedAt(*expression, x, y, z), v, 2e-7) << x << " " << y << " " << z;
				EXPECT_NEAR(storedAt(*unit, x, y, z), v, 2e-7);
				// Symmetric under reversal of every axis, never 0, never above 1.
				EXPECT_NEAR(storedAt(*loop, dims[0] - 1 - x, dims[1] - 1 - y, dims[2] - 1 - z), v, 1e-7);
				EXPECT_GT(v, 0.0);
				EXPECT_LE(v, 1.0);
			}
}

TEST(PatchWeights, CacheMakesOneMapPerPatchSize)
{
	WeightMapCache cache;
	auto small = filled(PixelType::Float, {8, 8, 1}, 1.0);
	auto other = filled(PixelType::UByte, {8, 8, 1}, 1.0, 2);
	auto large = filled(PixelType::Float, {12, 8, 1}, 1.0);
	const SharedImage& a = cache.get(*small, ImageMath::CPU);
	EXPECT_EQ(&cache.get(*other, ImageMath::CPU), &a);
	const SharedImage& b = cache.get(*large, ImageMath::CPU);
	EXPECT_NE(&b, &a);
	EXPECT_EQ(b.descriptor().dimensions(), Eigen::Vector3i(12, 8, 1));
	EXPECT_EQ(cache.size(), 2u);
	// The larger map is the larger patch's own, not the small one read further out.
	EXPECT_NEAR(storedAt(b, 11, 0), storedAt(*weightsOf({12, 8, 1}, false), 11, 0), 0.0);
	cache.clear();
	EXPECT_EQ(cache.size(), 0u);
}

TEST(PatchWeights, FactoredFormGivesTheMapsNumbers)
{
	// Odd, anisotropic patches: every row of the factored form is the map's row, bit for bit, and the axis
	// factors are the ones the map multiplies (fx · fy) · fz.
	const struct
	{
		Eigen::Vector3i dims;
		Eigen::Vector3d spacing;
	} cases[] = {{{17, 9, 5}, {0.3, 2.5, 1.1}}, {{96, 96, 96}, {1, 1, 1}}, {{7, 1, 1}, {1, 1, 1}}, {{1, 6, 11}, {2, 0.5, 0.25}}};
	for (const auto& c : cases)
	{
		auto patch = filled(PixelType::Float, c.dims, 1.0);
		patch->setSpacing(c.spacing);
		const auto map = createWeightsLike(*patch, ImageMath::CPU);
		const FactoredWeights f = FactoredWeights::of(c.dims, c.spacing);
		const std::vector<float> fx = axisWeights(c.dims[0], c.spacing[0]), fy = axisWeights(c.dims[1], c.spacing[1]),
		                         fz = axisWeights(c.dims[2], c.spacing[2]);
		std::vector<float> row(size_t(c.dims[0]));
		for (int z = 0; z < c.dims[2]; ++z)
			for (int y = 0; y < c.dims[1]; ++y)
			{
				f.row(0, c.dims[0], y, z, row.data());
				for (int x = 0; x < c.dims[0]; ++x)
				{
					ASSERT_EQ(row[size_t(x)], float(storedAt(*map, x, y, z))) << x << " " << y << " " << z;
					ASSERT_EQ(row[size_t(x)], (fx[size_t(x)] * fy[size_t(y)]) * fz[size_t(z)]);
				}
			}
		// A piece of a row starts where asked.
		if (c.dims[0] > 3)
		{
			f.row(2, 2, 0, 0, row.data());
			EXPECT_EQ(row[0], float(storedAt(*map, 2, 0, 0)));
			EXPECT_EQ(row[1], float(storedAt(*map, 3, 0, 0)));
		}
	}
	// The cache hands out one factored form per size and spacing.
	WeightMapCache cache;
	const ImageDescriptor d(PixelType::Float, Eigen::Vector3i(8, 8, 2), 1);
	const FactoredWeights& a = cache.factored(d);
	EXPECT_EQ(&cache.factored(d), &a);
	ImageDescriptor wider = d;
	wider.spacing = Eigen::Vector3d(2, 1, 1);
	EXPECT_NE(&cache.factored(wider), &a);
	EXPECT_EQ(&cache.factored(d), &a);
}
