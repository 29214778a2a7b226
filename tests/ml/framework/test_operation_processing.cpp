/*
 * One call to process() selects fields, checks them, hands each element to the handler for its
 * kind and then attaches a processing record. The tests use that record as evidence of which
 * fields were visited, next to the call counters and pixel values of AddOperation. They cover
 * selection, hooks, failures and required types, then the overloads that take a single set instead
 * of a DataItem. The last test checks how an allocation failure is reported. Log captures matter
 * throughout, since unexpected situations only warn unless the error setting is on.
 */
#include "ml/fixtures/OperationTestUtils.h"

#include "host/core/Log.h"
#include "ml/support/Exceptions.h"
#include "ml/components/ProcessingRecordComponent.h"
#include "ml/elements/BoundingBoxElement.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/elements/VectorElement.h"
#include "ml/operations/geometry/ResampleDimsOperation.h"
#include "ml/operations/labels/OneHotOperation.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;
using Policy = Operation::ProcessingPolicy;

namespace
{
	/// Every kind of field: an image, a target-tagged label, a 1×1 vector, keypoints and boxes.
	DataItem makeFullItem(bool tagLabel = true)
	{
		// Only the image comes from makeItem(false). The label is added by hand so that a test can
		// leave it without its target tag.
		DataItem item = makeItem(false);
		item.set("label", makeSet(1, 4, 4));
		if (tagLabel)
			item.get("label")->tagAsTarget();
		// A set holding a single 1×1 image is stored as a vector element, so it reaches the vector
		// handler and not the image one.
		item.set("vec", makeSet(1, 1, 1));
		item.set("kpts", KeypointSet(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 3)}}}));
		BoundingBoxSet boxes;
		boxes.boxes = {{{Box{Eigen::Vector3d::Zero(), Eigen::Vector3d::Ones()}}}};
		item.set("boxes", boxes);
		return item;
	}

	// Collects the names of fields that carry a processing record. It also expects exactly one
	// record per field, so it suits items that were processed no more than once. An untouched item
	// gives an empty set.
	std::set<std::string> recordedFields(const DataItem& item)
	{
		std::set<std::string> fields;
		for (const auto& [name, element] : item.elements())
			if (const auto* record = element->components().get<ProcessingRecordComponent>())
			{
				EXPECT_EQ(record->records().size(), 1u);
				EXPECT_EQ(record->records()[0].at(0).name, "AddOperation");
				fields.insert(name);
			}
		return fields;
	}

	/// Exposes the protected helpers and lets a test require field kinds.
	class ProbeOperation : public AddOperation
	{
	public:
		using AddOperation::AddOperation;
		using Operation::inputIsEmptyOrNull;
		using Operation::prepareInputForDevice;
		// Requiring the same field twice keeps the later type. Requirements stay on the operation,
		// so a test with different ones needs a new instance.
		void require(const std::string& field, ElementType type) { m_requiredItemsTypes[field] = type; }
	};
} // namespace

TEST(OperationProcessing, FieldSelectionByApplyToPolicyAndTargets)
{
	struct Row
	{
		const char* name;
		// No value means that policy and target tags decide. An empty set is a selection of
		// nothing and leads to the warning, even under Policy::Everything.
		std::optional<std::set<std::string>> applyTo;
		Policy policy;
		bool tagLabel;
		std::set<std::string> processed;
		// Null means that the run may not log a single warning.
		const char* warning;
	};
	const std::vector<Row> rows = {
	    {"default policy skips targets", std::nullopt, Policy::EverythingButLabels, true, {"image", "vec", "kpts", "boxes"}, nullptr},
	    {"everything", std::nullopt, Policy::Everything, true, {"image", "label", "vec", "kpts", "boxes"}, nullptr},
	    {"only labels", std::nullopt, Policy::OnlyLabels, true, {"label"}, nullptr},
	    {"only labels without a target", std::nullopt, Policy::OnlyLabels, false, {}, "Operation will not be applied to any field."},
	    {"apply_to overrides policy and tags", std::set<std::string>{"label"}, Policy::EverythingButLabels, true, {"label"}, nullptr},
	    {"apply_to with a missing field",
	     std::set<std::string>{"image", "extra"},
	     Policy::OnlyLabels,
	     true,
	     {"image"},
	     "Cannot execute operation on fields 'extra' because they do not exist in input data item. Input fields are ["},
	    {"empty apply_to", std::set<std::string>{}, Policy::Everything, true, {}, "Operation will not be applied to any field."},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		Log::ScopedCapture capture;
		// Item and operation are new for each row, because the counters and the one-record check
		// of recordedFields() would otherwise carry over.
		DataItem item = makeFullItem(row.tagLabel);
		AddOperation op(row.policy);
		op.setActiveFields(row.applyTo);
		op.process(item);

		EXPECT_EQ(recordedFields(item), row.processed);
		// Image and label go through the same handler. In the "everything" row this gives 2 image
		// calls, 1 vector call and 1 point call.
		EXPECT_EQ(op.imageCalls, int(row.processed.count("image") + row.processed.count("label")));
		EXPECT_EQ(op.vectorCalls, int(row.processed.count("vec")));
		EXPECT_EQ(op.pointCalls, int(row.processed.count("kpts")));
		// The image starts at 0 and the default offset is 1, so the pixel tells whether it was
		// processed exactly once.
		EXPECT_EQ(pixels(*item.get<ImageElement>("image")->sis(), 0)[0], row.processed.count("image") ? 1 : 0);
		if (row.warning)
			EXPECT_TRUE(capture->contains(row.warning, Log::Warning));
		else
			EXPECT_EQ(countOf(capture.sink(), "", Log::Warning), 0);

		// The same situations are fatal under the error setting, and change nothing before the failure.
		if (row.warning)
		{
			// A new item is needed since the first one already has records. In the row with the
			// absent field 'extra', 'image' exists and must still stay untouched, so the names
			// have to be checked before the first element is processed.
			DataItem again = makeFullItem(row.tagLabel);
			AddOperation strict(row.policy);
			strict.setActiveFields(row.applyTo);
			strict.setErrorOnUnexpectedBehaviour(true);
			EXPECT_THROW(strict.process(again), OperationException);
			EXPECT_TRUE(recordedFields(again).empty());
		}
	}
}

TEST(OperationProcessing, MissingFieldWarningListsEveryInputField)
{
	Log::ScopedCapture capture;
	DataItem item = makeItem();
	AddOperation op;
	op.setActiveFields(std::set<std::string>{"extra", "more", "image"});
	op.process(item);
	const auto entries = capture->entries();
	// The capture also holds trace lines, so the warning is searched by level. The iterator must
	// be checked before it is dereferenced below.
	const auto it = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.level == Log::Warning; });
	ASSERT_NE(it, entries.end());
	// The names that were not found come in sorted order, but the order of the item's own fields
	// is left open, hence two accepted texts.
	const bool eitherOrder =
	    it->message == "Cannot execute operation on fields 'extra,more' because they do not exist in input data item. Input "
	                   "fields are [image,label]." ||
	    it->message == "Cannot execute operation on fields 'extra,more' because they do not exist in input data item. Input "
	                   "fields are [label,image].";
	EXPECT_TRUE(eitherOrder) << it->message;
	// The selection is printed as requested, including names the item lacks, and each name is
	// followed by a separator, even the last.
	EXPECT_TRUE(capture->contains("Selected fields: [extra, image, more, ]", Log::Trace));
}

TEST(OperationProcessing, SelectedFieldsLineOnlyWithASelection)
{
	Log::ScopedCapture capture;
	DataItem item = makeItem();
	AddOperation everything(Policy::Everything);
	everything.process(item);
	// This has to be checked before the second operation runs, because the capture keeps
	// collecting and that run does log the line.
	EXPECT_FALSE(capture->contains("Selected fields"));
	AddOperation labels(Policy::OnlyLabels);
	labels.process(item);
	EXPECT_TRUE(capture->contains("Selected fields: [label, ]", Log::Trace));
}

TEST(OperationProcessing, UnhandledKindsPassThroughWithARecord)
{
	Log::ScopedCapture capture;
	DataItem item = makeFullItem();
	// Copied by value, so that a change made to the boxes in place would show up in the
	// comparison.
	const BoundingBoxSet before = *item.get<BoundingBoxElement>("boxes")->boxes();
	AddOperation op(Policy::Everything);
	op.process(item);
	EXPECT_EQ(*item.get<BoundingBoxElement>("boxes")->boxes(), before);
	EXPECT_TRUE(capture->contains("Not implemented for boxes data elements", Log::Trace));
	// The record is attached even though the boxes were not altered: it says that the operation
	// visited the field, not that it changed it.
	EXPECT_NE(item.get("boxes")->components().get<ProcessingRecordComponent>(), nullptr);
	EXPECT_DOUBLE_EQ(item.get<KeypointsElement>("kpts")->keypoints()->points[0][0][0].x(), 2.0);
	EXPECT_EQ(pixels(*item.get<VectorElement>("vec")->sis(), 0)[0], 1);
}

TEST(OperationProcessing, HooksRunInOrderAndOneShotHooksOnlyOnce)
{
	AddOperation op(Policy::Everything);
	std::vector<std::string> calls;
	op.addPreProcessHook([&](Operation&, DataElement*) { calls.push_back("pre"); });
	op.addPostProcessHook(
	    [&](Operation&, DataElement* e)
	    {
		    // The processing-record hook ran before the operation's own post hooks.
		    calls.push_back(e->components().get<ProcessingRecordComponent>() ? "post+record" : "post");
	    });
	op.addOneShotPreProcessHook([&](Operation&, DataElement*) { calls.push_back("once-pre"); });
	op.addOneShotPostProcessHook([&](Operation& o, DataElement*) { calls.push_back("once-post:" + o.name()); });

	DataItem item = makeItem();
	op.process(item);
	// One-shot refers to a call of process(), not to an element: the hooks run for both image and
	// label in the first call. Within a phase the permanent hook precedes the one-shot hook.
	const std::vector<std::string> perElement = {"pre", "once-pre", "post+record", "once-post:AddOperation"};
	std::vector<std::string> expected = perElement;
	expected.insert(expected.end(), perElement.begin(), perElement.end());
	EXPECT_EQ(calls, expected);

	// The one-shot hooks are gone after the successful run, so two elements give just four calls.
	calls.clear();
	op.process(item);
	EXPECT_EQ(calls, (std::vector<std::string>{"pre", "post+record", "pre", "post+record"}));
}

TEST(OperationProcessing, FailureStopsAtTheElementAndKeepsOneShotHooks)
{
	DataItem item = makeItem();
	// A third element of another kind makes it visible whether processing goes on after the image
	// handler has thrown.
	item.set("kpts", KeypointSet(KeypointSet::Points{{{Eigen::Vector3d::Zero()}}}));
	AddOperation op(Policy::Everything);
	op.p_throw = true;
	int oneShot = 0;
	op.addOneShotPostProcessHook([&](Operation&, DataElement*) { ++oneShot; });
	EXPECT_THROW(op.process(item), std::runtime_error);
	EXPECT_EQ(op.pointCalls, 0) << "later elements are not processed";
	// The record is written only after an element was processed, so the failing one has none.
	EXPECT_EQ(item.get("image")->components().get<ProcessingRecordComponent>(), nullptr);

	op.p_throw = false;
	op.process(item);
	// The failed run never reached the hook, and the repeated run calls it for image, label and
	// keypoints: 0 + 3 = 3.
	EXPECT_EQ(oneShot, 3) << "the hook of the failed run is still there";
}

TEST(OperationProcessing, NullElementIsNotSupported)
{
	DataItem item = makeItem(false);
	// Written straight into the element map to get an entry without an element. Policy::Everything
	// makes sure that it is selected.
	item.elements()["ghost"] = nullptr;
	AddOperation op(Policy::Everything);
	try
	{
		op.process(item);
		FAIL() << "expected an exception";
	}
	catch (const OperationException& e)
	{
		EXPECT_STREQ(e.what(), "Element Type not supported");
	}
}

TEST(OperationProcessing, RequiredItemTypesAreChecked)
{
	Log::ScopedCapture capture;
	ProbeOperation op;
	DataItem item = makeItem();
	EXPECT_TRUE(op.checkRequiredItemsTypes(item));

	op.require("image", ElementType::Keypoint);
	EXPECT_FALSE(op.checkRequiredItemsTypes(item));
	// The text contains the numeric enum values, 2 for Keypoint and 0 for Image, so renumbering
	// ElementType changes this message.
	EXPECT_TRUE(capture->contains("Required field 'image' must be of type '2', but found '0' instead.", Log::Error));
	try
	{
		// The check is part of process() and throws even though the error setting was not switched
		// on.
		op.process(item);
		FAIL() << "expected an exception";
	}
	catch (const OperationException& e)
	{
		EXPECT_STREQ(e.what(), "Input data item does not have the required types");
	}

	ProbeOperation other;
	other.require("mask", ElementType::Image);
	EXPECT_FALSE(other.checkRequiredItemsTypes(item));
	EXPECT_TRUE(capture->contains("Required field 'mask' missing.", Log::Error));
}

TEST(OperationProcessing, SingleImageSetIsProcessedInPlaceAndSelectionRestored)
{
	// The policy alone would reject an untagged image. The overload must process the set it is
	// given all the same, and must put the caller's selection back afterwards.
	AddOperation op(Policy::OnlyLabels);
	op.setActiveFields(std::set<std::string>{"image"});
	auto set = makeSet(2, 4, 4);
	const auto result = op.process(set);
	EXPECT_EQ(result, set);
	// The second image of the set starts at 10, so 10 + 1 = 11 shows that processing did not end
	// with the first.
	EXPECT_EQ(pixels(*set, 1)[0], 11);
	EXPECT_EQ(op.activeFields(), (std::set<std::string>{"image"}));
	ASSERT_NE(set->components().get<ProcessingRecordComponent>(), nullptr);

	AddOperation unset;
	auto vector = makeSet(1, 1, 1);
	EXPECT_EQ(unset.process(vector), vector) << "a 1×1 set travels as a vector element";
	EXPECT_EQ(unset.vectorCalls, 1);
	// The restored state has to be "no selection". An empty set left behind would make later calls
	// process nothing.
	EXPECT_FALSE(unset.activeFields().has_value());

	Log::ScopedCapture capture;
	auto empty = std::make_shared<SharedImageSet>();
	// An empty set comes back as the same object and null comes back as null. Both cases log the
	// same message, which gives the count of 2.
	EXPECT_EQ(op.process(empty), empty);
	EXPECT_EQ(op.process(std::shared_ptr<SharedImageSet>()), nullptr);
	EXPECT_EQ(capture->count("Invalid or empty input"), 2);
}

TEST(OperationProcessing, SingleKeypointAndBoxSetsAreProcessedAsCopies)
{
	AddOperation op;
	auto points = std::make_shared<KeypointSet>(KeypointSet::Points{{{Eigen::Vector3d(1, 0, 0)}}});
	const auto moved = op.process(points);
	ASSERT_NE(moved, nullptr);
	// Unlike an image set, which is changed in place, a keypoint set is copied. The caller must
	// use the returned pointer, as the input keeps x = 1 while the result has 1 + 1 = 2.
	EXPECT_NE(moved, points);
	EXPECT_DOUBLE_EQ(points->points[0][0][0].x(), 1.0);
	EXPECT_DOUBLE_EQ(moved->points[0][0][0].x(), 2.0);
	EXPECT_NE(moved->components().get<ProcessingRecordComponent>(), nullptr);

	auto boxes = std::make_shared<BoundingBoxSet>();
	// Box sets follow the copy rule as well, and an empty one is valid input, in contrast to an
	// empty image set.
	const auto sameBoxes = op.process(boxes);
	ASSERT_NE(sameBoxes, nullptr) << "an empty set is processed";
	EXPECT_NE(sameBoxes, boxes);

	Log::ScopedCapture capture;
	EXPECT_EQ(op.process(std::shared_ptr<KeypointSet>()), nullptr);
	EXPECT_EQ(op.process(std::shared_ptr<BoundingBoxSet>()), nullptr);
	EXPECT_EQ(capture->count("Invalid input"), 2);
}

TEST(OperationProcessing, UniqueImageSetGivesAnIndependentCopy)
{
	AddOperation op;
	EXPECT_EQ(op.process(std::unique_ptr<SharedImageSet>()), nullptr);
	auto in = std::make_unique<SharedImageSet>();
	in->add(makeImage(3, 3));
	// Kept only to compare addresses. After the move it must not be dereferenced, because the
	// set's ownership has passed to process().
	const SharedImageSet* raw = in.get();
	const auto out = op.process(std::move(in));
	ASSERT_NE(out, nullptr);
	EXPECT_NE(out.get(), raw);
	EXPECT_EQ(pixels(*out, 0)[0], 1);
}

TEST(OperationProcessing, DeviceChoiceAndEmptyInputHelpers)
{
	Log::ScopedCapture capture;
	ProbeOperation op;
	auto set = makeSet(2, 4, 4);
	op.setComputingDevice(ComputingDevice::ForceCPU);
	EXPECT_EQ(op.deviceFor(set.get()), ImageMath::CPU);
	// The second image is observed, so preparing just the first would not be enough.
	const uint64_t before = set->get(1)->memVersion();
	op.prepareInputForDevice(*set);
	EXPECT_GT(set->get(1)->memVersion(), before) << "the memory copy is marked as the newest";

	EXPECT_TRUE(op.inputIsEmptyOrNull(nullptr));
	// The temporary lives until the end of the full expression, so the raw pointer stays valid
	// during the call.
	EXPECT_TRUE(op.inputIsEmptyOrNull(std::make_shared<SharedImageSet>().get()));
	EXPECT_FALSE(op.inputIsEmptyOrNull(set.get()));
	EXPECT_TRUE(capture->contains("Input SharedImageSet is nullptr.", Log::Warning));
	EXPECT_TRUE(capture->contains("Input SharedImageSet is empty.", Log::Warning));
	// The same null input that gave a warning above now has to throw.
	op.setErrorOnUnexpectedBehaviour(true);
	EXPECT_THROW(op.inputIsEmptyOrNull(nullptr), OperationException);
}

TEST(OperationMemory, AnOutputTooLargeToHoldNamesTheOperationTheFieldAndTheSize)
{
	const struct
	{
		// A function instead of a ready object, so that each operation is built within its own
		// loop pass.
		std::function<std::unique_ptr<Operation>()> make;
		// Only the start of the text is fixed. It ends before the byte size, and the two cases
		// also cover the plural "channels" and the singular "channel".
		std::string message;
	} cases[] = {
	    {[] { return std::make_unique<OneHotOperation>(1000000000); },
	     "OneHotOperation ran out of memory on field 'label': Cannot allocate an image of 4 x 4 x 1 pixels x 1000000000 channels of "},
	    {[] { return std::make_unique<ResampleDimsOperation>(Eigen::Vector3i(100000, 100000, 100000)); },
	     "ResampleDimsOperation ran out of memory on field 'label': Cannot allocate an image of 100000 x 100000 x 100000 pixels x 1 "
	     "channel of "},
	};
	for (const auto& c : cases)
	{
		DataItem item;
		const std::shared_ptr<SharedImageSet> label = makeSet(1, 4, 4);
		label->setModality(Data::LABEL);
		item.set("label", label);
		item.get("label")->tagAsTarget();
		const std::unique_ptr<Operation> operation = c.make();
		try
		{
			operation->process(item);
			// Records a failure without leaving the function, so the remaining case is still
			// tried.
			ADD_FAILURE() << c.message;
		}
		catch (const OperationException& e)
		{
			EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
		}
		// Nothing was changed.
		ASSERT_NE(item.get<ImageElement>("label"), nullptr);
		// Comparing pointers shows that the element still holds the very set it was given: the
		// output must be allocated before anything is replaced.
		EXPECT_EQ(item.get<ImageElement>("label")->sis(), label);
	}
}
