/*
 * Covers the item that maps string keys to data elements, along with the insertion-ordered map
 * beneath it. Elements enter through set(), which picks the element class, compares batch sizes
 * and signals the new content; writing to elements() directly skips those steps, and some tests
 * use this to build states without warnings. Further cases cover typed lookup, removal, aggregate
 * batch size and dimension, comparison, cloning and moving. The last one treats the item as a host
 * data object, with children, bounds and a matrix.
 */
#include "ml/fixtures/DataModelTestUtils.h"
#include "host/core/Log.h"
#include "ml/DataItem.h"
#include "ml/support/Exceptions.h"
#include "ml/components/InversionComponent.h"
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
	// This is only the tail of the message, since the key name comes before it. Counting matches
	// it as a substring, so one constant serves for every key.
	const char* const kBatchWarning = "with a different batch size than the present elements, which may lead to unexpected behavior.";

	std::vector<std::string> keys(const DataItem& item)
	{
		std::vector<std::string> out;
		for (const auto& [key, element] : item.elements())
			out.push_back(key);
		return out;
	}

	std::shared_ptr<DataElement> image(int frames, int size = 4)
	{
		return std::make_shared<ImageElement>(makeSet(frames, size, size));
	}

	// Each frame has one list with the single point (1,2,3). Zero frames are allowed, which the
	// batch size table uses.
	std::shared_ptr<DataElement> keypointFrames(size_t frames)
	{
		return std::make_shared<KeypointsElement>(KeypointSet(KeypointSet::Points(frames, KeypointSet::Frame{{V(1, 2, 3)}})));
	}
} // namespace

TEST(OrderedMap, KeepsInsertionOrderAndFirstMatchWins)
{
	OrderedMap<std::string, int> map;
	map["b"] = 1;
	map["a"] = 2;
	map["b"] = 3;
	map.insert({"c", 4});
	map.insert({"a", 5});
	std::vector<std::pair<std::string, int>> entries(map.begin(), map.end());
	// A repeated key keeps its first position and takes the latest value. Here insert() overwrites
	// as well, unlike std::map::insert, so a ends up as 5 and still precedes c.
	EXPECT_EQ(entries, (std::vector<std::pair<std::string, int>>{{"b", 3}, {"a", 5}, {"c", 4}}));
	EXPECT_EQ(map.count("a"), 1u);
	EXPECT_EQ(map.count("z"), 0u);
	EXPECT_EQ(map.at("c"), 4);
	try
	{
		map.at("z");
		FAIL();
	}
	catch (const std::out_of_range& e)
	{
		EXPECT_STREQ(e.what(), "Key not found in OrderedMap");
	}
	map.erase("b");
	EXPECT_EQ(map.size(), 2u);
	EXPECT_EQ(map.begin()->first, "a");
}

TEST(DataItemSet, ReplacesInPlaceAppendsNewKeysAndSignals)
{
	DataItem item;
	EXPECT_EQ(item.name(), "ML.DataItem");
	std::vector<Data*> added;
	item.signalDataAdded.connect([&](Data* d) { added.push_back(d); });

	auto a = image(2);
	item.set("image", a);
	item.set("label", image(2));
	auto replacement = image(2);
	item.set("image", replacement);
	EXPECT_EQ(keys(item), (std::vector<std::string>{"image", "label"}));
	EXPECT_EQ(item.get("image"), replacement.get());
	// The signal passes the element's content, not the element, and a replacement emits it again.
	// Three calls to set() give three entries.
	EXPECT_EQ(added, (std::vector<Data*>{a->content().get(), item.get("label")->content().get(), replacement->content().get()}));

	try
	{
		item.set("x", std::shared_ptr<DataElement>());
		FAIL();
	}
	catch (const DataItemException& e)
	{
		EXPECT_STREQ(e.what(), "Can not add invalid Element.");
	}
	// The rejected null element must not leave an empty slot under its key.
	EXPECT_EQ(item.elements().size(), 2u);
}

TEST(DataItemSet, BatchSizeWarning)
{
	Log::ScopedCapture capture;
	DataItem item;
	item.set("only", image(2));
	// Going from 2 to 3 frames is silent here, because the item has no other element to disagree
	// with.
	item.set("only", image(3));
	EXPECT_EQ(capture->count(kBatchWarning), 0);

	item.set("second", image(1));
	ASSERT_EQ(capture->count(kBatchWarning), 1);
	// The mismatch of 1 frame against 3 only produces a warning; the element is stored anyway.
	EXPECT_TRUE(item.contains("second"));
	const auto e = capture->entries().back();
	EXPECT_EQ(e.message, std::string("Adding Element 'second' ") + kBatchWarning);
	EXPECT_EQ(e.category, "ML.DataItem");
	EXPECT_EQ(e.level, Log::Warning);

	// Replacing the first entry compares with the element it replaces.
	item.set("only", image(3));
	EXPECT_EQ(capture->count(kBatchWarning), 1);

	// Construction from a map goes through set() as well.
	DataItem fromMap(DataItem::ElementMap{{"a", image(1)}, {"b", image(2)}});
	EXPECT_EQ(capture->count(kBatchWarning), 2);
	EXPECT_EQ(keys(fromMap), (std::vector<std::string>{"a", "b"}));
}

TEST(DataItemSet, ImageSetsBecomeImagesOrVectors)
{
	struct Row
	{
		int w, h, s, c;
		ElementType type;
	};
	// The spatial size alone decides: 1x1x1 becomes a vector with 1 or 7 channels, while a second
	// slice already makes it an image.
	const Row rows[] = {{1, 1, 1, 1, ElementType::Vector},
	                    {1, 1, 1, 7, ElementType::Vector},
	                    {1, 1, 2, 1, ElementType::Image},
	                    {8, 8, 1, 1, ElementType::Image}};
	for (const Row& r : rows)
	{
		DataItem item;
		item.set("x", makeSet(2, r.w, r.h, r.s, r.c));
		ASSERT_TRUE(item.contains("x"));
		EXPECT_EQ(item.get("x")->type(), r.type);
	}

	Log::ScopedCapture capture;
	DataItem item;
	// Empty and null image sets are logged and skipped without an exception, so a caller notices
	// only by checking for the key. Null keypoint sets and tensors throw instead.
	item.set("empty", std::make_shared<SharedImageSet>());
	item.set("null", std::shared_ptr<SharedImageSet>());
	EXPECT_TRUE(item.empty());
	ASSERT_EQ(capture->count("SharedImageSet is invalid or empty"), 2);
	EXPECT_EQ(capture->entries()[0].category, "DataItem");

	// Images that disagree with the class chosen by the focus image.
	auto mixed = makeSet(1, 4, 4);
	mixed->add(makeImage(1, 1));
	// The 1x1 image does not fit the image element chosen for the 4x4 one, and the exception must
	// leave no entry behind.
	EXPECT_THROW(item.set("mixed", mixed), DataElementException);
	EXPECT_FALSE(item.contains("mixed"));
}

TEST(DataItemSet, TypedOverloadsShareOrCopy)
{
	DataItem item;
	auto sharedKeypoints = std::make_shared<KeypointSet>();
	// A shared pointer is stored as it is, so the item and the caller edit the same set. An lvalue
	// is copied, and an rvalue is moved from, which leaves the source with size 0.
	item.set("shared", sharedKeypoints);
	EXPECT_EQ(item.get<KeypointsElement>("shared")->keypoints(), sharedKeypoints);

	KeypointSet points(KeypointSet::Points{{{V(1, 0, 0)}}});
	item.set("copied", points);
	item.get<KeypointsElement>("copied")->keypoints()->points[0][0][0] = V(5, 5, 5);
	EXPECT_EQ(points.points[0][0][0], V(1, 0, 0));
	item.set("moved", std::move(points));
	EXPECT_EQ(item.get<KeypointsElement>("moved")->batchSize(), 1u);
	EXPECT_EQ(points.size(), 0);

	BoundingBoxSet boxes(BoundingBoxSet::Boxes(3));
	// The copy has to come first, because the next call moves the frames out of the same variable.
	item.set("boxes", boxes);
	item.set("movedBoxes", std::move(boxes));
	EXPECT_EQ(item.get<BoundingBoxElement>("boxes")->batchSize(), 3u);
	EXPECT_EQ(item.get<BoundingBoxElement>("movedBoxes")->batchSize(), 3u);

	auto tensor = std::make_shared<Tensor>(std::vector<size_t>{2}, PixelType::UByte, nullptr);
	TensorSet tensors(tensor);
	item.set("tensors", tensors);
	// Passing a TensorSet by value creates a new set object, but the tensors in it remain shared.
	EXPECT_NE(item.get<TensorSetElement>("tensors")->tensorSet().get(), &tensors);
	EXPECT_EQ(item.get<TensorSetElement>("tensors")->tensor(0), tensor);
	item.set("sharedTensor", tensor);
	EXPECT_EQ(item.get<TensorSetElement>("sharedTensor")->tensor(0), tensor);

	Tensor value({1}, PixelType::UByte, nullptr);
	item.set("tensorCopy", std::move(value));
	// The source tensor still reports order 1 after std::move, and the item holds a different
	// Tensor object.
	EXPECT_EQ(value.order(), 1u);
	EXPECT_NE(item.get<TensorSetElement>("tensorCopy")->tensor(0).get(), &value);
	EXPECT_THROW(item.set("null", std::shared_ptr<KeypointSet>()), DataElementException);
	EXPECT_THROW(item.set("null", std::shared_ptr<Tensor>()), DataElementException);
	EXPECT_FALSE(item.contains("null"));
}

TEST(DataItemLookup, TypedGetPopAndClear)
{
	DataItem item;
	item.set("image", image(1));
	item.set("vector", makeSet(1, 1, 1));
	item.set("points", keypointFrames(1));

	// Typed lookup accepts a base class, so image and vector elements are both found as
	// SISBasedElement. A wrong type and a missing key both give null and cannot be told apart.
	EXPECT_NE(item.get<SISBasedElement>("image"), nullptr);
	EXPECT_NE(item.get<SISBasedElement>("vector"), nullptr);
	EXPECT_EQ(item.get<KeypointsElement>("image"), nullptr);
	EXPECT_EQ(item.get<TensorSetElement>("missing"), nullptr);
	EXPECT_EQ(item.get("missing"), nullptr);
	EXPECT_EQ(item.getIfOnly<ImageElement>(), item.get("image"));
	// The alias refers to the same element object, so there is still only one image element to
	// return. A second, distinct image makes the answer ambiguous, and the result becomes null.
	item.elements()["alias"] = item.elements().at("image");
	EXPECT_EQ(item.getIfOnly<ImageElement>(), item.get("image"));
	item.set("image2", image(1));
	EXPECT_EQ(item.getIfOnly<ImageElement>(), nullptr);

	int removed = 0;
	Data* removedContent = nullptr;
	item.signalDataRemoved.connect(
	    [&](Data* d)
	    {
		    ++removed;
		    removedContent = d;
		    EXPECT_TRUE(item.contains("points")); // emitted before the key leaves the map
	    });
	EXPECT_EQ(item.pop("missing"), nullptr);
	EXPECT_EQ(removed, 0);
	// The content pointer has to be read before pop(), since the key is gone afterwards.
	Data* pointsContent = item.get("points")->content().get();
	auto popped = item.pop("points");
	ASSERT_NE(popped, nullptr);
	EXPECT_EQ(removed, 1);
	EXPECT_EQ(removedContent, pointsContent);
	EXPECT_FALSE(item.contains("points"));

	item.clear();
	// clear() empties the item without emitting the removal signal; the count stays at 1 from the
	// earlier pop().
	EXPECT_EQ(removed, 1);
	EXPECT_TRUE(item.empty());
}

TEST(DataItemAggregates, BatchSizeTable)
{
	struct Row
	{
		const char* name;
		std::vector<size_t> frames;
		std::optional<size_t> expected;
	};
	// The result depends on order. In "0 then 3" the running size 0 gives way to 3, but in "3 then
	// 0" the later 0 conflicts with 3 and there is no common size. An item without elements has
	// size 0, not an empty optional.
	const Row rows[] = {
	    {"empty", {}, 0},       {"0 then 3", {0, 3}, 3},           {"3 then 0", {3, 0}, std::nullopt},
	    {"2 and 2", {2, 2}, 2}, {"2 and 3", {2, 3}, std::nullopt},
	};
	for (const Row& r : rows)
	{
		SCOPED_TRACE(r.name);
		DataItem item;
		for (size_t i = 0; i < r.frames.size(); ++i)
			item.elements()["f" + std::to_string(i)] = keypointFrames(r.frames[i]);
		EXPECT_EQ(item.batchSize(), r.expected);
	}
}

TEST(DataItemAggregates, DimensionTable)
{
	// Vectors do not count: a volume next to a vector gives 3, and vectors alone give 0.
	// Dimensions 2 and 3 together have no common value, which also gives 0.
	DataItem volumeAndVector;
	volumeAndVector.set("volume", makeSet(1, 4, 4, 4));
	volumeAndVector.set("vector", makeSet(1, 1, 1));
	EXPECT_EQ(volumeAndVector.dimension(), 3);

	DataItem mixed;
	mixed.set("image", makeSet(1, 4, 4));
	mixed.set("volume", makeSet(1, 4, 4, 4));
	EXPECT_EQ(mixed.dimension(), 0);

	DataItem vectors;
	vectors.set("vector", makeSet(1, 1, 1));
	EXPECT_EQ(vectors.dimension(), 0);
	EXPECT_EQ(DataItem().dimension(), 0);
}

TEST(DataItemCompare, ContentEqualityIgnoresOrderNamesAndTags)
{
	// Each call creates fresh content with equal values, so a match proves that contents are
	// compared and not pointers.
	auto build = [](bool reversed)
	{
		DataItem item;
		auto img = std::make_shared<ImageElement>(makeSet(2, 4, 4));
		auto pts = keypointFrames(2);
		auto tns = std::make_shared<TensorSetElement>(std::make_shared<Tensor>(std::vector<size_t>{3}, PixelType::Float, nullptr));
		if (reversed)
		{
			item.set("tensor", tns);
			item.set("points", pts);
			item.set("image", img);
		}
		else
		{
			item.set("image", img);
			item.set("points", pts);
			item.set("tensor", tns);
		}
		return item;
	};
	DataItem a = build(false);
	DataItem b = build(true);
	b.setName("other");
	b.get("image")->tagAsTarget();
	EXPECT_TRUE(a == b);

	// Flipping one bit of one pixel in the second frame is enough to break equality.
	pixels(*b.get<SISBasedElement>("image")->sis(), 1)[5] ^= 1;
	EXPECT_TRUE(a != b);

	DataItem c = build(false);
	c.get<KeypointsElement>("points")->keypoints()->points[1][0][0] = V(0, 0, 0);
	EXPECT_FALSE(a == c);

	DataItem d = build(false);
	d.pop("tensor");
	EXPECT_FALSE(a == d);

	// The keys are the same as in a, but an image now sits where the tensor was, so the element
	// types differ.
	DataItem e = build(false);
	e.set("tensor", image(2));
	EXPECT_FALSE(a == e);
}

TEST(DataItemClone, OptionsAndIndependence)
{
	DataItem item;
	item.setName("sample");
	item.components().add(std::make_unique<InversionComponent>());
	item.set("image", image(2));
	item.set("points", keypointFrames(2));

	// Either option keeps the item's name and components and drops all its elements. This holds
	// for ContainerOnly too, although a keypoint element cloned with it keeps its frames.
	for (auto options : {CloneOptions::EmptyCopy, CloneOptions::ContainerOnly})
	{
		DataItem clone = item.clone(options);
		EXPECT_TRUE(clone.empty());
		EXPECT_EQ(clone.name(), "sample");
		EXPECT_NE(clone.components().get<InversionComponent>(), nullptr);
	}

	DataItem deep = item.clone(CloneOptions::DeepCopy);
	EXPECT_TRUE(deep == item);
	EXPECT_EQ(keys(deep), keys(item));
	EXPECT_NE(deep.get("image"), item.get("image"));
	// Changing a pixel and a point in the clone must leave the original at 0 and (1,2,3).
	pixels(*deep.get<SISBasedElement>("image")->sis(), 0)[0] = 200;
	deep.get<KeypointsElement>("points")->keypoints()->points[0][0][0] = V(9, 9, 9);
	EXPECT_EQ(pixels(*item.get<SISBasedElement>("image")->sis(), 0)[0], 0);
	EXPECT_EQ(item.get<KeypointsElement>("points")->keypoints()->points[0][0][0], V(1, 2, 3));
}

TEST(DataItemMove, MovesAndSwapsExchangeEverything)
{
	DataItem a;
	a.setName("a");
	a.set("x", image(1));
	DataItem b;
	b.setName("b");
	b.set("y", image(1));
	b.set("z", image(1));

	// Move assignment swaps the two items, so b receives the old element and name of a and is not
	// left empty.
	a = std::move(b);
	EXPECT_EQ(keys(a), (std::vector<std::string>{"y", "z"}));
	EXPECT_EQ(a.name(), "b");
	EXPECT_EQ(keys(b), (std::vector<std::string>{"x"}));
	EXPECT_EQ(b.name(), "a");

	// Move construction has no previous state to hand back, so the source becomes a default item:
	// no elements and the default name.
	DataItem c(std::move(a));
	EXPECT_EQ(keys(c), (std::vector<std::string>{"y", "z"}));
	EXPECT_TRUE(a.empty());
	EXPECT_EQ(a.name(), "ML.DataItem");
}

TEST(DataItemHostData, ChildrenBoundsAndMatrix)
{
	DataItem item;
	KeypointSet points(KeypointSet::Points{{{V(0, 0, 0), V(1, 2, 3)}}});
	item.set("points", std::move(points));
	item.set("boxes", BoundingBoxSet(BoundingBoxSet::Boxes{{{Box{V(10, 10, 10), V(2, 2, 2)}}}}));
	EXPECT_EQ(item.describe(), "ML.DataItem");
	EXPECT_EQ(item.kind(), Data::UNKNOWN);

	DataList children = item.children();
	ASSERT_EQ(children.size(), 2);
	EXPECT_EQ(children[0], item.get("points")->content().get());
	// The points span (0,0,0) to (1,2,3). The box is given as centre 10 and full size 2, so it
	// reaches from 9 to 11, and the union runs from 0 to 11 on each axis.
	EXPECT_EQ(item.bounds().min(), V(0, 0, 0));
	EXPECT_EQ(item.bounds().max(), V(11, 11, 11));

	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m(0, 3) = 5;
	m(1, 1) = 2;
	// Children follow the order of insertion, so index 1 is the box set.
	Data* content = children[1];
	// The old matrix has to be saved before setMatrix(), which multiplies the new matrix onto it
	// from the left. The item itself then reports m: a shift of 5 in x and a scale of 2 in y.
	const Eigen::Matrix4d before = content->matrixToWorld();
	item.setMatrix(m);
	EXPECT_TRUE(content->matrixToWorld().isApprox(m * before));
	EXPECT_TRUE(item.matrix().isApprox(m));
}
