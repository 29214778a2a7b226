/*
 * Groups single items into batches with BatchDataLoader and takes batches apart again with
 * SplitDataLoader. Each item carries its own number as its pixel value, so a batch can be compared
 * as a row of numbers, and a copied, lost or reordered item shows at once. Beyond the plain
 * grouping, the tests fix what happens at the end of the source, after reset(), with bad settings,
 * and with items that cannot be stacked or split.
 */
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "ml/loaders/BatchDataLoader.h"
#include "ml/loaders/SplitDataLoader.h"

#include "ml/fixtures/LoaderTestUtils.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	using Frames = std::vector<std::vector<float>>;

	/// Every batch of an epoch, as the first pixel of each frame.
	Frames batches(DataLoader& loader)
	{
		// Runs the loader to its end, so a second call gives nothing until the loader is reset.
		Frames out;
		while (auto item = loader.next())
			out.push_back(frameValues(*item));
		return out;
	}

	/// Items 1..n.
	std::unique_ptr<ValueReader> items(int n)
	{
		// With n = 0 the source is empty.
		std::vector<float> v;
		for (int i = 1; i <= n; ++i)
			v.push_back(float(i));
		return values(v);
	}
} // namespace

TEST(BatchDataLoader, BatchesWithOverlapAndPadding)
{
	// Worked by hand: batches hold B items, the first `overlap` of them copies of the previous batch's last ones.
	const struct
	{
		// With batch 4 and overlap 2 each batch brings 2 new items, so 10 items give batches
		// starting at 1, 3, 5 and 7. There is no fifth batch {9, 10}, as it would hold only
		// carried items; with 11 items the new item 11 makes {9, 10, 11}. For the same reason 2
		// items with overlap 2 give no batch at all. Padding repeats the last item: {1, 2, 3, 3}.
		int items, batchSize, overlap;
		bool pad;
		Frames expected;
	} rows[] = {
	    {10, 4, 0, false, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10}}},
	    {10, 4, 2, false, {{1, 2, 3, 4}, {3, 4, 5, 6}, {5, 6, 7, 8}, {7, 8, 9, 10}}},
	    {11, 4, 2, false, {{1, 2, 3, 4}, {3, 4, 5, 6}, {5, 6, 7, 8}, {7, 8, 9, 10}, {9, 10, 11}}},
	    {3, 4, 0, true, {{1, 2, 3, 3}}},
	    {3, 4, 0, false, {{1, 2, 3}}},
	    {2, 4, 2, false, {}},
	    {0, 4, 0, false, {}},
	    {4, 4, 2, false, {{1, 2, 3, 4}}},
	};
	for (const auto& r : rows)
	{
		// The constructor takes pad before overlap, the reverse of the row's order. Swapped, the
		// two would still compile, since int and bool convert into each other.
		BatchDataLoader loader(items(r.items), r.batchSize, r.pad, r.overlap);
		const std::string what =
		    std::to_string(r.items) + " items, batch " + std::to_string(r.batchSize) + ", overlap " + std::to_string(r.overlap);
		// The expected counts equal (items − overlap) / (batchSize − overlap), rounded up and
		// never below 0: for 11, 4, 2 that is 9 / 2, so 5.
		EXPECT_EQ(loader.size(), uint64_t(r.expected.size())) << what;
		EXPECT_EQ(batches(loader), r.expected) << what;
		// A new epoch repeats the batches.
		loader.reset();
		EXPECT_EQ(batches(loader), r.expected) << what;
	}
}

TEST(BatchDataLoader, PaddingAndOverlapAreIndependentCopies)
{
	BatchDataLoader loader(items(4), 3, true, 1);
	auto first = loader.next();  // 1 2 3
	auto second = loader.next(); // 3 4 4: 3 carried, 4 padded
	ASSERT_TRUE(first && second);
	EXPECT_EQ(frameValues(*second), (std::vector<float>{3, 4, 4}));
	const auto* set = second->get<SISBasedElement>("x")->sis().get();
	// Frame 1 is item 4 and frame 2 its padding. Were they one buffer, the 40 would show up in
	// both.
	static_cast<float*>(set->get(1)->mem()->data())[0] = 40;
	EXPECT_EQ(frameValues(*second), (std::vector<float>{3, 40, 4}));
	// Frame 0 was carried over from the first batch, whose own item 3 must not change.
	static_cast<float*>(set->get(0)->mem()->data())[0] = 30;
	EXPECT_EQ(frameValues(*first), (std::vector<float>{1, 2, 3}));
	// Only the carried item is left, and that alone makes no batch.
	EXPECT_FALSE(loader.next());
}

TEST(BatchDataLoader, EndOfSourceIsRememberedUntilReset)
{
	auto source = values({});
	// Taken before the move; the pointer stays valid because the loader then owns the reader.
	ValueReader* reader = source.get();
	BatchDataLoader loader(std::move(source), 4);
	EXPECT_FALSE(loader.next());
	EXPECT_FALSE(loader.next());
	// The second next() answered from the remembered end without asking the source again.
	EXPECT_EQ(reader->pulls, 1);
	loader.reset();
	EXPECT_FALSE(loader.next());
	EXPECT_EQ(reader->pulls, 2);
}

TEST(BatchDataLoader, RefusesOverlapsOutsideTheBatch)
{
	const struct
	{
		int batchSize, overlap;
		std::string message;
	} rows[] = {
	    {3, 3, "Overlap must be less than the batch size."},
	    // A size below 1 fails whatever the overlap: the message names the size.
	    {0, 0, "Overlap must be less than the batch size. Got batch_size 0: a batch holds at least 1 item"},
	    {-2, -3, "Overlap must be less than the batch size. Got batch_size -2: a batch holds at least 1 item"},
	    {4, -1, "Overlap must not be negative."},
	};
	// Each row goes through both constructors, the one with plain arguments and the one with
	// Properties, which must refuse with the same text.
	for (const auto& r : rows)
	{
		EXPECT_EQ(failureOf([&] { BatchDataLoader(values({1}), r.batchSize, false, r.overlap); }), r.message);
		Properties p;
		p.setParam("batch_size", r.batchSize);
		p.setParam("overlap", r.overlap);
		EXPECT_EQ(failureOf(
		              [&]
		              {
			              // Filled by push_back, since an initialiser list would have to copy the
			              // unique_ptr.
			              std::vector<std::unique_ptr<DataLoader>> sources;
			              sources.push_back(values({1}));
			              BatchDataLoader(std::move(sources), p);
		              }),
		          r.message);
	}
	Log::ScopedCapture quiet;
	std::vector<std::unique_ptr<DataLoader>> sources;
	sources.push_back(values({1}));
	EXPECT_EQ(failureOf([&] { BatchDataLoader(std::move(sources), Properties()); }), "Missing required configure parameter 'batch_size'");
}

TEST(BatchDataLoader, ItemsThatCannotBeStackedAreKept)
{
	// The second item has another field: the first batch cannot be stacked.
	auto mixed = std::make_unique<GeneratedReader>(4,
	                                               [](int i)
	                                               {
		                                               // The generator counts from 0, so i == 1 is the item
		                                               // with value 2.
		                                               DataItem item = valueItem(float(i + 1));
		                                               if (i == 1)
			                                               item.elements().insert({"y", item.elements().at("x")});
		                                               return item;
	                                               });
	BatchDataLoader loader(std::move(mixed), 2);
	EXPECT_EQ(failureOf([&] { loader.next(); }), "Cannot stack items with different fields");
	// Tried again, they fail again rather than vanish; handed out, the loader goes on behind them.
	EXPECT_EQ(failureOf([&] { loader.next(); }), "Cannot stack items with different fields");
	std::vector<DataItem> kept = loader.takeUnstackedItems();
	ASSERT_EQ(kept.size(), 2u);
	EXPECT_EQ(valueOf(kept[0]), 1.0f);
	EXPECT_EQ(valueOf(kept[1]), 2.0f);
	EXPECT_TRUE(kept[1].contains("y"));
	// Items 3 and 4 form the next batch: taking out the kept items does not shift the grouping.
	EXPECT_EQ(batches(loader), (Frames{{3, 4}}));
}

TEST(BatchDataLoader, VerboseProgress)
{
	Log::ScopedCapture capture(Log::Info);
	BatchDataLoader loader(items(3), 2, false, 1, true);
	loader.next();
	loader.next();
	const auto entries = capture->entries();
	std::vector<std::string> messages;
	// Messages that begin with "next()" are reduced to one word, so the comparison does not depend
	// on the rest of their text.
	for (const auto& e : entries)
		if (e.category == "ML.BatchDataLoader")
			messages.push_back(e.message.rfind("next()", 0) == 0 ? "timing" : e.message);
	// The second batch starts with the carried item.
	EXPECT_EQ(messages, (std::vector<std::string>{"Generating element #1/2 of the batch", "Generating element #2/2 of the batch", "timing",
	                                              "Generating element #2/2 of the batch", "timing"}));
}

TEST(SplitDataLoader, SplitsIntoSingleFrames)
{
	const struct
	{
		// numItems limits the frames taken from each item: with 2, the items {1, 2, 3} and {4, 5,
		// 6} give 1, 2, 4, 5. size() is the number of items times numItems, so with 5 it is 2·5 =
		// 10 although 6 frames arrive, an upper bound. With -1 all frames are taken and no size is
		// given.
		int numItems;
		std::vector<float> expected;
		std::optional<uint64_t> size;
	} rows[] = {
	    {-1, {1, 2, 3, 4, 5, 6}, std::nullopt},
	    {2, {1, 2, 4, 5}, 4},
	    {5, {1, 2, 3, 4, 5, 6}, 10},
	};
	for (const auto& r : rows)
	{
		// Two items of three frames each.
		SplitDataLoader loader(std::make_unique<BatchDataLoader>(items(6), 3), r.numItems);
		EXPECT_EQ(drain(loader), r.expected) << r.numItems;
		EXPECT_EQ(loader.size(), r.size) << r.numItems;
		EXPECT_EQ(loader.cardinality(), r.numItems < 1 ? Cardinality::Unknown : Cardinality::Finite);
		loader.reset();
		EXPECT_EQ(drain(loader), r.expected) << r.numItems;
	}
	// Whatever it splits, a batch and a split give the items back.
	Properties p;
	p.setParam("num_items", -1);
	std::vector<std::unique_ptr<DataLoader>> sources;
	sources.push_back(std::make_unique<BatchDataLoader>(items(5), 2, true));
	SplitDataLoader split(std::move(sources), p);
	// The batches are {1, 2}, {3, 4}, {5, 5}: the split cannot tell padding from data, so the
	// second 5 stays.
	EXPECT_EQ(drain(split), (std::vector<float>{1, 2, 3, 4, 5, 5}));
}

TEST(SplitDataLoader, AnItemWithoutElementsIsAnError)
{
	SplitDataLoader loader(std::make_unique<GeneratedReader>(2, [](int i) { return i == 0 ? DataItem() : valueItem(7); }));
	EXPECT_EQ(failureOf([&] { loader.next(); }), "Cannot split a data item without elements.");
	// Not the end of the epoch: the next item follows.
	auto item = loader.next();
	ASSERT_TRUE(item);
	EXPECT_EQ(valueOf(*item), 7.0f);
	EXPECT_FALSE(loader.next());
}
