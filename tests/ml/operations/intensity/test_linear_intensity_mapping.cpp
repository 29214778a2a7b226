// LinearIntensityMapping: the worked examples, every pixel type against the mapping computed here, selections,
// vectors, configuration, and the per-frame CPU jobs kept away from GL.
#include "host/gl/GlTest.h"
#include "host/imagemath/GpuEvaluator.h"
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/operations/intensity/LinearIntensityMappingOperation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>
#include <set>
#include <thread>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// The integer types, float and double. HFloat is not in this list, so the formula test below
	// does not run on it.
	const PixelType allTypes[] = {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort,
	                              PixelType::Int,  PixelType::UInt,  PixelType::Float, PixelType::Double};

	/// What a pixel of `type` holds after the mapping of stored s: the intensity s / k − a mapped, stored as
	/// (r + a) · k, integers rounded half away from zero into the type's range, NaN as 0.
	double expectedStored(PixelType type, double s, double factor, double bias, double shift, double scale)
	{
		// For the shift 10, scale 2 example further down, stored 40 with factor 3 and bias 1 gives
		// 40 / 2 − 10 = 10, then 31, then (31 + 10) · 2 = 82. The result is compared with
		// tolerance 0, so regrouping the terms here could change the last bit and fail the double
		// cases.
		return storedAs(type, (factor * (s / scale - shift) + bias + shift) * scale);
	}

	/// Records the threads that ask the evaluator anything; it declines every offer.
	class RecordingEvaluator final : public ImageMath::GpuEvaluator
	{
	public:
		// True only on the thread that built the evaluator, the way a GL context is current on one
		// thread. The call itself is recorded, so even a mere question from a pool thread shows
		// up.
		bool isContextCurrent() const override
		{
			note();
			return std::this_thread::get_id() == m_owner;
		}
		// Returning false declines the assignment, so the caller has to compute the frame itself;
		// the test still finds correct values afterwards.
		bool assignGl(const ImageMath::GlTarget&, const ImageMath::GlExprInterface&) override
		{
			note();
			return false;
		}
		bool reduceGl(const ImageMath::GlExprInterface&, ImageMath::ReduceOp, Eigen::VectorXd&, std::vector<Eigen::Vector4i>*) override
		{
			note();
			return false;
		}
		// Hands out a copy made under the lock, so the caller can walk it while other threads
		// might still be recording.
		std::set<std::thread::id> threads() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_threads;
		}

	private:
		// Const because isContextCurrent() is const and records too, which is why the mutex and
		// the set are mutable. The lock is needed as several pool threads may arrive at once.
		void note() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_threads.insert(std::this_thread::get_id());
		}
		// Taken when the object is constructed, so the evaluator must be created on the thread
		// that is meant to own the context.
		std::thread::id m_owner = std::this_thread::get_id();
		mutable std::mutex m_mutex;
		mutable std::set<std::thread::id> m_threads;
	};
} // namespace

TEST(LinearIntensityMapping, WorkedExamples)
{
	const struct
	{
		const char* what;
		PixelType type;
		double factor, bias;
		std::vector<double> in, out;
		// Defaults for the rows that stop after the expected values; only the shift 10, scale 2
		// row sets them.
		double shift = 0.0, scale = 1.0;
	} cases[] = {
	    {"doubling bytes saturates", PixelType::UByte, 2, 0, {100, 200, 127, 128}, {200, 255, 254, 255}},
	    {"256 in a byte stores 255", PixelType::UByte, 1, 1, {255, 0}, {255, 1}},
	    {"-1 in a byte stores 0", PixelType::UByte, 1, -1, {0, 10}, {0, 9}},
	    {"signed bytes saturate both ways", PixelType::Byte, -2, 0, {-100, 100, -64}, {127, -128, 127}},
	    {"halves away from zero", PixelType::Short, 0.5, 0, {5, -5, 3, -3}, {3, -3, 2, -2}},
	    {"16-bit saturation", PixelType::UShort, 1, 1000, {65000, -0.0}, {65535, 1000}},
	    {"32-bit saturation", PixelType::Int, 2, 0, {2147483647, -2147483648.0}, {2147483647, -2147483648.0}},
	    {"unsigned 32-bit below 0", PixelType::UInt, -1, 5, {3, 10, 4294967295.0}, {2, 0, 0}},
	    {"floats are not rounded to integers", PixelType::Float, 0.1, 0, {1, -3}, {double(0.1f), double(float(-0.3))}},
	    {"doubles as computed", PixelType::Double, 0.1, 0.2, {1, 3}, {0.1 * 1 + 0.2, 0.1 * 3 + 0.2}},
	    {"through shift 10 and scale 2", PixelType::Short, 3, 1, {40}, {82}, 10.0, 2.0},
	    {"NaN stays NaN in floats", PixelType::Float, 2, 1, {NaN}, {NaN}},
	};
	for (const auto& c : cases)
	{
		for (const ComputingDevice device : {ComputingDevice::ForceCPU, ComputingDevice::GPUIfOpenGl})
		{
			// Built anew for each device because the mapping overwrites its input: a second run on
			// the same set would map values already mapped.
			auto set = setOf(makeImage(c.type, int(c.in.size()), 1, 1, 1, c.in, c.shift, c.scale));
			LinearIntensityMappingOperation op(c.factor, c.bias);
			op.setComputingDevice(device);
			// The same pointer comes back, since the operation works in place.
			EXPECT_EQ(op.processImages(set), set) << c.what;
			expectValues(stored(*set->get(0)), c.out, 0.0, c.what);
			// Pixel type, shift and scale stay as they were: the result is fitted to the frame's
			// existing storage and the descriptor is not adapted to the new range.
			EXPECT_EQ(set->get(0)->descriptor().pixelType, c.type) << c.what;
			EXPECT_EQ(set->get(0)->descriptor().shift, c.shift) << c.what;
			EXPECT_EQ(set->get(0)->descriptor().scale, c.scale) << c.what;
		}
	}
}

TEST(LinearIntensityMapping, EveryPixelTypeMapsLikeTheFormula)
{
	// A fixed seed, so a failure comes back with the same values.
	std::mt19937 rng(31);
	const struct
	{
		// The identity, a negative factor, a frame with shift and scale, and a bias of 1e9 that
		// pushes the 8 and 16-bit types to their upper limit while 32-bit integers still hold it.
		double factor, bias, shift, scale;
	} mappings[] = {{1, 0, 0, 1}, {-1.75, 12.5, 0, 1}, {3, -7, 4, 0.5}, {0.37, 1e9, 0, 1}};
	for (PixelType type : allTypes)
		for (const auto& m : mappings)
			// Eight slices run each frame's loop on one thread, nine across threads: both give the formula.
			for (int slices : {8, 9})
			{
				auto set = std::make_shared<SharedImageSet>();
				std::vector<std::vector<double>> inputs;
				for (int frame = 0; frame < 3; ++frame)
				{
					const int channels = frame + 1;
					// The type's own range cut to ±5e4, so narrow types are covered fully and wide
					// ones get moderate numbers.
					std::uniform_real_distribution<double> value(std::max(lowestStored(type), -5e4), std::min(highestStored(type), 5e4));
					std::vector<double> v(size_t(5 * 3 * slices * channels));
					for (double& x : v)
						x = isIntegerPixelType(type) ? std::round(value(rng)) : value(rng);
					set->add(makeImage(type, 5, 3, slices, channels, v, m.shift, m.scale));
					// Read back before the operation overwrites the frame. For float frames this
					// also takes the value after rounding to float, which is what the mapping
					// starts from.
					inputs.push_back(stored(*set->get(frame)));
				}
				LinearIntensityMappingOperation op(m.factor, m.bias);
				op.setComputingDevice(ComputingDevice::ForceCPU);
				op.processImages(set);
				for (int frame = 0; frame < 3; ++frame)
				{
					std::vector<double> expected;
					for (double s : inputs[size_t(frame)])
						expected.push_back(expectedStored(type, s, m.factor, m.bias, m.shift, m.scale));
					expectValues(stored(*set->get(frame)), expected, 0.0,
					             pixelTypeName(type) + " frame " + std::to_string(frame) + " of " + std::to_string(slices) + " slices");
				}
			}
}

TEST(LinearIntensityMapping, FramesOutsideTheSelectionKeepTheirValues)
{
	auto set = setOf({makeImage(PixelType::Float, 2, 1, 1, 1, {1, 2}), makeImage(PixelType::Float, 2, 1, 1, 1, {3, 4}),
	                  makeImage(PixelType::Float, 2, 1, 1, 1, {5, 6})});
	// Frames 0 and 2 are selected and become 10 · v + 1, so 1 gives 11 and 5 gives 51. Frame 1 has
	// to keep 3 and 4 in the very same set.
	Selection selection;
	selection.setSelected(0, true);
	selection.setSelected(2, true);
	set->setSelection(selection);
	LinearIntensityMappingOperation(10, 1).processImages(set);
	EXPECT_EQ(stored(*set->get(0)), (std::vector<double>{11, 21}));
	EXPECT_EQ(stored(*set->get(1)), (std::vector<double>{3, 4}));
	EXPECT_EQ(stored(*set->get(2)), (std::vector<double>{51, 61}));
}

TEST(LinearIntensityMapping, VectorsAreMappedLikeImagesAndEmptyInputPasses)
{
	auto images = setOf(makeImage(PixelType::Float, 2, 2, 1, 3, ramp(12, 0.5, -2)));
	// A second set with equal content, because processImages changes the first one in place.
	auto vectors = setOf(makeImage(PixelType::Float, 2, 2, 1, 3, ramp(12, 0.5, -2)));
	const LinearIntensityMappingOperation op(-2, 0.25);
	op.processImages(images);
	EXPECT_EQ(op.processVectors(vectors), vectors);
	EXPECT_EQ(stored(*vectors->get(0)), stored(*images->get(0)));
	// Element 1 of the ramp is −2 + 0.5 = −1.5, which maps to −2 · −1.5 + 0.25 = 3.25. This pins
	// the value itself, as the comparison above would also hold if both paths were wrong alike.
	EXPECT_EQ(stored(*vectors->get(0))[1], -2 * -1.5 + 0.25);

	Log::ScopedCapture log;
	EXPECT_EQ(op.processImages(nullptr), nullptr);
	auto empty = std::make_shared<SharedImageSet>();
	EXPECT_EQ(op.processImages(empty), empty);
	EXPECT_EQ(empty->size(), 0);
}

TEST(LinearIntensityMapping, ConfigurationNeedsBothKeys)
{
	auto op = operationByName<LinearIntensityMappingOperation>("LinearIntensityMapping");
	ASSERT_TRUE(op);
	// A new operation is the identity, factor 1 and bias 0, although the declared default of the
	// factor is 0. The −1.0 in value_or makes an absent default fail the check.
	EXPECT_EQ(op->p_factor.value(), 1.0);
	EXPECT_EQ(op->p_bias.value(), 0.0);
	EXPECT_EQ(op->p_factor.defaultValue().value_or(-1.0), 0.0);
	EXPECT_EQ(op->p_bias.defaultValue().value_or(-1.0), 0.0);

	Properties onlyFactor;
	// Configuration is not all or nothing: it fails for the missing bias, yet the factor 2.5 read
	// before that stays in the operation.
	onlyFactor.setParam("factor", 2.5);
	expectConfiguration(*op, onlyFactor, false, {"Missing required configure parameter 'bias'"});
	EXPECT_EQ(op->p_factor.value(), 2.5);

	Properties unreadable;
	unreadable.setParam("factor", std::string("two"));
	// The bias is present and readable, so the unreadable factor is the only error to expect.
	unreadable.setParam("bias", 1.0);
	expectConfiguration(*op, unreadable, false, {"Parameter 'factor' could not be parsed, please check the syntax"});

	Properties both;
	both.setParam("factor", 3.0);
	both.setParam("bias", -1.0);
	// The operation that has just failed twice is used again: a complete configuration replaces
	// what was left behind, and 4 becomes 3 · 4 − 1 = 11.
	expectConfiguration(*op, both, true, {});
	auto set = setOf(makeImage(PixelType::Short, 2, 1, 1, 1, {4, -4}));
	op->processImages(set);
	EXPECT_EQ(stored(*set->get(0)), (std::vector<double>{11, -13}));
}

TEST(LinearIntensityMapping, FrameJobsNeverAskTheGpu)
{
	// The evaluator has a context on this thread only, as a GL context would: the frames computed on the
	// pool must not reach it at all.
	auto recording = std::make_shared<RecordingEvaluator>();
	// The evaluator is shared by the whole process, so the previous one is kept and put back right
	// after the run, before anything is checked.
	auto previous = ImageMath::GpuEvaluator::install(recording);
	auto set = std::make_shared<SharedImageSet>();
	// Nine slices, the count that spreads a frame's loop across threads, times six frames of
	// alternating type; 4 · 4 · 9 gives the 144 values.
	for (int i = 0; i < 6; ++i)
		set->add(makeImage(i % 2 ? PixelType::Int : PixelType::Float, 4, 4, 9, 1, ramp(144, 1.0, i)));
	LinearIntensityMappingOperation(2, 1).processImages(set);
	ImageMath::GpuEvaluator::install(previous);
	// Calls from this thread are allowed and so is no call at all; any other thread id means a
	// frame job reached the evaluator.
	for (const auto& id : recording->threads())
		EXPECT_EQ(id, std::this_thread::get_id());
	// Element 5 of frame i starts as 5 + i, so frame 2 gives 2 · 7 + 1 = 15.
	for (int i = 0; i < 6; ++i)
		EXPECT_EQ(stored(*set->get(i))[5], 2 * (5.0 + i) + 1) << i;
}

// Adds nothing to GlFixture and only gives the GPU tests a suite name of their own.
class LinearIntensityMappingOnGpu : public GlTest::GlFixture
{
};

TEST_F(LinearIntensityMappingOnGpu, AgreesWithTheCpuAndSaturatesAlike)
{
	// The integer rows hold both ends of their type, so factor 2 and factor −1.5 drive results out
	// of range. In bytes without shift, 200 gives 403 and stores 255, 100 gives −147 and stores 0,
	// and 1 gives 1.5 and stores 2.
	const struct
	{
		PixelType type;
		std::vector<double> values;
	} cases[] = {
	    {PixelType::UByte, {0, 1, 100, 127, 128, 200, 255}},          {PixelType::Byte, {-128, -100, -1, 0, 1, 60, 127}},
	    {PixelType::Short, {-32768, -20000, -5, 0, 5, 20000, 32767}}, {PixelType::UShort, {0, 1, 300, 20000, 40000, 65000, 65535}},
	    {PixelType::Float, {-1e3, -2.5, 0, 0.1, 1, 7.25, 1e3}},
	};
	for (const auto& c : cases)
		for (const double factor : {2.0, -1.5})
		{
			// Two rows: the GPU takes images of two dimensions or more.
			std::vector<double> values = c.values;
			// The second row is the first reversed, which makes the 14 values of a 7 × 2 image and
			// puts every value but the middle one in two different columns.
			values.insert(values.end(), c.values.rbegin(), c.values.rend());
			auto onCpu = setOf({makeImage(c.type, 7, 2, 1, 1, values), makeImage(c.type, 7, 2, 1, 1, values, 3.0, 2.0)});
			auto onGpu = setOf({makeImage(c.type, 7, 2, 1, 1, values), makeImage(c.type, 7, 2, 1, 1, values, 3.0, 2.0)});
			LinearIntensityMappingOperation cpuOp(factor, 3), gpuOp(factor, 3);
			cpuOp.setComputingDevice(ComputingDevice::ForceCPU);
			gpuOp.setComputingDevice(ComputingDevice::ForceGPU);
			cpuOp.processImages(onCpu);
			gpuOp.processImages(onGpu);
			for (int f = 0; f < 2; ++f)
			{
				const std::string what = pixelTypeName(c.type) + " factor " + std::to_string(factor) + " frame " + std::to_string(f);
				// Equal numbers alone would not reveal a fallback to the CPU, so where the result
				// lives is checked before the values are.
				EXPECT_TRUE(onGpu->get(f)->isGlNewer()) << what << ": the GPU path did not run";
				EXPECT_FALSE(onCpu->get(f)->hasGl()) << what;
				const auto cpu = stored(*onCpu->get(f));
				// Integer types must agree exactly after rounding and saturation. Floats get 1e-3,
				// about eight float steps at the largest result, 2003.
				expectValues(stored(*onGpu->get(f)), cpu, c.type == PixelType::Float ? 1e-3 : 0.0, what);
			}
		}
}

TEST_F(LinearIntensityMappingOnGpu, FramesTheGpuCannotTakeRunOnTheCpu)
{
	const GlTest::SoftwareRendererForDefaults chosen;
	// Two pixel types and a channel count that are left to the CPU; five channels exceed the four
	// of an RGBA texel.
	auto set = setOf({makeImage(PixelType::Int, 2, 1, 1, 1, {-5, 50}), makeImage(PixelType::Double, 2, 1, 1, 1, {0.5, 1}),
	                  makeImage(PixelType::UByte, 2, 1, 1, 5, ramp(10))});
	Log::ScopedCapture log;
	LinearIntensityMappingOperation(2, 1).processImages(set);
	// No frame may carry GL data afterwards, and the values below must still be 2 · v + 1, so
	// being declined by the GPU neither skips nor alters a frame.
	for (int f = 0; f < 3; ++f)
		EXPECT_FALSE(set->get(f)->hasGl()) << f;
	EXPECT_EQ(stored(*set->get(0)), (std::vector<double>{-9, 101}));
	EXPECT_EQ(stored(*set->get(1)), (std::vector<double>{2, 3}));
	EXPECT_EQ(stored(*set->get(2)), (std::vector<double>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19}));
}
