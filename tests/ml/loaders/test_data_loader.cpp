/*
 * Exercises the DataLoader base class on small chains and trees built from a pass-through
 * decorator over an in-memory reader. Calls made on the top loader (reset, reinit, seeding,
 * verbosity, configuration) are followed down to the sources, either through a call log the
 * loaders share or through raw pointers into the chain. Later tests cover single-source access,
 * the check for native operations, the Mermaid dump and the descriptions of registered loaders.
 * The tests that look up names in the registration initialise the plugin first.
 */
#include "ml/fixtures/LoaderTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "ml/loaders/DataLoader.h"
#include "ml/registration/Registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// A decorator passing its first source's items on and recording its reset calls.
	class PassLoader : public DataLoader
	{
	public:
		// Loaders given the same calls vector write into one log, so the order between loaders can
		// be checked as well as the calls themselves. Without it nothing is recorded.
		PassLoader(std::string name, std::vector<std::unique_ptr<DataLoader>> sources, bool verbose = false,
		           std::shared_ptr<std::vector<std::string>> calls = nullptr)
		    : DataLoader(std::move(name), std::move(sources), verbose)
		    , m_calls(std::move(calls))
		{
		}
		// Takes the base class's single-source constructor, which throws on a null source; the
		// vector constructor above accepts an empty list.
		PassLoader(std::string name, std::unique_ptr<DataLoader> source, bool verbose = false)
		    : DataLoader(std::move(name), std::move(source), verbose)
		{
		}

		// singleUnderlyingLoader() throws unless there is exactly one source. A PassLoader over
		// two sources can therefore be built, reset and asked for its cardinality, but next() on
		// it fails.
		std::optional<DataItem> next() override { return singleUnderlyingLoader()->next(); }
		std::optional<uint64_t> size() const override { return singleUnderlyingLoader()->size(); }
		void reset() override
		{
			// Recorded before the base class forwards the reset, so this loader's entry stands
			// ahead of those of its sources.
			if (m_calls)
				m_calls->push_back("reset " + name());
			DataLoader::reset();
		}

		using DataLoader::extractDataloader;
		using DataLoader::generator;
		using DataLoader::setOwnCardinality;

	private:
		std::shared_ptr<std::vector<std::string>> m_calls;
	};

	// The vector is filled by push_back because a braced initialiser list would have to copy the
	// unique_ptrs. A null second loader is left out, so list(x) gives one source and not two.
	std::vector<std::unique_ptr<DataLoader>> list(std::unique_ptr<DataLoader> a, std::unique_ptr<DataLoader> b = nullptr)
	{
		std::vector<std::unique_ptr<DataLoader>> out;
		out.push_back(std::move(a));
		if (b)
			out.push_back(std::move(b));
		return out;
	}

	/// reader ← middle ← top, with the middle and top loaders handed out for inspection.
	struct Chain
	{
		std::unique_ptr<PassLoader> top;
		// Both raw pointers are non-owning: ownership runs from top through the sources, so they
		// stay valid only while the loader they point to is held by the chain or by whoever
		// extracted it.
		PassLoader* middle = nullptr;
		ValueReader* reader = nullptr;
	};

	Chain chainOfThree(bool verbose = false)
	{
		Chain c;
		auto reader = values({1, 2});
		// The pointer has to be taken before the move into the next loader, which leaves the local
		// unique_ptr null. The same holds for middle below.
		c.reader = reader.get();
		auto middle = std::make_unique<PassLoader>("middle", std::move(reader), verbose);
		c.middle = middle.get();
		c.top = std::make_unique<PassLoader>("top", std::move(middle), verbose);
		return c;
	}
} // namespace

TEST(DataLoader, CardinalityCombinesToTheWeakerPromise)
{
	using C = Cardinality;
	const struct
	{
		// These are operands of Cardinality's own && operator, which yields a Cardinality and not
		// a bool. Infinite outweighs Unknown, and Unknown outweighs Finite, on whichever side they
		// stand.
		C a, b, expected;
	} rows[] = {{C::Finite, C::Finite, C::Finite},
	            {C::Unknown, C::Finite, C::Unknown},
	            {C::Finite, C::Unknown, C::Unknown},
	            {C::Infinite, C::Unknown, C::Infinite},
	            {C::Finite, C::Infinite, C::Infinite}};
	for (const auto& r : rows)
		EXPECT_EQ(r.a && r.b, r.expected);

	auto unknown = values({});
	unknown->setOwnCardinality(C::Unknown); // a reader always reports finite
	EXPECT_EQ(unknown->cardinality(), C::Finite);
	auto infinite = std::make_unique<PassLoader>("infinite", values({}));
	infinite->setOwnCardinality(C::Infinite);
	auto maybe = std::make_unique<PassLoader>("maybe", values({}));
	maybe->setOwnCardinality(C::Unknown);
	// The sources report Unknown and Infinite, and top sets nothing of its own, so the Infinite
	// result can only have come from combining the sources.
	PassLoader top("top", list(std::move(maybe), std::move(infinite)));
	EXPECT_EQ(top.cardinality(), C::Infinite);
	EXPECT_EQ(PassLoader("alone", list(values({}))).cardinality(), C::Finite);
}

TEST(DataLoader, ResetAndReinitReachTheSourcesInOrder)
{
	auto calls = std::make_shared<std::vector<std::string>>();
	auto a = std::make_unique<ValueReader>(std::vector<float>{1}, "a", calls);
	auto b = std::make_unique<ValueReader>(std::vector<float>{2}, "b", calls);
	// The two readers and the top loader share one log, which makes the order across all three
	// visible.
	PassLoader top("top", list(std::move(a), std::move(b)), false, calls);
	top.reset();
	EXPECT_EQ(*calls, (std::vector<std::string>{"reset top", "reset a", "reset b"}));
	calls->clear();
	// reinit: the sources' reinit (each resets itself), then this loader's own reset, which resets them again.
	top.reinit();
	EXPECT_EQ(*calls, (std::vector<std::string>{"reinit a", "reset a", "reinit b", "reset b", "reset top", "reset a", "reset b"}));
}

TEST(DataLoader, SeedsReachTheChainButTheSeedKeyOnlyItsLoader)
{
	// Generators are compared by engine state, so equality means the same seed and the same number
	// of draws since seeding.
	const Random::Generator seven(7);
	Chain c = chainOfThree();
	// The seed goes down unchanged: the loaders of the chain end up in the same state as a
	// generator seeded with 7, with no value derived per level.
	c.top->setRandomSeed(7);
	for (const auto* g : {&c.top->generator(), &c.middle->generator(), &c.reader->generator()})
		EXPECT_EQ(g->engine(), seven.engine());

	// A fresh chain is needed here, because in the first one the middle and reader generators
	// already hold seed 7 and the inequality checks below would fail.
	Chain d = chainOfThree();
	Properties p;
	p.setParam("seed", 7);
	d.top->configure(&p);
	EXPECT_EQ(d.top->generator().engine(), seven.engine());
	EXPECT_NE(d.middle->generator().engine(), seven.engine());
	EXPECT_NE(d.reader->generator().engine(), seven.engine());

	// The seeds are those of the generators' 32-bit range, as for operations: nothing else is wrapped or dropped.
	p.setParam("seed", 4294967295LL);
	d.top->configure(&p);
	// 4294967295 is 0xffffffff, the highest seed accepted.
	EXPECT_EQ(d.top->generator().engine(), Random::Generator(0xffffffffULL).engine());
	// One below the range, one above it, a fraction, an exponent form and a word. "1e3" is refused
	// although its value, 1000, is whole and in range.
	for (const char* text : {"-1", "4294967296", "1.5", "1e3", "x"})
	{
		Properties refused;
		refused.setParam("seed", std::string(text));
		try
		{
			d.top->configure(&refused);
			ADD_FAILURE() << text << " was taken as a seed";
		}
		catch (const ParamException& e)
		{
			EXPECT_EQ(std::string(e.what()), std::string("the seed must be a whole number from 0 to 4294967295, got '") + text + "'");
		}
		// A refused seed leaves the generator as the last accepted one set it.
		EXPECT_EQ(d.top->generator().engine(), Random::Generator(0xffffffffULL).engine()) << text;
	}
}

TEST(DataLoader, VerboseReachesTheSubtreeOnChangeOnly)
{
	Chain built = chainOfThree(true);
	EXPECT_TRUE(built.top->verbose());
	EXPECT_TRUE(built.middle->verbose());
	EXPECT_FALSE(built.reader->verbose()); // the middle loader was built verbose, the reader below it was not

	Chain c = chainOfThree();
	Properties p;
	p.setParam("verbose", true);
	// The three loaders start quiet, so the switch is a change at each level and travels down to
	// the reader.
	c.top->configure(&p);
	EXPECT_TRUE(c.middle->verbose());
	EXPECT_TRUE(c.reader->verbose());
	c.top->setVerbose(false);
	EXPECT_FALSE(c.reader->verbose());
}

TEST(DataLoader, ConfigureNameAndParameterErrors)
{
	Chain c = chainOfThree();
	// Called twice with null: this line checks the exception type, the block below its text.
	EXPECT_THROW(c.top->configure(nullptr), DataLoaderException);
	try
	{
		c.top->configure(nullptr);
	}
	catch (const DataLoaderException& e)
	{
		EXPECT_STREQ(e.what(), "Invalid properties.");
	}

	Log::ScopedCapture capture;
	Properties bad;
	// The new name comes together with a bad "verbose", so the log category shows which name was
	// in force when the error was reported.
	bad.setParam("name", "renamed");
	bad.setParam("verbose", "maybe");
	EXPECT_THROW(c.top->configure(&bad), ParamException);
	// The parameter error is reported under the name the loader had before this call.
	ASSERT_FALSE(capture->entries().empty());
	EXPECT_EQ(capture->entries().back().category, "ML.top");
	EXPECT_EQ(capture->entries().back().message,
	          "Parameter 'verbose' could not be parsed, please check the syntax: 'maybe' is not a boolean (true or false)");

	Properties rename;
	rename.setParam("name", "renamed");
	c.top->configure(&rename);
	EXPECT_EQ(c.top->name(), "renamed");
	// "name" and "seed" are not parameters: configuration() writes "verbose" only.
	Properties written;
	c.top->configuration(&written);
	// The loader was given a name and a seed-free configuration, yet only "verbose" is written
	// back, so a round trip through configuration() does not carry the name.
	EXPECT_EQ(written.paramNames(), std::vector<std::string>{"verbose"});
}

TEST(DataLoader, SingleSourceAccessAndExtraction)
{
	// Turns a call into the text of its DataLoaderException. A call that does not throw gives "no
	// exception", which fails the comparison, and other exception types pass through.
	auto message = [](auto&& call)
	{
		try
		{
			call();
		}
		catch (const DataLoaderException& e)
		{
			return std::string(e.what());
		}
		return std::string("no exception");
	};
	EXPECT_EQ(message([] { PassLoader("p", std::unique_ptr<DataLoader>()); }), "Loader must not be nullptr.");

	// An empty source list is accepted on construction; the error comes only when the source is
	// asked for.
	PassLoader none("none", std::vector<std::unique_ptr<DataLoader>>{});
	EXPECT_EQ(message([&] { none.singleUnderlyingLoader(); }), "No source dataloader set");
	EXPECT_EQ(message([&] { none.extractDataloader(); }), "No source dataloader set");
	PassLoader two("two", list(values({}), values({})));
	EXPECT_EQ(message([&] { two.next(); }), "Expected single dataloader in source, found multiple");
	EXPECT_EQ(message([&] { two.extractDataloader(); }), "Expected single dataloader in source, found multiple");

	Chain c = chainOfThree();
	std::unique_ptr<DataLoader> middle = c.top->extractDataloader();
	// Extraction hands over the very same object, so c.middle stays valid, now owned by the local
	// variable, and top is left without sources.
	EXPECT_EQ(middle.get(), c.middle);
	EXPECT_TRUE(c.top->sources().empty());
}

TEST(DataLoader, NativeOperationCheck)
{
	ML::TestSupport::initialisedPlugin();
	EXPECT_FALSE(isPythonOperationUsed({}));
	EXPECT_FALSE(isPythonOperationUsed({"Pad", "CropOperation", "PadDims"}));
	// The first name not found is the one reported, with its "Operation" ending removed;
	// "NotThereEither" after it is not mentioned.
	EXPECT_EQ(isPythonOperationUsed({"Pad", "MyScriptedOperation", "NotThereEither"}), std::string("MyScripted"));
	// One ending is removed and no more. If the removal were repeated, this would become "Pad",
	// which is a known operation, and nothing would be reported.
	EXPECT_EQ(isPythonOperationUsed({"PadOperationOperation"}), std::string("PadOperation"));
}

TEST(DataLoader, MermaidDumpOfChainsAndTrees)
{
	Chain c = chainOfThree();
	std::ostringstream chain;
	debugMermaidOutput(*c.top, chain);
	// Numbers are handed out as the edges are written, starting with 0 for the loader passed in.
	EXPECT_EQ(chain.str(), "graph LR\n   DL_0(top)\n   DL_1 --> DL_0\n   DL_1(middle)\n   DL_2 --> DL_1\n   DL_2(ValueReader)\n");

	// Both edges first, then the last source's subtree.
	auto a = std::make_unique<PassLoader>("A", values({}));
	auto b = std::make_unique<ValueReader>(std::vector<float>{}, "B");
	PassLoader top("T", list(std::move(a), std::move(b)));
	std::ostringstream tree;
	debugMermaidOutput(top, tree);
	// A and B get 1 and 2 with the edges. B's subtree is written first and has no sources, so the
	// reader under A becomes 3.
	EXPECT_EQ(tree.str(), "graph LR\n   DL_0(T)\n   DL_1 --> DL_0\n   DL_2 --> DL_0\n   DL_2(B)\n   DL_1(A)\n   DL_3 --> DL_1\n"
	                      "   DL_3(ValueReader)\n");
}

TEST(DataLoader, EveryReaderAndLoaderIsDescribedWithoutAConfiguration)
{
	initialisedPlugin();
	// Described from nothing, they touch nothing: the disk cache makes no folder where it runs.
	namespace fs = std::filesystem;
	const fs::path before = fs::current_path();
	// The process id keeps test processes that run at the same time out of each other's folder,
	// which must be empty at the end.
	const fs::path folder = fs::temp_directory_path() / ("describe-loaders-" + std::to_string(::getpid()));
	fs::create_directories(folder);
	// The working directory belongs to the whole process, so a relative path used by a loader
	// would land in this folder. It is set back before the folder is removed.
	fs::current_path(folder);
	for (const bool reader : {true, false})
		for (const std::string& name : reader ? Registration::readerNames() : Registration::loaderNames())
		{
			SCOPED_TRACE(name);
			const std::optional<std::vector<ParameterDescription>> keys = DataLoader::describe(name, reader);
			ASSERT_TRUE(keys.has_value());
			std::vector<std::string> names;
			for (const ParameterDescription& k : *keys)
				names.push_back(k.key);
			// The base class keys must appear for readers and loaders alike, "name" and "seed"
			// included, although configuration() does not write those two.
			for (const char* base : {"verbose", "name", "seed"})
				EXPECT_NE(std::find(names.begin(), names.end(), base), names.end()) << base;
		}
	fs::current_path(before);
	EXPECT_TRUE(fs::is_empty(folder));
	fs::remove_all(folder);
	// The required keys are marked, those the loader reads itself included.
	const auto required = [](const std::string& name, bool reader)
	{
		std::vector<std::string> out;
		// An unknown name gives an empty optional, and value() then throws, so a mistyped name
		// cannot pass as a loader without required keys.
		const std::optional<std::vector<ParameterDescription>> keys = DataLoader::describe(name, reader);
		for (const ParameterDescription& k : keys.value())
			if (k.required)
				out.push_back(k.key);
		return out;
	};
	EXPECT_EQ(required("batch", false), (std::vector<std::string>{"batch_size"}));
	EXPECT_EQ(required("preprocess", false), (std::vector<std::string>{"operation_sequence"}));
	EXPECT_EQ(required("datalist", true), (std::vector<std::string>{"path"}));
	EXPECT_FALSE(DataLoader::describe("nothing", false).has_value());
}
