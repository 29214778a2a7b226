/*
 * Marks fields of a data item as targets, then walks the item's elements to see which ones carry
 * the tag. The marking operation mostly comes from the registered factory, so its type name and
 * parameters are exercised together with its behaviour. UnmarkAsTargetOperation is constructed
 * directly, because the factory does not know it. Log captures are opened before the first run, so
 * that their counts cover repeated runs of one operation.
 */
#include "host/core/Log.h"
#include "ml/DataItem.h"
#include "ml/fixtures/DataModelTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/fields/MarkAsTargetOperation.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// An image, a label, keypoints, boxes and tensors; nothing is a target yet.
	DataItem makeFields()
	{
		// The order of these calls matters: the tests expect the names in this order, both in the
		// list of targets and in the logged list of input fields.
		DataItem item;
		item.set("image", makeSet(1, 4, 4));
		item.set("label", makeSet(1, 4, 4));
		item.set("points", KeypointSet(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 3)}}}));
		item.set("boxes", BoundingBoxSet(BoundingBoxSet::Boxes{{{Box()}}}));
		item.set("tensors", Tensor({2}, std::vector<float>{1, 2}.data()));
		return item;
	}

	std::vector<std::string> targets(const DataItem& item)
	{
		std::vector<std::string> out;
		// Names come out in the item's own element order, and callers compare whole vectors, so a
		// change of that order fails them even when the right fields are tagged.
		for (const auto& [name, element] : item.elements())
			if (element->isTarget())
				out.push_back(name);
		return out;
	}

	std::unique_ptr<Operation> markFromFactory(const std::vector<std::string>& fields)
	{
		Properties p;
		p.setParam("apply_to", fields);
		return ML::TestSupport::registeredOperations().create("MarkAsTarget", p);
	}
} // namespace

TEST(MarkAsTarget, TagsTheListedFieldsOfEveryKind)
{
	// "image" is left out of the list below and must stay untagged; "absent" is in the list but
	// not in the item.
	DataItem item = makeFields();
	auto mark = markFromFactory({"label", "points", "boxes", "tensors", "absent"});
	ASSERT_NE(mark, nullptr);
	Log::ScopedCapture capture;
	mark->process(item);
	EXPECT_EQ(targets(item), (std::vector<std::string>{"label", "points", "boxes", "tensors"}));
	// A field that is not there is named as every operation names one, once per operation.
	const std::string missing = "Cannot execute operation on fields 'absent' because they do not exist in input data item. Input "
	                            "fields are [image,label,points,boxes,tensors].";
	EXPECT_EQ(capture->count(missing), 1);
	// The same operation object runs again under the same capture, so a count that stays at 1
	// shows that the second run was silent.
	mark->process(item);
	EXPECT_EQ(capture->count(missing), 1);
	for (const auto& e : capture->entries())
		EXPECT_EQ(e.category, "ML.MarkAsTargetOperation");
	EXPECT_FALSE(mark->doesNotModifyInput());

	// Under "error_on_unexpected_behaviour" it is an error, and the fields that are there keep their tags.
	DataItem strictItem = makeFields();
	Properties strict;
	strict.setParam("apply_to", std::vector<std::string>{"label", "absent"});
	strict.setParam("error_on_unexpected_behaviour", true);
	auto strictMark = ML::TestSupport::registeredOperations().create("MarkAsTarget", strict);
	ASSERT_NE(strictMark, nullptr);
	EXPECT_THROW(strictMark->process(strictItem), OperationException);

	// The tags from the first part are still on this item, since the strict run had its own. The
	// names are given in another order than for marking, and none may keep its tag.
	UnmarkAsTargetOperation({"points", "boxes", "tensors", "label"}).process(item);
	EXPECT_TRUE(targets(item).empty());
}

TEST(MarkAsTarget, ConstructorListsAndSharedContents)
{
	DataItem item;
	// One set is stored under two names, while "c" gets an equal but separate set. Only "a" is
	// marked, so "b" follows through the shared object and "c" stays untagged.
	auto shared = makeSet(1, 4, 4);
	item.set("a", shared);
	item.set("b", shared);
	item.set("c", makeSet(1, 4, 4));
	MarkAsTargetOperation({"a"}).process(item);
	EXPECT_EQ(targets(item), (std::vector<std::string>{"a", "b"})) << "the tag lives on the shared content";

	// Tagging twice changes nothing.
	MarkAsTargetOperation({"a"}).process(item);
	EXPECT_EQ(item.get("a")->components().size(), 1u);
}

TEST(MarkAsTarget, WithoutFieldsItWarnsAndChangesNothing)
{
	DataItem item = makeFields();
	Log::ScopedCapture capture;
	// Without properties there is no "apply_to" list. That is no error at creation; it shows as a
	// warning when the operation runs.
	auto mark = ML::TestSupport::registeredOperations().create("MarkAsTarget", std::nullopt);
	ASSERT_NE(mark, nullptr);
	mark->process(item);
	mark->process(item);
	EXPECT_TRUE(targets(item).empty());
	EXPECT_EQ(capture->count("No active fields have been specified"), 1);
	for (const auto& e : capture->entries())
		if (e.message == "No active fields have been specified")
		{
			EXPECT_EQ(e.category, "ML.MarkAsTargetOperation");
		}

	Properties strict;
	strict.setParam("error_on_unexpected_behaviour", true);
	UnmarkAsTargetOperation unmark;
	// The strict flag alone configures successfully even though no fields are given; the missing
	// list becomes an exception in process().
	ASSERT_TRUE(unmark.configure(strict));
	EXPECT_THROW(unmark.process(item), OperationException);
	EXPECT_FALSE(ML::TestSupport::registeredOperations().hasType("UnmarkAsTarget"));
}
