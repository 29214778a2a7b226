/*
 * Checks how CutOutOperation overwrites boxes of an image with fill values. Each case builds
 * zeroed images with blank(), runs the operation on the set in place, and reads the result back
 * from that same set through filledBox() or stored(). Sizes and offsets carry separate units and
 * are turned into whole voxels per frame, then clipped to the image. The error cases also check
 * that a refused call has written to no image.
 */
#include "ml/fixtures/GeometryOperationTestUtils.h"
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/operations/geometry/CutOutOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// The tests rely on the new image reading as zero everywhere, because filledBox() takes any
	// other value for a filled voxel.
	std::shared_ptr<SharedImageSet> blank(PixelType type, const Eigen::Vector3i& dims,
	                                      const Eigen::Vector3d& spacing = Eigen::Vector3d::Ones(), int channels = 1)
	{
		ImageDescriptor d(type, dims, channels);
		d.setSpacing(spacing);
		return std::make_shared<SharedImageSet>(std::make_shared<SharedImage>(d));
	}

	/// The voxels of channel 0 that differ from 0, as (offset, size) of their bounding box; size 0 when none.
	std::pair<Eigen::Vector3i, Eigen::Vector3i> filledBox(const SharedImage& img)
	{
		const Eigen::Vector3i dims = img.descriptor().dimensions();
		// The limits start inverted, so the first non-zero voxel sets both of them, and hi stays
		// at -1 when there is none.
		Eigen::Vector3i lo = dims, hi = Eigen::Vector3i::Constant(-1);
		for (int z = 0; z < dims.z(); ++z)
			for (int y = 0; y < dims.y(); ++y)
				for (int x = 0; x < dims.x(); ++x)
					if (stored(img, x, y, z) != 0.0)
					{
						lo = lo.cwiseMin(Eigen::Vector3i(x, y, z));
						hi = hi.cwiseMax(Eigen::Vector3i(x, y, z));
					}
		// Both ends are inclusive, hence the added one: lo 2 and hi 3 make a size of 2. The eval()
		// calls turn Eigen's constant expressions into real vectors, so that both branches have
		// the same pair type.
		return hi.x() < 0 ? std::pair{Eigen::Vector3i::Zero().eval(), Eigen::Vector3i::Zero().eval()}
		                  : std::pair{lo, Eigen::Vector3i(hi - lo + Eigen::Vector3i::Ones())};
	}
} // namespace

TEST(CutOutOperation, DefaultConstructionHoldsOneUnitBox)
{
	CutOutOperation op;
	EXPECT_EQ(op.name(), "CutOutOperation");
	EXPECT_EQ(op.processingPolicy(), Operation::ProcessingPolicy::EverythingButLabels);
	EXPECT_EQ(op.p_size.value(), std::vector<Eigen::Vector3d>{Eigen::Vector3d::Ones()});
	EXPECT_EQ(op.p_offset.value(), std::vector<Eigen::Vector3d>{Eigen::Vector3d::Zero()});
	EXPECT_EQ(op.p_fillValue.value(), std::vector<float>{0.0f});
	EXPECT_EQ(op.p_sizeUnits.value(), ParamUnit::MM);
	EXPECT_EQ(op.p_offsetUnits.value(), ParamUnit::Voxel);
	// The parameter's default is an empty list although the constructed operation holds a unit
	// box. Configuration therefore still demands a size, as the failing configure() below shows.
	EXPECT_TRUE(op.p_size.defaultValue().value().empty());
	EXPECT_FALSE(op.doesNotModifyInput());
	Properties missing;
	missing.setParam("offset", std::vector<double>{0, 0, 0});
	missing.setParam("fill_value", std::vector<double>{1});
	Log::ScopedCapture log;
	EXPECT_FALSE(op.configure(missing));
	EXPECT_TRUE(log->contains("Missing required configure parameter 'size'"));
}

TEST(CutOutOperation, BoxesInEveryUnitBecomeWholeVoxels)
{
	struct Case
	{
		Eigen::Vector3d size;
		ParamUnit sizeUnit;
		Eigen::Vector3d offset;
		ParamUnit offsetUnit;
		Eigen::Vector3d spacing;
		std::pair<Eigen::Vector3i, Eigen::Vector3i> expected; // offset, size
	};
	// Fractions are cut, not rounded. In the third row 2.9 voxels give 2, and the offset of 3 mm
	// at 1.5 mm spacing gives 2; in the second, 0.1 of 12 voxels gives 1.
	const Case cases[] = {
	    // 0.3 mm at 0.05 mm spacing: (1 / 0.05) · 0.3 = 6 voxels, not the 5 that 0.3 / 0.05 truncates to.
	    {{0.3, 0.3, 1}, ParamUnit::MM, {1, 2, 0}, ParamUnit::Voxel, {0.05, 0.05, 1}, {{1, 2, 0}, {6, 6, 1}}},
	    // Half of 101 voxels is 50.
	    {{0.5, 0.1, 1}, ParamUnit::Fraction, {0.1, 0, 0}, ParamUnit::Fraction, {1, 1, 1}, {{10, 0, 0}, {50, 1, 1}}},
	    {{2.9, 3, 1}, ParamUnit::Voxel, {3, 4, 0}, ParamUnit::MM, {1.5, 2, 1}, {{2, 2, 0}, {2, 3, 1}}},
	    // A size of 0 grows to a voxel; a 2-D image keeps its one slice whatever z says.
	    {{0, 1, 7}, ParamUnit::Voxel, {0, 0, 3}, ParamUnit::Voxel, {1, 1, 1}, {{0, 0, 0}, {1, 1, 1}}},
	};
	for (const Case& c : cases)
	{
		auto set = blank(PixelType::UByte, {101, 12, 1}, c.spacing);
		CutOutOperation op({c.size}, {c.offset}, {9.0f}, c.sizeUnit, c.offsetUnit);
		op.processImages(set);
		EXPECT_EQ(filledBox(*set->get(0)), c.expected) << c.size.transpose();
	}
}

TEST(CutOutOperation, ListsAreCheckedBeforeAnyBox)
{
	struct Case
	{
		std::vector<Eigen::Vector3d> sizes, offsets;
		std::vector<float> fills;
		std::string message;
	};
	// The rows also fix the order of the checks: list lengths first, then offsets, then sizes, so
	// the row with both values negative reports the offset. NaN is refused because it does not
	// satisfy size >= 0. Without any size there is nothing to cut, and the surplus offsets raise
	// no error.
	const Case cases[] = {
	    {{{1, 1, 1}}, {{0, 0, 0}, {1, 1, 1}}, {1}, "[ML.CutOutOperation] number of offsets, sizes and fill values are not equal."},
	    {{{1, 1, 1}}, {{0, 0, 0}}, {1, 2}, "[ML.CutOutOperation] number of offsets, sizes and fill values are not equal."},
	    {{{1, 1, 1}}, {{0, -1, 0}}, {1}, "[ML.CutOutOperation] cutout offset should be >= 0."},
	    {{{-1, 1, 1}}, {{0, -1, 0}}, {1}, "[ML.CutOutOperation] cutout offset should be >= 0."},
	    {{{1, -0.5, 1}}, {{0, 0, 0}}, {1}, "[ML.CutOutOperation] cutout size should be >= 0."},
	    {{{1, NAN, 1}}, {{0, 0, 0}}, {1}, "[ML.CutOutOperation] cutout size should be >= 0."},
	    {{}, {{0, 0, 0}, {1, 1, 1}}, {}, ""},
	};
	for (const Case& c : cases)
	{
		auto set = blank(PixelType::Float, {4, 4, 1});
		CutOutOperation op(c.sizes, c.offsets, c.fills, ParamUnit::Voxel, ParamUnit::Voxel);
		EXPECT_EQ(operationError([&] { op.processImages(set); }), c.message);
		EXPECT_EQ(filledBox(*set->get(0)).second, Eigen::Vector3i::Zero());
		// An empty set draws the same message, so the lists are checked even when there is no
		// frame to work on.
		EXPECT_EQ(operationError([&] { op.processImages(std::make_shared<SharedImageSet>()); }), c.message);
	}
}

TEST(CutOutOperation, FillValuesAreStoredByThePixelStoreRule)
{
	struct Case
	{
		PixelType type;
		float fill;
		double shift, scale;
		double expected;
	};
	// Integer types round halves away from zero, -2.5 to -3, and saturate at their range, 300 to
	// 255. The fill value is a real intensity that goes through the mapping before it is stored:
	// with shift 10 and scale 2, 0 becomes (0 + 10) · 2 = 20.
	const Case cases[] = {
	    {PixelType::UByte, 2.6f, 0, 1, 3},      {PixelType::Short, -2.5f, 0, 1, -3}, {PixelType::UByte, 300.0f, 0, 1, 255},
	    {PixelType::UByte, -7.0f, 0, 1, 0},     {PixelType::Float, 0.0f, 10, 2, 20}, {PixelType::Int, 1e10f, 0, 1, 2147483647},
	    {PixelType::Double, 0.25f, 0, 1, 0.25},
	};
	for (const Case& c : cases)
	{
		auto set = blank(c.type, {3, 3, 1}, Eigen::Vector3d::Ones(), 3);
		ImageDescriptor d = set->get(0)->descriptor();
		d.shift = c.shift;
		d.scale = c.scale;
		set->get(0)->setDescriptor(d);
		CutOutOperation({{1, 1, 1}}, {{1, 1, 0}}, {c.fill}, ParamUnit::Voxel, ParamUnit::Voxel).processImages(set);
		// One fill value goes into all three channels, while the neighbouring voxel checked after
		// the loop keeps its zero.
		for (int ch = 0; ch < 3; ++ch)
			EXPECT_EQ(stored(*set->get(0), 1, 1, 0, ch), c.expected) << pixelTypeName(c.type) << " " << c.fill;
		EXPECT_EQ(stored(*set->get(0), 0, 1, 0, 0), 0.0);
	}
}

TEST(CutOutOperation, BoxesBeyondAnImageAreClippedWithAWarning)
{
	auto set = blank(PixelType::UByte, {5, 5, 4});
	set->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 5, 5, 4)));
	set->get(1)->setSpacing({2, 2, 2});
	Log::ScopedCapture log;
	// In frame 0 the first box would end at 3 + 4 = 7 in x, so 2 of its voxels remain inside 5; in
	// z it would end at 5, which leaves 3 inside 4. At 2 mm spacing it ends at 5 and 3 and fits.
	CutOutOperation op({{4, 4, 4}, {1, 1, 1}}, {{3, 3, 1}, {9, 0, 0}}, {1, 2}, ParamUnit::MM, ParamUnit::Voxel);
	op.processImages(set);
	EXPECT_TRUE(log->contains("offset + cutout size exceeds image dimension. Clipping size to image extent.", Log::Warning));
	// Frame 0: 4 mm are 4 voxels, clipped to the image; frame 1: 2 voxels. The second box starts beyond both.
	EXPECT_EQ(filledBox(*set->get(0)), (std::pair{Eigen::Vector3i(3, 3, 1), Eigen::Vector3i(2, 2, 3)}));
	EXPECT_EQ(filledBox(*set->get(1)), (std::pair{Eigen::Vector3i(3, 3, 1), Eigen::Vector3i(2, 2, 2)}));
}

TEST(CutOutOperation, AWarningTurnedIntoAnErrorLeavesEveryImageUnfilled)
{
	// The second image is smaller, so only it draws the clipping warning.
	auto set = blank(PixelType::Float, {8, 8, 1});
	set->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 3, 3, 1)));
	CutOutOperation op({{4, 4, 1}}, {{0, 0, 0}}, {5}, ParamUnit::Voxel, ParamUnit::Voxel);
	// With this switch the clipping warning is thrown as an OperationException instead of being
	// logged.
	op.setErrorOnUnexpectedBehaviour(true);
	EXPECT_EQ(operationError([&] { op.processImages(set); }),
	          "[ML.CutOutOperation] offset + cutout size exceeds image dimension. Clipping size to image extent.");
	// The first image could have been filled without trouble. That it is still empty means the
	// boxes of all frames are worked out before the first voxel is written.
	EXPECT_EQ(filledBox(*set->get(0)).second, Eigen::Vector3i::Zero());
}
