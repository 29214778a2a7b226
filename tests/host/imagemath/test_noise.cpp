#include "TestImages.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>

using namespace Quorvane;
using namespace Quorvane::ImageMath;
using namespace Quorvane::ImageMathTest;

TEST(ImageMathNoise, HashAndDerivedState)
{
	// The PCG output permutation (RXS-M-XS) on 32 bits, bit for bit.
	const std::pair<uint32_t, uint32_t> hashes[] = {
	    {0u, 0u}, {1u, 277803675u}, {2u, 555607350u}, {12345u, 985940161u}, {0xdeadbeefu, 4130710537u}};
	for (const auto& [state, expected] : hashes)
		EXPECT_EQ(Noise::hash(state), expected) << state;

	auto img = makeImage(PixelType::Float, 3, 2, 1, 3);
	const Noise n = makeNoise(*img, NoiseType::Uniform, 0.0f, 1.0f, 5);
	EXPECT_EQ(n.hashedSeed(), 2161170183u);
	EXPECT_EQ(n.strides(), (std::array<uint32_t, 4>{4, 12, 24, 1})); // three channels round up to four
	EXPECT_EQ(n.uniform(0), 0.224811851978302f);
	EXPECT_EQ(n.uniform(1), 0.1563083380460739f);
	// Uniform noise on [0, 1] is the element's uniform number: element (1, 1, 0, 2) has index 4 + 12 + 2.
	EXPECT_EQ(n.value(1, 1, 0, 2), 0.0589042603969574f);
	EXPECT_EQ(n.valueAt(1, 1, 0, 2), double(0.0589042603969574f));
}

TEST(ImageMathNoise, DistributionsAndBoxMullerPairs)
{
	auto img = makeImage(PixelType::Float, 4, 4, 1, 3);
	const Noise g = makeNoise(*img, NoiseType::Gaussian, 0.0f, 1.0f, 9);
	// Channels 0 and 1 of a pixel are r cos and r sin of one pair, so their squares add to r^2.
	const float u1 = g.uniform(2 * 4 + 0);
	const float r = std::sqrt(-2.0f * std::log(u1 + 1e-12f));
	const float c0 = g.value(2, 0, 0, 0), c1 = g.value(2, 0, 0, 1);
	EXPECT_NEAR(c0 * c0 + c1 * c1, r * r, 1e-4f * r * r);
	EXPECT_NEAR(c0, r * std::cos(g.uniform(9) * 6.2831855f), 1e-6f);

	// Every element, bit for bit, against Box–Muller from the same uniforms in single precision with the library's
	// sinf, cosf, logf and sqrtf and one fused multiply-add.
	auto wide = makeImage(PixelType::Float, 256, 64, 1, 2);
	const Noise w = makeNoise(*wide, NoiseType::Gaussian, 0.5f, 1.5f, 4);
	for (int y = 0; y < 64; ++y)
		for (int x = 0; x < 256; ++x)
			for (int c = 0; c < 2; ++c)
			{
				const uint32_t i = uint32_t(x * 2 + y * 512 + c);
				const float angle = w.uniform(i | 1u) * 6.2831855f;
				const float t = (i % 2u) ? std::sin(angle) : std::cos(angle);
				const float radius = std::sqrt(std::log(w.uniform(i & ~1u) + 1e-12f) * -2.0f);
				ASSERT_EQ(w.value(x, y, 0, c), std::fma(1.5f, radius * t, 0.5f)) << x << " " << y << " " << c;
			}
	auto evaluated = (makeNoise(*wide, NoiseType::Gaussian, 0.5f, 1.5f, 4) * 1.0).evaluateIntoImage<float>();
	const auto values = stored(*evaluated);
	for (int i = 0; i < 256 * 64 * 2; i += 97)
		ASSERT_EQ(values[size_t(i)], double(w.value((i / 2) % 256, i / 512, 0, i % 2))) << i;

	const Noise shifted = makeNoise(*img, NoiseType::Gaussian, 5.0f, 2.0f, 9);
	EXPECT_EQ(shifted.value(2, 0, 0, 1), std::fma(2.0f, c1, 5.0f));
	EXPECT_EQ(makeNoise(*img, NoiseType::Uniform, 3.0f, 3.0f, 1).value(1, 2, 0, 1), 3.0f);
	EXPECT_EQ(makeNoise(*img, NoiseType::SignalDependent, -2.0f, 1.0f, 1).value(1, 2, 0, 1), -2.0f);
	EXPECT_EQ(makeNoise(*img, static_cast<NoiseType>(7), 1.0f, 1.0f, 1).value(1, 2, 0, 1), 0.0f);
	const Noise signal = makeNoise(*img, NoiseType::SignalDependent, 0.5f, 3.0f, 1);
	for (int x = 0; x < 4; ++x)
		EXPECT_GE(signal.value(x, 1, 0, 0), 0.0f);

	// Evaluated over an image, the same values come out whatever the thread count.
	auto big = makeImage(PixelType::Float, 64, 64, 12, 1);
	auto run = [&](int threads)
	{
		omp_set_num_threads(threads);
		auto out = (makeNoise(*big, NoiseType::Gaussian, 1.0f, 2.0f, 77) * 1.0).evaluateIntoImage<float>();
		return stored(*out);
	};
	const int before = omp_get_max_threads();
	const auto one = run(1), four = run(4);
	omp_set_num_threads(before);
	EXPECT_EQ(one, four);
	EXPECT_EQ(one[64 * 64 + 3], double(makeNoise(*big, NoiseType::Gaussian, 1.0f, 2.0f, 77).value(3, 0, 1, 0)));
}
