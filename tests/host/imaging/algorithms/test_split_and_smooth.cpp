/*
 * Checks that a multi-channel set is split into one single-channel set per channel, in channel
 * order, each keeping the frames, their matrices and the modality, and that empty or mixed sets
 * are refused.
 */
#include "common/ImageTestUtils.h"

#include "host/imaging/algorithms/AlgorithmUtils.h"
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
	// Built directly, so that compute() itself has to notice the differing channel counts.
	SplitChannelsAlgorithm split(&mixed);
	split.compute();
	EXPECT_EQ(split.status(), Algorithm::IncompatibleInput);
	EXPECT_EQ(split.takeOutput().size(), 0);
}
