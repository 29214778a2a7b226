/*
 * Checks how a Dataset grows its chain of loaders: by fluent calls that wrap the current head, and
 * by buildPipeline(), which connects named stages through their inputs and outputs. The helpers
 * read the result back as a list of names or a Mermaid chart, and draining the head shows which
 * items come out. A step that fails must leave the earlier chain in place and ready for an epoch.
 * The fixture writes the images and the data list that the reader stages open, and draining uses
 * up an epoch, so a chain is reset before it is read again.
 */
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "ml/loaders/BatchDataLoader.h"
#include "ml/loaders/CacheDataLoader.h"
#include "ml/loaders/Dataset.h"
#include "ml/loaders/InterleaveDataLoader.h"
#include "ml/loaders/PrefetchDataLoader.h"
#include "ml/loaders/PreprocessDataLoader.h"
#include "ml/loaders/SampleDataLoader.h"
#include "ml/readers/FileReader.h"
#include "ml/samplers/CenterROISampler.h"
#include "ml/support/PropertiesYAML.h"

#include "ml/fixtures/LoaderTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// The chain as the Mermaid dump writes it, one line per loader or edge.
	std::string chart(const Dataset& dataset)
	{
		std::ostringstream out;
		// A Dataset without loaders gives an empty string, not a chart without nodes.
		if (dataset.head())
			debugMermaidOutput(*dataset.head(), out);
		return out.str();
	}

	/// Loader names from the head down a single chain (inner loaders included).
	std::vector<std::string> names(const Dataset& dataset)
	{
		std::vector<std::string> out;
		// Only the first source is followed, so further branches of an interleave do not show up
		// here; the tests on such graphs use chart() or sources() instead.
		for (const DataLoader* l = dataset.head(); l; l = l->sources().empty() ? nullptr : l->sources().front().get())
			out.push_back(l->name());
		return out;
	}

	// By default a stage takes part in every phase and names neither inputs nor output, which
	// leaves the wiring to buildPipeline().
	DataLoaderSpecs stage(const std::string& name, Properties properties = Properties(), Phase phase = Phase::Always,
	                      std::vector<std::string> inputs = {}, std::string output = {})
	{
		DataLoaderSpecs s;
		s.name = name;
		s.properties = std::move(properties);
		s.phase = phase;
		s.inputs = std::move(inputs);
		s.output = std::move(output);
		return s;
	}

	Properties batchOf(int size)
	{
		Properties p;
		p.setParam("batch_size", size);
		return p;
	}

	class DatasetTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// Stages are looked up by their registered names, so the plugin has to be initialised
			// before a pipeline is built.
			initialisedPlugin();
			writeValueImages(folder, "v", 4);
			// The list names only the first two of the four images, so the data list reader runs
			// out before the file reader does. The interleave test relies on this.
			Filesystem::File::writeText(folder.file("list.txt"), "#x\nv0.mha\nv1.mha\n");
		}

		/// A file reader over v0..v3.
		Properties filesystem() const
		{
			Properties p;
			Properties* column = p.addSubProperties("sources")->addSubProperties("column");
			std::vector<std::string> files;
			for (int i = 0; i < 4; ++i)
				files.push_back(folder.file("v" + std::to_string(i) + ".mha"));
			column->setParam("files", files);
			column->addSubProperties("mapping")->setParam("0", "x");
			return p;
		}
		/// A data list reader over v0, v1.
		Properties datalist() const
		{
			Properties p;
			p.setParam("path", folder.file("list.txt"));
			return p;
		}

		TempFolder folder;
	};
} // namespace

TEST_F(DatasetTest, FluentWrappersAddTheirLoaders)
{
	Dataset dataset(values(range(6)));
	// These calls add no loader: batch sizes 1 and 0, empty operation lists and, on the next line,
	// empty sampler lists. The chain is still the bare reader afterwards.
	dataset.batch(1)
	    .batch(0)
	    .preprocess(std::vector<Operation::Specs>{}, Phase::Always)
	    .preprocess(std::vector<std::shared_ptr<Operation>>{});
	dataset.sample(std::vector<Operation::Specs>{}, 0).sample(std::vector<std::shared_ptr<ImageROISampler>>{}, std::nullopt, 0);
	EXPECT_EQ(names(dataset), std::vector<std::string>{"ValueReader"});
	dataset.batch(2).split().repeat(2).shuffle(-1, 3).randomize(2, 3).map([](DataItem&) {}).filter([](const DataItem&) { return true; });
	dataset.memoryCache(true, true, 1).prefetch(4, false);
	// The last call is the outermost loader, so the names read in the reverse order of the calls.
	EXPECT_EQ(names(dataset),
	          (std::vector<std::string>{"PrefetchDataLoader", "CacheDataLoader", "FilterDataLoader", "MapDataLoader", "RandomizeDataLoader",
	                                    "ShuffleDataLoader", "RepeatDataLoader", "SplitDataLoader", "BatchDataLoader", "ValueReader"}));
	auto* prefetch = dynamic_cast<PrefetchDataLoader*>(dataset.head());
	ASSERT_TRUE(prefetch);
	EXPECT_EQ(prefetch->prefetchSize(), 4u);
	EXPECT_FALSE(prefetch->syncGl());
	std::vector<float> all;
	// Six values in batches of 2, split again, give 6 items, and repeating doubles them to 12. The
	// map and the filter change nothing.
	while (auto item = dataset.next())
		all.push_back(valueOf(*item));
	// The shuffling stages leave the order open, so the values are compared sorted: each of 0 to 5
	// twice.
	std::sort(all.begin(), all.end());
	EXPECT_EQ(all, (std::vector<float>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));

	// One sampler: that sampler, weight 1, seed 0.
	auto sampler = std::make_shared<CenterROISampler>();
	Dataset sampled(values({1}));
	sampled.sample(sampler);
	// One sample() call adds two loaders, a map loader below the sampling one.
	EXPECT_EQ(names(sampled), (std::vector<std::string>{"SampleDataLoader", "MapDataLoader", "ValueReader"}));
	// A cast to a reference throws std::bad_cast if the head is of another type, so no null check
	// is needed here.
	const auto& chooser = dynamic_cast<const SampleDataLoader&>(*sampled.head()).chooser();
	ASSERT_EQ(chooser.operations().size(), 1u);
	EXPECT_EQ(chooser.operations().front(), sampler);
	EXPECT_EQ(chooser.weights(), std::vector<float>{1.0f});
	EXPECT_EQ(dynamic_cast<const SampleDataLoader&>(*sampled.head()).samplerSelectionSeed(), 0);
}

TEST_F(DatasetTest, AFailingWrapperKeepsTheChain)
{
	Dataset dataset(values(range(3)));
	dataset.map([](DataItem&) {});
	// An overlap of 3 with a batch size of 3 is the smallest refused one, as the overlap must be
	// strictly less.
	EXPECT_EQ(failureOf([&] { dataset.batch(3, false, 3); }), "Overlap must be less than the batch size.");
	EXPECT_EQ(failureOf([&] { dataset.randomize(0); }), "Buffer size must be positive, got: 0");
	EXPECT_EQ(names(dataset), (std::vector<std::string>{"MapDataLoader", "ValueReader"}));
	// Names alone would not show a chain that lost its place, so the items are read through as
	// well.
	EXPECT_EQ(drain(*dataset.head()), range(3));

	// A stage that read items before it failed (an eager cache) leaves the chain at the start of an epoch.
	dataset.reset();
	auto failing = values(range(3));
	// Makes the reader throw partway, after the eager cache has begun to read from it.
	failing->failAt = 2;
	Dataset eager(std::move(failing));
	EXPECT_EQ(failureOf([&] { eager.memoryCache(true, false); }), "broken item");
	// Getting 0, 1 and 2 again, from the first item on, shows that the reader was reset after the
	// failure and that it does not fail a second time.
	EXPECT_EQ(drain(*eager.head()), range(3));

	Dataset empty;
	// With no head there is nothing to wrap, and the new loader's constructor refuses the null
	// source.
	EXPECT_EQ(failureOf([&] { empty.batch(2); }), "Loader must not be nullptr.");
	EXPECT_FALSE(empty.next());
	EXPECT_FALSE(empty.size());
	EXPECT_EQ(empty.cardinality(), Cardinality::Finite);
	Log::ScopedCapture capture;
	// Seeding an empty Dataset is not an error: it logs a warning and has no effect.
	empty.setRandomSeed(1);
	EXPECT_TRUE(capture->contains("The Dataset has no DataLoaders. Setting the random seed has no effect", Log::Warning));
	// An unknown reader name is reported by a false return and a log entry, not by an exception.
	EXPECT_FALSE(empty.read("teleport", Properties()));
	EXPECT_TRUE(capture->contains("teleport is not a registered type."));
}

TEST_F(DatasetTest, VerboseReachesEveryLoaderItBuilds)
{
	Dataset verbose(values(range(4)), true);
	verbose.batch(2).split();
	// The batch and split loaders take the flag from the Dataset, without any key of their own.
	EXPECT_TRUE(verbose.head()->verbose());
	EXPECT_TRUE(verbose.head()->sources().front()->verbose());

	// A stage that says "verbose" false stays quiet (the verbose stages below it were told by their own keys).
	Properties quiet;
	quiet.setParam("verbose", false);
	Dataset built(true);
	built.buildPipeline({stage("filesystem", filesystem()), stage("batch", batchOf(2)), stage("split", quiet)}, Phase::Training);
	// From the head down these are split, batch and the file reader; only the split stage carried
	// its own "verbose" key.
	EXPECT_FALSE(built.head()->verbose());
	EXPECT_TRUE(built.head()->sources().front()->verbose());
	EXPECT_TRUE(built.head()->sources().front()->sources().front()->verbose());

	Dataset read("datalist", datalist(), true);
	ASSERT_TRUE(read.head());
	EXPECT_TRUE(read.head()->verbose());
}

TEST_F(DatasetTest, BuildsGraphsOfStages)
{
	Dataset simple;
	simple.buildPipeline({stage("filesystem", filesystem()), stage("batch", batchOf(2))}, Phase::Training);
	EXPECT_EQ(names(simple), (std::vector<std::string>{"BatchDataLoader", "FileReader"}));
	// Four files in batches of 2 give 2 items.
	EXPECT_EQ(simple.size(), 2u);

	// A stage for training only, built for validation: left out.
	Dataset validation;
	validation.buildPipeline({stage("filesystem", filesystem()), stage("batch", batchOf(2), Phase::Training)}, Phase::Validation);
	// With the batch stage left out, the reader's output is the only one remaining and becomes the
	// head.
	EXPECT_EQ(names(validation), std::vector<std::string>{"FileReader"});

	// Two readers meet in an interleave: its sources in the order of the output names.
	Properties interleave;
	interleave.setParam("mode", "alternate");
	interleave.setParam("reset", "smallest");
	Dataset merged;
	merged.buildPipeline({stage("filesystem", filesystem()), stage("datalist", datalist()), stage("interleave", interleave)},
	                     Phase::Training);
	ASSERT_EQ(merged.head()->sources().size(), 2u);
	// The file reader stage is listed first, yet it comes second, because the sources are sorted
	// by output name and "datalist" sorts before "filesystem".
	EXPECT_EQ(merged.head()->sources()[0]->name(), "DataListReader");
	EXPECT_EQ(merged.head()->sources()[1]->name(), "FileReader");
	// The readers take turns, giving 0, 0, 1, 1. The epoch ends with the shorter one, so v2 and v3
	// are not reached.
	EXPECT_EQ(drain(*merged.head()), (std::vector<float>{0, 0, 1, 1}));

	// Named outputs and inputs: a cache on one branch only.
	Dataset named;
	named.buildPipeline({stage("filesystem", filesystem(), Phase::Always, {}, "files"),
	                     stage("datalist", datalist(), Phase::Always, {}, "list"),
	                     stage("cache", Properties(), Phase::Always, {"files"}, "cached"),
	                     stage("interleave", interleave, Phase::Always, {"list", "cached"})},
	                    Phase::Training);
	// The sources follow the order of the inputs list: the data list reader gets number 1 and the
	// cache number 2, although "cached" would sort before "list".
	EXPECT_EQ(chart(named), "graph LR\n   DL_0(ML::InterleaveDataLoader)\n   DL_1 --> DL_0\n   DL_2 --> DL_0\n   DL_2(CacheDataLoader)\n"
	                        "   DL_3 --> DL_2\n   DL_3(FileReader)\n   DL_1(DataListReader)\n");

	// The pre-processing stage runs for the phase built.
	Properties preprocess;
	// This key belongs to the loader and is separate from the stage's own phase, which is Always
	// here. The stage is therefore built for inference and not left out.
	preprocess.setParam("exec_phase", "training");
	preprocess.addSubProperties("operation_sequence")->addSubProperties("Pad");
	Dataset inference;
	inference.buildPipeline({stage("filesystem", filesystem()), stage("preprocess", preprocess)}, Phase::Inference);
	ASSERT_TRUE(inference.head());
	EXPECT_EQ(names(inference).front(), "PreprocessDataLoader");
}

TEST_F(DatasetTest, BuildFailuresKeepThePreviousPipeline)
{
	Log::ScopedCapture capture;
	// The present chain enters each build as the output "MapDataLoader-0", the name the rows below
	// refer to.
	Dataset dataset(values(range(3)));
	dataset.map([](DataItem&) {});
	// In the first row the reader consumes nothing, so its output and that of the present chain
	// are both left over, which makes 2. The batch stage without properties fails for lack of its
	// required "batch_size". In the consumed input row, batch takes "MapDataLoader-0" and leaves
	// "batch-0", so split finds only that one on offer.
	const struct
	{
		const char* what;
		std::vector<DataLoaderSpecs> specs;
		std::string message;
	} rows[] = {
	    {"two outputs", {stage("filesystem", filesystem())}, "Expected 1 output mapping after buildPipeline is finished, found: 2"},
	    {"unknown stage", {stage("teleport")}, "buildPipeline failed"},
	    {"failing stage", {stage("batch", Properties())}, "buildPipeline failed"},
	    {"consumed input",
	     {stage("batch", batchOf(2), Phase::Always, {"MapDataLoader-0"}), stage("split", Properties(), Phase::Always, {"MapDataLoader-0"})},
	     "Defined input 'MapDataLoader-0' in loader split is not an existing output\nOptions are: [batch-0, ]"},
	    {"taken output",
	     {stage("filesystem", filesystem(), Phase::Always, {}, "MapDataLoader-0")},
	     "Duplicate output mapping: 'MapDataLoader-0'"},
	};
	for (const auto& r : rows)
	{
		// The rows run one after another on the same Dataset, so a chain damaged by one failure
		// would also upset the rows after it.
		EXPECT_EQ(failureOf([&] { dataset.buildPipeline(r.specs, Phase::Training); }), r.message) << r.what;
		EXPECT_EQ(names(dataset), (std::vector<std::string>{"MapDataLoader", "ValueReader"})) << r.what;
		EXPECT_EQ(drain(*dataset.head()), range(3)) << r.what;
		// The drain above used up the epoch, and the next row expects the three items again.
		dataset.reset();
	}
	EXPECT_TRUE(capture->contains("Output name: MapDataLoader-0 "));

	// With nothing present, the list of outputs is empty.
	Dataset empty;
	EXPECT_EQ(failureOf([&] { empty.buildPipeline({stage("batch", batchOf(2), Phase::Always, {"a"})}, Phase::Training); }),
	          "Defined input 'a' in loader batch is not an existing output\nOptions are: []");
	// A failed build on an empty Dataset leaves it empty, with no partly built head.
	EXPECT_FALSE(empty.head());

	// A present chain takes part under its loader's name; a first loader stage without inputs consumes it.
	dataset.buildPipeline({stage("batch", batchOf(2))}, Phase::Training);
	// This build succeeds on the Dataset that went through all the failed ones, and it wraps the
	// old chain instead of replacing it.
	EXPECT_EQ(names(dataset), (std::vector<std::string>{"BatchDataLoader", "MapDataLoader", "ValueReader"}));
	EXPECT_EQ(chart(dataset),
	          "graph LR\n   DL_0(BatchDataLoader)\n   DL_1 --> DL_0\n   DL_1(MapDataLoader)\n   DL_2 --> DL_1\n   DL_2(ValueReader)\n");
}

TEST_F(DatasetTest, StagesFromAndToProperties)
{
	const std::unique_ptr<Properties> file = PropertiesYAML::createFromString("- filesystem:\n"
	                                                                          "    output: files\n"
	                                                                          "- batch:\n"
	                                                                          "    batch_size: 2\n"
	                                                                          "    phase: training validation\n"
	                                                                          "    inputs: [files]\n");
	ASSERT_TRUE(file);
	const std::vector<DataLoaderSpecs> specs = Dataset::propertyListToDataLoaderSpecs(file->subProperties());
	ASSERT_EQ(specs.size(), 2u);
	EXPECT_EQ(specs[0].name, "filesystem");
	EXPECT_EQ(specs[0].output, "files");
	// The first block has no "phase", which reads as Always.
	EXPECT_EQ(specs[0].phase, Phase::Always);
	// Several phases may stand in one text, separated by spaces and in lower case, and are
	// combined as flags.
	EXPECT_EQ(specs[1].phase, Phase::Training | Phase::Validation);
	EXPECT_EQ(specs[1].inputs, std::vector<std::string>{"files"});

	const auto list = Dataset::dataLoaderSpecsToPropertyList(specs);
	// These pointers are borrowed from list, which has to stay alive while they are read.
	std::vector<Properties*> pointers;
	for (const auto& p : list)
		pointers.push_back(p.get());
	// Writing the stages out and reading them again must give the same name, phase, inputs and
	// output.
	const std::vector<DataLoaderSpecs> again = Dataset::propertyListToDataLoaderSpecs(pointers);
	ASSERT_EQ(again.size(), 2u);
	for (size_t i = 0; i < 2; ++i)
	{
		EXPECT_EQ(again[i].name, specs[i].name);
		EXPECT_EQ(again[i].phase, specs[i].phase);
		EXPECT_EQ(again[i].inputs, specs[i].inputs);
		EXPECT_EQ(again[i].output, specs[i].output);
		// The phase is written out for both stages, even for the first, whose source text had
		// none; its text is "Always", as checked below.
		EXPECT_TRUE(again[i].properties.contains("phase"));
	}
	EXPECT_EQ(list[0]->paramText("phase"), "Always");

	// A named block is one stage in every phase, whatever its "phase" says; an unnamed one lists stages.
	Properties named("batch");
	named.setParam("phase", "training");
	const auto single = Dataset::propertyToDataLoaderSpecs(named);
	// The block is itself the stage, here named "batch", so its own properties are not searched
	// for further stages.
	ASSERT_EQ(single.size(), 1u);
	EXPECT_EQ(single[0].phase, Phase::Always);
	EXPECT_EQ(Dataset::propertyToDataLoaderSpecs(*file).size(), 2u);
	Properties badPhase("batch");
	badPhase.setParam("phase", "sometimes");
	// Only the refused word is looked for, which leaves the rest of the message free to change.
	EXPECT_NE(failureOf([&] { Dataset::propertyListToDataLoaderSpecs({&badPhase}); }).find("sometimes"), std::string::npos);
}

TEST_F(DatasetTest, SeededPipelinesGiveTheSameItemsOnEveryRunAndThreadCount)
{
	// Shuffling, randomising, interleaving and caching stages, with the work spread over 1 or 4 threads.
	writeValueImages(folder, "w", 6, 100);
	// Six images, which together with the four of the fixture make the 10 items of an epoch.
	Filesystem::File::writeText(folder.file("others.txt"), "#x\nw0.mha\nw1.mha\nw2.mha\nw3.mha\nw4.mha\nw5.mha\n");
	// Builds a whole new Dataset per call, so runs share no state other than the files on disk,
	// and returns the values of four epochs in the order they came.
	const auto run = [&](int threads)
	{
		Properties interleave;
		interleave.setParam("mode", "proportional");
		interleave.setParam("reset", "fixed");
		Properties others;
		others.setParam("path", folder.file("others.txt"));
		Dataset dataset;
		dataset.buildPipeline({stage("filesystem", filesystem()), stage("datalist", others), stage("interleave", interleave)},
		                      Phase::Training);
		// The thread count goes to the map and the cache, the two stages whose work is spread out;
		// the result must not depend on which thread finishes first.
		dataset.map([](DataItem&) {}, threads).memoryCache(true, true, 1, true, threads).shuffle(4).randomize(3).batch(2, true).prefetch(3);
		// Seeding comes after the last wrapper, since the seed is handed to the loaders present at
		// that moment.
		dataset.setRandomSeed(21);
		std::vector<std::vector<float>> epochs;
		for (int epoch = 0; epoch < 4; ++epoch)
		{
			std::vector<float> items;
			// Batches are flattened into their frames, so the comparison covers the order of the
			// values within and across batches.
			while (auto item = dataset.next())
				for (float v : frameValues(*item))
					items.push_back(v);
			epochs.push_back(items);
			dataset.reset();
		}
		return epochs;
	};
	const auto first = run(1);
	EXPECT_EQ(first.front().size(), 10u);
	// A reset starts a new epoch with a new order; it does not replay the one before, although the
	// seed was set only once.
	EXPECT_NE(first[1], first[2]);
	// Differences caused by thread timing may show up only now and then, so both thread counts are
	// tried several times against the first run.
	for (int repeat = 0; repeat < 3; ++repeat)
	{
		EXPECT_EQ(run(1), first);
		EXPECT_EQ(run(4), first);
	}
}
