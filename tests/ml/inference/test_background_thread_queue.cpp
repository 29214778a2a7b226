#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/inference/BackgroundThreadQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Quorvane;

namespace
{
	/// Records the tasks it gets (by their first time stamp in milliseconds); the task `holdId` waits inside
	/// process until released, so that tests can queue while the worker is busy. Task `throwId` throws.
	class Recorder : public BackgroundThreadConsumer<SharedImageSet>
	{
	public:
		void process(TimestampedPayload<SharedImageSet> p) override
		{
			const int id = int(std::chrono::duration_cast<std::chrono::milliseconds>(p.timestampDevice.time_since_epoch()).count());
			std::unique_lock<std::mutex> lock(mutex);
			seen.push_back(id);
			changed.notify_all();
			if (id == throwId)
				throw std::runtime_error("task " + std::to_string(id) + " failed");
			if (id == holdId)
				changed.wait(lock, [this] { return released; });
		}
		/// Waits (at most a long while, so that a broken queue fails instead of hanging) until n tasks arrived.
		bool waitForCount(size_t n)
		{
			std::unique_lock<std::mutex> lock(mutex);
			return changed.wait_for(lock, std::chrono::seconds(20), [&] { return seen.size() >= n; });
		}
		void release()
		{
			std::lock_guard<std::mutex> lock(mutex);
			released = true;
			changed.notify_all();
		}
		std::vector<int> taken()
		{
			std::lock_guard<std::mutex> lock(mutex);
			return seen;
		}

		int holdId = -1;
		int throwId = -1;

	private:
		std::mutex mutex;
		std::condition_variable changed;
		std::vector<int> seen;
		bool released = false;
	};

	TimestampedPayload<SharedImageSet> task(int id)
	{
		return {StreamTime(std::chrono::milliseconds(id)), StreamTime(std::chrono::milliseconds(id)), std::make_shared<SharedImageSet>()};
	}
} // namespace

TEST(BackgroundThreadQueue, RefusesTasksWithoutPayloadOrAfterStop)
{
	Recorder r;
	BackgroundThreadQueue<SharedImageSet> q(&r, 1);
	EXPECT_EQ(q.enqueue({StreamTime(), StreamTime(), nullptr}), -1);
	EXPECT_EQ(q.size(), 0u);
	q.start(false);
	q.stop();
	EXPECT_EQ(q.enqueue(task(1)), -1);
	q.start(false);
	EXPECT_EQ(q.enqueue(task(2)), 1);
	ASSERT_TRUE(r.waitForCount(1));
	EXPECT_EQ(r.taken(), std::vector<int>{2});
}

TEST(BackgroundThreadQueue, NewTasksPushOutTheOldestWaitingOnes)
{
	struct Case
	{
		int queueLength;
		bool busy;             // task 1 is in progress while the others are queued
		std::vector<int> queued;
		std::vector<int> processed;
	};
	const std::vector<Case> cases = {
	    {1, false, {1, 2}, {2}},
	    {2, false, {1, 2, 3}, {2, 3}},
	    {1, true, {2, 3, 4}, {1, 4}},
	    {2, true, {2, 3, 4}, {1, 3, 4}},
	    {3, true, {2, 3}, {1, 2, 3}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(::testing::Message() << "length " << c.queueLength << (c.busy ? ", busy" : ", idle"));
		Recorder r;
		BackgroundThreadQueue<SharedImageSet> q(&r, c.queueLength);
		if (c.busy)
		{
			r.holdId = 1;
			q.start(false);
			q.enqueue(task(1));
			ASSERT_TRUE(r.waitForCount(1));
			for (int id : c.queued)
				q.enqueue(task(id));
			r.release();
		}
		else
		{
			for (int id : c.queued)
				q.enqueue(task(id));
			q.start(false);
		}
		ASSERT_TRUE(r.waitForCount(c.processed.size()));
		q.stop();
		EXPECT_EQ(r.taken(), c.processed);
	}
}

TEST(BackgroundThreadQueue, StopFinishesTheTaskInProgressAndKeepsTheWaitingOnes)
{
	Recorder r;
	r.holdId = 1;
	BackgroundThreadQueue<SharedImageSet> q(&r, 1);
	q.start(false);
	q.start(false); // one worker only
	q.enqueue(task(1));
	ASSERT_TRUE(r.waitForCount(1));
	q.enqueue(task(2));
	// The task in progress ends only once the stop was asked for, so the waiting task must stay unprocessed.
	std::thread releaser(
	    [&]
	    {
		    while (!q.isStopRequested())
			    std::this_thread::yield();
		    r.release();
	    });
	q.stop();
	releaser.join();
	EXPECT_EQ(r.taken(), std::vector<int>{1});
	EXPECT_EQ(q.size(), 1u);
	q.clear();
	EXPECT_EQ(q.size(), 0u);
}

TEST(BackgroundThreadQueue, ATaskThatThrowsIsLoggedAndTheWorkerGoesOn)
{
	Log::ScopedCapture log;
	Recorder r;
	r.throwId = 1;
	BackgroundThreadQueue<SharedImageSet> q(&r, 1);
	q.start(false);
	q.enqueue(task(1));
	ASSERT_TRUE(r.waitForCount(1));
	q.enqueue(task(2));
	ASSERT_TRUE(r.waitForCount(2));
	q.stop();
	EXPECT_EQ(r.taken(), (std::vector<int>{1, 2}));
	EXPECT_TRUE(log->contains("An unexpected exception occurred while running the processing thread: task 1 failed", Log::Error));
	EXPECT_TRUE(log->contains("BackgroundThreadQueue waiting for processing thread to finish.", Log::Trace));
}
