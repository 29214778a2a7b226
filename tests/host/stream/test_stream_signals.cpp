/*
 * Checks how a stream's new-data signal delivers packets when emissions are repeated, blocked,
 * combined with a connect, made after a receiver has gone or made from two threads. The first test
 * runs a table of lambdas, each on a stream of its own, and compares the count it returns with the
 * expected one. The second connects a member function and checks that the connection disappears
 * with the object.
 */
#include "common/TestImageStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace Quorvane;
using namespace Quorvane::TestSupport;

namespace
{
	std::shared_ptr<const StreamData> packet()
	{
		// A packet without an image is enough, since the listeners only count calls or keep the
		// pointer.
		return std::make_shared<ImageStreamData>(nullptr);
	}
} // namespace

TEST(StreamSignals, RulesOfTheNewDataSignal)
{
	struct Case
	{
		const char* name;
		// Connects to the signal, emits the given number of times and returns how often the listener ran.
		std::function<int(Signal<std::shared_ptr<const StreamData>>&)> run;
		int expected;
	};
	const std::vector<Case> cases = {
	    {"every emission reaches a listener",
	     [](auto& s)
	     {
		     int n = 0;
		     s.connect([&](std::shared_ptr<const StreamData>) { ++n; });
		     s.emitSignal(packet());
		     s.emitSignal(packet());
		     return n;
	     },
	     2},
	    {"a blocked signal drops its emissions",
	     [](auto& s)
	     {
		     int n = 0;
		     s.connect([&](std::shared_ptr<const StreamData>) { ++n; });
		     s.setBlocked(true);
		     s.emitSignal(packet());
		     s.setBlocked(false);
		     s.emitSignal(packet());
		     return n;
	     },
	     1},
	    {"a listener connected during an emission hears only the next one",
	     [](auto& s)
	     {
		     int late = 0;
		     bool connected = false;
		     s.connect(
		         [&](std::shared_ptr<const StreamData>)
		         {
			         // The guard limits the test to one late listener. Emission 1 connects it and
			         // leaves late at 0, emission 2 raises late to 1; a result of 2 would mean
			         // that it was already called during emission 1.
			         if (!connected)
			         {
				         connected = true;
				         s.connect([&](std::shared_ptr<const StreamData>) { ++late; });
			         }
		         });
		     s.emitSignal(packet());
		     s.emitSignal(packet());
		     return late;
	     },
	     1},
	    {"a destroyed receiver is never called again",
	     [](auto& s)
	     {
		     int n = 0;
		     {
			     // The inner scope ends the receiver between the two emissions, so n must stay at
			     // 1.
			     SignalReceiver receiver;
			     s.connect([&](std::shared_ptr<const StreamData>) { ++n; }, &receiver);
			     s.emitSignal(packet());
		     }
		     s.emitSignal(packet());
		     return n;
	     },
	     1},
	    {"an emission from another thread waits for the running one",
	     [](auto& s)
	     {
		     // The first listener call holds the signal's lock until the other thread has tried to emit; the other
		     // emission can only start after it, so the calls never overlap.
		     std::atomic<int> inside{0}, overlaps{0}, calls{0};
		     std::atomic<bool> otherStarted{false};
		     s.connect(
		         [&](std::shared_ptr<const StreamData>)
		         {
			         // A value above 1 means that another call has entered and not yet left.
			         if (++inside > 1)
				         ++overlaps;
			         if (++calls == 1)
				         while (!otherStarted)
					         std::this_thread::yield();
			         --inside;
		         });
		     std::thread other(
		         [&]
		         {
			         // Waiting for the first call makes sure that the main thread's emission is
			         // the one already running.
			         while (calls == 0)
				         std::this_thread::yield();
			         // The flag has to be set before emitting: the first call spins on it, so
			         // setting it after a blocked emission would leave both threads waiting for
			         // each other.
			         otherStarted = true;
			         s.emitSignal(packet());
		         });
		     s.emitSignal(packet());
		     other.join();
		     // Packs both counts into one number: 2 calls without overlap give 20, one overlap
		     // would give 21.
		     return calls.load() * 10 + overlaps.load();
	     },
	     20},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The listeners refer to locals of run that are gone once it returns, so no case may emit
		// on a stream used by another.
		TestImageStream stream;
		EXPECT_EQ(c.run(stream.signalNewData), c.expected);
	}
}

TEST(StreamSignals, MemberFunctionSlotsEndWithTheirReceiver)
{
	struct Listener : SignalReceiver
	{
		void onData(std::shared_ptr<const StreamData> d) { last = d; }
		std::shared_ptr<const StreamData> last;
	};
	TestImageStream stream;
	auto listener = std::make_unique<Listener>();
	stream.signalNewData.connect(listener.get(), &Listener::onData);
	const auto p = packet();
	stream.signalNewData.emitSignal(p);
	EXPECT_EQ(listener->last, p);
	listener.reset();
	EXPECT_EQ(stream.signalNewData.numConnections(), 0u);
	stream.signalNewData.emitSignal(packet()); // nothing left to call
}
