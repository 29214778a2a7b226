/*
 * Checks a morphological label filter at three levels: how its parameters reach the wrapped host
 * algorithm, what it does to the fields of a data item when created through the operation
 * registry, and how it handles channels, devices and bad input when called directly. The pixel
 * tests dilate or erode a single centre dot in a 3x3 image, so expected results can be read off by
 * hand. Failures are observed as a false return, a null operation, an exception or a captured log
 * message.
 */
#include "host/core/Log.h"
#include "host/imagemath/TestImages.h"
#include "host/imaging/algorithms/MorphologicalOperationsAlgorithm.h"
#include "ml/DataItem.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/labels/MorphologicalFilterOperation.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using Quorvane::ImageMathTest::makeImage;
using Quorvane::ImageMathTest::stored;

namespace
{
	// A dot in the middle of 3x3 pixels, and what a dilation by one pixel makes of it.
	const std::vector<double> dot = {0, 0, 0, 0, 1, 0, 0, 0, 0};
	// With the L1 distance, size 1 reaches only pixels with |dx| + |dy| ≤ 1: the centre and its
	// four face neighbours.
	const std::vector<double> diamond = {0, 1, 0, 1, 1, 1, 0, 1, 0};
	// The maximum distance also reaches the diagonals, which fills the image. The parentheses
	// matter: braces would make a vector of the two values 9 and 1.
	const std::vector<double> box(9, 1.0);

	std::shared_ptr<SharedImageSet> labelSet(const std::vector<double>& values, int channels = 1)
	{
		auto set = std::make_shared<SharedImageSet>(makeImage(PixelType::UByte, 3, 3, 1, channels, values));
		set->setModality(Data::LABEL);
		return set;
	}

	// An empty optional leaves its key out altogether, so passing std::nullopt as size tests a
	// missing parameter rather than a zero one.
	Properties config(const std::string& mode, std::optional<int> size = 1, std::optional<bool> l1 = {})
	{
		Properties p;
		p.setParam("mode", mode);
		if (size)
			p.setParam("op_size", *size);
		if (l1)
			p.setParam("use_l1_distance", *l1);
		return p;
	}
} // namespace

TEST(MorphologicalFilter, ConfigurationReachesTheHostAlgorithm)
{
	// One instance runs through all the steps, so each check after a failed configure also depends
	// on the values left by the calls before it.
	MorphologicalFilterOperation op;
	EXPECT_EQ(op.algorithm().opMode(), MorphologicalOperationsAlgorithm::Dilation);
	EXPECT_EQ(op.algorithm().opSize(), 1);
	EXPECT_EQ(op.algorithm().distance(), MorphologicalOperationsAlgorithm::L1);
	EXPECT_FALSE(op.algorithm().inPlace());

	ASSERT_TRUE(op.configure(config("Erosion", 3, false)));
	EXPECT_EQ(op.algorithm().opMode(), MorphologicalOperationsAlgorithm::Erosion);
	EXPECT_EQ(op.algorithm().opSize(), 3);
	EXPECT_EQ(op.algorithm().distance(), MorphologicalOperationsAlgorithm::Maximum);
	ASSERT_TRUE(op.configure(config("CLOSING")));
	EXPECT_EQ(op.algorithm().opMode(), MorphologicalOperationsAlgorithm::Closing);
	ASSERT_TRUE(op.configure(config("opening")));
	EXPECT_EQ(op.algorithm().opMode(), MorphologicalOperationsAlgorithm::Opening);

	Log::ScopedCapture capture;
	EXPECT_FALSE(op.configure(config("thinning", 2)));
	EXPECT_TRUE(capture->contains("Unknown morphological operation 'thinning', supported are ['dilation', 'erosion', 'closing', 'opening']",
	                              Log::Error));
	EXPECT_EQ(op.algorithm().opMode(), MorphologicalOperationsAlgorithm::Opening) << "the previous mode stays";
	// A rejected configure is not rolled back: the mode stays at opening, but the size from the
	// same call has already been applied, 3 before and 2 now.
	EXPECT_EQ(op.algorithm().opSize(), 2);

	EXPECT_FALSE(op.configure(config("dilation", -1)));
	EXPECT_TRUE(capture->contains("Parameter 'op_size' must not be negative, got -1", Log::Error));
	EXPECT_EQ(op.algorithm().opSize(), 2);

	EXPECT_FALSE(op.configure(config("dilation", std::nullopt)));
	EXPECT_TRUE(capture->contains("Missing required configure parameter 'op_size'"));
	EXPECT_EQ(ML::TestSupport::registeredOperations().create("MorphologicalFilter", config("dilation", std::nullopt)), nullptr);

	const Properties written = op.configuration();
	EXPECT_EQ(written.paramText("mode"), "dilation");
	EXPECT_NE(ML::TestSupport::registeredOperations().create("MorphologicalFilter", config("erosion")), nullptr);
}

TEST(MorphologicalFilter, FiltersLabelFieldsWithTheHostMorphology)
{
	struct Case
	{
		Properties config;
		std::vector<double> expected;
	};
	const Case cases[] = {
	    {config("dilation"), diamond}, {config("dilation", 1, false), box}, {config("erosion"), std::vector<double>(9, 0.0)}};
	for (const Case& c : cases)
	{
		auto op = ML::TestSupport::registeredOperations().create("MorphologicalFilter", c.config);
		ASSERT_NE(op, nullptr);
		DataItem item;
		item.set("image", labelSet(dot));
		item.set("label", labelSet(dot));
		// Both fields carry the label modality, so the target tag and the field name are all that
		// set them apart. The tag must also survive the filtering.
		item.get("label")->tagAsTarget();
		op->process(item);
		EXPECT_EQ(stored(*item.get<SISBasedElement>("label")->sis()->get(0)), c.expected);
		EXPECT_EQ(stored(*item.get<SISBasedElement>("image")->sis()->get(0)), dot) << "inputs are not filtered by default";
		EXPECT_TRUE(item.get("label")->isTarget());
		EXPECT_EQ(item.get<SISBasedElement>("label")->sis()->modality(), Data::LABEL);
	}
}

TEST(MorphologicalFilter, SeveralChannelsNeedTheGpuRouteAndAFailedRunIsAnError)
{
	MorphologicalFilterOperation op;
	op.setComputingDevice(ComputingDevice::ForceCPU);
	try
	{
		// Channels are interleaved: index 8 is pixel 4 (the centre), channel 0, since 4 · 2 + 0 =
		// 8.
		op.processImages(labelSet({0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2));
		ADD_FAILURE() << "two channels on the CPU";
	}
	catch (const OperationException& e)
	{
		EXPECT_STREQ(e.what(), "[ML.MorphologicalFilterOperation]  CPU implementation does not support multi-channel images.");
	}

	// The GPU route takes channel batches: every channel is filtered.
	op.setComputingDevice(ComputingDevice::ForceGPU);
	// The centre holds 1 in channel 0 and 2 in channel 1. The default L1 dilation copies the pair
	// to pixels 1, 3, 5 and 7, so pixel 1 gives indices 2 and 3 of the result.
	auto two = op.processImages(labelSet({0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}, 2));
	EXPECT_EQ(op.algorithm().device(), ImageMath::GPU);
	EXPECT_EQ(stored(*two->get(0)), (std::vector<double>{0, 0, 1, 2, 0, 0, 1, 2, 1, 2, 1, 2, 0, 0, 1, 2, 0, 0}));

	// Frames the host cannot filter together give an error, not a field without an image.
	auto mixed = labelSet(dot);
	// The second frame has two channels where the first has one.
	mixed->add(makeImage(PixelType::UByte, 3, 3, 1, 2));
	EXPECT_THROW(op.processImages(mixed), OperationException);

	Log::ScopedCapture capture;
	auto empty = std::make_shared<SharedImageSet>();
	// Compares pointers: the very same set comes back, with a log message instead of an exception.
	EXPECT_EQ(op.processImages(empty), empty);
	EXPECT_TRUE(capture->contains("Input SharedImageSet is empty."));
}
