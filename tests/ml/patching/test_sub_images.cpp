/*
 * Checks how a frame is padded and cut into overlapping sub-images, and how these are averaged
 * back into one image. A layout computed from a frame size and a set of rules gives the padded
 * size, the sub-image size and the offsets. Cutting follows that layout, and recombining takes the
 * same rules with the original descriptor, so the sub-images must arrive in layout order and in
 * the number the layout gives. The helpers also check on each call that an error text is set
 * exactly when there is no result, so the tests below need not repeat it.
 */
#include "host/imaging/SharedImageSet.h"
#include "ml/patching/PatchLayout.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::ML::Patching;

namespace
{
	// One row of the layout table: the frame size and rules going in, then the layout expected
	// out. The starts in xStarts count from the padded frame's first pixel, not the original
	// one's.
	struct LayoutCase
	{
		const char* name;
		Eigen::Vector3i size, maxSize;
		int overlap;
		Eigen::Vector3i divisor;
		bool ensureMultiple, extend;
		Eigen::Vector3i padded, patch, padBefore;
		std::vector<int> xStarts;
	};

	SubImageRules rulesOf(const Eigen::Vector3i& maxSize, int overlap, const Eigen::Vector3i& divisor)
	{
		SubImageRules r;
		r.maxSize = maxSize;
		r.overlap = overlap;
		r.divisor = divisor;
		return r;
	}

	// Gives the layout, or nothing when it is refused. The check ties the two outcomes together: a
	// refusal without a message fails the test, and so does a message beside a valid layout.
	std::optional<SubImageLayout> layoutOf(const Eigen::Vector3i& size, const SubImageRules& rules)
	{
		std::string error;
		auto l = subImageLayout(size, rules, error);
		EXPECT_EQ(l.has_value(), error.empty()) << error;
		return l;
	}

	/// The sub-images of every frame of the set, frame after frame.
	std::shared_ptr<SharedImageSet> split(const SharedImageSet& set, const SubImageRules& rules)
	{
		auto output = set.clone(SharedImageSet::CloneWithoutFrames);
		for (int i = 0; i < set.size(); ++i)
		{
			const auto l = layoutOf(set.get(i)->descriptor().dimensions(), rules);
			if (!l)
				return nullptr;
			std::string error;
			// Padding happens while cutting, so the padding mode is needed here and not for the
			// layout.
			const auto parts = cutSubImages(set.getShared(i), *l, rules.paddingMode, error);
			EXPECT_EQ(parts.empty(), !error.empty());
			if (parts.empty())
				return nullptr;
			for (const auto& part : parts)
				output->add(part);
		}
		return output;
	}

	// Passes the error text to the caller when a message pointer is given; after a success that
	// text is empty, so a string reused between calls holds no stale message.
	std::shared_ptr<SharedImage> recombine(const SharedImageSet& parts, const ImageDescriptorWorld& original, const SubImageRules& rules,
	                                       std::string* message = nullptr)
	{
		std::string error;
		auto image = recombineSubImages(parts, original, rules, error);
		EXPECT_EQ(image == nullptr, !error.empty());
		if (message)
			*message = error;
		return image;
	}

	/// An image whose value at (x, y, z, c) is 100 c + 10 z + y + x / 100 (exact in float for small sizes).
	template <typename T> std::shared_ptr<SharedImage> ramp(PixelType type, const Eigen::Vector3i& size, int channels)
	{
		auto image = std::make_shared<SharedImage>(ImageDescriptor(type, size, channels));
		auto* px = static_cast<T*>(image->mem()->data());
		const ImageDescriptor& d = image->descriptor();
		// Integral types take (7x + 3y + 11z + 50c) mod 256 instead, which fits a byte: at (36,
		// 20, 8) in channel 1 the sum 450 becomes 194.
		for (int z = 0; z < size[2]; ++z)
			for (int y = 0; y < size[1]; ++y)
				for (int x = 0; x < size[0]; ++x)
					for (int c = 0; c < channels; ++c)
						px[d.index(x, y, z, c)] = static_cast<T>(std::is_integral_v<T> ? (7 * x + 3 * y + 11 * z + 50 * c) % 256
						                                                               : 100.0 * c + 10.0 * z + y + x / 100.0);
		return image;
	}
} // namespace

// Padding is split evenly with the odd pixel after the frame: 3 slices padded to 4 get 0 before. A
// last sub-image that would overrun is pulled back to the end, so 40 pixels cut by 16 with a step
// of 14 start at 0, 14 and 24, not 28. Extending pads instead until the steps fit: 64 + 56 = 120.
// A maximum of 0 or -1 sets no limit.
TEST(SubImages, LayoutFollowsSizeDivisorAndMaximum)
{
	// Worked by hand: x (100 pixels) exceeds its maximum of 64 and is cut into 64-pixel sub-images stepping by
	// 64 - 8 = 56; y (40) is a multiple of its divisor 8 and stays whole; z has one slice.
	const LayoutCase cases[] = {
	    {"flush", {100, 40, 1}, {64, -1, -1}, 8, {16, 8, 1}, false, false, {100, 40, 1}, {64, 40, 1}, {0, 0, 0}, {0, 36}},
	    {"multiple of divisor", {100, 40, 1}, {64, -1, -1}, 8, {16, 8, 1}, true, false, {112, 40, 1}, {64, 40, 1}, {6, 0, 0}, {0, 48}},
	    {"extended", {100, 40, 1}, {64, -1, -1}, 8, {16, 8, 1}, false, true, {120, 40, 1}, {64, 40, 1}, {10, 0, 0}, {0, 56}},
	    {"padded only", {20, 40, 3}, {-1, -1, -1}, 0, {16, 16, 4}, false, false, {32, 48, 4}, {32, 48, 4}, {6, 4, 0}, {0}},
	    {"fits its maximum", {64, 8, 1}, {64, 64, 0}, 4, {16, 8, 1}, false, false, {64, 8, 1}, {64, 8, 1}, {0, 0, 0}, {0}},
	    {"maximum below divisor", {40, 8, 1}, {10, -1, -1}, 2, {16, 1, 1}, false, false, {40, 8, 1}, {16, 8, 1}, {0, 0, 0}, {0, 14, 24}},
	    {"divisor above the maximum and the frame",
	     {24, 8, 1},
	     {16, -1, -1},
	     4,
	     {38, 1, 1},
	     false,
	     false,
	     {38, 8, 1},
	     {38, 8, 1},
	     {7, 0, 0},
	     {0}},
	};
	for (const LayoutCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		SubImageRules rules = rulesOf(c.maxSize, c.overlap, c.divisor);
		rules.ensureMultipleOfDivisor = c.ensureMultiple;
		rules.extendImage = c.extend;
		const auto l = layoutOf(c.size, rules);
		ASSERT_TRUE(l);
		EXPECT_EQ(l->paddedSize, c.padded);
		EXPECT_EQ(l->patchSize, c.patch);
		EXPECT_EQ(l->padBefore, c.padBefore);
		// The starts along x repeat for each y and z position, so one row of sub-images is enough
		// to compare.
		std::vector<int> xs;
		for (const auto& o : l->offsets)
			if (o[1] == 0 && o[2] == 0)
				xs.push_back(o[0]);
		EXPECT_EQ(xs, c.xStarts);
	}
}

TEST(SubImages, RefusesSettingsWithoutLayout)
{
	// The third case has an overlap equal to the maximum, a step of 32 - 32 = 0. It is refused
	// even though the 10-pixel frame below would fit whole, because the rules are judged apart
	// from the frame.
	struct Bad
	{
		Eigen::Vector3i maxSize, divisor;
		int overlap;
		const char* message;
	};
	const Bad cases[] = {
	    {{-1, -1, -1}, {16, 0, 1}, 0, "The dimension divisor must be at least 1 on every axis, got [16, 0, 1]."},
	    {{-1, -1, -1}, {1, 1, 1}, -2, "The overlap must not be negative, got -2."},
	    {{32, -1, -1}, {16, 1, 1}, 32, "The overlap of 32 leaves no step between sub-images of at most 32 pixels."},
	};
	for (const Bad& b : cases)
	{
		const SubImageRules rules = rulesOf(b.maxSize, b.overlap, b.divisor);
		EXPECT_EQ(rulesError(rules), b.message);
		std::string error;
		EXPECT_FALSE(subImageLayout({10, 10, 1}, rules, error));
		EXPECT_EQ(error, b.message);
	}
	// An image without pixels has no layout either.
	std::string error;
	EXPECT_FALSE(subImageLayout({0, 10, 1}, SubImageRules(), error));
	EXPECT_EQ(error, "Cannot split an image of size [0, 10, 1].");
}

TEST(SubImages, SplitThenRecombineGivesTheImageBack)
{
	// Every sub-image holds the frame's own values, so any average of them, weighted or not, is the frame again.
	for (const bool weighted : {false, true})
		for (const char* mode : {"Mirror", "Clamp", "Zero"})
		{
			SCOPED_TRACE(std::string(weighted ? "weighted " : "plain ") + mode);
			auto set = std::make_shared<SharedImageSet>();
			set->add(ramp<float>(PixelType::Float, {37, 21, 9}, 2));
			set->add(ramp<uint8_t>(PixelType::UByte, {37, 21, 9}, 2));
			// The frame is padded to 40 x 24 x 10, and the steps are 13, 13 and 1. That gives 3 x
			// 2 x 7 = 42 sub-images per frame.
			SubImageRules rules = rulesOf({16, 16, 4}, 3, {4, 4, 2});
			rules.weighted = weighted;
			rules.paddingMode = stringToPaddingMode(mode);
			rules.ensureMultipleOfDivisor = true;
			const auto parts = split(*set, rules);
			ASSERT_NE(parts, nullptr);
			const auto l = layoutOf({37, 21, 9}, rules);
			ASSERT_EQ(parts->size(), 2 * static_cast<int>(l->offsets.size()));
			for (int f = 0; f < 2; ++f)
			{
				// Recombining handles one frame at a time, so frame f takes the run of sub-images
				// beginning at f times the number of offsets.
				SharedImageSet frameParts;
				for (size_t k = 0; k < l->offsets.size(); ++k)
					frameParts.add(parts->getShared(f * static_cast<int>(l->offsets.size()) + static_cast<int>(k)));
				const auto image = recombine(frameParts, set->get(f)->descriptorWorld(), rules);
				ASSERT_NE(image, nullptr);
				ASSERT_EQ(image->descriptor().dimensions(), Eigen::Vector3i(37, 21, 9));
				ASSERT_EQ(image->descriptor().pixelType, set->get(f)->descriptor().pixelType);
				const size_t bytes = image->descriptor().byteSize();
				// The byte frame must return exactly, since rounding to whole numbers absorbs the
				// small error of averaging; the float frame keeps that error and gets a tolerance.
				if (f == 1)
					EXPECT_EQ(0, std::memcmp(image->mem()->data(), set->mem(f)->data(), bytes));
				else
				{
					const auto* got = static_cast<const float*>(image->mem()->data());
					const auto* want = static_cast<const float*>(set->mem(f)->data());
					for (uint64_t i = 0; i < image->descriptor().numberOfElements(); ++i)
						ASSERT_NEAR(got[i], want[i], 1e-4) << i;
				}
			}
		}
}

TEST(SubImages, OverlapsAreAveragedPlainlyOrWithRampWeights)
{
	// Two sub-images of 8 pixels overlapping by 4 on a 12-pixel row: the first covers 0..7, the second 4..11.
	// Weights ramp over the overlap as min(i + 1, 8 - i, 5) / 5: at x = 5 the first weighs 3/5 and the second 2/5.
	SubImageRules rules = rulesOf({8, -1, -1}, 4, {1, 1, 1});
	const ImageDescriptorWorld original(ImageDescriptor(PixelType::Float, 12, 1, 1), Eigen::Matrix4d::Identity());
	SharedImageSet parts;
	for (const float value : {0.0f, 10.0f})
	{
		auto part = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 8, 1, 1));
		std::fill_n(static_cast<float*>(part->mem()->data()), 8, value);
		parts.add(part);
	}
	const float plain[12] = {0, 0, 0, 0, 5, 5, 5, 5, 10, 10, 10, 10};
	// At x = 5 the result is (0 · 3/5 + 10 · 2/5) / (3/5 + 2/5) = 4. At x = 11 the second
	// sub-image weighs just 1/5 but stands alone, so dividing by the weight sum still gives 10.
	const float weighted[12] = {0, 0, 0, 0, 10.0f * 1 / 5, 10.0f * 2 / 5, 10.0f * 3 / 5, 10.0f * 4 / 5, 10, 10, 10, 10};
	for (const bool w : {false, true})
	{
		rules.weighted = w;
		const auto image = recombine(parts, original, rules);
		ASSERT_NE(image, nullptr);
		const auto* px = static_cast<const float*>(image->mem()->data());
		for (int x = 0; x < 12; ++x)
			EXPECT_NEAR(px[x], (w ? weighted : plain)[x], 1e-6) << (w ? "weighted " : "plain ") << x;
	}
}

TEST(SubImages, SubImagesAndResultKeepTheWorldPlacement)
{
	auto frame = ramp<float>(PixelType::Float, {20, 6, 1}, 1);
	frame->setSpacing({0.5, 2.0, 1.0});
	Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
	// Rotation, shift and unequal spacing are combined so that an offset applied unscaled, or
	// along the wrong axis, lands elsewhere.
	placement.block<3, 1>(0, 3) = Eigen::Vector3d(10, -4, 3);
	placement.block<3, 3>(0, 0) = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix();
	frame->setMatrixToWorld(placement);
	SharedImageSet set(frame);

	// Here y grows from 6 to 8 with one row before the frame, while x stays at 20 and is cut at 0,
	// 6 and 12. The first sub-image therefore begins at frame pixel (0, -1, 0).
	SubImageRules rules = rulesOf({8, -1, -1}, 2, {4, 4, 1});
	rules.ensureMultipleOfDivisor = true;
	const auto parts = split(set, rules);
	ASSERT_NE(parts, nullptr);
	const auto l = layoutOf({20, 6, 1}, rules);
	ASSERT_EQ(parts->size(), static_cast<int>(l->offsets.size()));
	for (int k = 0; k < parts->size(); ++k)
	{
		// Pixel (0, 0, 0) of a sub-image lies where pixel (offset - padding) of the frame lies.
		const Eigen::Vector3i origin = l->offsets[size_t(k)] - l->padBefore;
		EXPECT_TRUE(parts->get(k)->pixelToWorld(Eigen::Vector3d::Zero()).isApprox(frame->pixelToWorld(origin.cast<double>()), 1e-9)) << k;
	}
	const auto back = recombine(*parts, frame->descriptorWorld(), rules);
	ASSERT_NE(back, nullptr);
	EXPECT_TRUE(back->matrixToWorld().isApprox(placement, 1e-9));

	// Keeping the padding keeps its placement too: the padded grid starts before the frame.
	rules.skipUnpadding = true;
	const auto padded = recombine(*parts, frame->descriptorWorld(), rules);
	ASSERT_NE(padded, nullptr);
	EXPECT_EQ(padded->descriptor().dimensions(), l->paddedSize);
	EXPECT_TRUE(padded->pixelToWorld(Eigen::Vector3d::Zero()).isApprox(frame->pixelToWorld((-l->padBefore).cast<double>()), 1e-9));
}

TEST(SubImages, PartsThatDoNotFitTheLayoutAreRefused)
{
	const SubImageRules rules = rulesOf({8, -1, -1}, 0, {1, 1, 1});
	const ImageDescriptorWorld original(ImageDescriptor(PixelType::Float, 16, 2, 1), Eigen::Matrix4d::Identity());
	SharedImageSet one(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 8, 2, 1)));
	std::string message;
	EXPECT_EQ(recombine(one, original, rules, &message), nullptr);
	EXPECT_EQ(message, "Expected 2 sub-images to recombine, got 1.");
	// With the second sub-image added the count is right, so the size check is reached. Its
	// message counts sub-images from 0.
	one.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 7, 2, 1)));
	EXPECT_EQ(recombine(one, original, rules, &message), nullptr);
	EXPECT_EQ(message, "Sub-image 1 measures [7, 2, 1] with 1 channels; expected [8, 2, 1] with 1.");
}

// Compares the shared pointers, not the pixels: 16 is below the maximum and a multiple of 8, so
// nothing is padded or cut and the output holds the very same image object.
TEST(SubImages, AFrameThatFitsIsSharedNotCopied)
{
	auto set = std::make_shared<SharedImageSet>(ramp<float>(PixelType::Float, {16, 16, 1}, 1));
	const auto parts = split(*set, rulesOf({32, 32, -1}, 0, {8, 8, 1}));
	ASSERT_NE(parts, nullptr);
	ASSERT_EQ(parts->size(), 1);
	EXPECT_EQ(parts->getShared(0), set->getShared(0));
}
