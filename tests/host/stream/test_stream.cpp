/*
 * Drives a TestImageStream through its open, start, stop and close requests and checks the states
 * it passes, the hooks it runs and the frames it emits. Each request returns a future, and the
 * tests wait on it before they look at the state, because the work is done on the stream's own
 * thread. Listeners on the state signal run on that thread too, which is why ChangeLog locks its
 * list. The remaining tests cover failing hooks, a request made from inside a listener, an ended
 * thread and frame delivery.
 */
#include "common/TestImageStream.h"
#include "host/imaging/SharedImageSet.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::TestSupport;

namespace
{
	using S = Stream::State;

	/// Records every state change of a stream (the stream's thread emits them).
	struct ChangeLog : SignalReceiver
	{
		explicit ChangeLog(Stream& s)
		{
			s.signalStateChanged.connect(
			    [this](Stream::StateChange c)
			    {
				    std::lock_guard<std::mutex> lock(mutex);
				    changes.push_back({c.previous, c.current});
			    },
			    this);
		}
		// Moves the recorded list out while the lock is held, leaving the log empty for further
		// changes.
		std::vector<std::pair<S, S>> take()
		{
			std::lock_guard<std::mutex> lock(mutex);
			return std::move(changes);
		}
		std::mutex mutex;
		std::vector<std::pair<S, S>> changes;
	};

	enum class Req
	{
		Open,
		Start,
		Stop,
		Close
	};
	// Blocks until the request is done and returns its result; an exception from a hook would come
	// out of get() here.
	bool run(Stream& s, Req r)
	{
		switch (r)
		{
		case Req::Open:
			return s.openAsync().get();
		case Req::Start:
			return s.startAsync().get();
		case Req::Stop:
			return s.stopAsync().get();
		case Req::Close:
			return s.closeAsync().get();
		}
		return false;
	}
} // namespace

TEST(Stream, RequestsFollowTheStateMachine)
{
	struct Case
	{
		const char* name;
		std::vector<Req> before; // brings the stream into the starting state of the case
		Req request;
		S after;
		std::vector<std::pair<S, S>> changes;
	};
	const std::vector<Case> cases = {
	    {"open a closed stream", {}, Req::Open, S::Open, {{S::Closed, S::Opening}, {S::Opening, S::Open}}},
	    {"start opens a closed stream first",
	     {},
	     Req::Start,
	     S::Running,
	     {{S::Closed, S::Opening}, {S::Opening, S::Open}, {S::Open, S::Starting}, {S::Starting, S::Running}}},
	    {"stop a running stream", {Req::Start}, Req::Stop, S::Open, {{S::Running, S::Stopping}, {S::Stopping, S::Open}}},
	    {"close stops a running stream first",
	     {Req::Start},
	     Req::Close,
	     S::Closed,
	     {{S::Running, S::Stopping}, {S::Stopping, S::Open}, {S::Open, S::Closing}, {S::Closing, S::Closed}}},
	    {"open an open stream", {Req::Open}, Req::Open, S::Open, {}},
	    {"start a running stream", {Req::Start}, Req::Start, S::Running, {}},
	    {"stop an open stream", {Req::Open}, Req::Stop, S::Open, {}},
	    {"close a closed stream", {}, Req::Close, S::Closed, {}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// A new stream for each case, so that no state carries over; the empty before lists rely
		// on it starting Closed.
		TestImageStream s;
		for (Req r : c.before)
			ASSERT_TRUE(run(s, r));
		// Connected only after the preparing requests, so the log holds just the changes of the
		// tested one. For "stop a running stream" that is two changes, without the four of the
		// start.
		ChangeLog log(s);
		// A request for a state the stream already has succeeds as well, with no change logged.
		EXPECT_TRUE(run(s, c.request));
		EXPECT_EQ(s.currentState(), c.after);
		EXPECT_EQ(log.take(), c.changes);
	}
}

TEST(Stream, IsRunningWhileStartingOrRunning)
{
	TestImageStream s;
	// One slot per state, indexed by the enum's numeric value, so the seven states must keep the
	// values 0 to 6. The start and close below pass through all of them, Open twice.
	std::vector<bool> runningWhen(7, false);
	s.signalStateChanged.connect([&](Stream::StateChange c) { runningWhen[size_t(c.current)] = s.isRunning(); });
	s.startAsync().get();
	s.closeAsync().get();
	EXPECT_EQ(runningWhen, (std::vector<bool>{false, false, false, true, true, false, false}));
	// One matching state in the list is enough; the stream is Closed by now.
	EXPECT_TRUE(s.isStateOneOf({S::Closed, S::Open}));
	EXPECT_FALSE(s.isStateOneOf({S::Running}));
}

TEST(Stream, FailedOrThrowingHookLeavesTheStableState)
{
	TestImageStream s;
	s.failStart = true;
	EXPECT_FALSE(s.startAsync().get());
	// The start had opened the closed stream first; only the starting step failed, so it falls
	// back to Open and not to Closed.
	EXPECT_EQ(s.currentState(), S::Open);

	s.failStart = false;
	s.throwOnStart = true;
	auto f = s.startAsync();
	// The exception thrown on the stream's thread is carried by the future and rethrown by get().
	EXPECT_THROW(f.get(), std::runtime_error);
	EXPECT_EQ(s.currentState(), S::Open);
	s.throwOnStart = false;
	// Neither failure sticks: the same stream can still be started.
	EXPECT_TRUE(s.startAsync().get());
}

TEST(Stream, RequestFromTheStreamsOwnThreadRunsAtOnce)
{
	// A listener of the state signal runs on the stream's thread; waiting there for a queued request would hang.
	TestImageStream s;
	bool stopped = false;
	s.signalStateChanged.connect(
	    [&](Stream::StateChange c)
	    {
		    // The nested stop emits changes of its own and so enters this listener again; the test
		    // for Running keeps it from asking for another stop.
		    if (c.current == S::Running)
			    stopped = s.stopAsync().get();
	    });
	EXPECT_TRUE(s.startAsync().get());
	EXPECT_TRUE(stopped);
	// The stop completed inside the start's own signal, so the start reports success although the
	// stream is no longer running.
	EXPECT_EQ(s.currentState(), S::Open);
	EXPECT_EQ(s.stops.load(), 1);
}

TEST(Stream, RequestsAfterTheThreadEndedFail)
{
	struct Ended : TestImageStream
	{
		void end() { endStateThread(); }
	};
	Ended s;
	EXPECT_TRUE(s.openAsync().get());
	s.end();
	// The future still gets an answer, so the caller is not left waiting, and the start hook does
	// not run.
	EXPECT_FALSE(s.startAsync().get());
	EXPECT_EQ(s.starts.load(), 0);
}

TEST(Stream, FramesAreEmittedOnlyWhileRunningWithTheirTimeStamps)
{
	TestImageStream s;
	std::vector<std::shared_ptr<const StreamData>> seen;
	s.signalNewData.connect([&](std::shared_ptr<const StreamData> d) { seen.push_back(d); });
	auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 4, 3));
	EXPECT_FALSE(s.play({image}, TestImageStream::deviceTime(0), TestImageStream::arrivalTime(0)));
	s.startAsync().get();
	EXPECT_TRUE(s.play({image}, TestImageStream::deviceTime(2), TestImageStream::arrivalTime(2)));
	// The frame refused before the start was dropped, not held back for later.
	ASSERT_EQ(seen.size(), 1u);
	auto frame = std::dynamic_pointer_cast<const ImageStreamData>(seen[0]);
	ASSERT_NE(frame, nullptr);
	EXPECT_EQ(frame->source(), &s);
	EXPECT_EQ(frame->timestampDevice().time_since_epoch(), std::chrono::milliseconds(1080));
	// Arrival lies 250 microseconds after the device time of 1080 ms.
	EXPECT_EQ(frame->timestampArrival().time_since_epoch(), std::chrono::microseconds(1080250));
	EXPECT_EQ(s.kind(), StreamKind::Image);
}

TEST(ImageStreamData, ShallowCloneSharesTheImageObjects)
{
	ImageStreamData frame(nullptr);
	auto a = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 2, 2));
	auto b = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 2, 2));
	frame.setImages({a, nullptr, b});
	auto set = frame.shallowCloneToSharedImageSet();
	// The null entry is skipped and the later image moves up: b goes from position 2 to 1.
	ASSERT_EQ(set->size(), 2);
	EXPECT_EQ(set->get(0), a.get());
	EXPECT_EQ(set->get(1), b.get());
}

TEST(Stream, ClosingAnnouncesTheCloseOnce)
{
	TestImageStream s;
	int closed = 0;
	s.signalClosed.connect([&] { ++closed; });
	s.startAsync().get();
	s.closeAsync().get();
	s.closeAsync().get();
	// The second close finds the stream Closed already, so neither the signal nor the close hook
	// runs again.
	EXPECT_EQ(closed, 1);
	EXPECT_EQ(s.opens.load(), 1);
	EXPECT_EQ(s.closes.load(), 1);
}
