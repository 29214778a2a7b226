/*
 * Drives CropLabelMapAlgorithm first on a small label map whose boxes can be worked out by hand,
 * then on random volumes whose boxes come from a second, plain implementation. The hand-made tests
 * build their input with labels(), configure the algorithm through crop(), run it and compare
 * size, pixel values and world position of the result. The random test builds a frame with
 * randomLabels(), derives the answer from its stored pixels with expectedCrop(), and demands the
 * same box and the same elements from the algorithm. The algorithm is given the address of its
 * input set, so each test keeps that set in a local variable until the run is over.
 */
#include "common/ImageTestUtils.h"

#include "host/imaging/PixelCast.h"
#include "host/imaging/algorithms/CropLabelMapAlgorithm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace Quorvane;
using namespace Quorvane::TestSupport;

namespace
{
	/// 10 × 8 labels: 1 in x 2..4, y 3..5; 2 at (8, 7); 0 elsewhere. Placed off the origin.
	std::shared_ptr<SharedImageSet> labels(int frames = 1)
	{
		auto set = std::make_shared<SharedImageSet>();
		for (int f = 0; f < frames; ++f)
		{
			auto frame = makeFrame<uint8_t>(10, 8, 1, 1,
			                                [f](int x, int y, int, int)
			                                {
				                                // The block of 1s moves right by f: x 2..4 in frame
				                                // 0, x 3..5 in frame 1. The per-frame test depends
				                                // on this difference.
				                                if (x >= 2 + f && x <= 4 + f && y >= 3 && y <= 5)
					                                return 1;
				                                return x == 8 && y == 7 ? 2 : 0;
			                                });
			Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
			m.block<3, 1>(0, 3) = Eigen::Vector3d(3, -2, 1);
			frame->setMatrix(m);
			set->add(frame);
		}
		set->setModality(Data::LABEL);
		return set;
	}

	// Pass a named set, not a temporary: the algorithm receives its address. The order of the
	// values matters once p_reorder is set, because the new numbers follow it.
	std::unique_ptr<CropLabelMapAlgorithm> crop(const SharedImageSet& l, std::vector<int> values, int margin)
	{
		auto a = std::make_unique<CropLabelMapAlgorithm>(&l);
		a->p_labelValues = values;
		a->p_margin = margin;
		return a;
	}
} // namespace

TEST(CropLabelMapAlgorithm, BoxAroundTheLabelsWithMarginKeepsWorldPositions)
{
	const auto l = labels();
	auto a = crop(*l, {1}, 1);
	auto out = runOk(*a).extractAllImages();
	ASSERT_EQ(out.size(), 1u);
	const SharedImage& cut = *out[0]->get(0);
	// The 1s cover x 2..4 and y 3..5, so a margin of 1 gives x 1..5 and y 2..6.
	EXPECT_EQ(cut.descriptor().dimensions(), Eigen::Vector3i(5, 5, 1));
	EXPECT_EQ(out[0]->modality(), Data::LABEL);
	// Pixel (0, 0) of the cut is pixel (1, 2) of the label map, in the world too.
	EXPECT_TRUE(cut.pixelToWorld(Eigen::Vector3d(0, 0, 0)).isApprox(l->get(0)->pixelToWorld(Eigen::Vector3d(1, 2, 0))));
	// Cut pixel (1, 1) is label pixel (2, 3), the first 1 of the block; (0, 0) lies in the margin.
	EXPECT_EQ((at<uint8_t>(*out[0], 0, 1, 1)), 1);
	EXPECT_EQ((at<uint8_t>(*out[0], 0, 0, 0)), 0);
}

TEST(CropLabelMapAlgorithm, ClampOrPadAtTheBorder)
{
	const auto l = labels();
	auto clamped = crop(*l, {2}, 2);
	auto out = runOk(*clamped).extractFirstImage();
	// Around (8, 7) a margin of 2 asks for x 6..10 and y 5..9, but the image ends at x = 9 and y =
	// 7.
	EXPECT_EQ(out->get(0)->descriptor().dimensions(), Eigen::Vector3i(4, 3, 1)); // x 6..9, y 5..7

	auto padded = crop(*l, {2}, 2);
	padded->p_clampToImage = false;
	out = runOk(*padded).extractFirstImage();
	EXPECT_EQ(out->get(0)->descriptor().dimensions(), Eigen::Vector3i(5, 5, 1)); // x 6..10, y 5..9
	// The 2 sits at (8 - 6, 7 - 5) = (2, 2). Pixel (4, 4) corresponds to (10, 9), outside the
	// label map, and must be filled with 0.
	EXPECT_EQ((at<uint8_t>(*out, 0, 2, 2)), 2);
	EXPECT_EQ((at<uint8_t>(*out, 0, 4, 4)), 0);
	EXPECT_TRUE(out->get(0)->pixelToWorld(Eigen::Vector3d(4, 4, 0)).isApprox(l->get(0)->pixelToWorld(Eigen::Vector3d(10, 9, 0))));
}

TEST(CropLabelMapAlgorithm, ReorderRenumbersTheListedValues)
{
	const auto l = labels();
	auto a = crop(*l, {2, 1}, 0);
	a->p_reorder = true;
	auto out = runOk(*a).extractFirstImage();
	EXPECT_EQ(out->get(0)->descriptor().dimensions(), Eigen::Vector3i(7, 5, 1)); // x 2..8, y 3..7
	// Cut pixel (0, 0) held label 1, second in the list {2, 1}, and becomes 2; pixel (6, 4) held
	// label 2, first in the list, and becomes 1.
	EXPECT_EQ((at<uint8_t>(*out, 0, 0, 0)), 2);
	EXPECT_EQ((at<uint8_t>(*out, 0, 6, 4)), 1);
}

TEST(CropLabelMapAlgorithm, AdditionalImagesCoverTheSameWorldRegion)
{
	const auto l = labels();
	// The same grid, and one of half the resolution over the same extent.
	SharedImageSet same(makeFrame<int16_t>(10, 8, 1, 2, [](int x, int y, int, int c) { return 100 * c + 10 * y + x; }));
	same.get(0)->setMatrix(l->get(0)->matrix());
	auto coarseFrame = makeFrame<float>(5, 4, 1, 1, [](int x, int y, int, int) { return 10 * y + x; });
	// With twice the spacing, 5 x 4 pixels cover the extent of 10 x 8 label pixels.
	coarseFrame->setSpacing(Eigen::Vector3d(2, 2, 1));
	coarseFrame->setMatrix(l->get(0)->matrix());
	SharedImageSet coarse(coarseFrame);

	auto a = crop(*l, {1}, 1);
	a->setAdditionalImages({&same, &coarse});
	auto out = runOk(*a).extractAllImages();
	// The cropped label map comes first, then the additional images in the order they were given.
	ASSERT_EQ(out.size(), 3u);
	EXPECT_EQ(out[1]->get(0)->descriptor().dimensions(), Eigen::Vector3i(5, 5, 1));
	EXPECT_EQ((at<int16_t>(*out[1], 0, 0, 0, 0, 1)), 100 + 20 + 1);
	// The box x 1..5, y 2..6 spans 0.5..5.5 and 1.5..6.5 in label pixels; coarse pixel i lies at label pixel
	// 2i + 0.5, so coarse x 0..2 and y 1..3 have their centres inside.
	EXPECT_EQ(out[2]->get(0)->descriptor().dimensions(), Eigen::Vector3i(3, 3, 1));
	EXPECT_FLOAT_EQ((at<float>(*out[2], 0, 0, 0)), 10 * 1 + 0);
}

TEST(CropLabelMapAlgorithm, Failures)
{
	const auto l = labels(2);
	// No frame holds a 5, so there is no box to cut: the run ends in Error and leaves no output.
	auto none = crop(*l, {5}, 0);
	none->compute();
	EXPECT_EQ(none->status(), Algorithm::Error);
	EXPECT_EQ(none->takeOutput().size(), 0);

	SharedImageSet oneFrame(makeFrame<uint8_t>(10, 8, 1, 1, [](int, int, int, int) { return 0; }));
	// Label 1 exists here, so the only obstacle is one additional frame against two label frames.
	auto mismatch = crop(*l, {1}, 0);
	mismatch->setAdditionalImages({&oneFrame});
	mismatch->compute();
	EXPECT_EQ(mismatch->status(), Algorithm::IncompatibleInput);

	auto negative = crop(*l, {1}, -1);
	negative->compute();
	EXPECT_EQ(negative->status(), Algorithm::InvalidParameters);
}

TEST(CropLabelMapAlgorithm, OneBoxForAllFramesUnlessPerFrame)
{
	const auto l = labels(2); // frame 1 has its 1s one pixel further right
	auto common = crop(*l, {1}, 0);
	auto out = runOk(*common).extractFirstImage();
	// The common box is the union over the frames, x 2..5, hence 4 wide although each block is 3
	// wide.
	EXPECT_EQ(out->get(0)->descriptor().dimensions(), Eigen::Vector3i(4, 3, 1));
	EXPECT_EQ(out->get(1)->descriptor().dimensions(), Eigen::Vector3i(4, 3, 1));

	auto perFrame = crop(*l, {1}, 0);
	perFrame->p_perFrame = true;
	out = runOk(*perFrame).extractFirstImage();
	EXPECT_EQ(out->get(0)->descriptor().dimensions(), Eigen::Vector3i(3, 3, 1));
	// Frame 1's own box starts at x = 3, where its label begins. Had frame 0's box been reused,
	// this pixel would be label pixel (2, 3), which is 0 in frame 1.
	EXPECT_EQ((at<uint8_t>(*out, 1, 0, 0)), 1);
}

namespace
{
	/// What the crop must give by the rule in double: the box of the pixels whose channel-0 intensity, rounded half
	/// away from zero, is listed, and every element of the box renumbered (listed values 1, 2, ... in list order).
	template <typename T> struct Expected
	{
		// The corners start inverted so that the first match sets both; hi is exclusive. Without a
		// match lo stays above hi and the loops over the box do nothing.
		Eigen::Vector3i lo = Eigen::Vector3i::Constant(INT32_MAX), hi = Eigen::Vector3i::Constant(INT32_MIN);
		std::vector<T> renumbered;
	};

	template <typename T> Expected<T> expectedCrop(const SharedImage& frame, const std::vector<int>& values)
	{
		const ImageDescriptor& d = frame.descriptor();
		const T* px = frame.mem()->typed<T>()->pointer();
		auto index = [&](T v)
		{
			// Undoes the storage mapping before rounding: stored 7 with scale 2 and shift 1 is 7 /
			// 2 - 1 = 2.5, which rounds to 3.
			const auto it = std::find(values.begin(), values.end(), std::llround(double(v) / d.scale - d.shift));
			return it == values.end() ? -1 : int(it - values.begin());
		};
		Expected<T> e;
		for (int z = 0; z < d.slices; ++z)
			for (int y = 0; y < d.height; ++y)
				for (int x = 0; x < d.width; ++x)
					if (index(px[d.index(x, y, z)]) >= 0)
					{
						e.lo = e.lo.cwiseMin(Eigen::Vector3i(x, y, z));
						e.hi = e.hi.cwiseMax(Eigen::Vector3i(x + 1, y + 1, z + 1));
					}
		// Here every channel is looked up by its own value, whereas the box came from channel 0
		// alone. An unlisted value has index -1 and so becomes label 0; with scale 2 and shift 1
		// that is stored as (0 + 1) * 2 = 2, not as 0.
		for (int z = e.lo.z(); z < e.hi.z(); ++z)
			for (int y = e.lo.y(); y < e.hi.y(); ++y)
				for (int x = e.lo.x(); x < e.hi.x(); ++x)
					for (int c = 0; c < d.channels; ++c)
						e.renumbered.push_back(pixelCast<T>((double(index(px[d.index(x, y, z, c)]) + 1) + d.shift) * d.scale));
		return e;
	}

	/// A volume large enough to be scanned in parallel, of values that miss the labels but for a few pixels spread at
	/// random inside a part of it, whose intensities lie at and around the labels (at the rounding's edges too).
	template <typename T> std::shared_ptr<SharedImage> randomLabels(uint32_t seed, int channels, double scale, double shift)
	{
		std::mt19937 random(seed);
		// Against the list 3, 1, 7, 2 these round to 1, 1, 2, 3, -1, 3, 4 and 7, so -0.5 and 4.4
		// must be left out.
		const std::vector<double> near = {0.5, 1.49999, 1.5, 2.5, -0.5, 3.0, 4.4, 7.0};
		auto frame = makeFrame<T>(70, 40, 31, channels,
		                          [&](int x, int y, int z, int)
		                          {
			                          // The part stays clear of every face of the volume, so the
			                          // expected box is smaller than the frame on all sides.
			                          const bool part = x >= 6 && x < 61 && y >= 3 && y < 33 && z >= 2 && z < 27;
			                          const double intensity =
			                              part && random() % 200 == 0 ? near[random() % near.size()] : 10.0 + random() % 90;
			                          return double(pixelCast<T>((intensity + shift) * scale));
		                          });
		// The pixels were already written as (intensity + shift) * scale; the descriptor must
		// carry the same two numbers for them to read back as those intensities.
		ImageDescriptor d = frame->descriptor();
		d.scale = scale;
		d.shift = shift;
		frame->setDescriptor(d);
		return frame;
	}
} // namespace

TEST(CropLabelMapAlgorithm, BoxesAndRenumberingInEveryStoredTypeFollowTheRoundedIntensities)
{
	struct Case
	{
		int channels;
		double scale, shift;
	};
	const std::vector<Case> cases = {{1, 1, 0}, {2, 1, 0}, {1, 2, 1}, {1, 0.5, -3}};
	// Deliberately unsorted: 3 becomes 1, 1 becomes 2, 7 becomes 3 and 2 becomes 4, so numbering
	// by size would fail.
	const std::vector<int> values = {3, 1, 7, 2};
	// The argument only carries the pixel type; its value is not used.
	auto check = [&](auto tag)
	{
		using T = decltype(tag);
		for (size_t k = 0; k < cases.size(); ++k)
		{
			const Case& c = cases[k];
			SCOPED_TRACE(testing::Message() << "pixel type " << int(PixelTypeOf<T>::value) << ", case " << k);
			SharedImageSet set(randomLabels<T>(uint32_t(17 + k), c.channels, c.scale, c.shift));
			const Expected<T> expected = expectedCrop<T>(*set.get(0), values);
			// Guards against a volume without any listed pixel, whose corners would still be at
			// the integer limits. A failure leaves the lambda only, so the other pixel types are
			// still checked.
			ASSERT_LT(expected.lo.x(), expected.hi.x());
			auto a = crop(set, values, 0);
			a->p_reorder = true;
			const auto out = runOk(*a).extractFirstImage();
			const SharedImage& cut = *out->get(0);
			EXPECT_EQ(cut.descriptor().dimensions(), expected.hi - expected.lo);
			EXPECT_LT((cut.pixelToWorld(Eigen::Vector3d(0, 0, 0)) - set.get(0)->pixelToWorld(expected.lo.template cast<double>())).norm(),
			          1e-9);
			const T* px = cut.mem()->typed<T>()->pointer();
			// Compares all elements in memory order, slice by slice with the channels of a pixel
			// side by side, which is the order expectedCrop() appends them in.
			EXPECT_EQ(std::vector<T>(px, px + cut.descriptor().numberOfElements()), expected.renumbered);
		}
	};
	check(uint8_t{});
	check(int8_t{});
	check(int16_t{});
	check(uint16_t{});
	check(int32_t{});
	check(uint32_t{});
	check(float{});
	check(double{});
}
