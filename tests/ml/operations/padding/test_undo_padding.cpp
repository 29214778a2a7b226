#include "host/core/Log.h"
#include "ml/DataItem.h"
#include "ml/components/InversionComponent.h"
#include "ml/components/PaddingDoneDataComponent.h"
#include "ml/elements/ImageElement.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/framework/InverseOperation.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/padding/PadDimsOperation.h"
#include "ml/operations/padding/PadDimsToNextMultipleOperation.h"
#include "ml/operations/padding/UndoPaddingOperation.h"
#include "ml/registration/Registration.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	PaddingDoneInfo::PadSize padSize(Eigen::Vector2i x, Eigen::Vector2i y, Eigen::Vector2i z)
	{
		PaddingDoneInfo::PadSize s;
		s.x = x;
		s.y = y;
		s.z = z;
		return s;
	}

	/// Files an inversion record under the identifier whose context holds the given padding entries.
	void fileRecord(SharedImageSet& set, const std::string& identifier, const std::vector<PaddingDoneInfo>& entries)
	{
		Properties context;
		PaddingDoneDataComponent(entries).configuration(&context);
		InversionComponent::InversionInfo info;
		info.operationName = "UndoPadding";
		info.identifier = identifier;
		info.context = context;
		set.components().getOrCreate<InversionComponent>().recordInversion(info);
	}

	/// One entry that records the same amounts for every frame of the set.
	PaddingDoneInfo entryFor(const SharedImageSet& set, const PaddingDoneInfo::PadSize& amounts)
	{
		PaddingDoneInfo entry;
		for (const auto& frame : set.images())
			entry.add(frame->descriptorWorld(), amounts);
		return entry;
	}

	void expectSameFrame(const SharedImage& a, const SharedImage& b)
	{
		ASSERT_EQ(a.descriptor().dimensions(), b.descriptor().dimensions());
		EXPECT_EQ(0, std::memcmp(a.mem()->data(), b.mem()->data(), a.descriptor().byteSize()));
		EXPECT_TRUE(a.matrixToWorld().isApprox(b.matrixToWorld(), 1e-9));
		EXPECT_EQ(a.descriptor().spacing, b.descriptor().spacing);
	}
} // namespace

TEST(UndoPaddingOperation, InverseRestoresWhatPadDimsAndNextMultipleChanged)
{
	Registration::registerOperations();
	for (const bool multiple : {false, true})
	{
		// Two frames of different sizes, one grown and cropped at once, one obliquely placed.
		auto set = makeRampSet(5, 11, 3);
		placeObliquely(*set->img(0));
		set->add(makeRamp(7, 6, 2));
		const auto original = set->clone();
		DataItem item;
		item.set("image", set);

		std::unique_ptr<InvertibleOperation> pad;
		if (multiple)
			pad = std::make_unique<PadDimsToNextMultipleOperation>(Eigen::Vector3i(4, 4, 4), PaddingMode::Mirror);
		else
			pad = std::make_unique<PadDimsOperation>(Eigen::Vector3i(8, 8, 4), PaddingMode::Zero);
		pad->setRecordIdentifier("pad");
		pad->process(item);
		const SharedImageSet& padded = *item.get<ImageElement>("image")->sis();
		ASSERT_EQ(padded.img(1)->descriptor().dimensions(), Eigen::Vector3i(8, 8, 4)) << multiple;
		EXPECT_EQ(pad->inverseSpecs().name, "UndoPadding");

		InverseOperation inverse("pad");
		inverse.process(item);
		const SharedImageSet& restored = *item.get<ImageElement>("image")->sis();
		ASSERT_EQ(restored.size(), 2);
		expectSameFrame(*restored.img(1), *original->img(1));
		// Frame 0 lost rows 0, 9 and 10 to the crop of y (11 -> 8) of "PadDims"; undoing pads them back with the
		// default mode, so only the rows in between hold the original voxels.
		EXPECT_EQ(restored.img(0)->descriptor().dimensions(), Eigen::Vector3i(5, 11, 3));
		if (multiple)
			expectSameFrame(*restored.img(0), *original->img(0));
		for (int x = 0; x < 5; ++x)
			for (int y = 1; y <= 8; y += 7)
				EXPECT_EQ(voxelOf<float>(*restored.img(0), x, y, 2), rampValue(x, y, 2)) << x << " " << y;
		EXPECT_TRUE(restored.img(0)->matrixToWorld().isApprox(original->img(0)->matrixToWorld(), 1e-9));
		// "Inverse" consumes the record; the undo operation alone never does.
		EXPECT_FALSE(restored.components().get<InversionComponent>()->hasInversion("pad"));
	}
}

TEST(UndoPaddingOperation, CropsEachFrameByItsRecordedAmounts)
{
	auto set = makeRampSet(10, 8, 6);
	placeObliquely(*set->img());
	fileRecord(*set, "older", {entryFor(*set, padSize({1, 0}, {0, 0}, {0, 0}))});
	fileRecord(*set, "pad", {entryFor(*set, padSize({9, 9}, {0, 0}, {0, 0}))});
	// The newest record under the identifier counts; its two entries are undone one after the other.
	fileRecord(*set, "pad", {entryFor(*set, padSize({2, 3}, {0, 0}, {1, 1})), entryFor(*set, padSize({0, 1}, {2, 0}, {0, 0}))});

	UndoPaddingOperation undo("pad");
	auto out = undo.processImages(set);
	ASSERT_EQ(out->size(), 1);
	const SharedImage& cut = *out->img();
	// x: 10 - 2 - 3 - 1, y: 8 - 2, z: 6 - 1 - 1; voxel (0, 0, 0) was (2, 2, 1).
	ASSERT_EQ(cut.descriptor().dimensions(), Eigen::Vector3i(4, 6, 4));
	for (const Eigen::Vector3i& p : {Eigen::Vector3i(0, 0, 0), Eigen::Vector3i(3, 5, 3), Eigen::Vector3i(1, 2, 3)})
	{
		EXPECT_EQ(voxelOf<float>(cut, p[0], p[1], p[2]), rampValue(p[0] + 2, p[1] + 2, p[2] + 1));
		EXPECT_TRUE(
		    cut.pixelToWorld(p.cast<double>()).isApprox(set->img()->pixelToWorld((p + Eigen::Vector3i(2, 2, 1)).cast<double>()), 1e-9));
	}
	EXPECT_EQ(set->img()->descriptor().dimensions(), Eigen::Vector3i(10, 8, 6)) << "the input stays as it was";
	EXPECT_TRUE(out->components().get<InversionComponent>()->hasInversion("pad")) << "the record stays";

	// A record of zero amounts keeps every frame as it is; a recorded crop comes back as margins.
	auto same = makeRampSet(4, 3);
	fileRecord(*same, "zero", {entryFor(*same, padSize({0, 0}, {0, 0}, {0, 0}))});
	expectSameFrame(*UndoPaddingOperation("zero").processImages(same)->img(), *same->img());
	fileRecord(*same, "crop", {entryFor(*same, padSize({-1, 0}, {0, 0}, {0, 0}))});
	EXPECT_EQ(UndoPaddingOperation("crop").processImages(same)->img()->descriptor().width, 5);

	// Undoing again would crop again; these frames are too small for that now.
	EXPECT_NE(operationError([&] { undo.processImages(out); }).find("Negative padding is larger than image size. Got padding [(-2, -3)"),
	          std::string::npos);
}

TEST(UndoPaddingOperation, NothingToUndoWarnsAndMismatchesThrowBeforeAnyWork)
{
	auto plain = makeRampSet(4, 4);
	auto withoutContext = makeRampSet(4, 4);
	withoutContext->components().getOrCreate<InversionComponent>().recordInversion("pad", Operation::Specs());
	struct Case
	{
		std::string identifier;
		std::shared_ptr<SharedImageSet> input;
		std::string warning;
	};
	const Case cases[] = {
	    {"", withoutContext, "No target identifier specified. Skipping UndoPadding."},
	    {"pad", plain, "Input has no Inversion data component. No padding was performed on this image."},
	    {"other", withoutContext, "InversionComponent has no info associated with the identifier `other`"},
	    {"pad", withoutContext, "InversionComponent has an associated info with no context properties"},
	};
	for (const Case& c : cases)
	{
		Log::ScopedCapture capture;
		UndoPaddingOperation undo(c.identifier);
		EXPECT_EQ(undo.processImages(c.input), c.input) << c.warning;
		EXPECT_TRUE(capture->contains(c.warning)) << c.warning;
		undo.setErrorOnUnexpectedBehaviour(true);
		EXPECT_THROW(undo.processImages(c.input), OperationException) << c.warning;
	}

	// A record of four frames on a set of three is refused before any frame is cut.
	auto three = makeRampSet(20, 20);
	three->add(makeRamp(20, 20));
	three->add(makeRamp(20, 20));
	auto four = makeRampSet(20, 20);
	for (int i = 0; i < 3; ++i)
		four->add(makeRamp(20, 20));
	fileRecord(*three, "pad", {entryFor(*three, padSize({1, 1}, {0, 0}, {0, 0})), entryFor(*four, padSize({1, 1}, {0, 0}, {0, 0}))});
	EXPECT_EQ(operationError([&] { UndoPaddingOperation("pad").processImages(three); }),
	          "[ML.UndoPaddingOperation] Padding was performed on an image with 4 frames. Cannot undo it on image with 3 frames.");

	// A record that lost the pad size of its last frame pairs only two frames: refused before any frame is read.
	auto shortList = makeRampSet(20, 20);
	shortList->add(makeRamp(20, 20));
	shortList->add(makeRamp(20, 20));
	Properties context;
	PaddingDoneDataComponent({entryFor(*shortList, padSize({1, 1}, {0, 0}, {0, 0}))}).configuration(&context);
	Properties* block = context.subProperties("PaddingDoneInfo 1");
	ASSERT_NE(block, nullptr);
	ASSERT_TRUE(block->removeSubProperties(block->subProperties("PadSize 3")));
	InversionComponent::InversionInfo info;
	info.operationName = "UndoPadding";
	info.identifier = "pad";
	info.context = context;
	shortList->components().getOrCreate<InversionComponent>().recordInversion(info);
	const std::shared_ptr<SharedImage> firstFrame = shortList->getShared(0);
	Log::ScopedCapture lost;
	EXPECT_EQ(operationError([&] { UndoPaddingOperation("pad").processImages(shortList); }),
	          "[ML.UndoPaddingOperation] Padding was performed on an image with 2 frames. Cannot undo it on image with 3 frames.");
	EXPECT_TRUE(lost->contains("No PadSize 3 found for PaddingDoneInfo 1"));
	EXPECT_EQ(shortList->getShared(0), firstFrame);
	EXPECT_EQ(shortList->get(0)->descriptor().width, 20);

	// The identifier is required.
	Log::ScopedCapture capture;
	const Properties none;
	EXPECT_EQ(makeUniqueOperation<UndoPaddingOperation>(none), nullptr);
	EXPECT_TRUE(capture->contains("Missing required configure parameter 'target_identifier'"));
	Properties p;
	p.setParam("target_identifier", std::string("pad"));
	auto made = makeUniqueOperation<UndoPaddingOperation>(p);
	ASSERT_NE(made, nullptr);
	EXPECT_EQ(made->p_targetIdentifier.value(), "pad");
}
