/*
 * Checks three data components that record what was done to an image: operations to invert,
 * padding applied and the patches cut from it. Small builders supply operation specs, image
 * descriptors and pad sizes, and each component is written to a properties block and read back to
 * prove that nothing is lost. Further tests damage such blocks on purpose and compare the exact
 * log messages and the records that survive. The padding and patch components look records up by
 * number, counting from 1 up to the number of blocks, which decides what a gap costs. Equality
 * tolerates tiny differences in geometry but none in pad sizes or regions.
 */
#include "host/core/Log.h"
#include "host/imaging/DataComponent.h"
#include "ml/components/InversionComponent.h"
#include "ml/components/PaddingDoneDataComponent.h"
#include "ml/components/PatchesFromImageDataComponent.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	// The single parameter "value" serves as a tag by which the tests tell records of the same
	// operation apart.
	OperationSpecs specs(const std::string& name, int value, Phase phase = Phase::Training)
	{
		OperationSpecs s;
		s.name = name;
		s.properties.setParam("value", value);
		s.phase = phase;
		return s;
	}

	/// Writes and reads a component back through host properties, the way it is saved with its data.
	template <typename C> C roundTrip(const C& component)
	{
		// The type must be default constructible, because the copy starts out empty and is filled
		// by configure() alone.
		Properties p;
		component.configuration(&p);
		C back;
		back.configure(&p);
		return back;
	}

	// The shift goes only into the x translation of the world matrix. Two results with equal size
	// and different shifts therefore share the same image descriptor and differ only in their
	// placement.
	ImageDescriptorWorld descriptor(int size, double shift = 0)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m(0, 3) = shift;
		ImageDescriptor d(PixelType::Float, size, size, 2, 3);
		d.spacing = Eigen::Vector3d(0.5, 0.5, 2);
		return ImageDescriptorWorld(d, m);
	}

	// Spreads two numbers over the three axes so that mixed-up axes or sides show: pad(2, 3) gives
	// x = (2, 3), y = (-2, 1) and z = (0, 3).
	PaddingDoneInfo::PadSize pad(int a, int b = 0)
	{
		PaddingDoneInfo::PadSize s;
		s.x = Eigen::Vector2i(a, b);
		s.y = Eigen::Vector2i(-a, 1);
		s.z = Eigen::Vector2i(0, b);
		return s;
	}

	// Reduces the log to its texts in order of arrival. Comparing the whole vector thus also
	// catches an additional, missing or reordered message.
	std::vector<std::string> messages(const Log::CapturingSink& sink)
	{
		std::vector<std::string> out;
		for (const auto& e : sink.entries())
			out.push_back(e.message);
		return out;
	}
} // namespace

// ---- inversion records -----------------------------------------------------------------------------------------

TEST(InversionComponent, MostRecentRecordWinsAndPopsInReverse)
{
	InversionComponent c;
	c.recordInversion("pad", specs("Pad", 1));
	c.recordInversion("crop", specs("Crop", 5));
	// Shares its identifier with the first record; both are kept, and lookups by identifier return
	// this later one.
	c.recordInversion("pad", specs("Pad", 2));

	EXPECT_TRUE(c.hasInversion("pad"));
	// Lookup goes by the identifier "pad"; the operation name "Pad" is not searched.
	EXPECT_FALSE(c.hasInversion("Pad"));
	EXPECT_EQ(c.getInversionInfo("pad")->config.getParam<int>("value"), 2);
	EXPECT_EQ(c.inverseSpecs("pad")->properties.getParam<int>("value"), 2);
	auto all = c.getAllInversionInfos("pad");
	ASSERT_EQ(all.size(), 2u);
	// The full list runs from oldest to newest, the reverse of the order in which records are
	// popped.
	EXPECT_EQ(all[0]->config.getParam<int>("value"), 1);

	EXPECT_EQ(c.popInversionInfo("pad")->config.getParam<int>("value"), 2);
	EXPECT_EQ(c.popInversionInfo("pad")->config.getParam<int>("value"), 1);
	// With both records popped, each kind of lookup reports nothing found, and the "crop" record
	// that lay between them is untouched.
	EXPECT_FALSE(c.popInversionInfo("pad"));
	EXPECT_FALSE(c.inverseSpecs("pad"));
	EXPECT_EQ(c.getInversionInfo("pad"), nullptr);
	ASSERT_EQ(c.inversionInfos().size(), 1u);
	EXPECT_EQ(c.inversionInfos()[0].identifier, "crop");
}

TEST(InversionComponent, EmptyIdentifiersRecordNothing)
{
	InversionComponent c;
	c.recordInversion("", specs("Pad", 1));
	c.recordInversion("", specs("Pad", 1), Properties());
	InversionComponent::InversionInfo info;
	info.operationName = "Pad";
	// The third way of recording: a complete record whose identifier was never set is ignored like
	// the two calls above.
	c.recordInversion(info);
	EXPECT_TRUE(c.inversionInfos().empty());
}

TEST(InversionComponent, SpecsConversion)
{
	InversionComponent c;
	Properties context;
	context.setParam("note", std::string("kept"));
	c.recordInversion("id", specs("Pad", 3, Phase::Inference), context);
	const auto* info = c.getInversionInfo("id");
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->operationName, "Pad");
	ASSERT_TRUE(info->context);
	EXPECT_EQ(info->context->getParam<std::string>("note"), "kept");

	OperationSpecs back = info->toSpecs();
	EXPECT_EQ(back.name, "Pad");
	// The recorded phase was Inference, but the specs built from a record apply in the phase
	// Always.
	EXPECT_EQ(back.phase, Phase::Always);
	EXPECT_EQ(back.properties.getParam<int>("value"), 3);
	// The context stays with the record and is not merged into the operation's own properties.
	EXPECT_FALSE(back.properties.contains("note"));

	auto fromSpecs = InversionComponent::InversionInfo::fromSpecs("other", specs("Crop", 1));
	EXPECT_EQ(fromSpecs.identifier, "other");
	EXPECT_EQ(fromSpecs.operationName, "Crop");
	EXPECT_FALSE(fromSpecs.context);
}

TEST(InversionComponent, ConfigurationRoundTrip)
{
	InversionComponent c;
	Properties context;
	context.setParam("sizes", Eigen::Vector3i(1, 2, 3));
	// A nested block inside the context makes the round trip cover child blocks as well as plain
	// parameters.
	context.addSubProperties("PaddingDoneInfo 1")->setParam("size", uint64_t(0));
	c.recordInversion("pad", specs("Pad", 1), context);
	// The operation has no properties, so no config block is written for it; on loading, that
	// absence becomes an empty config again.
	c.recordInversion("noconfig", OperationSpecs{"Identity", Properties(), Phase::Always});
	c.recordInversion("pad", specs("Pad", 2));

	Properties p;
	c.configuration(&p);
	// Two of the three blocks are named "pad". They are siblings and not merged, so the checks
	// below address them by index, which also proves that the recording order is kept.
	ASSERT_EQ(p.numSubProperties(), 3u);
	EXPECT_EQ(p.subProperties()[0]->name(), "pad");
	EXPECT_EQ(p.subProperties()[0]->getParam<std::string>("operation_name"), "Pad");
	EXPECT_NE(p.subProperties()[0]->subProperties("config"), nullptr);
	EXPECT_NE(p.subProperties()[0]->subProperties("context"), nullptr);
	EXPECT_EQ(p.subProperties()[1]->subProperties("config"), nullptr);
	EXPECT_EQ(p.subProperties()[2]->subProperties("context"), nullptr);

	InversionComponent back;
	back.configure(&p);
	EXPECT_TRUE(back == c);
	EXPECT_TRUE(back.equals(c));
	EXPECT_TRUE(back.getInversionInfo("noconfig")->config.empty());

	// configure replaces the records; a null block changes nothing.
	back.configure(nullptr);
	EXPECT_EQ(back.inversionInfos().size(), 3u);
}

TEST(InversionComponent, EmptyContextIsNotSavedAndDamagedRecordsAreDropped)
{
	InversionComponent c;
	// This record has a context that is present but empty. Saving drops it, so the loaded record
	// has none and the two components compare unequal.
	c.recordInversion("id", specs("Pad", 1), Properties());
	InversionComponent back = roundTrip(c);
	ASSERT_EQ(back.inversionInfos().size(), 1u);
	EXPECT_FALSE(back.inversionInfos()[0].context);
	EXPECT_TRUE(back != c);

	Properties p;
	p.addSubProperties("first")->setParam("operation_name", std::string("A"));
	// Has no operation_name, so this record alone is dropped and the one after it is still loaded.
	p.addSubProperties("broken")->setParam("other", 1);
	p.addSubProperties("third")->setParam("operation_name", std::string("C"));
	// On loading, presence is what counts: an empty context block yields a context, although
	// saving would not write one.
	p.subProperties("third")->addSubProperties("context");
	InversionComponent loaded;
	// Must be gone after configure(), which replaces existing records.
	loaded.recordInversion("stale", specs("X", 0));
	loaded.configure(&p);
	ASSERT_EQ(loaded.inversionInfos().size(), 2u);
	EXPECT_EQ(loaded.inversionInfos()[0].identifier, "first");
	EXPECT_EQ(loaded.inversionInfos()[1].identifier, "third");
	EXPECT_TRUE(loaded.inversionInfos()[1].context.has_value());
}

TEST(InversionComponent, ConcatenationAndRecordEquality)
{
	InversionComponent a, b;
	a.recordInversion("a", specs("A", 1));
	b.recordInversion("b", specs("B", 2));
	InversionComponent sum = a + b;
	ASSERT_EQ(sum.inversionInfos().size(), 2u);
	EXPECT_EQ(sum.inversionInfos()[0].identifier, "a");
	a += b;
	EXPECT_TRUE(a == sum);
	// Adding a component to itself doubles its two records to four. An append that walks the same
	// growing vector could run on or use invalid iterators, so this case has to keep working.
	a += a;
	EXPECT_EQ(a.inversionInfos().size(), 4u);

	using Info = InversionComponent::InversionInfo;
	const Info base = Info::fromSpecs("id", specs("Pad", 1));
	Info withContext = base;
	// An empty context is not the same as no context, so this alone makes the record unequal.
	withContext.context = Properties();
	Info otherConfig = Info::fromSpecs("id", specs("Pad", 2));
	Info otherName = Info::fromSpecs("id", specs("Crop", 1));
	Info otherId = Info::fromSpecs("id2", specs("Pad", 1));
	EXPECT_TRUE(base == Info(base));
	for (const Info* other : {&withContext, &otherConfig, &otherName, &otherId})
		EXPECT_TRUE(base != *other);
}

TEST(InversionComponent, TravelsThroughComponentLists)
{
	DataComponentList list;
	list.getOrCreate<InversionComponent>().recordInversion("id", specs("Pad", 1));
	DataComponentList copy(list);
	auto* copied = copy.get<InversionComponent>();
	ASSERT_NE(copied, nullptr);
	EXPECT_TRUE(copied->equals(*list.get<InversionComponent>()));
	// Changes only the copy; the original list must still hold one record, which shows that
	// copying a list copies its components too.
	copied->recordInversion("id", specs("Pad", 2));
	EXPECT_EQ(list.get<InversionComponent>()->inversionInfos().size(), 1u);
	EXPECT_EQ(copied->id(), "InversionComponent");
}

// ---- padding records -------------------------------------------------------------------------------------------

TEST(PaddingDoneDataComponent, ConfigurationRoundTripAndLayout)
{
	PaddingDoneInfo first;
	first.add(descriptor(8), pad(2, 3));
	first.add(descriptor(16, 4.5), pad(-1));
	// A record without images must also survive, as a block whose size is 0.
	PaddingDoneInfo empty;
	PaddingDoneDataComponent c({first, empty});

	Properties p;
	c.configuration(&p);
	ASSERT_EQ(p.numSubProperties(), 2u);
	const Properties* block = p.subProperties("PaddingDoneInfo 1");
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(block->getParam<uint64_t>("size"), 2u);
	std::vector<std::string> names;
	for (auto* sub : block->subProperties())
		names.push_back(sub->name());
	// For each image the descriptor comes before its pad size, and both carry the image's number,
	// starting at 1.
	EXPECT_EQ(names, (std::vector<std::string>{"originalDescriptorWorld 1", "PadSize 1", "originalDescriptorWorld 2", "PadSize 2"}));
	EXPECT_EQ(block->subProperties("PadSize 1")->getParam<Eigen::Vector2i>("x"), Eigen::Vector2i(2, 3));
	EXPECT_NE(block->subProperties("originalDescriptorWorld 2")->subProperties(""), nullptr);
	EXPECT_EQ(p.subProperties("PaddingDoneInfo 2")->getParam<uint64_t>("size"), 0u);

	PaddingDoneDataComponent back;
	back.configure(&p);
	EXPECT_TRUE(back == c);
	EXPECT_TRUE(back.equals(c));
	ASSERT_EQ(back.paddingDoneInfos.size(), 2u);
	// Compares only the image descriptor. The stored image had a shift of 4.5 and this one has
	// none, yet they match because the shift lives in the matrix.
	EXPECT_EQ(back.paddingDoneInfos[0].originalDescriptors[1].descriptor, descriptor(16).descriptor);
	EXPECT_TRUE(back.paddingDoneInfos[1].originalDescriptors.empty());

	Properties none;
	PaddingDoneDataComponent().configuration(&none);
	// Without records nothing is written at all, and reading such an empty block gives an equal
	// component.
	EXPECT_TRUE(none.empty());
	EXPECT_TRUE(roundTrip(PaddingDoneDataComponent()) == PaddingDoneDataComponent());
}

TEST(PaddingDoneDataComponent, DamagedBlocksAreReportedAndSkipped)
{
	PaddingDoneInfo three;
	for (int k = 0; k < 3; ++k)
		three.add(descriptor(8 + k), pad(k));
	Properties p;
	PaddingDoneDataComponent({three}).configuration(&p);
	Properties* block = p.subProperties("PaddingDoneInfo 1");
	// Image 2 of three loses its pad size. Only that image is left out, so pad(0) and pad(2)
	// remain below.
	block->removeSubProperties(block->subProperties("PadSize 2"));
	// A size that is text raises no message and reads as zero images, which leaves an empty record
	// in the result.
	p.addSubProperties("PaddingDoneInfo 2")->setParam("size", std::string("many"));
	// A block with no size at all is different: it is reported and adds no record.
	p.addSubProperties("PaddingDoneInfo 3");
	p.addSubProperties("PaddingDoneInfo 5")->setParam("size", uint64_t(0));

	Log::ScopedCapture capture;
	PaddingDoneDataComponent c;
	c.configure(&p);
	// Four blocks: numbers up to 4 are looked up, so block 5 is never reached.
	EXPECT_EQ(messages(capture.sink()),
	          (std::vector<std::string>{"No PadSize 2 found for PaddingDoneInfo 1", "No size info for PaddingInfo 3 found. Skipping.",
	                                    "No info for PaddingInfo 4 found. Skipping."}));
	for (const auto& e : capture->entries())
	{
		EXPECT_EQ(e.category, "ML.PaddingDoneDataComponent");
		EXPECT_EQ(e.level, Log::Error);
	}
	// Record 1 without its second image, record 2 empty (its size is not a number).
	ASSERT_EQ(c.paddingDoneInfos.size(), 2u);
	EXPECT_EQ(c.paddingDoneInfos[0].padSizes, (std::vector<PaddingDoneInfo::PadSize>{pad(0), pad(2)}));
	EXPECT_TRUE(c.paddingDoneInfos[1].originalDescriptors.empty());
}

TEST(PaddingDoneDataComponent, RecordsAreNumberedWithoutGaps)
{
	Properties p;
	p.addSubProperties("PaddingDoneInfo 1")->setParam("size", uint64_t(0));
	// With two blocks present, only the numbers 1 and 2 are looked up. Number 2 is reported as
	// absent and this block is never read, so one record results.
	p.addSubProperties("PaddingDoneInfo 3")->setParam("size", uint64_t(0));
	Log::ScopedCapture capture;
	PaddingDoneDataComponent c;
	c.configure(&p);
	EXPECT_EQ(c.paddingDoneInfos.size(), 1u);
	EXPECT_EQ(messages(capture.sink()), std::vector<std::string>{"No info for PaddingInfo 2 found. Skipping."});
}

TEST(PaddingDoneDataComponent, EqualityIsApproximateForGeometryAndExactForPadding)
{
	PaddingDoneInfo a, b, c;
	a.add(descriptor(8, 1.0), pad(2));
	// Moves the image by a billionth, which still counts as the same geometry, whereas a pad size
	// differing by one does not.
	b.add(descriptor(8, 1.0 + 1e-9), pad(2));
	c.add(descriptor(8, 1.0), pad(3));
	EXPECT_TRUE(a == b);
	EXPECT_TRUE(a != c);
	PaddingDoneInfo twice = a;
	// Adding a whole record appends its images to this one, so the same image is now listed twice.
	twice.add(a);
	EXPECT_EQ(twice.originalDescriptors.size(), 2u);
	EXPECT_TRUE(twice != a);

	PaddingDoneDataComponent x({a}), y({b});
	EXPECT_TRUE(x == y);
	y.add(c);
	EXPECT_TRUE(x != y);
	// The single and the list form of add() must lead to the same state: x now holds a and c, y
	// holds b and c, and a equals b within tolerance.
	x.add(std::vector<PaddingDoneInfo>{c});
	EXPECT_TRUE(x == y);
}

// ---- patch records ---------------------------------------------------------------------------------------------

TEST(PatchesFromImageDataComponent, ConfigurationRoundTripAndLayout)
{
	PatchInfo first{descriptor(32), RegionOfInterest{Eigen::Vector3i(0, 4, 8), Eigen::Vector3i(16, 16, 1)}};
	// Shifted by 2 and offset by 16 in x, so this patch differs from the first in both geometry
	// and region.
	PatchInfo second{descriptor(32, 2), RegionOfInterest{Eigen::Vector3i(16, 4, 8), Eigen::Vector3i(16, 16, 1)}};
	PatchesFromImageDataComponent c({first, second});

	Properties p;
	c.configuration(&p);
	ASSERT_EQ(p.numSubProperties(), 2u);
	const Properties* roi = p.subProperties("Patch 2")->subProperties("ROI");
	ASSERT_NE(roi, nullptr);
	EXPECT_EQ(roi->getParam<Eigen::Vector3i>("offset"), Eigen::Vector3i(16, 4, 8));
	EXPECT_NE(p.subProperties("Patch 1")->subProperties("originalDescriptorWorld"), nullptr);

	PatchesFromImageDataComponent back;
	back.configure(&p);
	EXPECT_TRUE(back == c);
	EXPECT_TRUE(back.equals(c));
	EXPECT_EQ(back.patchInfos[1].originalDescriptor.matrixToWorld(0, 3), 2);
	EXPECT_EQ(back.id(), "PatchesFromImageDataComponent");

	Properties none;
	PatchesFromImageDataComponent().configuration(&none);
	EXPECT_TRUE(none.empty());
}

TEST(PatchesFromImageDataComponent, GapsSkipAndMissingPartsStopReading)
{
	PatchInfo info{descriptor(8), RegionOfInterest{Eigen::Vector3i(1, 2, 3), Eigen::Vector3i(4, 5, 6)}};
	{
		Properties written;
		PatchesFromImageDataComponent({info, info, info}).configuration(&written);
		Properties p;
		// Copies patches 1 and 3 only. Two blocks mean that numbers 1 and 2 are tried, so patch 3
		// is never reached and a single patch is loaded.
		p.addSubProperties(*written.subProperties("Patch 1"));
		p.addSubProperties(*written.subProperties("Patch 3"));
		Log::ScopedCapture capture;
		PatchesFromImageDataComponent c;
		c.configure(&p);
		EXPECT_EQ(c.patchInfos.size(), 1u);
		EXPECT_EQ(messages(capture.sink()), std::vector<std::string>{"No info for Patch 2 found. Skipping."});
	}
	{
		Properties p;
		PatchesFromImageDataComponent({info, info, info}).configuration(&p);
		Properties* second = p.subProperties("Patch 2");
		// Reading ends at this incomplete patch, so the intact third one is lost too. The padding
		// component instead skips the damaged image and goes on.
		second->removeSubProperties(second->subProperties("ROI"));
		Log::ScopedCapture capture;
		PatchesFromImageDataComponent c;
		c.configure(&p);
		EXPECT_EQ(c.patchInfos.size(), 1u);
		// This message counts patches from 0, so patch 1 is the block named "Patch 2"; the message
		// about a gap uses the block's own number.
		EXPECT_EQ(messages(capture.sink()), std::vector<std::string>{"No ROI found for patch 1"});
		EXPECT_EQ(capture->entries()[0].category, "ML.PatchesFromImageDataComponent");
	}
	{
		Properties p;
		PatchesFromImageDataComponent({info, info}).configuration(&p);
		Properties* first = p.subProperties("Patch 1");
		first->removeSubProperties(first->subProperties("originalDescriptorWorld"));
		Log::ScopedCapture capture;
		// Starts with one record to show that configure() discards the old content even when
		// reading fails at the very first patch.
		PatchesFromImageDataComponent c({info});
		c.configure(&p);
		EXPECT_TRUE(c.patchInfos.empty());
		EXPECT_EQ(messages(capture.sink()), std::vector<std::string>{"No originalDescriptorWorld found for patch 0"});
	}
}

TEST(PatchesFromImageDataComponent, EqualityIsApproximateForGeometryAndExactForRegions)
{
	const RegionOfInterest roi{Eigen::Vector3i(1, 2, 3), Eigen::Vector3i(4, 5, 6)};
	PatchInfo a{descriptor(8, 1.0), roi};
	PatchInfo b{descriptor(8, 1.0 + 1e-9), roi};
	EXPECT_TRUE(a == b);
	// Changes one number per pass: i from 0 to 2 picks an offset component and 3 to 5 a size
	// component. For i = 4 the size in y goes from 5 to 6, and that alone must break equality.
	for (int i = 0; i < 6; ++i)
	{
		PatchInfo c = a;
		(i < 3 ? c.roi.offset : c.roi.size)[i % 3] += 1;
		EXPECT_TRUE(a != c);
	}
	PatchesFromImageDataComponent x({a}), y;
	y.add(b);
	EXPECT_TRUE(x == y);
	// The first elements still match, so the different number of patches is what makes the
	// components unequal.
	y.add(std::vector<PatchInfo>{a});
	EXPECT_TRUE(x != y);
}
