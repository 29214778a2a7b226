// Channel merging and position channels, checked against values worked out by hand.
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AddPositionAsChannelAlgorithm.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imaging/algorithms/MergeChannelsAlgorithm.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;

namespace
{
	// Fills the buffer with stored values in memory order, the channels of a pixel side by side;
	// shift and scale go to the descriptor only and do not convert the values. The list may be
	// shorter than the frame, as in the tests that need just a shape, but must not exceed w · h ·
	// d · c entries, since the copy is bounded by the list alone.
	template <typename T>
	std::shared_ptr<SharedImage> image(int w, int h, int d, int c, const std::vector<double>& values, double shift = 0.0,
	                                   double scale = 1.0)
	{
		ImageDescriptor desc(PixelTypeOf<T>::value, w, h, d, c);
		desc.shift = shift;
		desc.scale = scale;
		auto img = std::make_shared<SharedImage>(MemImage::create(desc));
		T* p = static_cast<T*>(img->mem()->data());
		for (size_t i = 0; i < values.size(); ++i)
			p[i] = static_cast<T>(values[i]);
		return img;
	}

	// Widens the raw elements to double without applying shift and scale, so one comparison serves
	// the different pixel types. Bytes, 32-bit integers and floats fit a double exactly, which is
	// why whole vectors can be compared with EXPECT_EQ.
	std::vector<double> stored(const SharedImage& img)
	{
		std::vector<double> out;
		dispatchPixelType(img.descriptor().pixelType,
		                  [&](auto tag)
		                  {
			                  const auto* p = static_cast<const decltype(tag)*>(img.mem()->data());
			                  out.assign(p, p + img.mem()->numberOfElements());
		                  });
		return out;
	}

	// Hands the status back separately because the returned set is null when the inputs do not fit
	// together.
	std::unique_ptr<SharedImageSet> merge(std::vector<const SharedImageSet*> inputs, int& status)
	{
		MergeChannelsAlgorithm algorithm(std::move(inputs));
		algorithm.compute();
		status = algorithm.status();
		return algorithm.takeOutput().extractFirstImage();
	}
} // namespace

TEST(MergeChannels, SameStorageIsCopiedAsItIs)
{
	// Two frames of one channel and two frames of two channels, both bytes mapped alike.
	SharedImageSet a, b;
	a.add(image<uint8_t>(2, 1, 1, 1, {1, 2}, 5.0, 2.0));
	a.add(image<uint8_t>(2, 1, 1, 1, {3, 4}, 5.0, 2.0));
	b.add(image<uint8_t>(2, 1, 1, 2, {10, 11, 20, 21}, 5.0, 2.0));
	b.add(image<uint8_t>(2, 1, 1, 2, {30, 31, 40, 41}, 5.0, 2.0));
	a.setName("first");
	// A matrix on a's second frame that turns up on the second output frame shows that geometry is
	// taken frame by frame from the first input.
	a.get(1)->setMatrix(Eigen::Matrix4d::Identity() * 2.0);
	a.setModality(Data::CT);
	int status = -7;
	auto out = merge({&a, &b}, status);
	EXPECT_EQ(status, Algorithm::Success);
	ASSERT_TRUE(out);
	ASSERT_EQ(out->size(), 2);
	EXPECT_EQ(out->name(), "first");
	EXPECT_EQ(out->modality(), Data::CT);
	EXPECT_EQ(out->get(0)->descriptor().pixelType, PixelType::UByte);
	EXPECT_EQ(out->get(0)->descriptor().shift, 5.0);
	EXPECT_EQ(out->get(0)->descriptor().scale, 2.0);
	// Channels are interleaved per pixel in the order of the inputs: a's 1, then b's 10 and 11,
	// then a's 2 with b's 20 and 21. The common mapping goes along, so the bytes need no
	// conversion.
	EXPECT_EQ(stored(*out->get(0)), (std::vector<double>{1, 10, 11, 2, 20, 21}));
	EXPECT_EQ(stored(*out->get(1)), (std::vector<double>{3, 30, 31, 4, 40, 41}));
	EXPECT_TRUE(out->get(1)->matrix().isApprox(Eigen::Matrix4d::Identity() * 2.0));
}

TEST(MergeChannels, MixedTypesBecomeIntensitiesOfACommonType)
{
	struct Case
	{
		const char* name;
		std::vector<ImageDescriptor> frames;
		PixelType expected;
	};
	ImageDescriptor bytes(PixelType::UByte, 1, 1), floats(PixelType::Float, 1, 1), ints(PixelType::Int, 1, 1),
	    doubles(PixelType::Double, 1, 1), mapped = bytes;
	// Same pixel type as bytes but another scale, so equal stored values no longer mean equal
	// intensities and a plain copy would mix two mappings.
	mapped.scale = 2.0;
	// A float has 24 significant bits, enough for a byte but not for a 32-bit integer, hence the
	// double in that row.
	const Case cases[] = {{"alike", {bytes, bytes}, PixelType::UByte},
	                      {"bytes and floats", {bytes, floats}, PixelType::Float},
	                      {"mapped bytes", {bytes, mapped}, PixelType::Float},
	                      {"32-bit integers", {ints, floats}, PixelType::Double},
	                      {"doubles", {floats, doubles}, PixelType::Double}};
	for (const auto& c : cases)
		EXPECT_EQ(MergeChannelsAlgorithm::mergedPixelType(c.frames), c.expected) << c.name;

	// A byte frame with shift -10 and scale 2 reads 0 → 10, 4 → 12; one float mask frame serves all three frames.
	SharedImageSet a, mask;
	for (int f = 0; f < 3; ++f)
		a.add(image<uint8_t>(2, 1, 1, 1, {0, 4.0 + f}, -10.0, 2.0));
	mask.add(image<float>(2, 1, 1, 1, {1, 0}));
	int status = -7;
	auto out = merge({&a, &mask}, status);
	ASSERT_TRUE(out);
	ASSERT_EQ(out->size(), 3);
	for (int f = 0; f < 3; ++f)
	{
		const ImageDescriptor& d = out->get(f)->descriptor();
		EXPECT_EQ(d.pixelType, PixelType::Float);
		EXPECT_EQ(d.shift, 0.0);
		EXPECT_EQ(d.scale, 1.0);
		// Traced for f = 1: stored 0 and 5 become 0 / 2 + 10 = 10 and 5 / 2 + 10 = 12.5, each
		// followed by the mask value of its pixel. Shift 0 and scale 1 go with this, since the
		// mapping is already applied to the numbers.
		EXPECT_EQ(stored(*out->get(f)), (std::vector<double>{10, 1, 12 + f / 2.0, 0}));
	}
}

TEST(MergeChannels, IncompatibleInputsGiveNothing)
{
	SharedImageSet one, two, three, wide, empty;
	one.add(image<float>(2, 2, 1, 1, {}));
	for (int f = 0; f < 2; ++f)
		two.add(image<float>(2, 2, 1, 1, {}));
	for (int f = 0; f < 3; ++f)
		three.add(image<float>(2, 2, 1, 1, {}));
	wide.add(image<float>(3, 2, 1, 1, {}));
	// A single frame can be repeated for a longer partner, but 2 against 3 frames have no such
	// pairing. The rows depend on shapes and frame counts, not on pixel values.
	const std::vector<std::pair<const char*, std::vector<const SharedImageSet*>>> cases = {
	    {"frame counts 2 and 3", {&two, &three}}, {"dimensions", {&one, &wide}}, {"empty set", {&one, &empty}}, {"null", {&one, nullptr}}};
	for (const auto& [name, inputs] : cases)
	{
		int status = -7;
		EXPECT_EQ(merge(inputs, status), nullptr) << name;
		EXPECT_EQ(status, Algorithm::IncompatibleInput) << name;
	}
	EXPECT_TRUE(MergeChannelsAlgorithm::createCompatible(DataList{&one, &two}, nullptr));
	EXPECT_FALSE(MergeChannelsAlgorithm::createCompatible(DataList{&one}, nullptr));
	EXPECT_FALSE(MergeChannelsAlgorithm::createCompatible(DataList{&one, &empty}, nullptr));
	auto executed = AlgorithmUtils::execute<MergeChannelsAlgorithm>(DataList{&one, &two});
	ASSERT_TRUE(executed.has_value());
	// The one-frame set is repeated, so a second output frame exists and takes one channel from
	// each input.
	EXPECT_EQ(executed->extractFirstImage()->get(1)->descriptor().channels, 2);
}

TEST(AddPositionAsChannel, PixelCoordinatesAndDistances)
{
	// A 4 × 2 × 1 frame: x runs (0 − 2) / 2 … (3 − 2) / 2, y (0 − 1) / 1 and (1 − 1) / 1, z (0 − 0.5) / 0.5.
	SharedImageSet input;
	input.add(image<uint8_t>(4, 2, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
	AddPositionAsChannelAlgorithm algorithm(&input);
	Properties settings;
	// Multiplies the normalised coordinates: x = 0 gives (0 − 2) / 2 · 2 = −2, and the single
	// slice gives z = −1 · 2 = −2.
	settings.setParam("positionScale", 2.0);
	algorithm.configure(&settings);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	auto out = algorithm.takeOutput().extractFirstImage();
	ASSERT_TRUE(out);
	const ImageDescriptor& d = out->get(0)->descriptor();
	EXPECT_EQ(d.channels, 4);
	EXPECT_EQ(d.pixelType, PixelType::Float);
	const auto v = stored(*out->get(0));
	for (int y = 0; y < 2; ++y)
		for (int x = 0; x < 4; ++x)
		{
			// Each pixel has four channels, the input value followed by x, y and z: pixel (3, 1)
			// starts at (4 + 3) · 4 = 28.
			const size_t p = size_t(y * 4 + x) * 4;
			EXPECT_EQ(v[p], 1 + x + 4 * y);
			EXPECT_DOUBLE_EQ(v[p + 1], (x - 2.0) / 2.0 * 2.0);
			EXPECT_DOUBLE_EQ(v[p + 2], (y - 1.0) * 2.0);
			EXPECT_DOUBLE_EQ(v[p + 3], -2.0);
		}

	// The scale of 2 stays in the settings and applies to the distance too: 2 · √3 ≈ 3.464 at the
	// first pixel. One distance channel replaces the three position channels.
	settings.setParam("positionInfo", int(AddPositionAsChannelAlgorithm::DistanceToCenter));
	algorithm.configure(&settings);
	algorithm.compute();
	out = algorithm.takeOutput().extractFirstImage();
	ASSERT_TRUE(out);
	EXPECT_EQ(out->get(0)->descriptor().channels, 2);
	const auto w = stored(*out->get(0));
	EXPECT_NEAR(w[1], 2.0 * std::sqrt(1.0 + 1.0 + 1.0), 1e-6) << "pixel (0, 0, 0): (−1, −1, −1)";
	// Pixel (2, 1, 0) is number 1 · 4 + 2 = 6, and with two channels per pixel its distance sits
	// at index 13.
	EXPECT_NEAR(w[2 * 6 + 1], 2.0 * std::sqrt(0.0 + 0.0 + 1.0), 1e-6) << "pixel (2, 1, 0): (0, 0, −1)";

	settings.setParam("positionInfo", 5);
	algorithm.configure(&settings);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::InvalidParameters);
	EXPECT_EQ(algorithm.takeOutput().size(), 0);
	// positionInfo still holds the refused 5, so the different status shows that a missing input
	// is reported ahead of bad settings.
	algorithm.setInput(nullptr);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::IncompatibleInput);
}

TEST(AddPositionAsChannel, StoresAsTheChannelMergeDoesForEveryInputType)
{
	// A 2 × 1 × 1 frame of two channels holding 3 and 5, then 4 and 6 (stored values). Positions along x: -1 and 0,
	// y and z always -1; the merge stores a frame's own values when every part shares its storage, intensities
	// (stored / scale − shift) otherwise, in float, or in double for 32-bit integers and doubles.
	const std::vector<double> values = {3, 5, 4, 6};
	const struct
	{
		const char* what;
		std::shared_ptr<SharedImage> frame;
		PixelType merged;
		double shift, scale; // the output's mapping
		// The input's four values as the output should hold them. For mapped bytes: 3 / 2 − 1 =
		// 0.5, 5 / 2 − 1 = 1.5, 4 / 2 − 1 = 1 and 6 / 2 − 1 = 2.
		std::vector<double> first;
	} rows[] = {
	    {"bytes", image<uint8_t>(2, 1, 1, 2, values), PixelType::Float, 0, 1, values},
	    {"mapped bytes", image<uint8_t>(2, 1, 1, 2, values, 1.0, 2.0), PixelType::Float, 0, 1, {0.5, 1.5, 1, 2}},
	    {"32-bit integers", image<int32_t>(2, 1, 1, 2, values), PixelType::Double, 0, 1, values},
	    {"floats", image<float>(2, 1, 1, 2, values), PixelType::Float, 0, 1, values},
	    {"mapped floats", image<float>(2, 1, 1, 2, values, 2.0, 1.0), PixelType::Float, 0, 1, {1, 3, 2, 4}},
	    {"doubles", image<double>(2, 1, 1, 2, values), PixelType::Double, 0, 1, values},
	};
	for (const auto& row : rows)
	{
		SharedImageSet input;
		input.add(row.frame);
		input.setName("in");
		AddPositionAsChannelAlgorithm algorithm(&input);
		Properties settings;
		settings.setParam("positionScale", 0.3); // 0.3 is no float: the merge reads the float value
		algorithm.configure(&settings);
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), Algorithm::Success) << row.what;
		auto out = algorithm.takeOutput().extractFirstImage();
		ASSERT_TRUE(out) << row.what;
		EXPECT_EQ(out->name(), "in");
		const ImageDescriptor& d = out->get(0)->descriptor();
		EXPECT_EQ(d.pixelType, row.merged) << row.what;
		EXPECT_EQ(d.channels, 5) << row.what;
		EXPECT_EQ(d.shift, row.shift) << row.what;
		EXPECT_EQ(d.scale, row.scale) << row.what;
		// Written as a float and widened below: −0.3f and the double −0.3 differ, and the exact
		// comparison would fail with the latter.
		const float minus = -0.3f;
		const std::vector<double> expected = {row.first[0], row.first[1], minus, minus, minus,
		                                      row.first[2], row.first[3], 0.0,   minus, minus};
		EXPECT_EQ(stored(*out->get(0)), expected) << row.what;
	}
}
