/*
 * Checks that queued tasks all run and that a task's exception surfaces where it should. Tasks
 * enter a pool through dispatch, a TaskGroup or parallelForEach, and an exception comes out at the
 * wait on the handle, the group or the pool. When several tasks fail, one exception is thrown and
 * the others go to the log, so those tests hold a Log::ScopedCapture and count messages. Shared
 * counters are atomic, since workers and the test thread touch them together.
 */
#include "host/core/Log.h"
#include "host/core/ParallelFor.h"
#include "host/core/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quorvane;
using Threading::TaskGroup;
using Threading::TaskHandle;
using Threading::ThreadPool;

TEST(ThreadPool, RunsEveryTask)
{
	ThreadPool pool(4);
	EXPECT_EQ(pool.numThreads(), 4);
	std::atomic<int> count{0};
	std::vector<TaskHandle> handles;
	for (int i = 0; i < 1000; ++i)
		handles.push_back(pool.dispatch([&] { ++count; }));
	// The 0 has to mean no time limit and not a poll: all 1000 increments are expected right after
	// it.
	EXPECT_TRUE(pool.waitUntilFinished(0));
	EXPECT_EQ(count.load(), 1000);
	EXPECT_EQ(pool.pendingTasks(), 0u);
	for (auto& h : handles)
		EXPECT_TRUE(h.isFinished());

	EXPECT_GE(ThreadPool::global().numThreads(), 1);
	EXPECT_EQ(&ThreadPool::global(), &ThreadPool::global());
	// An empty function is refused in the caller, at dispatch, and not later on a worker.
	EXPECT_THROW(pool.dispatch(nullptr), std::invalid_argument);
}

TEST(ThreadPool, ErrorReachesTheHandleOnce)
{
	ThreadPool pool(2);
	TaskHandle failing = pool.dispatch([] { throw std::runtime_error("task broke"); });
	try
	{
		failing.wait();
		FAIL() << "no exception";
	}
	catch (const std::runtime_error& e)
	{
		EXPECT_STREQ(e.what(), "task broke");
	}
	// Waiting again still reports it; the pool does not report it a second time.
	EXPECT_THROW(failing.wait(), std::runtime_error);
	// The handle's wait already took the error, so the pool has nothing left to throw.
	EXPECT_NO_THROW(pool.waitUntilFinished());
}

TEST(ThreadPool, UnwaitedErrorsReachWaitUntilFinished)
{
	Log::ScopedCapture capture;
	ThreadPool pool(3);
	std::atomic<int> done{0};
	for (int i = 0; i < 20; ++i)
	{
		pool.dispatch([&, i] {
			++done;
			// The count goes up before the throw, so the two failing tasks are among the 20 as
			// well.
			if (i == 5 || i == 12)
				throw std::runtime_error("failure " + std::to_string(i));
		});
	}
	// With three workers either failure may come first, so neither the type check here nor the log
	// check below names an index.
	EXPECT_THROW(pool.waitUntilFinished(), std::runtime_error);
	EXPECT_EQ(done.load(), 20);
	// The second failure is not lost: it is logged.
	EXPECT_EQ(capture->count("Task failed: failure"), 1);
	// The first wait used up the stored error, and the pool can be waited on again.
	EXPECT_NO_THROW(pool.waitUntilFinished());
}

TEST(ThreadPool, TaskGroupWaitsForItsOwnTasks)
{
	ThreadPool pool(2);
	std::atomic<int> count{0};
	{
		TaskGroup group(pool);
		for (int i = 0; i < 50; ++i)
			group.run([&] { ++count; });
		group.wait();
		EXPECT_EQ(count.load(), 50);
	}

	Log::ScopedCapture capture;
	TaskGroup group(pool);
	for (int i = 0; i < 10; ++i)
		group.run([&, i] {
			++count;
			// This holds for i = 1, 5 and 9: three failures, of which one is thrown by the wait
			// and two are logged. The counter carries on from the first group, 50 + 10 = 60.
			if (i % 4 == 1)
				throw std::logic_error("group task " + std::to_string(i));
		});
	EXPECT_THROW(group.wait(), std::logic_error);
	EXPECT_EQ(count.load(), 60);
	EXPECT_EQ(capture->count("Task failed: group task"), 2);
	EXPECT_NO_THROW(pool.waitUntilFinished());
}

TEST(ThreadPool, NestedWaitsOnOneWorkerDoNotDeadlock)
{
	// The outer task holds the sole worker, so its eight inner tasks can run only if group.wait()
	// runs queued tasks itself while it waits.
	ThreadPool pool(1);
	std::atomic<int> inner{0};
	TaskHandle outer = pool.dispatch([&] {
		TaskGroup group(pool);
		for (int i = 0; i < 8; ++i)
			group.run([&] { ++inner; });
		group.wait();
		// Waiting for the whole pool from inside it would wait for itself.
		pool.waitUntilFinished();
	});
	// The logic_error comes from the pool-wide wait inside the task and travels through the outer
	// handle. The group had finished by then, hence the 8.
	EXPECT_THROW(outer.wait(), std::logic_error);
	EXPECT_EQ(inner.load(), 8);
}

TEST(ThreadPool, TimeoutAndDestructionFinishEverything)
{
	std::atomic<int> count{0};
	std::promise<void> release;
	std::shared_future<void> gate = release.get_future().share();
	{
		Log::ScopedCapture capture;
		{
			ThreadPool pool(1);
			// This task holds the single worker until the gate opens, so the 5 ms wait below must
			// time out with the rest still queued.
			pool.dispatch([gate, &count] {
				gate.wait();
				++count;
			});
			for (int i = 0; i < 30; ++i)
				pool.dispatch([&] { ++count; });
			pool.dispatch([] { throw std::runtime_error("nobody waited"); });
			EXPECT_FALSE(pool.waitUntilFinished(std::chrono::milliseconds(5)));
			// The gate must open before the pool's scope ends, or its destructor would wait for
			// the blocked task forever.
			release.set_value();
		}
		// The destructor ran the queue and logged the error nobody collected.
		EXPECT_EQ(count.load(), 31);
		EXPECT_TRUE(capture->contains("nobody waited", Log::Error));
	}
}

TEST(ThreadPool, HandleOutlivesThePool)
{
	TaskHandle handle;
	{
		ThreadPool pool(1);
		handle = pool.dispatch([] { throw std::runtime_error("late"); });
		// Here the pool reports the error first, and the handle still has its own copy to throw
		// once the pool is gone.
		EXPECT_THROW(pool.waitUntilFinished(), std::runtime_error);
	}
	EXPECT_TRUE(handle.isFinished());
	EXPECT_THROW(handle.wait(), std::runtime_error);
}

TEST(ParallelForEach, EveryIndexRunsOnceAndTheFirstFailureComesBackAfterAll)
{
	std::vector<std::atomic<int>> runs(200);
	Threading::parallelForEach(200, [&](int64_t i) { ++runs[size_t(i)]; });
	for (const auto& r : runs)
		EXPECT_EQ(r.load(), 1);

	std::atomic<int> finished{0};
	EXPECT_THROW(Threading::parallelForEach(50,
	                                        [&](int64_t i)
	                                        {
		                                        // Indices 3, 13, 23, 33 and 43 throw, which leaves
		                                        // 50 - 5 = 45 calls that reach the increment.
		                                        if (i % 10 == 3)
			                                        throw std::runtime_error("index " + std::to_string(i));
		                                        ++finished;
	                                        }),
	             std::runtime_error);
	EXPECT_EQ(finished.load(), 45) << "the other calls still ran";
	Threading::parallelForEach(0, [](int64_t) { FAIL(); });
}
