/*
 * Runs a configured list of operations over the items of a source and checks values, phases,
 * seeds, errors and log records. preprocessStage() writes the properties, build() wraps a source
 * with them, and pulling through drain() or next() sends each item through the operations. The
 * loader under test keeps a map loader between itself and the source, which inner() reaches to
 * read its settings. The operations are looked up by name, so the fixture has to register them
 * before a test builds a loader.
 */
#include "ml/fixtures/LoaderTestUtils.h"
#include "ml/fixtures/CreationTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "ml/framework/OperationFactory.h"
#include "ml/loaders/PreprocessDataLoader.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// Adds "offset" to "x"; fails on the value given by "fail_on".
	class LoaderAddOperation : public Operation
	{
	public:
		LoaderAddOperation()
		    : Operation("LoaderAddOperation", ProcessingPolicy::Everything)
		{
		}
		using Operation::process;
		void process(DataItem& item) override
		{
			// The check sees the value before the offset is added, and the item is assigned only
			// after it, so a failing item keeps its old value.
			const float v = valueOf(item);
			if (v == p_failOn.value())
				throw OperationException("cannot add to " + std::to_string(int(v)));
			item = valueItem(v + p_offset.value());
		}
		OperationParameter<float> p_offset{"offset", 1, this};
		// The default lies far from the small values the tests feed in, so the operation fails
		// only where a test sets this parameter.
		OperationParameter<float> p_failOn{"fail_on", -100, this};
	};

	/// Replaces "x" by a uniform draw of its own generator.
	class LoaderDrawOperation : public Operation
	{
	public:
		LoaderDrawOperation()
		    : Operation("LoaderDrawOperation", ProcessingPolicy::Everything)
		{
		}
		using Operation::process;
		// The incoming value is ignored, so a source of equal items still gives differing results,
		// and these depend on the generator alone.
		void process(DataItem& item) override { item = valueItem(randomGenerator().getUniformReal(0.0f, 1.0f)); }
	};

	/// Test operations live in their own factory: the native factory does not know them.
	void registerLoaderTestOperations()
	{
		// SetUp() comes here before each test, but the initialiser of a local static runs once per
		// process, so each name is registered a single time.
		static const bool done = []
		{
			OperationFactory& factory = *getSubOperationFactory("LoaderTestOperations");
			registerOperation<LoaderAddOperation>(factory, "LoaderAdd");
			registerOperation<LoaderDrawOperation>(factory, "LoaderDraw");
			return true;
		}();
		(void)done;
	}

	Properties preprocessStage(const std::vector<std::pair<std::string, std::string>>& operations, const std::string& phase = "training")
	{
		Properties p;
		// An empty phase leaves the key out altogether, which is how the failure for a missing
		// phase is provoked.
		if (!phase.empty())
			p.setParam("exec_phase", phase);
		Properties* block = p.addSubProperties("operation_sequence");
		for (const auto& [name, operationPhase] : operations)
		{
			// A name may occur several times in one stage. Each entry must stay a block of its
			// own, or the phase test would lose operations.
			Properties* op = block->addSubProperties(name);
			if (!operationPhase.empty())
				op->setParam("phase", operationPhase);
		}
		return p;
	}

	std::unique_ptr<DataLoader> build(std::unique_ptr<DataLoader> source, const Properties& p)
	{
		// The pointers can only be moved, and an initializer list would copy them, hence the
		// push_back.
		std::vector<std::unique_ptr<DataLoader>> sources;
		sources.push_back(std::move(source));
		return std::make_unique<PreprocessDataLoader>(std::move(sources), p);
	}

	const MapDataLoader& inner(const DataLoader& loader)
	{
		// The cast to a reference throws std::bad_cast when the first source is no map loader, so
		// a changed chain fails the test at once.
		return dynamic_cast<const MapDataLoader&>(*loader.sources().front());
	}

	class PreprocessDataLoaderTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ML::TestSupport::initialisedPlugin();
			registerLoaderTestOperations();
		}
	};
} // namespace

TEST_F(PreprocessDataLoaderTest, RunsTheOperationsOfItsPhase)
{
	// The middle operation runs for inference only.
	auto loader = build(values({1, 2}), preprocessStage({{"LoaderAdd", ""}, {"LoaderAdd", "inference"}, {"LoaderAdd", "training"}}));
	// Two of the three operations run: 1 + 1 + 1 = 3 and 2 + 1 + 1 = 4. Running all three would
	// give 4 and 5.
	EXPECT_EQ(drain(*loader), (std::vector<float>{3, 4}));
	EXPECT_EQ(loader->size(), 2u);
	EXPECT_EQ(loader->name(), "PreprocessDataLoader");
	// The chain: this loader, its inner map loader, the source.
	EXPECT_EQ(inner(*loader).name(), "MapDataLoader");
	EXPECT_EQ(inner(*loader).sources().front()->name(), "ValueReader");

	auto inference = build(values({1}), preprocessStage({{"LoaderAdd", ""}, {"LoaderAdd", "inference"}}, "inference"));
	EXPECT_EQ(drain(*inference), (std::vector<float>{3}));

	// From code: specs and a phase.
	Operation::Specs add{"LoaderAdd", Properties(), Phase::Validation};
	// The offset replaces the default of 1, so the single item becomes 1 + 5 = 6.
	add.properties.setParam("offset", 5.0f);
	PreprocessDataLoader coded(values({1}), std::vector<Operation::Specs>{add}, Phase::Validation);
	EXPECT_EQ(drain(coded), (std::vector<float>{6}));
	// A loader made from specs reports 0 parallel calls, while one made from properties reports 1,
	// as the next test shows.
	EXPECT_EQ(inner(coded).numParallelCalls(), 0);
}

TEST_F(PreprocessDataLoaderTest, ParallelCallsStaySequential)
{
	Log::ScopedCapture capture;
	Properties p = preprocessStage({{"LoaderAdd", ""}});
	auto quiet = build(values({1}), p);
	EXPECT_EQ(inner(*quiet).numParallelCalls(), 1);
	EXPECT_FALSE(capture->contains("num_parallel_calls"));

	// The same properties are used again with one key more, so the warning can only come from that
	// key.
	p.setParam("num_parallel_calls", 8);
	auto warned = build(values({1}), p);
	EXPECT_EQ(inner(*warned).numParallelCalls(), 1);
	EXPECT_EQ(capture->count(
	              "Since OperationsSequence are not thread-safe, the user-specified `num_parallel_calls` will be ignored and set to 1."),
	          1);
	EXPECT_EQ(capture->entries().back().category, "");
}

TEST_F(PreprocessDataLoaderTest, ConfigurationFailures)
{
	Log::ScopedCapture quiet;
	auto failure = [](const Properties& p)
	{
		try
		{
			build(values({1}), p);
		}
		catch (const std::exception& e)
		{
			return std::string(e.what());
		}
		// Reaching this text means the loader was built. It matches no expected message, so a
		// failure that does not happen shows up in the comparison.
		return std::string("no exception");
	};
	Properties missing;
	missing.setParam("exec_phase", "training");
	EXPECT_EQ(failure(missing), "Invalid or missing 'operation_sequence' sub property.");
	// Here the block exists but is empty, which is reported differently from the absent block
	// above.
	EXPECT_EQ(failure(preprocessStage({})), "Could not convert sub properties to specs.");
	EXPECT_EQ(failure(preprocessStage({{"LoaderAdd", ""}}, "")), "No phase found in ''");
	EXPECT_EQ(failure(preprocessStage({{"NoSuchOperation", ""}})), "Invalid OperationsSequence");
	EXPECT_THROW(PreprocessDataLoader(nullptr, std::vector<Operation::Specs>{}, Phase::Always), DataLoaderException);

	// Under the factory a failure gives null and names the class.
	std::vector<std::unique_ptr<DataLoader>> sources;
	sources.push_back(values({1}));
	EXPECT_FALSE(dataLoaderFactory().create("preprocess", std::move(sources), preprocessStage({})));
	EXPECT_TRUE(quiet->contains("Failed to create PreprocessDataLoader (Could not convert sub properties to specs.)"));
	// The first source went away with the vector in the failed call, so the successful one needs a
	// new source.
	sources.push_back(values({1}));
	EXPECT_TRUE(dataLoaderFactory().create("preprocess", std::move(sources), preprocessStage({{"LoaderAdd", ""}})));
}

TEST_F(PreprocessDataLoaderTest, AnOperationThatThrowsWhileCreatedFailsThePipeline)
{
	ScopedThrowingOperations throwing(*getSubOperationFactory("TestOperationFactory"));
	Log::ScopedCapture capture;
	for (const char* name : {"TestThrowsOnConstruction", "TestThrowsOnConfigure"})
	{
		std::vector<std::unique_ptr<DataLoader>> sources;
		sources.push_back(values({1}));
		std::unique_ptr<DataLoader> made;
		// The factory has to turn the exception into a null result. The assignment sits inside the
		// macro so that both can be checked.
		EXPECT_NO_THROW(made = dataLoaderFactory().create("preprocess", std::move(sources), preprocessStage({{name, ""}})));
		EXPECT_EQ(made, nullptr);
		EXPECT_TRUE(capture->contains("Could not create operation " + std::string(name) + ": ", Log::Error)) << name;
	}
	EXPECT_EQ(capture->count("Failed to create PreprocessDataLoader (Invalid OperationsSequence)"), 2);
}

TEST_F(PreprocessDataLoaderTest, AFailingOperationFailsItsItemOnly)
{
	Properties p = preprocessStage({{"LoaderAdd", ""}});
	// With the source 1, 2, 3 the first item gives 2, the second meets the failing value, and the
	// third gives 4.
	p.subProperties("operation_sequence")->subProperties("LoaderAdd")->setParam("fail_on", 2.0f);
	auto loader = build(values({1, 2, 3}), p);
	EXPECT_EQ(valueOf(*loader->next()), 2);
	try
	{
		loader->next();
		// FAIL() records the failure and returns from the test, so the handler below does not
		// swallow it.
		FAIL() << "the second item should fail";
	}
	catch (const DataLoaderException& e)
	{
		const std::string text = e.what();
		// Searching backwards from position 0 can only match at the start, which makes this a
		// prefix check.
		EXPECT_EQ(text.rfind("OperationsSequence execution failed: ", 0), 0u) << text;
		EXPECT_NE(text.find("cannot add to 2"), std::string::npos) << text;
	}
	// The loader has moved past the broken item and does not offer it again.
	EXPECT_EQ(valueOf(*loader->next()), 4);
}

TEST_F(PreprocessDataLoaderTest, SeedsRepeatTheRandomDraws)
{
	auto loader = build(values({0, 0, 0}), preprocessStage({{"LoaderDraw", ""}}));
	loader->setRandomSeed(3);
	const std::vector<float> first = drain(*loader);
	loader->reset();
	loader->setRandomSeed(3);
	EXPECT_EQ(drain(*loader), first);
	// Seeded operations rewind at reinit; a plain reset continues their sequence.
	loader->reinit();
	EXPECT_EQ(drain(*loader), first);
	loader->reset();
	EXPECT_NE(drain(*loader), first);
	EXPECT_EQ(first.size(), 3u);
	// Guards against a generator that repeats one number, which would satisfy the equality checks
	// above without proving anything.
	EXPECT_NE(first[0], first[1]);
}

TEST_F(PreprocessDataLoaderTest, PrefetchCheckNamesANonNativeOperation)
{
	auto shared = std::make_unique<OperationsSequence>();
	// This operation comes from the C++ factory, and that is enough for code 0. LoaderAdd lives in
	// another factory and yields code 1 with its name.
	shared->addOperation(getCppOperationFactory()->create("Pad", std::nullopt), Phase::Always);
	PreprocessDataLoader native(values({1}), std::move(shared), Phase::Always);
	EXPECT_EQ(native.canBePrefetched().code, 0);
	EXPECT_FALSE(native.canBePrefetched().message);

	auto loader = build(values({1}), preprocessStage({{"LoaderAdd", ""}}));
	const Status status = loader->canBePrefetched();
	EXPECT_EQ(status.code, 1);
	EXPECT_EQ(status.message.value_or(""), "Can't use multi-threading with python code (Hi GIL!). Either remove `LoaderAdd` from your "
	                                       "processing pipeline, or remove `prefetch` at this stage.");
}

TEST_F(PreprocessDataLoaderTest, VerboseRecords)
{
	Log::ScopedCapture capture;
	Properties p = preprocessStage({{"LoaderAdd", ""}});
	p.setParam("verbose", true);
	auto loader = build(values({1}), p);
	drain(*loader);
	// Draining one item takes two calls, one for the item and one that finds the end. The mapped
	// function runs only for the item, hence 2 records here and 1 below.
	EXPECT_EQ(capture->count("next() executed (see timing from underlying MapDataLoader)"), 2);
	EXPECT_EQ(capture->count("Internal mapped function executed in "), 1);
}
