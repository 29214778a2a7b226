/*
 * Checks the order in which InterleaveDataLoader mixes its sources and where an epoch ends.
 * sourcesOf() numbers the items by source, so a drained stream shows which source each item came
 * from and whether that source was restarted. The mode picks the next source, the reset criterion
 * decides what a dry source means, and size() has to predict the length that drain() then finds.
 */
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "ml/loaders/InterleaveDataLoader.h"

#include "ml/fixtures/LoaderTestUtils.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// Sources whose items are numbered by source: source k gives 10·(k+1) + 1, 10·(k+1) + 2, ...
	std::vector<std::unique_ptr<DataLoader>> sourcesOf(const std::vector<int>& sizes)
	{
		std::vector<std::unique_ptr<DataLoader>> sources;
		for (size_t k = 0; k < sizes.size(); ++k)
		{
			std::vector<float> v;
			// A size of 0 gives an empty source. Sizes must stay at 10 or below: an eleventh item
			// of source 0 would be 21, the first of source 1.
			for (int i = 1; i <= sizes[k]; ++i)
				v.push_back(float(10 * (k + 1) + i));
			sources.push_back(values(v));
		}
		return sources;
	}

	using Mode = InterleaveMode;
	using Reset = ResetCriterion;
} // namespace

// Smallest ends when the source whose turn it is has run dry: with 3 and 2 items that is after 13.
// Largest restarts a dry source until each has run dry once: with 2 and 3 items source 0 starts
// over at 11, and the epoch ends after 12, when source 1 is found dry. The proportional rows give
// each item once, 2 + 4 = 6 and 1 + 1 + 5 = 7.
TEST(InterleaveDataLoader, StreamsAndSizes)
{
	// Worked by hand; a = source 0 (11, 12, ...), b = source 1 (21, 22, ...). size() is what an epoch yields,
	// whichever source comes first.
	const struct
	{
		const char* what;
		std::vector<int> sizes;
		Mode mode;
		Reset reset;
		std::vector<float> expected;
	} rows[] = {
	    {"alternate smallest a2 b3", {2, 3}, Mode::Alternate, Reset::Smallest, {11, 21, 12, 22}},
	    {"alternate smallest b3 a2", {3, 2}, Mode::Alternate, Reset::Smallest, {11, 21, 12, 22, 13}},
	    {"alternate largest b3 a2", {3, 2}, Mode::Alternate, Reset::Largest, {11, 21, 12, 22, 13, 21}},
	    {"alternate largest a2 b3", {2, 3}, Mode::Alternate, Reset::Largest, {11, 21, 12, 22, 11, 23, 12}},
	    {"alternate largest, one source", {2}, Mode::Alternate, Reset::Largest, {11, 12}},
	    {"proportional a2 b4", {2, 4}, Mode::Proportional, Reset::Fixed, {11, 21, 22, 23, 12, 24}},
	    {"proportional three", {1, 1, 5}, Mode::Proportional, Reset::Smallest, {11, 21, 31, 32, 33, 34, 35}},
	};
	for (const auto& r : rows)
	{
		InterleaveDataLoader loader(sourcesOf(r.sizes), r.mode, r.reset);
		// Asked before anything is pulled, so the size is a prediction and not a count.
		EXPECT_EQ(loader.size(), uint64_t(r.expected.size())) << r.what;
		EXPECT_EQ(drain(loader), r.expected) << r.what;
		// The second epoch may differ from the first, so its size is compared with its own length.
		loader.reset();
		EXPECT_EQ(loader.size(), uint64_t(drain(loader).size())) << r.what << ", second epoch";
	}
}

TEST(InterleaveDataLoader, FixedEpochsKeepTheSourcesGoing)
{
	// An epoch is five items, whatever the sources hold. The second one goes on with source 1 at
	// 23, because both the turn and the places in the sources carry over.
	InterleaveDataLoader loader(sourcesOf({2, 3}), Mode::Alternate, Reset::Fixed, 5);
	EXPECT_EQ(loader.size(), 5u);
	EXPECT_EQ(drain(loader), (std::vector<float>{11, 21, 12, 22, 11}));
	loader.reset(); // ignored: the sources keep their places
	EXPECT_EQ(drain(loader), (std::vector<float>{23, 12, 21, 11, 22}));
	// Fixed has no natural end, so leaving out the epoch size is an error at construction.
	EXPECT_EQ(failureOf([] { InterleaveDataLoader(sourcesOf({1}), Mode::Alternate, Reset::Fixed); }),
	          "BalanceFixed needs epoch_size to be set");
	EXPECT_EQ(failureOf([] { InterleaveDataLoader(sourcesOf({1}), InterleaveMode::Unknown, Reset::Fixed); }),
	          "InterleaveMode is not valid");
}

TEST(InterleaveDataLoader, ASourceEmptyAfterItsRestartEndsTheEpoch)
{
	for (const Reset reset : {Reset::Largest, Reset::Fixed})
	{
		InterleaveDataLoader loader(sourcesOf({2, 0}), Mode::Alternate, reset, 10);
		// Before, the empty source was asked again and again within one call.
		EXPECT_EQ(drain(loader), (std::vector<float>{11})) << int(reset);
		// Source 0 gives 11, then source 1 is dry even after its restart. Largest can foresee that
		// single item, while Fixed gives no size here although an epoch size of 10 was passed.
		EXPECT_EQ(loader.size(), reset == Reset::Largest ? std::optional<uint64_t>(1) : std::nullopt);
	}
	InterleaveDataLoader smallest(sourcesOf({2, 0}), Mode::Alternate, Reset::Smallest);
	EXPECT_EQ(drain(smallest), (std::vector<float>{11}));
	EXPECT_EQ(smallest.size(), 1u);
}

TEST(InterleaveDataLoader, ProportionalNeedsSizesAndLosesNoItem)
{
	std::vector<std::unique_ptr<DataLoader>> sources = sourcesOf({2});
	auto unsized = values({21, 22});
	unsized->hideSize = true;
	// Kept so that the size can be shown again after the loader has taken over the source.
	ValueReader* raw = unsized.get();
	sources.push_back(std::move(unsized));
	InterleaveDataLoader loader(std::move(sources), Mode::Proportional, Reset::Fixed);
	EXPECT_FALSE(loader.size());
	// The sizes are checked before the item is taken: the source keeps it.
	EXPECT_EQ(failureOf([&] { loader.next(); }), "Can't use Interleave with uncountable dataloaders");
	raw->hideSize = false;
	// 11 comes first, so the failed call above took nothing out of source 0.
	EXPECT_EQ(drain(loader), (std::vector<float>{11, 21, 22, 12}));
}

TEST(InterleaveDataLoader, WithoutSources)
{
	// The size is a known 0, yet pulling is an error and not a normal end of the epoch.
	InterleaveDataLoader loader({}, Mode::Alternate, Reset::Smallest);
	EXPECT_EQ(loader.size(), 0u);
	EXPECT_EQ(failureOf([&] { loader.next(); }), "No Pipeline set for InterleaveDataLoader");
}

TEST(InterleaveDataLoader, Configuration)
{
	Properties p;
	// Neither value has the case in which it is written back below: names are read regardless of
	// case and written as "Proportional" and "Largest".
	p.setParam("mode", "PROPORTIONAL");
	p.setParam("reset", "largest");
	InterleaveDataLoader loader(sourcesOf({2, 4}), p);
	EXPECT_EQ(loader.mode(), Mode::Proportional);
	EXPECT_EQ(loader.resetCriterion(), Reset::Largest);
	const Properties written = loader.configuration();
	EXPECT_EQ(written.paramText("mode"), "Proportional");
	EXPECT_EQ(written.paramText("reset"), "Largest");
	EXPECT_EQ(written.paramAttributes("reset"), (std::vector<std::pair<std::string, std::string>>{{"values", "Fixed,Smallest,Largest"}}));
	EXPECT_EQ(loader.name(), "ML::InterleaveDataLoader");

	Log::ScopedCapture capture;
	// The mode is read first, so empty properties fail on it. A missing key is treated like an
	// empty text, which is why the log shows ''.
	EXPECT_EQ(failureOf([] { InterleaveDataLoader(sourcesOf({1}), Properties()); }), "Unknown InterleaveMode provided");
	// With the mode still set, the missing reset criterion is what fails.
	p.removeParam("reset");
	EXPECT_EQ(failureOf([&] { InterleaveDataLoader(sourcesOf({1}), p); }), "Unknown ResetCriterion provided");
	EXPECT_TRUE(capture->contains("Unknown interleave mode ''"));
}
