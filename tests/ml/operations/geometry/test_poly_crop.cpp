// PolyCrop: the planes cut where X·p = |p|² (X the normalised position, -1 to 1 across each image), checked
// against that rule written out, and the worked examples.
#include "host/gl/GlTest.h"
#include "ml/fixtures/GeometryOperationTestUtils.h"
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/operations/geometry/PolyCropOperation.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	using Points = std::vector<Eigen::Vector3d>;

	/// Whether voxel (x, y, z) of an image of the given size survives every point.
	bool kept(const Eigen::Vector3i& size, int x, int y, int z, const Points& points)
	{
		const Eigen::Vector3i i(x, y, z);
		Eigen::Vector3d position;
		for (int a = 0; a < 3; ++a)
			position[a] = size[a] == 1 ? 0.0 : (2.0 * i[a] + 1.0) / size[a] - 1.0;
		for (const Eigen::Vector3d& p : points)
			if (p.norm() > 1e-6 && !(position.dot(p) < p.squaredNorm()))
				return false;
		return true;
	}

	/// Every voxel keeps its stored value or holds `zero` in every channel, as the rule says.
	void expectCropped(const SharedImage& out, const SharedImage& in, const Points& points, double zero = 0.0)
	{
		const ImageDescriptor& d = in.descriptor();
		for (int z = 0; z < d.slices; ++z)
			for (int y = 0; y < d.height; ++y)
				for (int x = 0; x < d.width; ++x)
					for (int c = 0; c < d.channels; ++c)
						ASSERT_EQ(stored(out, x, y, z, c), kept(d.dimensions(), x, y, z, points) ? stored(in, x, y, z, c) : zero)
						    << x << " " << y << " " << z << " " << c;
	}

	/// The columns of a one-row image that are zeroed.
	std::vector<int> zeroColumns(int width, const Points& points)
	{
		const auto set = std::make_shared<SharedImageSet>(GeometryTest::indexImage(PixelType::Float, {width, 1, 1}, 1));
		const auto out = PolyCropOperation(points).processImages(set);
		std::vector<int> zeros;
		for (int x = 0; x < width; ++x)
			if (stored(*out->get(0), x) == 0.0)
				zeros.push_back(x);
		return zeros;
	}
} // namespace

TEST(PolyCropOperation, WorkedExamples)
{
	struct Case
	{
		int width;
		Points points;
		std::vector<int> zeroed;
	};
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const Case cases[] = {
	    {4, {{0.5, 0, 0}}, {3}},
	    {8, {{0.25, 0, 0}}, {5, 6, 7}},
	    // X of column 2 is exactly 0.25: the test is strict.
	    {4, {{0.25, 0, 0}}, {2, 3}},
	    {8, {{0.5, 0, 0}, {-0.5, 0, 0}}, {0, 1, 6, 7}},
	    {8, {{-0.5, 0, 0}, {0.5, 0, 0}}, {0, 1, 6, 7}},
	    // Ignored: the origin, a tiny point, a NaN.
	    {4, {{0, 0, 0}, {1e-7, 0, 0}, {nan, 0.1, 0}}, {}},
	    {4, {}, {}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(zeroColumns(c.width, c.points), c.zeroed) << c.points.size();
}

TEST(PolyCropOperation, VolumesPlanesAndChannelsFollowTheRule)
{
	struct Case
	{
		Eigen::Vector3i size;
		int channels;
		Points points;
	};
	const Case cases[] = {
	    {{7, 6, 5}, 2, {{0.3, 0.2, -0.4}, {-0.5, 0.1, 0.2}, {0.0, -0.6, 0.0}}},
	    // Norm √3 removes nothing from a volume, √2 nothing from a plane.
	    {{5, 4, 3}, 1, {{1, 1, 1}}},
	    {{5, 4, 1}, 1, {{1, 1, 0}}},
	    // On a plane a z component moves the line outward.
	    {{8, 8, 1}, 3, {{0.5, 0.25, 0.5}}},
	    // Nine slices or more run slice-parallel.
	    {{5, 5, 12}, 1, {{0.2, 0.2, 0.6}, {-0.1, 0, -0.5}}},
	};
	for (const Case& c : cases)
		for (PixelType type : {PixelType::UByte, PixelType::UShort, PixelType::Float, PixelType::Double})
		{
			const auto input = std::make_shared<SharedImageSet>(GeometryTest::indexImage(type, c.size, c.channels));
			const auto out = PolyCropOperation(c.points).processImages(input);
			ASSERT_TRUE(out && out != input);
			expectCropped(*out->get(0), *input->get(0), c.points);
		}
	const auto volume = std::make_shared<SharedImageSet>(GeometryTest::indexImage(PixelType::Float, {5, 4, 3}, 1));
	expectCropped(*PolyCropOperation({{1, 1, 1}}).processImages(volume)->get(0), *volume->get(0), {});
}

TEST(PolyCropOperation, RemovedVoxelsHoldIntensityZero)
{
	// Stored = (intensity + shift) · scale: intensity 0 is stored 6 with shift 3 and scale 2.
	auto img = GeometryTest::indexImage(PixelType::UByte, {4, 1, 1}, 1);
	ImageDescriptor d = img->descriptor();
	d.shift = 3.0;
	d.scale = 2.0;
	img->setDescriptor(d);
	const auto set = std::make_shared<SharedImageSet>(img);
	const auto out = PolyCropOperation({{0.5, 0, 0}}).processImages(set);
	expectCropped(*out->get(0), *img, {{0.5, 0, 0}}, 6.0);

	// Outside, NaN and infinities become NaN (times 0); negative values become +0.
	auto floats = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 4, 1, 1, 1));
	float* px = static_cast<float*>(floats->mem()->data());
	px[0] = std::numeric_limits<float>::infinity();
	px[1] = -2.0f;
	px[2] = std::numeric_limits<float>::quiet_NaN();
	px[3] = -5.0f;
	const auto cut = PolyCropOperation({{-0.5, 0, 0}, {0.5, 0, 0}}).processImages(std::make_shared<SharedImageSet>(floats));
	const float* r = static_cast<const float*>(cut->get(0)->mem()->data());
	EXPECT_TRUE(std::isnan(r[0]));
	EXPECT_EQ(r[1], -2.0f);
	EXPECT_TRUE(std::isnan(r[2]));
	EXPECT_EQ(r[3], 0.0f);
	EXPECT_FALSE(std::signbit(r[3]));
}

TEST(PolyCropOperation, LabelMapsFramesAndOtherFields)
{
	// Every frame with its own normalised positions; label maps under the default policy too.
	auto frames = std::make_shared<SharedImageSet>();
	frames->add(GeometryTest::indexImage(PixelType::UByte, {4, 4, 1}, 1));
	frames->add(GeometryTest::indexImage(PixelType::UByte, {8, 2, 1}, 1));
	frames->setModality(Data::LABEL);
	const Points points = {{0.5, 0, 0}};
	DataItem item = annotatedItem(frames, {Eigen::Vector3d(1, 2, 3)});
	item.get("image")->tagAsTarget();
	const KeypointSet before = *item.get<KeypointsElement>("kpts")->keypoints();
	PolyCropOperation op(points);
	op.process(item);
	const auto out = imagesOf(item);
	ASSERT_NE(out, frames);
	for (int f = 0; f < 2; ++f)
		expectCropped(*out->get(f), *frames->get(f), points);
	EXPECT_EQ(*item.get<KeypointsElement>("kpts")->keypoints(), before);

	Properties configured;
	configured.setParam("points", Points{{0.5, 0, 0}});
	EXPECT_TRUE(registeredOperations().create("PolyCrop", configured));
	EXPECT_FALSE(registeredOperations().create("PolyCrop", Properties())) << "points are required";
	EXPECT_EQ(PolyCropOperation().processImages(nullptr), nullptr);
}

class PolyCropOnGpu : public GlTest::GlFixture
{
};

TEST_F(PolyCropOnGpu, TheGpuCutsLikeTheCpu)
{
	const Points points = {{0.3, 0.2, -0.4}, {-0.5, 0.1, 0.2}, {0.25, 0, 0}};
	for (const auto& [type, channels] : std::vector<std::pair<PixelType, int>>{{PixelType::Float, 2}, {PixelType::UByte, 4}})
	{
		const auto input = std::make_shared<SharedImageSet>(GeometryTest::indexImage(type, {8, 6, 4}, channels));
		PolyCropOperation gpu(points);
		gpu.setComputingDevice(ComputingDevice::ForceGPU);
		const auto onGpu = gpu.processImages(std::shared_ptr<SharedImageSet>(input->clone()));
		EXPECT_TRUE(onGpu->get(0)->isGlNewer()) << "the GPU path did not run";
		PolyCropOperation cpu(points);
		cpu.setComputingDevice(ComputingDevice::ForceCPU);
		const auto onCpu = cpu.processImages(std::shared_ptr<SharedImageSet>(input->clone()));
		EXPECT_EQ(GlTest::stored(*onGpu->get(0)), GlTest::stored(*onCpu->get(0)));
		expectCropped(*onCpu->get(0), *input->get(0), points);
	}
}
