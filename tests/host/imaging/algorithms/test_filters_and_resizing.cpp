// Box and Laplacian filters, and the crop, pad, resize, float and inversion helpers, against values worked out
// by hand.
#include "host/imaging/MemImage.h"
#include "host/imaging/algorithms/BoxFilters.h"
#include "host/imaging/algorithms/GaussFilters.h"
#include "host/imaging/algorithms/ImageProcessing.h"
#include "host/imaging/algorithms/LaplacianFilters.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace Quorvane;

namespace
{
	template <typename T>
	std::unique_ptr<MemImage> image(int w, int h, int d, int c, const std::function<double(int, int, int, int)>& f, double shift = 0,
	                                double scale = 1)
	{
		ImageDescriptor desc(PixelTypeOf<T>::value, w, h, d, c);
		desc.shift = shift;
		desc.scale = scale;
		auto img = MemImage::create(desc);
		T* p = static_cast<T*>(img->data());
		for (int z = 0; z < d; ++z)
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
					for (int k = 0; k < c; ++k)
						p[desc.index(x, y, z, k)] = T(f(x, y, z, k));
		return img;
	}

	template <typename T = float> std::vector<double> values(const MemImage& img)
	{
		const T* p = static_cast<const T*>(img.data());
		return std::vector<double>(p, p + img.numberOfElements());
	}

	void expectNear(const std::vector<double>& a, const std::vector<double>& b, double tolerance, const std::string& what)
	{
		ASSERT_EQ(a.size(), b.size()) << what;
		for (size_t i = 0; i < a.size(); ++i)
			EXPECT_NEAR(a[i], b[i], tolerance) << what << " at " << i;
	}
} // namespace

TEST(BoxFilters, MeanOfTheBoxInsideTheImage)
{
	// One row: the 3-wide mean of 0 0 9 0 0, the edge boxes holding two pixels only.
	auto row = image<float>(5, 1, 1, 1, [](int x, int, int, int) { return x == 2 ? 9.0 : 0.0; });
	std::vector<float> out(5);
	Filters::boxFilter2d(static_cast<float*>(row->data()), out.data(), 5, 1, 1, 1, 3);
	expectNear({out.begin(), out.end()}, {0, 3, 3, 3, 0}, 1e-6, "row");

	// Two channels of a 3 x 3 x 2 volume: a constant stays constant, a spike spreads over its box; the planar
	// filter keeps the slices apart, the volume filter does not.
	auto vol =
	    image<float>(3, 3, 2, 2, [](int x, int y, int z, int c) { return c == 0 ? 4.0 : (x == 1 && y == 1 && z == 0 ? 18.0 : 0.0); });
	std::vector<float> planar(18 * 2), volume(18 * 2);
	Filters::boxFilter2d(static_cast<float*>(vol->data()), planar.data(), 3, 3, 2, 2, 3);
	Filters::boxFilter3d(static_cast<float*>(vol->data()), volume.data(), 3, 3, 2, 2, 3);
	const ImageDescriptor& d = vol->descriptor();
	for (int z = 0; z < 2; ++z)
		for (int y = 0; y < 3; ++y)
			for (int x = 0; x < 3; ++x)
			{
				EXPECT_FLOAT_EQ(planar[d.index(x, y, z, 0)], 4.0f);
				EXPECT_FLOAT_EQ(volume[d.index(x, y, z, 0)], 4.0f);
				// Corners see 4 pixels in a plane (8 in the volume), edges 6 (12), the centre 9 (18).
				const int inPlane = (x == 1 ? 3 : 2) * (y == 1 ? 3 : 2);
				EXPECT_FLOAT_EQ(planar[d.index(x, y, z, 1)], z == 0 ? 18.0f / float(inPlane) : 0.0f) << x << y << z;
				EXPECT_FLOAT_EQ(volume[d.index(x, y, z, 1)], 18.0f / float(2 * inPlane)) << x << y << z;
			}
	EXPECT_THROW(Filters::boxFilter3d(planar.data(), volume.data(), 3, 3, 2, 2, 4), std::invalid_argument);
}

TEST(LaplacianFilters, SecondDerivativesOfQuadratics)
{
	// x² + y² + z²: 2 per axis inside the image; the planar filter leaves z out.
	auto vol = image<float>(6, 6, 6, 1, [](int x, int y, int z, int) { return double(x * x + y * y + z * z); });
	std::vector<float> planar(216), volume(216);
	Filters::laplacianFilter2d(static_cast<float*>(vol->data()), planar.data(), 6, 6, 6, 1, Filters::RepeatEdge);
	Filters::laplacianFilter3d(static_cast<float*>(vol->data()), volume.data(), 6, 6, 6, 1, Filters::RepeatEdge);
	const ImageDescriptor& d = vol->descriptor();
	for (int z = 1; z < 5; ++z)
		for (int y = 1; y < 5; ++y)
			for (int x = 1; x < 5; ++x)
			{
				EXPECT_FLOAT_EQ(planar[d.index(x, y, z)], 4.0f);
				EXPECT_FLOAT_EQ(volume[d.index(x, y, z)], 6.0f);
			}
	// At x = 0 the edge value repeats: f(-1) = f(0), so d²/dx² = f(1) - f(0) = 1.
	EXPECT_FLOAT_EQ(volume[d.index(0, 2, 2)], 1.0f + 2.0f + 2.0f);
	EXPECT_THROW(Filters::laplacianFilter3d(planar.data(), volume.data(), 6, 6, 6, 1, 0), std::invalid_argument);
}

TEST(ImageProcessingHelpers, CropPadAndResize)
{
	auto ramp = image<uint8_t>(4, 3, 2, 2, [](int x, int y, int z, int c) { return 100 * c + x + 4 * y + 12 * z; });
	ImageDescriptor spaced = ramp->descriptor();
	spaced.setSpacing(Eigen::Vector3d(0.5, 1, 2), true);
	ramp->setDescriptor(spaced);
	auto cropped = ImageProcessing::createCropped(*ramp, {1, 1, 1}, {2, 2, 1});
	EXPECT_EQ(cropped->descriptor().dimensions(), Eigen::Vector3i(2, 2, 1));
	EXPECT_EQ(cropped->descriptor().spacing, Eigen::Vector3d(0.5, 1, 2));
	EXPECT_EQ(values<uint8_t>(*cropped), (std::vector<double>{17, 117, 18, 118, 21, 121, 22, 122}));
	EXPECT_THROW(ImageProcessing::createCropped(*ramp, {3, 0, 0}, {2, 1, 1}), std::invalid_argument);
	EXPECT_THROW(ImageProcessing::createCropped(*ramp, {0, 0, 0}, {0, 1, 1}), std::invalid_argument);
	EXPECT_THROW(ImageProcessing::createCropped(*ramp, {-1, 0, 0}, {1, 1, 1}), std::invalid_argument);

	auto line = image<float>(2, 1, 1, 1, [](int x, int, int, int) { return 5.0 + x; });
	auto padded = ImageProcessing::createPadded(*line, {1, 0, 0}, {2, 1, 0}, PaddingMode::Zero);
	EXPECT_EQ(padded->descriptor().dimensions(), Eigen::Vector3i(5, 2, 1));
	EXPECT_EQ(values(*padded), (std::vector<double>{0, 5, 6, 0, 0, 0, 0, 0, 0, 0}));
	EXPECT_THROW(ImageProcessing::createPadded(*line, {-1, 0, 0}, {0, 0, 0}, PaddingMode::Zero), std::invalid_argument);

	// 4 → 2 pixels: averaging takes the mean of each pair, the spacing doubles; 2 → 4 pixels, linear: the new
	// centres lie at -0.25, 0.25, 0.75 and 1.25 input pixels, the outer ones on the edge values.
	auto four = image<float>(4, 1, 1, 1, [](int x, int, int, int) { return double(x * x); });
	auto two = ImageProcessing::createResampledToDimensions(*four, {2, 1, 1}, true, true);
	EXPECT_EQ(two->descriptor().spacing, Eigen::Vector3d(2, 1, 1));
	expectNear(values(*two), {0.5, 6.5}, 1e-6, "averaged");
	auto up = ImageProcessing::createResampledToDimensions(*two, {4, 1, 1}, true, false);
	expectNear(values(*up), {0.5, 0.5 + 0.25 * 6, 0.5 + 0.75 * 6, 6.5}, 1e-5, "linear");
	auto nearest = ImageProcessing::createResampledToDimensions(*two, {4, 1, 1}, false, false);
	expectNear(values(*nearest), {0.5, 0.5, 6.5, 6.5}, 1e-6, "nearest");
	EXPECT_THROW(ImageProcessing::createResampledToDimensions(*two, {0, 1, 1}, true, false), std::invalid_argument);
}

TEST(ImageProcessingHelpers, FloatConversionAndInversion)
{
	// Stored 10, 20, 40 with shift 2 and scale 10: intensities -1, 0, 2.
	auto bytes = image<uint8_t>(
	    3, 1, 1, 1, [](int x, int, int, int) { return x == 2 ? 40.0 : 10.0 * (x + 1); }, 2.0, 10.0);
	auto plain = ImageProcessing::createFloat(*bytes, ImageProcessing::FloatNormalization::None);
	EXPECT_EQ(plain->descriptor().pixelType, PixelType::Float);
	EXPECT_EQ(plain->descriptor().shift, 0.0);
	EXPECT_EQ(plain->descriptor().scale, 1.0);
	expectNear(values(*plain), {-1, 0, 2}, 1e-6, "intensities");
	auto unit = ImageProcessing::createFloat(*bytes, ImageProcessing::FloatNormalization::MinMax);
	expectNear(values(*unit), {0, 1.0 / 3.0, 1}, 1e-6, "min-max");
	auto constant = image<int16_t>(2, 2, 1, 1, [](int, int, int, int) { return 7.0; });
	expectNear(values(*ImageProcessing::createFloat(*constant, ImageProcessing::FloatNormalization::MinMax)), {0, 0, 0, 0}, 0, "constant");

	// Mirrored within the range [-1, 2]: -1 ↔ 2, 0 ↔ 1; stored back through the mapping.
	ImageProcessing::computeInverted(*bytes);
	EXPECT_EQ(values<uint8_t>(*bytes), (std::vector<double>{40, 30, 10}));
	ImageProcessing::computeInverted(*unit);
	expectNear(values(*unit), {1, 2.0 / 3.0, 0}, 1e-6, "inverted floats");
}
