/*
 * Checks that MapDataLoader gives the same items in the same order whether it maps in the caller's
 * thread or in parallel tasks. With two or more parallel calls, next() fills a window of tasks
 * from the source and collects the oldest one; below that it pulls and maps one item per call. The
 * pull counter of the source reader shows how far the loader reads ahead. Later tests change the
 * task count, reset or throw while tasks are in flight, then cover registered functions,
 * configuration and timing records.
 */
#include "ml/fixtures/LoaderTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "ml/loaders/MapDataLoader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// Sets "x" to value · 10 + 1.
	void scale(DataItem& item)
	{
		// The value is read before the item is replaced. An item mapped twice would show: 1
		// becomes 11, then 111.
		const float v = valueOf(item);
		item = valueItem(v * 10 + 1);
	}

} // namespace

TEST(MapDataLoader, SequentialBelowTwoParallelCalls)
{
	for (int parallel : {0, 1, -3})
	{
		auto source = values({1, 2, 3});
		// Stays valid after the move below, since the map loader owns the reader from then on.
		ValueReader* reader = source.get();
		const auto caller = std::this_thread::get_id();
		// A plain bool is enough because the function is expected to run in the calling thread.
		bool sameThread = true;
		MapDataLoader map(
		    std::move(source),
		    [&](DataItem& item)
		    {
			    sameThread = sameThread && std::this_thread::get_id() == caller;
			    scale(item);
		    },
		    parallel);
		ASSERT_TRUE(map.next());
		// One pull for one item: nothing is read ahead without parallel tasks.
		EXPECT_EQ(reader->pulls, 1) << parallel;
		EXPECT_EQ(drain(map), (std::vector<float>{21, 31})) << parallel;
		EXPECT_TRUE(sameThread);
		EXPECT_EQ(map.size(), 3u);
		EXPECT_EQ(map.cardinality(), Cardinality::Finite);
	}
}

TEST(MapDataLoader, ParallelTasksKeepTheSourceOrder)
{
	auto source = values(range(10));
	ValueReader* reader = source.get();
	// Atomic, because up to four tasks update these counters at once.
	std::atomic<int> running{0}, mostAtOnce{0};
	// Earlier items take longer, so later tasks finish first.
	MapDataLoader map(
	    std::move(source),
	    [&](DataItem& item)
	    {
		    const int now = ++running;
		    // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop
		    // ends when `now` is stored or another task has stored a value at least as large.
		    for (int seen = mostAtOnce; now > seen && !mostAtOnce.compare_exchange_weak(seen, now);)
		    {
		    }
		    // Values 0 to 9 sleep for 12 down to 3 ms, so the time stays positive.
		    std::this_thread::sleep_for(std::chrono::milliseconds(int(12 - valueOf(item))));
		    scale(item);
		    --running;
	    },
	    4);
	auto first = map.next();
	ASSERT_TRUE(first);
	EXPECT_EQ(valueOf(*first), 1);
	// The first call starts four tasks before it waits for the oldest.
	EXPECT_EQ(reader->pulls, 4);
	auto second = map.next();
	// One result was collected, so one new item is pulled to fill the window again.
	EXPECT_EQ(reader->pulls, 5);
	std::vector<float> rest = drain(map);
	// drain() starts at the third item, so the second is put back in front for the comparison.
	rest.insert(rest.begin(), valueOf(*second));
	EXPECT_EQ(rest, (std::vector<float>{11, 21, 31, 41, 51, 61, 71, 81, 91}));
	EXPECT_LE(mostAtOnce.load(), 4);
	// At least two tasks overlapped, which rules out a loader that maps one item after the other.
	EXPECT_GE(mostAtOnce.load(), 2);
	// Dry: the source is not asked again.
	const int pulls = reader->pulls;
	EXPECT_FALSE(map.next());
	EXPECT_EQ(reader->pulls, pulls);
}

TEST(MapDataLoader, ParallelOverAShortSource)
{
	auto source = values({5, 6});
	ValueReader* reader = source.get();
	MapDataLoader map(std::move(source), scale, 4);
	EXPECT_EQ(valueOf(*map.next()), 51);
	// The fourth task is not started: once the source has ended it is not asked again.
	EXPECT_EQ(reader->pulls, 3); // two items, then the end
	EXPECT_EQ(valueOf(*map.next()), 61);
	EXPECT_FALSE(map.next());
}

TEST(MapDataLoader, ResultsDoNotDependOnTheNumberOfTasks)
{
	std::vector<float> expected;
	for (int parallel : {0, 2, 3, 8, 64})
	{
		MapDataLoader map(values(range(25)), scale, parallel);
		const auto result = drain(map);
		// The sequential run comes first and sets the result that the parallel runs must match. 64
		// tasks are more than the 25 items.
		if (expected.empty())
			expected = result;
		EXPECT_EQ(result, expected) << parallel;
		map.reset();
		EXPECT_EQ(drain(map), expected) << parallel << " after reset";
	}
	EXPECT_EQ(expected.size(), 25u);
}

TEST(MapDataLoader, ChangingTheNumberOfTasksKeepsTheOrder)
{
	// With four tasks the first call pulls items 0 to 3 and returns the mapped item 0.
	MapDataLoader map(values(range(8)), scale, 4);
	EXPECT_EQ(valueOf(*map.next()), 1);
	// Three items are in flight: they come before anything mapped in the caller's thread.
	map.setNumParallelCalls(0);
	// Item 1 was already in flight, so it is collected although new items would now be mapped in
	// the calling thread.
	EXPECT_EQ(valueOf(*map.next()), 11);
	map.setNumParallelCalls(2);
	EXPECT_EQ(valueOf(*map.next()), 21);
	map.setNumParallelCalls(1);
	EXPECT_EQ(drain(map), (std::vector<float>{31, 41, 51, 61, 71}));
}

TEST(MapDataLoader, ResetInTheMiddleDropsPendingWork)
{
	std::atomic<int> finished{0};
	MapDataLoader map(
	    values(range(10)),
	    [&](DataItem& item)
	    {
		    std::this_thread::sleep_for(std::chrono::milliseconds(5));
		    scale(item);
		    // Counted as the last step, so the counter holds completed tasks only.
		    ++finished;
	    },
	    3);
	EXPECT_EQ(valueOf(*map.next()), 1);
	map.reset();
	// The two tasks still in flight were waited for and their results dropped.
	EXPECT_EQ(finished.load(), 3);
	// The source was rewound too: the drain starts again at item 0, not after the three items
	// already pulled.
	EXPECT_EQ(drain(map), (std::vector<float>{1, 11, 21, 31, 41, 51, 61, 71, 81, 91}));
}

TEST(MapDataLoader, ATaskErrorReachesTheCallThatCollectsIt)
{
	MapDataLoader map(
	    values(range(5)),
	    [](DataItem& item)
	    {
		    if (valueOf(item) == 2)
			    throw std::runtime_error("item 2 is bad");
		    scale(item);
	    },
	    2);
	EXPECT_EQ(valueOf(*map.next()), 1);
	// Item 2 is already in flight during this call, but its error belongs to the call that
	// collects it.
	EXPECT_EQ(valueOf(*map.next()), 11);
	EXPECT_EQ(failureOf([&] { map.next(); }), "item 2 is bad");
	// The failed item is lost, but the loader stays usable and goes on with item 3.
	EXPECT_EQ(valueOf(*map.next()), 31);
	EXPECT_EQ(valueOf(*map.next()), 41);
	EXPECT_FALSE(map.next());

	// An empty function passes construction and throws at the first pull, in a task as well as in
	// the calling thread.
	MapDataLoader empty(values({1}), MapFunction(), 2);
	EXPECT_THROW(empty.next(), std::bad_function_call);
	MapDataLoader emptySequential(values({1}), MapFunction(), 0);
	EXPECT_THROW(emptySequential.next(), std::bad_function_call);
}

TEST(MapDataLoader, RegisteredFunctionsAndConfiguration)
{
	ML::TestSupport::initialisedPlugin();
	// Static, so the key is registered once even when the test is repeated within the same
	// process.
	static const bool registered = mapFunctionRegistry().registerItem("test_scale", std::make_unique<MapFunction>(scale));
	(void)registered;
	Log::ScopedCapture quiet;

	MapDataLoader byKey(values({1}), "test_scale");
	EXPECT_EQ(drain(byKey), std::vector<float>{11});
	EXPECT_EQ(failureOf([] { MapDataLoader(values({1}), "no_such_function"); }), "map needs a registered function");

	// A key replaces the function given in code; no key keeps it.
	MapDataLoader replaced(values({2}), [](DataItem& item) { item = valueItem(0); });
	Properties withKey;
	withKey.setParam("map_function_key", "test_scale");
	withKey.setParam("num_parallel_calls", 3);
	// 2 · 10 + 1 = 21 below shows that the registered function took over; the one set in code
	// would have given 0.
	replaced.configure(&withKey);
	EXPECT_EQ(replaced.numParallelCalls(), 3);
	EXPECT_EQ(drain(replaced), std::vector<float>{21});
	MapDataLoader kept(values({2}), scale);
	Properties none;
	kept.configure(&none);
	EXPECT_EQ(drain(kept), std::vector<float>{21});

	Properties unknown;
	unknown.setParam("map_function_key", "no_such_function");
	EXPECT_EQ(failureOf([&] { kept.configure(&unknown); }), "No registered map function key: no_such_function");

	// Through the factory: configuration errors give null and a record naming the class.
	std::vector<std::unique_ptr<DataLoader>> sources;
	sources.push_back(values({3}));
	auto made = dataLoaderFactory().create("map", std::move(sources), withKey);
	ASSERT_TRUE(made);
	EXPECT_EQ(made->name(), "MapDataLoader");
	EXPECT_EQ(drain(*made), std::vector<float>{31});
	sources.push_back(values({3}));
	// Without a key, and with no function set in code to fall back on, the configuration fails.
	// The sources are handed over even then, so the vector is empty afterwards.
	EXPECT_FALSE(dataLoaderFactory().create("map", std::move(sources), none));
	EXPECT_TRUE(sources.empty());
	EXPECT_TRUE(quiet->contains("Failed to create MapDataLoader (Could not properly configure MapDataLoader)"));
}

TEST(MapDataLoader, VerboseTimingRecords)
{
	Log::ScopedCapture capture;
	MapDataLoader map(values({1, 2}), scale, 0, true);
	drain(map);
	// Two items and the call that finds the end.
	EXPECT_EQ(capture->count("next() executed in "), 3);
	EXPECT_EQ(capture->entries().back().category, "ML.MapDataLoader");
}
