/*
 * Tests operations that copy fields or cut an item down to some of its frames, mostly by object
 * identity: a copy must have new sets and frames, while a subset must share its frames with the
 * source. threeFrames() supplies an item whose timestamps and keypoints reveal the original index
 * of a frame, and firstPoints() reads those indices back. The failure tests compare the item
 * before and after, since an operation that throws must leave its fields untouched. The random
 * subset is checked against a fixed seed, so the number and order of random draws are part of what
 * is tested.
 */
#include "ml/fixtures/DataModelTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"

#include "host/core/Log.h"
#include "ml/DataItem.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/fields/CopyOperation.h"
#include "ml/operations/fields/ExtractSubsetOperation.h"
#include "ml/operations/random/ExtractRandomSubsetOperation.h"
#include "ml/registration/Registration.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// An item with a 3-frame "image", a 3-frame target "label" and 3 frames of "keypoints" (frame f has one
	/// point (f, 0, 0)).
	DataItem threeFrames()
	{
		DataItem item;
		auto image = makeSet(3, 2, 2);
		// Frame f gets the time 10 · f, so the original frame 2 can be told by its 20 after a cut.
		for (int f = 0; f < 3; ++f)
			image->setTimestamp(10.0 * f, f);
		item.set("image", image);
		item.set("label", makeSet(3, 2, 2));
		item.get("label")->tagAsTarget();
		KeypointSet points;
		for (int f = 0; f < 3; ++f)
			points.points.push_back({{Eigen::Vector3d(f, 0, 0)}});
		item.set("keypoints", std::move(points));
		return item;
	}

	// Since frame f holds x = f, the result reads as a list of original frame indices: {2, 0}
	// means frame 2 followed by frame 0.
	std::vector<double> firstPoints(const DataItem& item)
	{
		std::vector<double> xs;
		for (const auto& frame : item.get<KeypointsElement>("keypoints")->keypoints()->points)
			xs.push_back(frame[0][0].x());
		return xs;
	}
} // namespace

TEST(CopyOperation, CopiesAreElementsOfTheirOwn)
{
	DataItem item = threeFrames();
	// The second source does not exist until the first pair has been copied, so the pairs have to
	// run in list order, and a check of the sources made up front must allow for this.
	CopyOperation copy({"image", "image_copy"}, {"image_copy", "second_copy"});
	copy.process(item);
	const auto fields = item.elements();
	ASSERT_EQ(fields.size(), 5u);
	EXPECT_EQ(std::prev(fields.end())->first, "second_copy");
	auto* original = item.get<ImageElement>("image");
	auto* first = item.get<ImageElement>("image_copy");
	auto* second = item.get<ImageElement>("second_copy");
	ASSERT_TRUE(first && second);
	// Set and frames must both differ while the pixels agree, which rules out a new set around
	// shared frames.
	EXPECT_NE(first->sis(), original->sis());
	EXPECT_NE(first->sis()->get(0), original->sis()->get(0));
	EXPECT_EQ(pixels(*first->sis(), 2)[3], pixels(*original->sis(), 2)[3]);
	EXPECT_NE(second->sis(), first->sis());
}

TEST(CopyOperation, FailuresLeaveTheItemAsItWas)
{
	DataItem item = threeFrames();
	EXPECT_EQ(operationError(
	              [&] {
		              CopyOperation({"image", "label"}, {"a"}).process(item);
	              }),
	          "[ML.CopyOperation] Source names and target names do not have the same size");
	// The first position would work, the second names an existing field: nothing is copied.
	EXPECT_EQ(operationError(
	              [&] {
		              // The item has no field b at the start: the clash lies between the two
		              // targets. It has to be found before the first copy is made, or a b would be
		              // left behind and the count below would be 4.
		              CopyOperation({"image", "image"}, {"b", "b"}).process(item);
	              }),
	          "[ML.CopyOperation] Data item already contains the field b");
	EXPECT_EQ(operationError([&] { CopyOperation({"image"}, {"label"}).process(item); }),
	          "[ML.CopyOperation] Data item already contains the field label");
	EXPECT_EQ(item.elements().size(), 3u);

	Log::ScopedCapture log;
	CopyOperation missing({"missing"}, {"x"});
	missing.process(item);
	missing.process(item);
	// Two runs of the same operation object log the message once.
	EXPECT_EQ(log->count("Data item does not contain the field missing"), 1);
	EXPECT_FALSE(item.contains("x"));
	// The strict setting throws even though this object has already given its warning.
	missing.setErrorOnUnexpectedBehaviour(true);
	EXPECT_EQ(operationError([&] { missing.process(item); }), "[ML.CopyOperation] Data item does not contain the field missing");

	const std::string topLevel = "[ML.CopyOperation] Only top level `void process(DataItem&)` is supported";
	EXPECT_EQ(operationError([&] { missing.process(makeSet(1, 2, 2)); }), topLevel);
	EXPECT_EQ(operationError([&] { missing.process(std::make_shared<KeypointSet>()); }), topLevel);
}

TEST(CopyOperation, NeedsBothKeys)
{
	Properties onlySource;
	onlySource.setParam("source", std::vector<std::string>{"a"});
	EXPECT_EQ(makeUniqueOperation<CopyOperation>(onlySource), nullptr);
	// Without names there are no pairs, so processing leaves the item as it is and does not fail.
	CopyOperation none;
	DataItem item = threeFrames();
	none.process(item);
	EXPECT_EQ(item.elements().size(), 3u);
}

TEST(ExtractSubsetOperation, KeepsTheListedFramesOfEveryField)
{
	DataItem item = threeFrames();
	// Holds on to the uncut set. The item receives a new set, so this one keeps its three frames
	// and serves as the reference below.
	const auto image = item.get<ImageElement>("image")->sis();
	ExtractSubsetOperation subset({2, 0});
	subset.process(item);
	const auto out = item.get<ImageElement>("image")->sis();
	ASSERT_EQ(out->size(), 2);
	EXPECT_EQ(out->get(0), image->get(2)); // shared, not copied
	EXPECT_EQ(out->get(1), image->get(0));
	EXPECT_EQ(out->timestamp(0), 20.0);
	EXPECT_EQ(item.get<ImageElement>("label")->sis()->size(), 2);
	EXPECT_EQ(firstPoints(item), (std::vector<double>{2, 0}));
	// The target mark has to survive although the element's content was replaced.
	EXPECT_TRUE(item.get("label")->isTarget());

	// Images take a frame twice; it is the same frame object.
	DataItem images;
	images.set("image", makeSet(3, 2, 2));
	// A repeated index is allowed here because the item has no keypoints; with a KeypointSet the
	// same list is refused.
	ExtractSubsetOperation({1, 1}).process(images);
	const auto twice = images.get<ImageElement>("image")->sis();
	ASSERT_EQ(twice->size(), 2);
	EXPECT_EQ(twice->get(0), twice->get(1));
}

TEST(ExtractSubsetOperation, TrackedSetsKeepTheirSequences)
{
	auto tracked = std::make_shared<TrackedSharedImageSet>();
	for (int f = 0; f < 3; ++f)
		tracked->add(makeImage(2, 2, 1, 1, uint8_t(f)));
	// A pure shift along x, so a matrix found in the output tells by its x which entry it came
	// from.
	const auto shifted = [](double x)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m(0, 3) = x;
		return m;
	};
	// Two sequences for the same three frames: one without times and x = 0, 1, 2, the other with
	// the times 0, 0.5, 1 and x = 10, 11, 12.
	auto byIndex = std::make_unique<TrackingSequence>("index");
	auto byTime = std::make_unique<TrackingSequence>("time");
	for (int k = 0; k < 3; ++k)
	{
		byIndex->add(shifted(k));
		byTime->add(shifted(10 + k), 0.5 * k);
	}
	// Ownership moves to the set. The order of these calls fixes the numbers used below: 0 is the
	// sequence by index, 1 the one by time.
	tracked->addTracking(std::move(byIndex));
	tracked->addTracking(std::move(byTime));
	tracked->setUseTracking(0);
	DataItem item;
	item.set("image", std::static_pointer_cast<SharedImageSet>(tracked));
	ExtractSubsetOperation({2, 0}).process(item);
	// The set went in through its base type, so the cast shows that the cut kept the derived type
	// and did not build a plain SharedImageSet.
	auto* out = dynamic_cast<TrackedSharedImageSet*>(item.get<ImageElement>("image")->sis().get());
	ASSERT_NE(out, nullptr);
	ASSERT_EQ(out->numTracking(), 2);
	EXPECT_EQ(out->trackingInUse(), 0);
	// By index: the listed entries; with times: the whole sequence.
	ASSERT_EQ(out->tracking(0)->size(), 2);
	EXPECT_EQ(out->tracking(0)->matrix(0), shifted(2));
	EXPECT_EQ(out->tracking(0)->matrix(1), shifted(0));
	EXPECT_EQ(out->tracking(1)->size(), 3);
	EXPECT_TRUE(out->tracking(1)->hasTimestamps());
	// Frame 0 of the output is the old frame 2, and its pose comes from the sequence in use, cut
	// in the same way.
	EXPECT_EQ(out->matrix(0), shifted(2));
}

TEST(ExtractSubsetOperation, BadIndicesChangeNothing)
{
	struct Case
	{
		std::vector<int> indices;
		std::string message;
	} cases[] = {{{3}, "[ML.ExtractSubsetOperation] Invalid index 3 for input SharedImageSet with size 3"},
	             {{0, -1}, "[ML.ExtractSubsetOperation] Invalid index -1 for input SharedImageSet with size 3"},
	             {{}, "[ML.ExtractSubsetOperation] The subset holds no frame index"},
	             {{1, 1}, "[ML.ExtractSubsetOperation] Index 1 is listed twice, but a frame of a KeypointSet can be taken only once"}};
	for (const Case& c : cases)
	{
		// A new item for each case, so none depends on the one before. Comparing the set pointer
		// shows that the image was not replaced even where the keypoints cause the failure, as
		// with {1, 1}.
		DataItem item = threeFrames();
		const auto image = item.get<ImageElement>("image")->sis();
		EXPECT_EQ(operationError([&] { ExtractSubsetOperation(c.indices).process(item); }), c.message);
		EXPECT_EQ(item.get<ImageElement>("image")->sis(), image);
		EXPECT_EQ(firstPoints(item), (std::vector<double>{0, 1, 2}));
	}
	// A label with fewer frames than the image fails before the image is cut.
	DataItem uneven = threeFrames();
	ExtractSubsetOperation({0, 2}).process(uneven);
	// The image has three frames again while label and keypoints are left with two, so index 2
	// fits the image but not the label.
	uneven.set("image", makeSet(3, 2, 2));
	const auto before = uneven.get<ImageElement>("image")->sis();
	EXPECT_EQ(operationError([&] { ExtractSubsetOperation({2}).process(uneven); }),
	          "[ML.ExtractSubsetOperation] Invalid index 2 for input SharedImageSet with size 2");
	EXPECT_EQ(uneven.get<ImageElement>("image")->sis(), before);
}

TEST(ExtractRandomSubsetOperation, DrawsDistinctFramesReproducibly)
{
	// Operation, engine and item are new in each call, so the result depends on the two arguments
	// alone. Frames are traced back to their index by pointer, which works because a subset shares
	// them.
	const auto draw = [](bool keepOrder, unsigned seed)
	{
		ExtractRandomSubsetOperation random(2, keepOrder);
		random.seedRandomEngine(seed);
		DataItem item;
		auto set = makeSet(5, 1, 2);
		item.set("image", set);
		random.process(item);
		std::vector<int> frames;
		for (const auto& frame : item.get<ImageElement>("image")->sis()->images())
			for (int f = 0; f < 5; ++f)
				if (frame == set->getShared(f))
					frames.push_back(f);
		return frames;
	};
	for (unsigned seed = 0; seed < 6; ++seed)
	{
		const auto ordered = draw(true, seed);
		ASSERT_EQ(ordered.size(), 2u);
		// Strictly increasing also means that the two frames differ.
		EXPECT_LT(ordered[0], ordered[1]);
		const auto drawn = draw(false, seed);
		EXPECT_NE(drawn[0], drawn[1]);
		EXPECT_EQ(draw(false, seed), drawn);
		// Keeping the order sorts the same draw.
		EXPECT_EQ(std::min(drawn[0], drawn[1]), ordered[0]);
	}

	// The walk over 5 frames done by hand: swap i with (engine output mod i + 1), keep the first two.
	ExtractRandomSubsetOperation random(2, false);
	random.seedRandomEngine(42);
	// The gate draws first from the operation's generator, so the shuffle starts one float draw later.
	Random::Generator gate(42);
	gate.getUniformReal(0.0f, 1.0f);
	// A copy of the engine, taken after the gate's draw; copying it earlier would shift all the
	// numbers below.
	Random::Pcg64Engine after = gate.engine();
	std::vector<int> expected{0, 1, 2, 3, 4};
	// For i = 1 the partner j is 0 or 1, for i = 4 it is 0 to 4. All four steps are needed
	// although two entries are kept, since a late swap can still bring a new index into the first
	// two places.
	for (int i = 1; i < 5; ++i)
	{
		const uint64_t j = after() % uint64_t(i + 1);
		std::swap(expected[size_t(i)], expected[size_t(j)]);
	}
	DataItem item;
	item.set("image", makeSet(5, 1, 2));
	random.process(item);
	// The twin holds the indices of the last draw, in drawn order as keepOrder is false.
	EXPECT_EQ(random.twin().p_subset.value(), (std::vector<int>{expected[0], expected[1]}));
}

TEST(ExtractRandomSubsetOperation, ProbabilityAndConfiguration)
{
	// With probability 0 the operation is skipped, so the item keeps its four frames and can be
	// used again below.
	ExtractRandomSubsetOperation never(1, false, 0.0f);
	DataItem item;
	item.set("image", makeSet(4, 1, 2));
	never.process(item);
	EXPECT_EQ(item.get<ImageElement>("image")->sis()->size(), 4);

	// Larger than the item: every frame.
	ExtractRandomSubsetOperation all(10, true);
	all.process(item);
	EXPECT_EQ(item.get<ImageElement>("image")->sis()->size(), 4);

	Properties p;
	p.setParam("subset_size", 2);
	p.setParam("keep_order", true);
	p.setParam("probability", 0.5);
	auto created = makeUniqueOperation<ExtractRandomSubsetOperation>(p);
	ASSERT_NE(created, nullptr);
	EXPECT_EQ(created->p_subsetSize.value(), 2);
	EXPECT_DOUBLE_EQ(created->p_probability.value(), 0.5);
	const Properties written = created->configuration();
	EXPECT_TRUE(written.contains("probability"));
	EXPECT_TRUE(written.contains("subset_size"));
	// The drawn indices are a result, not a setting, so they must not turn up in the written
	// configuration.
	EXPECT_FALSE(written.contains("subset"));
	Properties missing;
	missing.setParam("subset_size", 2);
	// The subset size alone is not enough to configure the operation.
	EXPECT_EQ(makeUniqueOperation<ExtractRandomSubsetOperation>(missing), nullptr);
	EXPECT_EQ(makeUniqueOperation<ExtractSubsetOperation>(Properties()), nullptr);
}

TEST(RandomOperation, ReferenceIsTheFirstInputImage)
{
	// The label (a target image) comes first; the drawn frame count follows the input image.
	DataItem item;
	item.set("label", makeSet(2, 1, 2));
	item.get("label")->tagAsTarget();
	item.set("image", makeSet(5, 1, 2));
	ExtractRandomSubsetOperation random(5, true);
	// The label has two frames and would fail on index 2, so it must be left out of the cut. Had
	// it served as the reference, the draw would have covered the frames 0 and 1 only.
	random.setActiveFields(std::set<std::string>{"image"});
	random.process(item);
	EXPECT_EQ(random.twin().p_subset.value(), (std::vector<int>{0, 1, 2, 3, 4}));

	// No selected field: a warning once, and nothing to cut.
	Log::ScopedCapture log;
	random.setActiveFields(std::set<std::string>{"absent"});
	random.process(item);
	random.process(item);
	// Both runs found nothing to work on, but the warning comes once for the same operation
	// object.
	EXPECT_EQ(log->count("Could not find a relevant data to randomize the random operation."), 1);
	EXPECT_EQ(item.get<ImageElement>("image")->sis()->size(), 5);
}
