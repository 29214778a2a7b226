/*
 * Compares padding done with OpenGL against padding done on the host, which serves as the
 * reference for pixels, descriptor, matrix and error text. Each comparison runs two operations
 * that differ in the device alone, on clones of one input. Further tests cover when the device
 * choice leads to the host after all, and what happens without a context. A result must be asked
 * for its place of origin before its pixels are read.
 */
#include "host/gl/GlTest.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/operations/padding/PadOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::GlTest;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// Each pair holds the amount before and after the image along one axis; negative amounts crop.
	struct Amounts
	{
		Eigen::Vector2i x, y, z;
	};

	std::shared_ptr<SharedImageSet> modalitySet(std::shared_ptr<SharedImage> img, Data::Modality modality = Data::CT)
	{
		auto set = std::make_shared<SharedImageSet>(std::move(img));
		set->setModality(modality);
		return set;
	}
} // namespace

class PadOnGpu : public GlFixture
{
};

TEST_F(PadOnGpu, EveryModeAndAmountGivesTheCpuPixels)
{
	// The 60 values run from -20 to 68.5. The unsigned input starts at index 20, where the ramp
	// reaches 10, so it gets no negative values.
	std::vector<double> ramp;
	for (int i = 0; i < 60; ++i)
		ramp.push_back(i * 1.5 - 20);
	const std::vector<std::shared_ptr<SharedImageSet>> inputs = {
	    modalitySet(makeImage(PixelType::Float, 5, 4, 3, 1, ramp)),
	    modalitySet(makeImage(PixelType::UByte, 5, 4, 1, 2, std::vector<double>(ramp.begin() + 20, ramp.begin() + 60))),
	    modalitySet(makeImage(PixelType::Short, 3, 4, 5, 1, ramp, 3.0, 0.5)),
	    modalitySet(makeImage(PixelType::UByte, 4, 3, 2, 1, std::vector<double>(24, 2.0)), Data::LABEL),
	};
	// Some pairs leave nothing: (-2, -1) takes three pixels, which is the whole width of the third
	// input. Margins of 6 exceed every width here, so Mirror has to reflect more than once.
	const Amounts amounts[] = {
	    {{2, 1}, {0, 3}, {1, 1}},   // margins only
	    {{-1, 2}, {1, -1}, {0, 0}}, // cropping on both sides of axes
	    {{6, 0}, {0, 0}, {1, 2}},   // margins wider than the image
	    {{-2, -1}, {2, 2}, {0, 1}},
	};
	for (PaddingMode mode : {PaddingMode::Zero, PaddingMode::Mirror, PaddingMode::Clamp})
		for (const Amounts& a : amounts)
			for (size_t i = 0; i < inputs.size(); ++i)
			{
				SCOPED_TRACE(paddingModeToString(mode) + " input " + std::to_string(i) + " x (" + std::to_string(a.x[0]) + ", " +
				             std::to_string(a.x[1]) + ")");
				// The fill value 7.9 has a fraction, so both paths must convert it alike for
				// integer pixels. The label map ignores it and the mode, and is filled with 3.
				PadOperation cpu(a.x, a.y, a.z, mode, 7.9, PaddingMode::Zero, uint8_t(3));
				cpu.setComputingDevice(ComputingDevice::ForceCPU);
				PadOperation gpu(a.x, a.y, a.z, mode, 7.9, PaddingMode::Zero, uint8_t(3));
				gpu.setComputingDevice(ComputingDevice::ForceGPU);
				std::shared_ptr<SharedImageSet> onCpu, onGpu;
				const std::string refused = operationError([&] { onCpu = cpu.processImages(inputs[i]->clone()); });
				// Both devices must refuse the same amounts with the same text; an empty text
				// means that both succeeded.
				EXPECT_EQ(operationError([&] { onGpu = gpu.processImages(inputs[i]->clone()); }), refused);
				if (!refused.empty())
					continue; // amounts that leave nothing of this image
				ASSERT_TRUE(onCpu && onGpu);
				ASSERT_EQ(onGpu->size(), 1);
				// Comes before stored, which reads the result back.
				EXPECT_TRUE(onGpu->get(0)->isGlNewer()) << "the GPU path did not run";
				EXPECT_EQ(onGpu->get(0)->descriptor(), onCpu->get(0)->descriptor());
				EXPECT_TRUE(onGpu->get(0)->matrix().isApprox(onCpu->get(0)->matrix()));
				EXPECT_EQ(stored(*onGpu->get(0)), stored(*onCpu->get(0)));
			}
}

TEST_F(PadOnGpu, ImagesThatBecomeOneDimensionalArePaddedOnTheCpu)
{
	auto set = modalitySet(makeImage(PixelType::Float, 4, 2, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
	PadOperation pad(Eigen::Vector2i(1, 0), Eigen::Vector2i(-1, 0), Eigen::Vector2i::Zero(), PaddingMode::Mirror);
	pad.setComputingDevice(ComputingDevice::ForceGPU);
	auto out = pad.processImages(set);
	EXPECT_FALSE(out->get(0)->hasGl());
	// Cropping the first row leaves 5 6 7 8, a single row, and the mirrored margin in front is 6.
	// Even a forced GPU hands such an image to the host.
	EXPECT_EQ(stored(*out->get(0)), (std::vector<double>{6, 5, 6, 7, 8}));
}

TEST_F(PadOnGpu, TheDefaultDeviceTakesTheGpuWhenAContextIsCurrent)
{
	// A named object, so that its effect lasts until the end of the test and not just for one
	// statement.
	const GlTest::SoftwareRendererForDefaults chosen;
	// The input is brought to the GPU first; the result stays there until it is read.
	auto set = modalitySet(makeImage(PixelType::UShort, 3, 2, 1, 1, {1, 2, 3, 4, 5, 6}));
	PadOperation pad(Eigen::Vector2i(1, 0), Eigen::Vector2i(0, 1), Eigen::Vector2i::Zero(), PaddingMode::Clamp);
	auto out = pad.processImages(set);
	EXPECT_TRUE(set->get(0)->hasGl());
	EXPECT_TRUE(out->get(0)->isGlNewer());
	EXPECT_EQ(stored(*out->get(0)), (std::vector<double>{1, 1, 2, 3, 4, 4, 5, 6, 4, 4, 5, 6}));
	pad.setComputingDevice(ComputingDevice::ForceCPU);
	// The input still has its GPU copy here, yet the forced host run neither uses it as a reason
	// for OpenGL nor gives the result one.
	EXPECT_FALSE(pad.processImages(set)->get(0)->hasGl());
}

TEST(PadWithoutGl, ForceGpuWithoutAContextFailsClearly)
{
	if (GL::ContextManager::get().available())
		GTEST_SKIP() << "OpenGL is available here; ctest runs this test again without it.";
	PadOperation pad(Eigen::Vector2i(1, 1), Eigen::Vector2i::Zero(), Eigen::Vector2i::Zero(), PaddingMode::Zero);
	pad.setComputingDevice(ComputingDevice::ForceGPU);
	auto set = modalitySet(makeImage(PixelType::Float, 3, 2, 1, 1));
	// rfind with position 0 returns 0 exactly when the message begins with this text; what follows
	// it depends on the machine.
	EXPECT_EQ(operationError([&] { pad.processImages(set); })
	              .rfind("[ML.PadOperation] was forced to run on GPU, but no OpenGL context can be made (no GL", 0),
	          0u);
	// The default device runs on the CPU then.
	PadOperation byDefault(Eigen::Vector2i(1, 1), Eigen::Vector2i::Zero(), Eigen::Vector2i::Zero(), PaddingMode::Zero);
	EXPECT_EQ(byDefault.processImages(set)->get(0)->descriptor().width, 5);
}
