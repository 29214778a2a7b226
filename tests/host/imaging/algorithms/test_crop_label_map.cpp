#include "common/ImageTestUtils.h"

#include "host/imaging/algorithms/CropLabelMapAlgorithm.h"

#include <gtest/gtest.h>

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
	EXPECT_EQ(cut.descriptor().dimensions(), Eigen::Vector3i(5, 5, 1));
	EXPECT_EQ(out[0]->modality(), Data::LABEL);
	// Pixel (0, 0) of the cut is pixel (1, 2) of the label map, in the world too.
	EXPECT_TRUE(cut.pixelToWorld(Eigen::Vector3d(0, 0, 0)).isApprox(l->get(0)->pixelToWorld(Eigen::Vector3d(1, 2, 0))));
	EXPECT_EQ((at<uint8_t>(*out[0], 0, 1, 1)), 1);
	EXPECT_EQ((at<uint8_t>(*out[0], 0, 0, 0)), 0);
}

TEST(CropLabelMapAlgorithm, ClampOrPadAtTheBorder)
{
	const auto l = labels();
	auto clamped = crop(*l, {2}, 2);
	auto out = runOk(*clamped).extractFirstImage();
	EXPECT_EQ(out->get(0)->descriptor().dimensions(), Eigen::Vector3i(4, 3, 1)); // x 6..9, y 5..7

	auto padded = crop(*l, {2}, 2);
	padded->p_clampToImage = false;
	out = runOk(*padded).extractFirstImage();
	EXPECT_EQ(out->get(0)->descriptor().dimensions(), Eigen::Vector3i(5, 5, 1)); // x 6..10, y 5..9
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
	coarseFrame->setSpacing(Eigen::Vector3d(2, 2, 1));
	coarseFrame->setMatrix(l->get(0)->matrix());
	SharedImageSet coarse(coarseFrame);

	auto a = crop(*l, {1}, 1);
	a->setAdditionalImages({&same, &coarse});
	auto out = runOk(*a).extractAllImages();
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
	auto none = crop(*l, {5}, 0);
	none->compute();
	EXPECT_EQ(none->status(), Algorithm::Error);
	EXPECT_EQ(none->takeOutput().size(), 0);

	SharedImageSet oneFrame(makeFrame<uint8_t>(10, 8, 1, 1, [](int, int, int, int) { return 0; }));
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
	EXPECT_EQ(out->get(0)->descriptor().dimensions(), Eigen::Vector3i(4, 3, 1));
	EXPECT_EQ(out->get(1)->descriptor().dimensions(), Eigen::Vector3i(4, 3, 1));

	auto perFrame = crop(*l, {1}, 0);
	perFrame->p_perFrame = true;
	out = runOk(*perFrame).extractFirstImage();
	EXPECT_EQ(out->get(0)->descriptor().dimensions(), Eigen::Vector3i(3, 3, 1));
	EXPECT_EQ((at<uint8_t>(*out, 1, 0, 0)), 1);
}
