#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "common/ScopedEnvironment.h"
#include "host/gl/ContextManager.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/loaders/InterleaveDataLoader.h"
#include "ml/loaders/MapDataLoader.h"
#include "ml/loaders/PrefetchDataLoader.h"
#include "ml/loaders/PreprocessDataLoader.h"
#include "ml/loaders/ShuffleDataLoader.h"

#include "ml/fixtures/LoaderTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// Waits until the worker has ended (it fails or stops by itself); the outcome does not depend on timing.
	void waitForWorkerEnd(const PrefetchDataLoader& loader)
	{
		while (loader.workerRunning())
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}

	/// An operation that no native factory knows, as one written in a scripting language would be.
	class ScriptedOperation : public Operation
	{
	public:
		ScriptedOperation()
		    : Operation("ScriptedOperation", ProcessingPolicy::Everything)
		{
		}
		using Operation::process;
		void process(DataItem&) override {}
	};
} // namespace

TEST(PrefetchDataLoader, DeliversTheSourceInOrderEpochAfterEpoch)
{
	for (const unsigned long size : {1ul, 2ul, 8ul})
	{
		auto calls = std::make_shared<std::vector<std::string>>();
		PrefetchDataLoader loader(std::make_unique<ValueReader>(std::vector<float>{1, 2, 3}, "source", calls), size);
		// No thread before the first next(): a reset goes straight to the source.
		EXPECT_FALSE(loader.workerRunning());
		loader.reset();
		EXPECT_EQ(*calls, std::vector<std::string>{"reset source"});
		for (int epoch = 0; epoch < 3; ++epoch)
		{
			EXPECT_EQ(drain(loader), (std::vector<float>{1, 2, 3})) << size;
			EXPECT_FALSE(loader.next());
			loader.reset();
		}
		EXPECT_TRUE(loader.workerRunning());
		EXPECT_EQ(loader.size(), 3u);
	}
}

TEST(PrefetchDataLoader, ResetInTheMiddleStartsFromTheFirstItem)
{
	PrefetchDataLoader loader(values(range(20)), 4);
	auto first = loader.next();
	ASSERT_TRUE(first);
	EXPECT_EQ(valueOf(*first), 0.0f);
	loader.next();
	loader.reset();
	EXPECT_EQ(drain(loader), range(20));
}

TEST(PrefetchDataLoader, AFailureIsReportedUntilResetAndThenRecovered)
{
	Log::ScopedCapture capture(Log::Info);
	auto source = values(range(5));
	source->failAt = 2;
	PrefetchDataLoader loader(std::move(source), 1);
	EXPECT_EQ(valueOf(*loader.next()), 0.0f);
	EXPECT_EQ(valueOf(*loader.next()), 1.0f);
	EXPECT_EQ(failureOf([&] { loader.next(); }), "broken item");
	EXPECT_EQ(failureOf([&] { loader.next(); }), "broken item");
	EXPECT_TRUE(capture->contains("Prefetcher failed: broken item", Log::Error));
	EXPECT_TRUE(capture->contains("Data loading aborted", Log::Info));
	// Reported by next() already: the reset returns, and the next epoch is whole.
	loader.reset();
	EXPECT_EQ(drain(loader), range(5));
}

TEST(PrefetchDataLoader, ResetAndReinitReportAFailureNoNextHasSeen)
{
	for (const bool reinit : {false, true})
	{
		auto source = values(range(4));
		source->failAt = 1;
		// With room for one item the worker fetches the broken one only after item 0 was taken.
		PrefetchDataLoader loader(std::move(source), 1);
		Log::ScopedCapture quiet;
		EXPECT_EQ(valueOf(*loader.next()), 0.0f);
		// The worker goes on to the broken item and ends with it.
		waitForWorkerEnd(loader);
		EXPECT_EQ(failureOf([&] { reinit ? loader.reinit() : loader.reset(); }), "broken item");
		// The loader is ready for the next epoch all the same.
		EXPECT_EQ(drain(loader), range(4));
	}
}

TEST(PrefetchDataLoader, SeedingAndReinitWhileTheWorkerRuns)
{
	// A shuffled source below: the prefetched epochs are those of the shuffle loader alone.
	ShuffleDataLoader reference(values(range(12)), -1);
	reference.setRandomSeed(3);
	std::vector<std::vector<float>> expected;
	for (int epoch = 0; epoch < 3; ++epoch)
	{
		expected.push_back(drain(reference));
		reference.reset();
	}

	PrefetchDataLoader loader(std::make_unique<ShuffleDataLoader>(values(range(12)), -1), 3);
	loader.next(); // the worker runs and fills its queue from an unseeded shuffle
	loader.setRandomSeed(3);
	loader.reset();
	for (int epoch = 0; epoch < 3; ++epoch)
	{
		EXPECT_EQ(drain(loader), expected[size_t(epoch)]) << epoch;
		loader.reset();
	}
	// reinit while the worker runs reaches the source from this thread.
	auto calls = std::make_shared<std::vector<std::string>>();
	PrefetchDataLoader traced(std::make_unique<ValueReader>(range(6), "source", calls), 2);
	traced.next();
	traced.reinit();
	EXPECT_EQ(calls->front(), "reinit source");
	EXPECT_EQ(drain(traced), range(6));
}

TEST(PrefetchDataLoader, RefusesWhatCannotRunOnAWorker)
{
	auto sequence = std::make_unique<OperationsSequence>();
	sequence->addOperation(std::make_shared<ScriptedOperation>(), Phase::Always);
	auto preprocess = std::make_unique<PreprocessDataLoader>(values({1}), std::move(sequence), Phase::Always);
	auto below = std::make_unique<MapDataLoader>(std::move(preprocess), [](DataItem&) {});
	EXPECT_EQ(failureOf([&] { PrefetchDataLoader(std::move(below), 1); }),
	          "Can't use multi-threading with python code (Hi GIL!). Either remove `Scripted` from your processing pipeline, or remove "
	          "`prefetch` at this stage.");

	EXPECT_EQ(failureOf([] { PrefetchDataLoader(values({1}), 0); }), "prefetch_size must be at least 1");
	Properties p;
	p.setParam("prefetch_size", 0);
	EXPECT_EQ(failureOf([&] { PrefetchDataLoader(single(values({1})), p); }), "prefetch_size must be at least 1");
	EXPECT_EQ(failureOf([] { PrefetchDataLoader(std::vector<std::unique_ptr<DataLoader>>{}, Properties()); }), "No source dataloader set");

	// Only the direct source must be single.
	std::vector<std::unique_ptr<DataLoader>> two;
	two.push_back(values({1, 2}));
	two.push_back(values({3, 4}));
	PrefetchDataLoader interleaved(
	    std::make_unique<InterleaveDataLoader>(std::move(two), InterleaveMode::Alternate, ResetCriterion::Smallest), 2);
	EXPECT_EQ(drain(interleaved), (std::vector<float>{1, 3, 2, 4}));
}

TEST(PrefetchDataLoader, ConfigurationAndShutdown)
{
	Properties p;
	p.setParam("prefetch_size", 3);
	p.setParam("sync_gl", false);
	Log::ScopedCapture capture(Log::Info);
	{
		PrefetchDataLoader loader(single(values(range(10))), p);
		EXPECT_EQ(loader.prefetchSize(), 3u);
		EXPECT_FALSE(loader.syncGl());
		EXPECT_EQ(valueOf(*loader.next()), 0.0f);
		// Destroyed with a full queue: the worker stops at once.
	}
	EXPECT_EQ(capture->count("Stopping Prefetcher"), 1);
}

TEST(PrefetchDataLoader, TheWorkerHasItsOwnContextWhereTheDefaultsUseGlAndHandsOverGpuCopies)
{
	if (!GL::ContextManager::get().available())
		GTEST_SKIP() << GL::ContextManager::get().status();
	// A software renderer serves the GPU-if settings only when chosen; a GPU always.
	for (const bool chosen : {false, true})
	{
		const QuorvaneTest::ScopedEnvironment environment("QUORVANE_GL_SOFTWARE", chosen ? "1" : nullptr);
		const bool gl = GL::ContextManager::get().gpuForDefaults();
		for (const bool sync : {true, false})
		{
			std::vector<bool> contextOnWorker;
			auto mapped = std::make_unique<MapDataLoader>(values({1, 2, 3}),
			                                              [&](DataItem&) { contextOnWorker.push_back(GL::ContextManager::hasCurrent()); });
			PrefetchDataLoader loader(std::move(mapped), 2);
			loader.setSyncGl(sync);
			std::vector<float> seen;
			while (auto item = loader.next())
			{
				const SharedImage& image = *item->get<SISBasedElement>("x")->sis()->get(0);
				EXPECT_EQ(image.hasGl(), sync && gl);
				seen.push_back(valueOf(*item));
			}
			EXPECT_EQ(seen, (std::vector<float>{1, 2, 3}));
			EXPECT_EQ(contextOnWorker, std::vector<bool>(3, gl));
		}
	}
}
