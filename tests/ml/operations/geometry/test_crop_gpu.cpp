/*
 * Compares cropping on the GPU with cropping on the CPU, directly and through samplers that cut
 * patches. Each comparison computes a CPU result first and expects the same pixels from the GPU
 * run or from pixels that are newest on the GPU. The last test covers a machine without OpenGL,
 * where forcing the GPU must fail with a clear message and the default device must still work.
 */
#include "host/gl/GlTest.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/operations/geometry/CropOperation.h"
#include "ml/samplers/OrientedROISampler.h"
#include "ml/samplers/SplitROISampler.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::GlTest;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

class CropOnGpu : public GlFixture
{
};

TEST_F(CropOnGpu, TheGpuCutsWhatTheCpuCuts)
{
	std::vector<double> ramp;
	for (int i = 0; i < 210; ++i)
		ramp.push_back(i * 0.75 - 30);
	// The ramp runs from -30 to 126.75. The unsigned image takes entries 40 to 99, which are 0 to
	// 44.25, so no negative value reaches it. The counts match the grids: 7 · 6 · 5 = 210, 6 · 5 ·
	// 2 = 60 and 5 · 4 · 3 = 60.
	const std::vector<std::shared_ptr<SharedImage>> inputs = {
	    makeImage(PixelType::Float, 7, 6, 5, 1, ramp),
	    makeImage(PixelType::UByte, 6, 5, 1, 2, std::vector<double>(ramp.begin() + 40, ramp.begin() + 100)),
	    makeImage(PixelType::Short, 5, 4, 3, 1, std::vector<double>(ramp.begin(), ramp.begin() + 60), 3.0, 0.5),
	};
	struct Box
	{
		Eigen::Vector3i size, offset;
	};
	const Box boxes[] = {{{3, 2, 1}, {1, 1, 0}}, {{-1, -1, -1}, {1, 2, 0}}, {{1, 3, 1}, {2, 0, 0}}, {{2, 2, 2}, {0, 1, 1}}};
	for (size_t i = 0; i < inputs.size(); ++i)
		for (const Box& b : boxes)
		{
			SCOPED_TRACE("input " + std::to_string(i) + " box at " + std::to_string(b.offset[0]) + " " + std::to_string(b.offset[1]));
			// A fresh clone for each box keeps an earlier GPU run from changing where the newest
			// pixels are.
			const auto set = std::make_shared<SharedImageSet>(std::shared_ptr<SharedImage>(inputs[i]->clone()));
			CropOperation cpu(b.size, b.offset), gpu(b.size, b.offset);
			cpu.setComputingDevice(ComputingDevice::ForceCPU);
			gpu.setComputingDevice(ComputingDevice::ForceGPU);
			std::shared_ptr<SharedImageSet> onCpu, onGpu;
			const std::string refused = operationError([&] { onCpu = cpu.processImages(set); });
			// Not every box fits every image: two slices cannot be cut from the 2-D one. Both
			// devices then have to refuse with the same message.
			EXPECT_EQ(operationError([&] { onGpu = gpu.processImages(set); }), refused);
			if (!refused.empty())
				continue; // a box that does not fit this image
			ASSERT_TRUE(onCpu && onGpu);
			const Eigen::Vector3i n = onGpu->get(0)->descriptor().dimensions();
			// A 3 × 2 × 1 result has one extent of 1 and is cut on the GPU; 1 × 3 × 1 has two and
			// is not, even with the GPU forced.
			EXPECT_EQ(onGpu->get(0)->isGlNewer(), (n.array() == 1).count() <= 1) << "the GPU cuts all but one-dimensional boxes";
			EXPECT_EQ(onGpu->get(0)->descriptor(), onCpu->get(0)->descriptor());
			EXPECT_TRUE(onGpu->get(0)->matrix().isApprox(onCpu->get(0)->matrix()));
			EXPECT_EQ(stored(*onGpu->get(0)), stored(*onCpu->get(0)));
		}
}

TEST_F(CropOnGpu, PatchesOfPixelsThatAreNewestOnTheGpu)
{
	// The CPU cuts its patches on several threads; pixels that are newest on the GPU come down on the calling
	// thread, which holds the context, before that.
	auto volume = makeRampSet(20, 18, 12);
	// The expected patches are taken now, while the newest pixels are still on the CPU.
	const auto expectedSplit = SplitROISampler(Eigen::Vector3i(8, 8, 6), 0.5, true, true).processImages(volume);
	OrientedROISampler oriented(Eigen::Vector3i(5, 5, 4), Eigen::Vector3d::Ones(), 6, Eigen::Vector3d(20, 10, 30));
	oriented.setComputingDevice(ComputingDevice::ForceCPU);
	oriented.seedRandomEngine(2);
	// The regions are computed once and used by both extractROI() calls, so before and after
	// compare the same places. Drawing them again could move them.
	oriented.computeROI(volume.get());
	const auto expectedOriented = oriented.extractROI(volume.get(), std::nullopt);

	// The GL copy has to exist before it can be marked as the newer one.
	volume->get(0)->gl();
	volume->get(0)->setDirtyGl();
	ASSERT_TRUE(volume->get(0)->isGlNewer());
	for (ComputingDevice device : {ComputingDevice::ForceCPU, ComputingDevice::ForceGPU})
	{
		SplitROISampler split(Eigen::Vector3i(8, 8, 6), 0.5, true, true);
		split.setComputingDevice(device);
		const auto patches = split.processImages(volume);
		ASSERT_EQ(patches->size(), expectedSplit->size());
		for (int i = 0; i < patches->size(); ++i)
			EXPECT_EQ(stored(*patches->get(i)), stored(*expectedSplit->get(i))) << i;
	}
	const auto sampled = oriented.extractROI(volume.get(), std::nullopt);
	ASSERT_EQ(sampled->size(), expectedOriented->size());
	for (int i = 0; i < sampled->size(); ++i)
		EXPECT_EQ(stored(*sampled->get(i)), stored(*expectedOriented->get(i))) << i;
}

TEST(CropWithoutGl, ForceGpuWithoutAContextFailsClearlyAndSplittingRunsOnTheCpu)
{
	if (GL::ContextManager::get().available())
		GTEST_SKIP() << "OpenGL is available here; ctest runs this test again without it.";
	// Cut into 4 × 4 × 2 patches, these 8 × 6 × 4 voxels need 2 · 2 · 2 of them: six rows take two
	// patches of four.
	auto set = makeRampSet(8, 6, 4);
	CropOperation crop(Eigen::Vector3i(2, 2, 2), Eigen::Vector3i(1, 1, 1));
	crop.setComputingDevice(ComputingDevice::ForceGPU);
	// rfind() with position 0 can only match at the start, so this checks the beginning of the
	// message and leaves its ending open.
	EXPECT_EQ(operationError([&] { crop.processImages(set); })
	              .rfind("[ML.CropOperation] was forced to run on GPU, but no OpenGL context can be made (no GL", 0),
	          0u);
	CropOperation byDefault(Eigen::Vector3i(2, 2, 2), Eigen::Vector3i(1, 1, 1));
	// The box starts at (1, 1, 1), so its first voxel holds the ramp value of that position.
	EXPECT_EQ(voxelOf<float>(*byDefault.processImages(set)->get(0), 0, 0, 0), rampValue(1, 1, 1));
	// The samplers' default device cuts on the CPU without a context.
	EXPECT_EQ(SplitROISampler(Eigen::Vector3i(4, 4, 2), 1.0, true, true).processImages(set)->size(), 2 * 2 * 2);
}
