// ReplaceLabelsValues (with its host algorithm and the optional-integer parameter) and SetLabelModality.
#include "host/core/Log.h"
#include "host/imagemath/algorithms/ReplaceValuesAlgorithm.h"
#include "host/imaging/LabelDataComponent.h"
#include "ml/DataItem.h"
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/operations/labels/ReplaceLabelsValuesOperation.h"
#include "ml/operations/labels/SetLabelModalityOperation.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// Eight labels for the 4 x 2 maps. 1 and 2 occur twice, while 3 and 7 occur once and are left
	// out of the swaps, so they show what happens to unlisted values.
	const std::vector<double> Labels = {0, 1, 2, 3, 1, 2, 7, 0};

	// The set is marked as a label map from the start. Tests that need another modality must set
	// it afterwards. The number of values has to match the eight pixels.
	std::shared_ptr<SharedImageSet> labelMap(PixelType type = PixelType::UByte, const std::vector<double>& values = Labels)
	{
		auto set = setOf(makeImage(type, 4, 2, 1, 1, values));
		set->setModality(Data::LABEL);
		return set;
	}

	// The lists are paired by position: oldValues[i] becomes newValues[i]. Lengths are not checked
	// here, so that the operation can be given unequal lists.
	Properties replacement(const std::vector<int>& oldValues, const std::vector<int>& newValues)
	{
		Properties p;
		p.setParam("old_values", oldValues);
		p.setParam("new_values", newValues);
		return p;
	}

} // namespace

TEST(ReplaceLabelsValues, SwapsAndDefaultsTargetLabels)
{
	struct Case
	{
		std::string what;
		// Without a default, unlisted values stay. With one, they all become the default: for the
		// swap of 1 and 2 with default 0, the labels 3 and 7 turn into 0.
		std::optional<int> defaultValue;
		PixelType type;
		std::vector<double> expected;
	};
	// A swap shows that each pixel is replaced once, from its original value. Applying 1 to 2 and
	// then 2 to 1 over the whole map would leave no 2 at all.
	const std::vector<Case> cases = {
	    {"swap", std::nullopt, PixelType::UByte, {0, 2, 1, 3, 2, 1, 7, 0}},
	    {"swap with a default", 0, PixelType::UByte, {0, 2, 1, 0, 2, 1, 0, 0}},
	    {"swap of 16-bit labels", std::nullopt, PixelType::UShort, {0, 2, 1, 3, 2, 1, 7, 0}},
	};
	for (const Case& c : cases)
	{
		Properties p = replacement({1, 2}, {2, 1});
		// The key is left out, not set to some neutral value, when the case has no default,
		// because 0 is itself a valid default.
		if (c.defaultValue)
			p.setParam("default_value", *c.defaultValue);
		auto op = operationByName<ReplaceLabelsValuesOperation>("ReplaceLabelsValues", p);
		DataItem item;
		// Two maps with equal pixels go into the item, and just one gets the target tag. The tag
		// alone therefore decides which of them is changed.
		auto label = labelMap(c.type), image = labelMap(c.type);
		item.set("image", image);
		item.set("label", label);
		item.get("label")->tagAsTarget();
		op->process(item);
		// The replacement works in place: the item still holds the very set that was put in, so
		// other holders of that set see the new labels too.
		EXPECT_EQ(sisOf(item, "label"), label) << c.what;
		EXPECT_EQ(stored(*label->get(0)), c.expected) << c.what;
		EXPECT_EQ(stored(*image->get(0)), Labels) << c.what << ": an untagged image is left alone";
	}

	// A target-tagged vector element goes the same way.
	DataItem vectors;
	// The pointer is kept because the pixels are changed in place and can be read from it after
	// the run.
	auto one = setOf(makeImage(PixelType::UByte, 1, 1, 1, 1, {2}));
	vectors.set("v", one);
	vectors.get("v")->tagAsTarget();
	ReplaceLabelsValuesOperation({2}, {5}).process(vectors);
	EXPECT_EQ(stored(*one->get(0)), std::vector<double>{5});
}

TEST(ReplaceLabelsValues, RefusesBadInputBeforeAnyChange)
{
	// Other pixel types: a plain runtime error naming the type; through an item, also the field.
	for (const auto& [type, name] : {std::pair{PixelType::Short, "Short (signed 16-bit)"}, std::pair{PixelType::Int, "Int (signed 32-bit)"},
	                                 std::pair{PixelType::Float, "Float (32-bit float)"}})
	{
		// This refusal has no operation prefix in brackets, unlike the refusals of values further
		// down. Going through an item appends the field name to the same text.
		const std::string refusal =
		    std::string("ReplaceLabelsValuesOperation - Input must be unsigned byte or unsigned short. Got ") + name + " pixels";
		auto set = labelMap(type);
		const std::string error = thrown([&] { ReplaceLabelsValuesOperation({1}, {2}).processImages(set); });
		EXPECT_EQ(error, refusal) << pixelTypeName(type);
		EXPECT_EQ(stored(*set->get(0)), Labels);
		DataItem item;
		item.set("seg", set);
		item.get("seg")->tagAsTarget();
		EXPECT_EQ(thrown([&] { ReplaceLabelsValuesOperation({1}, {2}).process(item); }), refusal + " in field 'seg'")
		    << pixelTypeName(type);
		EXPECT_EQ(stored(*set->get(0)), Labels);
	}

	// Values a frame's type cannot hold and lists of unequal length: refused, nothing changed (the frames of a
	// set are all checked first, so an 8-bit frame after a 16-bit one refuses 300 too).
	struct Case
	{
		std::vector<int> oldValues, newValues;
		std::optional<int> defaultValue;
		std::string error;
	};
	// The frames are checked in order, which decides the range in the message. -1 already fails at
	// the 16-bit frame, hence 0 to 65535; 300 and 256 pass there and fail at the 8-bit frame,
	// hence 0 to 255. A value listed twice is refused when its targets differ, here 2 to 3 and 2
	// to 5.
	const std::vector<Case> cases = {
	    {{1, 2}, {2}, std::nullopt, "'old_values' and 'new_values' must have the same length, got 2 and 1 values"},
	    {{1}, {300}, std::nullopt, "Value 300 of 'new_values' lies outside the range of the label map's pixel type (0 to 255)"},
	    {{-1}, {2}, std::nullopt, "Value -1 of 'old_values' lies outside the range of the label map's pixel type (0 to 65535)"},
	    {{1}, {2}, 256, "Value 256 of 'default_value' lies outside the range of the label map's pixel type (0 to 255)"},
	    {{2, 1, 2}, {3, 4, 5}, std::nullopt, "Value 2 is listed twice in 'old_values', to become 3 and 5: list each value once"},
	};
	for (const Case& c : cases)
	{
		// The wider type comes first on purpose: an operation that checked and changed one frame
		// at a time would have altered this one before the second frame refuses.
		auto set = setOf({makeImage(PixelType::UShort, 4, 2, 1, 1, Labels), makeImage(PixelType::UByte, 4, 2, 1, 1, Labels)});
		ReplaceLabelsValuesOperation op(c.oldValues, c.newValues, true, c.defaultValue);
		EXPECT_EQ(thrown([&] { op.processImages(set); }), "[ML.ReplaceLabelsValuesOperation] " + c.error);
		// The 16-bit frame could hold 300 but must be unchanged as well, since a refusal leaves no
		// half-replaced set behind.
		EXPECT_EQ(stored(*set->get(0)), Labels);
		EXPECT_EQ(stored(*set->get(1)), Labels);
	}
	// A value the frames' type cannot hold is a refusal of that type: through an item, the field is named.
	DataItem item;
	item.set("seg", labelMap(PixelType::UByte));
	item.get("seg")->tagAsTarget();
	EXPECT_EQ(thrown([&] { ReplaceLabelsValuesOperation({1}, {300}).process(item); }),
	          "[ML.ReplaceLabelsValuesOperation] Value 300 of 'new_values' lies outside the range of the label map's pixel type (0 to 255) in "
	          "field 'seg'");
	// Listed twice alike, a value is replaced once.
	auto alike = labelMap(PixelType::UByte);
	ReplaceLabelsValuesOperation({2, 2}, {7, 7}).processImages(alike);
	EXPECT_EQ(stored(*alike->get(0)), (std::vector<double>{0, 1, 7, 3, 1, 7, 7, 0}));

	// Both lists are required in a configuration.
	Log::ScopedCapture quiet;
	Properties onlyOld;
	onlyOld.setParam("old_values", std::vector<int>{1});
	// A configuration that lacks a required list yields a null pointer from the factory and no
	// exception.
	EXPECT_EQ(registeredOperations().create("ReplaceLabelsValues", onlyOld), nullptr);
}

TEST(ReplaceLabelsValues, HandsChangedValuesOverOnlyWhenNeeded)
{
	ReplaceLabelsValuesOperation op({1}, {2});
	// The constructor hands its lists to the algorithm directly. They are kept there as unsigned
	// 16-bit values, the widest label type the operation accepts.
	EXPECT_EQ(op.algorithm().oldValues(), std::vector<uint16_t>{1});
	EXPECT_TRUE(op.algorithm().updateLabelsDataComponent());

	// The update flag reaches the algorithm at once; the lists only at the next run.
	Properties p = replacement({3}, {4});
	p.setParam("update_labelsdatacomponent", false);
	ASSERT_TRUE(op.configure(p));
	EXPECT_FALSE(op.algorithm().updateLabelsDataComponent());
	// Still the old list: configure alone does not hand the lists over. Code that inspects the
	// algorithm between configure and a run sees the previous values.
	EXPECT_EQ(op.algorithm().oldValues(), std::vector<uint16_t>{1});
	auto set = labelMap();
	op.processImages(set);
	EXPECT_EQ(op.algorithm().oldValues(), std::vector<uint16_t>{3});
	EXPECT_EQ(op.algorithm().newValues(), std::vector<uint16_t>{4});
	// 3 became 4 while the 1s stayed, so the run used the new lists and kept nothing of the first
	// pair.
	EXPECT_EQ(stored(*set->get(0)), (std::vector<double>{0, 1, 2, 4, 1, 2, 7, 0}));

	p = replacement({3}, {4});
	p.setParam("default_value", 9);
	ASSERT_TRUE(op.configure(p));
	// The default value waits for the next run in the same way as the lists.
	EXPECT_FALSE(op.algorithm().defaultValue());
	op.processImages(set);
	EXPECT_EQ(op.algorithm().defaultValue(), std::optional<uint16_t>(9));
	// The previous run already turned the 3 into 4, so no pixel matches the list any more and all
	// eight take the default 9.
	EXPECT_EQ(stored(*set->get(0)), (std::vector<double>{9, 9, 9, 9, 9, 9, 9, 9}));
}

TEST(ReplaceLabelsValues, TheLabelDataComponentFollowsTheValues)
{
	auto set = labelMap();
	// This reference is read again after each run, so the operation has to update this very
	// component and must not put another in its place.
	auto& labels = set->components().getOrCreate<LabelDataComponent>();
	labels.setLabelName(1, "liver");
	labels.setLabelName(2, "kidney");
	labels.setLabelName(7, "spleen");
	// The pixels become 0 2 1 3 2 1 7 0. The names move with them: what was 1 and called liver is
	// now 2 and still called liver, while the unlisted 7 keeps its name.
	ReplaceLabelsValuesOperation({1, 2}, {2, 1}).processImages(set);
	EXPECT_EQ(labels.labelConfig(1).name, "kidney");
	EXPECT_EQ(labels.labelConfig(2).name, "liver");
	EXPECT_EQ(labels.labelConfig(7).name, "spleen");

	// Off: the component stays as it was.
	ReplaceLabelsValuesOperation({1}, {7}, false).processImages(set);
	// The pixels that were 1 are now 7, but neither name moved. With the update on, the name of 1
	// would have gone along with its pixels.
	EXPECT_EQ(labels.labelConfig(1).name, "kidney");
	EXPECT_EQ(labels.labelConfig(7).name, "spleen");
	EXPECT_EQ(stored(*set->get(0)), (std::vector<double>{0, 2, 7, 3, 2, 7, 7, 0}));
}

TEST(ReplaceLabelsValues, TheOptionalIntegerParameterReadsLikeEveryParameter)
{
	Operation owner("OwnerOperation", Operation::ProcessingPolicy::Everything);
	// The last argument is the deprecated name under which the parameter may still be set.
	OperationParameter<std::optional<int>> value{"value", std::nullopt, &owner, ParamRequired::No, "old_value"};
	Log::ScopedCapture log;

	Properties p;
	p.setParam("old_value", 3);
	p.setParam("value", 5);
	// Both keys are present with different values, 3 under the old name and 5 under the new one,
	// so the result tells which one was read.
	value.configure(&p);
	EXPECT_EQ(value.value(), std::optional<int>(3)) << "the deprecated name wins";
	EXPECT_EQ(countOf(log.sink(), "Using deprecated parameter 'old_value'. Please use: 'value' instead.", Log::Warning), 1);

	Properties absent;
	value.configure(&absent);
	EXPECT_EQ(value.value(), std::optional<int>(3)) << "an absent optional key keeps the value";

	Properties letters;
	letters.setParam("value", std::string("abc"));
	// Text that is no integer throws and is also logged once. A missing key is no failure for an
	// optional parameter, but an unreadable one is.
	EXPECT_THROW(value.configure(&letters), ParamException);
	EXPECT_EQ(countOf(log.sink(), "Parameter 'value' could not be parsed, please check the syntax", Log::Error), 1);
}

TEST(SetLabelModality, MarksLabelMapsAndNamesTheirValues)
{
	Properties p;
	p.setParam("label_names", std::vector<std::string>{"liver", "kidney"});
	auto op = operationByName<SetLabelModalityOperation>("SetLabelModality", p);
	ASSERT_EQ(op->name(), "SetLabelModalityOperation");

	auto set = labelMap();
	// labelMap marks the set as a label map, so the mark is removed first; otherwise the check of
	// the modality would hold without the operation doing anything.
	set->setModality(Data::NA);
	op->processImages(set);
	EXPECT_EQ(set->modality(), Data::LABEL);
	const auto* labels = set->components().get<LabelDataComponent>();
	ASSERT_NE(labels, nullptr);
	// The configured names start at label 1, as value 0 is named Background by the operation: two
	// names describe the labels 0, 1 and 2.
	const std::vector<std::string> names = {"Background", "liver", "kidney"};
	for (int v = 0; v < 3; ++v)
	{
		// Everything except the name must equal the default configuration of that label, so naming
		// a label does not disturb its other settings.
		LabelDataComponent::LabelConfig expected = LabelDataComponent::defaultLabelConfig(v);
		expected.name = names[size_t(v)];
		EXPECT_EQ(labels->labelConfig(v), expected) << v;
	}
	// Label 3 occurs in the pixels but has no name in the list, and so gets no entry.
	EXPECT_FALSE(labels->hasLabel(3));
	op->processImages(set); // a second run reuses the component
	EXPECT_EQ(set->components().size(), 1u);

	// Without names only the modality changes.
	auto plain = labelMap();
	plain->setModality(Data::NA);
	SetLabelModalityOperation().processImages(plain);
	EXPECT_EQ(plain->modality(), Data::LABEL);
	EXPECT_EQ(plain->components().get<LabelDataComponent>(), nullptr);

	// A set that already is a label map gets the names whatever its pixels.
	auto floats = labelMap(PixelType::Float, {0, 0.5, 2, 3, 1, 2, 7, 0});
	Log::ScopedCapture log;
	op->processImages(floats);
	EXPECT_NE(floats->components().get<LabelDataComponent>(), nullptr);
	EXPECT_TRUE(log->entries().empty());

	// Another configured modality is set as it is; the names are ignored.
	p.setParam("modality", 3);
	auto ct = operationByName<SetLabelModalityOperation>("SetLabelModality", p);
	auto other = labelMap();
	ct->processImages(other);
	EXPECT_EQ(other->modality(), Data::CT);
	EXPECT_EQ(other->components().get<LabelDataComponent>(), nullptr);
}

TEST(SetLabelModality, LeavesUnsuitableSetsAloneWithAWarning)
{
	struct Case
	{
		std::shared_ptr<SharedImageSet> set;
		Data::Modality before;
		std::string warning;
		// Tells whether the operation goes on after its warning. The first two cases leave the set
		// alone; the third replaces the modality and adds the names.
		bool changed;
	};
	auto twoChannels = setOf(makeImage(PixelType::UByte, 2, 2, 1, 2));
	const std::vector<Case> cases = {
	    {labelMap(PixelType::UShort, {0, 300, 2, 3, 1, 2, 7, 1025}), Data::NA,
	     "Not all images are unsigned byte. Skipping setting the 'Label Map' modality to input set. Its values 300, 1025 (2 values) do "
	     "not fit in 8 bits (0 to 255), so geometric operations will interpolate it as an image, making values it does not hold; map "
	     "its labels into 0 to 255 first (ReplaceLabelsValues).",
	     false},
	    {twoChannels, Data::NA, "Won't set label map modality to multi-channel image.", false},
	    {labelMap(), Data::CT, "Replacing input image modality 'CT' with 'Label Map'.", true},
	};
	for (const Case& c : cases)
	{
		// Set here because labelMap returns sets that are marked already, and again before the
		// strict run because the third case changes the modality in the first one.
		c.set->setModality(c.before);
		SetLabelModalityOperation op({"a"});
		Log::ScopedCapture log;
		op.processImages(c.set);
		EXPECT_EQ(countOf(log.sink(), c.warning, Log::Warning), 1) << c.warning;
		EXPECT_EQ(c.set->modality(), c.changed ? Data::LABEL : c.before) << c.warning;
		EXPECT_EQ(c.set->components().get<LabelDataComponent>() != nullptr, c.changed) << c.warning;

		SetLabelModalityOperation strict({"a"});
		// In strict mode the text of the warning becomes an exception, even in the case that
		// otherwise warns and still replaces the modality.
		strict.setErrorOnUnexpectedBehaviour(true);
		c.set->setModality(c.before);
		EXPECT_EQ(thrown([&] { strict.processImages(c.set); }), "[ML.SetLabelModalityOperation] " + c.warning);
	}

	// A configured modality is its number or its name; anything else is refused.
	Properties text;
	// The name is matched without regard to case, and the configuration reports the modality as
	// its number.
	text.setParam("modality", std::string("ct"));
	auto named = registeredOperations().create("SetLabelModality", text);
	ASSERT_NE(named, nullptr);
	EXPECT_EQ(named->configuration().getParam<int>("modality"), int(Data::CT));
	text.setParam("modality", std::string("Sideways"));
	Log::ScopedCapture quiet;
	EXPECT_EQ(registeredOperations().create("SetLabelModality", text), nullptr);
	EXPECT_TRUE(quiet->contains(
	    "Parameter 'modality' could not be parsed, please check the syntax: 'Sideways' is not one of 0 (NA), 1 (XRAY)", Log::Error));
}

TEST(SetLabelModality, TakesAMapOfAnyTypeWhoseValuesFitIn8BitsAsThe8BitMapItIs)
{
	// Every value a whole number from 0 to 255: the map becomes unsigned 8-bit with its values, whatever its type
	// and whether it already was a label map. Otherwise it stays as it is, and the warning names the values that do
	// not fit, the smallest five with their count.
	const std::string skipped = "Not all images are unsigned byte. Skipping setting the 'Label Map' modality to input set. Its values ";
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const struct
	{
		PixelType type;
		std::vector<double> values;
		Data::Modality before;
		// The values are distinct and ascending, with NaN last. In the signed 16-bit case 261
		// occurs twice but counts once: seven values, of which five are listed and 260 and 261 are
		// the 2 more.
		std::string beyond; ///< the values named by the warning; empty when the map is taken
	} cases[] = {
	    {PixelType::UShort, Labels, Data::NA, ""},
	    {PixelType::Short, Labels, Data::NA, ""},
	    {PixelType::Int, {0, 255, 2, 3, 1, 2, 7, 0}, Data::NA, ""},
	    {PixelType::Float, Labels, Data::NA, ""},
	    {PixelType::Double, Labels, Data::LABEL, ""},
	    {PixelType::UShort, {0, 300, 2, 3, 1, 2, 7, 1025}, Data::NA, "300, 1025 (2 values)"},
	    {PixelType::Short, {-1, 256, 257, 258, 259, 260, 261, 261}, Data::NA, "-1, 256, 257, 258, 259 and 2 more (7 values)"},
	    {PixelType::Int, {0, 70000, 2, 3, 1, 2, 7, 0}, Data::NA, "70000 (1 value)"},
	    {PixelType::Float, {0, 0.5, 2, nan, 1, 2, 7, 0}, Data::NA, "0.5, NaN (2 values)"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(pixelTypeName(c.type) + " " + c.beyond);
		auto set = labelMap(c.type, c.values);
		set->setModality(c.before);
		Log::ScopedCapture log;
		// A new operation for each case, because one operation gives this warning a single time
		// and would stay silent for the later cases.
		SetLabelModalityOperation().processImages(set);
		if (!c.beyond.empty())
		{
			EXPECT_EQ(countOf(log.sink(), skipped + c.beyond + " do not fit in 8 bits", Log::Warning), 1) << log->entries().front().message;
			EXPECT_EQ(set->get(0)->descriptor().pixelType, c.type);
			EXPECT_EQ(set->modality(), Data::NA);
			continue;
		}
		EXPECT_TRUE(log->entries().empty());
		EXPECT_EQ(set->modality(), Data::LABEL);
		const ImageDescriptor& d = set->get(0)->descriptor();
		EXPECT_EQ(d.pixelType, PixelType::UByte);
		// The memory is read as raw bytes, so the test would notice a descriptor that says 8-bit
		// over pixels that were not converted. The type has to be checked first, as this cast
		// depends on it.
		const auto* bytes = static_cast<const uint8_t*>(std::as_const(*set->get(0)).mem()->data());
		EXPECT_EQ(std::vector<double>(bytes, bytes + d.numberOfElements()), c.values);
	}

	// The warning about maps that do not fit is said once for the operation, whatever values later maps hold.
	SetLabelModalityOperation op;
	Log::ScopedCapture log;
	// Both maps go through the same operation with different texts, 300 and 400. One match of the
	// common beginning and one of the text with 300 mean that the second warning was held back.
	for (double beyond : {300.0, 400.0})
	{
		auto set = labelMap(PixelType::UShort, {0, beyond, 2, 3, 1, 2, 7, 0});
		set->setModality(Data::NA);
		op.processImages(set);
	}
	EXPECT_EQ(countOf(log.sink(), skipped, Log::Warning), 1);
	EXPECT_EQ(countOf(log.sink(), skipped + "300 (1 value)", Log::Warning), 1);
}
