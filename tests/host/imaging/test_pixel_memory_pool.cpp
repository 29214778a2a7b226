#include "host/imaging/MemImage.h"
#include "host/imaging/PixelMemoryPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

using namespace Quorvane;

namespace
{
	// 1024 x 1024 x 3 floats: 12 MiB, six huge pages.
	const ImageDescriptor kLarge(PixelType::Float, 1024, 1024, 3);

	bool allZero(const MemImage& m)
	{
		const auto* p = static_cast<const uint8_t*>(m.data());
		return std::all_of(p, p + m.byteSize(), [](uint8_t b) { return b == 0; });
	}

	/// Restores the pool's usual limits and empties it around each test.
	struct PoolScope
	{
		PoolScope() { PixelMemoryPool::instance().trim(); }
		~PoolScope()
		{
			PixelMemoryPool::instance().setCapacity(8, size_t(1) << 30);
			PixelMemoryPool::instance().trim();
		}
	};
} // namespace

TEST(PixelMemoryPool, DroppedVolumesAreTakenBackAndZeroedOnlyWhenAsked)
{
	PoolScope scope;
	PixelMemoryPool& pool = PixelMemoryPool::instance();
	void* first;
	{
		auto a = MemImage::create(kLarge);
		EXPECT_TRUE(allZero(*a));
		first = a->data();
		std::memset(a->data(), 0x5a, a->byteSize());
	}
	EXPECT_EQ(pool.statistics().cachedBlocks, 1u);

	const auto before = pool.statistics();
	auto b = MemImage::create(kLarge, MemImage::Fill::Uninitialized);
	EXPECT_EQ(b->data(), first) << "the freed block of the same size comes back";
	EXPECT_EQ(pool.statistics().reused, before.reused + 1);
	EXPECT_EQ(static_cast<const uint8_t*>(b->data())[b->byteSize() - 1], 0x5a) << "not cleared when not asked";
	b.reset();
	auto c = MemImage::create(kLarge);
	EXPECT_EQ(c->data(), first);
	EXPECT_TRUE(allZero(*c)) << "a reused block is cleared for a zero-filled image";

	// Another size class maps a new block; small images never touch the pool.
	const auto mid = pool.statistics();
	auto d = MemImage::create(ImageDescriptor(PixelType::Float, 1024, 1024, 1));
	EXPECT_NE(d->data(), first);
	EXPECT_EQ(pool.statistics().mapped, mid.mapped + 1);
	auto small = MemImage::create(ImageDescriptor(PixelType::UByte, 64, 64, 64), MemImage::Fill::Uninitialized);
	EXPECT_EQ(pool.statistics().mapped, mid.mapped + 1);
	EXPECT_EQ(MemImage::create(ImageDescriptor(PixelType::UByte, 64, 64, 64))->byteSize(), 64u * 64 * 64);
	EXPECT_TRUE(allZero(*MemImage::create(ImageDescriptor(PixelType::UByte, 64, 64, 64))));
}

TEST(PixelMemoryPool, AShorterBufferTakesTheShortestLongerBlockAndGivesItsTailBack)
{
	PoolScope scope;
	PixelMemoryPool& pool = PixelMemoryPool::instance();
	void* twelve;
	void* sixteen;
	{
		auto a = MemImage::create(kLarge, MemImage::Fill::Uninitialized);                                           // 12 MiB
		auto b = MemImage::create(ImageDescriptor(PixelType::Float, 1024, 1024, 4), MemImage::Fill::Uninitialized); // 16 MiB
		auto c = MemImage::create(ImageDescriptor(PixelType::Float, 1024, 1024, 5), MemImage::Fill::Uninitialized); // 20 MiB
		twelve = a->data();
		sixteen = b->data();
		std::memset(b->data(), 0x5a, b->byteSize());
		c.reset();
		b.reset();
	}
	ASSERT_EQ(pool.statistics().cachedBlocks, 3u);

	// 8 MiB: no block of its length, so the shortest longer one (12 MiB), whose last 4 MiB are unmapped.
	const auto before = pool.statistics();
	auto eight = MemImage::create(ImageDescriptor(PixelType::Float, 1024, 1024, 2), MemImage::Fill::Uninitialized);
	EXPECT_EQ(eight->data(), twelve);
	EXPECT_EQ(pool.statistics().mapped, before.mapped);
	EXPECT_EQ(pool.statistics().cachedBlocks, 2u);
	EXPECT_EQ(pool.statistics().cachedBytes, size_t(36) << 20);
	// 14 MiB takes the 16 MiB block, zeroed when asked; freed, it comes back as a block of 14 MiB.
	auto fourteen = MemImage::create(ImageDescriptor(PixelType::UByte, 1024, 1024, 14));
	EXPECT_EQ(fourteen->data(), sixteen);
	EXPECT_TRUE(allZero(*fourteen));
	fourteen.reset();
	EXPECT_EQ(pool.statistics().cachedBytes, size_t(34) << 20);
	// A request longer than every block maps a new one.
	auto large = MemImage::create(ImageDescriptor(PixelType::Float, 1024, 1024, 6), MemImage::Fill::Uninitialized);
	EXPECT_EQ(pool.statistics().mapped, before.mapped + 1);
}

TEST(PixelMemoryPool, TheCacheStaysWithinItsLimits)
{
	PoolScope scope;
	PixelMemoryPool& pool = PixelMemoryPool::instance();
	pool.setCapacity(3, size_t(30) << 20);
	{
		std::vector<std::unique_ptr<MemImage>> volumes;
		for (int i = 0; i < 5; ++i)
			volumes.push_back(MemImage::create(kLarge, MemImage::Fill::Uninitialized));
	}
	// Five freed blocks of 12 MiB: the byte limit keeps two (24 MiB), the oldest went first.
	EXPECT_EQ(pool.statistics().cachedBlocks, 2u);
	EXPECT_EQ(pool.statistics().cachedBytes, size_t(24) << 20);
	pool.setCapacity(1, size_t(1) << 30);
	EXPECT_EQ(pool.statistics().cachedBlocks, 1u);
	pool.setCapacity(0, 0);
	EXPECT_EQ(pool.statistics().cachedBlocks, 0u);
	auto e = MemImage::create(kLarge);
	e.reset();
	EXPECT_EQ(pool.statistics().cachedBlocks, 0u) << "a cache of no blocks unmaps at once";

	// Threads that make and drop volumes side by side each get buffers of their own.
	pool.setCapacity(4, size_t(1) << 30);
	std::vector<std::thread> threads;
	std::vector<int> failures(4, 0);
	for (int t = 0; t < 4; ++t)
		threads.emplace_back(
		    [t, &failures]
		    {
			    for (int i = 0; i < 20; ++i)
			    {
				    auto m = MemImage::create(kLarge);
				    auto* p = static_cast<uint8_t*>(m->data());
				    if (p[0] != 0 || p[m->byteSize() - 1] != 0)
					    ++failures[size_t(t)];
				    std::memset(p, t + 1, m->byteSize());
				    if (p[12345] != t + 1)
					    ++failures[size_t(t)];
			    }
		    });
	for (auto& th : threads)
		th.join();
	EXPECT_EQ(failures, std::vector<int>(4, 0));
	EXPECT_LE(pool.statistics().cachedBlocks, 4u);
}

TEST(SlabPool, MediumImagesShareHugePageBlocksAndTakeFreedSlotsBack)
{
	SlabPool& slabs = SlabPool::instance();
	const auto blockOf = [](const MemImage& m) { return reinterpret_cast<uintptr_t>(m.data()) / (size_t(2) << 20); };
	// 256 x 256 floats: 256 KiB, eight to a block; filled with a pattern, so that reuse shows.
	const ImageDescriptor patch(PixelType::Float, 256, 256, 1);
	const auto before = slabs.statistics();
	std::vector<std::unique_ptr<MemImage>> images;
	for (int i = 0; i < 16; ++i)
	{
		images.push_back(MemImage::create(patch));
		EXPECT_TRUE(allZero(*images.back())) << i;
		std::memset(images.back()->data(), 0x5a, images.back()->byteSize());
	}
	std::vector<uintptr_t> blocks;
	for (const auto& m : images)
		blocks.push_back(blockOf(*m));
	std::sort(blocks.begin(), blocks.end());
	// Two blocks, or three when an earlier image left one of this size partly used.
	EXPECT_LE(std::unique(blocks.begin(), blocks.end()) - blocks.begin(), 3) << "sixteen slots share blocks";
	EXPECT_LE(slabs.statistics().mappedBlocks, before.mappedBlocks + 2);
	EXPECT_EQ(slabs.statistics().usedSlots, before.usedSlots + 16);

	// A freed slot serves the next image of its size, cleared when a zero-filled image is asked for.
	void* freed = images[3]->data();
	images[3].reset();
	images[3] = MemImage::create(patch);
	EXPECT_EQ(images[3]->data(), freed);
	EXPECT_TRUE(allZero(*images[3]));
	// Other medium sizes get slots of their own size; small images stay with malloc.
	auto odd = MemImage::create(ImageDescriptor(PixelType::UByte, 300, 1000, 1));
	EXPECT_TRUE(allZero(*odd));
	EXPECT_EQ(std::count(blocks.begin(), blocks.end(), blockOf(*odd)), 0);
	const size_t used = slabs.statistics().usedSlots;
	auto small = MemImage::create(ImageDescriptor(PixelType::UByte, 64, 64, 8));
	EXPECT_EQ(slabs.statistics().usedSlots, used);
	images.clear();
	odd.reset();
	EXPECT_EQ(slabs.statistics().usedSlots, before.usedSlots);

	// Threads that make and drop patches side by side each get slots of their own.
	std::vector<std::thread> threads;
	std::vector<int> failures(4, 0);
	for (int t = 0; t < 4; ++t)
		threads.emplace_back(
		    [t, &failures, &patch]
		    {
			    std::vector<std::unique_ptr<MemImage>> mine;
			    for (int i = 0; i < 40; ++i)
			    {
				    mine.push_back(MemImage::create(patch));
				    auto* p = static_cast<uint8_t*>(mine.back()->data());
				    if (!allZero(*mine.back()))
					    ++failures[size_t(t)];
				    std::memset(p, t + 1, mine.back()->byteSize());
				    if (i % 3 == 0)
					    mine.erase(mine.begin());
			    }
			    for (const auto& m : mine)
				    if (static_cast<const uint8_t*>(m->data())[m->byteSize() - 1] != t + 1)
					    ++failures[size_t(t)];
		    });
	for (auto& th : threads)
		th.join();
	EXPECT_EQ(failures, std::vector<int>(4, 0));
	EXPECT_EQ(slabs.statistics().usedSlots, before.usedSlots);
}

TEST(PooledArray, LargeArraysComeFromThePoolAndGrowWithoutKeepingContents)
{
	PoolScope scope;
	PixelMemoryPool& pool = PixelMemoryPool::instance();
	const size_t large = PixelMemoryPool::kMinimumBytes / sizeof(uint32_t) + 1;
	const auto before = pool.statistics();
	void* first;
	{
		PooledArray<uint32_t> a(large);
		ASSERT_EQ(a.size(), large);
		EXPECT_EQ(pool.statistics().mapped, before.mapped + 1);
		for (size_t i = 0; i < a.size(); ++i)
			a[i] = uint32_t(i);
		first = a.data();

		// Shrinking keeps the buffer and its values; growing within the capacity too.
		a.resize(10);
		EXPECT_EQ(a.data(), first);
		EXPECT_EQ(a.size(), 10u);
		a.resize(large);
		EXPECT_EQ(a.data(), first);
		EXPECT_EQ(a.back(), uint32_t(large - 1));

		// A move hands the buffer over.
		PooledArray<uint32_t> b(std::move(a));
		EXPECT_EQ(b.data(), first);
		EXPECT_EQ(a.data(), nullptr);
		EXPECT_EQ(a.size(), 0u);
	}
	EXPECT_EQ(pool.statistics().cachedBlocks, 1u) << "the buffer went back to the pool";
	PooledArray<uint32_t> again(large);
	EXPECT_EQ(again.data(), first);

	// Small arrays are left to malloc.
	const auto small = pool.statistics();
	PooledArray<uint64_t> tiny(16);
	tiny[15] = 7;
	EXPECT_EQ(tiny.back(), 7u);
	EXPECT_EQ(pool.statistics().mapped, small.mapped);
	EXPECT_EQ(pool.statistics().reused, small.reused);
}

TEST(MemImage, RoomBeforeThePixelsIsTheImagesAndKeepsThemAligned)
{
	// Large (pooled), medium (slab) and small (malloc) buffers, with room that is and is not a multiple of 64.
	for (const ImageDescriptor& d : {kLarge, ImageDescriptor(PixelType::Short, 256, 256, 2), ImageDescriptor(PixelType::Double, 3, 2, 1)})
		for (size_t room : {size_t(0), size_t(348), size_t(352), size_t(4096)})
		{
			SCOPED_TRACE(std::to_string(d.byteSize()) + " bytes, room " + std::to_string(room));
			auto image = MemImage::createWithRoomBefore(d, room);
			EXPECT_GE(image->roomBefore(), room);
			EXPECT_EQ(image->roomBefore() % 64, 0u);
			// As aligned as a buffer of its size is without room: huge pages and slabs on 64 bytes, malloc less.
			EXPECT_EQ(reinterpret_cast<uintptr_t>(image->data()) % (d.byteSize() >= SlabPool::kMinimumBytes ? 64 : alignof(std::max_align_t)), 0u);
			auto* pixels = static_cast<uint8_t*>(image->data());
			std::memset(pixels - image->roomBefore(), 0x5a, image->roomBefore() + size_t(image->byteSize()));
			// The buffer goes with the image to another type of its size, and back to its pool from there.
			ImageDescriptor other = d;
			other.pixelType = d.typeSize() == 8 ? PixelType::Double : d.typeSize() == 4 ? PixelType::UInt : PixelType::UShort;
			auto retyped = MemImage::retyped(std::move(image), other);
			EXPECT_EQ(retyped->data(), pixels);
			EXPECT_EQ(retyped->roomBefore() >= room, true);
		}
}
