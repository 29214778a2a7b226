/*
 * Merges several fields of a DataItem into one by appending their channels, and checks the outcome
 * for images, keypoints, boxes and tensors. The helpers build a small two-image item, create the
 * operation through the registry and read back field names and pixels. Since a merge removes its
 * source fields by default, a new item is built before each image merge. The last test expects
 * refused merges to leave the item's fields in place, and builds the operation directly so that
 * the errors come from process().
 */
#include "host/imagemath/TestImages.h"
#include "ml/DataItem.h"
#include "ml/elements/BoundingBoxElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/elements/TensorSetElement.h"
#include "ml/elements/VectorElement.h"
#include "ml/fixtures/ImageSetTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/channels/MergeAsChannelsOperation.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using Quorvane::ImageMathTest::makeImage;
using Quorvane::ImageMathTest::stored;
using Quorvane::ML::TestSupport::setOf;
using Quorvane::ML::TestSupport::operationError;

namespace
{
	/// "a": one channel (1, 2); "b": two channels ((10, 20), (30, 40)); 2x1 pixels each.
	DataItem imageItem()
	{
		DataItem item;
		item.set("a", setOf(makeImage(PixelType::Short, 2, 1, 1, 1, {1, 2})));
		item.set("b", setOf(makeImage(PixelType::Short, 2, 1, 1, 2, {10, 20, 30, 40})));
		return item;
	}

	// Leaving 'remove' unset keeps the key out of the configuration, so the operation's own
	// default applies, which is to remove the merged fields. The null check is an EXPECT because
	// ASSERT needs a function returning void.
	std::unique_ptr<Operation> merge(const std::vector<std::string>& fields, const std::string& output, std::optional<bool> remove = {})
	{
		Properties p;
		p.setParam("apply_to", fields);
		p.setParam("output_field", output);
		if (remove)
			p.setParam("remove_fields", *remove);
		auto op = ML::TestSupport::registeredOperations().create("MergeAsChannels", p);
		EXPECT_NE(op, nullptr);
		return op;
	}

	// A vector and not a set, so comparisons also cover the position of a field: a new output
	// comes last, and a reused one keeps its place.
	std::vector<std::string> names(const DataItem& item)
	{
		std::vector<std::string> out;
		for (const auto& [name, element] : item.elements())
			out.push_back(name);
		return out;
	}

	// Reads the first frame only, pixel by pixel with the channels of a pixel side by side.
	std::vector<double> pixelsOf(const DataItem& item, const std::string& field)
	{
		return stored(*item.get<SISBasedElement>(field)->sis()->get(0));
	}
} // namespace

TEST(MergeAsChannels, ImageChannelsInListOrder)
{
	DataItem item = imageItem();
	// Pixel 0 joins 1 from 'a' with (10, 20) from 'b', pixel 1 joins 2 with (30, 40); the channels
	// are interleaved per pixel and not appended as whole images.
	merge({"a", "b"}, "ab")->process(item);
	EXPECT_EQ(names(item), (std::vector<std::string>{"ab"}));
	EXPECT_EQ(pixelsOf(item, "ab"), (std::vector<double>{1, 10, 20, 2, 30, 40}));

	item = imageItem();
	// With removal switched off the sources stay, and the result is added behind them.
	merge({"a", "b"}, "ab", false)->process(item);
	EXPECT_EQ(names(item), (std::vector<std::string>{"a", "b", "ab"}));

	// Into one of the listed fields: it keeps its place and holds the result.
	item = imageItem();
	// The order of the list decides and not that of the item, so the channels of 'b' come first.
	// 'a' is source and output at once: clearing away the sources must spare it, or the result
	// would be lost.
	merge({"b", "a"}, "a")->process(item);
	EXPECT_EQ(names(item), (std::vector<std::string>{"a"}));
	EXPECT_EQ(pixelsOf(item, "a"), (std::vector<double>{10, 20, 1, 30, 40, 2}));

	// A field listed twice gives its channels twice and is removed once.
	item = imageItem();
	// Pixel 0 becomes 1, 10, 20, 1. The cleanup meets the name 'a' twice and must cope with the
	// field being gone the second time.
	merge({"a", "b", "a"}, "aba")->process(item);
	EXPECT_EQ(names(item), (std::vector<std::string>{"aba"}));
	EXPECT_EQ(pixelsOf(item, "aba"), (std::vector<double>{1, 10, 20, 1, 2, 30, 40, 2}));

	// The merged field is a target when the first listed one is.
	item = imageItem();
	// Only 'a' is tagged; 'b' stays untagged, so the tag of the result has to come from the first
	// field in the list.
	item.get("a")->tagAsTarget();
	merge({"a", "b"}, "ab")->process(item);
	EXPECT_TRUE(item.get("ab")->isTarget());
}

TEST(MergeAsChannels, KeypointsAndBoxesAppendTheirChannelsFrameByFrame)
{
	const Eigen::Vector3d p(1, 2, 3), q(4, 5, 6), s(7, 8, 9);
	DataItem item;
	// The nesting is frame, channel, point. In frame 1 the second channel of 'a' is empty.
	item.set("a", KeypointSet(KeypointSet::Points{{{p}, {q}}, {{q}, {}}}));
	item.set("b", KeypointSet(KeypointSet::Points{{{s}}, {{p, s}}}));
	item.get("a")->tagAsTarget();
	merge({"a", "b"}, "points")->process(item);
	EXPECT_EQ(names(item), (std::vector<std::string>{"points"}));
	const auto& merged = item.get<KeypointsElement>("points")->keypoints()->points;
	// Frame 0 has 2 + 1 = 3 channels. In frame 1 the empty channel keeps its slot; dropping it
	// would move {p, s} from channel 2 to channel 1.
	EXPECT_EQ(merged, (KeypointSet::Points{{{p}, {q}, {s}}, {{q}, {}, {p, s}}}));
	EXPECT_TRUE(item.get("points")->isTarget()) << "the target tag of the keypoints stays";

	Box one, two;
	// Only 'one' has its center set and only 'two' its extent, so the checks below can tell which
	// box landed in which channel.
	one.center = p;
	two.extent = q;
	DataItem boxes;
	boxes.set("x", BoundingBoxSet(BoundingBoxSet::Boxes{{{one}}}));
	boxes.set("y", BoundingBoxSet(BoundingBoxSet::Boxes{{{two}, {one, two}}}));
	boxes.get("x")->tagAsTarget();
	// The sources are kept here, so the tag of 'y' can still be looked at afterwards: the merge
	// must not pass the tag of 'x' on to it.
	merge({"x", "y"}, "both", false)->process(boxes);
	const auto& channels = boxes.get<BoundingBoxElement>("both")->boxes()->boxes.at(0);
	ASSERT_EQ(channels.size(), 3u);
	EXPECT_EQ(channels[0][0].center, p);
	EXPECT_EQ(channels[1][0].extent, q);
	EXPECT_EQ(channels[2].size(), 2u);
	EXPECT_TRUE(boxes.get("both")->isTarget());
	EXPECT_FALSE(boxes.get("y")->isTarget());
}

TEST(MergeAsChannels, TensorsJoinAlongTheirChannelAxis)
{
	DataItem item;
	const float a[] = {1, 2, 3, 4};                // 1 x 2 x 2
	const float b[] = {5, 6, 7, 8, 9, 10, 11, 12}; // 2 x 2 x 2
	item.set("a", Tensor({1, 2, 2}, a));
	item.set("b", Tensor({2, 2, 2}, b));
	// The first axis counts the channels, so 1 + 2 = 3 while the 2 x 2 rest stays. As that axis is
	// the outermost, the merged data is the 4 values of 'a' followed by the 8 of 'b'.
	merge({"a", "b"}, "ab")->process(item);
	EXPECT_EQ(names(item), (std::vector<std::string>{"ab"}));
	const auto& tensors = item.get<TensorSetElement>("ab")->tensorSet()->tensors;
	ASSERT_EQ(tensors.size(), 1u);
	EXPECT_EQ(tensors[0]->shape(), (std::vector<size_t>{3, 2, 2}));
	EXPECT_EQ(*tensors[0]->toFloatVector(), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

	// Tensors that do not fit are refused and nothing is removed.
	DataItem mismatched;
	mismatched.set("a", Tensor({1, 2, 2}, a));
	// Holds the same four values as 'a', but in two axes instead of three. An equal number of
	// values is not enough to merge.
	mismatched.set("c", Tensor({1, 4}, a));
	EXPECT_EQ(operationError(
	              [&] {
		              merge({"a", "c"}, "ac")->process(mismatched);
	              }),
	          "[ML.MergeAsChannelsOperation] Tensors can only be merged when they agree in element type and in every axis but the first.");
	EXPECT_EQ(names(mismatched), (std::vector<std::string>{"a", "c"}));
}

TEST(MergeAsChannels, ChecksLeaveTheItemAsItWas)
{
	struct Case
	{
		std::vector<std::string> fields;
		std::string output;
		std::string message;
	};
	const std::string prefix = "[ML.MergeAsChannelsOperation] ";
	// Entries differ from a valid merge in one point each. The two keypoint fields share a type,
	// so that pair gets past the type check and is refused for its frames, 1 against 2; 'floats'
	// and 'wider' get past both and are refused by the channel merge itself.
	const Case cases[] = {
	    {{}, "out", "No active fields have been specified."},
	    {{"a"}, "", "No name for adding the merged image to the item has been specified."},
	    {{"a", "missing"}, "out", "One or more of the specified merge fields do not exist in the item."},
	    {{"a", "vector"}, "out", "All fields must contain elements of the same type."},
	    {{"a", "points"}, "out", "All fields must contain elements of the same type."},
	    {{"points", "fewerPoints"}, "out", "All fields must have the same number of frames."},
	    // What the channel merge refuses is named with the fields.
	    {{"a", "floats"},
	     "out",
	     "MergeChannelsAlgorithm failed. The fields must hold one pixel type: 'a' holds Short (signed 16-bit) pixels, 'floats' Float "
	     "(32-bit float) pixels; convert them first (MakeFloat makes both float)."},
	    {{"a", "wider"},
	     "out",
	     "MergeChannelsAlgorithm failed. The fields must hold frames of one size: frame 0 of 'a' is 2 x 1 x 1 pixels, of 'wider' 3 x 1 x "
	     "1."},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.message);
		DataItem item = imageItem();
		// One pixel with three channels is held as a vector element and not as an image, which
		// makes it a type mismatch with 'a'. The ASSERT below makes sure of that before the cases
		// rely on it.
		item.set("vector", setOf(makeImage(PixelType::Short, 1, 1, 1, 3)));
		item.set("floats", setOf(makeImage(PixelType::Float, 2, 1, 1, 1)));
		item.set("wider", setOf(makeImage(PixelType::Short, 3, 1, 1, 1)));
		item.set("points", KeypointSet(KeypointSet::Points(1)));
		item.set("fewerPoints", KeypointSet(KeypointSet::Points(2)));
		ASSERT_NE(item.get<VectorElement>("vector"), nullptr);
		const auto before = names(item);
		// Built outside the lambda, so an empty list or output name has to pass the constructor
		// and be refused by process().
		MergeAsChannelsOperation op(c.fields, c.output);
		EXPECT_EQ(operationError([&] { op.process(item); }), prefix + c.message);
		EXPECT_EQ(names(item), before);
		// The names alone would not show a field whose contents were overwritten, so the pixels of
		// 'a' are compared too.
		EXPECT_EQ(pixelsOf(item, "a"), (std::vector<double>{1, 2}));
	}

	// A configuration needs the list and the output name.
	Properties onlyFields;
	onlyFields.setParam("apply_to", std::vector<std::string>{"a"});
	EXPECT_EQ(ML::TestSupport::registeredOperations().create("MergeAsChannels", onlyFields), nullptr);

	// The overloads for a single set have no item to take further fields from, so they throw for
	// images, keypoints and boxes alike.
	MergeAsChannelsOperation op({"a"}, "out");
	const std::string single = prefix + "Only top level `void process(DataItem&)` is supported";
	try
	{
		op.process(std::make_shared<SharedImageSet>());
		// Reached only when nothing was thrown; without it a silent return would pass.
		ADD_FAILURE();
	}
	catch (const OperationException& e)
	{
		EXPECT_EQ(e.what(), single);
	}
	EXPECT_THROW(op.process(std::make_shared<KeypointSet>()), OperationException);
	EXPECT_THROW(op.process(std::make_shared<BoundingBoxSet>()), OperationException);
}
