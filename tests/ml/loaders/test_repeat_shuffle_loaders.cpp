/*
 * Checks loaders that repeat, shuffle and randomize a stream against sequences written out by hand
 * or rebuilt from an equally seeded generator. The sources record their pulls and restarts or fail
 * at a chosen item, so the tests also see how a loader treats its source. drain() runs a loader to
 * its end, while take() bounds the endless ones. A rebuilt order matches only if it consumes
 * random numbers exactly as the loader does, so one engine is carried through epochs and blocks in
 * their order.
 */
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/core/Random.h"
#include "ml/loaders/RepeatDataLoader.h"
#include "ml/loaders/ShuffleDataLoader.h"

#include "ml/fixtures/LoaderTestUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// The forward Fisher–Yates order of n entries drawn from a PCG64 engine: for i = 1..n−1 swap i and r mod (i + 1).
	std::vector<float> fisherYates(Random::Pcg64Engine& engine, std::vector<float> values)
	{
		// A list of n entries uses n − 1 draws, so a single entry uses none. For two entries one
		// draw decides: an even number swaps them, an odd one leaves them.
		for (size_t i = 1; i < values.size(); ++i)
			std::swap(values[i], values[engine() % (i + 1)]);
		return values;
	}

	std::vector<float> sorted(std::vector<float> v)
	{
		std::sort(v.begin(), v.end());
		return v;
	}

	/// Pulls n items (or until the loader runs dry).
	std::vector<float> take(DataLoader& loader, int n)
	{
		std::vector<float> out;
		for (int i = 0; i < n; ++i)
			if (auto item = loader.next())
				out.push_back(valueOf(*item));
			else
				break;
		return out;
	}
} // namespace

TEST(RepeatDataLoader, RepeatsEpochsAndItems)
{
	const struct
	{
		int epochs, repetitions;
		std::vector<float> source, expected;
	} rows[] = {
	    {2, 1, {1, 2, 3}, {1, 2, 3, 1, 2, 3}},
	    {1, 3, {1, 2}, {1, 1, 1, 2, 2, 2}},
	    {2, 2, {1, 2}, {1, 1, 2, 2, 1, 1, 2, 2}},
	    // A count of 0 runs like 1, and the size counts it the same way.
	    {0, 0, {1, 2}, {1, 2}},
	};
	for (const auto& r : rows)
	{
		// The record is shared because the source moves into the loader, and the test still has to
		// read it afterwards.
		auto calls = std::make_shared<std::vector<std::string>>();
		RepeatDataLoader loader(std::make_unique<ValueReader>(r.source, "source", calls), r.epochs, r.repetitions);
		EXPECT_EQ(drain(loader), r.expected);
		EXPECT_EQ(loader.size(), uint64_t(r.expected.size()));
		EXPECT_EQ(loader.cardinality(), Cardinality::Finite);
		// Two epochs need one restart, and a count of 0 gives max(0, 1) − 1 = 0. This is read
		// before the reset below so that only restarts made while draining count.
		EXPECT_EQ(calls->size(), size_t(std::max(r.epochs, 1) - 1)); // the loader restarted the source itself
		loader.reset();
		EXPECT_EQ(drain(loader), r.expected);
	}
}

TEST(RepeatDataLoader, RepeatedItemsAreDeepCopies)
{
	RepeatDataLoader loader(values({5}), 1, 3);
	auto a = loader.next();
	auto b = loader.next();
	auto c = loader.next();
	ASSERT_TRUE(a && b && c);
	// Writes straight into the pixel memory of the middle copy. If the copies shared that memory,
	// the first and third would show 9 as well.
	static_cast<float*>(b->get<SISBasedElement>("x")->sis()->get(0)->mem()->data())[0] = 9;
	EXPECT_EQ(valueOf(*a), 5.0f);
	EXPECT_EQ(valueOf(*c), 5.0f);
	EXPECT_FALSE(loader.next());
}

TEST(RepeatDataLoader, EndlessRepetition)
{
	RepeatDataLoader epochs(values({1, 2}), -1);
	// Seven items end in the middle of the fourth epoch, so the loader has restarted its source
	// three times by then.
	EXPECT_EQ(take(epochs, 7), (std::vector<float>{1, 2, 1, 2, 1, 2, 1}));
	EXPECT_EQ(epochs.cardinality(), Cardinality::Infinite);
	EXPECT_FALSE(epochs.size());

	RepeatDataLoader items(values({1, 2}), 1, -1);
	// The first item is repeated without end, so the second is never reached.
	EXPECT_EQ(take(items, 4), (std::vector<float>{1, 1, 1, 1}));
	EXPECT_EQ(items.cardinality(), Cardinality::Infinite);
	// A finite count set later makes it finite again.
	Properties p;
	p.setParam("num_item_repetitions", 2);
	p.setParam("num_epoch_repetitions", 1);
	// Reconfiguring a loader already in use has to update what it reports: 2 items × 2 repetitions
	// × 1 epoch = 4.
	items.configure(&p);
	EXPECT_EQ(items.cardinality(), Cardinality::Finite);
	EXPECT_EQ(items.size(), 4u);

	// An empty source never blocks: every call restarts it once and returns nothing.
	auto source = values({});
	// The loader takes ownership, so this pointer is valid only as long as the loader lives, here
	// to the end of the test.
	ValueReader* reader = source.get();
	RepeatDataLoader empty(std::move(source), -1);
	EXPECT_FALSE(empty.next());
	EXPECT_FALSE(empty.next());
	// Each call pulls nothing, restarts the source and pulls nothing again, so two calls make 4
	// pulls. A loader that kept trying would hang here.
	EXPECT_EQ(reader->pulls, 4);
}

TEST(RepeatDataLoader, ConfigurationKeys)
{
	Log::ScopedCapture capture;
	Properties p;
	p.setParam("num_epochs", 3);
	RepeatDataLoader loader(single(values({1})), p);
	EXPECT_EQ(drain(loader), (std::vector<float>{1, 1, 1}));
	EXPECT_EQ(capture->count("Using deprecated parameter 'num_epochs'. Please use: 'num_epoch_repetitions' instead."), 1);
	EXPECT_EQ(failureOf([] { RepeatDataLoader(single(values({1})), Properties()); }),
	          "Missing required configure parameter 'num_epoch_repetitions'");
}

TEST(ShuffleDataLoader, PermutesBlocksWithTheGenerator)
{
	const std::vector<float> source = {1, 2, 3, 4, 5};
	// The whole source as one block; every epoch continues the generator.
	ShuffleDataLoader whole(values(source), -1, 42);
	Random::Pcg64Engine engine(uint64_t(42));
	for (int epoch = 0; epoch < 3; ++epoch)
	{
		// The engine is passed by reference and goes on from the last epoch. Seeding it anew each
		// time would expect the same order three times.
		EXPECT_EQ(drain(whole), fisherYates(engine, source)) << epoch;
		whole.reset();
	}
	// Blocks of two: a permutation of 1–2, of 3–4, then 5.
	ShuffleDataLoader blocks(values(source), 2, 7);
	engine.seed(7);
	// The blocks must be rebuilt in source order, since each takes its draws from where the
	// previous one stopped. The last block, a lone 5, takes none.
	std::vector<float> expected = fisherYates(engine, {1, 2});
	for (float v : fisherYates(engine, {3, 4}))
		expected.push_back(v);
	expected.push_back(fisherYates(engine, {5}).front());
	EXPECT_EQ(drain(blocks), expected);

	// A negative seed is widened with its sign.
	ShuffleDataLoader negative(values(source), -1, -3);
	// The value becomes 2^64 − 3. Going through 32 unsigned bits would give 2^32 − 3 and with it a
	// different order.
	engine.seed(uint64_t(int64_t(-3)));
	EXPECT_EQ(drain(negative), fisherYates(engine, source));

	// A block of one keeps the order; a block of none gives nothing and never asks the source.
	ShuffleDataLoader single(values(source), 1, 5);
	EXPECT_EQ(drain(single), source);
	auto reader = values(source);
	ValueReader* raw = reader.get();
	ShuffleDataLoader none(std::move(reader), 0, 5);
	EXPECT_FALSE(none.next());
	EXPECT_FALSE(none.next());
	EXPECT_EQ(raw->pulls, 0);
}

TEST(ShuffleDataLoader, SeedingAndConfiguration)
{
	const std::vector<float> source = range(20);
	ShuffleDataLoader a(values(source), -1, 1);
	ShuffleDataLoader b(values(source), -1, 2);
	const std::vector<float> first = drain(a);
	EXPECT_NE(first, drain(b));
	b.setRandomSeed(1);
	b.reset();
	// Once reseeded and reset, the loader gives the order of the other one, so its earlier draws
	// leave no trace.
	EXPECT_EQ(drain(b), first);
	EXPECT_EQ(sorted(first), source);
	EXPECT_EQ(a.size(), 20u);

	Properties p;
	p.setParam("shuffle_buffer", -1);
	p.setParam("seed", 1);
	ShuffleDataLoader configured(single(values(source)), p);
	EXPECT_EQ(drain(configured), first);

	// A whole-source shuffle of an endless source is refused; a bounded one works.
	const std::string infinite =
	    "Cannot shuffle all items of infinite dataset, either set a shuffle_buffer to be shuffled, or use a finite set";
	EXPECT_EQ(failureOf([] { ShuffleDataLoader(std::make_unique<CardinalityLoader>(values({1}), Cardinality::Infinite), -1); }), infinite);
	EXPECT_EQ(failureOf([&] { ShuffleDataLoader(single(std::make_unique<CardinalityLoader>(values({1}), Cardinality::Infinite)), p); }),
	          infinite);
	// The source only claims to be endless and holds two items, so the block of 10 is never filled
	// and must still be handed out.
	ShuffleDataLoader bounded(std::make_unique<CardinalityLoader>(values({1, 2}), Cardinality::Infinite), 10);
	EXPECT_EQ(sorted(drain(bounded)), (std::vector<float>{1, 2}));
}

TEST(RandomizeDataLoader, StreamsEveryItemOnceInASeededOrder)
{
	// The same algorithm from first principles: fill the buffer, then hand out a uniformly drawn entry and put
	// the next source item in its place; once the source is dry, swap-remove drawn entries.
	const auto reference = [](const std::vector<float>& source, size_t bufferSize, int seed)
	{
		Random::Generator generator{uint64_t(int64_t(seed))};
		std::vector<float> buffer(source.begin(), source.begin() + long(std::min(bufferSize, source.size())));
		size_t next = buffer.size();
		std::vector<float> out;
		while (!buffer.empty())
		{
			// The upper bound is inclusive, hence the − 1, and the loop condition keeps it from
			// wrapping below zero. One number is drawn for each item handed out.
			const size_t j = generator.getUniformInteger<unsigned long>(0, buffer.size() - 1);
			out.push_back(buffer[j]);
			if (next < source.size() && buffer.size() == bufferSize)
				buffer[j] = source[next++];
			else
			{
				// The last entry fills the gap: with 4, 7, 9 and index 0 the buffer becomes 9, 7.
				// If the last entry itself was drawn, it is assigned to itself and then removed.
				buffer[j] = buffer.back();
				buffer.pop_back();
			}
		}
		return out;
	};
	// A buffer of 1 keeps the source order, 3 exchanges items while streaming, and 10 holds all
	// eight items from the start and only drains.
	for (const size_t bufferSize : {1, 3, 10})
	{
		RandomizeDataLoader loader(values(range(8)), int(bufferSize), 11);
		const std::vector<float> epoch = drain(loader);
		EXPECT_EQ(epoch, reference(range(8), bufferSize, 11)) << bufferSize;
		EXPECT_EQ(sorted(epoch), range(8));
		loader.reset();
		EXPECT_EQ(sorted(drain(loader)), range(8));
	}
	RandomizeDataLoader empty(values({}), 3);
	EXPECT_FALSE(empty.next());
	EXPECT_FALSE(empty.next());
}

TEST(RandomizeDataLoader, StateMessagesAndBufferChecks)
{
	Log::ScopedCapture capture(Log::Info);
	RandomizeDataLoader small(values(range(4)), 10, 0, true);
	EXPECT_EQ(drain(small).size(), 4u);
	EXPECT_EQ(capture->count("Source exhausted during fill, transitioning to draining with 4 items"), 1);
	for (const char* remaining :
	     {"Draining: 3 items remaining", "Draining: 2 items remaining", "Draining: 1 items remaining", "Draining: 0 items remaining"})
		EXPECT_EQ(capture->count(remaining), 1) << remaining;
	// Both loaders write similar messages, so the records of the first are dropped before the
	// second is counted.
	capture->clear();
	RandomizeDataLoader streaming(values(range(5)), 3, 0, true);
	EXPECT_EQ(drain(streaming).size(), 5u);
	EXPECT_EQ(capture->count("Buffer filled with 3 items, transitioning to streaming"), 1);
	// With 5 items and a buffer of 3, the first two items handed out are replaced by the fourth
	// and fifth. The third finds the source dry and leaves 2.
	EXPECT_EQ(capture->count("Source exhausted, transitioning to draining with 2 items remaining"), 1);

	EXPECT_EQ(failureOf([] { RandomizeDataLoader(values({1}), 0); }), "Buffer size must be positive, got: 0");
	Properties p;
	p.setParam("buffer_size", -2);
	EXPECT_EQ(failureOf([&] { RandomizeDataLoader(single(values({1})), p); }), "Buffer size must be positive, got: -2");
	EXPECT_EQ(failureOf([] { RandomizeDataLoader(single(values({1})), Properties()); }),
	          "Missing required configure parameter 'buffer_size'");
}

TEST(RandomizeDataLoader, AFailingSourceTakesNoItemOut)
{
	auto source = values(range(6));
	// The failure point lies beyond the first fill of three, so the error strikes while a
	// replacement is being fetched.
	source->failAt = 4;
	RandomizeDataLoader loader(std::move(source), 3, 5);
	std::vector<float> seen = take(loader, 1);
	std::string failure;
	// An exception does not end the loop, only an empty result does. This relies on the source
	// recovering after its failure, as a lasting one would loop forever.
	while (true)
	{
		try
		{
			auto item = loader.next();
			if (!item)
				break;
			seen.push_back(valueOf(*item));
		}
		catch (const DataLoaderException& e)
		{
			failure = e.what();
		}
	}
	EXPECT_EQ(failure, "broken item");
	// All six values arrive once each, so the failed call neither dropped the drawn entry nor
	// handed it out twice.
	EXPECT_EQ(sorted(seen), range(6));
}
