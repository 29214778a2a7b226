/*
 * Checks flips, quarter turns, axis permutations and plane access by looking up what each output
 * voxel should hold in an untouched input image. The expected source position comes from a formula
 * written in the test, so the tested code is not compared with itself. Flips and plane insertion
 * change their image in place, so those tests work on a clone or a second image. Rotations and
 * plane extraction return a new image, and several cases cover refused arguments.
 */
#include "common/GeometryTestImages.h"
#include "host/imaging/algorithms/ImageProcessing.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Quorvane;
using namespace Quorvane::GeometryTest;

namespace
{
	struct Layout
	{
		PixelType type;
		int channels;
	};
	// 1, 12 and 16 bytes per pixel take the fixed-size moves; 5 bytes the general one.
	const Layout layouts[] = {{PixelType::UByte, 1}, {PixelType::Float, 3}, {PixelType::Double, 2}, {PixelType::UByte, 5}};

	/// The quarter turn about an axis, written out: R with new(y) = old(R·y).
	Eigen::Matrix3d quarterTurn(int axis, int quarters)
	{
		// The second modulo brings negative turns into 0..3: -90° arrives as -1, C++ gives -1 % 4
		// = -1, and (-1 + 4) % 4 = 3, the same turn as 270°.
		const int q = ((quarters % 4) + 4) % 4;
		const double c[4] = {1, 0, -1, 0}, s[4] = {0, 1, 0, -1};
		Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
		// Cyclic successors of the axis keep the turn right-handed about all three axes; axis 1
		// gives u = 2, v = 0, so z turns towards x.
		const int u = (axis + 1) % 3, v = (axis + 2) % 3;
		r(u, u) = r(v, v) = c[q];
		r(v, u) = s[q];
		r(u, v) = -s[q];
		return r;
	}
} // namespace

TEST(ImageAxes, FlipMirrorsEveryMarkedAxisInOnePass)
{
	const Eigen::Vector3i dims(5, 4, 3);
	for (const Layout& l : layouts)
		for (int mask = 0; mask < 8; ++mask)
		{
			// Bit i of the mask marks axis i: mask 5 flips x and z, mask 0 must leave the image as
			// it was.
			const std::array<bool, 3> axes = {bool(mask & 1), bool(mask & 2), bool(mask & 4)};
			const auto original = indexImage(l.type, dims, l.channels);
			auto flipped = original->clone();
			ImageProcessing::computeFlipped(*flipped->mem(), axes);
			for (int z = 0; z < dims.z(); ++z)
				for (int y = 0; y < dims.y(); ++y)
					for (int x = 0; x < dims.x(); ++x)
						for (int c = 0; c < l.channels; ++c)
							ASSERT_EQ(stored(*flipped, x, y, z, c),
							          stored(*original, axes[0] ? 4 - x : x, axes[1] ? 3 - y : y, axes[2] ? 2 - z : z, c))
							    << pixelTypeName(l.type) << " mask " << mask;
		}
}

TEST(ImageAxes, FlippingTwiceOrAlongASinglePixelAxisChangesNothing)
{
	// Only x has more than one pixel here, so a flip along y or z has nothing to exchange.
	const auto original = indexImage(PixelType::Short, {6, 1, 1}, 2);
	auto image = original->clone();
	ImageProcessing::computeFlipped(*image->mem(), 1);
	ImageProcessing::computeFlipped(*image->mem(), 2);
	for (int x = 0; x < 6; ++x)
		EXPECT_EQ(stored(*image, x, 0, 0, 1), stored(*original, x, 0, 0, 1));
	ImageProcessing::computeFlipped(*image->mem(), 0);
	ImageProcessing::computeFlipped(*image->mem(), 0);
	EXPECT_EQ(stored(*image, 0), stored(*original, 0));
	EXPECT_THROW(ImageProcessing::computeFlipped(*image->mem(), 3), std::invalid_argument);
}

TEST(ImageAxes, QuarterTurnsMoveContentToTheRotatedPointOnTheGrid)
{
	// Non-cubic, anisotropic: a turn must swap dimensions and spacing so that content moves rigidly.
	// A large float volume as well: whole register blocks and tiles, with ragged edges.
	struct Shape
	{
		Eigen::Vector3i dims;
		std::vector<Layout> layouts;
	};
	const Shape shapes[] = {{{5, 3, 4}, std::vector<Layout>(std::begin(layouts), std::end(layouts))},
	                        {{37, 35, 18}, {{PixelType::Float, 1}}}};
	const Eigen::Vector3d spacing(0.5, 2.0, 1.25);
	for (const Shape& shape : shapes)
		for (const Layout& l : shape.layouts)
			for (int axis = 0; axis < 3; ++axis)
				for (const int degrees : {90, 180, 270, -90})
				{
					// The spacing differs on each axis, so a result that swaps dimensions but not
					// spacing puts its voxels at the wrong image points.
					const auto in = indexImage(l.type, shape.dims, l.channels, spacing);
					auto rotated = ImageProcessing::createRotated(*in->mem(), axis, degrees);
					ASSERT_TRUE(rotated);
					SharedImage out(std::move(rotated));
					const Eigen::Matrix3d r = quarterTurn(axis, degrees / 90);
					const ImageDescriptor& od = out.descriptor();
					// Together with the voxel loop below this rules out a cropped or padded
					// result.
					EXPECT_EQ(od.numberOfPixels(), in->descriptor().numberOfPixels());
					// Every output voxel holds the input content found at R·y, y its own image point.
					for (int z = 0; z < od.slices; ++z)
						for (int y = 0; y < od.height; ++y)
							for (int x = 0; x < od.width; ++x)
							{
								const Eigen::Vector3d point = (pixelToImageMatrix(od) * Eigen::Vector4d(x, y, z, 1)).head<3>();
								// The turned point goes back through the inverse input matrix,
								// which yields fractional input pixel coordinates.
								const Eigen::Vector3d source =
								    (pixelToImageMatrix(in->descriptor()).inverse() * (r * point).homogeneous()).head<3>();
								// Rounding alone would hide a shift of less than half a pixel,
								// hence the distance check before the indices are used.
								const Eigen::Vector3i j = source.array().round().cast<int>();
								ASSERT_LT((source - j.cast<double>()).norm(), 1e-9) << "off the grid, axis " << axis << " " << degrees;
								for (int c = 0; c < l.channels; ++c)
									ASSERT_EQ(stored(out, x, y, z, c), stored(*in, j.x(), j.y(), j.z(), c))
									    << pixelTypeName(l.type) << " axis " << axis << " " << degrees;
							}
				}
}

TEST(ImageAxes, OnlyQuarterTurnsAndValidAxesRotate)
{
	const auto in = indexImage(PixelType::UByte, {3, 3, 3});
	EXPECT_FALSE(ImageProcessing::createRotated(*in->mem(), 2, 45));
	EXPECT_FALSE(ImageProcessing::createRotated(*in->mem(), 3, 90));
	// With a fourth argument the turn runs from one axis towards another; axis 1 towards itself
	// spans no plane.
	EXPECT_FALSE(ImageProcessing::createRotated(*in->mem(), 1, 90, 1));
	EXPECT_TRUE(ImageProcessing::createRotated(*in->mem(), 2, 0));
	// Turning x towards y is the turn about z.
	const auto plane = ImageProcessing::createRotated(*in->mem(), 0, 90, 1);
	const auto aboutZ = ImageProcessing::createRotated(*in->mem(), 2, 90);
	EXPECT_EQ(0, std::memcmp(plane->data(), aboutZ->data(), plane->byteSize()));
	// Axis 0 appears twice and axis 1 is missing, so this is no permutation. It throws, whereas
	// createRotated reports bad arguments through an empty result.
	EXPECT_THROW(ImageProcessing::createPermuted(*in->mem(), {0, 0, 2}, {false, false, false}), std::invalid_argument);
}

TEST(ImageAxes, PlanesComeOutAndGoBackAlongEveryAxis)
{
	const Eigen::Vector3i dims(4, 3, 5);
	const Eigen::Vector3d spacing(0.5, 2.0, 1.5);
	for (int axis = 0; axis < 3; ++axis)
	{
		const auto volume = indexImage(PixelType::UShort, dims, 2, spacing);
		auto copy = std::make_shared<SharedImage>(volume->descriptor());
		// b and c are the two remaining axes in ascending order: (1, 2), (0, 2) and (0, 1) for
		// axis 0, 1 and 2. They become the plane's x and y.
		const int b = axis == 0 ? 1 : 0, c = axis == 2 ? 1 : 2;
		for (int f = 0; f < dims[axis]; ++f)
		{
			const auto plane = ImageProcessing::extractPlane(*volume->mem(), axis, f);
			const ImageDescriptor& pd = plane->descriptor();
			ASSERT_EQ(pd.dimensions(), Eigen::Vector3i(dims[b], dims[c], 1));
			EXPECT_EQ(pd.spacing, Eigen::Vector3d(spacing[b], spacing[c], spacing[axis]));
			// The wrapper gets a clone because the plane itself is still needed for insertPlane
			// below.
			SharedImage p(plane->clone());
			for (int v = 0; v < pd.height; ++v)
				for (int u = 0; u < pd.width; ++u)
				{
					Eigen::Vector3i at;
					at[axis] = f;
					at[b] = u;
					at[c] = v;
					ASSERT_EQ(stored(p, u, v, 0, 1), stored(*volume, at.x(), at.y(), at.z(), 1));
				}
			ImageProcessing::insertPlane(*copy->mem(), axis, f, *plane);
		}
		// Valid only after the loop has put back every plane; it also covers channel 0, which the
		// per-pixel check skips.
		EXPECT_EQ(0, std::memcmp(copy->mem()->data(), volume->mem()->data(), volume->mem()->byteSize()));
		EXPECT_THROW(ImageProcessing::extractPlane(*volume->mem(), axis, dims[axis]), std::invalid_argument);
		// Type and channel count match the volume, so the one extra column is the sole reason for
		// refusal.
		const auto wrong = indexImage(PixelType::UShort, {dims[b] + 1, dims[c], 1}, 2);
		EXPECT_THROW(ImageProcessing::insertPlane(*copy->mem(), axis, 0, *wrong->mem()), std::invalid_argument);
	}
}
