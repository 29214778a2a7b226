/*
 * Pins down the behaviour of the data elements, which wrap image sets, keypoint sets, box sets or
 * tensor sets as batches of frames. The target tag lives in the components of the wrapped content,
 * so elements that share content share their target status. Much of the code compares splitting,
 * stacking and cloning across the kinds, because they differ in whether frames are shared, copied
 * or moved, whether components survive, and whether the source element is emptied. The last case
 * checks the general stacking entry point, which picks the typed version from its inputs. Errors
 * show up either as exceptions, compared by message, or as log entries with a null result.
 */
#include "ml/fixtures/DataModelTestUtils.h"
#include "host/core/Log.h"
#include "host/imaging/DataSourceComponent.h"
#include "ml/support/Exceptions.h"
#include "ml/components/InversionComponent.h"
#include "ml/components/PaddingDoneDataComponent.h"
#include "ml/components/TargetTag.h"
#include "ml/elements/BoundingBoxElement.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/elements/TensorSetElement.h"
#include "ml/elements/VectorElement.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;
using V = Eigen::Vector3d;
using CloneOptions = DataElement::CloneOptions;

namespace
{
	// Only DataElementException is caught; another exception type escapes and fails the test. The
	// marker text returned when nothing is thrown matches no expected message, so a missing
	// exception appears as a readable string mismatch.
	template <typename F> std::string thrownMessage(F&& f)
	{
		try
		{
			f();
		}
		catch (const DataElementException& e)
		{
			return e.what();
		}
		return "<nothing thrown>";
	}

	std::vector<std::string> componentIds(const DataComponentList& list)
	{
		std::vector<std::string> ids;
		for (auto* c : list.components())
			ids.push_back(c->id());
		return ids;
	}

	// The records are named file0 up to file(n-1), so a test can tell from the filename which
	// frame a record belonged to.
	DataSourceComponent sources(int n)
	{
		std::vector<DataSourceComponent::DataSourceInfo> records;
		for (int i = 0; i < n; ++i)
			records.emplace_back("file" + std::to_string(i), "io");
		return DataSourceComponent(records);
	}

	// Frame f holds two lists of one point each, (f,0,0) and (f,1,0). The x coordinate thus
	// identifies the frame after splitting or stacking.
	KeypointSet::Points framesOfPoints(int frames)
	{
		KeypointSet::Points p;
		for (int f = 0; f < frames; ++f)
			p.push_back({{V(f, 0, 0)}, {V(f, 1, 0)}});
		return p;
	}
} // namespace

// ---- target tagging ----------------------------------------------------------------------------------------------

TEST(TargetTagging, TagOnceUntagReportsAndSignals)
{
	ImageElement element(makeSet(1, 4, 4));
	int signals = 0;
	element.components().signalChanged.connect([&] { ++signals; });

	// Untagging an untagged element returns false and emits nothing, and tagging twice adds one
	// tag. The whole sequence therefore emits two signals: one for the first tagging and one for
	// the successful removal.
	EXPECT_FALSE(element.untagAsTarget());
	EXPECT_EQ(signals, 0);
	element.tagAsTarget();
	element.tagAsTarget();
	EXPECT_TRUE(element.isTarget());
	EXPECT_EQ(element.components().size(), 1u);
	EXPECT_EQ(signals, 1);
	EXPECT_TRUE(element.untagAsTarget());
	EXPECT_FALSE(element.isTarget());
	EXPECT_EQ(signals, 2);
}

TEST(TargetTagging, StatusBelongsToTheSharedContent)
{
	auto set = makeSet(1, 4, 4);
	// Both elements wrap the same set, so tagging through one and untagging through the other act
	// on a single component list.
	ImageElement a(set), b(set);
	a.tagAsTarget();
	EXPECT_TRUE(b.isTarget());
	b.untagAsTarget();
	EXPECT_FALSE(a.isTarget());

	// A tagged set keeps exactly its one tag when wrapped.
	set->components().add(std::make_unique<TargetTag>());
	ImageElement c(set);
	EXPECT_TRUE(c.isTarget());
	EXPECT_EQ(c.components().size(), 1u);
}

TEST(TargetTagging, RemovingTheTagKeepsTheOrderOfTheOthers)
{
	// The tag is added between two other components, so removing it has to close a gap in the
	// middle of the list without reordering the rest.
	VectorElement element(makeSet(1, 1, 1));
	element.components().add(std::make_unique<InversionComponent>());
	element.tagAsTarget();
	element.components().add(std::make_unique<PaddingDoneDataComponent>());
	element.untagAsTarget();
	EXPECT_EQ(componentIds(element.components()), (std::vector<std::string>{"InversionComponent", "PaddingDoneDataComponent"}));
}

TEST(TargetTagging, OnlyTheExactTypeCountsAndTagsAlwaysCompareEqual)
{
	// The tag lookup goes by exact type, so a class derived from TargetTag does not make the
	// element a target.
	struct DerivedTag : TargetTag
	{
	};
	ImageElement element(makeSet(1, 4, 4));
	element.components().add(std::make_unique<DerivedTag>());
	EXPECT_FALSE(element.isTarget());

	TargetTag a, b;
	EXPECT_TRUE(a.equals(b));
	EXPECT_EQ(a.id(), "TargetTag");
	EXPECT_EQ(a.clone()->id(), "TargetTag");
	Properties p;
	a.configuration(&p);
	EXPECT_TRUE(p.empty());
}

// ---- image and vector elements -----------------------------------------------------------------------------------

TEST(SISBasedElement, ConstructionRulesAndDimension)
{
	struct Row
	{
		int w, h, s, c;
		bool image, vector;
		int dimension;
	};
	// The dimension follows the highest axis whose extent exceeds 1, not the number of such axes:
	// 5x1x1 gives 1, but 1x5x1 gives 2. A 1x1x1 image is accepted only by VectorElement, whatever
	// its channel count, and reports dimension 1.
	const Row rows[] = {
	    {64, 64, 1, 1, true, false, 2}, {1, 1, 1, 10, false, true, 1}, {2, 1, 1, 1, true, false, 1},
	    {1, 5, 1, 1, true, false, 2},   {5, 1, 1, 1, true, false, 1},  {5, 5, 2, 1, true, false, 3},
	};
	for (const Row& r : rows)
	{
		SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << "x" << r.s);
		auto set = std::make_shared<SharedImageSet>();
		set->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, r.w, r.h, r.s, r.c)));
		if (r.image)
			EXPECT_EQ(ImageElement(set).dimension(), r.dimension);
		else
			EXPECT_EQ(
			    thrownMessage([&] { ImageElement e(set); }),
			    "ImageElement cannot be constructed from 0-D images. For images with a 1x1x1 size, please use VectorElement instead.");
		if (r.vector)
			EXPECT_EQ(VectorElement(set).dimension(), 1);
		else
			EXPECT_EQ(thrownMessage([&] { VectorElement e(set); }),
			          "VectorElement can only be constructed from 0-D images (1x1x1, potentially with multiple channels).");
	}

	// An empty set passes both constructors, since it has no image whose size could be checked. It
	// reports dimension 0 and batch size 0 and splits into nothing, whereas a null pointer is
	// rejected.
	auto empty = std::make_shared<SharedImageSet>();
	ImageElement image(empty);
	EXPECT_EQ(image.dimension(), 0);
	EXPECT_EQ(image.batchSize(), 0u);
	EXPECT_TRUE(image.split().empty());
	EXPECT_EQ(image.sis(), empty);
	EXPECT_EQ(VectorElement(empty).batchSize(), 0u);
	EXPECT_EQ(thrownMessage([] { ImageElement e(nullptr); }), "Input SharedImageSet must be valid.");
}

TEST(SISBasedElement, SetContentAcceptsImageSetsOnly)
{
	auto set = makeSet(2, 4, 4);
	ImageElement element(set);
	// The three rejected calls must leave the element holding its old set. A null passed to
	// setContent fails the type check and gets that message, while setSis reports the null itself.
	EXPECT_EQ(thrownMessage([&] { element.setContent(std::make_shared<KeypointSet>()); }), "Can only set content of type SharedImageSet");
	EXPECT_EQ(thrownMessage([&] { element.setContent(nullptr); }), "Can only set content of type SharedImageSet");
	EXPECT_EQ(thrownMessage([&] { element.setSis(nullptr); }), "Input SharedImageSet must be valid.");
	EXPECT_EQ(element.sis(), set);

	// The setters do not repeat the constructors' size rules.
	auto vectors = makeSet(3, 1, 1);
	element.setContent(vectors);
	EXPECT_EQ(element.sis(), vectors);
	EXPECT_EQ(element.batchSize(), 3u);
	EXPECT_EQ(element.content(), vectors);
}

TEST(SISBasedElement, SplitSharesImagesAndEmptiesTheElement)
{
	// The test keeps its own pointer to the set, so it can compare images after the element has
	// let go of it.
	auto set = makeSet(3, 64, 64);
	set->components().add(std::make_unique<TargetTag>());
	ImageElement element(set);
	ASSERT_EQ(element.dimension(), 2);
	ASSERT_EQ(element.batchSize(), 3u);

	auto parts = element.split();
	ASSERT_EQ(parts.size(), 3u);
	for (int i = 0; i < 3; ++i)
	{
		auto* part = dynamic_cast<ImageElement*>(parts[i].get());
		ASSERT_NE(part, nullptr);
		EXPECT_EQ(part->batchSize(), 1u);
		// Parts hold the same image objects as the source set, so writing pixels through a part
		// would also change the original. The tag is carried over to each part.
		EXPECT_EQ(part->sis()->getShared(0), set->getShared(i));
		EXPECT_TRUE(part->isTarget());
	}
	// Splitting makes the element drop its content, after which the accessors return null or zero.
	// The set itself is not modified and still has its three images.
	EXPECT_EQ(element.sis(), nullptr);
	EXPECT_EQ(element.content(), nullptr);
	EXPECT_EQ(element.batchSize(), 0u);
	EXPECT_EQ(element.dimension(), 0);
	EXPECT_EQ(set->size(), 3);
}

TEST(SISBasedElement, SplitCutsPerFrameSourceRecords)
{
	// With 4 records for 4 frames, part i receives only record i. With 3 records the counts differ
	// and no frame can be matched to a record, so each part keeps the full list of 3.
	for (int records : {4, 3})
	{
		SCOPED_TRACE(records);
		auto set = makeSet(4, 8, 8);
		set->components().add(std::make_unique<DataSourceComponent>(sources(records)));
		auto parts = ImageElement(set).splitToSIS();
		ASSERT_EQ(parts.size(), 4u);
		for (size_t i = 0; i < parts.size(); ++i)
		{
			const auto* s = parts[i]->components().get<DataSourceComponent>();
			ASSERT_NE(s, nullptr);
			if (records == 4)
			{
				ASSERT_EQ(s->sources().size(), 1u);
				EXPECT_EQ(s->sources()[0].filename, "file" + std::to_string(i));
			}
			else
				EXPECT_EQ(s->sources().size(), 3u);
		}
	}
}

TEST(SISBasedElement, StackJoinsFramesWithTheFirstSetsComponents)
{
	auto first = makeSet(2, 4, 4);
	auto second = makeSet(3, 4, 4);
	first->components().add(std::make_unique<TargetTag>());
	first->components().add(std::make_unique<DataSourceComponent>(sources(2)));
	second->components().add(std::make_unique<DataSourceComponent>(sources(1)));
	DatasetLicenseComponent::DatasetInfo dataset;
	dataset.name = "open";
	second->components().add(std::make_unique<DatasetLicenseComponent>(std::vector<DatasetLicenseComponent::DatasetInfo>{dataset}));

	auto stacked = ImageElement::stack({std::make_shared<ImageElement>(first), std::make_shared<ImageElement>(second)});
	ASSERT_EQ(stacked->batchSize(), 5u);
	EXPECT_EQ(stacked->sis()->getShared(0), first->getShared(0));
	// Index 4 of the result is frame 2 of the second set, because the first set contributes 2
	// frames (4 - 2 = 2).
	EXPECT_EQ(stacked->sis()->getShared(4), second->getShared(2));
	EXPECT_TRUE(stacked->isTarget());
	// Source records are concatenated, 2 + 1 = 3. The dataset record exists only on the second set
	// and must still reach the result, while the tag comes from the first.
	EXPECT_EQ(stacked->components().get<DataSourceComponent>()->sources().size(), 3u);
	ASSERT_NE(stacked->components().get<DatasetLicenseComponent>(), nullptr);
	EXPECT_EQ(stacked->components().get<DatasetLicenseComponent>()->datasets().size(), 1u);

	// Second first: not a target; the source component is always there, the licence only with records.
	auto plain =
	    VectorElement::stack({std::make_shared<VectorElement>(makeSet(1, 1, 1)), std::make_shared<VectorElement>(makeSet(2, 1, 1))});
	EXPECT_EQ(plain->batchSize(), 3u);
	EXPECT_FALSE(plain->isTarget());
	ASSERT_NE(plain->components().get<DataSourceComponent>(), nullptr);
	EXPECT_TRUE(plain->components().get<DataSourceComponent>()->sources().empty());
	EXPECT_EQ(plain->components().get<DatasetLicenseComponent>(), nullptr);
}

TEST(SISBasedElement, CloneCopiesPixelsOnlyForDeepCopy)
{
	auto set = makeSet(2, 4, 4);
	set->components().add(std::make_unique<TargetTag>());
	ImageElement element(set);

	auto deep = element.clone(CloneOptions::DeepCopy);
	auto* deepImages = dynamic_cast<ImageElement*>(deep.get());
	ASSERT_NE(deepImages, nullptr);
	ASSERT_EQ(deepImages->batchSize(), 2u);
	// Writing 99 into frame 1 of the copy must leave the original value 10 in place, which shows
	// that the pixels were duplicated.
	pixels(*deepImages->sis(), 1)[0] = 99;
	EXPECT_EQ(pixels(*set, 1)[0], 10);
	EXPECT_TRUE(deep->isTarget());

	// For image elements both options give a clone without images that still carries the tag.
	// ContainerOnly behaves differently for keypoints and boxes, where the frames are kept.
	for (auto options : {CloneOptions::EmptyCopy, CloneOptions::ContainerOnly})
	{
		auto empty = element.clone(options);
		EXPECT_EQ(empty->type(), ElementType::Image);
		EXPECT_EQ(empty->batchSize(), 0u);
		EXPECT_TRUE(empty->isTarget());
	}
}

// ---- keypoint and box elements -------------------------------------------------------------------------------

TEST(KeypointsElement, SplitMovesFramesIntoPartsWithoutComponents)
{
	// The tag is set on the set before it is moved into the element, so the element starts out as
	// a target.
	KeypointSet source(framesOfPoints(3));
	source.components().add(std::make_unique<TargetTag>());
	KeypointsElement element(std::move(source));
	ASSERT_TRUE(element.isTarget());

	auto parts = element.split();
	ASSERT_EQ(parts.size(), 3u);
	for (int i = 0; i < 3; ++i)
	{
		auto* part = dynamic_cast<KeypointsElement*>(parts[i].get());
		ASSERT_NE(part, nullptr);
		EXPECT_EQ(part->keypoints()->points, KeypointSet::Points{framesOfPoints(3)[i]});
		// Unlike image parts, keypoint parts start with no tag, so a caller that needs the target
		// status has to read it before splitting.
		EXPECT_FALSE(part->isTarget());
	}
	// The element gives up its set here as well, and its accessors fall back to null or zero.
	EXPECT_EQ(element.keypoints(), nullptr);
	EXPECT_EQ(element.content(), nullptr);
	EXPECT_EQ(element.dimension(), 0);
	EXPECT_EQ(element.batchSize(), 0u);
}

TEST(FrameSetElements, SplittingASharedSetLeavesTheOtherHolderWhole)
{
	// The set is held by two elements and by the test, so split may not move frames out of it. All
	// 3 frames must still be there for the other holder after the first element has been split.
	auto keypoints = std::make_shared<KeypointSet>(framesOfPoints(3));
	KeypointsElement a(keypoints);
	auto otherHolder = std::make_shared<KeypointsElement>(keypoints);
	EXPECT_EQ(a.split().size(), 3u);
	EXPECT_EQ(keypoints->points, framesOfPoints(3));
	EXPECT_EQ(otherHolder->batchSize(), 3u);

	auto boxes = std::make_shared<BoundingBoxSet>(BoundingBoxSet::Boxes{{{Box{V(1, 1, 1), V(2, 2, 2)}}}, {{Box{V(3, 3, 3), V(1, 1, 1)}}}});
	BoundingBoxElement b(boxes);
	auto parts = b.split();
	ASSERT_EQ(parts.size(), 2u);
	// Part 1 carries the centre of the second frame, and the shared box set still has the same
	// centre afterwards, so the frame was copied.
	EXPECT_EQ(static_cast<BoundingBoxElement*>(parts[1].get())->boxes()->boxes[0][0][0].center, V(3, 3, 3));
	EXPECT_EQ(boxes->boxes[0].size(), 1u);
	EXPECT_EQ(boxes->boxes[1][0][0].center, V(3, 3, 3));
}

TEST(FrameSetElements, DimensionRules)
{
	struct KeypointRow
	{
		KeypointSet::Points points;
		int dimension;
	};
	// Points that all have z = 0 give 2, and a single z of 0.5 is enough for 3. Without points the
	// result is 3, whereas a box set without boxes gives 0.
	const KeypointRow keypointRows[] = {
	    {{{{V(1, 2, 0)}}}, 2},
	    {{{{V(1, 2, 0), V(0, 0, 0.5)}}}, 3},
	    {{}, 3},
	};
	for (const auto& r : keypointRows)
		EXPECT_EQ(KeypointsElement(KeypointSet(r.points)).dimension(), r.dimension);

	struct BoxRow
	{
		BoundingBoxSet::Boxes boxes;
		int dimension;
	};
	// The first frame that contains boxes decides. In the third row that frame is flat, so the
	// result is 2 although the last frame has a box with depth 2. In the fourth row a flat and a
	// deep box share one list, and the deep one makes it 3. NaN is unequal to zero, so a NaN z
	// also gives 3.
	const BoxRow boxRows[] = {
	    {{}, 0},
	    {{{{}}, {}}, 0},
	    {{{{}}, {{Box{V(1, 1, 0), V(2, 2, 0)}}}, {{Box{V(1, 1, 4), V(2, 2, 2)}}}}, 2},
	    {{{{Box{V(1, 1, 0), V(2, 2, 0)}, Box{V(1, 1, 0), V(2, 2, 1)}}}}, 3},
	    {{{{Box{V(1, 1, std::nan("")), V(2, 2, 0)}}}}, 3},
	};
	for (const auto& r : boxRows)
		EXPECT_EQ(BoundingBoxElement(BoundingBoxSet(r.boxes)).dimension(), r.dimension);
}

TEST(FrameSetElements, StackCopiesFramesAndDropsComponents)
{
	auto a = std::make_shared<KeypointsElement>(KeypointSet(framesOfPoints(2)));
	auto b = std::make_shared<KeypointsElement>(KeypointSet(framesOfPoints(3)));
	a->tagAsTarget();
	auto stacked = KeypointsElement::stack({a, b});
	ASSERT_EQ(stacked->batchSize(), 5u);
	// Frame 3 of the result is frame 1 of b, as a contributes the first 2 frames.
	EXPECT_EQ(stacked->keypoints()->points[3], framesOfPoints(3)[1]);
	// Tagging a has no effect on the result, in contrast to image stacking, where the first
	// element's tag is kept. Both inputs also keep their frames.
	EXPECT_FALSE(stacked->isTarget());
	EXPECT_TRUE(stacked->components().empty());
	EXPECT_EQ(a->batchSize(), 2u);
	EXPECT_EQ(b->keypoints()->points, framesOfPoints(3));
	// With no input there is nothing to build from, and the result is null instead of an empty
	// element.
	EXPECT_EQ(KeypointsElement::stack({}), nullptr);

	// Boxes(2) creates two frames without any boxes; they still count towards the batch size.
	auto boxes = BoundingBoxElement::stack({std::make_shared<BoundingBoxElement>(BoundingBoxSet(BoundingBoxSet::Boxes(2)))});
	EXPECT_EQ(boxes->batchSize(), 2u);
}

TEST(FrameSetElements, CloneOptions)
{
	struct Row
	{
		CloneOptions options;
		size_t frames;
	};
	// ContainerOnly keeps both frames here, and only EmptyCopy drops them. The tag survives all
	// three options.
	const Row rows[] = {{CloneOptions::DeepCopy, 2}, {CloneOptions::EmptyCopy, 0}, {CloneOptions::ContainerOnly, 2}};
	for (const Row& r : rows)
	{
		SCOPED_TRACE(static_cast<int>(r.options));
		auto keypoints = std::make_shared<KeypointSet>(framesOfPoints(2));
		KeypointsElement element(keypoints);
		element.tagAsTarget();
		auto clone = element.clone(r.options);
		auto* typed = dynamic_cast<KeypointsElement*>(clone.get());
		ASSERT_NE(typed, nullptr);
		EXPECT_EQ(typed->batchSize(), r.frames);
		EXPECT_TRUE(typed->isTarget());
		EXPECT_NE(typed->keypoints(), keypoints);
		// EmptyCopy leaves no frame to index, so the write is limited to clones that have some.
		// The original point has to stay at (0,0,0), which shows that even ContainerOnly copies
		// the points.
		if (r.frames)
		{
			typed->keypoints()->points[0][0][0] = V(9, 9, 9);
			EXPECT_EQ(keypoints->points[0][0][0], V(0, 0, 0));
		}

		// The set is moved into a temporary element below, so it has to be rebuilt on each pass of
		// the loop.
		BoundingBoxSet boxes(BoundingBoxSet::Boxes{{{Box{}}}, {{Box{}}}});
		boxes.components().add(std::make_unique<TargetTag>());
		auto boxClone = BoundingBoxElement(std::move(boxes)).clone(r.options);
		EXPECT_EQ(boxClone->batchSize(), r.frames);
		EXPECT_TRUE(boxClone->isTarget());
	}
}

TEST(FrameSetElements, ConstructionAndSetterErrors)
{
	// The braces matter: with parentheses these statements would be parsed as function
	// declarations, and nothing would be constructed or thrown.
	EXPECT_EQ(thrownMessage([] { KeypointsElement e{std::shared_ptr<KeypointSet>()}; }), "Input KeypointSet must be valid.");
	EXPECT_EQ(thrownMessage([] { BoundingBoxElement e{std::shared_ptr<BoundingBoxSet>()}; }), "Input BoundingBoxSet must be valid.");

	auto boxes = std::make_shared<BoundingBoxSet>();
	BoundingBoxElement element(boxes);
	EXPECT_EQ(thrownMessage([&] { element.setBoxes(nullptr); }), "Input BoundingBoxSet must be valid.");
	EXPECT_EQ(thrownMessage([&] { element.setContent(std::make_shared<KeypointSet>()); }), "Can only set content of type BoundingBoxSet");
	// After both failed setters the element must still hold its original set.
	EXPECT_EQ(element.boxes(), boxes);

	KeypointsElement keypoints(KeypointSet{});
	EXPECT_EQ(thrownMessage([&] { keypoints.setContent(makeSet(1, 2, 2)); }), "Can only set content of type KeypointSet");
	auto replacement = std::make_shared<KeypointSet>(framesOfPoints(4));
	keypoints.setContent(replacement);
	EXPECT_EQ(keypoints.keypoints(), replacement);
	EXPECT_EQ(keypoints.type(), ElementType::Keypoint);
	EXPECT_EQ(element.type(), ElementType::BoundingBox);
}

TEST(KeypointsElement, FromAPointCloud)
{
	// Points are grouped by label in ascending order. The second point has label 1 and so comes
	// first, followed by the first point with label 2. Both groups land in a single frame, and the
	// name of the cloud is not carried over.
	PointCloud cloud({V(1, 0, 0), V(2, 0, 0)});
	cloud.setLabels({2, 1});
	cloud.setName("cloud");
	KeypointsElement element(cloud);
	EXPECT_EQ(element.batchSize(), 1u);
	EXPECT_EQ(element.keypoints()->points, (KeypointSet::Points{{{V(2, 0, 0)}, {V(1, 0, 0)}}}));
	EXPECT_EQ(element.keypoints()->name(), "");
}

// ---- tensor-set elements -------------------------------------------------------------------------------------

TEST(TensorSetElement, ConstructionAndAccess)
{
	auto tensor = std::make_shared<Tensor>(std::vector<size_t>{2, 3}, PixelType::Float, nullptr);
	TensorSetElement one(tensor);
	EXPECT_EQ(one.batchSize(), 1u);
	// The dimension of a tensor element is the order of its tensor: the shape {2, 3} has two axes.
	EXPECT_EQ(one.dimension(), 2);
	EXPECT_EQ(one.tensor(0), tensor);
	EXPECT_EQ(one.type(), ElementType::Tensor);

	TensorSetElement none;
	EXPECT_EQ(none.batchSize(), 0u);
	EXPECT_EQ(none.dimension(), 0);

	TensorSetElement three(std::make_shared<TensorSet>(std::vector<std::shared_ptr<Tensor>>{tensor, tensor, tensor}));
	Log::ScopedCapture capture;
	// Reading past the end returns null and logs the index and the size instead of throwing, so
	// callers have to check the pointer.
	EXPECT_EQ(three.tensor(5), nullptr);
	EXPECT_TRUE(capture->contains("Accessing TensorSet out of bounds: 5/3", Log::Error));

	// A null set and a null single tensor produce the same message, so the text does not tell
	// which constructor was used.
	EXPECT_EQ(thrownMessage([] { TensorSetElement e{std::shared_ptr<TensorSet>()}; }), "Input Tensor must be valid.");
	EXPECT_EQ(thrownMessage([] { TensorSetElement e{std::shared_ptr<Tensor>()}; }), "Input Tensor must be valid.");
	EXPECT_EQ(thrownMessage([&] { one.setContent(std::make_shared<BoundingBoxSet>()); }), "Can only set content of type Tensor");
	EXPECT_EQ(one.tensor(0), tensor);
}

TEST(TensorSetElement, SplitCloneAndStackShareTensors)
{
	auto a = std::make_shared<Tensor>(std::vector<size_t>{1}, PixelType::UByte, nullptr);
	auto b = std::make_shared<Tensor>(std::vector<size_t>{1}, PixelType::UByte, nullptr);
	auto set = std::make_shared<TensorSet>(std::vector<std::shared_ptr<Tensor>>{a, b});
	TensorSetElement element(set);
	element.tagAsTarget();

	// Splitting leaves a tensor element intact: it keeps its set and both tensors, while image and
	// keypoint elements are emptied. The parts share the tensors and inherit the tag.
	auto parts = element.split();
	ASSERT_EQ(parts.size(), 2u);
	EXPECT_EQ(static_cast<TensorSetElement*>(parts[1].get())->tensor(0), b);
	EXPECT_TRUE(parts[0]->isTarget());
	EXPECT_EQ(element.tensorSet(), set);
	EXPECT_EQ(element.batchSize(), 2u);

	auto deep = element.clone(CloneOptions::DeepCopy);
	// DeepCopy creates a new TensorSet but shares the tensors in it, so the 7 written through the
	// clone appears in the original tensor. Code that needs independent data cannot rely on this
	// option.
	static_cast<TensorSetElement*>(deep.get())->tensor(0)->bytePtr()[0] = 7;
	EXPECT_EQ(a->bytePtr()[0], 7);
	EXPECT_TRUE(deep->isTarget());
	EXPECT_NE(static_cast<TensorSetElement*>(deep.get())->tensorSet(), set);

	auto first = std::make_shared<TensorSetElement>(a);
	first->tagAsTarget();
	auto stacked = TensorSetElement::stack({first, std::make_shared<TensorSetElement>(b), std::make_shared<TensorSetElement>(a)});
	ASSERT_EQ(stacked->batchSize(), 3u);
	EXPECT_EQ(stacked->tensor(1), b);
	EXPECT_EQ(stacked->tensor(2), a);
	EXPECT_TRUE(stacked->isTarget());

	// Each input has to hold exactly one tensor. A set of two and a set of none are both refused
	// with the same message, which accounts for the count of 2.
	Log::ScopedCapture capture;
	EXPECT_EQ(TensorSetElement::stack({first, std::make_shared<TensorSetElement>(set)}), nullptr);
	EXPECT_EQ(TensorSetElement::stack({std::make_shared<TensorSetElement>()}), nullptr);
	EXPECT_EQ(capture->count("Stack not possible when sets have multiple elements"), 2);
	EXPECT_EQ(capture->entries()[0].category, "ML");
	EXPECT_EQ(TensorSetElement::stack({}), nullptr);
}

// ---- element stacking dispatcher -----------------------------------------------------------------------------

TEST(DataElementStack, DispatchesByKind)
{
	EXPECT_EQ(DataElement::stack({}), nullptr);

	// The result has the base type, so the cast is what proves that the image version was chosen.
	// The 1 + 2 frames give a batch of 3.
	auto stacked = DataElement::stack({std::make_shared<ImageElement>(makeSet(1, 4, 4)), std::make_shared<ImageElement>(makeSet(2, 4, 4))});
	ASSERT_NE(dynamic_cast<ImageElement*>(stacked.get()), nullptr);
	EXPECT_EQ(stacked->batchSize(), 3u);

	auto keypoints = DataElement::stack({std::make_shared<KeypointsElement>(KeypointSet(framesOfPoints(1)))});
	EXPECT_NE(dynamic_cast<KeypointsElement*>(keypoints.get()), nullptr);

	Log::ScopedCapture capture;
	// Both kinds wrap image sets, yet an image and a vector element do not stack together. The
	// refusal returns null and writes exactly one log entry.
	EXPECT_EQ(DataElement::stack({std::make_shared<ImageElement>(makeSet(1, 4, 4)), std::make_shared<VectorElement>(makeSet(1, 1, 1))}),
	          nullptr);
	ASSERT_EQ(capture->entries().size(), 1u);
	EXPECT_EQ(capture->entries()[0].message, "Cannot stack elements of different types");
	EXPECT_EQ(capture->entries()[0].category, "ML.DataElement");
}
