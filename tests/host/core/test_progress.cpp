/*
 * Drives progress tasks alone and through a reporting parent, checking clamped step counts,
 * notifications, cancellation scope, concurrent increments and log output. A task made with a null
 * parent just counts; one tied to a progress object makes it call the added, changed and removed
 * hooks. Tasks end with their scope, so the inner blocks decide when removal is reported.
 */
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/ThreadPool.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	class RecordingProgress : public Progress
	{
	public:
		int added = 0, changed = 0, removed = 0;
		std::string lastDescription;

	protected:
		void taskAdded(const Task& task) override { ++added; }
		void taskChanged(const Task& task) override
		{
			++changed;
			lastDescription = task.description();
		}
		void taskRemoved(const Task& task) override { ++removed; }
	};
}

TEST(Progress, TasksCountAndClamp)
{
	Progress::Task task(nullptr, 6, "Pre-processing input...");
	EXPECT_EQ(task.steps(), 6);
	EXPECT_EQ(task.step(), 0);
	task.incrementStep(1);
	task.incrementProgress(2);
	// 1 + 2 = 3 of 6 steps gives the fraction 0.5. The later 10 would reach 13 and is clamped to
	// 6.
	EXPECT_EQ(task.step(), 3);
	EXPECT_DOUBLE_EQ(task.fraction(), 0.5);
	task.incrementStep(10);
	EXPECT_EQ(task.step(), 6);
	task.setProgress(-4);
	EXPECT_EQ(task.step(), 0);
	task.setDescription("Running prediction...");
	EXPECT_EQ(task.description(), "Running prediction...");
	EXPECT_FALSE(task.wasCanceled());
	task.cancel();
	EXPECT_TRUE(task.wasCanceled());

	Progress::Task empty(nullptr, 0, "nothing");
	empty.incrementStep();
	// A total of zero must give 0.0, not the NaN of 0 / 0.
	EXPECT_EQ(empty.fraction(), 0.0);
}

TEST(Progress, ReportsToItsProgressAndSharesCancellation)
{
	RecordingProgress progress;
	{
		auto task = progress.addTask(4, "Processing batches ...");
		Progress::Task sub(&progress, 2, "Predicting image parts...");
		EXPECT_EQ(progress.added, 2);
		task.incrementStep();
		task.setProgress(1); // unchanged: not reported
		task.setDescription("Finalizing prediction...");
		EXPECT_EQ(progress.changed, 2);
		EXPECT_EQ(progress.lastDescription, "Finalizing prediction...");

		// Cancelling one task stays local to it; cancelling the progress reaches its tasks.
		sub.cancel();
		EXPECT_TRUE(sub.wasCanceled());
		EXPECT_FALSE(task.wasCanceled());
		EXPECT_FALSE(progress.wasCanceled());
		progress.cancel();
		EXPECT_TRUE(task.wasCanceled());
	}
	EXPECT_EQ(progress.removed, 2);
}

TEST(Progress, ConcurrentStepsAddUp)
{
	Progress progress;
	auto task = progress.addTask(100000, "parallel");
	Threading::ThreadPool pool(4);
	for (int i = 0; i < 1000; ++i)
		pool.dispatch([&] {
			for (int j = 0; j < 10; ++j)
				task.incrementStep();
		});
	pool.waitUntilFinished();
	// 1000 jobs of 10 steps stay far below the total of 100000, so clamping cannot hide a wrong
	// sum.
	EXPECT_EQ(task.step(), 10000);
}

TEST(Progress, LogProgressReportsTenths)
{
	Log::ScopedCapture capture;
	LogProgress progress;
	{
		auto task = progress.addTask(100, "Loading");
		for (int i = 0; i < 100; ++i)
			task.incrementStep();
	}
	EXPECT_TRUE(capture->contains("Loading (0/100)", Log::Info));
	EXPECT_TRUE(capture->contains("Loading (50/100, 50%)"));
	// One percentage line per tenth; the start line has no percent sign and is not counted.
	EXPECT_EQ(capture->count("%)"), 10);
	EXPECT_TRUE(capture->contains("Loading finished"));
}
