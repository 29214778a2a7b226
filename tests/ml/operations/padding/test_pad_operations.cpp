/*
 * Checks padding by fixed amounts, to target dimensions and to multiples of a divisor, all on rows
 * and ramps small enough to compute by hand. Direct runs through processImages show the pixels and
 * geometry. Runs through a DataItem with a record identifier also leave a padding record on the
 * set, which recordOf reads and undo applies backwards. The last test covers configurations that
 * must fail with a logged message.
 */
#include "ml/fixtures/SamplerTestUtils.h"
#include "host/core/Log.h"
#include "ml/DataItem.h"
#include "ml/support/Exceptions.h"
#include "ml/framework/OperationFactory.h"
#include "ml/components/InversionComponent.h"
#include "ml/components/PaddingDoneDataComponent.h"
#include "ml/elements/ImageElement.h"
#include "ml/operations/padding/PadDimsOperation.h"
#include "ml/operations/padding/PadDimsToNextMultipleOperation.h"
#include "ml/operations/padding/PadOperation.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// A row of floats 1 2 3 4 (or the given values).
	std::shared_ptr<SharedImageSet> makeRow(std::vector<float> values = {1, 2, 3, 4})
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, int(values.size()), 1, 1, 1));
		std::copy(values.begin(), values.end(), static_cast<float*>(img->mem()->data()));
		return std::make_shared<SharedImageSet>(img);
	}

	// Reads just the first width floats, so the set must hold float pixels and a single row.
	std::vector<float> rowOf(const SharedImageSet& set)
	{
		const auto* p = static_cast<const float*>(set.mem()->data());
		return std::vector<float>(p, p + set.img()->descriptor().width);
	}

	/// The padding record stored under the identifier on the set, or none.
	std::optional<PaddingDoneDataComponent> recordOf(const SharedImageSet& set, const std::string& identifier)
	{
		// The record is reached through the inversion component and the entry under the
		// identifier. Each step may be missing, and each then gives nullopt, so a test can tell a
		// missing record from an empty one.
		const auto* inversion = set.components().get<InversionComponent>();
		const auto* info = inversion ? inversion->getInversionInfo(identifier) : nullptr;
		if (!info || !info->context)
			return std::nullopt;
		PaddingDoneDataComponent record;
		record.configure(&*info->context);
		return record;
	}

	/// Undoes the padding frame by frame from the record, as the undo operation does.
	std::shared_ptr<SharedImageSet> undo(const SharedImageSet& padded, const PaddingDoneInfo& info)
	{
		auto out = padded.clone(SharedImageSet::CloneWithoutFrames);
		EXPECT_EQ(info.padSizes.size(), size_t(padded.size())) << "one entry per frame";
		for (int i = 0; i < padded.size(); ++i)
		{
			const auto& s = info.padSizes[size_t(i)];
			// Negating the amounts swaps cropping and padding. Margins disappear exactly, but what
			// was cropped comes back as fill: y = (-2, 2) becomes (2, -2), which puts two rows of
			// zeros in front.
			PadOperation inverse(-s.x, -s.y, -s.z, PaddingMode::Zero);
			// Frames go through one at a time, because each has its own recorded amounts while an
			// operation applies the same amounts to a whole set.
			auto one = std::make_shared<SharedImageSet>(padded.getShared(i));
			out->add(inverse.processImages(one)->getShared(0));
		}
		return out;
	}

	void expectSameVoxelsAndPlace(const SharedImage& a, const SharedImage& b)
	{
		// Must hold before memcmp, whose length is taken from a alone. Both images need the same
		// pixel type. ASSERT leaves this helper only; the calling test goes on.
		ASSERT_EQ(a.descriptor().dimensions(), b.descriptor().dimensions());
		EXPECT_EQ(0, std::memcmp(a.mem()->data(), b.mem()->data(), a.descriptor().byteSize()));
		EXPECT_TRUE(a.matrix().isApprox(b.matrix(), 1e-9));
	}
} // namespace

TEST(PadOperation, ModesFillTheMarginsOfARow)
{
	struct Case
	{
		Eigen::Vector2i x;
		PaddingMode mode;
		std::optional<double> value;
		std::vector<float> expected;
	};
	// Mirror does not repeat the edge pixel: in front of 1 2 3 4 come 4 3 2. Wider margins turn
	// round again, so six pixels give 1 2 3 4 3 2. With (-2, 3) the margin reflects the whole
	// original row: 3 2 1 follows 3 4 although 1 and 2 were cropped.
	const Case cases[] = {
	    {{3, 3}, PaddingMode::Mirror, {}, {4, 3, 2, 1, 2, 3, 4, 3, 2, 1}},
	    {{6, 0}, PaddingMode::Mirror, {}, {1, 2, 3, 4, 3, 2, 1, 2, 3, 4}},
	    {{-2, 3}, PaddingMode::Mirror, {}, {3, 4, 3, 2, 1}},
	    {{2, 1}, PaddingMode::Clamp, {}, {1, 1, 1, 2, 3, 4, 4}},
	    {{2, 1}, PaddingMode::Zero, 7.0, {7, 7, 1, 2, 3, 4, 7}},
	    {{2, 1}, PaddingMode::Zero, {}, {0, 0, 1, 2, 3, 4, 0}},
	    {{-2, -1}, PaddingMode::Zero, {}, {3}},
	};
	for (const Case& c : cases)
	{
		PadOperation pad(c.x, Eigen::Vector2i::Zero(), Eigen::Vector2i::Zero(), c.mode, c.value);
		EXPECT_EQ(rowOf(*pad.processImages(makeRow())), c.expected) << c.x.transpose();
	}

	// A one-pixel axis repeats its only pixel under Mirror.
	PadOperation mirrorOne(Eigen::Vector2i(2, 1), Eigen::Vector2i::Zero(), Eigen::Vector2i::Zero(), PaddingMode::Mirror);
	EXPECT_EQ(rowOf(*mirrorOne.processImages(makeRow({5}))), (std::vector<float>{5, 5, 5, 5}));
}

TEST(PadOperation, LabelMapsTakeTheLabelModeAndValue)
{
	auto labels = makeLabelSet(2, 1);
	voxel<uint8_t>(*labels, 0) = 1;
	voxel<uint8_t>(*labels, 1) = 2;
	// The padded row is four pixels wide, so 0 and 3 are the margins, with the labels 1 and 2
	// between them.
	const auto margins = [&](PadOperation& pad)
	{
		auto out = pad.processImages(labels);
		return std::vector<int>{voxelOf<uint8_t>(*out->img(), 0), voxelOf<uint8_t>(*out->img(), 3)};
	};
	// A label mode takes precedence over the general mode, and its own value over the general 7.
	PadOperation zeroThree({1, 1}, {0, 0}, {0, 0}, PaddingMode::Mirror, 7.0, PaddingMode::Zero, uint8_t(3));
	EXPECT_EQ(margins(zeroThree), (std::vector<int>{3, 3}));
	// Without a label value the margin is 0; the general value 7 is not borrowed for labels.
	PadOperation zeroNone({1, 1}, {0, 0}, {0, 0}, PaddingMode::Zero, 7.0, PaddingMode::Zero);
	EXPECT_EQ(margins(zeroNone), (std::vector<int>{0, 0}));
	// Without a label mode the general mode applies: 1 2 becomes 2 1 2 1.
	PadOperation mirrored({1, 1}, {0, 0}, {0, 0}, PaddingMode::Mirror);
	EXPECT_EQ(margins(mirrored), (std::vector<int>{2, 1}));
}

TEST(PadOperation, VoxelsKeepTheirWorldPositionsAndOneSliceImagesFollowTheFlag)
{
	auto set = makeRampSet(6, 5, 4);
	placeObliquely(*set->img());
	PadOperation pad({2, -1}, {-2, 3}, {1, 0}, PaddingMode::Clamp);
	auto out = pad.processImages(set);
	const SharedImage& img = *out->img();
	ASSERT_EQ(img.descriptor().dimensions(), Eigen::Vector3i(7, 6, 5));
	// These source voxels survive the cropping, which removes x = 5 and y = 0 and 1. A voxel moves
	// by the amounts in front, (2, -2, 1), so (0, 2, 0) ends up at (2, 0, 1).
	for (const Eigen::Vector3i& src : {Eigen::Vector3i(0, 2, 0), Eigen::Vector3i(4, 4, 3), Eigen::Vector3i(2, 3, 1)})
	{
		const Eigen::Vector3i dst = src + Eigen::Vector3i(2, -2, 1);
		EXPECT_EQ(voxelOf<float>(img, dst[0], dst[1], dst[2]), rampValue(src[0], src[1], src[2]));
		// The matrix has to be shifted along with the pixels, or every voxel would move in the
		// world by the margin in front.
		EXPECT_TRUE(img.pixelToWorld(dst.cast<double>()).isApprox(set->img()->pixelToWorld(src.cast<double>()), 1e-9));
	}

	for (const bool allow : {true, false})
	{
		// The last argument permits a single slice to grow into a volume: 1 + 1 + 2 = 4 slices.
		// Without it the amounts for z are ignored for such an image.
		PadOperation z({0, 0}, {0, 0}, {1, 2}, PaddingMode::Mirror, std::nullopt, std::nullopt, std::nullopt, allow);
		z.setRecordIdentifier("pad");
		DataItem item;
		item.set("image", makeRampSet(3, 3));
		z.process(item);
		const SharedImageSet& result = *item.get<ImageElement>("image")->sis();
		EXPECT_EQ(result.img()->descriptor().slices, allow ? 4 : 1);
		const auto record = recordOf(result, "pad");
		ASSERT_TRUE(record);
		// The record holds the amounts that were applied, not the requested ones. Recording (1, 2)
		// for an image whose slice was kept would make undoing crop slices it does not have.
		EXPECT_EQ(record->paddingDoneInfos.back().padSizes.at(0).z, allow ? Eigen::Vector2i(1, 2) : Eigen::Vector2i(0, 0));
	}
}

TEST(PadOperation, ErrorsWarningsAndInverseSpecs)
{
	const auto six = makeRow({1, 2, 3, 4, 5, 6});
	// Cropping exactly the whole width is already refused, since 6 - 3 - 3 leaves 0 pixels; (-2,
	// -3) below leaves one and works.
	PadOperation tooMuch({-3, -3}, {0, 0}, {0, 0});
	try
	{
		tooMuch.processImages(six);
		FAIL() << "expected an error";
	}
	catch (const OperationException& e)
	{
		EXPECT_STREQ(e.what(), "[ML.PadOperation] Negative padding is larger than image size. Got padding [(-3, -3), (0, 0), (0, 0)] for "
		                       "image size [6, 1, 1]");
	}
	EXPECT_EQ(rowOf(*PadOperation({-2, -3}, {0, 0}, {0, 0}).processImages(six)), (std::vector<float>{3}));

	PadOperation nothing;
	EXPECT_EQ(nothing.processImages(six), six) << "all amounts zero: the very same set";

	{
		struct Case
		{
			PaddingMode mode;
			std::optional<double> value;
			std::optional<PaddingMode> labelMode;
			std::optional<uint8_t> labelValue;
			std::string warning;
		};
		const Case cases[] = {
		    {PaddingMode::Mirror, 1.0, {}, {}, "PaddingValue is used only when the specified PaddingMode is 'Zero'"},
		    {PaddingMode::Zero, {}, PaddingMode::Clamp, uint8_t(1), "Label PaddingValue is used only when the specified Label PaddingMode"},
		    {PaddingMode::Zero, {}, {}, uint8_t(1), "Label PaddingValue is used only if either PaddingMode is not 'Zero'"},
		    {PaddingMode::Mirror, 1.0, PaddingMode::Zero, {}, "PaddingValue is not used with Label PaddingMode."},
		};
		for (const Case& c : cases)
		{
			// The warnings come from the constructor, so the capture has to be there first. No
			// image is processed in this block.
			Log::ScopedCapture capture;
			PadOperation pad({0, 0}, {0, 0}, {0, 0}, c.mode, c.value, c.labelMode, c.labelValue);
			EXPECT_TRUE(capture->contains(c.warning, Log::Warning)) << c.warning;
		}
	}

	// The inverse is another Pad with each amount negated. The fill modes are carried over, and
	// values that were not given stay out of the properties, so building the inverse does not set
	// them either.
	PadOperation pad({2, -1}, {0, 3}, {0, 0}, PaddingMode::Clamp, std::nullopt, PaddingMode::Zero);
	const Operation::Specs specs = pad.inverseSpecs();
	EXPECT_EQ(specs.name, "Pad");
	EXPECT_EQ(specs.phase, Phase::Always);
	EXPECT_EQ(specs.properties.getParam<Eigen::Vector2i>("pad_size_x"), Eigen::Vector2i(-2, 1));
	EXPECT_EQ(specs.properties.getParam<Eigen::Vector2i>("pad_size_y"), Eigen::Vector2i(0, -3));
	EXPECT_EQ(specs.properties.paramText("padding_mode"), "Clamp");
	EXPECT_EQ(specs.properties.paramText("label_padding_mode"), "Zero");
	EXPECT_FALSE(specs.properties.contains("padding_value"));
	EXPECT_FALSE(specs.properties.contains("label_padding_value"));
	EXPECT_TRUE(specs.properties.contains("allow_dimension_change"));
}

TEST(PadOperation, RecordedPaddingIsUndoneExactly)
{
	auto set = makeRampSet(5, 7, 3);
	placeObliquely(*set->img());
	// A deep copy taken before the run, so the comparison does not depend on the set that goes
	// into the item.
	auto original = set->img()->clone();
	DataItem item;
	item.set("image", set);
	PadOperation pad({3, 1}, {-2, 2}, {0, 4}, PaddingMode::Mirror);
	pad.setRecordIdentifier("pad");
	pad.process(item);
	const SharedImageSet& padded = *item.get<ImageElement>("image")->sis();
	const auto record = recordOf(padded, "pad");
	ASSERT_TRUE(record);
	ASSERT_EQ(record->paddingDoneInfos.size(), 1u);
	const PaddingDoneInfo& info = record->paddingDoneInfos[0];
	EXPECT_EQ(info.originalDescriptors.at(0).descriptor.dimensions(), Eigen::Vector3i(5, 7, 3));
	EXPECT_EQ(info.padSizes.at(0).y, Eigen::Vector2i(-2, 2));

	// Cropping back what was added leaves exactly the voxels that survived the negative amount.
	auto restored = undo(padded, info);
	// Undoing cannot bring back the first two rows, which were cropped and are now fill. They are
	// cut off both the restored and the original image, which leaves 5 x 5 x 3 voxels to compare.
	PadOperation cropOnly({0, 0}, {-2, 0}, {0, 0});
	// The copy is moved into the new set and is empty from here on.
	auto expected = cropOnly.processImages(std::make_shared<SharedImageSet>(std::shared_ptr<SharedImage>(std::move(original))));
	auto trimmed = PadOperation({0, 0}, {-2, 0}, {0, 0}).processImages(restored);
	expectSameVoxelsAndPlace(*trimmed->img(), *expected->img());

	// Without a record identifier nothing is recorded.
	DataItem plain;
	plain.set("image", makeRampSet(4, 4));
	PadOperation({1, 1}, {0, 0}, {0, 0}).process(plain);
	EXPECT_EQ(plain.get<ImageElement>("image")->sis()->components().get<InversionComponent>(), nullptr);
}

TEST(PadDimsOperation, PadsAndCropsEvenlyAndRecordsEveryFrame)
{
	// The difference is split in halves, and an odd voxel goes to the end: 8 - 5 = 3 gives (1, 2),
	// 5 - 10 = -5 gives (-2, -3).
	EXPECT_EQ(PadDimsOperation::amountsToTarget({5, 10, 1}, {8, 8, 1}).x, Eigen::Vector2i(1, 2));
	EXPECT_EQ(PadDimsOperation::amountsToTarget({5, 10, 1}, {8, 8, 1}).y, Eigen::Vector2i(-1, -1));
	EXPECT_EQ(PadDimsOperation::amountsToTarget({10, 1, 1}, {5, 1, 1}).x, Eigen::Vector2i(-2, -3));

	auto set = makeRampSet(5, 10);
	placeObliquely(*set->img());
	auto atTarget = makeRamp(8, 8);
	// A second frame that has the target size already, so one run needs different amounts for each
	// frame.
	set->add(atTarget);
	DataItem item;
	item.set("image", set);
	PadDimsOperation pad(Eigen::Vector3i(8, 8, 1), PaddingMode::Zero);
	pad.setRecordIdentifier("dims");
	pad.process(item);

	const SharedImageSet& out = *item.get<ImageElement>("image")->sis();
	ASSERT_EQ(out.size(), 2);
	EXPECT_EQ(out.img(0)->descriptor().dimensions(), Eigen::Vector3i(8, 8, 1));
	// One column was added in front and one row cropped, so the output pixel (1, 0) is the source
	// pixel (0, 1).
	EXPECT_EQ(voxelOf<float>(*out.img(0), 1, 0), rampValue(0, 1, 0));
	EXPECT_TRUE(out.img(0)->pixelToWorld({1, 0, 0}).isApprox(set->img(0)->pixelToWorld({0, 1, 0}), 1e-9));
	EXPECT_EQ(out.getShared(1), atTarget) << "a frame at the target is kept as it is";

	// Both frames are recorded, the one at the target with zero amounts, so undoing never rejects the record.
	const auto record = recordOf(out, "dims");
	ASSERT_TRUE(record);
	const PaddingDoneInfo& info = record->paddingDoneInfos.back();
	// The entries are matched to frames by position, so a frame without padding still needs its
	// entry of zeros.
	ASSERT_EQ(info.padSizes.size(), 2u);
	EXPECT_EQ(info.padSizes[0].x, Eigen::Vector2i(1, 2));
	EXPECT_EQ(info.padSizes[1], PaddingDoneInfo::PadSize());
	auto restored = undo(out, info);
	EXPECT_EQ(restored->img(0)->descriptor().dimensions(), Eigen::Vector3i(5, 10, 1));
	EXPECT_EQ(voxelOf<float>(*restored->img(0), 2, 3), rampValue(2, 3, 0));
	EXPECT_EQ(restored->img(1)->descriptor().dimensions(), Eigen::Vector3i(8, 8, 1));

	const Operation::Specs specs = pad.inverseSpecs();
	// The amounts depend on the size of each frame and cannot be written into fixed properties.
	// The inverse therefore refers to the record by its identifier, which is empty if none was
	// set.
	EXPECT_EQ(specs.name, "UndoPadding");
	EXPECT_EQ(specs.properties.paramText("target_identifier"), "dims");
	EXPECT_EQ(PadDimsOperation().inverseSpecs().properties.paramText("target_identifier"), "");

	EXPECT_THROW(PadDimsOperation(Eigen::Vector3i(0, 4, 4)), OperationException);
	Properties bad;
	bad.setParam("target_dims", Eigen::Vector3i(0, 4, 4));
	try
	{
		PadDimsOperation().configure(bad);
		FAIL();
	}
	catch (const OperationException& e)
	{
		EXPECT_STREQ(e.what(), "[ML.PadDimsOperation] Target dimensions must be strictly positive.");
	}
}

TEST(PadDimsToNextMultipleOperation, TargetsAreTheNextMultiples)
{
	struct Case
	{
		Eigen::Vector3i divisor, size, target;
		PaddingDoneInfo::PadSize amounts;
	};
	// Amounts that are not set here stay zero. From 100 to 112 there are 12 to add, (6, 6); from 5
	// to 8 there are 3, (1, 2); from 3 to 4 the single slice goes to the end, (0, 1). The 8 is a
	// multiple already.
	PaddingDoneInfo::PadSize a1, a2;
	a1.x = {6, 6};
	a1.y = {2, 2};
	a2.x = {1, 2};
	a2.z = {0, 1};
	const Case cases[] = {{{16, 16, 1}, {100, 60, 1}, {112, 64, 1}, a1}, {{4, 4, 4}, {5, 8, 3}, {8, 8, 4}, a2}};
	for (const Case& c : cases)
	{
		PadDimsToNextMultipleOperation pad(c.divisor);
		EXPECT_EQ(pad.calculateTargetDims(c.size), c.target);
		pad.setRecordIdentifier("multiple");
		DataItem item;
		item.set("image", makeRampSet(c.size[0], c.size[1], c.size[2]));
		pad.process(item);
		const SharedImageSet& out = *item.get<ImageElement>("image")->sis();
		EXPECT_EQ(out.img()->descriptor().dimensions(), c.target);
		const auto record = recordOf(out, "multiple");
		ASSERT_TRUE(record);
		EXPECT_EQ(record->paddingDoneInfos.back().padSizes.at(0), c.amounts);
	}
	// A size below the divisor goes up to the divisor itself, and a divisor of 1 leaves its axis
	// as it is.
	EXPECT_EQ(PadDimsToNextMultipleOperation(Eigen::Vector3i(32, 32, 1)).calculateTargetDims({1, 1, 1}), Eigen::Vector3i(32, 32, 1));

	// A 2-D frame keeps its single slice unless dimension changes are allowed.
	for (const bool allow : {true, false})
	{
		// The divisor 4 asks for four slices. When the change of dimension is not allowed, the
		// frame keeps its one slice although that is no multiple.
		PadDimsToNextMultipleOperation pad(Eigen::Vector3i(1, 1, 4), PaddingMode::Mirror, std::nullopt, std::nullopt, std::nullopt, allow);
		EXPECT_EQ(pad.processImages(makeRampSet(3, 3))->img()->descriptor().slices, allow ? 4 : 1);
	}

	// Frames that are multiples already are kept and still recorded.
	auto frame = makeRamp(8, 8);
	DataItem item;
	item.set("image", std::make_shared<SharedImageSet>(frame));
	PadDimsToNextMultipleOperation pad(Eigen::Vector3i(4, 4, 1));
	pad.setRecordIdentifier("multiple");
	pad.process(item);
	// The same frame object is passed on without a copy, so changes to the output would show in
	// the input as well.
	EXPECT_EQ(item.get<ImageElement>("image")->sis()->getShared(0), frame);
	const auto record = recordOf(*item.get<ImageElement>("image")->sis(), "multiple");
	ASSERT_TRUE(record);
	EXPECT_EQ(record->paddingDoneInfos.back().padSizes.size(), 1u);

	try
	{
		PadDimsToNextMultipleOperation(Eigen::Vector3i(0, 8, 8));
		FAIL();
	}
	catch (const OperationException& e)
	{
		EXPECT_STREQ(e.what(), "[ML.PadDimsToNextMultipleOperation] Dimension divisors must be strictly positive.");
	}
	Properties missing;
	missing.setParam("padding_mode", "zero");
	// The divisor has no usable default: a configuration without it gives a null pointer.
	EXPECT_EQ(makeUniqueOperation<PadDimsToNextMultipleOperation>(missing), nullptr);
}

TEST(PaddingOperations, AnUnknownEnumerationTextFailsTheConfigurationWithTheConvertersMessage)
{
	getCppOperationFactory();
	// The three operations are registered under names of this test's own, so that the specs below
	// can find them by name.
	registerOperation<PadOperation>(*getSubOperationFactory("PaddingTestFactory"), "TestPad");
	registerOperation<PadDimsOperation>(*getSubOperationFactory("PaddingTestFactory"), "TestPadDims");
	registerOperation<PadDimsToNextMultipleOperation>(*getSubOperationFactory("PaddingTestFactory"), "TestPadDimsToNextMultiple");
	const std::string reflect = "Unknown padding mode 'reflect', supported are ['Zero', 'Mirror', 'Clamp']";

	struct Case
	{
		const char* operation;
		const char* key;
		const char* value;
		std::string message;
	};
	const Case cases[] = {
	    {"TestPad", "padding_mode", "reflect", reflect},
	    {"TestPad", "label_padding_mode", "reflect", reflect},
	    {"TestPad", "device", "gpu",
	     "Unknown computing device 'gpu', supported are ['gpu_if_opengl', 'gpu_if_glimage', 'force_gpu', 'force_cpu']"},
	    {"TestPad", "processing_policy", "labels",
	     "Unknown processing_policy 'labels', supported are ['EVERYTHING', 'EVERYTHING_BUT_LABELS', 'ONLY_LABELS']"},
	    {"TestPadDims", "padding_mode", "reflect", reflect},
	    {"TestPadDims", "label_padding_mode", "reflect", reflect},
	    {"TestPadDimsToNextMultiple", "padding_mode", "reflect", reflect},
	    {"TestPadDimsToNextMultiple", "label_padding_mode", "reflect", reflect},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.operation) + " " + c.key);
		Operation::Specs specs;
		specs.name = c.operation;
		specs.properties.setParam(c.key, c.value);
		// The two operations with a required key get a valid value for it, so the text under test
		// is the one thing that can make the configuration fail.
		if (std::string(c.operation) == "TestPadDims")
			specs.properties.setParam("target_dims", Eigen::Vector3i(4, 4, 4));
		if (std::string(c.operation) == "TestPadDimsToNextMultiple")
			specs.properties.setParam("dimension_divisor", Eigen::Vector3i(2, 2, 2));

		// A new capture for each case, because a message from an earlier case would otherwise
		// satisfy the check; several cases expect the same text.
		Log::ScopedCapture capture;
		// An unknown text must not fall back to a default mode: no operation is made, and the log
		// tells which texts are supported.
		EXPECT_EQ(Operation::createFromFactories(specs), nullptr);
		EXPECT_TRUE(capture->contains(c.message, Log::Error)) << "not logged: " << c.message;
	}

	// Known texts in any letter case configure as before; an unreadable number fails Pad too.
	Operation::Specs fine;
	fine.name = "TestPad";
	fine.properties.setParam("padding_mode", "ZERO");
	fine.properties.setParam("label_padding_mode", "clamp");
	const auto pad = Operation::createFromFactories(fine);
	ASSERT_NE(pad, nullptr);
	EXPECT_EQ(static_cast<PadOperation&>(*pad).p_paddingMode.value(), PaddingMode::Zero);
	// Accepted texts leave nothing in the list of rejected values, whatever letter case they were
	// written in.
	EXPECT_TRUE(static_cast<PadOperation&>(*pad).rejectedValues().empty());
	Operation::Specs unreadable;
	unreadable.name = "TestPad";
	unreadable.properties.setParam("pad_size_x", "wide");
	Log::ScopedCapture capture;
	EXPECT_EQ(Operation::createFromFactories(unreadable), nullptr);
	EXPECT_TRUE(capture->contains("Failed to configure operation with the given properties: Parameter 'pad_size_x' could not be parsed", Log::Error));
}
