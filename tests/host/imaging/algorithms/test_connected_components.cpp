#include "common/ImageTestUtils.h"

#include "host/imaging/algorithms/ConnectedComponentsAlgorithm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::TestSupport;

namespace
{
	// Components (face connectivity): A = four 2s, B = three 3s, D = one 7, E = three 8s (B comes first in
	// memory order); D and E touch only diagonally and stay apart.
	const std::vector<std::string> Picture = {
	    "22200000", //
	    "02000330", //
	    "00000300", //
	    "70000000", //
	    "08880000", //
	};

	std::shared_ptr<SharedImageSet> pictureSet(int channels = 1)
	{
		auto frame = makeFrame<uint8_t>(
		    8, 5, 1, channels, [](int x, int y, int, int c) { return c == 0 ? Picture[size_t(y)][size_t(x)] - '0' : (x == 0 ? 9 : 0); });
		auto set = std::make_shared<SharedImageSet>(frame);
		set->setModality(Data::LABEL);
		return set;
	}

	std::vector<std::string> picture(const SharedImageSet& set, int channel = 0)
	{
		std::vector<std::string> rows;
		const ImageDescriptor& d = set.get(0)->descriptor();
		for (int y = 0; y < d.height; ++y)
		{
			std::string row;
			for (int x = 0; x < d.width; ++x)
				row += char('0' + (d.pixelType == PixelType::UInt ? at<uint32_t>(set, 0, x, y, 0, channel)
				                                                  : at<uint8_t>(set, 0, x, y, 0, channel)));
			rows.push_back(row);
		}
		return rows;
	}

	std::vector<std::string> run(const SharedImageSet& set, int maxNumber, int minSize = -1, int maxSize = -1, bool indices = false)
	{
		ConnectedComponentsAlgorithm cc(&set);
		cc.p_maxNumberComponents = maxNumber;
		cc.p_minComponentSize = minSize;
		cc.p_maxComponentSize = maxSize;
		cc.p_outputComponentIndices = indices;
		auto out = runOk(cc).extractFirstImage();
		return picture(*out);
	}
} // namespace

TEST(ConnectedComponentsAlgorithm, KeepsTheLargestWithTheirValues)
{
	const auto set = pictureSet();
	const std::vector<std::string> largest = {"22200000", "02000000", "00000000", "00000000", "00000000"};
	EXPECT_EQ(run(*set, 1), largest);
	// B and E tie in size; B comes first in memory order.
	const std::vector<std::string> two = {"22200000", "02000330", "00000300", "00000000", "00000000"};
	EXPECT_EQ(run(*set, 2), two);
	EXPECT_EQ(run(*set, -1), Picture);
	EXPECT_EQ(run(*set, 0), std::vector<std::string>(5, "00000000"));
}

TEST(ConnectedComponentsAlgorithm, SizeLimitsAndRanks)
{
	const auto set = pictureSet();
	// Only components of 2 or 3 pixels: B and E.
	EXPECT_EQ(run(*set, -1, 2, 3), (std::vector<std::string>{"00000000", "00000330", "00000300", "00000000", "08880000"}));
	// Ranks: A 1, B 2, E 3, D 4.
	EXPECT_EQ(run(*set, -1, -1, -1, true), (std::vector<std::string>{"11100000", "01000220", "00000200", "40000000", "03330000"}));
}

TEST(ConnectedComponentsAlgorithm, ThresholdIsStrictAndChannelsAreSeparate)
{
	auto set = pictureSet(2);
	ConnectedComponentsAlgorithm cc(set.get());
	cc.p_threshold = 2.0f; // the 2s are background now
	cc.p_maxNumberComponents = 1;
	auto out = runOk(cc).extractFirstImage();
	ASSERT_TRUE(out);
	EXPECT_EQ(out->modality(), Data::LABEL);
	// Channel 0: B and E have three pixels each; B comes first.
	EXPECT_EQ(picture(*out, 0), (std::vector<std::string>{"00000000", "00000330", "00000300", "00000000", "00000000"}));
	// Channel 1: the column of 9s is one component.
	EXPECT_EQ(picture(*out, 1), (std::vector<std::string>{"90000000", "90000000", "90000000", "90000000", "90000000"}));
}

TEST(ConnectedComponentsAlgorithm, VolumesConnectThroughSlices)
{
	// Two columns through three slices, joined in the last slice only: one component of 7 pixels.
	auto frame = makeFrame<float>(3, 1, 3, 1, [](int x, int, int z, int) { return x == 0 || x == 2 || z == 2 ? 1.0 : 0.0; });
	frame->setDescriptor(
	    [&]
	    {
		    ImageDescriptor d = frame->descriptor();
		    d.shift = -0.25; // intensities 1.25 and 0.25
		    return d;
	    }());
	SharedImageSet set(frame);
	set.add(makeFrame<float>(3, 1, 3, 1, [](int x, int, int z, int) { return (x + z) % 2; }));
	ConnectedComponentsAlgorithm cc(&set);
	cc.p_maxNumberComponents = 1;
	cc.p_outputComponentIndices = true;
	auto out = runOk(cc).extractFirstImage();
	ASSERT_EQ(out->size(), 2);
	int kept = 0;
	for (int z = 0; z < 3; ++z)
		for (int x = 0; x < 3; ++x)
			kept += at<uint32_t>(*out, 0, x, 0, z);
	EXPECT_EQ(kept, 7);
	// A checkerboard has no face neighbours: the first pixel (1, 0, 0) wins the tie of single pixels.
	EXPECT_EQ((at<uint32_t>(*out, 1, 1, 0, 0)), 1u);
	EXPECT_EQ((at<uint32_t>(*out, 1, 0, 0, 1)), 0u);
}

TEST(ConnectedComponentsAlgorithm, NoInputIsAnError)
{
	ConnectedComponentsAlgorithm cc;
	cc.compute();
	EXPECT_EQ(cc.status(), Algorithm::IncompatibleInput);
	EXPECT_EQ(cc.takeOutput().size(), 0);
}
