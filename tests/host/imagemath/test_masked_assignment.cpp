#include "TestImages.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cmath>
#include <functional>

using namespace Quorvane;
using namespace Quorvane::ImageMath;
using namespace Quorvane::ImageMathTest;

namespace
{
	std::vector<double> ramp(int n, double step = 1.0, double first = 0.0)
	{
		std::vector<double> r;
		for (int i = 0; i < n; ++i)
			r.push_back(first + step * i);
		return r;
	}
} // namespace

TEST(ImageMathMaskedAssignment, StoresOnlyWhereTheMaskHolds)
{
	// Mask elements 0, nonzero, negative, NaN: the last three select.
	const std::vector<double> mask = {0, 1, 0, -2, 0, 0, NaN, 5};
	const struct
	{
		PixelType type;
		double value;
		double stored; // the value by the store rule of the type
	} rows[] = {
	    {PixelType::UByte, 300.0, 255.0},      {PixelType::UByte, -5.0, 0.0},     {PixelType::UByte, 2.5, 3.0},
	    {PixelType::Short, -2.5, -3.0},        {PixelType::UShort, 70000, 65535}, {PixelType::Int, 1e12, 2147483647.0},
	    {PixelType::Float, 0.1, double(0.1f)}, {PixelType::Double, 0.1, 0.1},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(pixelTypeName(r.type) + std::string(" ") + std::to_string(r.value));
		auto target = makeImage(r.type, 4, 2, 1, 1, ramp(8, 1.0, 10.0));
		auto m = makeImage(PixelType::Float, 4, 2, 1, 1, mask);
		where(makeArray(*target), makeArray(*m)) = r.value;
		std::vector<double> expected = ramp(8, 1.0, 10.0);
		for (size_t i = 0; i < 8; ++i)
			if (mask[i] != 0.0)
				expected[i] = r.stored;
		const std::vector<double> got = stored(*target);
		EXPECT_EQ(got, expected);
	}

	// += and -= read the target; the mask decides per element of a many-channel image, and one channel spreads
	// over all channels of a pixel with streamChannels.
	auto target = makeImage(PixelType::Float, 2, 2, 1, 3, ramp(12));
	auto perElement = makeImage(PixelType::UByte, 2, 2, 1, 3, {1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1});
	where(makeArray(*target), makeArray(*perElement)) += 100;
	EXPECT_EQ(stored(*target), (std::vector<double>{100, 1, 2, 3, 104, 5, 6, 7, 8, 109, 110, 111}));
	auto perPixel = makeImage(PixelType::UByte, 2, 2, 1, 1, {0, 1, 0, 0});
	where(makeArray(*target), makeArray(*perPixel).streamChannels(3)) -= 1;
	EXPECT_EQ(stored(*target), (std::vector<double>{100, 1, 2, 2, 103, 4, 6, 7, 8, 109, 110, 111}));

	// Intensities: shift and scale of the target apply to what is stored, as in every assignment.
	auto mapped = makeImage(PixelType::UByte, 2, 1, 1, 1, {10, 10}, 5.0, 2.0);
	auto half = makeImage(PixelType::UByte, 2, 1, 1, 1, {0, 1});
	where(makeArray(*mapped), makeArray(*half)) += 1.5; // intensity 10 / 2 - 5 = 0 becomes 1.5, stored (1.5 + 5) · 2
	EXPECT_EQ(stored(*mapped), (std::vector<double>{10, 13}));
}

TEST(ImageMathMaskedAssignment, ValuesAreComputedOnlyWhereTheMaskSelects)
{
	// A 64×64×12 volume whose mask selects one voxel in 7: the expression's operation runs once per selected
	// voxel, whatever the thread count, and the values equal those of the plain assignment there.
	const int w = 64, h = 64, d = 12, n = w * h * d;
	std::vector<double> selected(size_t(n), 0.0);
	int count = 0;
	for (int i = 0; i < n; ++i)
		if (i % 7 == 3 || (i / 700) % 5 == 0)
			selected[size_t(i)] = 1.0, ++count;
	auto mask = makeImage(PixelType::UByte, w, h, d, 1, selected);
	auto source = makeImage(PixelType::Float, w, h, d, 1, ramp(n, 0.5));
	std::atomic<int> calls{0};
	const auto counted = unaryLambda(
	    makeArray(*source),
	    [&calls](double v)
	    {
		    ++calls;
		    return v * 3.0;
	    },
	    [](const std::string& a) { return a + " * 3.0"; });
	const int before = omp_get_max_threads();
	for (int threads : {1, 4})
	{
		omp_set_num_threads(threads);
		calls = 0;
		auto target = makeImage(PixelType::Float, w, h, d, 1);
		where(makeArray(*target), makeArray(*mask)) = counted + makeNoise(*target, NoiseType::Gaussian, 0.0f, 1.0f, 9);
		EXPECT_EQ(calls.load(), count) << threads;
		const Noise noise = makeNoise(*target, NoiseType::Gaussian, 0.0f, 1.0f, 9);
		const std::vector<double> got = stored(*target);
		for (int i = 0; i < n; i += 37)
		{
			const double expected =
			    selected[size_t(i)] != 0.0 ? double(float(i * 0.5 * 3.0 + double(noise.value(i % w, (i / w) % h, i / (w * h), 0)))) : 0.0;
			ASSERT_EQ(got[size_t(i)], expected) << i;
		}
	}
	omp_set_num_threads(before);
}

TEST(ImageMathMaskedAssignment, OperandsAreCheckedBeforeAnythingIsWritten)
{
	auto target = makeImage(PixelType::Float, 3, 2, 1, 2, ramp(12));
	auto wide = makeImage(PixelType::UByte, 4, 2, 1, 2, std::vector<double>(16, 1));
	auto oneChannel = makeImage(PixelType::UByte, 3, 2, 1, 1, std::vector<double>(6, 1));
	auto fit = makeImage(PixelType::UByte, 3, 2, 1, 2, std::vector<double>(12, 1));
	EXPECT_THROW(where(makeArray(*target), makeArray(*wide)) = 1, std::invalid_argument);
	EXPECT_THROW(where(makeArray(*target), makeArray(*oneChannel)) = 1, std::invalid_argument);
	EXPECT_THROW(where(makeArray(*target), makeArray(*fit)) = makeArray(*wide), std::invalid_argument);
	EXPECT_EQ(stored(*target), ramp(12));

	// A set whose second frame does not fit is refused before its first frame is written.
	SharedImageSet frames, masks;
	frames.add(makeImage(PixelType::Float, 3, 2, 1, 1, ramp(6)));
	frames.add(makeImage(PixelType::Float, 3, 2, 1, 1, ramp(6)));
	masks.add(makeImage(PixelType::UByte, 3, 2, 1, 1, std::vector<double>(6, 1)));
	masks.add(makeImage(PixelType::UByte, 3, 3, 1, 1, std::vector<double>(9, 1)));
	EXPECT_THROW(where(makeArray(frames), makeArray(masks)) += 1, std::invalid_argument);
	EXPECT_EQ(stored(*frames.get(0)), ramp(6));
}

TEST(ImageMathMaskedAssignment, EveryFrameOfASetIsDoneOnReturn)
{
	// Six frames large enough to run as tasks of the thread pool: when the assignment returns, each frame holds
	// its own values (the frame's mask, the noise with the seed plus the frame's index).
	const int w = 40, h = 30, d = 10, n = w * h * d, frames = 6;
	SharedImageSet targets, labels;
	for (int f = 0; f < frames; ++f)
	{
		targets.add(makeImage(PixelType::Float, w, h, d, 1));
		std::vector<double> l(static_cast<size_t>(n));
		for (int i = 0; i < n; ++i)
			l[size_t(i)] = double((i / 50 + f) % 3);
		labels.add(makeImage(PixelType::UByte, w, h, d, 1, l));
	}
	where(makeArray(targets), makeArray(labels) == 2.0) += makeNoise(targets, NoiseType::Uniform, 10.0f, 20.0f, 100);
	for (int f = 0; f < frames; ++f)
	{
		const Noise noise = makeNoise(*targets.get(f), NoiseType::Uniform, 10.0f, 20.0f, uint32_t(100 + f));
		const std::vector<double> got = stored(*targets.get(f));
		for (int i = 0; i < n; ++i)
		{
			const bool selected = (i / 50 + f) % 3 == 2;
			const double expected = selected ? double(noise.value(i % w, (i / w) % h, i / (w * h), 0)) : 0.0;
			ASSERT_EQ(got[size_t(i)], expected) << "frame " << f << " element " << i;
		}
	}
}

TEST(ImageMathMaskedAssignment, TheBlendedValueAndItsGlsl)
{
	auto target = makeImage(PixelType::Float, 2, 1, 1, 1, {4, 5});
	auto mask = makeImage(PixelType::UByte, 2, 1, 1, 1, {1, 0});
	const auto masked = where(makeArray(*target), makeArray(*mask));
	const auto blended = masked.blended(makeArray(*target) * 10);
	EXPECT_EQ(blended.valueAt(0), 40.0);
	EXPECT_EQ(blended.valueAt(1), 5.0);
	EXPECT_EQ(blended.deviceStrategy(), Any);
	const std::string text = blended.evalString(true);
	// The target where the mask is 0, the value elsewhere; leaves are named in the order mask, value, target.
	EXPECT_EQ(text,
	          "mix(((texture(image2, qv_texCoord) / image2_scale - image2_shift)), (((texture(image1, qv_texCoord) / image1_scale - "
	          "image1_shift))*(vec4(scalari0))), notEqual(((texture(image0, qv_texCoord) / image0_scale - image0_shift)), vec4(0.0)))");
}

TEST(ImageMathMaskedAssignment, MasksOverIntegerImagesSelectByTheirValues)
{
	// Masks that read one 8- or 16-bit image select by its stored values, through shift and scale: a comparison
	// with one value, a range of values, and the image itself, in one and in two channels.
	const std::vector<double> stored8 = {-3, 0, 5, -3, 7, 120, -128, 5};
	const std::vector<double> stored16 = {-300, 0, 500, -300, 7000, 12000, -32768, 500};
	for (const PixelType type : {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort})
	{
		SCOPED_TRACE(pixelTypeName(type));
		const bool wide = type == PixelType::Short || type == PixelType::UShort;
		const bool isSigned = type == PixelType::Byte || type == PixelType::Short;
		std::vector<double> values = wide ? stored16 : stored8;
		if (!isSigned)
			for (double& v : values)
				v = std::abs(v);
		for (const int channels : {1, 2})
		{
			const int w = 8 / channels;
			// Intensities stored / 2 - 1.
			auto labels = makeImage(type, w, 1, 1, channels, values, 1.0, 2.0);
			const double some = values[2] / 2.0 - 1.0, many = values[4] / 2.0 - 1.0;
			const struct
			{
				std::string name;
				std::function<void(SharedImage&)> assign;
				std::function<bool(double)> selects; // of the intensity
			} masks[] = {
			    {"one value", [&](SharedImage& t) { where(makeArray(t), makeArray(*labels) == some) = 1; },
			     [&](double v) { return v == some; }},
			    {"a range", [&](SharedImage& t) { where(makeArray(t), makeArray(*labels) >= many) = 1; },
			     [&](double v) { return v >= many; }},
			    {"the image", [&](SharedImage& t) { where(makeArray(t), makeArray(*labels)) = 1; }, [&](double v) { return v != 0.0; }},
			};
			for (const auto& m : masks)
			{
				auto target = makeImage(PixelType::UByte, w, 1, 1, channels);
				m.assign(*target);
				std::vector<double> expected;
				for (double v : values)
					expected.push_back(m.selects(v / 2.0 - 1.0) ? 1.0 : 0.0);
				EXPECT_EQ(stored(*target), expected) << m.name << ", " << channels << " channels";
			}
		}
	}
}
