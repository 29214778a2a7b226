// Remove, RemoveMask, Rename, SwapImageAndLabels and Sync: field structure of an item, masks and image copies.
#include "host/core/Log.h"
#include "host/imaging/Mask.h"
#include "ml/DataItem.h"
#include "ml/fixtures/DataModelTestUtils.h"
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/operations/fields/RemoveMaskOperation.h"
#include "ml/operations/fields/RemoveOperation.h"
#include "ml/operations/fields/RenameOperation.h"
#include "ml/operations/fields/SwapImageAndLabelsOperation.h"
#include "ml/operations/fields/SyncOperation.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// Field names in the order the item keeps them. The rename and swap tests compare this order,
	// not just which names are present.
	std::vector<std::string> order(const DataItem& item)
	{
		std::vector<std::string> out;
		for (const auto& [name, element] : item.elements())
			out.push_back(name);
		return out;
	}

	/// Fields of the names, each its own one-frame image set; the listed ones tagged as targets.
	DataItem itemOf(const std::vector<std::string>& names, const std::vector<std::string>& targets = {})
	{
		DataItem item;
		for (const auto& n : names)
		{
			// The field has to be set before it can be tagged, as the target mark belongs to the
			// element in the item.
			item.set(n, makeSet(1, 4, 4));
			if (std::find(targets.begin(), targets.end(), n) != targets.end())
				item.get(n)->tagAsTarget();
		}
		return item;
	}

	// Goes through the registry by name, so the registration and the reading of the properties are
	// tested along with the operation. The result is null when the properties are refused.
	std::unique_ptr<Operation> created(const std::string& name, const Properties& p)
	{
		return registeredOperations().create(name, p);
	}

} // namespace

TEST(RemoveOperation, RemovesTheListedFieldsAndWarnsOfMissingOnes)
{
	DataItem item = itemOf({"a", "c"});
	Properties p;
	p.setParam("apply_to", std::vector<std::string>{"a", "b"});
	auto remove = created("Remove", p);
	ASSERT_NE(remove, nullptr);
	Log::ScopedCapture log;
	remove->process(item);
	EXPECT_EQ(order(item), (std::vector<std::string>{"c"}));
	// The missing b gives a warning and does not keep a from being removed.
	EXPECT_EQ(countOf(log.sink(), "field 'b' not found in DataItem.", Log::Warning), 1);
	EXPECT_TRUE(remove->doesNotModifyInput());

	// Without a field nothing is removed.
	for (const auto& props : {Properties(), [] {
		                          Properties q;
		                          q.setParam("apply_to", std::vector<std::string>{});
		                          return q;
	                          }()})
	{
		// A missing list and an empty one are treated alike: neither means all fields.
		auto none = created("Remove", props);
		ASSERT_NE(none, nullptr);
		none->process(item);
		EXPECT_EQ(order(item), (std::vector<std::string>{"c"}));
	}
	// The log still holds the first part of the test, but this text comes from the two operations
	// of the loop, one warning each.
	EXPECT_EQ(countOf(log.sink(), "No field to remove was specified. Use e.g. 'apply_to': ['field_to_remove_1', field_to_remove_2]",
	                  Log::Warning),
	          2);
}

TEST(RemoveOperation, ItemLevelOperationsRefuseSingleSets)
{
	// Factories and not the operations themselves, because an initializer list copies its entries
	// and a unique_ptr cannot be copied.
	const std::vector<std::pair<std::string, std::function<std::unique_ptr<Operation>()>>> ops = {
	    {"Remove", [] { return std::make_unique<RemoveOperation>(std::unordered_set<std::string>{"a"}); }},
	    {"Rename", [] { return std::make_unique<RenameOperation>(); }},
	    {"SwapImageAndLabels", [] { return std::make_unique<SwapImageAndLabelsOperation>(); }},
	};
	for (const auto& [name, make] : ops)
	{
		auto op = make();
		// The name is part of the expected prefix, so "Remove" gives [ML.RemoveOperation].
		const std::string expected = "[ML." + name + "Operation] Only top level `void process(DataItem&)` is supported";
		EXPECT_EQ(thrown([&] { op->process(makeSet(1, 2, 2)); }), expected);
		EXPECT_EQ(thrown([&] { op->process(std::make_shared<KeypointSet>()); }), expected);
		EXPECT_EQ(thrown([&] { op->process(std::make_shared<BoundingBoxSet>()); }), expected);
		// clone() hands over a raw pointer; wrapping it in a unique_ptr selects the overload that
		// takes ownership.
		EXPECT_EQ(thrown([&] { op->process(std::unique_ptr<SharedImageSet>(makeSet(1, 2, 2)->clone())); }), expected);
	}
}

TEST(RemoveMaskOperation, RemovesEveryMaskAndKeepsThePixels)
{
	auto set = makeSet(2, 3, 3);
	// Every frame gets a mask of its own, so clearing the first frame alone would not be enough to
	// pass.
	for (const auto& frame : set->images())
		frame->setMask(std::make_shared<IntensityMask>(0.0, 5.0));
	// Copies the nine bytes of the 3×3 frame 1. Keeping just the pointer would later compare the
	// memory with itself.
	const std::vector<uint8_t> before(pixels(*set, 1), pixels(*set, 1) + 9);
	DataItem item;
	item.set("label", set);
	item.get("label")->tagAsTarget(); // the policy is Everything: label maps lose their masks too
	auto op = created("RemoveMask", Properties());
	ASSERT_NE(op, nullptr);
	op->process(item);
	// The same set is still in the item: the masks are taken off in place, which is why the
	// operation must not claim to leave its input unmodified.
	EXPECT_EQ(item.get<SISBasedElement>("label")->sis(), set);
	for (const auto& frame : set->images())
		EXPECT_EQ(frame->mask(), nullptr);
	EXPECT_EQ(std::vector<uint8_t>(pixels(*set, 1), pixels(*set, 1) + 9), before);
	EXPECT_FALSE(op->doesNotModifyInput());
}

TEST(RenameOperation, RenamesPairByPair)
{
	// Source and target are paired by position. The order is the one expected afterwards, also
	// when the run fails; an empty error means that nothing is thrown, and an empty warning is not
	// checked.
	struct Case
	{
		std::string what;
		std::vector<std::string> fields, source, target;
		bool throwMissing, throwExisting;
		std::vector<std::string> order;
		std::string error = {}, warning = {};
	};
	// The pairs run one after the other on the changing item. With a, b, z and the pairs a to b
	// and b to c, the first puts a's element in the place of b, giving b, z; the second moves that
	// element on to the end as c, giving z, c. The old element of b is gone by then.
	const std::vector<Case> cases = {
	    {"new names go to the end", {"image", "label", "other"}, {"image", "label"}, {"input", "target"}, true, true,
	     {"other", "input", "target"}},
	    {"an existing target fails", {"a", "b"}, {"a", "b"}, {"b", "c"}, true, true, {"a", "b"},
	     "[ML.RenameOperation] Data item already contains the field b"},
	    {"an existing target is replaced in its place, then moved on", {"a", "b", "z"}, {"a", "b"}, {"b", "c"}, true, false,
	     {"z", "c"}, "", "Data item already contains the field b"},
	    {"lists of unequal length fail before any change", {"a", "b"}, {"a", "b"}, {"c"}, true, true, {"a", "b"},
	     "[ML.RenameOperation] Old names and new names do not have the same size"},
	    {"a missing source fails", {"a"}, {"x"}, {"y"}, true, true, {"a"}, "[ML.RenameOperation] Data item does not contain the field x"},
	    {"a missing source warns", {"a"}, {"x", "a"}, {"y", "b"}, false, true, {"b"}, "", "Data item does not contain the field x"},
	    {"renaming to itself moves the field to the end", {"a", "b"}, {"a"}, {"a"}, true, false, {"b", "a"}, "",
	     "Data item already contains the field a"},
	};
	for (const Case& c : cases)
	{
		DataItem item = itemOf(c.fields);
		// Taken before the run, so that an element can be followed by its address after its name
		// has changed.
		const DataElement* firstElement = item.get(c.fields.front());
		Properties p;
		p.setParam("source", c.source);
		p.setParam("target", c.target);
		// Both flags are set in every case, so the table does not depend on their defaults.
		p.setParam("throw_error_on_missing_source", c.throwMissing);
		p.setParam("throw_error_on_existing_target", c.throwExisting);
		auto op = created("Rename", p);
		ASSERT_NE(op, nullptr) << c.what;
		Log::ScopedCapture log;
		EXPECT_EQ(thrown([&] { op->process(item); }), c.error) << c.what;
		EXPECT_EQ(order(item), c.order) << c.what;
		if (!c.warning.empty())
		{
			EXPECT_EQ(countOf(log.sink(), c.warning, Log::Warning), 1) << c.what;
		}
		// The case is picked by its text, so this string and the one in the table must stay the
		// same, or the check on the element is silently skipped.
		if (c.what == "an existing target is replaced in its place, then moved on")
		{
			EXPECT_EQ(item.get("c"), firstElement) << "a's element ends under c";
		}
	}
	// Both lists are required.
	Properties onlySource;
	onlySource.setParam("source", std::vector<std::string>{"a"});
	Log::ScopedCapture quiet;
	EXPECT_EQ(created("Rename", onlySource), nullptr);
}

TEST(SwapImageAndLabelsOperation, SwapsTheElementsAndKeepsTheOrder)
{
	// The two orders show that the label is found by its target mark and not by its position; the
	// third field is one image too many.
	for (const auto& names : {std::vector<std::string>{"image", "label"}, std::vector<std::string>{"label", "image", "third"}})
	{
		DataItem item = itemOf(names, {"label"});
		const DataElement* image = item.get("image");
		const DataElement* label = item.get("label");
		auto op = created("SwapImageAndLabels", Properties());
		ASSERT_NE(op, nullptr);
		Log::ScopedCapture log;
		op->process(item);
		// The names keep their places although the elements under them have changed over.
		EXPECT_EQ(order(item), names);
		EXPECT_EQ(item.get("image"), label);
		EXPECT_EQ(item.get("label"), image);
		// The target mark travels with the element, so the field named image is now the target.
		EXPECT_TRUE(item.get("image")->isTarget());
		EXPECT_FALSE(item.get("label")->isTarget());
		// The field left out is named.
		EXPECT_EQ(countOf(log.sink(), "More than 2 images specified - only considering the first two. The field 'third' is left as it is",
		                  Log::Warning),
		          names.size() == 3 ? 1 : 0);
	}

	// Nothing to swap: the failure names the image fields and the targets the item holds, and the item stays as it was.
	const struct
	{
		// found is the end of the message, which lists the fields the item really has. A swap
		// without named fields needs an image that is no target and one that is, so two plain
		// images fail just as two targets do.
		std::vector<std::string> names, targets;
		const char* found;
	} unswappable[] = {
	    {{"a", "b"}, {}, "its image fields that are no target: 'a', 'b'; its targets: none."},
	    {{"x", "y"}, {"x", "y"}, "its image fields that are no target: none; its targets: 'x', 'y'."},
	    {{}, {}, "its image fields that are no target: none; its targets: none."},
	};
	for (const auto& c : unswappable)
	{
		DataItem item = itemOf(c.names, c.targets);
		const std::vector<std::string> before = order(item);
		Log::ScopedCapture log;
		EXPECT_EQ(
		    thrown([&] { SwapImageAndLabelsOperation().process(item); }),
		    std::string("[ML.SwapImageAndLabelsOperation] No image/label could be swapped - check your DataItem. It needs an image field "
		                "and a target field (as run-sequence --target reads one), or two fields named in apply_to; ") +
		        c.found);
		EXPECT_EQ(order(item), before);
	}
}

TEST(SwapImageAndLabelsOperation, SwapsTheTwoFieldsApplyToNames)
{
	DataItem item = itemOf({"image"});
	item.set("points", KeypointSet(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 3)}}}));
	const DataElement* image = item.get("image");
	const DataElement* points = item.get("points");
	SwapImageAndLabelsOperation op;
	// With two fields named, no target is needed, and the elements may be of different kinds, here
	// images and keypoints.
	op.setActiveFields(std::set<std::string>{"image", "points"});
	op.process(item);
	EXPECT_EQ(item.get("image"), points);
	EXPECT_EQ(item.get("points"), image);

	// One active field is neither a pair nor the free choice that comes with none, so the
	// operation fails.
	op.setActiveFields(std::set<std::string>{"image"});
	EXPECT_EQ(thrown([&] { op.process(item); }),
	          "[ML.SwapImageAndLabelsOperation] Two (or zero) active fields must be specified operation - will not do anything");
	op.setActiveFields(std::set<std::string>{"image", "missing"});
	EXPECT_EQ(thrown([&] { op.process(item); }), "[ML.SwapImageAndLabelsOperation] input does not have an element with the field 'missing'");
	// Still the state after the first swap: the two failed runs moved nothing.
	EXPECT_EQ(item.get("image"), points);
}

TEST(SyncOperation, ReturnsTheSameSetWithItsValues)
{
	SyncOperation sync;
	// Null is passed through and does not raise an error.
	EXPECT_EQ(sync.processImages(nullptr), nullptr);
	auto empty = std::make_shared<SharedImageSet>();
	Log::ScopedCapture log;
	EXPECT_EQ(sync.processImages(empty), empty);
	// An empty set comes back without a word in the log.
	EXPECT_TRUE(log->entries().empty());
	auto set = makeSet(2, 3, 2);
	// Differs from the identity, so a pose that was reset on the way would be noticed.
	const Eigen::Matrix4d m = Eigen::Matrix4d::Identity() * 2.0;
	set->setMatrix(m, 1);
	// The result is the very set that went in, so pixels and matrix are checked on the original
	// and not on a copy.
	EXPECT_EQ(sync.processImages(set), set);
	EXPECT_EQ(pixels(*set, 1)[5], 15);
	EXPECT_EQ(set->matrix(1), m);
	EXPECT_TRUE(sync.doesNotModifyInput());
	EXPECT_NE(registeredOperations().create("Sync", Properties()), nullptr);
}
