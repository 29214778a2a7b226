// The readers, loaders and item filter predicates that init registers, created by their names.
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "ml/loaders/BatchDataLoader.h"
#include "ml/loaders/CacheDataLoader.h"
#include "ml/loaders/FilterDataLoader.h"
#include "ml/loaders/FilterEmptyElementContentDataLoader.h"
#include "ml/loaders/InterleaveDataLoader.h"
#include "ml/loaders/MapDataLoader.h"
#include "ml/loaders/PersistentCacheDataLoader.h"
#include "ml/loaders/PrefetchDataLoader.h"
#include "ml/loaders/PreprocessDataLoader.h"
#include "ml/loaders/RepeatDataLoader.h"
#include "ml/loaders/SampleDataLoader.h"
#include "ml/loaders/ShuffleDataLoader.h"
#include "ml/loaders/SplitDataLoader.h"
#include "ml/readers/DataListReader.h"
#include "ml/readers/FileReader.h"
#include "ml/registration/Registration.h"

#include "ml/fixtures/LoaderTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <map>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// A configuration of every reader and loader by its registered name that creates it over one source of
	/// values (readers: over none), with the files it reads in the folder.
	std::map<std::string, Properties> workingConfigurations(const TempFolder& folder)
	{
		// Both reader configurations below lead to this image, so it has to be on disk before
		// either reader is created.
		writeValueImage(folder.file("a.mha"), 1);
		// The list gives the image by its bare name, while the filesystem entry further down gets
		// the full path.
		Filesystem::File::writeText(folder.file("list.txt"), "#x\na.mha\n");
		std::map<std::string, Properties> c;
		// Giving every loader an entry first means that those without settings below, such as
		// shuffle, split and prefetch, are still found by name and are created from empty
		// properties.
		for (const std::string& name : Registration::loaderNames())
			c[name];
		Properties* column = c["filesystem"].addSubProperties("sources")->addSubProperties("column");
		column->setParam("files", std::vector<std::string>{folder.file("a.mha")});
		column->addSubProperties("mapping")->setParam("0", "x");
		c["datalist"].setParam("path", folder.file("list.txt"));
		c["preprocess"].setParam("exec_phase", "training");
		c["preprocess"].addSubProperties("operation_sequence")->addSubProperties("Pad");
		c["filter"].setParam("filter_function_key", "is_empty");
		// Two tests build these configurations and the registry may still hold the function from
		// the earlier one, so it is registered only when its name is free.
		if (!mapFunctionRegistry().hasItem("registration_test_noop"))
			mapFunctionRegistry().registerItem("registration_test_noop", std::make_unique<MapFunction>([](DataItem&) {}));
		c["map"].setParam("map_function_key", "registration_test_noop");
		c["batch"].setParam("batch_size", 2);
		c["repeat"].setParam("num_epoch_repetitions", 2);
		c["randomize"].setParam("buffer_size", 2);
		c["interleave"].setParam("mode", "Alternate");
		c["interleave"].setParam("reset", "Smallest");
		// Each addSubProperties call returns the block it has just added, so roi_size ends up
		// inside CenterROISampler and not in the sample block itself.
		c["sample"].addSubProperties("sampler_set")->addSubProperties("CenterROISampler")->setParam("roi_size", Eigen::Vector3i(1, 1, 1));
		// The cache is placed inside the temporary folder, so its files stay apart from those of
		// other runs.
		c["disk_cache"].setParam("location", folder.file("cache"));
		return c;
	}

	// Creates a reader or a loader by name. The reader factory is asked first because readers take
	// no sources; a name it does not know goes to the loader factory with one source holding the
	// value 1. The result is null when the factory refuses the configuration.
	std::unique_ptr<DataLoader> createStage(const std::string& name, const Properties& p)
	{
		if (dataReaderFactory().hasType(name))
			return dataReaderFactory().create(name, p);
		// The sources are move-only pointers, which an initialiser list could not hand over, so
		// the vector is filled by push_back and then moved.
		std::vector<std::unique_ptr<DataLoader>> sources;
		sources.push_back(values({1}));
		return dataLoaderFactory().create(name, std::move(sources), p);
	}
} // namespace

// Checks the class behind each registered name, then the lists of names against the factories, and
// last that a taken name cannot be given to another class.
TEST(LoaderRegistration, NamesCreateTheirClasses)
{
	initialisedPlugin();
	TempFolder folder;
	const std::map<std::string, Properties> c = workingConfigurations(folder);
	// The map is const, so a name without a configuration throws in at() instead of being created
	// from an empty one. The stage is a temporary that lives until the end of the full expression,
	// long enough for the cast in each check; a null stage casts to null and fails it.
	const auto create = [&](const std::string& name) { return createStage(name, c.at(name)); };
	EXPECT_TRUE(dynamic_cast<FileReader*>(create("filesystem").get()));
	EXPECT_TRUE(dynamic_cast<DataListReader*>(create("datalist").get()));
	EXPECT_TRUE(dynamic_cast<PreprocessDataLoader*>(create("preprocess").get()));
	EXPECT_TRUE(dynamic_cast<FilterDataLoader*>(create("filter").get()));
	EXPECT_TRUE(dynamic_cast<FilterEmptyElementContentDataLoader*>(create("filter_empty_element_content").get()));
	EXPECT_TRUE(dynamic_cast<MapDataLoader*>(create("map").get()));
	EXPECT_TRUE(dynamic_cast<BatchDataLoader*>(create("batch").get()));
	EXPECT_TRUE(dynamic_cast<RepeatDataLoader*>(create("repeat").get()));
	EXPECT_TRUE(dynamic_cast<RandomizeDataLoader*>(create("randomize").get()));
	EXPECT_TRUE(dynamic_cast<ShuffleDataLoader*>(create("shuffle").get()));
	EXPECT_TRUE(dynamic_cast<InterleaveDataLoader*>(create("interleave").get()));
	EXPECT_TRUE(dynamic_cast<SplitDataLoader*>(create("split").get()));
	EXPECT_TRUE(dynamic_cast<SampleDataLoader*>(create("sample").get()));
	EXPECT_TRUE(dynamic_cast<CacheDataLoader*>(create("cache").get()));
	// Two names share one class: cache and memory_cache both give a CacheDataLoader.
	EXPECT_TRUE(dynamic_cast<CacheDataLoader*>(create("memory_cache").get()));
	EXPECT_TRUE(dynamic_cast<PersistentCacheDataLoader*>(create("disk_cache").get()));
	EXPECT_TRUE(dynamic_cast<PrefetchDataLoader*>(create("prefetch").get()));
	// Vectors compare element by element, so the order counts as well as the names. A new loader
	// has to be added here in its place and, if it cannot start from empty properties, to the
	// configurations above.
	EXPECT_EQ(Registration::loaderNames(),
	          (std::vector<std::string>{"batch", "repeat", "randomize", "shuffle", "map", "filter", "filter_empty_element_content",
	                                    "interleave", "split", "preprocess", "sample", "cache", "memory_cache", "disk_cache", "prefetch"}));
	for (const std::string& name : Registration::readerNames())
		EXPECT_TRUE(dataReaderFactory().hasType(name)) << name;
	for (const std::string& name : Registration::loaderNames())
		EXPECT_TRUE(dataLoaderFactory().hasType(name)) << name;

	// A name taken stays with its first class.
	Log::ScopedCapture capture;
	// Tries to put DataListReader under the name of FileReader. The attempt is logged once and the
	// factory stays as it was, which the creation below shows by still giving a FileReader.
	dataReaderFactory().registerType<DataListReader>("filesystem");
	EXPECT_EQ(capture->count("Skipping type registration: 'filesystem' is already registered"), 1);
	EXPECT_TRUE(dynamic_cast<FileReader*>(create("filesystem").get()));
}

// Creates every stage twice, first from keys that must pass in silence and then with a wrong
// parameter and a wrong block added to the same properties.
TEST(LoaderRegistration, EveryReaderAndLoaderWarnsOfAKeyItDoesNotRead)
{
	initialisedPlugin();
	TempFolder folder;
	std::map<std::string, Properties> configurations = workingConfigurations(folder);
	// Indexing adds an empty entry for a reader that has none yet and leaves the existing ones
	// alone, so a reader registered later is covered too.
	for (const std::string& name : Registration::readerNames())
		configurations[name];
	// The properties are bound by reference and keep what is added, so the second creation sees
	// the valid keys as well as the misspelt ones.
	for (auto& [name, p] : configurations)
	{
		SCOPED_TRACE(name);
		// Its own keys, and those of every stage of a pipeline, pass without a word.
		p.setParam("phase", "training");
		p.setParam("output", "out");
		{
			// This capture ends with its block, so the second one starts without the messages of
			// the first creation.
			Log::ScopedCapture capture(Log::Warning);
			const auto made = createStage(name, p);
			ASSERT_TRUE(made);
			// The streamed text is evaluated only when the check fails, and then at least one
			// entry exists, so front() is not called on an empty list.
			EXPECT_FALSE(capture->contains("was specified but not used")) << capture->entries().front().message;
		}
		// A misspelt key or block is named, under the loader's own category.
		p.setParam("shufle", true);
		p.addSubProperties("mappng")->setParam("0", "x");
		Log::ScopedCapture capture(Log::Warning);
		const auto made = createStage(name, p);
		ASSERT_TRUE(made);
		for (const char* key : {"shufle", "mappng"})
		{
			// The sample loader's unknown parameter is reported in the words of an operation, but
			// its unknown block in those of a loader. For sample, shufle therefore expects "of the
			// operation." and mappng "of the loader."; the other stages expect "loader" for both.
			const std::string kind = name == "sample" && std::string(key) == "shufle" ? "operation" : "loader";
			EXPECT_EQ(capture->count("Parameter '" + std::string(key) + "' was specified but not used during the configuration of the " + kind + "."), 1)
			    << key;
		}
		// One of the two sample warnings speaks of an operation, so its first entry is not held to
		// the loader's category.
		if (name != "sample")
		{
			EXPECT_EQ(capture->entries().front().category, "ML." + made->name());
		}
	}
}

TEST(LoaderRegistration, FailedCreationsNameTheClass)
{
	initialisedPlugin();
	// The overlap equals the batch size, the smallest value that breaks the rule: with a batch
	// size of 2, an overlap of 1 is still less and 2 is not.
	Properties overlapping;
	overlapping.setParam("batch_size", 2);
	overlapping.setParam("overlap", 2);
	const struct
	{
		const char* name;
		// Number of sources handed over. The cache rows use 0 and 2 to miss the single source it
		// needs from both sides.
		int sources;
		Cardinality cardinality;
		Properties properties;
		// The message carries the class name and not the registered one, so the memory_cache row
		// expects CacheDataLoader.
		std::string message;
	} rows[] = {
	    {"batch", 1, Cardinality::Finite, overlapping,
	     "Failed to create BatchDataLoader (Overlap must be less than the batch size.)"},
	    {"cache", 0, Cardinality::Finite, Properties(), "Failed to create CacheDataLoader (No source dataloader set)"},
	    {"memory_cache", 2, Cardinality::Finite, Properties(),
	     "Failed to create CacheDataLoader (Expected single dataloader in source, found multiple)"},
	    {"cache", 1, Cardinality::Infinite, Properties(),
	     "Failed to create CacheDataLoader (Cannot use the memory cache on a dataset with an infinite size)"},
	    {"disk_cache", 1, Cardinality::Infinite, Properties(),
	     "Failed to create PersistentCacheDataLoader (Cannot use the persistent cache on a dataset with an infinite size)"},
	};
	for (const auto& r : rows)
	{
		std::vector<std::unique_ptr<DataLoader>> sources;
		for (int i = 0; i < r.sources; ++i)
			sources.push_back(std::make_unique<CardinalityLoader>(values({1}), r.cardinality));
		Log::ScopedCapture capture;
		// A failed creation returns null and logs its reason; no exception reaches the caller.
		EXPECT_FALSE(dataLoaderFactory().create(r.name, std::move(sources), r.properties)) << r.name;
		// The factory takes the sources over even when it fails, so a caller cannot use them for
		// another attempt.
		EXPECT_TRUE(sources.empty());
		EXPECT_TRUE(capture->contains(r.message, Log::Error)) << r.message;
	}
}

// A predicate returns true for an item that stays, although its name describes the items that go:
// is_empty gives false for an empty item.
TEST(LoaderRegistration, PredicatesStateWhatTheyRemove)
{
	initialisedPlugin();
	const struct
	{
		const char* name;
		bool keepsEmpty;
		bool keepsZeroImage;
	} rows[] = {{"is_empty", false, true}, {"has_zero_input_image", true, false}, {"has_zero_target_image", true, true}};
	// The zero image is refused by has_zero_input_image but kept by has_zero_target_image, which
	// shows that the two look at different parts of the item.
	DataItem zero = valueItem(0);
	for (const auto& r : rows)
	{
		// The registry hands out a pointer, which is null for an unknown name, so it is asserted
		// before it is called.
		const FilterFunction* predicate = filterFunctionRegistry().getItem(r.name);
		ASSERT_TRUE(predicate) << r.name;
		EXPECT_EQ((*predicate)(DataItem()), r.keepsEmpty) << r.name;
		EXPECT_EQ((*predicate)(zero), r.keepsZeroImage) << r.name;
	}
	EXPECT_EQ(Registration::predicateNames(), (std::vector<std::string>{"is_empty", "has_zero_input_image", "has_zero_target_image"}));
}
