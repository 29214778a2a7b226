/*
 * Fills a memory cache and a disk cache from counting sources and checks that later epochs return
 * the same data without touching the source. A cache fills either during its first epoch (lazy) or
 * in its constructor, and reset() starts the next epoch, in a new order when shuffling is on. Test
 * items are built from a seed that can be read back from the image, which makes both content and
 * order checkable. The remaining tests cover failures: interrupted or failing fills, damaged
 * frames and files, foreign files in the cache folder, and cancelling.
 */
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/Properties.h"
#include "host/core/Random.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/loaders/CacheDataLoader.h"
#include "ml/loaders/PersistentCacheDataLoader.h"

#include "ml/fixtures/LoaderTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// An item of every kind the caches must keep: a two-channel float volume with spacing and a matrix, an
	/// unsigned 16-bit image with shift and scale, and keypoints. Pixels come from the seed.
	DataItem richItem(uint64_t seed)
	{
		// The same seed gives the same item again, so tests compare a cached item with a newly
		// built one instead of keeping the original. This depends on the order of the draws: first
		// the volume, then the label.
		Random::Generator random(seed);
		ImageDescriptor d(PixelType::Float, 9, 7, 5, 2);
		d.setSpacing(Eigen::Vector3d(0.5, 1.25, 3.0));
		auto volume = std::make_shared<SharedImage>(d);
		auto* px = static_cast<float*>(volume->mem()->data());
		for (uint64_t i = 0; i < d.numberOfElements(); ++i)
			px[i] = float(random.getUniformReal(-100.0, 100.0));
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		// The seed is stored as the x translation, where seeds() reads it back.
		m(0, 3) = double(seed);
		volume->setMatrixToWorld(m);
		ImageDescriptor l(PixelType::UShort, 6, 4);
		l.shift = 2.0;
		l.scale = 0.5;
		auto label = std::make_shared<SharedImage>(l);
		auto* lx = static_cast<uint16_t*>(label->mem()->data());
		for (uint64_t i = 0; i < l.numberOfElements(); ++i)
			lx[i] = uint16_t(random.getUniformInteger<int>(0, 65535));
		DataItem item;
		item.set("volume", std::make_shared<SharedImageSet>(volume));
		item.set("label", std::make_shared<SharedImageSet>(label));
		item.set("points", KeypointSet(KeypointSet::Points{{{Eigen::Vector3d(1, 2, double(seed))}}}));
		return item;
	}

	/// Yields richItem(seed) for seeds 1..n.
	std::unique_ptr<GeneratedReader> richReader(int n)
	{
		// The reader counts from 0 and the seeds from 1, hence i + 1.
		return std::make_unique<GeneratedReader>(
		    n, [](int i) { return richItem(uint64_t(i + 1)); }, "RichReader");
	}

	/// Whether two items hold the same bytes and geometry in every image, and equal other fields.
	::testing::AssertionResult sameBits(const DataItem& a, const DataItem& b)
	{
		if (a != b)
			return ::testing::AssertionFailure() << "the items differ";
		for (const auto& [name, element] : a.elements())
		{
			const auto* left = a.get<SISBasedElement>(name);
			const auto* right = b.get<SISBasedElement>(name);
			// Fields that are not images were already compared by a != b above.
			if (!left)
				continue;
			if (!right || left->sis()->size() != right->sis()->size())
				return ::testing::AssertionFailure() << name << ": not the same images";
			for (int i = 0; i < left->sis()->size(); ++i)
			{
				const SharedImage& x = *left->sis()->get(i);
				const SharedImage& y = *right->sis()->get(i);
				// The descriptors are compared first, so memcmp is reached only for images of the
				// same layout and does not read past the end of y. Pixels must match bit for bit,
				// while the matrices may differ by rounding. Shift and scale are checked on their
				// own, so the result does not depend on whether descriptor equality includes them.
				if (!(x.descriptor() == y.descriptor()) || x.descriptor().shift != y.descriptor().shift ||
				    x.descriptor().scale != y.descriptor().scale || !x.matrix().isApprox(y.matrix()) ||
				    std::memcmp(x.mem()->data(), y.mem()->data(), size_t(x.mem()->byteSize())) != 0)
					return ::testing::AssertionFailure() << name << " image " << i << " differs";
			}
		}
		return ::testing::AssertionSuccess();
	}

	/// The forward Fisher–Yates order of 0..n−1 drawn from a PCG64 engine.
	std::vector<int> fisherYates(Random::Pcg64Engine& engine, int n)
	{
		// Position i is swapped with a drawn position 0..i, so n items use n − 1 draws: for n = 3,
		// one modulo 2 and one modulo 3. The engine is taken by reference and keeps its state, so
		// calling this again gives the order of the next epoch. A loader matches only if it draws
		// equally often and in the same way.
		std::vector<int> order(static_cast<size_t>(n));
		std::iota(order.begin(), order.end(), 0);
		for (size_t i = 1; i < order.size(); ++i)
			std::swap(order[i], order[engine() % (i + 1)]);
		return order;
	}

	/// The seeds (x translation) of an epoch of rich items.
	std::vector<int> seeds(DataLoader& loader)
	{
		std::vector<int> out;
		while (auto item = loader.next())
			out.push_back(int(item->get<SISBasedElement>("volume")->sis()->get(0)->matrixToWorld()(0, 3)));
		return out;
	}

	// Starts at 1 to match the seeds of richReader(), not the indices of fisherYates().
	std::vector<int> ascending(int n)
	{
		std::vector<int> v(static_cast<size_t>(n));
		std::iota(v.begin(), v.end(), 1);
		return v;
	}
} // namespace

TEST(CacheDataLoader, LazyFirstEpochThenServedFromMemory)
{
	for (const int level : {0, 1, 19})
	{
		auto source = richReader(3);
		GeneratedReader* reader = source.get();
		CacheDataLoader cache(std::move(source), true, true, level);
		for (int i = 1; i <= 3; ++i)
		{
			auto item = cache.next();
			ASSERT_TRUE(item);
			EXPECT_TRUE(sameBits(*item, richItem(uint64_t(i))));
		}
		EXPECT_FALSE(cache.next());
		// Checked after next() has returned nothing, that is, after the pass has met the end of
		// the source.
		EXPECT_TRUE(cache.complete());
		EXPECT_EQ(cache.size(), 3u);
		EXPECT_EQ(cache.cardinality(), Cardinality::Finite);
		const int pulls = reader->pulls;
		// Two epochs are needed: each overwrites a pixel in the items it received, and a cache
		// that handed out its own buffer would show the 1e9 in the second.
		for (int epoch = 0; epoch < 2; ++epoch)
		{
			cache.reset();
			for (int i = 1; i <= 3; ++i)
			{
				auto item = cache.next();
				ASSERT_TRUE(item) << level;
				EXPECT_TRUE(sameBits(*item, richItem(uint64_t(i)))) << "level " << level << ", item " << i;
				// The consumer's copy is its own.
				static_cast<float*>(item->get<SISBasedElement>("volume")->sis()->get(0)->mem()->data())[0] = 1e9f;
			}
			EXPECT_FALSE(cache.next());
		}
		// Neither of the two later epochs asked the source for anything.
		EXPECT_EQ(reader->pulls, pulls);
	}
}

TEST(CacheDataLoader, CompressionKeepsPlaceholdersAndCountsBytes)
{
	// Levels are clamped to 0..20: 25 becomes 20 and -3 becomes 0.
	const struct
	{
		int given, stored;
	} levels[] = {{25, 20}, {-3, 0}, {0, 0}, {1, 1}};
	for (const auto& l : levels)
		EXPECT_EQ(CacheDataLoader(richReader(1), true, true, l.given).compressionLevel(), l.stored) << l.given;

	// The third argument is the lazy switch. With false the constructor fills the cache, so both
	// items are there before the first next().
	CacheDataLoader cache(richReader(2), true, false, 3);
	ASSERT_EQ(cache.numCachedItems(), 2u);
	for (size_t i = 0; i < 2; ++i)
	{
		// The stored item holds 2×2 placeholders of one channel in place of its images, while the
		// pixels are kept as compressed frames. Fields other than images stay in the item as they
		// are.
		const DataItem& cached = cache.cachedItem(i);
		for (const char* field : {"volume", "label"})
		{
			const SharedImage& image = *cached.get<SISBasedElement>(field)->sis()->get(0);
			EXPECT_EQ(image.descriptor().dimensions(), Eigen::Vector3i(2, 2, 1)) << field;
			EXPECT_EQ(image.descriptor().channels, 1);
		}
		EXPECT_EQ(cached.get<KeypointsElement>("points")->keypoints()->size(), 1u);
	}
	// Every image buffer once: 9·7·5·2 floats and 6·4 shorts per item.
	EXPECT_EQ(cache.uncompressedBytes(), 2u * (9 * 7 * 5 * 2 * 4 + 6 * 4 * 2));
	// The sum above is 2·(2520 + 48) = 5136 bytes. The compressed size depends on the compressor,
	// so it is only required not to be zero.
	EXPECT_GT(cache.compressedBytes(), 0u);
	for (int i = 1; i <= 2; ++i)
	{
		auto item = cache.next();
		ASSERT_TRUE(item);
		EXPECT_TRUE(sameBits(*item, richItem(uint64_t(i))));
	}

	// Constant pixels shrink to a small fraction.
	auto constantSource =
	    std::make_unique<GeneratedReader>(1,
	                                      [](int)
	                                      {
		                                      auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 64, 64));
		                                      std::fill_n(static_cast<float*>(image->mem()->data()), 64 * 64, 3.5f);
		                                      DataItem item;
		                                      item.set("x", std::make_shared<SharedImageSet>(image));
		                                      return item;
	                                      });
	CacheDataLoader constant(std::move(constantSource), true, false, 1);
	EXPECT_EQ(constant.uncompressedBytes(), 64u * 64 * 4);
	// The image takes 64·64·4 = 16384 bytes, so at most 327 compressed bytes pass. Multiplying the
	// small side avoids the rounding of an integer division.
	EXPECT_LT(constant.compressedBytes() * 50, constant.uncompressedBytes());
	EXPECT_EQ(drain(constant), (std::vector<float>{3.5f}));
}

TEST(CacheDataLoader, AnImageSharedByTwoFieldsIsRestoredInBoth)
{
	auto shared = std::make_unique<GeneratedReader>(1,
	                                                [](int)
	                                                {
		                                                // Both names lead to the same element, so the cache
		                                                // meets one image twice. Had compressing "x" put a
		                                                // placeholder where "alias" still looks for pixels,
		                                                // the second value below would be lost.
		                                                DataItem item = valueItem(6);
		                                                item.elements().insert({"alias", item.elements().at("x")});
		                                                return item;
	                                                });
	CacheDataLoader cache(std::move(shared), true, false, 5);
	auto item = cache.next();
	ASSERT_TRUE(item);
	EXPECT_EQ(valueOf(*item, "x"), 6.0f);
	EXPECT_EQ(valueOf(*item, "alias"), 6.0f);
	EXPECT_EQ(item->get<SISBasedElement>("alias")->sis()->get(0)->descriptor().width, 2);
}

TEST(CacheDataLoader, DamagedFramesAreErrors)
{
	CacheDataLoader cache(values({1}), true, false, 1);
	// cachedItem() gives a const reference into the cache, and uncompressItem() needs an item it
	// can change, so the test works on a deep copy.
	DataItem copy = cache.cachedItem(0).clone(DataElement::CloneOptions::DeepCopy);
	CacheDataLoader::CompressedImages garbage;
	// Four bytes that are no compressed frame. Only the part of the message written by the cache
	// is checked, as the rest gives the reason for the failure.
	garbage["x"].push_back({ImageDescriptor(PixelType::Float, 2, 2), ByteBuffer{1, 2, 3, 4}});
	EXPECT_NE(failureOf([&] { cache.uncompressItem(copy, garbage); }).find("Could not restore an image of field 'x': "), std::string::npos);
	// A frame of another image: it decompresses, but not to the size the descriptor asks for.
	CacheDataLoader other(values({1}), true, false, 1);
	DataItem big = valueItem(1);
	CacheDataLoader::CompressedImages frames = other.compressItem(big);
	// The frame still holds 2·2 floats, 16 bytes, while the descriptor now asks for 4·4 floats, 64
	// bytes.
	frames["x"][0].descriptor = ImageDescriptor(PixelType::Float, 4, 4);
	EXPECT_EQ(failureOf([&] { cache.uncompressItem(copy, frames); }), "Could not restore an image of field 'x': 16 of 64 bytes");
}

TEST(CacheDataLoader, ShuffledEpochsFollowTheSeed)
{
	// Builds the same shuffled cache with a chosen number of threads; the number must not
	// influence the order of the items.
	auto make = [](int threads)
	{
		auto cache = std::make_unique<CacheDataLoader>(richReader(6), true, true, 2, true, threads);
		cache->setRandomSeed(9);
		return cache;
	};
	auto one = make(1);
	auto four = make(4);
	// The first, lazy epoch is in source order.
	EXPECT_EQ(seeds(*one), ascending(6));
	EXPECT_EQ(seeds(*four), ascending(6));
	// Created once, outside the loop, because the cache too goes on drawing from one generator
	// across epochs. The lazy first epoch draws nothing, so the first draws belong to the first
	// reset().
	Random::Pcg64Engine engine(uint64_t(9));
	for (int epoch = 0; epoch < 3; ++epoch)
	{
		one->reset();
		four->reset();
		std::vector<int> expected;
		// The order holds indices from 0 and the seeds start at 1.
		for (int index : fisherYates(engine, 6))
			expected.push_back(index + 1);
		EXPECT_EQ(seeds(*one), expected) << epoch;
		EXPECT_EQ(seeds(*four), expected) << epoch;
	}
	// Reset in the middle of a threaded epoch waits for the items being prepared.
	four->reset();
	// One item is taken and the epoch then abandoned, while the threads may still be working on
	// others. The new epoch must again hold all six.
	four->next();
	four->reset();
	EXPECT_EQ(seeds(*four).size(), 6u);
}

TEST(CacheDataLoader, IncompleteFirstPassStartsOver)
{
	auto calls = std::make_shared<std::vector<std::string>>();
	CacheDataLoader cache(std::make_unique<ValueReader>(std::vector<float>{1, 2, 3}, "source", calls));
	ASSERT_TRUE(cache.next());
	cache.reset();
	EXPECT_EQ(*calls, std::vector<std::string>{"reset source"});
	// Items of an unfinished pass are dropped. Kept, they would appear twice, because the source
	// starts again from its first item.
	EXPECT_EQ(cache.numCachedItems(), 0u);
	EXPECT_FALSE(cache.complete());
	EXPECT_EQ(drain(cache), (std::vector<float>{1, 2, 3}));
	EXPECT_TRUE(cache.complete());
}

TEST(CacheDataLoader, ReinitRefillsAndDropsTheOldOrder)
{
	auto source = richReader(5);
	GeneratedReader* reader = source.get();
	CacheDataLoader cache(std::move(source), true, false, 0, true);
	cache.reset(); // draws an order over five items
	// From the next reinit on the source has only two items, so an order left over from five would
	// point past the end of the cache.
	reader->countAfterReinit = 2;
	cache.reinit();
	EXPECT_EQ(cache.numCachedItems(), 2u);
	// After reinit() the items come in source order; shuffling starts again with the next reset().
	EXPECT_EQ(seeds(cache), ascending(2));
	cache.reset();
	EXPECT_EQ(seeds(cache).size(), 2u);
}

TEST(CacheDataLoader, SettingsAndRefusals)
{
	EXPECT_EQ(failureOf([] { CacheDataLoader(std::make_unique<CardinalityLoader>(values({1}), Cardinality::Infinite)); }),
	          "Cannot use the memory cache on a dataset with an infinite size");
	// Both constructors must refuse the number with the same message.
	for (const int threads : {0, -2})
	{
		const std::string message = "num_threads must be at least 1, got: " + std::to_string(threads);
		EXPECT_EQ(failureOf([&] { CacheDataLoader(values({1}), true, true, 0, false, threads); }), message);
		Properties p;
		p.setParam("num_threads", threads);
		EXPECT_EQ(failureOf([&] { CacheDataLoader(single(values({1})), p); }), message);
	}

	// "greedy" is the opposite of "lazy": a greedy cache fills at once.
	Log::ScopedCapture capture;
	for (const bool greedy : {true, false})
	{
		Properties p;
		p.setParam("greedy", greedy);
		auto source = values({1, 2});
		ValueReader* reader = source.get();
		CacheDataLoader cache(single(std::move(source)), p);
		EXPECT_EQ(cache.lazy(), !greedy);
		EXPECT_EQ(cache.numCachedItems(), greedy ? 2u : 0u);
		// The greedy cache pulls 3 times for 2 items: the last pull finds the end. The lazy one
		// has not pulled at all yet.
		EXPECT_EQ(reader->pulls, greedy ? 3 : 0);
	}
	// One warning for each of the two caches built, whatever the value of the parameter.
	EXPECT_EQ(capture->count("Using deprecated parameter 'greedy'. Please use: 'lazy' instead."), 2);
}

TEST(CacheDataLoader, AFailedFillLeavesNothingAndIsTriedAgain)
{
	auto source = values({1, 2, 3});
	// failAt counts from 0, so the second item fails.
	source->failAt = 1;
	Log::ScopedCapture quiet;
	EXPECT_EQ(failureOf([&] { CacheDataLoader(std::move(source), true, false); }), "broken item");
	// A lazy cache meets the failure in its first epoch; the pass goes on and completes.
	auto lazySource = values({1, 2, 3});
	lazySource->failAt = 1;
	CacheDataLoader lazy(std::move(lazySource));
	ASSERT_TRUE(lazy.next());
	EXPECT_EQ(failureOf([&] { lazy.next(); }), "broken item");
	// The failed item is not lost: the next call delivers 2, so the finished cache holds all three
	// items.
	EXPECT_EQ(drain(lazy), (std::vector<float>{2, 3}));
	EXPECT_TRUE(lazy.complete());
	lazy.reset();
	EXPECT_EQ(drain(lazy), (std::vector<float>{1, 2, 3}));

	// An eager cache whose fill failed is filled again by the next call, from the first item.
	auto eagerSource = values({1, 2, 3});
	ValueReader* eagerReader = eagerSource.get();
	CacheDataLoader eager(std::move(eagerSource), true, false);
	// Set only after the constructor has filled the cache, so that the refill by reinit() is what
	// fails, at its first item.
	eagerReader->failAt = 0;
	eagerReader->reset();
	EXPECT_EQ(failureOf([&] { eager.reinit(); }), "broken item");
	EXPECT_EQ(eager.numCachedItems(), 0u);
	EXPECT_EQ(drain(eager), (std::vector<float>{1, 2, 3}));
}

namespace
{
	class DiskCacheTest : public ::testing::Test
	{
	protected:
		void SetUp() override { initialisedPlugin(); }

		// The fixture does not create this folder; that is left to the cache or to the test.
		std::string location() const { return folder.file("cache"); }
		// The names come in the order in which scan() returns them, and the expected lists are
		// written in that order.
		std::vector<std::string> files() const
		{
			std::vector<std::string> names;
			for (const auto& entry : Filesystem::Directory::scan(location()))
				names.push_back(entry.filename());
			return names;
		}
		// By default the cache is lazy, ignores what an earlier run stored, does not compress and
		// keeps the order of the source.
		std::unique_ptr<PersistentCacheDataLoader> make(std::unique_ptr<DataLoader> source, bool lazy = true, bool reload = false,
		                                                bool compression = false, bool shuffle = false)
		{
			return std::make_unique<PersistentCacheDataLoader>(std::move(source), location(), lazy, reload, compression, shuffle);
		}

		TempFolder folder;
		const std::string manifest = PersistentCacheDataLoader::ManifestName;
	};
} // namespace

TEST_F(DiskCacheTest, WritesTheFirstEpochAndReadsItBackBitForBit)
{
	// The second round starts in the folder that the first has filled, so it also checks that the
	// old files are replaced.
	for (const bool compression : {false, true})
	{
		auto source = richReader(3);
		GeneratedReader* reader = source.get();
		auto cache = make(std::move(source), true, false, compression);
		for (int i = 1; i <= 3; ++i)
		{
			auto item = cache->next();
			ASSERT_TRUE(item);
			EXPECT_TRUE(sameBits(*item, richItem(uint64_t(i))));
		}
		EXPECT_FALSE(cache->next());
		// One numbered file for each item, counting from 0, and the manifest beside them.
		EXPECT_EQ(files(), (std::vector<std::string>{"0.qvx", "1.qvx", "2.qvx", manifest}));
		const int pulls = reader->pulls;
		cache->reset();
		for (int i = 1; i <= 3; ++i)
		{
			auto item = cache->next();
			ASSERT_TRUE(item);
			EXPECT_TRUE(sameBits(*item, richItem(uint64_t(i)))) << compression << " " << i;
		}
		EXPECT_FALSE(cache->next());
		EXPECT_EQ(reader->pulls, pulls);
		EXPECT_EQ(cache->size(), 3u);
		// With a dot this is the reset of the unique_ptr, which destroys the loader;
		// cache->reset() above starts a new epoch.
		cache.reset();
		// The files outlive the loader.
		EXPECT_EQ(files().size(), 4u);
	}
}

TEST_F(DiskCacheTest, AFolderHoldingSomeoneElsesFilesKeepsThem)
{
	Filesystem::createDirectories(location());
	Filesystem::File::writeText(folder.file("cache/notes.txt"), "mine");
	// This file has the cache's extension but no number as its name, so the extension alone must
	// not mark a file as the cache's own.
	Filesystem::File::writeText(folder.file("cache/scan.qvx"), "mine too");
	{
		auto cache = make(values({1, 2}), false);
		EXPECT_EQ(files(), (std::vector<std::string>{"0.qvx", "1.qvx", "notes.txt", manifest, "scan.qvx"}));
	}
	// The next cache removes its predecessor's files, and only those.
	Log::ScopedCapture capture;
	// A lazy cache writes nothing in its constructor, so the next line sees the effect of the
	// removal alone.
	auto cache = make(values({5}), true);
	EXPECT_EQ(files(), (std::vector<std::string>{"notes.txt", "scan.qvx"}));
	EXPECT_TRUE(
	    capture->contains("is not empty, removing the files of an earlier cache and keeping 2 entries that the cache did not write."));
	EXPECT_EQ(Filesystem::File::readText(folder.file("cache/notes.txt")), std::string("mine"));
	EXPECT_EQ(drain(*cache), (std::vector<float>{5}));
	// The epoch just drained has written files again; reinit() removes these and leaves the two
	// foreign ones.
	cache->reinit();
	EXPECT_EQ(files(), (std::vector<std::string>{"notes.txt", "scan.qvx"}));

	// A file that would be overwritten is refused, and stays as it was: the first epoch passes the items on
	// uncached, with an error, and an eager cache fails.
	Filesystem::File::writeText(folder.file("cache/0.qvx"), "someone's");
	auto refusing = make(values({7}));
	EXPECT_EQ(drain(*refusing), (std::vector<float>{7}));
	EXPECT_TRUE(capture->contains("holds a file '0.qvx' that the cache did not write", Log::Error));
	// The item was passed on but not stored, so there is no full set to serve a later epoch from.
	EXPECT_FALSE(refusing->complete());
	EXPECT_EQ(failureOf([&] { make(values({7}), false); }),
	          "Cache location `" + location() + "` holds a file '0.qvx' that the cache did not write; please choose another location");
	EXPECT_EQ(Filesystem::File::readText(folder.file("cache/0.qvx")), std::string("someone's"));

	// Only plain cache file names in the manifest count: it cannot point anywhere else.
	Filesystem::File(folder.file("cache/" + manifest)).writeLines({"../outside.txt", "notes.txt", "0.qvx"});
	Filesystem::File::writeText(folder.file("outside.txt"), "outside");
	// The temporary cache is destroyed at once; its constructor does the removal that is checked
	// here.
	make(values({7}));
	EXPECT_TRUE(Filesystem::File(folder.file("outside.txt")).exists());
	// Of the three names in the manifest only "0.qvx" has the form of a cache file, so it alone is
	// deleted, although its text came from the test. "notes.txt" and the path leading out of the
	// folder are passed over.
	EXPECT_EQ(files(), (std::vector<std::string>{"notes.txt", "scan.qvx"}));
}

TEST_F(DiskCacheTest, AnEmptyLocationIsRefused)
{
	EXPECT_EQ(failureOf([&] { PersistentCacheDataLoader(values({1}), ""); }), "The location of the disk cache must not be empty");
	Log::ScopedCapture quiet;
	EXPECT_EQ(failureOf([&] { PersistentCacheDataLoader(single(values({1})), Properties()); }),
	          "Missing required configure parameter 'location'");
	EXPECT_EQ(
	    failureOf([&] { PersistentCacheDataLoader(std::make_unique<CardinalityLoader>(values({1}), Cardinality::Infinite), location()); }),
	    "Cannot use the persistent cache on a dataset with an infinite size");
}

TEST_F(DiskCacheTest, ReloadsTheFilesOfAnEarlierRun)
{
	// Fills the folder in the constructor and is destroyed at once, which leaves three files to
	// reload.
	make(richReader(3), false);
	// Compared again after the reload, to show that the file was adopted and not written a second
	// time.
	const int64_t written = Filesystem::File(folder.file("cache/1.qvx")).lastModified();

	Log::ScopedCapture capture(Log::Info);
	auto source = richReader(3);
	GeneratedReader* reader = source.get();
	auto reloaded = make(std::move(source), true, true);
	EXPECT_EQ(reloaded->size(), 3u);
	EXPECT_TRUE(capture->contains("Trying to reload 3 from disk..."));
	EXPECT_EQ(reader->pulls, 1); // the first item, to compare
	EXPECT_EQ(seeds(*reloaded), ascending(3));
	EXPECT_EQ(Filesystem::File(folder.file("cache/1.qvx")).lastModified(), written);
	// Reinitialising a reloaded cache adopts the files again.
	reloaded->reinit();
	EXPECT_EQ(seeds(*reloaded), ascending(3));

	// Deprecated names of the settings.
	Properties p;
	// The old names stand for "reload_from_disk" and the opposite of "lazy", so this is a lazy
	// cache that reloads.
	p.setParam("location", location());
	p.setParam("reload", true);
	p.setParam("greedy", false);
	PersistentCacheDataLoader configured(single(richReader(3)), p);
	EXPECT_EQ(configured.size(), 3u);
	EXPECT_EQ(capture->count("Using deprecated parameter 'reload'. Please use: 'reload_from_disk' instead."), 1);
	EXPECT_EQ(capture->count("Using deprecated parameter 'greedy'. Please use: 'lazy' instead."), 1);
}

TEST_F(DiskCacheTest, ReloadFailures)
{
	Log::ScopedCapture quiet;
	const std::string reloadError =
	    "Error during reloading a dataset from the cache - please disable the reload option to regenerate the cache";
	make(richReader(3), false);
	// The number of files must equal the size of the source; too many and too few are both
	// refused.
	EXPECT_EQ(failureOf([&] { make(richReader(2), true, true); }), "Found 3 files in the cache, but the underlying loader size is 2");
	EXPECT_EQ(failureOf([&] { make(richReader(4), true, true); }), "Found 3 files in the cache, but the underlying loader size is 4");

	// Another first item.
	EXPECT_EQ(failureOf([&] { make(std::make_unique<GeneratedReader>(3, [](int) { return richItem(99); }), true, true); }),
	          "The first dataset from the cache did not match the actual one - please disable the reload option to regenerate the cache");

	// A gap in the numbering, and a source without a size over an empty folder.
	Filesystem::File(folder.file("cache/1.qvx")).remove();
	// The files 0 and 2 remain. A source of two items passes the comparison of the counts, so the
	// gap in the numbering is what gets refused.
	auto twoItems = richReader(2);
	EXPECT_EQ(failureOf([&] { make(std::move(twoItems), true, true); }), reloadError);
	for (const auto& entry : Filesystem::Directory::scan(location()))
		Filesystem::remove(entry);
	auto unsized = values({1});
	// Without a size there is nothing to compare a file count with, and the folder has just been
	// emptied.
	unsized->hideSize = true;
	EXPECT_EQ(failureOf([&] { make(std::move(unsized), true, true); }), reloadError);

	// Files of the older format are refused before the source is asked.
	Filesystem::File::writeText(folder.file("cache/a.xml"), "<old/>");
	auto source = values({1});
	// The source is moved into a constructor that throws and is destroyed with it, so a pointer to
	// the reader could not be used afterwards. The shared counter outlives it.
	auto pulls = std::make_shared<int>(0);
	source->pullCounter = pulls;
	EXPECT_EQ(failureOf([&] { make(std::move(source), true, true); }),
	          "Detected cached files with xml format. Note that these file were produced by an older version of the "
	          "PersistentCacheDataLoader. Please regenerate the cache.");
	EXPECT_EQ(*pulls, 0);
}

TEST_F(DiskCacheTest, ADamagedFileIsAnErrorNotAnEmptyItem)
{
	auto cache = make(values({1, 2, 3}), false);
	// Overwritten after the fill and before the first read. The failure below shows that items are
	// read from disk when they are asked for.
	Filesystem::File::writeText(folder.file("cache/1.qvx"), "not a native data file");
	Log::ScopedCapture quiet;
	auto first = cache->next();
	ASSERT_TRUE(first);
	EXPECT_EQ(failureOf([&] { cache->next(); }),
	          "The cache file '" + location() + "/1.qvx' could not be read - please reinitialise the cache to write it anew");
	// The epoch goes on; reinitialising writes the file anew.
	EXPECT_EQ(drain(*cache), (std::vector<float>{3}));
	// The cache is not lazy, so reinit() fills the folder at once and replaces the damaged file.
	cache->reinit();
	cache->reset();
	EXPECT_EQ(drain(*cache), (std::vector<float>{1, 2, 3}));
}

TEST_F(DiskCacheTest, AnInterruptedFirstPassForgetsItsFiles)
{
	auto calls = std::make_shared<std::vector<std::string>>();
	auto cache = make(std::make_unique<ValueReader>(std::vector<float>{1, 2, 3}, "source", calls));
	ASSERT_TRUE(cache->next());
	// The manifest exists as soon as the first item is stored, so the files of an interrupted pass
	// can still be told from foreign ones.
	EXPECT_EQ(files(), (std::vector<std::string>{"0.qvx", manifest}));
	cache->reset();
	// The manifest is gone together with the item's file.
	EXPECT_TRUE(files().empty());
	EXPECT_TRUE(cache->cachedFiles().empty());
	EXPECT_EQ(drain(*cache), (std::vector<float>{1, 2, 3}));
	EXPECT_EQ(cache->cachedFiles().size(), 3u);
	// The source was reset once, by the interrupted pass; draining the loader afterwards adds no
	// further reset.
	EXPECT_EQ(calls->size(), 1u);
}

TEST_F(DiskCacheTest, ShuffledEpochsFollowTheSeed)
{
	auto cache = make(richReader(5), true, false, false, true);
	cache->setRandomSeed(4);
	EXPECT_EQ(seeds(*cache), ascending(5));
	// The same rule as for the memory cache: the lazy epoch keeps the source order and draws
	// nothing, and each reset() draws one order from the continuing generator.
	Random::Pcg64Engine engine(uint64_t(4));
	for (int epoch = 0; epoch < 2; ++epoch)
	{
		cache->reset();
		std::vector<int> expected;
		for (int index : fisherYates(engine, 5))
			expected.push_back(index + 1);
		EXPECT_EQ(seeds(*cache), expected);
	}
}

TEST(CacheDataLoader, FillingReportsProgressAndStopsWhenCanceled)
{
	/// Counts the steps it is shown and cancels after a number of them.
	class CountingProgress : public Progress
	{
	public:
		int steps = 0;
		// A negative number never cancels.
		int cancelAfter = -1;

	protected:
		void taskChanged(const Task& task) override
		{
			steps = task.step();
			if (cancelAfter >= 0 && task.step() >= cancelAfter)
				cancel();
		}
	};
	CountingProgress progress;
	{
		// The cache takes no progress argument. It finds this object through the scope, so the
		// scope must exist before the cache is built.
		LoaderProgressScope scope(&progress);
		CacheDataLoader cache(values(range(5)), true, false);
		EXPECT_EQ(progress.steps, 5);
		progress.cancelAfter = 2;
		// The fill happens in the constructor, so cancelling at step 2 makes the constructor
		// throw, and no half-filled cache is left behind.
		EXPECT_EQ(failureOf([] { CacheDataLoader(values(range(5)), true, false); }), "Caching was canceled");
	}
	// Leaving the block has ended the scope, so later caches no longer report to the local
	// progress object.
	EXPECT_EQ(LoaderProgressScope::current(), nullptr);
}
