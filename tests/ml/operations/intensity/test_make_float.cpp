/*
 * Checks that MakeFloatOperation turns frames of any listed pixel type into float frames with
 * shift 0 and scale 1 that hold the intensities stored / scale − shift. The result is a new set,
 * except when all frames already have that form or the input is empty or null; then the input
 * itself comes back. Called directly, the operation converts unselected frames too, while on a
 * data item the processing policy decides whether the label is converted. The last test runs the
 * same input on CPU and GPU and requires identical descriptors and values.
 */
#include "host/core/Log.h"
#include "host/gl/GlTest.h"
#include "ml/DataItem.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/fixtures/ImageSetTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/intensity/MakeFloatOperation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::ML;
using Quorvane::ImageMathTest::makeImage;
using Quorvane::ImageMathTest::stored;
using Quorvane::ML::TestSupport::setOf;

namespace
{
	// EXPECT rather than ASSERT, since gtest's fatal assertions need a function returning void. A
	// failed configuration is therefore reported and the operation still returned.
	std::unique_ptr<MakeFloatOperation> configured(const Properties& p)
	{
		auto op = std::make_unique<MakeFloatOperation>();
		EXPECT_TRUE(op->configure(p));
		return op;
	}
} // namespace

TEST(MakeFloat, EveryPixelTypeBecomesItsIntensities)
{
	struct Case
	{
		PixelType type;
		std::vector<double> stored;
		double shift, scale;
		// Intensities before rounding to float. In the Short row −300 / 0.5 − 1 = −601, in the Int
		// row 3 / 4 − 0 = 0.75. The UInt row uses 4000000000, which a signed 32-bit integer could
		// not hold.
		std::vector<double> expected;
	};
	const Case cases[] = {
	    {PixelType::Byte, {-128, 5, 127}, 0, 1, {-128, 5, 127}},
	    {PixelType::UByte, {0, 5, 255}, 0, 2, {0, 2.5, 127.5}},
	    {PixelType::UByte, {0, 5, 255}, 10, 1, {-10, -5, 245}},
	    {PixelType::Short, {-300, 0, 301}, 1, 0.5, {-601, -1, 601}},
	    {PixelType::UShort, {0, 1000, 65535}, 0, 1, {0, 1000, 65535}},
	    {PixelType::Int, {-70000, 3, 70000}, 0, 4, {-17500, 0.75, 17500}},
	    {PixelType::UInt, {0, 7, 4000000000.0}, 0, 1, {0, 7, 4000000000.0}},
	    {PixelType::Float, {0.25, -1, 3}, 0, 2, {0.125, -0.5, 1.5}},
	    {PixelType::HFloat, {0.5, -2, 4}, 0, 1, {0.5, -2, 4}},
	    {PixelType::Double, {0.1, -1e10, 2}, -1, 1, {1.1, -1e10 + 1, 3}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(pixelTypeName(c.type));
		auto frame = makeImage(c.type, 3, 1, 1, 1, c.stored, c.shift, c.scale);
		// The false marks the spacing as not metric, which has to survive the conversion just like
		// the matrix and the modality.
		frame->setSpacing(Eigen::Vector3d(0.5, 2, 3), false);
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m(0, 3) = 7;
		frame->setMatrix(m);
		frame->setModality(Data::CT);
		auto input = setOf({frame});
		// Set on the frame and on the set, because the two are carried over and checked
		// separately.
		input->setModality(Data::CT);
		auto out = MakeFloatOperation().processImages(input);
		ASSERT_NE(out, input);
		const ImageDescriptor& d = out->get(0)->descriptor();
		EXPECT_EQ(d.pixelType, PixelType::Float);
		EXPECT_EQ(d.shift, 0.0);
		EXPECT_EQ(d.scale, 1.0);
		EXPECT_EQ(d.dimensions(), Eigen::Vector3i(3, 1, 1));
		EXPECT_EQ(d.spacing, Eigen::Vector3d(0.5, 2, 3));
		EXPECT_FALSE(d.isMetric);
		EXPECT_EQ(out->get(0)->matrix(), m);
		EXPECT_EQ(out->get(0)->modality(), Data::CT);
		EXPECT_EQ(out->modality(), Data::CT);
		std::vector<double> expected;
		for (double v : c.expected)
			expected.push_back(double(float(v)));
		EXPECT_EQ(stored(*out->get(0)), expected);
	}
}

TEST(MakeFloat, ConvertedSetsComeBackAsTheyAre)
{
	// Both frames are plain floats with shift 0 and scale 1, so there is nothing to do and the
	// same pointer is returned.
	auto floats = setOf({makeImage(PixelType::Float, 2, 2, 1, 1, {1, 2, 3, 4}), makeImage(PixelType::Float, 2, 2, 1, 1)});
	EXPECT_EQ(MakeFloatOperation().processImages(floats), floats);

	// One frame that is not converted makes every frame new.
	auto lastScaled = setOf({makeImage(PixelType::Float, 2, 1, 1, 1, {1, 2}), makeImage(PixelType::Float, 2, 1, 1, 1, {4, 6}, 0, 2)});
	auto out = MakeFloatOperation().processImages(lastScaled);
	ASSERT_NE(out, lastScaled);
	// The first frame was converted already, yet it is a new object with equal values. The second
	// is divided by its scale, so 4 and 6 become 2 and 3.
	EXPECT_NE(out->get(0), lastScaled->get(0));
	EXPECT_EQ(stored(*out->get(0)), (std::vector<double>{1, 2}));
	EXPECT_EQ(stored(*out->get(1)), (std::vector<double>{2, 3}));

	ImageDescriptor nanShift(PixelType::Float, 1, 1, 1, 1);
	// NaN is not equal to 0, so such a frame does not count as converted. Half floats do not
	// either, even without shift and scale.
	nanShift.shift = std::numeric_limits<double>::quiet_NaN();
	EXPECT_FALSE(MakeFloatOperation::isConverted(nanShift));
	EXPECT_TRUE(MakeFloatOperation::isConverted(ImageDescriptor(PixelType::Float, 1, 1, 1, 1)));
	EXPECT_FALSE(MakeFloatOperation::isConverted(ImageDescriptor(PixelType::HFloat, 1, 1, 1, 1)));
}

TEST(MakeFloat, FramesOutsideTheSelectionAreConvertedToo)
{
	auto input = setOf({makeImage(PixelType::UByte, 2, 1, 1, 1, {1, 2}), makeImage(PixelType::UByte, 2, 1, 1, 1, {3, 4}),
	                    makeImage(PixelType::UByte, 2, 1, 1, 1, {5, 6})});
	// Frame 1 is left out of the selection and still has to be converted, otherwise the output
	// would lack its values or mix pixel types.
	Selection selection;
	selection.setSelected(0, true);
	selection.setSelected(2, true);
	selection.setFocus(2);
	input->setSelection(selection);
	auto out = MakeFloatOperation().processImages(input);
	ASSERT_EQ(out->size(), 3);
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ(stored(*out->get(i)), (std::vector<double>{2.0 * i + 1, 2.0 * i + 2}));
}

TEST(MakeFloat, LabelsFollowThePolicyAndTheDeprecatedKey)
{
	// Makes a new item for each case, as process() replaces the contents. Tagging the label as
	// target is what lets the policy treat it differently from the image.
	auto item = []
	{
		DataItem i;
		i.set("image", setOf({makeImage(PixelType::UByte, 2, 1, 1, 1, {1, 2})}));
		i.set("label", setOf({makeImage(PixelType::UByte, 2, 1, 1, 1, {0, 1})}));
		i.get("label")->tagAsTarget();
		return i;
	};
	auto labelType = [](DataItem& i) { return i.get<SISBasedElement>("label")->sis()->get(0)->descriptor().pixelType; };
	auto imageType = [](DataItem& i) { return i.get<SISBasedElement>("image")->sis()->get(0)->descriptor().pixelType; };

	struct Case
	{
		const char* name;
		Properties config;
		PixelType label;
		bool deprecationWarning;
	};
	Properties labelTrue, labelFalse, overridden;
	labelTrue.setParam("apply_to_label", true);
	labelFalse.setParam("apply_to_label", false);
	// Both keys at once: processing_policy 0 wins over apply_to_label, so the label stays UByte,
	// but the deprecated key still brings its warning.
	overridden.setParam("apply_to_label", true);
	overridden.setParam("processing_policy", 0);
	const Case cases[] = {
	    {"default", Properties(), PixelType::UByte, false},
	    {"apply_to_label true", labelTrue, PixelType::Float, true},
	    {"apply_to_label false", labelFalse, PixelType::UByte, true},
	    {"processing_policy decides", overridden, PixelType::UByte, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// Starts before configured() so that it catches the deprecation warning, and lives for one
		// case so that messages do not carry over to the next.
		Log::ScopedCapture capture;
		DataItem i = item();
		configured(c.config)->process(i);
		EXPECT_EQ(imageType(i), PixelType::Float);
		EXPECT_EQ(labelType(i), c.label);
		EXPECT_TRUE(i.get("label")->isTarget());
		EXPECT_EQ(capture->contains("Using deprecated parameter 'apply_to_label'. Please use: 'processing_policy' instead.", Log::Warning),
		          c.deprecationWarning);
		// The deprecated key has to count as used, or the configuration would warn about it a
		// second time.
		EXPECT_FALSE(capture->contains("was specified but not used"));
	}

	// An unreadable value fails the configuration even under the deprecated key; creating the
	// operation by name with a readable one works.
	Properties unreadable;
	unreadable.setParam("apply_to_label", "perhaps");
	EXPECT_FALSE(MakeFloatOperation().configure(unreadable));
	EXPECT_NE(ML::TestSupport::registeredOperations().create("MakeFloat", labelTrue), nullptr);
}

TEST(MakeFloat, EmptyAndMissingSetsAreReturnedWithAWarning)
{
	Log::ScopedCapture capture;
	MakeFloatOperation op;
	auto empty = std::make_shared<SharedImageSet>();
	EXPECT_EQ(op.processImages(empty), empty);
	// The second call repeats the situation on the same operation, and the count below shows that
	// the warning is still logged once.
	EXPECT_EQ(op.processImages(empty), empty);
	EXPECT_EQ(capture->count("Input SharedImageSet is empty."), 1);
	EXPECT_EQ(op.processImages(nullptr), nullptr);
	EXPECT_EQ(capture->count("Input SharedImageSet is nullptr."), 1);

	// With this setting the empty set that gave a warning above raises an OperationException
	// instead.
	Properties strict;
	strict.setParam("error_on_unexpected_behaviour", true);
	EXPECT_THROW(configured(strict)->processImages(empty), OperationException);
}

class MakeFloatOnGpu : public GlTest::GlFixture
{
};

TEST_F(MakeFloatOnGpu, GivesTheCpuIntensitiesInGpuImages)
{
	std::vector<double> values;
	// Gives 0, 7, … 161, which fits a UByte. The 24 values fill both 4 × 3 × 2 frames and the 2 ×
	// 3 frame of four channels.
	for (int i = 0; i < 24; ++i)
		values.push_back(i * 7 % 200);
	auto input = setOf({makeImage(PixelType::UByte, 4, 3, 2, 1, values, 3, 2), makeImage(PixelType::Short, 4, 3, 2, 1, values, -1, 0.5),
	                    makeImage(PixelType::UByte, 2, 3, 1, 4, values)});
	MakeFloatOperation cpu, gpu;
	cpu.setComputingDevice(ComputingDevice::ForceCPU);
	gpu.setComputingDevice(ComputingDevice::ForceGPU);
	// Each operation gets its own clone, so neither run works on a set the other has handled.
	auto onCpu = cpu.processImages(std::shared_ptr<SharedImageSet>(input->clone()));
	auto onGpu = gpu.processImages(std::shared_ptr<SharedImageSet>(input->clone()));
	for (int i = 0; i < input->size(); ++i)
	{
		EXPECT_FALSE(onCpu->get(i)->hasGl());
		// Asked before the values are compared, because a frame converted on the CPU would pass
		// that comparison as well.
		EXPECT_TRUE(onGpu->get(i)->isGlNewer()) << "frame " << i << " was not converted on the GPU";
		EXPECT_EQ(onGpu->get(i)->descriptor(), onCpu->get(i)->descriptor());
		// No tolerance is needed: the intensities are multiples of 0.5, such as 7 / 2 − 3 = 0.5
		// and 7 / 0.5 + 1 = 15, and floats hold them exactly.
		EXPECT_EQ(stored(*onGpu->get(i)), stored(*onCpu->get(i)));
	}
}
