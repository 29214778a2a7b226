/*
 * Checks the item filter predicates and the two loaders that drop items, on small sources built in
 * memory. Items go from a reader through a filter to drain(), which collects the remaining values
 * for comparison. The predicates are first called directly on hand-made items. The loaders are
 * then built by constructor, where a bad set-up throws, and by the factory, where it gives null
 * and a log record. Tests that use the factory or a registered key initialise the plugin first,
 * and those that check messages hold a Log::ScopedCapture while the loader runs.
 */
#include "ml/fixtures/LoaderTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "ml/components/TargetTag.h"
#include "ml/elements/ImageElement.h"
#include "ml/loaders/FilterDataLoader.h"
#include "ml/loaders/FilterEmptyElementContentDataLoader.h"
#include "ml/loaders/ItemFilterPredicates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// Hands out prepared items, in order.
	class ItemReader : public DataReader
	{
	public:
		explicit ItemReader(std::vector<DataItem> items)
		    : DataReader("ItemReader", false)
		    , m_items(std::move(items))
		{
		}
		std::optional<DataItem> next() override
		{
			// The end is checked before the index is used, so calls after the last item keep
			// giving nullopt.
			if (m_position >= m_items.size())
				return std::nullopt;
			// The item is moved out and the position advances, so the reader serves a single pass.
			// As reset() does nothing, a second epoch would find it at its end.
			return std::move(m_items[m_position++]);
		}
		// Stays the full count after items were handed out, because moving from the elements does
		// not shorten m_items.
		std::optional<uint64_t> size() const override { return m_items.size(); }
		void reset() override {}

	private:
		std::vector<DataItem> m_items;
		size_t m_position = 0;
	};

	/// Never runs out.
	class EndlessLoader : public DataLoader
	{
	public:
		EndlessLoader()
		    : DataLoader("EndlessLoader", false)
		{
			// size() gives nullopt, which could also mean an unknown length. The cardinality is
			// what tells a wrapping loader that the stream has no end.
			setOwnCardinality(Cardinality::Infinite);
		}
		std::optional<DataItem> next() override { return valueItem(1); }
		std::optional<uint64_t> size() const override { return std::nullopt; }
	};

	std::unique_ptr<DataLoader> items(std::vector<DataItem> list)
	{
		return std::make_unique<ItemReader>(std::move(list));
	}

	// Builds the list by moving, since an initialiser list would copy each DataItem. Arguments
	// that are lvalues are moved from as well. The comma fold keeps the arguments in their order.
	template <typename... Items> std::vector<DataItem> itemList(Items&&... i)
	{
		std::vector<DataItem> out;
		(out.push_back(std::move(i)), ...);
		return out;
	}

	/// A float image set of the given frames (each 3×2×1 with `channels`), every value as given, optionally a target.
	std::shared_ptr<SharedImageSet> floatSet(std::vector<std::vector<float>> frames, int channels = 1, bool target = false)
	{
		auto set = std::make_shared<SharedImageSet>();
		for (const auto& values : frames)
		{
			// One frame holds 3 · 2 · 1 · channels floats: 6 for one channel, 12 for two. The copy
			// below does not check bounds, so a list of values must not be longer than that.
			auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 3, 2, 1, channels));
			auto* px = static_cast<float*>(image->mem()->data());
			for (size_t i = 0; i < values.size(); ++i)
				px[i] = values[i];
			set->add(image);
		}
		if (target)
			tagAsTarget(*set);
		return set;
	}

	std::vector<float> zeros(size_t n = 6)
	{
		return std::vector<float>(n, 0.0f);
	}

	// `i` must be below `n`, as the index is not checked. The two-channel case passes n = 12 to
	// fill its whole frame.
	std::vector<float> onlyAt(size_t i, float v, size_t n = 6)
	{
		auto out = zeros(n);
		out[i] = v;
		return out;
	}

	std::unique_ptr<DataLoader> fromFactory(const std::string& name, const Properties& p, int sourceCount = 1)
	{
		std::vector<std::unique_ptr<DataLoader>> sources;
		// Each source gives 0, 1, 2, 3. A count of 2 serves the checks on loaders that take a
		// single source.
		for (int i = 0; i < sourceCount; ++i)
			sources.push_back(values(range(4)));
		return dataLoaderFactory().create(name, std::move(sources), p);
	}
} // namespace

TEST(ItemFilterPredicates, ImageSetsAreJudgedOnTheirWholeSum)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	// In the two-channel row, index 7 lies in the second channel (7 = 3 · 2 + 1 with interleaved
	// channels), so a sum over the first channel alone would miss it. A NaN or infinite pixel does
	// not count as non-zero content: those rows expect false.
	const struct
	{
		const char* what;
		std::shared_ptr<SharedImageSet> set;
		bool nonZero;
	} rows[] = {
	    {"all zero", floatSet({zeros()}), false},
	    {"one pixel of one frame among zero frames", floatSet({zeros(), zeros(), onlyAt(5, 1.0f), zeros()}), true},
	    {"negative values count by magnitude", floatSet({onlyAt(0, -2.0f)}), true},
	    {"second channel only", floatSet({onlyAt(7, 3.0f, 12)}, 2), true},
	    {"a NaN pixel", floatSet({onlyAt(1, nan)}), false},
	    {"an infinite pixel", floatSet({onlyAt(1, inf)}), false},
	};
	for (const auto& row : rows)
	{
		DataItem item;
		item.set("image", row.set);
		EXPECT_EQ(hasNonZeroInputImage(item), row.nonZero) << row.what;
		EXPECT_TRUE(hasNonZeroTargetImage(item)) << row.what; // no target to judge
	}

	// Sums whose squares underflow make a zero norm.
	auto tiny = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Double, 2, 2));
	// The square of 1e-170 would be 1e-340, below the smallest double above zero (about 4.9e-324),
	// so it becomes 0. Four such squares add up to 0 although no pixel is zero.
	std::fill_n(static_cast<double*>(tiny->mem()->data()), 4, 1e-170);
	DataItem underflow;
	underflow.set("image", std::make_shared<SharedImageSet>(tiny));
	EXPECT_FALSE(hasNonZeroInputImage(underflow));

	// Intensities, not stored values: a byte image storing shift · scale everywhere is zero.
	auto stored = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 2, 2));
	// A copy of the descriptor is changed, so it has to be set again for shift and scale to take
	// effect.
	ImageDescriptor d = stored->descriptor();
	d.shift = 2.0;
	d.scale = 5.0;
	stored->setDescriptor(d);
	// 10 = 2 · 5, so the intensity is 10 / 5 - 2 = 0 while the stored bytes are not zero.
	std::fill_n(static_cast<uint8_t*>(stored->mem()->data()), 4, uint8_t(10));
	DataItem shifted;
	shifted.set("image", std::make_shared<SharedImageSet>(stored));
	EXPECT_FALSE(hasNonZeroInputImage(shifted));
}

TEST(ItemFilterPredicates, WhichFieldsCount)
{
	// With no image to judge, both zero checks pass. isNotEmpty() is the one that turns an item
	// without fields down.
	DataItem empty;
	EXPECT_FALSE(isNotEmpty(empty));
	EXPECT_TRUE(hasNonZeroInputImage(empty));
	EXPECT_TRUE(hasNonZeroTargetImage(empty));

	// Vectors, keypoints and boxes are not judged, even when all zero.
	DataItem others;
	others.set("vector", std::make_shared<SharedImageSet>(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 1, 1))));
	others.set("points", KeypointSet(KeypointSet::Points{{{Eigen::Vector3d::Zero()}}}));
	EXPECT_TRUE(isNotEmpty(others));
	EXPECT_TRUE(hasNonZeroInputImage(others));

	// The last argument of floatSet() tags the label set as target, so each predicate sees one
	// set: the input sums to 1 and passes, the target sums to 0 and fails.
	DataItem mixed;
	mixed.set("image", floatSet({onlyAt(0, 1.0f)}));
	mixed.set("label", floatSet({zeros()}, 1, true));
	EXPECT_TRUE(hasNonZeroInputImage(mixed));
	EXPECT_FALSE(hasNonZeroTargetImage(mixed));

	// An image element without frames is skipped; one element under two names is judged once.
	DataItem shared;
	auto element = std::make_shared<ImageElement>(floatSet({onlyAt(2, 4.0f)}));
	shared.set("a", element);
	shared.set("b", element);
	shared.set("frameless", std::make_shared<ImageElement>(std::make_shared<SharedImageSet>()));
	EXPECT_TRUE(hasNonZeroInputImage(shared));
}

TEST(FilterDataLoader, KeepsWhatThePredicatePasses)
{
	ML::TestSupport::initialisedPlugin();
	Properties p;
	p.setParam("filter_function_key", "is_empty");
	std::vector<std::unique_ptr<DataLoader>> sources;
	// Five items, two of them with a value. Under the key "is_empty" the items that are not empty
	// pass, hence {1, 2}.
	sources.push_back(items(itemList(DataItem(), valueItem(1), DataItem(), valueItem(2), DataItem())));
	auto filter = dataLoaderFactory().create("filter", std::move(sources), p);
	ASSERT_TRUE(filter);
	EXPECT_EQ(drain(*filter), (std::vector<float>{1, 2}));
	// How many items pass is not known before the predicate has run, so the filter has no size
	// although its source has one.
	EXPECT_FALSE(filter->size());
	EXPECT_EQ(filter->cardinality(), Cardinality::Unknown);

	// A filter over an endless source reports Infinite, not the Unknown it reports over a finite
	// one.
	FilterDataLoader overInfinite(std::make_unique<EndlessLoader>(), [](const DataItem&) { return true; });
	EXPECT_EQ(overInfinite.cardinality(), Cardinality::Infinite);
	EXPECT_FALSE(FilterDataLoader(values(range(10)), [](const DataItem&) { return true; }).size());

	// A predicate rejecting everything consumes the whole source in one call.
	auto source = values(range(5));
	// Taken before the move. The pointer stays valid because the filter owns the reader from then
	// on.
	ValueReader* reader = source.get();
	FilterDataLoader none(std::move(source), [](const DataItem&) { return false; });
	EXPECT_FALSE(none.next());
	// Five rejected items plus the pull that finds the end.
	EXPECT_EQ(reader->pulls, 6);

	FilterDataLoader byName(values(range(3)), "is_empty");
	EXPECT_EQ(drain(byName).size(), 3u);
	// An empty function is accepted by the constructor and throws once an item has to be judged.
	FilterDataLoader emptyPredicate(values({1}), FilterFunction());
	EXPECT_THROW(emptyPredicate.next(), std::bad_function_call);
}

TEST(FilterDataLoader, ConfigurationAndFailures)
{
	ML::TestSupport::initialisedPlugin();
	Log::ScopedCapture quiet;
	// The constructor throws for an unknown key. The factory calls below return null instead and
	// put the reason into the log.
	EXPECT_EQ(failureOf([] { FilterDataLoader(values({1}), "no_such_filter"); }), "filter needs a registered function");

	Properties none;
	EXPECT_FALSE(fromFactory("filter", none));
	EXPECT_TRUE(quiet->contains("Failed to create FilterDataLoader (Missing parameter `filter_function_key`)"));
	Properties unknown;
	unknown.setParam("filter_function_key", "no_such_filter");
	EXPECT_FALSE(fromFactory("filter", unknown));
	EXPECT_TRUE(quiet->contains("(No registered filter function key: no_such_filter)"));

	// A predicate set in code survives a configuration without a key.
	FilterDataLoader coded(values(range(4)), [](const DataItem& i) { return valueOf(i) >= 2; });
	// `none` has no key, which made the factory fail above. Here a predicate is already set, so
	// the missing key is no error.
	coded.configure(&none);
	EXPECT_EQ(drain(coded), (std::vector<float>{2, 3}));

	// Two sources: built, but the first pull fails.
	Properties key;
	key.setParam("filter_function_key", "is_empty");
	auto two = fromFactory("filter", key, 2);
	ASSERT_TRUE(two);
	EXPECT_EQ(failureOf([&] { two->next(); }), "Expected single dataloader in source, found multiple");
}

TEST(FilterDataLoader, VerboseTimesEveryCall)
{
	Log::ScopedCapture capture;
	FilterDataLoader filter(
	    values({1, 2}), [](const DataItem& i) { return valueOf(i) > 1; }, true);
	drain(filter);
	// The first call rejects 1 and returns 2, the second finds the end. That makes three pulls but
	// two timed calls.
	EXPECT_EQ(capture->count("next() executed in "), 2);
	EXPECT_EQ(capture->entries().back().category, "ML.FilterDataLoader");
}

TEST(FilterEmptyElementContentDataLoader, DropsItemsWithAnEmptyListedField)
{
	// The loader is returned as a temporary and built in place, so it needs no move constructor.
	auto make = [](std::vector<std::string> applyTo, std::vector<DataItem> list, bool verbose = false)
	{ return FilterEmptyElementContentDataLoader(items(std::move(list)), applyTo, verbose); };

	auto withField = [](const std::string& name, auto content)
	{
		// The value 7 makes the item non-empty in itself, so the outcome rests on the added field.
		DataItem item = valueItem(7);
		item.set(name, content);
		return item;
	};
	auto emptyImages = std::make_shared<ImageElement>(std::make_shared<SharedImageSet>());
	// What counts is the number of frames: a keypoint set with one frame that has no points
	// passes. A default-constructed tensor set passes too, and a missing field is no reason to
	// drop an item.
	const struct
	{
		const char* what;
		// A function rather than an item, because the item built for a row is moved into its
		// loader.
		std::function<DataItem()> item;
		bool passes;
	} rows[] = {
	    {"empty image set", [&] { return withField("f", std::shared_ptr<DataElement>(emptyImages)); }, false},
	    {"box set without frames", [&] { return withField("f", BoundingBoxSet()); }, false},
	    {"keypoint set without frames", [&] { return withField("f", KeypointSet()); }, false},
	    {"keypoint set with an empty frame", [&] { return withField("f", KeypointSet(KeypointSet::Points{{}})); }, true},
	    {"tensor set", [&] { return withField("f", TensorSet()); }, true},
	    {"field missing", [] { return valueItem(7); }, true},
	};
	for (const auto& row : rows)
	{
		auto loader = make({"f"}, itemList(row.item()));
		EXPECT_EQ(loader.next().has_value(), row.passes) << row.what;
	}
	// No field listed: everything passes.
	EXPECT_EQ(drain(*std::make_unique<FilterEmptyElementContentDataLoader>(items(itemList(DataItem(), valueItem(1))),
	                                                                       std::vector<std::string>{})),
	          (std::vector<float>{-1, 1}));

	// A missing field is skipped and the next is still checked; only the first empty field is reported.
	Log::ScopedCapture capture;
	// The list below names an absent field first, then two empty ones. The check goes on past
	// "absent" and ends at "boxes", which is enough to drop the item.
	DataItem twoEmpty = valueItem(1);
	twoEmpty.set("boxes", BoundingBoxSet());
	twoEmpty.set("points", KeypointSet());
	auto loader = make({"absent", "boxes", "points"}, itemList(std::move(twoEmpty)), true);
	EXPECT_FALSE(loader.next());
	EXPECT_TRUE(capture->contains("Field 'absent' is not in DataItem. Skipping the check."));
	EXPECT_TRUE(capture->contains("Field 'boxes' contains an empty BoundingBoxSet. Removing DataItem."));
	EXPECT_FALSE(capture->contains("KeypointsSet"));
	EXPECT_EQ(capture->entries().back().category, "FilterEmptyElementContentDataLoader");
}

TEST(FilterEmptyElementContentDataLoader, FromTheFactory)
{
	ML::TestSupport::initialisedPlugin();
	Log::ScopedCapture quiet;
	Properties p;
	// "x" is the field that valueItem() fills, so the four source items have content there and
	// pass.
	p.setParam("apply_to", std::vector<std::string>{"x"});
	auto loader = fromFactory("filter_empty_element_content", p);
	ASSERT_TRUE(loader);
	// The cast relies on the factory name creating exactly this class, and on the null check
	// above.
	EXPECT_EQ(static_cast<FilterEmptyElementContentDataLoader&>(*loader).applyTo(), std::vector<std::string>{"x"});
	// The filtering is done by an inner FilterDataLoader placed between this loader and the given
	// source. Unknown cardinality and the missing size below match what that filter reports over a
	// finite source.
	EXPECT_EQ(loader->sources().front()->name(), "FilterDataLoader");
	EXPECT_EQ(drain(*loader).size(), 4u);
	EXPECT_EQ(loader->cardinality(), Cardinality::Unknown);
	EXPECT_FALSE(loader->size());

	// Two sources are refused at creation here, whereas the "filter" loader is created and fails
	// at its first pull.
	EXPECT_FALSE(fromFactory("filter_empty_element_content", p, 2));
	EXPECT_TRUE(quiet->contains(
	    "Failed to create FilterEmptyElementContentDataLoader (Expected single dataloader in source, found multiple)"));
}
