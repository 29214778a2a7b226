// HighPass: a frame minus its Gaussian-smoothed copy, in each pixel type, and its refusals.
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/operations/intensity/HighPassOperation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// x − Σ w(k) x[clamp(i + k)] along a row, w(k) ∝ exp(−2k²/h²) over [−h, h]: a one-row image is smoothed
	/// along x only, since its repeated border makes the y sum the value itself.
	std::vector<double> highPassOfRow(const std::vector<double>& x, int h)
	{
		double n = 0.0;
		for (int k = -h; k <= h; ++k)
			n += std::exp(-2.0 * k * k / double(h * h));
		std::vector<double> out(x.size());
		const int W = int(x.size());
		for (int i = 0; i < W; ++i)
		{
			double low = 0.0;
			for (int k = -h; k <= h; ++k)
				low += std::exp(-2.0 * k * k / double(h * h)) * x[size_t(std::clamp(i + k, 0, W - 1))];
			out[size_t(i)] = x[size_t(i)] - low / n;
		}
		return out;
	}
} // namespace

TEST(HighPassOperation, FrameMinusItsSmoothedCopyInEachPixelType)
{
	struct Case
	{
		const char* what;
		PixelType type;
		double lo, hi; ///< stored range: integers round half away from zero and saturate
		double shift = 0.0;
	};
	const Case cases[] = {
	    {"float", PixelType::Float, -1e300, 1e300},
	    {"double", PixelType::Double, -1e300, 1e300},
	    {"signed 16-bit", PixelType::Short, -32768, 32767},
	    {"signed 8-bit", PixelType::Byte, -128, 127},
	    {"unsigned 8-bit: below the smoothed value gives 0, not a wrapped 255", PixelType::UByte, 0, 255},
	    {"unsigned 32-bit", PixelType::UInt, 0, 4294967295.0},
	    {"unsigned 16-bit through a shift", PixelType::UShort, 0, 65535, 100.0},
	};
	// Pixels 1 below, 3 above and equal to their smoothed values occur for h = 1 and h = 2.
	const std::vector<double> a = {10, 10, 40, 10, 10, 10, 12, 9}, b = {0, 5, 20, 20, 20, 90, 100, 0};
	for (const auto& c : cases)
		for (int h : {1, 2})
		{
			const std::string what = std::string(c.what) + ", h = " + std::to_string(h);
			auto set = setOf({makeImage(c.type, 8, 1, 1, 1, {}, c.shift), makeImage(c.type, 8, 1, 1, 1, {}, c.shift)});
			for (size_t i = 0; i < a.size(); ++i)
				for (int f = 0; f < 2; ++f)
					ImageMath::Conversion::storeOne(storagePixelType(c.type), (f ? b : a)[i], set->get(f)->mem()->data(), i,
					                                c.shift, 1.0, false);
			HighPassOperation op(h);
			EXPECT_EQ(op.processImages(set), set) << what;
			for (int f = 0; f < 2; ++f)
			{
				EXPECT_EQ(set->get(f)->descriptor().pixelType, c.type) << what;
				std::vector<double> expected = highPassOfRow(f ? b : a, h);
				for (double& v : expected)
					if (isIntegerPixelType(c.type))
						v = std::clamp(std::round(v + c.shift), c.lo, c.hi);
				// The smoothed copy is float: float and double results are near, integers exact.
				expectValues(stored(*set->get(f)), expected, isIntegerPixelType(c.type) ? 0.0 : 1e-5, what);
			}
		}

	// The unsigned cases above: 40 among 10s keeps 6 with h = 1, its neighbours (−3.2) are stored as 0.
	auto bytes = setOf(makeImage(PixelType::UByte, 5, 1, 1, 1, {10, 10, 40, 10, 10}));
	HighPassOperation(1).processImages(bytes);
	EXPECT_EQ(stored(*bytes->get(0)), (std::vector<double>{0, 0, 6, 0, 0}));
}

TEST(HighPassOperation, ConstantsGiveZeroAndVolumesAreSmoothedAlongZ)
{
	for (const PixelType type : {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort, PixelType::Int,
	                             PixelType::UInt, PixelType::Float, PixelType::Double})
	{
		auto set = setOf(makeImage(type, 4, 3, 10, 4, std::vector<double>(4 * 3 * 10 * 4, 77.0)));
		HighPassOperation(2).processImages(set);
		for (double v : stored(*set->get(0)))
			ASSERT_EQ(v, 0.0) << pixelTypeName(type);
	}
	// A single bright slice of a volume: every pixel of it is the same, so only smoothing along z removes
	// anything, and the slice keeps 1 − w(0) of its value.
	std::vector<double> v(3 * 3 * 5, 0.0);
	std::fill(v.begin() + 2 * 9, v.begin() + 3 * 9, 100.0);
	auto volume = setOf(makeImage(PixelType::Float, 3, 3, 5, 1, v));
	HighPassOperation(1).processImages(volume);
	const double w0 = 1.0 / (1.0 + 2.0 * std::exp(-2.0));
	EXPECT_NEAR(stored(*volume->get(0))[2 * 9 + 4], 100.0 * (1.0 - w0), 1e-4);
	EXPECT_NEAR(stored(*volume->get(0))[1 * 9 + 4], -100.0 * (1.0 - w0) / 2.0, 1e-4);
}

TEST(HighPassOperation, RefusalsLeaveTheImagesAsTheyWere)
{
	const auto fresh = [](int firstChannels, int lastChannels)
	{
		return setOf({makeImage(PixelType::Float, 3, 2, 1, firstChannels, ramp(size_t(6 * firstChannels))),
		              makeImage(PixelType::Float, 3, 2, 1, lastChannels, ramp(size_t(6 * lastChannels), 2.0))});
	};
	struct Case
	{
		const char* what;
		int first, last, halfKernel;
		ComputingDevice device;
		std::string error;
		std::string logged = {};
	};
	const Case cases[] = {
	    {"forced CPU", 1, 1, 1, ComputingDevice::ForceCPU,
	     "[ML.HighPassOperation] HighPass was forced to run on CPU but is not implemented for that yet. It runs with 'device' left out "
	     "(GPUIfOpenGl) or set to GPUIfGlImage or ForceGPU."},
	    {"a negative half size", 1, 1, -1, ComputingDevice::GPUIfGlImage,
	     "[ML.HighPassOperation] Parameter 'half_kernel_size' must not be negative, got -1"},
	    {"5 channels in the last frame", 1, 5, 1, ComputingDevice::GPUIfOpenGl,
	     "[ML.HighPassOperation] HighPassOperation doesn't apply on images with more than 4 channels"},
	    {"5 channels in an earlier frame", 5, 1, 1, ComputingDevice::GPUIfOpenGl,
	     "[ML.HighPassOperation] HighPassOperation doesn't apply on images with more than 4 channels"},
	    // The filter's own reason follows.
	    {"a failed smoothing", 1, 1, 70000, ComputingDevice::GPUIfGlImage,
	     "[ML.HighPassOperation] Failed to execute algorithm: The half kernel size must lie in [0, 65536], got 70000",
	     "Execution of algorithm failed, returned status code: 4"},
	};
	for (const auto& c : cases)
	{
		auto set = fresh(c.first, c.last);
		const auto before0 = stored(*set->get(0)), before1 = stored(*set->get(1));
		HighPassOperation op(c.halfKernel);
		op.setComputingDevice(c.device);
		Log::ScopedCapture log;
		EXPECT_EQ(operationError([&] { op.processImages(set); }), c.error) << c.what;
		if (!c.logged.empty())
		{
			EXPECT_TRUE(log->contains(c.logged)) << c.what;
		}
		EXPECT_EQ(stored(*set->get(0)), before0) << c.what;
		EXPECT_EQ(stored(*set->get(1)), before1) << c.what;
	}
	// Four channels are processed.
	auto four = setOf(makeImage(PixelType::Float, 3, 2, 1, 4, std::vector<double>(24, 5.0)));
	HighPassOperation().processImages(four);
	EXPECT_EQ(stored(*four->get(0)), std::vector<double>(24, 0.0));
}

TEST(HighPassOperation, ConstructionFieldsAndConfiguration)
{
	auto byName = operationByName<HighPassOperation>("HighPass");
	ASSERT_TRUE(byName);
	EXPECT_EQ(byName->p_halfKernelSize.value(), 1);
	EXPECT_EQ(HighPassOperation(3).p_halfKernelSize.value(), 3);
	Properties p;
	p.setParam("half_kernel_size", 2);
	expectConfiguration(*byName, p, true, {});
	EXPECT_EQ(byName->p_halfKernelSize.value(), 2);
	expectConfiguration(*byName, Properties(), false, {"Missing required configure parameter 'half_kernel_size'"});
	Properties bad;
	bad.setParam("half_kernel_size", std::string("wide"));
	expectConfiguration(*byName, bad, false,
	                    {"Parameter 'half_kernel_size' could not be parsed, please check the syntax"});
	// A size no filter takes is refused here, not when the filter runs.
	Properties negative;
	negative.setParam("half_kernel_size", -1);
	expectConfiguration(*byName, negative, false, {"Parameter 'half_kernel_size' must not be negative, got -1"});

	// Images change; vectors and labels stay.
	DataItem item;
	item.set("image", setOf(makeImage(PixelType::Float, 3, 1, 1, 1, {0, 9, 0})));
	item.set("vector", setOf(makeImage(PixelType::Float, 1, 1, 1, 2, {1, -3})));
	item.set("label", setOf(makeImage(PixelType::UByte, 3, 1, 1, 1, {0, 9, 0})));
	item.get("label")->tagAsTarget();
	HighPassOperation().process(item);
	expectValues(stored(*sisOf(item, "image")->get(0)), asFloats(highPassOfRow({0, 9, 0}, 1)), 1e-5);
	EXPECT_EQ(stored(*sisOf(item, "vector")->get(0)), (std::vector<double>{1, -3}));
	EXPECT_EQ(stored(*sisOf(item, "label")->get(0)), (std::vector<double>{0, 9, 0}));

	Log::ScopedCapture log;
	auto empty = std::make_shared<SharedImageSet>();
	EXPECT_EQ(HighPassOperation().processImages(empty), empty);
	EXPECT_TRUE(log->contains("Input SharedImageSet is empty."));
}
