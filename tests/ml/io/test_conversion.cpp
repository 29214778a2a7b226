/*
 * Checks the conversions between a DataItem, which maps field names to elements, and flat lists of
 * named host data, in both directions. The helpers build small items and point clouds whose x
 * coordinate works as a fingerprint, so a test can tell which cloud ended in which frame. Several
 * tests run equal input through a copying overload and a consuming one that takes an rvalue, then
 * compare the results and look at what stays with the caller. Messages are read from a scoped log
 * capture, which has to exist before the conversion under test runs.
 */
#include "host/core/Log.h"
#include "host/imaging/PointCloud.h"
#include "ml/io/Conversion.h"
#include "ml/components/TargetTag.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/elements/TensorSetElement.h"

#include "ml/fixtures/DataModelTestUtils.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;
using V = Eigen::Vector3d;

namespace
{
	/// Host data the conversions do not know.
	class OtherData : public Data
	{
	};

	/// Host data that is a tensor as well.
	class TensorData : public Data, public Tensor
	{
	public:
		using Tensor::Tensor;
	};

	// Keeps list order, so comparing the result checks positions as well as names.
	std::vector<std::string> names(const DataList& list)
	{
		std::vector<std::string> out;
		for (const Data* d : list)
			out.push_back(d->name());
		return out;
	}

	// Follows the item's own iteration order. The expected lists include 'image_0', 'ct',
	// 'image_1', which is not alphabetical, so an item that sorted its fields would fail them.
	std::vector<std::string> fieldOrder(const DataItem& item)
	{
		std::vector<std::string> out;
		for (const auto& [field, element] : item.elements())
			out.push_back(field);
		return out;
	}

	// Frame i holds one landmark list with one point at x = i. Three frames give x values 0, 1 and
	// 2, so a swapped or lost frame shows; zero frames give an empty set.
	KeypointSet framesOfOnePoint(int frames)
	{
		KeypointSet::Points points;
		for (int i = 0; i < frames; ++i)
			points.push_back({{V(i, 0, 0)}});
		return KeypointSet(std::move(points));
	}

	/// An image field 'img' and a keypoints field 'kp' of three frames tagged as target.
	DataItem imageAndKeypoints(int frames = 3)
	{
		DataItem item;
		item.set("img", makeSet(3, 4, 4));
		item.set("kp", framesOfOnePoint(frames));
		item.get("kp")->tagAsTarget();
		return item;
	}

	// Makes one point per label, all at (x, 0, 0). The number of points is read from the labels
	// before they are moved into the cloud, so these two steps cannot change places.
	std::unique_ptr<PointCloud> cloud(const std::string& name, double x, std::vector<int> labels = {1})
	{
		auto c = std::make_unique<PointCloud>(std::vector<V>(labels.size(), V(x, 0, 0)), 0, 0, name);
		c->setLabels(std::move(labels));
		return c;
	}

	/// The x coordinate of the only point of each frame of a keypoints field; -1 for an empty frame.
	std::vector<double> framePoints(const DataItem& item, const std::string& field)
	{
		// An element that is missing or of another kind gives an empty vector, which a caller can
		// tell from {-1}, a single frame without points.
		std::vector<double> out;
		const auto* element = item.get<KeypointsElement>(field);
		if (!element)
			return out;
		for (const auto& frame : element->keypoints()->points)
			out.push_back(frame.empty() || frame[0].empty() ? -1.0 : frame[0][0].x());
		return out;
	}
} // namespace

TEST(ConversionItemToList, NamesOrderAndComponents)
{
	const DataItem item = imageAndKeypoints();
	const OwningDataList list = Conversion::dataItemToDataList(item);
	EXPECT_EQ(names(list), (std::vector<std::string>{"img", "kp/pcl_0", "kp/pcl_1", "kp/pcl_2"}));
	// Entry 0 is the image set, so the clouds of the three frames sit at 1 to 3. The field's
	// target tag has to arrive on each of them, and the point of landmark list 0 is expected to
	// carry label 1.
	for (int i = 1; i < 4; ++i)
	{
		auto* pc = dynamic_cast<PointCloud*>(list.get(i));
		ASSERT_TRUE(pc);
		EXPECT_NE(pc->components().get<TargetTag>(), nullptr);
		EXPECT_EQ(pc->labels(), std::vector<int>{1});
	}
	// Copies: the item's own image set keeps its name and content.
	EXPECT_NE(list.get(0), item.get<SISBasedElement>("img")->sis().get());

	// A single frame needs no number and takes the plain field name. A field without frames leaves
	// no entry at all.
	EXPECT_EQ(names(Conversion::dataItemToDataList(imageAndKeypoints(1))), (std::vector<std::string>{"img", "kp"}));
	EXPECT_EQ(names(Conversion::dataItemToDataList(imageAndKeypoints(0))), (std::vector<std::string>{"img"}));
	// An ordering arranges whole fields: the clouds of 'kp' stay together and in frame order.
	EXPECT_EQ(names(Conversion::dataItemToDataList(item, {"kp", "img"})),
	          (std::vector<std::string>{"kp/pcl_0", "kp/pcl_1", "kp/pcl_2", "img"}));

	DataItem boxesAndTensors;
	boxesAndTensors.set("b", BoundingBoxSet({{{Box{}}}}));
	// The temporary vector lives to the end of the full expression, so the pointer is valid while
	// the constructor reads from it.
	boxesAndTensors.set("t", Tensor(std::vector<size_t>{1}, std::vector<float>{1}.data()));
	const OwningDataList other = Conversion::dataItemToDataList(boxesAndTensors);
	EXPECT_EQ(names(other), (std::vector<std::string>{"b", "t"}));
	EXPECT_TRUE(dynamic_cast<BoundingBoxSet*>(other.get(0)));
	EXPECT_TRUE(dynamic_cast<TensorSet*>(other.get(1)));
}

TEST(ConversionItemToList, OrderingErrors)
{
	struct Row
	{
		Conversion::Ordering ordering;
		std::string error;
		// True for the ordering that repeats a field. The two overloads that return an owning list
		// refuse it, while the view accepts it.
		bool viewSucceeds;
	};
	const std::vector<Row> rows = {
	    {{"img"}, "Ordering should match number of elements in data item.", false},
	    {{"img", "x"}, "Item does not contain field 'x'", false},
	    {{"img", "img"}, "Item does not contain field 'img'", true},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.error);
		const DataItem item = imageAndKeypoints();
		// Declared inside the loop so that each row counts its own messages.
		Log::ScopedCapture capture;
		EXPECT_TRUE(Conversion::dataItemToDataList(item, row.ordering).empty());
		// The consuming call gets an item of its own, because the view below still needs the first
		// one intact.
		DataItem consumed = imageAndKeypoints();
		EXPECT_TRUE(Conversion::dataItemToDataList(std::move(consumed), row.ordering).empty());
		const auto view = Conversion::dataItemToDataListView(item, row.ordering);
		EXPECT_EQ(view.list.empty(), !row.viewSucceeds);
		// Each refusing call logs the error once. Copying, consuming and view give 3 messages;
		// when the view succeeds, 2 remain.
		EXPECT_EQ(capture->count(row.error), row.viewSucceeds ? 2 : 3);
		for (const auto& e : capture->entries())
			EXPECT_EQ(e.category, "ML.Conversion.dataItemToDataList");
	}
	// The view lists a field named twice twice.
	const DataItem item = imageAndKeypoints();
	EXPECT_EQ(names(Conversion::dataItemToDataListView(item, {"img", "img"}).list), (std::vector<std::string>{"img", "img"}));
}

TEST(ConversionItemToList, ConsumingAndViewOwnership)
{
	DataItem item = imageAndKeypoints();
	// Reading the item after the move is intended. Without an ordering both fields stay in it;
	// with one, the fields are popped and the item ends up empty.
	EXPECT_EQ(Conversion::dataItemToDataList(std::move(item)).size(), 4);
	EXPECT_EQ(item.elements().size(), 2u);
	EXPECT_EQ(Conversion::dataItemToDataList(std::move(item), {"kp", "img"}).size(), 4);
	EXPECT_TRUE(item.empty());

	// The view renames the item's own contents and owns only the point clouds it made.
	DataItem viewed = imageAndKeypoints();
	// Gives the set a name other than its field, so that the renaming done by the view can be
	// seen.
	viewed.get<SISBasedElement>("img")->sis()->setName("before");
	Conversion::DataListView view = Conversion::dataItemToDataListView(viewed);
	EXPECT_EQ(names(view.list), (std::vector<std::string>{"img", "kp/pcl_0", "kp/pcl_1", "kp/pcl_2"}));
	// The entry is the item's own set and not a copy, so the item has to outlive the view.
	EXPECT_EQ(view.list.get(0), viewed.get<SISBasedElement>("img")->sis().get());
	EXPECT_EQ(viewed.get<SISBasedElement>("img")->sis()->name(), "img");
	ASSERT_EQ(view.pointClouds.size(), 3);
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ(view.list.get(i + 1), view.pointClouds.get(i));
}

TEST(ConversionListToItem, PointCloudsGroupIntoKeypointFields)
{
	struct Row
	{
		const char* what;
		std::vector<std::pair<std::string, double>> clouds; ///< names and point x, in list order
		std::map<std::string, std::vector<double>> fields;  ///< per field the x of each frame (-1: empty frame)
		std::string error;
	};
	// The number after '/pcl_' is the frame index, not the position in the list: 'a/kp/pcl_1'
	// alone gives {-1, 3}, with frame 0 empty. What stands before it is the field, further slashes
	// included. Unnamed clouds become separate fields, numbered in list order. In the last row
	// 'x', '-1' and a number too large to parse are skipped, so one of the four clouds is used and
	// three are left over.
	const std::vector<Row> rows = {
	    {"frames by number", {{"kp/pcl_2", 2}, {"kp/pcl_0", 0}, {"kp/pcl_1", 1}}, {{"kp", {0, 1, 2}}}, ""},
	    {"a gap is an empty frame", {{"kp/pcl_0", 0}, {"kp/pcl_2", 2}}, {{"kp", {0, -1, 2}}}, ""},
	    {"a plain name is one frame", {{"kp", 5}}, {{"kp", {5}}}, ""},
	    {"unnamed clouds", {{"", 1}, {"", 2}}, {{"pcl_0", {1}}, {"pcl_1", {2}}}, ""},
	    {"keys match exactly, not as substrings",
	     {{"kp/pcl_0", 1}, {"kpx/pcl_0", 2}, {"a/kp/pcl_1", 3}},
	     {{"kp", {1}}, {"kpx", {2}}, {"a/kp", {-1, 3}}},
	     ""},
	    {"a frame number that does not parse is skipped",
	     {{"kp/pcl_x", 9}, {"kp/pcl_0", 0}, {"kp/pcl_-1", 9}, {"kp/pcl_99999999999999999999", 9}},
	     {{"kp", {0}}},
	     "Point cloud 'kp/pcl_x' is skipped: its name does not end in a valid frame number"},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		OwningDataList owning;
		for (const auto& [name, x] : row.clouds)
			owning.add(cloud(name, x));
		// The copying conversion has to come first: this view points at clouds which the consuming
		// conversion then takes out of the owning list.
		const DataList list = owning.dataListView();
		Log::ScopedCapture capture;
		DataItem copied;
		EXPECT_NO_THROW(copied = Conversion::dataListToDataItem(list));
		DataItem consumed;
		EXPECT_NO_THROW(consumed = Conversion::dataListToDataItem(std::move(owning)));
		for (const DataItem* item : {&copied, &consumed})
		{
			std::map<std::string, std::vector<double>> fields;
			for (const auto& [field, element] : item->elements())
				fields[field] = framePoints(*item, field);
			// Comparing whole maps also catches fields that should not exist.
			EXPECT_EQ(fields, row.fields);
		}
		// Clouds that went into fields are taken out; skipped ones stay with the caller.
		EXPECT_EQ(owning.size(), row.error.empty() ? 0 : 3);
		if (!row.error.empty())
		{
			// The message names a single cloud, so it is expected once from the copying and once
			// from the consuming conversion.
			EXPECT_EQ(capture->count(row.error), 2);
			EXPECT_EQ(capture->entries().front().category, "ML.Conversion.dataListToDataItem");
		}
	}
}

TEST(ConversionListToItem, KeypointFieldsRoundTripThroughPointClouds)
{
	DataItem item;
	// The field name contains a slash itself, so its clouds are called 'seg/kp/pcl_0' and
	// 'seg/kp/pcl_1', and only the last part may be cut off on the way back. Tagging one of the
	// two fields shows that the tag does not spread to the other.
	item.set("seg/kp", framesOfOnePoint(2));
	item.set("one", framesOfOnePoint(1));
	item.get("seg/kp")->tagAsTarget();
	const DataItem back = Conversion::dataListToDataItem(Conversion::dataItemToDataList(item));
	EXPECT_TRUE(back == item);
	EXPECT_TRUE(back.get("seg/kp")->isTarget());
	EXPECT_FALSE(back.get("one")->isTarget());

	// Labels that would ask for an enormous set are refused.
	OwningDataList hostile;
	// There is only one point; the size comes from the value of its label, which a set indexed by
	// label would have to reach.
	hostile.add(cloud("kp", 1, {1000000000}));
	Log::ScopedCapture capture;
	EXPECT_TRUE(Conversion::dataListToDataItem(hostile.dataListView()).empty());
	EXPECT_TRUE(capture->contains("too many frames or labels", Log::Error));
}

TEST(ConversionListToItem, AutomaticNamesAndKinds)
{
	// Gives each overload a fresh list, since the consuming one takes entries out. The named 'ct'
	// stands between two unnamed image sets to show that it uses up no number: they become image_0
	// and image_1.
	auto build = []
	{
		OwningDataList list;
		list.add(std::unique_ptr<Data>(makeSet(1, 2, 2)->clone()));
		auto ct = makeSet(1, 2, 2)->clone();
		ct->setName("ct");
		list.add(std::move(ct));
		list.add(std::unique_ptr<Data>(makeSet(1, 3, 3)->clone()));
		list.add(std::make_unique<KeypointSet>(framesOfOnePoint(1)));
		list.add(std::make_unique<BoundingBoxSet>(BoundingBoxSet::Boxes{{{Box{}}}}));
		list.add(std::make_unique<TensorSet>(std::make_shared<Tensor>(std::vector<size_t>{1}, std::vector<float>{1}.data())));
		list.add(std::make_unique<OtherData>());
		return list;
	};
	OwningDataList copiedFrom = build();
	const DataItem copied = Conversion::dataListToDataItem(copiedFrom.dataListView());
	EXPECT_EQ(fieldOrder(copied), (std::vector<std::string>{"image_0", "ct", "image_1", "kpt_set_0", "box_set_0", "tensor_set_0"}));
	EXPECT_EQ(copiedFrom.size(), 7);

	OwningDataList consumedFrom = build();
	const DataItem consumed = Conversion::dataListToDataItem(std::move(consumedFrom));
	// Here the unnamed tensor set is called tensor_0, where the copying overload gives
	// tensor_set_0. The type comparison below therefore leaves that field out.
	EXPECT_EQ(fieldOrder(consumed), (std::vector<std::string>{"image_0", "ct", "image_1", "kpt_set_0", "box_set_0", "tensor_0"}));
	// Six of the seven entries became fields. The one without a conversion stays in the list,
	// still owned by the caller.
	ASSERT_EQ(consumedFrom.size(), 1);
	EXPECT_TRUE(dynamic_cast<OtherData*>(consumedFrom.get(0)));
	for (const char* field : {"image_0", "ct", "image_1", "kpt_set_0", "box_set_0"})
		EXPECT_EQ(copied.get(field)->type(), consumed.get(field)->type());
	// Width 3 belongs to the third list entry alone, so this ties the name image_1 to the right
	// set.
	EXPECT_EQ(copied.get<SISBasedElement>("image_1")->sis()->get(0)->descriptor().width, 3);
}

TEST(ConversionListToItem, FieldsToDataNames)
{
	auto build = []
	{
		OwningDataList list;
		auto ct = makeSet(1, 2, 2)->clone();
		ct->setName("ct");
		list.add(std::move(ct));
		list.add(cloud("points", 4));
		auto other = std::make_unique<OtherData>();
		other->setName("other");
		list.add(std::move(other));
		// This object is host data and a tensor at once, and it is expected to become a tensor set
		// field with one tensor.
		auto tensor = std::make_unique<TensorData>(std::vector<size_t>{2}, std::vector<float>{1, 2}.data());
		tensor->setName("tensor");
		list.add(std::move(tensor));
		return list;
	};
	// Keys are the wanted fields, values the names of the list data. 'seg' is not in the list and
	// 'other' has no conversion; both cost only a warning, and the other three fields are still
	// made.
	const Conversion::FieldsToDataNames map = {{"label", "seg"}, {"image", "ct"}, {"kp", "points"}, {"x", "other"}, {"t", "tensor"}};

	OwningDataList copiedFrom = build();
	Log::ScopedCapture capture;
	const DataItem copied = Conversion::dataListToDataItem(copiedFrom.dataListView(), map);
	EXPECT_EQ(fieldOrder(copied), (std::vector<std::string>{"image", "kp", "t"}));
	EXPECT_TRUE(capture->contains("Could not find seg in dataList", Log::Warning));
	EXPECT_TRUE(capture->contains("'other' cannot be converted to a DataElement", Log::Warning));
	EXPECT_EQ(framePoints(copied, "kp"), std::vector<double>{4});
	EXPECT_EQ(copied.get<TensorSetElement>("t")->tensor(0)->toFloatVector(), (std::vector<float>{1, 2}));
	EXPECT_EQ(copiedFrom.size(), 4);

	OwningDataList consumedFrom = build();
	const DataItem consumed = Conversion::dataListToDataItem(std::move(consumedFrom), map);
	EXPECT_TRUE(consumed == copied);
	// The mapped point cloud and the unknown data stay in the list.
	EXPECT_EQ(names(consumedFrom.dataListView()), (std::vector<std::string>{"points", "other"}));

	OwningDataList twice = build();
	// Drops the messages of the two conversions above, so that the next check sees only those of
	// the call with the repeated name.
	capture->clear();
	EXPECT_TRUE(Conversion::dataListToDataItem(std::move(twice), {{"a", "ct"}, {"b", "ct"}}).empty());
	EXPECT_TRUE(capture->contains("Target data name ct was given multiple times in 'fieldsToDataNames'", Log::Error));
	// The call is refused as a whole: nothing was taken, although 'ct' is in the list.
	EXPECT_EQ(twice.size(), 4);
}

TEST(ConversionListToItem, SharedPixelsAreTheDataFramesThemselves)
{
	OwningDataList list;
	auto ct = makeSet(2, 3, 3)->clone();
	ct->setName("ct");
	// The first argument is the time and the second the frame, so frame 1 gets 1.5.
	ct->setTimestamp(1.5, 1);
	list.add(std::move(ct));
	const auto* source = dynamic_cast<const SharedImageSet*>(list.get(0));
	ASSERT_TRUE(source);
	// Covers both routes: with an empty map the field is named after the data, otherwise after the
	// map's key.
	for (const Conversion::FieldsToDataNames& map : {Conversion::FieldsToDataNames{}, Conversion::FieldsToDataNames{{"image", "ct"}}})
	{
		const std::string field = map.empty() ? "ct" : "image";
		const DataItem shared = Conversion::dataListToDataItem(list.dataListView(), map, Conversion::ImagePixels::Share);
		const DataItem copied = Conversion::dataListToDataItem(list.dataListView(), map);
		EXPECT_TRUE(shared == copied);
		const auto sharedSet = shared.get<SISBasedElement>(field)->sis();
		const auto copiedSet = copied.get<SISBasedElement>(field)->sis();
		// A set of its own around the same frames; the copy holds frames of its own.
		EXPECT_NE(sharedSet.get(), source);
		EXPECT_EQ(sharedSet->timestamp(1), 1.5);
		for (int i = 0; i < 2; ++i)
		{
			// Equal shared pointers mean that the item and the list own the same frame together.
			// The copy is checked by its pixel memory instead.
			EXPECT_EQ(sharedSet->getShared(i), source->getShared(i));
			EXPECT_NE(copiedSet->mem(i), source->mem(i));
		}
	}
}

TEST(ConversionItemToList, PoppedFieldsHandOverTheFramesOnlyTheyHold)
{
	// Frame 0 of 'img' is held by the item alone; frame 1 also by another set; 'other' is held by another item too.
	auto make = []
	{
		DataItem item;
		item.set("img", makeSet(2, 3, 3));
		item.set("other", makeSet(1, 2, 2));
		return item;
	};
	for (const bool ordered : {true, false})
	{
		SCOPED_TRACE(ordered ? "ordered" : "in item order");
		DataItem item = make();
		// A raw pointer adds no owner, so frame 0 stays the item's alone. It is only compared,
		// never dereferenced.
		const SharedImage* alone = nullptr;
		std::shared_ptr<SharedImageSet> elsewhere;
		uint8_t first = 0;
		{
			// Holding the set itself here would make it no longer the item's alone.
			const auto images = item.get<SISBasedElement>("img")->sis();
			alone = images->get(0);
			elsewhere = std::make_shared<SharedImageSet>(images->getShared(1));
			first = pixels(*images, 1)[0];
		}
		DataItem holder;
		holder.set("other", item.elements().find("other")->second);

		// With an ordering the fields are popped, so frame 0 can change hands. Without one the
		// item keeps its fields, and even frame 0 has to be copied.
		const OwningDataList list =
		    Conversion::dataItemToDataList(std::move(item), ordered ? Conversion::Ordering{"img", "other"} : Conversion::Ordering{});
		ASSERT_EQ(names(list), (std::vector<std::string>{"img", "other"}));
		const auto* listed = dynamic_cast<const SharedImageSet*>(list.get(0));
		ASSERT_TRUE(listed);
		// Only a popped field gives its frames away; the others are copied.
		EXPECT_EQ(listed->get(0) == alone, ordered);
		EXPECT_NE(listed->get(1), elsewhere->get(0));
		EXPECT_EQ(pixels(*listed, 1)[0], first);
		const auto* other = dynamic_cast<const SharedImageSet*>(list.get(1));
		ASSERT_TRUE(other);
		EXPECT_NE(other->get(0), holder.get<SISBasedElement>("other")->sis()->get(0));
		// Nothing listed shares pixels with what stays outside.
		pixels(*listed, 1)[0] = uint8_t(first + 1);
		// The listed frame was just raised by one. The cast wraps 255 to 0, so the new value
		// differs from the old in that case too, and shared memory would show here.
		EXPECT_EQ(pixels(*elsewhere, 0)[0], first);
	}
}
