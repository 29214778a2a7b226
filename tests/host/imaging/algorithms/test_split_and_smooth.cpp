#include "common/ImageTestUtils.h"

#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imaging/algorithms/SmoothingFilterAlgorithm.h"
#include "host/imaging/algorithms/SplitChannelsAlgorithm.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;
using namespace Quorvane::TestSupport;

TEST(SplitChannelsAlgorithm, OneSetPerChannelInOrder)
{
	SharedImageSet set;
	for (int f = 0; f < 2; ++f)
		set.add(makeFrame<int16_t>(3, 2, 1, 3, [f](int x, int y, int, int c) { return 100 * f + 10 * c + x + 3 * y; }));
	set.get(1)->setMatrix(Eigen::Matrix4d::Identity() * 2.0);
	set.setModality(Data::CT);

	auto out = AlgorithmUtils::execute<SplitChannelsAlgorithm>(DataList{&set});
	ASSERT_TRUE(out);
	auto sets = out->extractAllImages();
	ASSERT_EQ(sets.size(), 3u);
	for (int c = 0; c < 3; ++c)
	{
		ASSERT_EQ(sets[size_t(c)]->size(), 2);
		EXPECT_EQ(sets[size_t(c)]->modality(), Data::CT);
		EXPECT_EQ(sets[size_t(c)]->get(1)->matrix(), set.get(1)->matrix());
		for (int f = 0; f < 2; ++f)
		{
			EXPECT_EQ(sets[size_t(c)]->get(f)->descriptor().channels, 1);
			EXPECT_EQ((at<int16_t>(*sets[size_t(c)], f, 2, 1)), 100 * f + 10 * c + 5);
		}
	}
}

TEST(SplitChannelsAlgorithm, RefusesWhatItCannotSplit)
{
	SharedImageSet empty, mixed;
	mixed.add(makeFrame<uint8_t>(2, 2, 1, 1, [](int, int, int, int) { return 1; }));
	mixed.add(makeFrame<uint8_t>(2, 2, 1, 2, [](int, int, int, int) { return 1; }));
	EXPECT_FALSE(SplitChannelsAlgorithm::createCompatible(DataList{&empty}, nullptr));
	SplitChannelsAlgorithm split(&mixed);
	split.compute();
	EXPECT_EQ(split.status(), Algorithm::IncompatibleInput);
	EXPECT_EQ(split.takeOutput().size(), 0);
}

TEST(SmoothingFilterAlgorithm, SpreadsAnImpulseSymmetricallyAndKeepsItsMass)
{
	SharedImageSet set(makeFrame<uint8_t>(15, 15, 1, 1, [](int x, int y, int, int) { return x == 7 && y == 7 ? 100 : 0; }));
	SmoothingFilterAlgorithm smooth(&set);
	smooth.p_halfKernelSize = 2;
	auto out = runOk(smooth).extractFirstImage();
	ASSERT_TRUE(out);
	const auto* t = out->mem(0)->typed<float>();
	ASSERT_NE(t, nullptr);
	double sum = 0.0;
	for (int y = 0; y < 15; ++y)
		for (int x = 0; x < 15; ++x)
			sum += t->at(x, y);
	EXPECT_NEAR(sum, 100.0, 1e-3);
	EXPECT_LT(t->at(7, 7), 100.0f);
	EXPECT_GT(t->at(7, 7), t->at(8, 7));
	EXPECT_GT(t->at(8, 7), t->at(9, 7));
	EXPECT_FLOAT_EQ(t->at(6, 7), t->at(8, 7));
	EXPECT_FLOAT_EQ(t->at(7, 6), t->at(8, 7));
	// The kernel reaches two pixels: nothing arrives three pixels away.
	EXPECT_FLOAT_EQ(t->at(10, 7), 0.0f);
}

TEST(SmoothingFilterAlgorithm, ZeroCopiesIntensitiesAndNegativeIsRefused)
{
	auto frame = makeFrame<uint8_t>(4, 3, 1, 2, [](int x, int y, int, int c) { return x + 4 * y + 20 * c; });
	ImageDescriptor d = frame->descriptor();
	d.scale = 2.0; // stored 2·v
	frame->setDescriptor(d);
	SharedImageSet set(frame);
	SmoothingFilterAlgorithm smooth(&set);
	smooth.p_halfKernelSize = 0;
	auto out = runOk(smooth).extractFirstImage();
	EXPECT_FLOAT_EQ((at<float>(*out, 0, 3, 2, 0, 1)), (3 + 8 + 20) / 2.0f);

	smooth.p_halfKernelSize = -1;
	smooth.compute();
	EXPECT_EQ(smooth.status(), Algorithm::InvalidParameters);
}
