/*
 * Exercises signals from connection through emission to disconnection, including slots that alter
 * or destroy the objects involved while they run. Slots record their calls in local variables, and
 * the tests compare these records with the expected order. Connections end by id, through their
 * receiver or with the signal. Blocking drops emissions, whereas deferring queues them until
 * release, and the last test emits from several threads while receivers come and go.
 */
#include "host/core/Signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace Quorvane;

namespace
{
	struct Receiver : SignalReceiver
	{
		std::vector<int> got;
		void onValue(int v) { got.push_back(v); }
	};
} // namespace

TEST(Signal, SlotsRunInConnectionOrderWithArguments)
{
	Signal<int, const std::string&> s;
	std::vector<std::string> calls;
	const int a = s.connect([&](int i, const std::string& t) { calls.push_back("a" + std::to_string(i) + t); });
	const int b = s.connect([&](int i, const std::string& t) { calls.push_back("b" + std::to_string(i) + t); });
	const int c = s.connect([&](int i, const std::string& t) { calls.push_back("c" + std::to_string(i) + t); });
	EXPECT_NE(a, b);
	EXPECT_NE(b, c);
	EXPECT_EQ(s.numConnections(), 3u);

	s.emitSignal(1, "x");
	s(2, "y");
	EXPECT_EQ(calls, (std::vector<std::string>{"a1x", "b1x", "c1x", "a2y", "b2y", "c2y"}));

	calls.clear();
	s.disconnect(b);
	s.disconnect(b); // twice is harmless
	// An id that was not handed out is ignored as well.
	s.disconnect(12345);
	s(3, "");
	EXPECT_EQ(calls, (std::vector<std::string>{"a3", "c3"}));
	s.disconnectAll();
	EXPECT_EQ(s.numConnections(), 0u);
	s(4, "");
	EXPECT_EQ(calls.size(), 2u);

	// A copy starts without connections and does not share them.
	s.connect([&](int, const std::string&) { calls.push_back("orig"); });
	Signal<int, const std::string&> copy(s);
	EXPECT_EQ(copy.numConnections(), 0u);
	copy(5, "");
	EXPECT_EQ(calls.size(), 2u);
}

TEST(Signal, ReceiverDestructionEndsItsConnections)
{
	Signal<int> s;
	int others = 0;
	s.connect([&](int) { ++others; });
	auto r = std::make_unique<Receiver>();
	s.connect(r.get(), &Receiver::onValue);
	// The slot holds a raw pointer; naming the receiver as second argument ties the connection to
	// its lifetime, so the slot is not called after the reset below.
	s.connect([rp = r.get()](int v) { rp->got.push_back(-v); }, r.get());
	s(1);
	EXPECT_EQ(r->got, (std::vector<int>{1, -1}));
	r.reset();
	EXPECT_EQ(s.numConnections(), 1u);
	s(2);
	EXPECT_EQ(others, 2);

	// Receiver outliving the signal, and a receiver ending its connections early.
	Receiver survivor;
	{
		Signal<int> shortLived;
		shortLived.connect(&survivor, &Receiver::onValue);
		s.connect(&survivor, &Receiver::onValue);
		// Ends the connections to both signals, yet the receiver stays usable and is connected
		// again below.
		survivor.disconnectAll();
		EXPECT_EQ(shortLived.numConnections(), 0u);
		EXPECT_EQ(s.numConnections(), 1u);
		shortLived.connect(&survivor, &Receiver::onValue);
		// The signal then goes out of scope with this connection still live, so the receiver must
		// not reach for it when it is destroyed later.
		shortLived(7);
	}
	EXPECT_EQ(survivor.got, std::vector<int>{7});
}

TEST(Signal, SlotsMayChangeConnectionsDuringEmission)
{
	Signal<> s;
	std::vector<std::string> calls;
	// Captured by reference because the ids exist only once connect has returned; the slots read
	// them at emission time.
	int self = 0, later = 0;
	self = s.connect(
	    [&]
	    {
		    calls.push_back("self");
		    s.disconnect(self); // a slot disconnecting itself runs once
	    });
	s.connect(
	    [&]
	    {
		    calls.push_back("killer");
		    s.disconnect(later);                        // a later slot disconnected mid-emission is not called any more
		    s.connect([&] { calls.push_back("new"); }); // a new slot waits for the next emission
	    });
	later = s.connect([&] { calls.push_back("later"); });

	s();
	EXPECT_EQ(calls, (std::vector<std::string>{"self", "killer"}));
	calls.clear();
	// The killer slot adds a second "new" slot here, which again has to wait, so "new" appears
	// once.
	s();
	EXPECT_EQ(calls, (std::vector<std::string>{"killer", "new"}));
}

TEST(Signal, SlotMayDestroyItsReceiverOrTheSignal)
{
	Signal<int> s;
	auto* r = new Receiver;
	int after = 0;
	// Connected without a receiver, so this slot outlives the object it deletes. The receiver's
	// own slot comes next in order and must be skipped.
	s.connect(
	    [&](int)
	    {
		    delete r; // ends r's connections while the emission runs
		    r = nullptr;
	    });
	s.connect(r, &Receiver::onValue);
	s.connect([&](int) { ++after; });
	s(1);
	EXPECT_EQ(r, nullptr);
	EXPECT_EQ(after, 1);
	EXPECT_EQ(s.numConnections(), 2u);

	auto* owned = new Signal<>;
	int ran = 0;
	// The signal vanishes while its emission is still on the call stack, so nothing after the slot
	// returns may touch its members.
	owned->connect(
	    [&]
	    {
		    ++ran;
		    delete owned;
	    });
	owned->emitSignal();
	EXPECT_EQ(ran, 1);
}

TEST(Signal, BlockedEmissionsAreDropped)
{
	Signal<int> s;
	std::vector<int> got;
	s.connect([&](int v) { got.push_back(v); });
	s.setBlocked(true);
	EXPECT_TRUE(s.isBlocked());
	s(1);
	s.setBlocked(false);
	s(2);
	EXPECT_EQ(got, std::vector<int>{2});
}

TEST(Signal, DeferredEmissionsArriveInOrderWhenReleased)
{
	Signal<int, const std::string&> s;
	std::vector<std::string> got;
	s.connect([&](int v, const std::string& t) { got.push_back(std::to_string(v) + t); });
	s.setDeferred(true);
	{
		std::string temporary = "a";
		s(1, temporary); // the queued copy outlives the caller's text
	}
	s(2, "b");
	// Blocking wins over deferring: this emission is not queued, and unblocking before the release
	// does not bring it back.
	s.setBlocked(true);
	s(3, "blocked");
	s.setBlocked(false);
	EXPECT_TRUE(got.empty());
	// Delivery happens at release time, to the connections present then.
	s.connect([&](int v, const std::string&) { got.push_back("late" + std::to_string(v)); });
	// Delivers inside this call, one emission at a time to all connections, which gives 1a, late1
	// before 2b, late2.
	s.setDeferred(false);
	EXPECT_EQ(got, (std::vector<std::string>{"1a", "late1", "2b", "late2"}));
	got.clear();
	s(4, "c");
	s.setDeferred(false); // nothing left to deliver
	EXPECT_EQ(got, (std::vector<std::string>{"4c", "late4"}));
}

TEST(Signal, EmissionFromSeveralThreads)
{
	Signal<int> s;
	std::atomic<int> sum{0};
	// A plain int on purpose of the check: overlapping slots could lose increments and miss the
	// total of 8 * 2000 = 16000.
	int unsynchronised = 0; // slots of one signal never run concurrently
	s.connect(
	    [&](int v)
	    {
		    sum += v;
		    ++unsynchronised;
	    });
	constexpr int threads = 8, perThread = 2000;
	std::atomic<bool> stop{false};
	// Meanwhile receivers come and go on another thread.
	std::thread churn(
	    [&]
	    {
		    while (!stop)
		    {
			    struct Counting : SignalReceiver
			    {
				    std::vector<int> seen;
				    // Left to the base destructor, the disconnection would come after seen is
				    // destroyed, and an emission on another thread could still push into it.
				    ~Counting() override { disconnectAll(); } // before its own members go
			    } r;
			    s.connect([&r](int v) { r.seen.push_back(v); }, &r);
		    }
	    });
	std::vector<std::thread> pool;
	for (int t = 0; t < threads; ++t)
		pool.emplace_back(
		    [&]
		    {
			    for (int i = 0; i < perThread; ++i)
				    s(1);
		    });
	for (auto& th : pool)
		th.join();
	// Set after the emitting threads are joined, so receivers keep changing throughout the
	// emissions.
	stop = true;
	churn.join();
	EXPECT_EQ(sum, threads * perThread);
	EXPECT_EQ(unsynchronised, threads * perThread);
	// The short-lived receivers have taken their connections with them; the counting slot remains.
	EXPECT_EQ(s.numConnections(), 1u);
}
