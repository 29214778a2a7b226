/*
 * Tests which assignments and reductions are offered to the GPU, and what happens when an offer is
 * accepted or declined. A fake evaluator is installed in place of the real one; it records the
 * text of each offer and answers as its flags say, without computing pixels. An accepted
 * assignment therefore leaves the CPU copy as it was, while a declined one shows up there as the
 * CPU's result. The installed evaluator is global state, so each test that replaces it puts the
 * previous one back.
 */
#include "TestImages.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace Quorvane;
using namespace Quorvane::ImageMath;
using namespace Quorvane::ImageMathTest;

namespace
{
	// Records what is offered and answers as told.
	struct FakeGpu : GpuEvaluator
	{
		bool context = true;
		bool accept = true;
		std::vector<std::string> offered;
		std::vector<GlTarget> targets;
		bool isContextCurrent() const override { return context; }
		bool assignGl(const GlTarget& target, const GlExprInterface& expr) override
		{
			// Recorded before the answer, so declined offers count as well.
			offered.push_back(expr.evalString(true));
			targets.push_back(target);
			return accept;
		}
		bool reduceGl(const GlExprInterface& expr, ReduceOp, Eigen::VectorXd& result, std::vector<Eigen::Vector4i>*) override
		{
			// The reduction answers 42, which no sum in these tests gives, so the value tells who
			// computed it. When declining, the result is left untouched.
			offered.push_back(expr.evalString(true));
			if (accept)
				result = Eigen::VectorXd::Constant(1, 42.0);
			return accept;
		}
	};

	// Installs the fake for the life of a test and restores the previous evaluator even when an
	// ASSERT leaves early. Members are initialised in the order written, so the fake must stand
	// before the line that installs it.
	struct Installed
	{
		std::shared_ptr<FakeGpu> gpu = std::make_shared<FakeGpu>();
		std::shared_ptr<GpuEvaluator> previous = GpuEvaluator::install(gpu);
		~Installed() { GpuEvaluator::install(previous); }
	};
} // namespace

TEST(ImageMathGpuSeam, TheHostWithoutGlDeclinesAndTheCpuComputes)
{
	EXPECT_FALSE(isGlContextCurrent());
	auto img = makeImage(PixelType::UByte, 2, 1, 1, 1, {1, 2});
	makeArray(*img) = makeArray(*img) * 3;
	EXPECT_EQ(stored(*img), (std::vector<double>{3, 6}));
}

TEST(ImageMathGpuSeam, OffersFollowContextAndStrategies)
{
	Installed fake;
	auto u8 = makeImage(PixelType::UByte, 2, 1, 1, 1, {1, 2});
	auto i32 = makeImage(PixelType::Int, 2, 1, 1, 1, {1, 2});
	const uint64_t version = u8->memVersion();

	// Accepted: the GPU result stands, the CPU copy is neither written nor marked.
	makeArray(*u8).channel(0) = makeArray(*u8) + 1;
	ASSERT_EQ(fake.gpu->offered.size(), 1u);
	EXPECT_EQ(fake.gpu->offered[0], "((texture(image0, qv_texCoord) / image0_scale - image0_shift))+(vec4(scalari0))");
	EXPECT_EQ(fake.gpu->targets[0].image, u8.get());
	// Only the channel chosen on the left side is passed as the target.
	EXPECT_EQ(fake.gpu->targets[0].channels, std::vector<int>{0});
	EXPECT_EQ(stored(*u8), (std::vector<double>{1, 2}));
	EXPECT_EQ(u8->memVersion(), version);
	// The CPU copy holds 1 and 2, so a sum computed there would be 3.
	EXPECT_EQ(makeArray(*u8).sum()[0], 42.0);

	// Never offered: a CPU-only operand, a CPU-only target, a forced CPU, or no current context.
	fake.gpu->offered.clear();
	// The Int image keeps the first two assignments on the CPU. The values run from {1, 2} to {2,
	// 4} in u8, {4, 8} in i32, {4, 8} in u8 again and, after the last addition, {5, 9}.
	makeArray(*u8) = makeArray(*i32) * 2;
	makeArray(*i32) = makeArray(*u8) * 2;
	makeArray(*u8) = (makeArray(*u8) * 2).forceCPU();
	fake.gpu->context = false;
	makeArray(*u8) = makeArray(*u8) + 1;
	EXPECT_TRUE(fake.gpu->offered.empty());
	EXPECT_EQ(stored(*u8), (std::vector<double>{5, 9}));

	// Declined: the CPU computes the same assignment.
	fake.gpu->context = true;
	fake.gpu->accept = false;
	makeArray(*u8) = makeArray(*u8) - 4;
	// The list was empty before, so the one entry is the declined offer; the values then come from
	// the CPU as 5 - 4 and 9 - 4.
	EXPECT_EQ(fake.gpu->offered.size(), 1u);
	EXPECT_EQ(stored(*u8), (std::vector<double>{1, 5}));
	EXPECT_EQ(makeArray(*u8).sum()[0], 6.0);
}

TEST(ImageMathGpuSeam, SetFramesGoToTheGpuOnlyWhenTheyLiveThere)
{
	// Frames without a GPU copy become CPU tasks unless the expression insists on the GPU.
	Installed fake;
	SharedImageSet set;
	set.add(makeImage(PixelType::UByte, 2, 1, 1, 1, {1, 2}));
	set.add(makeImage(PixelType::UByte, 2, 1, 1, 1, {3, 4}));
	// The fake would accept, so an empty list means that the frames were never offered.
	makeArray(set) = makeArray(set) + 1;
	EXPECT_TRUE(fake.gpu->offered.empty());
	EXPECT_EQ(stored(*set.get(1)), (std::vector<double>{4, 5}));
	// One offer for each frame. Both are accepted, so the CPU copies keep the values of the
	// previous assignment.
	makeArray(set) = (makeArray(set) + 1).capStrategy(GPU);
	EXPECT_EQ(fake.gpu->offered.size(), 2u);
	EXPECT_EQ(stored(*set.get(1)), (std::vector<double>{4, 5}));
}

TEST(ImageMathGpuSeam, OnlyTheCallingThreadTalksToTheGpu)
{
	// Frames computed as pool tasks never reach the evaluator: every question it is asked comes from the caller.
	struct ThreadRecorder : FakeGpu
	{
		// The lock lets calls from several threads be recorded whole, so a wrong thread shows up
		// as a failed check and not as a data race on the list. Both members are mutable because
		// isContextCurrent is const.
		mutable std::mutex mutex;
		mutable std::vector<std::thread::id> threads;
		void note() const
		{
			std::lock_guard<std::mutex> lock(mutex);
			threads.push_back(std::this_thread::get_id());
		}
		bool isContextCurrent() const override
		{
			note();
			return true;
		}
		bool assignGl(const GlTarget& target, const GlExprInterface& expr) override
		{
			note();
			return FakeGpu::assignGl(target, expr);
		}
		bool reduceGl(const GlExprInterface& expr, ReduceOp op, Eigen::VectorXd& result, std::vector<Eigen::Vector4i>* at) override
		{
			note();
			return FakeGpu::reduceGl(expr, op, result, at);
		}
	};
	auto recorder = std::make_shared<ThreadRecorder>();
	// Declining everything leaves all the computing to the CPU, where pool tasks may run.
	recorder->accept = false;
	const auto previous = GpuEvaluator::install(recorder);

	SharedImageSet set, field;
	for (int f = 0; f < 6; ++f)
		set.add(makeImage(PixelType::Float, 64, 64, 12, 1, std::vector<double>(64 * 64 * 12, f + 1.0)));
	field.add(makeImage(PixelType::Float, 64, 64, 12, 1, std::vector<double>(64 * 64 * 12, 2.0)));
	// The single field frame serves all six frames: 1 to 6 become 0.5 to 3, and the doubling below
	// brings them back to 1 to 6.
	makeArray(set) = divideIfNotZero(makeArray(set), makeArray(field));
	makeArray(set) = (makeArray(set) * 2).capStrategy(GPU); // offered frame by frame, declined, computed on the CPU
	const Eigen::VectorXd mean = divideIfNotZero(makeArray(set), makeArray(field)).mean();
	// Put back before the checks, because a failing ASSERT would leave the test with the recorder
	// still installed.
	GpuEvaluator::install(previous);

	EXPECT_DOUBLE_EQ(mean[0], (1 + 2 + 3 + 4 + 5 + 6) / 6.0 / 2.0);
	EXPECT_EQ(stored(*set.get(5))[0], 6.0);
	// Without any recorded call the loop below would pass without checking anything.
	ASSERT_FALSE(recorder->threads.empty());
	for (const std::thread::id& id : recorder->threads)
		EXPECT_EQ(id, std::this_thread::get_id());
}
