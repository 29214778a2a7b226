// The element-wise intensity kernels on random data, bit for bit against plain scalar loops written from each
// operation's formula: the precision (float or double), division or multiplication, the order of operations
// and the library functions (exp, pow, tanh) are those of the formula, whatever the kernel does for speed.
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/operations/intensity/AdjustShiftScaleOperation.h"
#include "ml/operations/intensity/ClipOperation.h"
#include "ml/operations/intensity/GammaCorrectionOperation.h"
#include "ml/operations/intensity/LinearIntensityMappingOperation.h"
#include "ml/operations/intensity/NormalizeMADOperation.h"
#include "ml/operations/intensity/NormalizeNormalOperation.h"
#include "ml/operations/intensity/NormalizePercentileOperation.h"
#include "ml/operations/intensity/NormalizeUniformOperation.h"
#include "ml/operations/intensity/SigmoidOperation.h"
#include "ml/operations/intensity/SoftmaxOperation.h"
#include "ml/operations/intensity/TanhOperation.h"
#include "ml/operations/intensity/ThresholdOperation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// Odd extents, so that vector loops run their remainders too.
	constexpr int kW = 37, kH = 23, kD = 3;

	/// Random intensities of several scales with repeated values (ties for the medians), as floats.
	std::vector<double> randomFloats(int channels, unsigned seed)
	{
		std::mt19937 engine(seed);
		std::normal_distribution<float> normal(20.0f, 150.0f);
		std::uniform_int_distribution<int> kind(0, 9), small(-5, 5);
		std::vector<double> v(size_t(kW * kH * kD * channels));
		for (double& x : v)
		{
			const int k = kind(engine);
			x = k == 0 ? double(small(engine)) : k == 1 ? double(normal(engine) * 1e-3f) : double(normal(engine));
		}
		return v;
	}

	/// The float and double frames the operations get.
	std::shared_ptr<SharedImage> frameOf(PixelType type, int channels, const std::vector<double>& values)
	{
		return makeImage(type, kW, kH, kD, channels, values);
	}

	/// Runs the operation on the CPU over a set of the frame and gives back the stored values.
	std::vector<double> runOn(Operation& op, std::shared_ptr<SharedImage> frame)
	{
		op.setComputingDevice(ComputingDevice::ForceCPU);
		auto out = op.processImages(setOf(std::move(frame)));
		return out ? stored(*out->get(0)) : std::vector<double>{};
	}

	bool sameBits(double a, double b)
	{
		return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
	}

	/// Every element the same bits; the count of differing ones and the first of them otherwise.
	void expectSameBits(const std::vector<double>& got, const std::vector<double>& expected, const std::string& what)
	{
		ASSERT_EQ(got.size(), expected.size()) << what;
		size_t differing = 0, first = 0;
		for (size_t i = 0; i < got.size(); ++i)
			if (!sameBits(got[i], expected[i]) && differing++ == 0)
				first = i;
		EXPECT_EQ(differing, 0u) << what << ": " << differing << " of " << got.size() << " elements differ, the first at " << first
		                         << ": " << (differing ? got[first] : 0.0) << " against " << (differing ? expected[first] : 0.0);
	}

	/// v ↦ f(v) on every element, stored as the pixel type stores it.
	std::vector<double> mapped(const std::vector<double>& values, PixelType type, const std::function<double(double)>& f)
	{
		std::vector<double> out;
		for (double v : values)
			out.push_back(storedAs(type, f(v)));
		return out;
	}

	/// The element of rank n / 2 of a copy.
	float middle(std::vector<float> v)
	{
		std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
		return v[v.size() / 2];
	}
} // namespace

TEST(IntensityKernelsAgainstFormulas, NormalizeMADInSinglePrecisionWithADivision)
{
	// Per channel: m the median, MAD the median of |v − m| in float, s = fma(MAD, 1.4826f, 1e-5f), and every
	// value (v − m) / s: a float subtraction and a float division.
	for (const bool fixMedian : {false, true})
	{
		const int C = 2;
		const std::vector<double> values = randomFloats(C, 5);
		std::vector<double> expected = asFloats(values);
		const size_t N = values.size() / C;
		for (int c = 0; c < C; ++c)
		{
			std::vector<float> channel;
			for (size_t k = 0; k < N; ++k)
				channel.push_back(float(values[k * C + size_t(c)]));
			const float m = fixMedian ? 0.0f : middle(channel);
			std::vector<float> deviations;
			for (float v : channel)
				deviations.push_back(std::fabs(v - m));
			const float s = std::fma(middle(deviations), 1.4826f, 1e-5f);
			for (size_t k = 0; k < N; ++k)
				expected[k * C + size_t(c)] = double((channel[k] - m) / s);
		}
		NormalizeMADOperation op;
		op.p_fixMedian = fixMedian;
		expectSameBits(runOn(op, frameOf(PixelType::Float, C, values)), expected, fixMedian ? "fixed median" : "median");
	}
}

TEST(IntensityKernelsAgainstFormulas, ActivationsWithTheLibrarysFunctions)
{
	// Sigmoid 1 / (1 + exp((−x) · k)) and tanh(x) in double with the library's exp and tanh, stored as the frame
	// stores; double frames show every bit of the double result.
	const std::vector<double> values = randomFloats(1, 6);
	std::vector<double> scaled;
	for (double v : values)
		scaled.push_back(double(float(v / 37.0)));
	const float k = 0.7f;
	for (const PixelType type : {PixelType::Float, PixelType::Double})
	{
		SigmoidOperation sigmoid(k);
		expectSameBits(runOn(sigmoid, frameOf(type, 1, scaled)),
		               mapped(scaled, type, [k](double x) { return 1.0 / (1.0 + std::exp((-x) * double(k))); }), "sigmoid");
		TanhOperation tanh;
		expectSameBits(runOn(tanh, frameOf(type, 1, scaled)), mapped(scaled, type, [](double x) { return std::tanh(x); }), "tanh");
	}
}

TEST(IntensityKernelsAgainstFormulas, SoftmaxPerPixelInDouble)
{
	// Per pixel: m the largest channel, sum the exponentials exp(v − m) added in channel order, each channel
	// exp(v − m) / sum rounded to float; for few channels (exponentials kept) and many (evaluated again).
	for (const int C : {3, 11})
	{
		std::vector<double> values = asFloats(randomFloats(C, 7 + unsigned(C)));
		for (double& v : values)
			v = double(float(v / 50.0));
		std::vector<double> expected(values.size());
		for (size_t p = 0; p < values.size() / size_t(C); ++p)
		{
			const double* v = &values[p * size_t(C)];
			double m = v[0];
			for (int c = 1; c < C; ++c)
				m = std::max(m, v[c]);
			double sum = 0.0;
			for (int c = 0; c < C; ++c)
				sum += std::exp(v[c] - m);
			for (int c = 0; c < C; ++c)
				expected[p * size_t(C) + size_t(c)] = double(float(std::exp(v[c] - m) / sum));
		}
		SoftmaxOperation op;
		expectSameBits(runOn(op, frameOf(PixelType::Float, C, values)), expected, std::to_string(C) + " channels");
	}
}

TEST(IntensityKernelsAgainstFormulas, GammaThroughPowForEveryExponent)
{
	// d · pow((x − m) / d, γ) + m with m and M the frame's extremes in float and d = M − m subtracted in float.
	const std::vector<double> values = asFloats(randomFloats(2, 8));
	const float low = float(*std::min_element(values.begin(), values.end()));
	const float high = float(*std::max_element(values.begin(), values.end()));
	const double m = low, d = double(high - low);
	for (const double gamma : {1.0, 2.0, 0.7, 3.0})
	{
		GammaCorrectionOperation op(gamma);
		expectSameBits(runOn(op, frameOf(PixelType::Float, 2, values)),
		               mapped(values, PixelType::Float, [&](double x) { return d * std::pow((x - m) / d, gamma) + m; }),
		               "gamma " + std::to_string(gamma));
	}
}

TEST(IntensityKernelsAgainstFormulas, AffineMapsAndBoundsInDouble)
{
	const std::vector<double> values = asFloats(randomFloats(2, 9));
	for (const PixelType type : {PixelType::Float, PixelType::Double})
	{
		SCOPED_TRACE(type == PixelType::Float ? "float" : "double");
		// (x + shift) / scale, a division; per channel as well.
		AdjustShiftScaleOperation shiftScale({0.3}, {7.1});
		expectSameBits(runOn(shiftScale, frameOf(type, 2, values)), mapped(values, type, [](double x) { return (x + 0.3) / 7.1; }),
		               "shift and scale");
		AdjustShiftScaleOperation perChannel({0.3, -12.5}, {7.1, 0.3});
		std::vector<double> expected;
		for (size_t i = 0; i < values.size(); ++i)
			expected.push_back(storedAs(type, i % 2 ? (values[i] - 12.5) / 0.3 : (values[i] + 0.3) / 7.1));
		expectSameBits(runOn(perChannel, frameOf(type, 2, values)), expected, "shift and scale per channel");
		// factor · v + bias, the product rounded first.
		LinearIntensityMappingOperation linear(0.37, -4.1);
		expectSameBits(runOn(linear, frameOf(type, 2, values)), mapped(values, type, [](double x) { return 0.37 * x + -4.1; }),
		               "linear mapping");
		// The single-precision bounds widened: below min gives min, above max gives max.
		ClipOperation clip(-0.1f, 42.7f);
		expectSameBits(runOn(clip, frameOf(type, 2, values)), mapped(values, type,
		                                                             [](double x)
		                                                             {
			                                                             const double c = x < double(-0.1f) ? double(-0.1f) : x;
			                                                             return c > double(42.7f) ? double(42.7f) : c;
		                                                             }),
		               "clip");
		// Strictly greater than the double value.
		ThresholdOperation threshold(0.1);
		expectSameBits(runOn(threshold, frameOf(type, 2, values)), mapped(values, type, [](double x) { return x > 0.1 ? 1.0 : 0.0; }),
		               "threshold");
	}
}

TEST(IntensityKernelsAgainstFormulas, NormalizeUniformScalesEachChannelInDouble)
{
	// (x − m[c]) · k[c] + min with k[c] = (max − min, in float) / (M[c] − m[c]).
	const int C = 2;
	const std::vector<double> values = asFloats(randomFloats(C, 10));
	const float lo = -0.3f, hi = 1.7f;
	std::vector<double> m(C, HUGE_VAL), M(C, -HUGE_VAL);
	for (size_t i = 0; i < values.size(); ++i)
	{
		m[i % C] = std::min(m[i % C], values[i]);
		M[i % C] = std::max(M[i % C], values[i]);
	}
	std::vector<double> expected;
	for (size_t i = 0; i < values.size(); ++i)
	{
		const double k = double(hi - lo) / (M[i % C] - m[i % C]);
		expected.push_back(double(float((values[i] - m[i % C]) * k + double(lo))));
	}
	NormalizeUniformOperation op(lo, hi);
	expectSameBits(runOn(op, frameOf(PixelType::Float, C, values)), expected, "uniform");
}

TEST(IntensityKernelsAgainstFormulas, NormalizeNormalDividesByTheSampleDeviationInDouble)
{
	// Integers whose sums are exact in any order, each channel's total a multiple of its count, so that the mean and
	// the squared deviations are exact: then every value is (v − m) / sqrt(Σ(v − m)² / (n − 1)) in double, a
	// division, to the bit. The background mode leaves the elements equal to b out and writes them back as b.
	const int C = 2;
	const float b = 7.0f;
	std::mt19937 engine(11);
	std::uniform_int_distribution<int> value(-400, 400), kind(0, 9);
	std::vector<double> values(size_t(kW * kH * kD * C));
	for (double& v : values)
		v = kind(engine) == 0 ? double(b) : double(value(engine));
	const size_t N = values.size() / C;
	for (const bool keepBackground : {false, true})
	{
		SCOPED_TRACE(keepBackground ? "background kept" : "plain");
		const auto counts = [&](double v) { return !keepBackground || v != double(b); };
		// Each channel's first counted element takes the remainder of the channel's total.
		std::vector<double> data = values;
		for (int c = 0; c < C; ++c)
		{
			int64_t total = 0, n = 0;
			for (size_t k = 0; k < N; ++k)
				if (counts(data[k * C + size_t(c)]))
					total += int64_t(data[k * C + size_t(c)]), ++n;
			for (size_t k = 0; k < N; ++k)
				if (double& v = data[k * C + size_t(c)]; counts(v))
				{
					v -= double(((total % n) + n) % n);
					if (!counts(v))
						v -= double(n);
					break;
				}
		}
		std::vector<double> expected(data.size());
		for (int c = 0; c < C; ++c)
		{
			double sum = 0.0, n = 0.0, squares = 0.0;
			for (size_t k = 0; k < N; ++k)
				if (counts(data[k * C + size_t(c)]))
					sum += data[k * C + size_t(c)], n += 1.0;
			const double m = sum / n;
			ASSERT_EQ(m, std::floor(m));
			for (size_t k = 0; k < N; ++k)
				if (counts(data[k * C + size_t(c)]))
					squares += (data[k * C + size_t(c)] - m) * (data[k * C + size_t(c)] - m);
			const double s = std::sqrt(squares / (n - 1.0));
			for (size_t k = 0; k < N; ++k)
			{
				const double v = data[k * C + size_t(c)];
				expected[k * C + size_t(c)] = counts(v) ? double(float((v - m) / s)) : double(b);
			}
		}
		NormalizeNormalOperation op(keepBackground, b);
		expectSameBits(runOn(op, frameOf(PixelType::Float, C, data)), expected, "standardised");
	}
}

TEST(IntensityKernelsAgainstFormulas, NormalizePercentileDividesBetweenTheSelectedRanks)
{
	// lo and hi the pooled values of rank floor(q · n) (zeros left out when asked), as floats; range = hi − lo in
	// float; every value (v − lo) / range in double, clamped to [0, 1] when asked.
	const int C = 2;
	const std::vector<double> values = asFloats(randomFloats(C, 12));
	const float lower = 0.013f, upper = 0.87f;
	for (const bool ignoreZeros : {false, true})
		for (const bool clamp : {false, true})
		{
			std::vector<double> counted;
			for (double v : values)
				if (!ignoreZeros || v != 0.0)
					counted.push_back(v);
			std::sort(counted.begin(), counted.end());
			const auto at = [&](float q)
			{ return float(counted[std::min(size_t(std::floor(double(q) * double(counted.size()))), counted.size() - 1)]); };
			const float lo = at(lower), hi = at(upper), range = hi - lo;
			std::vector<double> expected;
			for (double v : values)
			{
				double d = (v - double(lo)) / double(range);
				if (clamp)
					d = std::min(std::max(d, 0.0), 1.0);
				expected.push_back(double(float(d)));
			}
			NormalizePercentileOperation op(lower, upper, clamp, ignoreZeros);
			expectSameBits(runOn(op, frameOf(PixelType::Float, C, values)), expected,
			               std::string(ignoreZeros ? "zeros left out" : "every value") + (clamp ? ", clamped" : ""));
		}
}
