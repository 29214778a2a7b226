#include "common/ImageTestUtils.h"

#include "host/imaging/algorithms/ConnectedComponentsAlgorithm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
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

TEST(ConnectedComponentsAlgorithm, AgreesWithAFloodFill)
{
	// Random masks wider than a 64-pixel word, so that runs cross words and end at the rows' ends, and rows of
	// whole words, where runs meet across the words' last bits; the larger ones are cut into chunks of rows and
	// ranges of runs handled by several threads, with chunk borders inside slices.
	std::mt19937 rng(11);
	struct Case
	{
		int W, H, D;
		double density;
	};
	for (const Case& c : {Case{150, 40, 5, 0.2}, Case{150, 40, 5, 0.35}, Case{150, 40, 5, 0.6}, Case{150, 100, 24, 0.3},
	                      Case{128, 64, 16, 0.3}, Case{64, 50, 30, 0.5}})
	{
		// Plain variables: C++17 lambdas cannot capture structured bindings.
		const int W = c.W, H = c.H, D = c.D;
		const double density = c.density;
		std::bernoulli_distribution on(density);
		std::vector<uint8_t> mask(size_t(W) * H * D);
		for (auto& m : mask)
			m = on(rng);
		SharedImageSet set(makeFrame<uint8_t>(W, H, D, 1, [&](int x, int y, int z, int) { return mask[(size_t(z) * H + y) * W + x]; }));

		// Reference: component sizes by flood fill, and the size of the largest (first in memory order on ties).
		std::vector<int> label(mask.size(), 0);
		std::vector<size_t> sizes;
		for (size_t start = 0; start < mask.size(); ++start)
		{
			if (!mask[start] || label[start])
				continue;
			sizes.push_back(0);
			std::vector<size_t> stack{start};
			label[start] = int(sizes.size());
			while (!stack.empty())
			{
				const size_t i = stack.back();
				stack.pop_back();
				++sizes.back();
				const int x = int(i % W), y = int(i / W % H), z = int(i / (size_t(W) * H));
				const int nx[6] = {x - 1, x + 1, x, x, x, x}, ny[6] = {y, y, y - 1, y + 1, y, y}, nz[6] = {z, z, z, z, z - 1, z + 1};
				for (int k = 0; k < 6; ++k)
				{
					if (nx[k] < 0 || ny[k] < 0 || nz[k] < 0 || nx[k] >= W || ny[k] >= H || nz[k] >= D)
						continue;
					const size_t j = (size_t(nz[k]) * H + ny[k]) * W + nx[k];
					if (mask[j] && !label[j])
					{
						label[j] = label[start];
						stack.push_back(j);
					}
				}
			}
		}
		const size_t largest = size_t(std::max_element(sizes.begin(), sizes.end()) - sizes.begin()) + 1;

		ConnectedComponentsAlgorithm all(&set);
		all.p_outputComponentIndices = true;
		auto ranks = runOk(all).extractFirstImage();
		ConnectedComponentsAlgorithm one(&set);
		one.p_maxNumberComponents = 1;
		auto kept = runOk(one).extractFirstImage();
		std::vector<uint32_t> rankOf(sizes.size() + 1, 0);
		for (size_t i = 0; i < mask.size(); ++i)
		{
			const uint32_t r = static_cast<const uint32_t*>(ranks->mem(0)->data())[i];
			ASSERT_EQ(r != 0, mask[i] != 0) << i;
			if (!r)
				continue;
			if (!rankOf[size_t(label[i])])
				rankOf[size_t(label[i])] = r;
			ASSERT_EQ(rankOf[size_t(label[i])], r) << i;
			ASSERT_EQ(static_cast<const uint8_t*>(kept->mem(0)->data())[i], label[i] == int(largest) ? 1 : 0) << i;
		}
		std::set<uint32_t> distinct(rankOf.begin() + 1, rankOf.end());
		EXPECT_EQ(distinct.size(), sizes.size()) << density;
		EXPECT_EQ(rankOf[largest], 1u);
	}
}
