/*
 * These tests cover the helpers that operations use on image sets: choosing a device, tagging
 * targets, recognising label maps, turning images into float vectors and finding a reference
 * image. The device tests come in two groups, one that expects no GL context and one whose fixture
 * provides it. In the first, a table pairs each setting and image kind with the device and the
 * reason passed to the callback. The reference tests go from the images in a data item to an
 * explicit component, which overrides them.
 */
#include "host/gl/GlTest.h"
#include "ml/DataItem.h"
#include "ml/components/TargetTag.h"
#include "ml/framework/ImageSetUtils.h"
#include "ml/support/ComputingDevice.h"
#include "ml/components/ReferenceImageDataComponent.h"
#include "ml/components/TargetTag.h"
#include "ml/elements/ImageElement.h"

#include "ml/fixtures/DataModelTestUtils.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	std::shared_ptr<SharedImageSet> setOf(std::vector<ImageDescriptor> descriptors)
	{
		auto set = std::make_shared<SharedImageSet>();
		for (const auto& d : descriptors)
			set->add(std::make_shared<SharedImage>(d));
		return set;
	}

	// The depth is fixed at 1, so a height of 1 gives an image with a single dimension.
	ImageDescriptor image(PixelType type, int channels = 1, int width = 4, int height = 4)
	{
		return ImageDescriptor(type, width, height, 1, channels);
	}
} // namespace

TEST(ResolveDevice, DevicesAndFallbackReasons)
{
	const std::string prefix = "has to use fallback to CPU, encountered ";
	const auto floats = setOf({image(PixelType::Float)});
	struct Row
	{
		const char* what;
		ComputingDevice device;
		std::shared_ptr<SharedImageSet> images;
		bool allowManyChannels;
		ImageMath::DeviceStrategy expected;
		std::string reason; ///< empty: the callback is not called
	};
	// The callback hears only of images that the GPU cannot take. A setting that leads to the CPU
	// by itself, an unknown setting, or a missing or empty set gives no reason. One bad image
	// sends the whole set to the CPU, and the first obstacle is the one reported: Double in third
	// place hides the Int after it, and 6 channels hide the Double type.
	const std::vector<Row> rows = {
	    {"force CPU", ComputingDevice::ForceCPU, floats, false, ImageMath::CPU, ""},
	    {"GL images needed, no context", ComputingDevice::GPUIfGlImage, floats, false, ImageMath::CPU, ""},
	    {"OpenGL needed, no context", ComputingDevice::GPUIfOpenGl, floats, false, ImageMath::CPU, ""},
	    {"unknown device", static_cast<ComputingDevice>(7), floats, false, ImageMath::CPU, ""},
	    {"no images", ComputingDevice::ForceGPU, nullptr, false, ImageMath::CPU, ""},
	    {"empty set", ComputingDevice::ForceGPU, std::make_shared<SharedImageSet>(), false, ImageMath::CPU, ""},
	    {"force GPU", ComputingDevice::ForceGPU, floats, false, ImageMath::GPU, ""},
	    {"5 channels", ComputingDevice::ForceGPU, setOf({image(PixelType::Float, 5)}), false, ImageMath::CPU, "with more than 4 channels."},
	    {"5 channels allowed", ComputingDevice::ForceGPU, setOf({image(PixelType::Float, 5)}), true, ImageMath::GPU, ""},
	    {"1-D", ComputingDevice::ForceGPU, setOf({image(PixelType::Float, 1, 8, 1)}), false, ImageMath::CPU, "with only 1 dimension."},
	    {"double third image", ComputingDevice::ForceGPU,
	     setOf({image(PixelType::Float), image(PixelType::UByte), image(PixelType::Double), image(PixelType::Int)}), false, ImageMath::CPU,
	     "of type 'Double'."},
	    {"unsigned int", ComputingDevice::ForceGPU, setOf({image(PixelType::UInt)}), false, ImageMath::CPU, "of type 'UInt'."},
	    {"int", ComputingDevice::ForceGPU, setOf({image(PixelType::Int)}), false, ImageMath::CPU, "of type 'Int'."},
	    {"channels before type", ComputingDevice::ForceGPU, setOf({image(PixelType::Double, 6)}), false, ImageMath::CPU,
	     "with more than 4 channels."},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		// Collecting the calls checks their number as well as the text, so a second reason for the
		// same set would fail.
		std::vector<std::string> calls;
		EXPECT_EQ(resolveDevice(row.device, row.images.get(), row.allowManyChannels, [&](std::string&& s) { calls.push_back(s); }),
		          row.expected);
		EXPECT_EQ(calls, row.reason.empty() ? std::vector<std::string>{} : std::vector<std::string>{prefix + row.reason});
	}
}

// Separate from the plain tests above, whose rows expect the GPU-if settings to find no context.
class ResolveDeviceWithAContext : public GlTest::GlFixture
{
};

TEST_F(ResolveDeviceWithAContext, TheGpuIfSettingsTakeASoftwareRendererOnlyWhenChosen)
{
	const auto floats = setOf({image(PixelType::Float)});
	// The images here are ones the GPU can take, so only the chosen device matters.
	auto ignore = [](std::string&&) {};
	GL::ContextManager& gl = GL::ContextManager::get();
	const bool software = gl.renderer() == GL::Renderer::Software;
	{
		// The GPU-if settings see no GPU in a software rasteriser, however current its context is; ForceGPU runs there.
		const QuorvaneTest::ScopedEnvironment unset("QUORVANE_GL_SOFTWARE", nullptr);
		// The GPU-if settings take a hardware renderer at once but pass over a software one that
		// nobody has asked for.
		const ImageMath::DeviceStrategy defaults = software ? ImageMath::CPU : ImageMath::GPU;
		EXPECT_EQ(resolveDevice(ComputingDevice::GPUIfOpenGl, floats.get(), false, ignore), defaults);
		EXPECT_EQ(resolveDevice(ComputingDevice::ForceGPU, floats.get(), false, ignore), ImageMath::GPU);
		// A set of its own, because floats must still be without a GPU copy when GPUIfGlImage is
		// checked further down.
		auto onGpu = setOf({image(PixelType::Float)});
		// Called for its effect: it gives the image a GPU copy, which GPUIfGlImage looks for.
		onGpu->get(0)->gl();
		EXPECT_EQ(resolveDevice(ComputingDevice::GPUIfGlImage, onGpu.get(), false, ignore), defaults);
	}
	// Lasts to the end of the test. The block above has to close first, so that its change to the
	// environment is undone before this one starts.
	const GlTest::SoftwareRendererForDefaults chosen;
	EXPECT_EQ(resolveDevice(ComputingDevice::GPUIfOpenGl, floats.get(), false, ignore), ImageMath::GPU);
	EXPECT_EQ(resolveDevice(ComputingDevice::GPUIfGlImage, floats.get(), false, ignore), ImageMath::CPU) << "no GPU copy yet";
	floats->get(0)->gl();
	// Same set and setting as two checks earlier; the new GPU copy alone turns the answer from CPU
	// to GPU.
	EXPECT_EQ(resolveDevice(ComputingDevice::GPUIfGlImage, floats.get(), false, ignore), ImageMath::GPU);
	// ForceCPU holds even though the image now has a GPU copy.
	EXPECT_EQ(resolveDevice(ComputingDevice::ForceCPU, floats.get(), false, ignore), ImageMath::CPU);
}

TEST(ImageSetUtils, TargetTagLabelMapAndVectors)
{
	auto set = makeSet(2, 3, 2);
	EXPECT_FALSE(isTarget(*set));
	tagAsTarget(*set);
	// Tagging again must not add a second component, hence the count of 1 below.
	tagAsTarget(*set);
	EXPECT_TRUE(isTarget(*set));
	EXPECT_EQ(set->components().size(), 1u);
	untagAsTarget(*set);
	EXPECT_FALSE(isTarget(*set));
	// Removing a tag that is no longer there must be harmless.
	untagAsTarget(*set);

	EXPECT_FALSE(isSemanticSegmentationMap(*set));
	set->setModality(Data::LABEL);
	EXPECT_TRUE(isSemanticSegmentationMap(*set));

	// The first image has 2 * 1 * 2 channels = 4 floats and the second has 3, so the vectors may
	// differ in length.
	auto floats = setOf({image(PixelType::Float, 2, 2, 1), image(PixelType::Float, 1, 3, 1)});
	auto* px = static_cast<float*>(floats->mem(0)->data());
	for (int i = 0; i < 4; ++i)
		px[i] = 0.5f * i;
	// Channels stay in memory order within one vector per image. The second image was not written
	// to, so its zeros also show that new image memory starts cleared.
	EXPECT_EQ(convertSharedImageSetToVectors(*floats), (std::vector<std::vector<float>>{{0.f, 0.5f, 1.f, 1.5f}, {0.f, 0.f, 0.f}}));
	EXPECT_TRUE(convertSharedImageSetToVectors(SharedImageSet()).empty());
	try
	{
		// The first image is float, so the type has to be checked for every image and not just for
		// the first.
		convertSharedImageSetToVectors(*setOf({image(PixelType::Float), image(PixelType::Double)}));
		ADD_FAILURE() << "no exception";
	}
	catch (const std::runtime_error& e)
	{
		EXPECT_STREQ(e.what(), "convertSharedImageSetToVectors input must be float");
	}
}

TEST(ReferenceImage, Rules)
{
	DataItem none;
	// Images of a single pixel are treated as plain vectors and do not qualify as a reference.
	none.set("v", makeSet(2, 1, 1));
	EXPECT_EQ(maybeGetReferenceImage(none), nullptr);

	DataItem one;
	auto only = makeSet(2, 4, 4);
	one.set("img", only);
	EXPECT_EQ(maybeGetReferenceImage(one), only.get());
	// The same element under two names is still the only one.
	one.set("again", std::shared_ptr<DataElement>(one.elements().at("img")));
	EXPECT_EQ(maybeGetReferenceImage(one), only.get());

	DataItem two;
	auto a = makeSet(2, 4, 4);
	auto b = makeSet(2, 4, 4);
	two.set("a", a);
	two.set("b", b);
	const SharedImageSet* picked = maybeGetReferenceImage(two);
	// Both have the same frames and geometry, so either may serve; the test does not depend on
	// which one is found first.
	EXPECT_TRUE(picked == a.get() || picked == b.get());

	DataItem mismatch;
	mismatch.set("a", makeSet(2, 4, 4));
	// Two frames against three: with no agreement between the images there is no reference,
	// instead of an arbitrary pick.
	mismatch.set("b", makeSet(3, 4, 4));
	EXPECT_EQ(maybeGetReferenceImage(mismatch), nullptr);
	DataItem geometry;
	geometry.set("a", makeSet(2, 4, 4));
	// The number of frames agrees here, but a width of 5 against 4 is enough to rule both out.
	geometry.set("b", makeSet(2, 5, 4));
	EXPECT_EQ(maybeGetReferenceImage(geometry), nullptr);

	// A reference component wins, even when it holds nothing.
	auto reference = std::make_shared<SharedImageSet>();
	// Without the component this item would give a or b, so an empty set as the answer proves that
	// the component is asked first.
	two.components().add(std::make_unique<ReferenceImageDataComponent>(reference));
	EXPECT_EQ(maybeGetReferenceImage(two), reference.get());
	// A component holding null also ends the search: the item's only image, found above, is no
	// longer returned.
	one.components().add(std::make_unique<ReferenceImageDataComponent>(nullptr));
	EXPECT_EQ(maybeGetReferenceImage(one), nullptr);
}
