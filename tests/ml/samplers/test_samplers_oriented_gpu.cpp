/*
 * Samples turned and shifted patches on the GPU and holds them against the CPU result or against
 * values worked out by hand. sampleWith() builds the sampler and sets its device, so a test gets
 * both paths by calling it twice with the same image, placement, size and spacing. The GPU tests
 * share the GlFixture base. The last test is a plain one that skips itself where OpenGL is
 * available and otherwise checks the refusal and the fall back to the CPU.
 */
#include "host/gl/GlTest.h"
#include "ml/DataItem.h"
#include "ml/elements/ImageElement.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/samplers/OrientedROISampler.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

using namespace Quorvane;
using namespace Quorvane::GlTest;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// The rotation and shift multiply the image's matrix from the left, so they act after it. The
	// axis leans away from z, which takes the patch across slices, and is normalized because
	// AngleAxisd needs a unit vector.
	Eigen::Matrix4d rotatedPlacement(const SharedImage& img, double angle, const Eigen::Vector3d& shift)
	{
		Eigen::Matrix4d r = Eigen::Matrix4d::Identity();
		r.topLeftCorner<3, 3>() = Eigen::AngleAxisd(angle, Eigen::Vector3d(0.2, 0.3, 1).normalized()).toRotationMatrix();
		r.block<3, 1>(0, 3) = shift;
		return r * img.matrix();
	}

	// Makes a new sampler for each call, so no device setting carries over from one path to the
	// other. Padding defaults to zero, the one mode the CPU path accepts.
	std::shared_ptr<SharedImage> sampleWith(ComputingDevice device, const SharedImageSet& set, const Eigen::Matrix4d& placement,
	                                        const Eigen::Vector3i& size, const Eigen::Vector3d& spacing, InterpolationMode mode,
	                                        PaddingMode padding = PaddingMode::Zero)
	{
		OrientedROISampler sampler;
		sampler.setComputingDevice(device);
		return sampler.sample(set, set.img()->matrix(), placement, size, spacing, mode, padding);
	}
} // namespace

class OrientedSamplerOnGpu : public GlFixture
{
};

TEST_F(OrientedSamplerOnGpu, AgreesWithTheCpuPath)
{
	// A label map sampled with nearest neighbours gives the same labels; intensities sampled linearly agree
	// up to the GPU's single precision. The patch lies partly outside the image (zeros there on both paths).
	auto labels = makeLabelSet(9, 7, 6);
	// The labels run 0, 2, 4, 1, 3 and repeat. One voxel along x, y or z changes the label by 2, 3
	// or 1 modulo 5, so a nearest neighbour pick that is one voxel off along an axis shows.
	for (int i = 0; i < 9 * 7 * 6; ++i)
		static_cast<uint8_t*>(labels->mem()->data())[i] = uint8_t((i * 7) % 5);
	auto ramp = makeRampSet(9, 7, 6);
	ramp->setModality(Data::CT);
	for (const auto& set : {labels, ramp})
	{
		const bool isLabel = set == labels;
		const InterpolationMode mode = isLabel ? InterpolationMode::Nearest : InterpolationMode::Linear;
		const Eigen::Matrix4d placement = rotatedPlacement(*set->img(), 0.45, Eigen::Vector3d(1.3, -0.7, 0.4));
		auto cpu = sampleWith(ComputingDevice::ForceCPU, *set, placement, {6, 5, 4}, {1.1, 0.9, 1.2}, mode);
		auto gpu = sampleWith(ComputingDevice::ForceGPU, *set, placement, {6, 5, 4}, {1.1, 0.9, 1.2}, mode);
		ASSERT_TRUE(cpu && gpu);
		// Without this check, a silent fall back to the CPU would compare two CPU results and
		// pass.
		EXPECT_TRUE(gpu->isGlNewer()) << "the GPU path did not run";
		EXPECT_TRUE(gpu->matrix().isApprox(placement));
		EXPECT_EQ(gpu->descriptor(), cpu->descriptor());
		EXPECT_EQ(gpu->modality(), set->modality());
		const std::vector<double> a = stored(*cpu), b = stored(*gpu);
		int zeros = 0;
		for (size_t i = 0; i < a.size(); ++i)
		{
			zeros += a[i] == 0.0;
			// Labels must match exactly. The tolerance for intensities is relative above 1 and
			// absolute below: 250 may differ by 0.025, 0.5 by 0.0001.
			if (isLabel)
				EXPECT_EQ(b[i], a[i]) << "voxel " << i;
			else
				EXPECT_NEAR(b[i], a[i], 1e-4 * std::max(1.0, std::abs(a[i]))) << "voxel " << i;
		}
		EXPECT_GT(zeros, 0) << "some of the patch lies outside the image";
	}
}

TEST_F(OrientedSamplerOnGpu, PaddingModesWrapOnTheGpu)
{
	// Shifted by three voxels, rows of 1..5 read beyond their start: zeros, mirrored (the edge voxel repeated,
	// as a mirrored texture does) or the edge voxel.
	auto set = std::make_shared<SharedImageSet>(makeImage(PixelType::Float, 5, 2, 1, 1, {1, 2, 3, 4, 5, 1, 2, 3, 4, 5}));
	set->setModality(Data::CT);
	Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
	placement(0, 3) = 3.0; // the patch's centre lies three voxels before the image's
	// Patch column x reads image column x - 3. Mirroring turns columns -3, -2, -1 into 2, 1, 0,
	// which hold 3, 2, 1; the last two patch columns lie inside the image and read 1, 2 in each
	// mode.
	const std::pair<PaddingMode, std::vector<double>> cases[] = {
	    {PaddingMode::Zero, {0, 0, 0, 1, 2}},
	    {PaddingMode::Mirror, {3, 2, 1, 1, 2}},
	    {PaddingMode::Clamp, {1, 1, 1, 1, 2}},
	};
	for (const auto& [padding, expected] : cases)
	{
		auto out = sampleWith(ComputingDevice::ForceGPU, *set, placement, {5, 2, 1}, {1, 1, 1}, InterpolationMode::Nearest, padding);
		ASSERT_TRUE(out);
		std::vector<double> twice = expected;
		// Both image rows are the same, so the expected row is repeated. It is copied from
		// expected because a vector must not insert a range of itself.
		twice.insert(twice.end(), expected.begin(), expected.end());
		EXPECT_EQ(stored(*out), twice) << paddingModeToString(padding);
	}
	EXPECT_NE(operationError(
	              [&] {
		              sampleWith(ComputingDevice::ForceCPU, *set, placement, {5, 2, 1}, {1, 1, 1}, InterpolationMode::Nearest,
		                         PaddingMode::Mirror);
	              })
	              .find("OrientedROISampler in CPU mode only supports zero padding"),
	          std::string::npos);
}

TEST_F(OrientedSamplerOnGpu, ManyChannelsAreSampledInBatches)
{
	std::vector<double> values;
	// Six channels are more than the four a texture texel can hold. The sine gives neighbouring
	// channels different values, so mixed up channels would show.
	for (int i = 0; i < 6 * 5 * 4 * 6; ++i)
		values.push_back(std::sin(i * 0.37) * 100.0);
	auto set = std::make_shared<SharedImageSet>(makeImage(PixelType::Float, 6, 5, 4, 6, values));
	set->setModality(Data::CT);
	const Eigen::Matrix4d placement = rotatedPlacement(*set->img(), 0.3, Eigen::Vector3d(0.5, 0.25, 0));
	auto cpu = sampleWith(ComputingDevice::ForceCPU, *set, placement, {4, 4, 3}, {1, 1, 1}, InterpolationMode::Linear);
	auto gpu = sampleWith(ComputingDevice::ForceGPU, *set, placement, {4, 4, 3}, {1, 1, 1}, InterpolationMode::Linear);
	ASSERT_TRUE(cpu && gpu);
	EXPECT_EQ(gpu->descriptor().channels, 6);
	const std::vector<double> a = stored(*cpu), b = stored(*gpu);
	for (size_t i = 0; i < a.size(); ++i)
		EXPECT_NEAR(b[i], a[i], 1e-3) << "element " << i;
}

TEST_F(OrientedSamplerOnGpu, TwoDimensionalImagesAndWholeItems)
{
	auto set = makeRampSet(8, 6);
	set->setModality(Data::CT);
	Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
	// Turning about z keeps the patch in the plane of the one-slice image. Nearest neighbour then
	// picks stored values, which is why the two results can be compared for equality below.
	placement.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()).toRotationMatrix();
	auto cpu = sampleWith(ComputingDevice::ForceCPU, *set, placement, {5, 4, 1}, {1, 1, 1}, InterpolationMode::Nearest);
	auto gpu = sampleWith(ComputingDevice::ForceGPU, *set, placement, {5, 4, 1}, {1, 1, 1}, InterpolationMode::Nearest);
	ASSERT_TRUE(cpu && gpu);
	EXPECT_FALSE(gpu->sharedGl() == nullptr);
	EXPECT_EQ(stored(*gpu), stored(*cpu));

	// Configured with "device": "force_gpu", the sampler replaces an item by its patches.
	OrientedROISampler sampler;
	Properties p;
	p.setParam("roi_size", Eigen::Vector3i(4, 3, 1));
	p.setParam("roi_spacing", Eigen::Vector3d(1, 1, 1));
	p.setParam("num_samples", 3);
	p.setParam("device", std::string("force_gpu"));
	ASSERT_TRUE(sampler.configure(p));
	DataItem item;
	item.set("image", std::make_shared<ImageElement>(makeRampSet(8, 6)));
	sampler.process(item);
	// Looked up after process(), which puts a new image set in the field: one 8x6 image becomes
	// three frames of 4x3.
	const auto* image = dynamic_cast<const ImageElement*>(item.get("image"));
	ASSERT_NE(image, nullptr);
	EXPECT_EQ(image->sis()->size(), 3);
	EXPECT_EQ(image->sis()->get(0)->descriptor().dimensions(), Eigen::Vector3i(4, 3, 1));
}

TEST(OrientedSamplerWithoutGl, ForceGpuFailsClearlyAndTheDefaultRunsOnTheCpu)
{
	if (GL::ContextManager::get().available())
		GTEST_SKIP() << "OpenGL is available here; ctest runs this test again without it.";
	auto set = makeRampSet(6, 5, 4);
	const Eigen::Matrix4d placement = set->img()->matrix();
	// rfind() with position 0 matches at the start of the message or not at all, so 0 means that
	// the message begins with this text. What follows "(no GL" is left open.
	EXPECT_EQ(operationError(
	              [&] {
		              sampleWith(ComputingDevice::ForceGPU, *set, placement, {2, 2, 2}, {1, 1, 1}, InterpolationMode::Linear);
	              })
	              .rfind("[ML.OrientedROISampler] was forced to run on GPU, but no OpenGL context can be made (no GL", 0),
	          0u);
	auto patch = sampleWith(ComputingDevice::GPUIfOpenGl, *set, placement, {2, 2, 2}, {1, 1, 1}, InterpolationMode::Linear);
	ASSERT_TRUE(patch);
	EXPECT_FALSE(patch->hasGl());
}
