/*
 * Exercises how DataItem batches are combined and taken apart: stacking joins items along the
 * frame axis, splitting yields one item per frame, merging unites the fields of several items, and
 * appending adds frames to an existing item. Each test builds items with the helpers below, runs
 * an operation and checks keys, frame counts, components and element identity. Stack, split and
 * merge consume their input, so pointers needed for identity checks are fetched before the items
 * are moved. Failures show up as a DataItemException, whose text itemError returns, or as log
 * entries, for which a Log::ScopedCapture has to exist before the call under test.
 */
#include "ml/fixtures/DataModelTestUtils.h"
#include "host/core/Log.h"
#include "ml/DataItem.h"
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

namespace
{
	// Each frame holds one channel with one point whose x coordinate is x plus the frame number,
	// so a frame can be recognised after it has moved: keypoints(3, 100) gives x = 100, 101, 102.
	// Zero frames give an empty set.
	KeypointSet keypoints(size_t frames, double x = 0)
	{
		KeypointSet::Points p;
		for (size_t f = 0; f < frames; ++f)
			p.push_back({{V(x + f, 0, 0)}});
		return KeypointSet(p);
	}

	/// An item with an image field and a keypoints field of the same frame count, optionally in the other order.
	DataItem imageAndPoints(int frames, bool reversed = false, double x = 0)
	{
		DataItem item;
		if (reversed)
			item.set("points", keypoints(frames, x));
		item.set("image", makeSet(frames, 4, 4));
		if (!reversed)
			item.set("points", keypoints(frames, x));
		return item;
	}

	// Takes the items by value, so callers pass a temporary or move a named item in. The vector is
	// filled by push_back because a braced initializer list would copy its elements.
	std::vector<DataItem> list(DataItem a, DataItem b)
	{
		std::vector<DataItem> items;
		items.push_back(std::move(a));
		items.push_back(std::move(b));
		return items;
	}

	// Runs f and returns the message of the DataItemException it throws. Any other exception type
	// passes through and fails the test, and the placeholder text makes a missing exception appear
	// as an ordinary string mismatch.
	template <typename F> std::string itemError(F&& f)
	{
		try
		{
			f();
		}
		catch (const DataItemException& e)
		{
			return e.what();
		}
		return "<nothing thrown>";
	}

	// Keeps the iteration order of elements(), for checks where field order counts; fields() is
	// compared as an unordered set and can't show it.
	std::vector<std::string> itemKeys(const DataItem& item)
	{
		std::vector<std::string> out;
		for (const auto& [key, element] : item.elements())
			out.push_back(key);
		return out;
	}
} // namespace

// ---- stack ---------------------------------------------------------------------------------------------------------

TEST(DataItemStack, NoneOrOneItem)
{
	EXPECT_TRUE(DataItem::stack({}).empty());

	DataItem one = imageAndPoints(2);
	one.setName("one");
	one.components().add(std::make_unique<InversionComponent>());
	// The address is taken before the item is moved away; finding it again in the result proves
	// that the element itself was handed over, not a copy.
	DataElement* image = one.get("image");
	std::vector<DataItem> items;
	items.push_back(std::move(one));
	DataItem result = DataItem::stack(std::move(items));
	EXPECT_EQ(itemKeys(result), (std::vector<std::string>{"image", "points"}));
	EXPECT_EQ(result.get("image"), image);
	// A lone item passes on its fields but not its components or its name. Splitting a one-frame
	// item, tested further down, keeps both.
	EXPECT_TRUE(result.components().empty());
	EXPECT_EQ(result.name(), "ML.DataItem");
}

TEST(DataItemStack, JoinsFramesInItemOrderWithTheFirstItemsComponents)
{
	DataItem first = imageAndPoints(2, false, 0);
	first.components().add(std::make_unique<InversionComponent>());
	// The second item holds its fields in the opposite order, so the join has to match them by key
	// and not by position. Its x offset of 100 marks its frame.
	DataItem second = imageAndPoints(1, true, 100);
	second.components().add(std::make_unique<PaddingDoneDataComponent>());
	auto secondImage = second.get<SISBasedElement>("image")->sis()->getShared(0);

	DataItem stacked = DataItem::stack(list(std::move(first), std::move(second)));
	EXPECT_EQ(stacked.fields(), (std::unordered_set<std::string>{"image", "points"}));
	EXPECT_EQ(stacked.batchSize(), 3u);
	// Index 2 is the second item's frame 0, placed after the first item's two frames. The image is
	// the same shared object as before stacking, so its pixels were not copied.
	EXPECT_EQ(stacked.get<SISBasedElement>("image")->sis()->getShared(2), secondImage);
	EXPECT_EQ(stacked.get<KeypointsElement>("points")->keypoints()->points[2][0][0], V(100, 0, 0));
	EXPECT_NE(stacked.components().get<InversionComponent>(), nullptr);
	// The second item's component is dropped: stacking does not unite components the way merging
	// does.
	EXPECT_EQ(stacked.components().get<PaddingDoneDataComponent>(), nullptr);
}

TEST(DataItemStack, Rejections)
{
	// Two frames in `image` and `points` against three in `extra`.
	DataItem inconsistent = imageAndPoints(2);
	inconsistent.set("extra", makeSet(3, 4, 4));
	DataItem single;
	single.set("image", makeSet(1, 4, 4));
	DataItem twoFields = imageAndPoints(1);
	// Both items are consistent in themselves, one frame each, so the differing field sets are
	// what gets reported.
	EXPECT_EQ(itemError([&] { DataItem::stack(list(std::move(single), std::move(twoFields))); }),
	          "Cannot stack items with different fields");
	// These items differ in their fields as well, since `extra` is in the first one alone. The
	// batch size message shows that each item's consistency is checked before the fields are
	// compared.
	EXPECT_EQ(itemError([&] { DataItem::stack(list(std::move(inconsistent), imageAndPoints(1))); }),
	          "Cannot stack items with an inconsistent batch size.");

	// The same field holding different element kinds never yields an item with an empty field.
	DataItem image;
	image.set("x", makeSet(1, 4, 4));
	DataItem vector;
	// A set of 1 × 1 images is held as a vector element and a set of 4 × 4 images as an image
	// element, so the key `x` names two different kinds.
	vector.set("x", makeSet(1, 1, 1));
	Log::ScopedCapture capture;
	EXPECT_THROW(DataItem::stack(list(std::move(image), std::move(vector))), DataItemException);
	EXPECT_TRUE(capture->contains("Cannot stack elements of different types", Log::Error));
}

// ---- split ---------------------------------------------------------------------------------------------------------

TEST(DataItemSplit, OneItemPerFrameWithCopiesOfTheComponents)
{
	DataItem item = imageAndPoints(3);
	// One tensor stands for all three frames, so each part can be compared with the same pointer.
	auto tensor = std::make_shared<Tensor>(std::vector<size_t>{2}, PixelType::UByte, nullptr);
	item.set("tensors", std::make_shared<TensorSet>(std::vector<std::shared_ptr<Tensor>>{tensor, tensor, tensor}));
	item.components().add(std::make_unique<InversionComponent>());
	// Keeps the original image set alive past the move, so that frame 0 of part i can be compared
	// with frame i of the source.
	auto images = item.get<SISBasedElement>("image")->sis();

	std::vector<DataItem> parts = DataItem::split(std::move(item));
	ASSERT_EQ(parts.size(), 3u);
	for (size_t i = 0; i < 3; ++i)
	{
		EXPECT_EQ(parts[i].batchSize(), 1u);
		EXPECT_EQ(parts[i].fields(), (std::unordered_set<std::string>{"image", "points", "tensors"}));
		EXPECT_EQ(parts[i].get<SISBasedElement>("image")->sis()->getShared(0), images->getShared(static_cast<int>(i)));
		EXPECT_EQ(parts[i].get<KeypointsElement>("points")->keypoints()->points[0][0][0], V(double(i), 0, 0));
		EXPECT_EQ(parts[i].get<TensorSetElement>("tensors")->tensor(0), tensor);
		EXPECT_NE(parts[i].components().get<InversionComponent>(), nullptr);
	}
	// Each part owns its own component object; sharing one would let a change to one part affect
	// the others.
	EXPECT_NE(parts[0].components().get<InversionComponent>(), parts[1].components().get<InversionComponent>());
}

TEST(DataItemSplit, TrivialCasesAndRejection)
{
	DataItem one = imageAndPoints(1);
	one.setName("one");
	one.components().add(std::make_unique<InversionComponent>());
	// With a single frame there is nothing to divide: the item comes back with its name, its
	// components and the very same element object.
	DataElement* image = one.get("image");
	std::vector<DataItem> parts = DataItem::split(std::move(one));
	ASSERT_EQ(parts.size(), 1u);
	EXPECT_EQ(parts[0].name(), "one");
	EXPECT_EQ(parts[0].get("image"), image);
	EXPECT_NE(parts[0].components().get<InversionComponent>(), nullptr);

	// An item without fields, like one whose fields all have zero frames, gives an empty vector
	// and not a vector holding one empty item.
	EXPECT_TRUE(DataItem::split(DataItem()).empty());
	DataItem zeros;
	zeros.set("a", keypoints(0));
	zeros.set("b", std::make_shared<TensorSet>());
	EXPECT_TRUE(DataItem::split(std::move(zeros)).empty());

	DataItem inconsistent = imageAndPoints(2);
	// Replaces the existing `points` field, leaving two image frames against three keypoint
	// frames.
	inconsistent.set("points", keypoints(3));
	EXPECT_EQ(itemError([&] { DataItem::split(std::move(inconsistent)); }),
	          "Cannot split data item whose elements have an inconsistent batch size.");
	// The item is still usable after the exception although it was passed with std::move. The
	// consistency check therefore has to come before anything is taken out of the item.
	EXPECT_EQ(inconsistent.get("image")->batchSize(), 2u);
}

TEST(DataItemSplit, ALeadingFieldWithoutFramesIsLeftOut)
{
	DataItem item;
	// Zero frames in the first field must neither set the batch size to 0 nor count as a mismatch:
	// the two image frames decide, and the parts have no `empty` key.
	item.set("empty", keypoints(0));
	item.set("image", makeSet(2, 4, 4));
	std::vector<DataItem> parts = DataItem::split(std::move(item));
	ASSERT_EQ(parts.size(), 2u);
	EXPECT_EQ(itemKeys(parts[1]), std::vector<std::string>{"image"});
}

// ---- merge ---------------------------------------------------------------------------------------------------------

TEST(DataItemMerge, FieldsInItemOrderAndComponentsOfAll)
{
	DataItem ab;
	ab.set("a", makeSet(2, 4, 4));
	ab.set("b", keypoints(2));
	ab.components().add(std::make_unique<InversionComponent>());
	DataItem c;
	c.set("c", makeSet(2, 1, 1));
	c.components().add(std::make_unique<PaddingDoneDataComponent>());
	DataElement* a = ab.get("a");

	// Both items have two frames, so the merge has no reason to warn and the capture must stay
	// empty.
	Log::ScopedCapture capture;
	DataItem merged = DataItem::merge(list(std::move(ab), std::move(c)));
	EXPECT_EQ(itemKeys(merged), (std::vector<std::string>{"a", "b", "c"}));
	EXPECT_EQ(merged.get("a"), a);
	EXPECT_NE(merged.components().get<InversionComponent>(), nullptr);
	EXPECT_NE(merged.components().get<PaddingDoneDataComponent>(), nullptr);
	EXPECT_TRUE(capture->entries().empty());

	EXPECT_TRUE(DataItem::merge({}).empty());
	// Unlike stacking, merging a single item keeps its name.
	DataItem single;
	single.setName("single");
	std::vector<DataItem> items;
	items.push_back(std::move(single));
	EXPECT_EQ(DataItem::merge(std::move(items)).name(), "single");
}

TEST(DataItemMerge, BatchChecksOnlyWarnAndDuplicatesThrow)
{
	// One capture spans both merges below, so its entries add up; each message is counted
	// separately for that reason.
	Log::ScopedCapture capture;
	DataItem two;
	two.set("a", makeSet(2, 4, 4));
	DataItem three;
	three.set("b", makeSet(3, 4, 4));
	DataItem merged = DataItem::merge(list(std::move(two), std::move(three)));
	EXPECT_EQ(merged.elements().size(), 2u);
	EXPECT_EQ(capture->count("Merging items with different batch sizes."), 1);

	DataItem inconsistent = imageAndPoints(2);
	// Two image frames against one keypoint frame within the same item, merged with an item that
	// has no fields. This is a warning of its own, apart from the one for sizes that differ
	// between items.
	inconsistent.set("points", keypoints(1));
	DataItem::merge(list(std::move(inconsistent), DataItem()));
	EXPECT_EQ(capture->count("Merging items with an inconsistent batch sizes."), 1);
	for (const auto& e : capture->entries())
		EXPECT_EQ(e.level, Log::Warning);

	DataItem a1, a2;
	a1.set("a", makeSet(1, 4, 4));
	a2.set("a", makeSet(1, 4, 4));
	// A duplicate key stops the merge, where mismatched batch sizes merely warn: one of the two
	// elements would otherwise be lost.
	EXPECT_EQ(itemError([&] { DataItem::merge(list(std::move(a1), std::move(a2))); }), "Key 'a' already present");
}

// ---- append --------------------------------------------------------------------------------------------------------

TEST(DataItemAppend, AppendsEveryFrameOfEveryKind)
{
	// The keypoints differ from frame to frame, the boxes are all centred at x, and each frame
	// gets its own tensor object, so tensors can be told apart by pointer.
	auto build = [](int frames, double x)
	{
		DataItem item = imageAndPoints(frames, false, x);
		item.set("boxes",
		         BoundingBoxSet(BoundingBoxSet::Boxes(static_cast<size_t>(frames), BoundingBoxSet::Frame{{Box{V(x, 0, 0), V(1, 1, 1)}}})));
		std::vector<std::shared_ptr<Tensor>> tensors;
		for (int i = 0; i < frames; ++i)
			tensors.push_back(std::make_shared<Tensor>(std::vector<size_t>{1}, PixelType::UByte, nullptr));
		item.set("tensors", std::make_shared<TensorSet>(tensors));
		return item;
	};
	DataItem target = build(1, 0);
	const DataItem source = build(3, 100);
	EXPECT_TRUE(target.append(source));
	EXPECT_EQ(target.batchSize(), 4u);
	// The target had one frame, so its frame 3 is source frame 2, with x = 100 + 2 = 102.
	EXPECT_EQ(target.get<KeypointsElement>("points")->keypoints()->points[3][0][0], V(102, 0, 0));
	EXPECT_EQ(target.get<BoundingBoxElement>("boxes")->boxes()->boxes[2][0][0].center, V(100, 0, 0));
	EXPECT_EQ(target.get<TensorSetElement>("tensors")->tensor(3), source.get<TensorSetElement>("tensors")->tensor(2));
	EXPECT_EQ(source.batchSize(), 3u);

	// Image frames are shared with the source, keypoint frames are copies.
	pixels(*target.get<SISBasedElement>("image")->sis(), 1)[0] = 77;
	// Target frame 1 is source frame 0, so the value written through the target has to appear
	// here.
	EXPECT_EQ(pixels(*source.get<SISBasedElement>("image")->sis(), 0)[0], 77);
	target.get<KeypointsElement>("points")->keypoints()->points[1][0][0] = V(-1, -1, -1);
	EXPECT_EQ(source.get<KeypointsElement>("points")->keypoints()->points[0][0][0], V(100, 0, 0));

	// A target without fields accepts any frame and stays empty.
	DataItem noFields;
	EXPECT_TRUE(noFields.appendFrame(source, 2));
	EXPECT_TRUE(noFields.empty());
}

TEST(DataItemAppend, EmptySourceAppendsNothingAndExtraSourceFieldsAreIgnored)
{
	DataItem target = imageAndPoints(2);
	// The target's fields are absent from this source, yet the call succeeds: with zero frames to
	// add, no field is looked up.
	EXPECT_TRUE(target.append(DataItem()));
	EXPECT_EQ(target.batchSize(), 2u);

	DataItem source = imageAndPoints(1);
	source.set("extra", makeSet(1, 4, 4));
	// The target's fields decide what is copied. A field found in the source alone is skipped,
	// while one found in the target alone is an error, as the next test shows.
	EXPECT_TRUE(target.appendFrame(source, 0));
	EXPECT_EQ(itemKeys(target), (std::vector<std::string>{"image", "points"}));
	EXPECT_EQ(target.batchSize(), 3u);
}

TEST(DataItemAppend, FailuresLogAndChangeNothing)
{
	const DataItem source = imageAndPoints(2);
	DataItem wrongKind;
	wrongKind.set("image", makeSet(1, 1, 1));
	// This field would accept a keypoint frame from the source, so the item is refused for its
	// `image` field alone.
	wrongKind.set("points", keypoints(1));
	DataItem missing;
	missing.set("absent", makeSet(1, 4, 4));

	struct Row
	{
		const char* name;
		DataItem* target;
		int index;
		std::string message;
	};
	// Shared by two rows and by the last check. That works because a refused append leaves the
	// item at one frame.
	DataItem valid = imageAndPoints(1);
	// The source has two frames, so 0 and 1 are the valid indices; the rows try the nearest value
	// on either side, -1 and 2.
	const Row rows[] = {
	    {"missing field", &missing, 0, "Source item doesn't contain field `absent`"},
	    {"kind mismatch", &wrongKind, 0, "Source element `image` is of type `Image`, while target element is of type `Vector`"},
	    {"negative index", &valid, -1, "Frame index -1 is greater or equal than the `image` element size: 2"},
	    {"index equal to the size", &valid, 2, "Frame index 2 is greater or equal than the `image` element size: 2"},
	};
	for (const Row& r : rows)
	{
		SCOPED_TRACE(r.name);
		// A fresh capture for each row allows the check for exactly one entry.
		Log::ScopedCapture capture;
		const auto before = r.target->batchSize();
		EXPECT_FALSE(r.target->appendFrame(source, r.index));
		ASSERT_EQ(capture->entries().size(), 1u);
		EXPECT_EQ(capture->entries()[0].message, r.message);
		EXPECT_EQ(capture->entries()[0].category, "ML.DataItem");
		EXPECT_EQ(capture->entries()[0].level, Log::Error);
		EXPECT_EQ(r.target->batchSize(), before);
	}

	Log::ScopedCapture capture;
	DataItem inconsistentSource = imageAndPoints(2);
	inconsistentSource.set("points", keypoints(1));
	// Frame 0 exists in both source fields, but the whole append is refused up front, so the
	// target does not even gain that frame.
	EXPECT_FALSE(valid.append(inconsistentSource));
	EXPECT_TRUE(capture->contains("Source item has inconsistent batch size.", Log::Error));
	EXPECT_EQ(valid.batchSize(), 1u);
}
