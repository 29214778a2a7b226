/*
 * Exercises a component that stores several processing histories, each an ordered list of entries
 * made of a name and a Properties set. The cases append entries, save and reload them through
 * Properties, compare and concatenate components, and copy them through the general component
 * interface. The last case runs real operations on an item and reads back what they left on its
 * image content. A small helper builds the expected entries, so comparisons rest on a name and one
 * integer.
 */
#include "ml/fixtures/OperationTestUtils.h"

#include "ml/components/ProcessingRecordComponent.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;
using Entry = ProcessingRecordComponent::Entry;

namespace
{
	Entry entry(const std::string& name, int value)
	{
		Properties p;
		p.setParam("value", value);
		return Entry{name, p};
	}
} // namespace

TEST(ProcessingRecordComponent, RecordingAppendsToEveryHistory)
{
	// A default component holds no history, so the first recording has to create one before it can
	// append.
	ProcessingRecordComponent fresh;
	fresh.recordProcessing("A", Properties());
	ASSERT_EQ(fresh.records().size(), 1u);
	EXPECT_EQ(fresh[0].size(), 1u);

	// Histories of length 1, 0 and 1 grow to 2, 1 and 2, so back() is valid for the middle one
	// too. Index 3 is one past the end and must throw.
	ProcessingRecordComponent three({{entry("X", 1)}, {}, {entry("Y", 2)}});
	three.recordProcessing(entry("Z", 3).name, entry("Z", 3).properties);
	for (const auto& record : three.records())
		EXPECT_EQ(record.back(), entry("Z", 3));
	EXPECT_THROW(three[3], std::out_of_range);

	AddOperation op;
	ProcessingRecordComponent fromOperation;
	fromOperation.recordProcessing(op.name(), op.configuration());
	EXPECT_EQ(fromOperation[0][0].name, "AddOperation");
	EXPECT_TRUE(fromOperation[0][0].properties == op.configuration());
}

TEST(ProcessingRecordComponent, SavedFormRoundTrips)
{
	const ProcessingRecordComponent component({{entry("A", 1), entry("B", 2)}, {entry("C", 3)}});
	Properties saved;
	component.configuration(&saved);
	// Each history becomes a sub-property named after its index, and its entries are nested below
	// it under their own names. Entry B therefore sits at list 0, position 1, with value 2.
	const auto lists = saved.subProperties();
	ASSERT_EQ(lists.size(), 2u);
	EXPECT_EQ(lists[0]->name(), "0");
	EXPECT_EQ(lists[1]->name(), "1");
	ASSERT_EQ(lists[0]->numSubProperties(), 2u);
	EXPECT_EQ(lists[0]->subProperties()[1]->name(), "B");
	EXPECT_EQ(lists[0]->subProperties()[1]->getParam<int>("value"), 2);

	ProcessingRecordComponent loaded;
	loaded.configure(&saved);
	EXPECT_EQ(loaded, component);
	EXPECT_TRUE(loaded.equals(component));

	// Null leaves the loaded histories untouched, while an empty Properties clears them.
	loaded.configure(nullptr);
	EXPECT_EQ(loaded, component);
	Properties nothing;
	ProcessingRecordComponent().configuration(&nothing);
	EXPECT_TRUE(nothing.empty());
	loaded.configure(&nothing);
	EXPECT_TRUE(loaded.records().empty());
}

TEST(ProcessingRecordComponent, EqualityIsOrderAndValueSensitive)
{
	const ProcessingRecordComponent ab({{entry("A", 1), entry("B", 2)}});
	EXPECT_NE(ab, ProcessingRecordComponent({{entry("B", 2), entry("A", 1)}}));
	EXPECT_NE(ab, ProcessingRecordComponent({{entry("A", 1), entry("B", 3)}}));
	EXPECT_EQ(ab, ProcessingRecordComponent({{entry("A", 1), entry("B", 2)}}));
}

TEST(ProcessingRecordComponent, CombiningConcatenatesHistories)
{
	ProcessingRecordComponent c({{entry("A", 1)}});
	const ProcessingRecordComponent d({{entry("B", 1)}, {entry("C", 1)}});
	const ProcessingRecordComponent sum = c + d;
	EXPECT_EQ(c.records().size(), 1u);
	EXPECT_EQ(d.records().size(), 2u);
	ASSERT_EQ(sum.records().size(), 3u);
	EXPECT_EQ(sum[2][0].name, "C");

	const ProcessingRecordComponent withList = c + ProcessingRecordComponent::Record{entry("E", 1), entry("F", 1)};
	ASSERT_EQ(withList.records().size(), 2u);
	EXPECT_EQ(withList[1].size(), 2u);

	c += d;
	EXPECT_EQ(c, sum);
	// Self-addition must double 3 histories to 6 and still terminate. Adding a Record appends one
	// history even when that record is empty, which gives 7.
	c += c;
	EXPECT_EQ(c.records().size(), 6u);
	c += ProcessingRecordComponent::Record{};
	EXPECT_EQ(c.records().size(), 7u);
}

TEST(ProcessingRecordComponent, HostComponentInterface)
{
	const ProcessingRecordComponent component({{entry("A", 1)}});
	EXPECT_EQ(component.id(), "ProcessingRecordComponent");
	const auto copy = component.clone();
	EXPECT_TRUE(copy->equals(component));
	ProcessingRecordComponent target;
	EXPECT_TRUE(target.assign(component));
	EXPECT_EQ(target, component);
	EXPECT_TRUE(target.assign(target));
	EXPECT_EQ(target, component);
}

TEST(ProcessingRecordComponent, OperationsLeaveTheirRecordOnTheContent)
{
	DataItem item = makeItem(false);
	AddOperation first, second;
	second.p_offset = 3;
	first.process(item);
	second.process(item);
	const auto* record = item.get("image")->components().get<ProcessingRecordComponent>();
	ASSERT_NE(record, nullptr);
	// Two operations on one item extend the same history, in running order.
	ASSERT_EQ(record->records().size(), 1u);
	const auto steps = (*record)[0];
	ASSERT_EQ(steps.size(), 2u);
	EXPECT_EQ(steps[1].properties.getParam<int>("offset"), 3);
}
