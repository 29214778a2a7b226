// Threshold, Sigmoid, Tanh, Softmax and Smooth on the CPU, against values computed from their formulas.
#include "host/imaging/DisplayOptions.h"
#include "host/imaging/algorithms/GaussFilters.h"
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/operations/intensity/SigmoidOperation.h"
#include "ml/operations/intensity/SmoothOperation.h"
#include "ml/operations/intensity/SoftmaxOperation.h"
#include "ml/operations/intensity/TanhOperation.h"
#include "ml/operations/intensity/ThresholdOperation.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	using ImageMathTest::Inf;
	const double NotANumber = std::numeric_limits<double>::quiet_NaN();

	// Window first, level second. A set without display options yields NaN for both, which equals
	// nothing, so a comparison fails in the test instead of dereferencing null.
	std::pair<double, double> windowLevel(const SharedImageSet& set)
	{
		const auto* d = set.components().get<DisplayOptions2d>();
		return d ? std::make_pair(d->window(), d->level()) : std::make_pair(NotANumber, NotANumber);
	}
} // namespace

TEST(ThresholdOperation, ComparesIntensitiesStrictlyInDouble)
{
	struct Case
	{
		PixelType type;
		std::vector<double> values;
		double value;
		std::vector<double> expected;
	};
	// The rows near the integer limits need double: as float, 2147483647 and 2147483646.5 both
	// round to 2147483648 and the strict comparison would give 0. An unsigned 0 is above -1 only
	// if -1 is not turned into an unsigned number. The float 0.1f is slightly larger than the
	// double 0.1 and therefore passes, and NaN on either side compares false.
	const std::vector<Case> cases = {
	    {PixelType::Short, {-3, 0, 2}, 0.0, {0, 0, 1}},
	    {PixelType::UByte, {0, 7, 255}, -1.0, {1, 1, 1}},
	    {PixelType::UByte, {0, 7, 255}, NotANumber, {0, 0, 0}},
	    {PixelType::Int, {-1, 0, 1}, 0.0, {0, 0, 1}},
	    {PixelType::Int, {2147483647, -2147483648.0, 5}, 2147483646.5, {1, 0, 0}},
	    {PixelType::UInt, {4294967295.0, 0, 1}, 4294967294.0, {1, 0, 0}},
	    {PixelType::UInt, {0}, -1.0, {1}},
	    {PixelType::Float, {NotANumber, Inf, -Inf, double(0.1f)}, 0.1, {0, 1, 0, 1}},
	    {PixelType::Double, {4.0, 4.0000001}, 4.0, {0, 1}},
	};
	for (const Case& c : cases)
	{
		auto set = setOf(makeImage(c.type, int(c.values.size()), 1, 1, 1, c.values));
		ThresholdOperation op(c.value, false);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		const auto out = op.processImages(set);
		EXPECT_EQ(out, set) << pixelTypeName(c.type) << " in place";
		EXPECT_EQ(out->get(0)->descriptor().pixelType, c.type);
		EXPECT_EQ(stored(*out->get(0)), c.expected) << pixelTypeName(c.type) << " against " << c.value;
		// A window of 1 around level 0.5 spans 0 to 1, the two values a threshold can produce.
		EXPECT_EQ(windowLevel(*out), std::make_pair(1.0, 0.5));
	}
	EXPECT_EQ(ThresholdOperation().processImages(nullptr), nullptr);
}

TEST(ThresholdOperation, NewUnsignedByteFramesWhenAskedOrMapped)
{
	// "to_ubyte" makes every frame uint8, also when one already is; the input keeps its values.
	auto mixed = setOf({makeImage(PixelType::UByte, 2, 1, 1, 1, {1, 9}), makeImage(PixelType::Float, 2, 1, 1, 1, {0.5, -2})});
	// Gives frame 1 a placement that differs from the default, so that losing or swapping the
	// matrices in the new set would show.
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m(0, 3) = 4.0;
	mixed->setMatrix(m, 1);
	ThresholdOperation toUbyte(1.0, true);
	toUbyte.setComputingDevice(ComputingDevice::ForceCPU);
	const auto out = toUbyte.processImages(mixed);
	ASSERT_NE(out, mixed);
	for (int f = 0; f < 2; ++f)
	{
		EXPECT_EQ(out->get(f)->descriptor().pixelType, PixelType::UByte);
		EXPECT_EQ(out->get(f)->descriptor().dimensions(), mixed->get(f)->descriptor().dimensions());
		EXPECT_EQ(out->matrix(f), mixed->matrix(f));
	}
	// The comparison is strict, so a 1 against the threshold 1 becomes 0.
	EXPECT_EQ(stored(*out->get(0)), (std::vector<double>{0, 1}));
	EXPECT_EQ(stored(*out->get(1)), (std::vector<double>{0, 0}));
	EXPECT_EQ(stored(*mixed->get(1)), (std::vector<double>{0.5, -2}));

	// An intensity mapping gives new frames even without "to_ubyte": stored 10 at scale 2 is 5 > 4.
	auto mapped = setOf(makeImage(PixelType::UShort, 2, 1, 1, 1, {10, 8}, 0.0, 2.0));
	const auto fromMapped = ThresholdOperation(4.0, false).processImages(mapped);
	ASSERT_NE(fromMapped, mapped);
	EXPECT_EQ(fromMapped->get(0)->descriptor().pixelType, PixelType::UByte);
	// Were the scale of 2 kept, a stored 1 would read as the intensity 0.5.
	EXPECT_EQ(fromMapped->get(0)->descriptor().scale, 1.0);
	EXPECT_EQ(stored(*fromMapped->get(0)), (std::vector<double>{1, 0}));

	// All frames already uint8: in place.
	auto bytes = setOf(makeImage(PixelType::UByte, 2, 1, 1, 1, {1, 9}));
	EXPECT_EQ(ThresholdOperation(1.0, true).processImages(bytes), bytes);

	// An empty set: a new one with "to_ubyte", the same without; both get the window.
	auto empty = std::make_shared<SharedImageSet>();
	const auto newEmpty = ThresholdOperation(0.0, true).processImages(empty);
	EXPECT_NE(newEmpty, empty);
	EXPECT_EQ(windowLevel(*newEmpty), std::make_pair(1.0, 0.5));
	EXPECT_EQ(ThresholdOperation(0.0, false).processImages(empty), empty);
}

TEST(ThresholdOperation, ConfigurationAndSlicesInParallel)
{
	Log::ScopedCapture log;
	Properties old;
	old.setParam("threshold", 2.5);
	auto op = operationByName<ThresholdOperation>("Threshold", old);
	EXPECT_EQ(op->p_value.value(), 2.5);
	EXPECT_EQ(countOf(log.sink(), "Using deprecated parameter 'threshold'. Please use: 'value' instead.", Log::Warning), 1);
	// The value is required when an operation is made by name. The default constructor, used with
	// null above, has no such demand.
	EXPECT_EQ(registeredOperations().create("Threshold", Properties()), nullptr);

	// 8 slices run on one thread, 9 in parallel: the same values.
	for (int slices : {8, 9})
	{
		const std::vector<double> v = ramp(3 * 2 * slices, 0.37, -2.0);
		auto set = setOf(makeImage(PixelType::Float, 3, 2, slices, 1, v));
		ThresholdOperation(0.0, false).processImages(set);
		// The image holds floats, so the expected values narrow x before comparing, as the
		// operation sees it.
		std::vector<double> expected;
		for (double x : v)
			expected.push_back(float(x) > 0.0 ? 1.0 : 0.0);
		EXPECT_EQ(stored(*set->get(0)), expected) << slices;
	}
}

TEST(SigmoidAndTanh, ApplyTheirFormulasInPlace)
{
	// The operation is made through a function because the rows are copied out of an initializer
	// list into the vector, which a unique_ptr member would not allow.
	struct Case
	{
		std::string what;
		std::function<std::unique_ptr<Operation>()> make;
		PixelType type;
		std::vector<double> values, expected;
		std::pair<double, double> window;
	};
	auto sigmoid = [](double k, double x) { return 1.0 / (1.0 + std::exp(-k * x)); };
	// Byte images round the result to whole numbers: sigmoid(0) = 0.5 becomes 1, and tanh(1) =
	// 0.76 becomes 1. A negative scale mirrors the curve, so -0.5 at 2 gives 1 / (1 + e) = 0.27.
	// Sigmoid asks for the window 0 to 1, tanh for a window of 2 around 0, which is -1 to 1.
	const std::vector<Case> cases = {
	    {"sigmoid",
	     [] { return std::make_unique<SigmoidOperation>(); },
	     PixelType::Double,
	     {0, 50, -50, 1},
	     {0.5, sigmoid(1, 50), sigmoid(1, -50), sigmoid(1, 1)},
	     {1.0, 0.5}},
	    {"sigmoid scale 2",
	     [] { return std::make_unique<SigmoidOperation>(2.0f); },
	     PixelType::Double,
	     {1},
	     {1.0 / (1.0 + std::exp(-2.0))},
	     {1.0, 0.5}},
	    {"sigmoid scale -0.5",
	     [] { return std::make_unique<SigmoidOperation>(-0.5f); },
	     PixelType::Double,
	     {2},
	     {sigmoid(-0.5, 2)},
	     {1.0, 0.5}},
	    {"sigmoid of bytes rounds 0.5 up",
	     [] { return std::make_unique<SigmoidOperation>(); },
	     PixelType::UByte,
	     {0, 1, 200},
	     {1, 1, 1},
	     {1.0, 0.5}},
	    {"tanh",
	     [] { return std::make_unique<TanhOperation>(); },
	     PixelType::Double,
	     {0, 30, -30, 0.5},
	     {0, 1, -1, std::tanh(0.5)},
	     {2.0, 0.0}},
	    {"tanh scale 3", [] { return std::make_unique<TanhOperation>(3.0f); }, PixelType::Double, {0.25}, {std::tanh(0.75)}, {2.0, 0.0}},
	    {"tanh of bytes", [] { return std::make_unique<TanhOperation>(); }, PixelType::UByte, {0, 1, 9}, {0, 1, 1}, {2.0, 0.0}},
	};
	for (const Case& c : cases)
	{
		auto set = setOf(makeImage(c.type, int(c.values.size()), 1, 1, 1, c.values));
		auto op = c.make();
		op->setComputingDevice(ComputingDevice::ForceCPU);
		EXPECT_EQ(op->processImages(set), set) << c.what;
		EXPECT_EQ(set->get(0)->descriptor().pixelType, c.type) << c.what;
		// At 1e-15 the formula has to be evaluated in double for the double images; going through
		// float would be off by far more.
		expectValues(stored(*set->get(0)), c.expected, 1e-15, c.what);
		EXPECT_EQ(windowLevel(*set), c.window) << c.what;
	}

	// Frames outside the selection keep their values.
	auto two = setOf({makeImage(PixelType::Double, 1, 1, 1, 1, {0}), makeImage(PixelType::Double, 1, 1, 1, 1, {0})});
	two->selection().setSingle(1);
	SigmoidOperation().processImages(two);
	// Frame 0 held the same 0 as frame 1, which became 0.5, so an unchanged 0 shows that it was
	// skipped.
	EXPECT_EQ(stored(*two->get(0)), std::vector<double>{0});
	EXPECT_EQ(stored(*two->get(1)), std::vector<double>{0.5});
}

TEST(SigmoidAndTanh, GlslTextIsValidForEveryScale)
{
	EXPECT_EQ(SigmoidOperation(0.5f).glslText("x"), "1.0f / (1.0f + exp(-0.5 * (x)))");
	EXPECT_EQ(SigmoidOperation(1.0f).glslText("x"), "1.0f / (1.0f + exp(-1.0 * (x)))");
	// The parentheses are needed: without them the text would contain "--2.5", which GLSL reads as
	// a decrement. Whole numbers keep their ".0" so that they remain float literals.
	EXPECT_EQ(SigmoidOperation(-2.5f).glslText("x"), "1.0f / (1.0f + exp(-(-2.5) * (x)))");
	EXPECT_EQ(TanhOperation(1.0f).glslText("x"), "tanh(x)");
	EXPECT_EQ(TanhOperation(-3.0f).glslText("x"), "tanh((-3.0) * (x))");
	Log::ScopedCapture quiet;
	Properties infinite;
	infinite.setParam("scale", std::numeric_limits<float>::infinity());
	// Infinity can't be written as a GLSL literal, so the scale is refused when the operation is
	// created.
	EXPECT_EQ(registeredOperations().create("Sigmoid", infinite), nullptr);
}

TEST(SoftmaxOperation, NormalisesTheChannelsOfEveryPixel)
{
	struct Case
	{
		int channels;
		std::vector<double> values;
		std::vector<double> expected;
	};
	// Subtracting the largest value first leaves the quotient unchanged and keeps the exponents at
	// 0 or below. exp(1000) would overflow to infinity and the result to NaN.
	auto softmax = [](std::vector<double> v)
	{
		double m = *std::max_element(v.begin(), v.end()), sum = 0.0;
		for (double x : v)
			sum += std::exp(x - m);
		for (double& x : v)
			x = std::exp(x - m) / sum;
		return v;
	};
	// The row with 1000 holds two pixels of two channels. The first, (-1000, -1000), must give 0.5
	// twice and not 0 / 0; the second, (1000, 0), gives 1 and 0. A single channel is 1 whatever
	// its value.
	const std::vector<Case> cases = {
	    {1, {3, -7}, {1, 1}},
	    {3, {2, 2, 2}, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
	    {3, {1, 2, 3}, softmax({1, 2, 3})},
	    {2, {-1000, -1000, 1000, 0}, {0.5, 0.5, 1, 0}},
	    {5, {1, 2, 3, 4, 5}, softmax({1, 2, 3, 4, 5})},
	};
	for (const Case& c : cases)
	{
		auto set = setOf(makeImage(PixelType::Float, int(c.values.size()) / c.channels, 1, 1, c.channels, c.values));
		SoftmaxOperation op;
		op.setComputingDevice(ComputingDevice::ForceCPU);
		EXPECT_EQ(op.processImages(set), set);
		std::vector<double> expected;
		for (double e : c.expected)
			expected.push_back(double(float(e)));
		// Compared exactly after narrowing, so the operation has to arrive at the float nearest to
		// the double result.
		EXPECT_EQ(stored(*set->get(0)), expected) << c.channels;
	}
	// Ties the helper above to a known number, as the expected values of two rows come from it.
	EXPECT_NEAR(softmax({1, 2, 3})[0], 0.0900, 1e-4);

	// A non-float image anywhere: nothing changes.
	auto mixed = setOf({makeImage(PixelType::Float, 1, 1, 1, 2, {1, 2}), makeImage(PixelType::Int, 1, 1, 1, 2, {1, 2})});
	EXPECT_EQ(thrown([&] { SoftmaxOperation().processImages(mixed); }),
	          "[ML.SoftmaxOperation] Input image is not float: got Int (signed 32-bit) pixels");
	// Frame 0 is float and could have been processed, so the pixel types of the whole set must be
	// checked before the first write.
	EXPECT_EQ(stored(*mixed->get(0)), (std::vector<double>{1, 2}));
	EXPECT_EQ(SoftmaxOperation().processImages(nullptr), nullptr);
}

TEST(SmoothOperation, ConfigurationAndCpuChecks)
{
	Properties one;
	one.setParam("half_kernel_size", 2.0);
	// A single number stands for all three axes.
	EXPECT_EQ(operationByName<SmoothOperation>("Smooth", one)->p_halfKernelSize.value(), Eigen::Vector3d(2, 2, 2));
	Log::ScopedCapture log;
	EXPECT_EQ(registeredOperations().create("Smooth", Properties()), nullptr);
	// The operation's line, and the factory's that carries it as its cause.
	EXPECT_EQ(
	    countOf(
	        log.sink(),
	        "Wrong value for parameter 'half_kernel_size' - either it was missing while required, or it was present but wrongly formatted.",
	        Log::Error),
	    2);

	// An empty error means that the operation must run through. Width, height and depth are given
	// per row because the limits depend on them.
	struct Case
	{
		std::string what;
		Eigen::Vector3d half;
		PixelType type;
		int w, h, d;
		std::string error;
	};
	// A kernel of 2h + 1 pixels must be strictly shorter than its axis: 5 on 5 is refused, 3 on 5
	// accepted. The largest half size follows from this, 3 on a width of 8 (7 < 8) and 2 on a
	// height of 7 (5 < 7). With a single slice z is not checked, so a half size of 2 there does no
	// harm; with 3 slices a kernel of 3 is already too long. Where x and y both fail, x is
	// reported.
	const std::vector<Case> cases = {
	    {"sizes per axis, z unused by a plane", {1, 1, 2}, PixelType::Float, 8, 8, 1, ""},
	    {"sizes per axis in a volume, z not smoothed", {1, 2, 0}, PixelType::Float, 8, 6, 1, ""},
	    {"x kernel of 9 on a width of 8",
	     {4, 1, 1},
	     PixelType::Float,
	     8,
	     9,
	     1,
	     "Kernel size is too large, please decrease it. The kernel along x of 9 pixels (2 x 4 + 1) must be shorter than that "
	     "axis of frame 0, of 8 x 9 x 1 pixels: the half kernel size along x may be 3 pixels at most."},
	    {"y kernel of 7 on a height of 7",
	     {1, 3, 1},
	     PixelType::Float,
	     10,
	     7,
	     5,
	     "Kernel size is too large, please decrease it. The kernel along y of 7 pixels (2 x 3 + 1) must be shorter than that "
	     "axis of frame 0, of 10 x 7 x 5 pixels: the half kernel size along y may be 2 pixels at most."},
	    {"z kernel of 1 on 2 slices", {1, 1, 0}, PixelType::Float, 5, 5, 2, ""},
	    {"bytes", {1, 1, 1}, PixelType::UByte, 8, 8, 1, "Input image is not float: got UByte (unsigned 8-bit) pixels"},
	    {"5x5 with k = 5",
	     {2, 2, 2},
	     PixelType::Float,
	     5,
	     5,
	     1,
	     "Kernel size is too large, please decrease it. The kernel along x of 5 pixels (2 x 2 + 1) must be shorter than that "
	     "axis of frame 0, of 5 x 5 x 1 pixels: the half kernel size along x may be 1 pixel at most."},
	    {"5x5 with k = 3", {1, 1, 1}, PixelType::Float, 5, 5, 1, ""},
	    {"10x10x3 with k = 3",
	     {1, 1, 1},
	     PixelType::Float,
	     10,
	     10,
	     3,
	     "Kernel size is too large, please decrease it. The kernel along z of 3 pixels (2 x 1 + 1) must be shorter than that "
	     "axis of frame 0, of 10 x 10 x 3 pixels: the half kernel size along z may be 0 pixels at most."},
	    {"10x10x1 with k = 3", {1, 1, 1}, PixelType::Float, 10, 10, 1, ""},
	};
	for (const Case& c : cases)
	{
		SmoothOperation op(c.half);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		auto set = setOf(makeImage(c.type, c.w, c.h, c.d, 1));
		const std::string error = thrown([&] { op.processImages(set); });
		// The helper yields an empty string when nothing was thrown, so one comparison covers
		// accepted and refused rows.
		EXPECT_EQ(error, c.error.empty() ? "" : "[ML.SmoothOperation] " + c.error) << c.what;
	}

	// Sizes below 0 or not finite: refused when configured, naming the value, where the kernel checks of either
	// device would report another fault (anisotropy, a kernel too large); set from code, before either device runs.
	const struct
	{
		Eigen::Vector3d half;
		std::string message;
	} refused[] = {
	    {{-2, 1, 1}, "Parameter 'half_kernel_size' must not be negative, got -2 in [-2, 1, 1]"},
	    {{-1, -1, -1}, "Parameter 'half_kernel_size' must not be negative, got -1 in [-1, -1, -1]"},
	    {{1, 0.5, -0.25}, "Parameter 'half_kernel_size' must not be negative, got -0.25 in [1, 0.5, -0.25]"},
	    {{1, Inf, 1}, "Parameter 'half_kernel_size' must be a finite number, got inf"},
	};
	for (const auto& r : refused)
	{
		Properties p;
		p.setParam("half_kernel_size", r.half);
		SmoothOperation configured;
		// Cleared for each row, so that a message left by an earlier row can't satisfy this one.
		log->clear();
		EXPECT_FALSE(configured.configure(p)) << r.message;
		EXPECT_TRUE(log->contains(r.message, Log::Error)) << r.message;
		// A refused value is not stored: the operation keeps its default of 1 on each axis.
		EXPECT_EQ(configured.p_halfKernelSize.value(), Eigen::Vector3d::Ones()) << r.message;
		// Forcing the GPU must give the same message even where no GL context exists, so the sizes
		// have to be checked before the device is.
		for (ComputingDevice device : {ComputingDevice::ForceCPU, ComputingDevice::ForceGPU})
		{
			SmoothOperation op(r.half);
			op.setComputingDevice(device);
			auto set = setOf(makeImage(PixelType::Float, 8, 8, 1, 1));
			EXPECT_EQ(thrown([&] { op.processImages(set); }), "[ML.SmoothOperation] Invalid kernel size: " + r.message) << r.message;
		}
	}
}

TEST(SmoothOperation, CpuGaussianMatchesTheDirectSum)
{
	// A 7x6 image smoothed with half size 1.5 (rounded up: 2, kernel 5) against the separable sum of the sampled
	// Gaussian with σ = 1, edges repeated; millimetre mode with spacing (0.5, 0.5, 2) and 1 mm gives the same.
	const int W = 7, H = 6;
	const std::vector<double> v = ramp(W * H, 1.7, -3.0);
	// Computed once and used for both modes, since 1.5 pixels rounded up and 1 mm / 0.5 mm per
	// pixel both come to a half size of 2.
	auto expectedValues = [&]()
	{
		// The five weights are e^-2, e^-0.5, 1, e^-0.5 and e^-2. They add up to 2.484, so after
		// division the centre counts 0.403 and a constant image would keep its value.
		std::vector<double> w(5);
		double sum = 0.0;
		for (int k = -2; k <= 2; ++k)
			sum += w[size_t(k + 2)] = std::exp(-k * k / 2.0);
		std::vector<double> rows(v.size()), out(v.size());
		// The first pass runs along x and reads the input as float, the way the image stores it.
		// Clamping the column repeats the edge pixel: at x = 0 the offsets -2, -1 and 0 all read
		// column 0.
		for (int y = 0; y < H; ++y)
			for (int x = 0; x < W; ++x)
				for (int k = -2; k <= 2; ++k)
					rows[size_t(y * W + x)] += w[size_t(k + 2)] / sum * double(float(v[size_t(y * W + std::clamp(x + k, 0, W - 1))]));
		// The second pass runs along y over the finished rows. Reading the input again would lose
		// the smoothing along x.
		for (int y = 0; y < H; ++y)
			for (int x = 0; x < W; ++x)
				for (int k = -2; k <= 2; ++k)
					out[size_t(y * W + x)] += w[size_t(k + 2)] / sum * rows[size_t(std::clamp(y + k, 0, H - 1) * W + x)];
		return out;
	}();
	for (bool mm : {false, true})
	{
		auto set = setOf(makeImage(PixelType::Float, W, H, 1, 1, v));
		// The spacing is set in both modes. In pixel mode it must be ignored: 1.5 / 0.5 would be a
		// half size of 3.
		set->get(0)->setSpacing(Eigen::Vector3d(0.5, 0.5, 2.0));
		SmoothOperation op(mm ? 1.0 : 1.5, mm);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		EXPECT_EQ(op.processImages(set), set);
		expectValues(stored(*set->get(0)), expectedValues, 1e-5, mm ? "mm" : "voxels");
	}
}

TEST(SmoothOperation, CpuKernelsFollowEachAxisAndItsSpacing)
{
	// Half sizes per axis, in pixels or in millimetres over each axis's own spacing: 2 mm on a spacing of
	// (0.5, 1, 2) is 4, 2 and 1 pixels, kernels of 9, 5 and 3; each axis smoothed with σ = h / 2, edges repeated.
	// Values that are no linear function of the position, which every symmetric kernel would keep.
	const Eigen::Vector3i n(11, 7, 6);
	std::vector<double> v;
	for (int i = 0; i < n.prod(); ++i)
		v.push_back(10.0 * std::sin(1.7 * i) + 0.1 * i);
	// Works out the smoothed volume for half sizes already given in whole pixels, one axis after
	// another, independently of the operation. It starts from the values narrowed to float, as
	// they are stored.
	const auto expectedFor = [&](const Eigen::Vector3i& halves)
	{
		std::vector<double> out(v.begin(), v.end());
		for (double& x : out)
			x = double(float(x));
		// Distance in the flat array between neighbours along x, y and z: 1, 11 and 77. The dot
		// product with a position is therefore its index, so (2, 1, 1) is 2 + 11 + 77 = 90.
		const Eigen::Vector3i step(1, n.x(), n.x() * n.y());
		for (int axis = 0; axis < 3; ++axis)
		{
			// A half size of 0 leaves the axis as it is. It has to be skipped, because σ would be
			// 0 and the weight 0 / 0.
			const int h = halves[axis];
			if (h == 0)
				continue;
			// With h = 1, σ is 0.5 and the neighbours weigh e^-2 = 0.135 against 1 for the centre.
			// Divided by their sum of 1.271 this gives 0.107, 0.787 and 0.107.
			std::vector<double> w;
			double sum = 0.0;
			for (int k = -h; k <= h; ++k)
			{
				w.push_back(std::exp(-double(k * k) / (2.0 * (h / 2.0) * (h / 2.0))));
				sum += w.back();
			}
			// A separate buffer is needed because neighbours must be read as they were before this
			// axis; writing into out would feed smoothed values back into the sum.
			std::vector<double> next(out.size(), 0.0);
			for (int z = 0; z < n.z(); ++z)
				for (int y = 0; y < n.y(); ++y)
					for (int x = 0; x < n.x(); ++x)
					{
						const Eigen::Vector3i p(x, y, z);
						for (int k = -h; k <= h; ++k)
						{
							Eigen::Vector3i q = p;
							q[axis] = std::clamp(p[axis] + k, 0, n[axis] - 1);
							next[size_t(p.dot(step))] += w[size_t(k + h)] / sum * out[size_t(q.dot(step))];
						}
					}
			// The next axis continues from this result.
			out = next;
		}
		return out;
	};
	// The last column is the half size in pixels, worked out by hand. Fractions round up: 0.5 and
	// 1.5 pixels become 1 and 2, and 3 mm over a spacing of 2 mm is 1.5, so 2. The longest kernels
	// are 9, 5 and 5 pixels, which stay shorter than the axes of 11, 7 and 6 as the size check
	// demands.
	const struct
	{
		Eigen::Vector3d half;
		bool mm;
		Eigen::Vector3i pixels;
	} rows[] = {
	    {{2, 2, 2}, true, {4, 2, 1}},
	    {{1, 2, 1}, false, {1, 2, 1}},
	    {{0.5, 0, 1.5}, false, {1, 0, 2}},
	    {{1, 0, 3}, true, {2, 0, 2}},
	};
	for (const auto& r : rows)
	{
		const std::string what =
		    std::to_string(r.half.x()) + " " + std::to_string(r.half.y()) + " " + std::to_string(r.half.z()) + (r.mm ? " mm" : " px");
		auto set = setOf(makeImage(PixelType::Float, n.x(), n.y(), n.z(), 1, v));
		// Three different spacings, so that using one axis's spacing for another would change a
		// kernel. The rows in pixels get them too and must not be affected.
		set->get(0)->setSpacing(Eigen::Vector3d(0.5, 1.0, 2.0));
		SmoothOperation op(r.half, r.mm);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		EXPECT_EQ(op.processImages(set), set) << what;
		expectValues(stored(*set->get(0)), expectedFor(r.pixels), 1e-5, what);
	}
}
