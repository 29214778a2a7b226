/*
 * Undoing an operation rests on records kept with the data: an operation with an identifier leaves
 * its inverse's name and configuration on the element it processes, and an InverseOperation
 * targeting that identifier looks up the newest record, runs it and removes it. The tests walk
 * this path on a DataItem, through the image set overload, inside an OperationsSequence and with
 * padding, which changes the image size. Small helpers read a field's records and first pixel, so
 * that a test can compare both after a step.
 */
#include "ml/fixtures/OperationTestUtils.h"

#include "host/core/Log.h"
#include "ml/support/Exceptions.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/components/InversionComponent.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/InverseOperation.h"
#include "ml/operations/padding/PadOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;
using Policy = Operation::ProcessingPolicy;

namespace
{
	// The default policy covers labels too, so image and label both get a record. The identifier
	// has to be set before process() runs, because that is when the record is written.
	std::unique_ptr<AddOperation> recordingAdd(int offset, const std::string& identifier, Policy policy = Policy::Everything)
	{
		auto op = std::make_unique<AddOperation>(policy);
		op->p_offset = offset;
		op->setRecordIdentifier(identifier);
		return op;
	}

	// Registration comes first because a record refers to its operation by registered name, such
	// as "TestAdd", from which the inverse is created. It runs on each call and so must tolerate
	// repetition.
	InverseOperation makeInverse(const std::string& identifier)
	{
		registerTestOperations();
		return InverseOperation(identifier);
	}

	const InversionComponent* inversions(const DataItem& item, const std::string& field)
	{
		return item.get(field)->components().get<InversionComponent>();
	}

	// Zero stands both for an element without the component and for one whose records under this
	// identifier are used up.
	size_t recordCount(const DataItem& item, const std::string& field, const std::string& identifier)
	{
		const InversionComponent* c = inversions(item, field);
		return c ? c->getAllInversionInfos(identifier).size() : 0;
	}

	uint8_t firstPixel(const DataItem& item, const std::string& field)
	{
		return pixels(*item.get<ImageElement>(field)->sis(), 0)[0];
	}
} // namespace

TEST(OperationInversion, InvertibleOperationsRecordTheirInverseBeforeProcessing)
{
	DataItem plain = makeItem();
	AddOperation withoutIdentifier;
	withoutIdentifier.process(plain);
	EXPECT_EQ(inversions(plain, "image"), nullptr);

	DataItem item = makeItem();
	const auto op = recordingAdd(5, "add", Policy::EverythingButLabels);
	op->process(item);
	// Changing the offset between two runs shows that a record is a snapshot: the first keeps -5
	// although the operation now stands at 7. Records are listed oldest first.
	op->p_offset = 7;
	op->process(item);
	EXPECT_EQ(inversions(item, "label"), nullptr) << "unselected fields get no record";
	const auto records = inversions(item, "image")->getAllInversionInfos("add");
	ASSERT_EQ(records.size(), 2u);
	EXPECT_EQ(records[0]->operationName, "TestAdd");
	EXPECT_EQ(records[0]->config.getParam<int>("offset"), -5);
	EXPECT_EQ(records[1]->config.getParam<int>("offset"), -7);

	// The specs follow the configuration without any processing, and only invertible operations offer them.
	AddOperation fresh;
	Properties p;
	p.setParam("offset", 3);
	fresh.configure(p);
	EXPECT_EQ(fresh.inverseSpecs().properties.getParam<int>("offset"), -3);
	EXPECT_EQ(fresh.inverseSpecs().phase, Phase::Always);
	EXPECT_TRUE(fresh.supportsInversion());
	EXPECT_FALSE(makeInverse("x").supportsInversion());

	// Operations that cannot be inverted or have no identifier leave no record.
	DataItem untouched = makeItem();
	// The first operation fails on supportsInversion(); the second is invertible, but its
	// properties held no record identifier.
	recordOperationForInversion(makeInverse("x"), untouched.get("image"));
	recordOperationForInversion(fresh, untouched.get("image"));
	EXPECT_EQ(inversions(untouched, "image"), nullptr);
}

TEST(OperationInversion, InverseUndoesTheNewestRecordAndConsumesIt)
{
	DataItem item = makeItem();
	recordingAdd(5, "add")->process(item);
	recordingAdd(7, "add")->process(item);
	ASSERT_EQ(firstPixel(item, "image"), 12);

	InverseOperation inverse = makeInverse("add");
	// Capturing starts after the two additions, so the counts below cover the inverse alone.
	Log::ScopedCapture capture;
	inverse.process(item);
	// The newest record goes first: 0 + 5 + 7 = 12, then 12 - 7 = 5 here and 5 - 5 = 0 on the next
	// call.
	EXPECT_EQ(firstPixel(item, "image"), 5);
	EXPECT_EQ(firstPixel(item, "label"), 5) << "the default policy includes labels";
	EXPECT_EQ(recordCount(item, "image", "add"), 1u);
	EXPECT_EQ(recordCount(item, "label", "add"), 1u);
	EXPECT_EQ(capture->count("Popped inversion info for identifier 'add' from element"), 2);
	EXPECT_EQ(capture->entries().back().category, "InverseOperation");

	inverse.process(item);
	EXPECT_EQ(firstPixel(item, "image"), 0);
	EXPECT_EQ(recordCount(item, "image", "add"), 0u);

	// Both records are consumed by now, so a third call has to throw instead of repeating the last
	// inverse.
	try
	{
		inverse.process(item);
		FAIL() << "expected an exception";
	}
	catch (const OperationException& e)
	{
		EXPECT_STREQ(e.what(), "[ML.InverseOperation] Failed to find operation with record identifier 'add' to invert");
	}
	EXPECT_TRUE(capture->contains("No InversionComponent found with record identifier 'add' in any processed elements", Log::Warning));
	EXPECT_EQ(firstPixel(item, "image"), 0);
}

TEST(OperationInversion, ApplyToLimitsSearchAndInversion)
{
	DataItem item = makeItem();
	recordingAdd(4, "add")->process(item);
	InverseOperation inverse = makeInverse("add");
	// Both fields carry a record. The selection must also reach the inner operation, otherwise the
	// image would drop from 4 to 0 as well.
	inverse.setActiveFields(std::set<std::string>{"label"});
	inverse.process(item);
	EXPECT_EQ(firstPixel(item, "label"), 0);
	EXPECT_EQ(firstPixel(item, "image"), 4);
	EXPECT_EQ(recordCount(item, "image", "add"), 1u);
	EXPECT_EQ(inverse.inverseOperation()->activeFields(), (std::set<std::string>{"label"}));
}

TEST(OperationInversion, RecordOfALaterElementIsFound)
{
	DataItem item = makeItem();
	const auto op = recordingAdd(6, "add");
	// Only the label gets a record, so the search must go on past an element that has none.
	op->setActiveFields(std::set<std::string>{"label"});
	op->process(item);
	InverseOperation inverse = makeInverse("add");
	inverse.process(item);
	EXPECT_EQ(firstPixel(item, "label"), 0);
	EXPECT_EQ(firstPixel(item, "image"), 0);
}

TEST(OperationInversion, KeptInverseIsReusedUnderItsRegisteredNameAndGetsTheDevice)
{
	InverseOperation inverse = makeInverse("add");
	inverse.setComputingDevice(ComputingDevice::ForceCPU);
	DataItem item = makeItem();
	recordingAdd(1, "add")->process(item);
	recordingAdd(2, "add")->process(item);

	inverse.process(item);
	// Holding a shared_ptr keeps this object alive, so the comparison below cannot match a new
	// operation at a reused address.
	const std::shared_ptr<Operation> first = inverse.inverseOperation();
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->computingDevice(), ComputingDevice::ForceCPU) << "a newly created inverse runs on this operation's device";

	// The kept operation must take over the older record's offset: 3 - 2 = 1 after the first call,
	// then 1 - 1 = 0.
	inverse.process(item);
	EXPECT_EQ(inverse.inverseOperation(), first) << "the record names \"TestAdd\", the operation is AddOperation";
	EXPECT_EQ(firstPixel(item, "image"), 0);

	inverse.setComputingDevice(ComputingDevice::ForceGPU);
	EXPECT_EQ(first->computingDevice(), ComputingDevice::ForceGPU);
}

TEST(OperationInversion, SingleImageSetOverload)
{
	InverseOperation inverse = makeInverse("add");
	EXPECT_EQ(inverse.process(std::shared_ptr<SharedImageSet>()), nullptr);

	auto image = makeSet(1, 4, 4);
	recordingAdd(3, "add")->process(image);
	EXPECT_EQ(inverse.process(image), image);
	EXPECT_EQ(pixels(*image, 0)[0], 0);

	// The undo takes place in the passed set (3 - 3 = 0) although the result is null, so a null
	// return does not mean that nothing was done.
	auto vector = makeSet(1, 1, 1);
	recordingAdd(3, "add")->process(vector);
	EXPECT_EQ(inverse.process(vector), nullptr) << "a vector element is not an image";
	EXPECT_EQ(pixels(*vector, 0)[0], 0);
}

TEST(OperationInversion, InverseInsideASequence)
{
	registerTestOperations();
	Log::ScopedCapture capture;
	// Without a target identifier the inverse cannot be set up, which the sequence reports through
	// its status.
	Properties bare("Inverse");
	OperationsSequence missing(propertyToProcessingSpecs(bare));
	EXPECT_EQ(missing.status().code, 1);

	Operation::Specs add{"TestAdd", Properties(), Phase::Always};
	add.properties.setParam("offset", 9);
	add.properties.setParam("record_identifier", "seq");
	add.properties.setParam("processing_policy", 1);
	Operation::Specs undo{"Inverse", Properties(), Phase::Inference};
	undo.properties.setParam("target_identifier", "seq");
	OperationsSequence sequence({add, undo});
	ASSERT_EQ(sequence.status().code, 0);

	DataItem item = makeItem();
	ASSERT_EQ(sequence.process(item, Phase::Inference).code, 0);
	EXPECT_EQ(firstPixel(item, "image"), 0);
	EXPECT_EQ(firstPixel(item, "label"), 0);

	DataItem other = makeItem();
	// No record exists here, so the undo step fails. It does run, because Always shares a bit with
	// its Inference phase, and the sequence answers with code 2 and an emptied item.
	OperationsSequence onlyUndo({undo});
	const Status status = onlyUndo.process(other, Phase::Always);
	EXPECT_EQ(status.code, 2);
	EXPECT_TRUE(other.empty());
}

TEST(OperationInversion, PadRoundTrip)
{
	registerTestOperations();
	// "Pad" is registered only if no factory can make it yet, which avoids a second registration
	// under the same name.
	if (!Operation::createFromFactories({"Pad", Properties(), Phase::Always}))
		registerOperation<PadOperation>(*getSubOperationFactory("TestOperationFactory"), "Pad");

	DataItem item = makeItem();
	// A deep copy is needed because the item is changed afterwards and the reference must keep the
	// old pixels and matrices.
	const DataItem original = item.clone(DataElement::CloneOptions::DeepCopy);
	Properties p;
	// Unequal sides make a mix-up of before and after visible: the width becomes 4 + 1 + 2 = 7 and
	// the height 4 + 0 + 3 = 7.
	p.setParam("pad_size_x", Eigen::Vector2i(1, 2));
	p.setParam("pad_size_y", Eigen::Vector2i(0, 3));
	p.setParam("padding_mode", "zero");
	p.setParam("record_identifier", "pad");
	p.setParam("processing_policy", "Everything");
	const auto pad = Operation::createFromFactories({"Pad", p, Phase::Always});
	ASSERT_NE(pad, nullptr);
	pad->process(item);
	const auto padded = item.get<ImageElement>("label")->sis();
	EXPECT_EQ(padded->get(0)->descriptor().width, 7);
	EXPECT_EQ(padded->get(0)->descriptor().height, 7);

	InverseOperation inverse = makeInverse("pad");
	inverse.process(item);
	EXPECT_TRUE(item == original);
	for (const char* field : {"image", "label"})
	{
		const auto set = item.get<ImageElement>(field)->sis();
		EXPECT_EQ(set->get(0)->descriptor().width, 4) << field;
		EXPECT_TRUE(set->matrix(0).isApprox(original.get<ImageElement>(field)->sis()->matrix(0))) << field;
		EXPECT_EQ(recordCount(item, field, "pad"), 0u) << field;
	}
}
