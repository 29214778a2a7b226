/*
 * Checks how landmark clouds are rasterised onto a small pixel grid, as Gaussian blobs, sharp
 * discs or a label map, and that unusable settings are refused. The drawing tests go through one
 * helper that builds the grid, sets the public parameters and runs the algorithm, then compare
 * single pixels with values worked out by hand. The refusal test calls compute() itself, since it
 * expects a failing status.
 */
#include "common/ImageTestUtils.h"

#include "host/imaging/algorithms/LandmarksToImageAlgorithm.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;
using namespace Quorvane::TestSupport;

namespace
{
	/// A 2-D grid of 11 × 11 pixels of the spacing, its world placement the identity (centre at the origin).
	ImageDescriptor grid(double spacing)
	{
		ImageDescriptor d(PixelType::Float, 11, 11, 1, 1);
		d.setSpacing(Eigen::Vector3d(spacing, spacing, 1.0));
		return d;
	}

	std::unique_ptr<SharedImageSet> draw(double spacing, std::vector<PointCloud> clouds, int mode, double radius, bool sharp = false)
	{
		LandmarksToImageAlgorithm a(grid(spacing), Eigen::Matrix4d::Identity(), std::move(clouds));
		a.p_mode = mode;
		a.p_radius = radius;
		a.p_sharpBlobs = sharp;
		return runOk(a).extractFirstImage();
	}
} // namespace

TEST(LandmarksToImageAlgorithm, GaussianBlobsOneChannelPerCloud)
{
	// The centre pixel (5, 5) lies at the world origin.
	std::vector<PointCloud> clouds;
	clouds.emplace_back(std::vector<Eigen::Vector3d>{{0, 0, 0}});
	clouds.emplace_back(std::vector<Eigen::Vector3d>{{2, -1, 0}, {-3, 0, 0}});
	auto out = draw(1.0, std::move(clouds), LandmarksToImageAlgorithm::Blobs, 2.0);
	ASSERT_TRUE(out);
	ASSERT_EQ(out->get(0)->descriptor().channels, 2);
	EXPECT_FLOAT_EQ((at<float>(*out, 0, 5, 5, 0, 0)), 1.0f);
	// The blob is exp(-d² / (2 r²)), so with radius 2 the divisor is 8. One pixel to the side d²
	// is 1, and at (7, 7) it is 2² + 2² = 8.
	EXPECT_FLOAT_EQ((at<float>(*out, 0, 6, 5, 0, 0)), float(std::exp(-1.0 / 8.0)));
	EXPECT_FLOAT_EQ((at<float>(*out, 0, 7, 7, 0, 0)), float(std::exp(-8.0 / 8.0)));
	// Drawn out to three radii (6 pixels) and no further.
	EXPECT_FLOAT_EQ((at<float>(*out, 0, 10, 5, 0, 0)), float(std::exp(-25.0 / 8.0)));
	// The corner is sqrt(50), about 7.07 pixels away and so past the cut at 6, while (10, 5) at 5
	// pixels is still inside it.
	EXPECT_FLOAT_EQ((at<float>(*out, 0, 10, 10, 0, 0)), 0.0f);
	EXPECT_FLOAT_EQ((at<float>(*out, 0, 7, 4, 0, 1)), 1.0f);
	EXPECT_FLOAT_EQ((at<float>(*out, 0, 2, 5, 0, 1)), 1.0f);
	// Overlapping blobs keep the larger value: between the two points of cloud 1.
	EXPECT_FLOAT_EQ((at<float>(*out, 0, 5, 5, 0, 1)), float(std::exp(-5.0 / 8.0)));
}

TEST(LandmarksToImageAlgorithm, RadiusIsInTheUnitsOfTheSpacing)
{
	std::vector<PointCloud> clouds{PointCloud(std::vector<Eigen::Vector3d>{{0, 0, 0}})};
	// The clouds go in by value, so this first call leaves them whole for the second one.
	auto fine = draw(1.0, clouds, LandmarksToImageAlgorithm::Blobs, 2.0, true);
	auto coarse = draw(2.0, clouds, LandmarksToImageAlgorithm::Blobs, 2.0, true);
	auto count = [](const SharedImageSet& s)
	{
		int n = 0;
		for (int i = 0; i < 121; ++i)
			n += s.mem(0)->typed<float>()->pointer()[i] == 1.0f;
		return n;
	};
	// A disc of radius 2 pixels holds 13 pixels, one of radius 1 pixel 5.
	EXPECT_EQ(count(*fine), 13);
	EXPECT_EQ(count(*coarse), 5);
}

TEST(LandmarksToImageAlgorithm, LabelMapTakesTheNearestCloud)
{
	std::vector<PointCloud> clouds;
	clouds.emplace_back(std::vector<Eigen::Vector3d>{{-1, 0, 0}});
	// The point with a NaN coordinate has no place on the grid; the labels below come out as if it
	// were not there.
	clouds.emplace_back(std::vector<Eigen::Vector3d>{{2, 0, 0}, {std::nan(""), 0, 0}});
	auto out = draw(1.0, std::move(clouds), LandmarksToImageAlgorithm::LabelMap, 2.0);
	ASSERT_TRUE(out);
	EXPECT_EQ(out->modality(), Data::LABEL);
	EXPECT_EQ(out->get(0)->descriptor().pixelType, PixelType::UByte);
	EXPECT_EQ((at<uint8_t>(*out, 0, 4, 5)), 1);
	EXPECT_EQ((at<uint8_t>(*out, 0, 5, 5)), 1); // 1 from the first point, 2 from the second
	EXPECT_EQ((at<uint8_t>(*out, 0, 6, 5)), 2);
	EXPECT_EQ((at<uint8_t>(*out, 0, 9, 5)), 2);
	// The radius is inclusive: (9, 5) is exactly 2 from the point at pixel (7, 5) and is labelled,
	// while (10, 5) is 3 away and stays background.
	EXPECT_EQ((at<uint8_t>(*out, 0, 10, 5)), 0);
	EXPECT_EQ((at<uint8_t>(*out, 0, 5, 8)), 0);
}

TEST(LandmarksToImageAlgorithm, RefusesBadSettings)
{
	// NaN needs its own case because every ordered comparison with it is false, so a plain test
	// for radius <= 0 would let it pass.
	for (double radius : {0.0, -1.0, std::nan("")})
	{
		LandmarksToImageAlgorithm a(grid(1.0), Eigen::Matrix4d::Identity(), {});
		a.p_radius = radius;
		a.compute();
		EXPECT_EQ(a.status(), Algorithm::InvalidParameters) << radius;
	}
	LandmarksToImageAlgorithm a(grid(1.0), Eigen::Matrix4d::Identity(), {});
	a.p_mode = 1;
	a.compute();
	EXPECT_EQ(a.status(), Algorithm::InvalidParameters);
	EXPECT_EQ(a.takeOutput().size(), 0);
}
