// Data loading: the per-item cost of a map stage, reading a data list of volumes with asynchronous map tasks,
// serving epochs from the memory cache, and prefetching.
//
// - MapChain: 10⁵ tiny items through 10 no-op map stages in the caller's thread, against pulling the same items
//   from the reader alone. Goal: under 2 µs per item and stage.
// - ReadVolumes: 64 MetaImages of 128³ signed 16-bit voxels read by a map stage with 4 asynchronous tasks, against
//   a file reader reading the same files in turn. Goal: at least 3 times faster. A plain copy of the same bytes
//   into fresh image buffers shows how close the sequential reader already is to the memory's speed (the files
//   sit in the page cache, so reading them is copying them).
// - CacheEpoch: an epoch of 256 items of 128³ float through memory cache → shuffle (blocks of 16) → batch 4 →
//   prefetch 4, served from the cache filled by an untimed first epoch, against a plain copy of the same bytes
//   (256 distinct buffers) into fresh buffers. Goal: at most 3 times the copy with compression off; with zstd (level 1) the
//   compression ratio and the time are reported.
// - Prefetch: 24 items through a map stage that takes 10 ms per item, consumed at 10 ms per item, with and
//   without a prefetch stage of 4. Goal: with prefetch close to max(producer, consumer), not their sum.

#include "bench/RatioReporter.h"
#include "host/files/Filesystem.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/MetaImage.h"
#include "ml/MLPlugin.h"
#include "ml/loaders/CacheDataLoader.h"
#include "ml/loaders/Dataset.h"
#include "ml/loaders/MapDataLoader.h"
#include "ml/readers/FileReader.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	constexpr int kItems = 100000;
	constexpr int kStages = 10;
	constexpr int kVolumes = 64;
	constexpr int kVolumeSize = 128;
	constexpr int kCacheItems = 256;
	constexpr int kPrefetchItems = 24;
	constexpr auto kStageTime = std::chrono::milliseconds(10);
	/// The memory cache's compression, measured by the zstd run.
	double g_compressionRatio = 0;

	/// Yields n items that share one tiny 1×1 element, so the items cost little beyond the item itself.
	class TinyReader : public DataReader
	{
	public:
		explicit TinyReader(int n)
		    : DataReader("TinyReader", false)
		    , m_count(n)
		{
			DataItem prototype;
			prototype.set("x", std::make_shared<SharedImageSet>(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 1, 1))));
			m_element = prototype.elements().begin()->second;
		}
		std::optional<DataItem> next() override
		{
			if (m_position >= m_count)
				return std::nullopt;
			++m_position;
			DataItem item;
			item.elements()["x"] = m_element;
			return item;
		}
		std::optional<uint64_t> size() const override { return uint64_t(m_count); }
		void reset() override { m_position = 0; }

	private:
		int m_count;
		int m_position = 0;
		std::shared_ptr<DataElement> m_element;
	};

	void drain(benchmark::State& state, DataLoader& loader, int expected)
	{
		for (auto _ : state)
		{
			int n = 0;
			while (auto item = loader.next())
			{
				benchmark::DoNotOptimize(&*item);
				++n;
			}
			if (n != expected)
				state.SkipWithError("the loader lost items");
			loader.reset();
		}
		state.SetItemsProcessed(int64_t(state.iterations()) * expected);
	}

	void BM_MapChainSource(benchmark::State& state)
	{
		TinyReader reader(kItems);
		drain(state, reader, kItems);
	}

	void BM_MapChain10Stages(benchmark::State& state)
	{
		std::unique_ptr<DataLoader> chain = std::make_unique<TinyReader>(kItems);
		for (int i = 0; i < kStages; ++i)
			chain = std::make_unique<MapDataLoader>(
			    std::move(chain), [](DataItem&) {}, 0);
		drain(state, *chain, kItems);
	}

	/// The volumes, written once per run into a temporary folder.
	const std::vector<std::string>& volumeFiles()
	{
		static Filesystem::TemporaryFile folder("quorvane-bench-volumes-%%%%%%%%");
		static const std::vector<std::string> files = []
		{
			Filesystem::createDirectories(folder.path());
			std::vector<std::string> paths;
			for (int i = 0; i < kVolumes; ++i)
			{
				auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Short, kVolumeSize, kVolumeSize, kVolumeSize));
				auto* px = static_cast<int16_t*>(image->mem()->data());
				for (uint64_t v = 0; v < image->descriptor().numberOfElements(); ++v)
					px[v] = int16_t((v * 2654435761u + uint64_t(i)) >> 20);
				paths.push_back((folder.path() / Filesystem::Path("volume" + std::to_string(i) + ".mha")).str());
				MetaImage::save(SharedImageSet(image), paths.back());
			}
			return paths;
		}();
		return files;
	}

	void BM_ReadVolumesSequential(benchmark::State& state)
	{
		FileReaderColumn column;
		column.files = volumeFiles();
		column.mapping = {{0, "image"}};
		FileReader reader({column});
		drain(state, reader, kVolumes);
		state.SetBytesProcessed(int64_t(state.iterations()) * kVolumes * int64_t(kVolumeSize) * kVolumeSize * kVolumeSize * 2);
	}

	void BM_ReadVolumesCopyBaseline(benchmark::State& state)
	{
		std::vector<std::unique_ptr<MemImage>> sources;
		const ImageDescriptor d(PixelType::Short, kVolumeSize, kVolumeSize, kVolumeSize);
		for (int i = 0; i < kVolumes; ++i)
		{
			sources.push_back(MemImage::create(d));
			std::memset(sources.back()->data(), i, size_t(sources.back()->byteSize()));
		}
		for (auto _ : state)
			for (const auto& source : sources)
			{
				auto copy = MemImage::create(d);
				std::memcpy(copy->data(), source->data(), size_t(source->byteSize()));
				benchmark::DoNotOptimize(copy->data());
			}
		state.SetBytesProcessed(int64_t(state.iterations()) * kVolumes * int64_t(d.byteSize()));
	}

	/// Yields the row number; the map tasks read the row's file.
	class RowReader : public DataReader
	{
	public:
		RowReader()
		    : DataReader("RowReader", false)
		{
		}
		std::optional<DataItem> next() override
		{
			if (m_row >= kVolumes)
				return std::nullopt;
			DataItem item;
			item.setName(std::to_string(m_row++));
			return item;
		}
		std::optional<uint64_t> size() const override { return uint64_t(kVolumes); }
		void reset() override { m_row = 0; }

	private:
		int m_row = 0;
	};

	void BM_ReadVolumes4Tasks(benchmark::State& state)
	{
		const auto& files = volumeFiles();
		MapDataLoader loader(
		    std::make_unique<RowReader>(),
		    [&files](DataItem& item) {
			    item = FileReader::load(files[size_t(std::stoi(item.name()))], {{0, "image"}});
		    },
		    4);
		drain(state, loader, kVolumes);
		state.SetBytesProcessed(int64_t(state.iterations()) * kVolumes * int64_t(kVolumeSize) * kVolumeSize * kVolumeSize * 2);
	}

	/// A volume like a reconstructed scan stored as float: smooth structures in whole intensity steps, with noise.
	std::shared_ptr<SharedImage> scanLikeVolume(int variant)
	{
		auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, kVolumeSize, kVolumeSize, kVolumeSize));
		auto* px = static_cast<float*>(image->mem()->data());
		uint64_t noise = 0x9e3779b97f4a7c15ull * uint64_t(variant + 1);
		for (int z = 0; z < kVolumeSize; ++z)
			for (int y = 0; y < kVolumeSize; ++y)
				for (int x = 0; x < kVolumeSize; ++x)
				{
					noise ^= noise << 13;
					noise ^= noise >> 7;
					noise ^= noise << 17;
					const double body = 400.0 * std::sin(x / 17.0 + variant) * std::cos(y / 23.0) + 3.0 * z;
					*px++ = float(std::round(body) + double(noise % 9) - 4.0);
				}
		return image;
	}

	/// kCacheItems volumes, copies of four scan-like ones.
	class VolumeReader : public DataReader
	{
	public:
		VolumeReader()
		    : DataReader("VolumeReader", false)
		{
			for (int i = 0; i < 4; ++i)
				m_volumes.push_back(scanLikeVolume(i));
		}
		std::optional<DataItem> next() override
		{
			if (m_position >= kCacheItems)
				return std::nullopt;
			DataItem item;
			item.set("image", std::make_shared<SharedImageSet>(std::shared_ptr<SharedImage>(m_volumes[size_t(m_position++ % 4)]->clone())));
			return item;
		}
		std::optional<uint64_t> size() const override { return uint64_t(kCacheItems); }
		void reset() override { m_position = 0; }

	private:
		std::vector<std::shared_ptr<SharedImage>> m_volumes;
		int m_position = 0;
	};

	const DataLoader* findCache(const DataLoader* loader)
	{
		while (loader && !dynamic_cast<const CacheDataLoader*>(loader))
			loader = loader->sources().empty() ? nullptr : loader->sources().front().get();
		return loader;
	}

	void cacheEpochs(benchmark::State& state, int compressionLevel, int threads)
	{
		Dataset dataset(std::make_unique<VolumeReader>());
		// The consumer reads CPU pixels: no GPU copies are made on the worker.
		dataset.memoryCache(true, true, compressionLevel, false, threads).shuffle(16, 1).batch(4).prefetch(4, false);
		// The first epoch fills the cache.
		while (dataset.next())
		{
		}
		for (auto _ : state)
		{
			dataset.reset();
			int frames = 0;
			while (auto batch = dataset.next())
				frames += int(batch->batchSize().value_or(0));
			if (frames != kCacheItems)
				state.SkipWithError("the epoch lost items");
		}
		const auto* cache = static_cast<const CacheDataLoader*>(findCache(dataset.head()));
		if (compressionLevel > 0 && cache && cache->uncompressedBytes() > 0)
			g_compressionRatio = double(cache->compressedBytes()) / double(cache->uncompressedBytes());
		state.SetBytesProcessed(int64_t(state.iterations()) * kCacheItems * int64_t(kVolumeSize) * kVolumeSize * kVolumeSize * 4);
	}

	// Copying is bound by memory and page faults, which more threads only contend for; decompressing gains from them.
	void BM_CacheEpoch(benchmark::State& state)
	{
		cacheEpochs(state, 0, 1);
	}

	void BM_CacheEpochZstd(benchmark::State& state)
	{
		cacheEpochs(state, 1, 4);
	}

	void BM_CacheEpochCopyBaseline(benchmark::State& state)
	{
		// As many distinct buffers as the cache holds: the copy reads from memory, not from the processor's caches.
		std::vector<std::unique_ptr<MemImage>> sources;
		for (int i = 0; i < 4; ++i)
			sources.push_back(scanLikeVolume(i)->mem()->clone());
		for (int i = 4; i < kCacheItems; ++i)
			sources.push_back(sources[size_t(i % 4)]->clone());
		for (auto _ : state)
			for (int i = 0; i < kCacheItems; ++i)
			{
				const MemImage& source = *sources[size_t(i)];
				auto copy = MemImage::create(source.descriptor());
				std::memcpy(copy->data(), source.data(), size_t(source.byteSize()));
				benchmark::DoNotOptimize(copy->data());
			}
		state.SetBytesProcessed(int64_t(state.iterations()) * kCacheItems * int64_t(kVolumeSize) * kVolumeSize * kVolumeSize * 4);
	}

	/// kPrefetchItems items through a map stage that works kStageTime on each, consumed at kStageTime each.
	void prefetchEpochs(benchmark::State& state, bool prefetch, bool consume)
	{
		Dataset dataset(std::make_unique<TinyReader>(kPrefetchItems));
		dataset.map([](DataItem&) { std::this_thread::sleep_for(kStageTime); });
		if (prefetch)
			dataset.prefetch(4);
		for (auto _ : state)
		{
			dataset.reset();
			while (dataset.next())
				if (consume)
					std::this_thread::sleep_for(kStageTime);
		}
	}

	void BM_PrefetchProducerAlone(benchmark::State& state)
	{
		prefetchEpochs(state, false, false);
	}

	void BM_PrefetchConsumerAlone(benchmark::State& state)
	{
		for (auto _ : state)
			for (int i = 0; i < kPrefetchItems; ++i)
				std::this_thread::sleep_for(kStageTime);
	}

	void BM_PrefetchSequential(benchmark::State& state)
	{
		prefetchEpochs(state, false, true);
	}

	void BM_Prefetch4(benchmark::State& state)
	{
		prefetchEpochs(state, true, true);
	}
} // namespace

BENCHMARK(BM_MapChainSource)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapChain10Stages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadVolumesSequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadVolumes4Tasks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadVolumesCopyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CacheEpochCopyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CacheEpoch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CacheEpochZstd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PrefetchProducerAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PrefetchConsumerAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PrefetchSequential)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Prefetch4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
	// The file reader opens files through the host's IO algorithms, which the plug-in's init completes.
	MLPlugin plugin;
	plugin.init();
	benchmark::Initialize(&argc, argv);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);

	const auto time = [&](const std::string& name) { return reporter.time(name); };
	std::cout << "\nRatios\n";
	if (time("BM_MapChainSource/real_time") > 0 && time("BM_MapChain10Stages/real_time") > 0)
	{
		// Times are in milliseconds per pass over all items.
		const double perStage =
		    (time("BM_MapChain10Stages/real_time") - time("BM_MapChainSource/real_time")) * 1e6 / (double(kItems) * kStages);
		std::cout << "  map stage: " << perStage << " ns per item and stage (goal < 2000); chain/source "
		          << time("BM_MapChain10Stages/real_time") / time("BM_MapChainSource/real_time") << "\n";
	}
	if (time("BM_ReadVolumesSequential/real_time") > 0 && time("BM_ReadVolumes4Tasks/real_time") > 0)
		std::cout << "  reading volumes: sequential/4 tasks "
		          << time("BM_ReadVolumesSequential/real_time") / time("BM_ReadVolumes4Tasks/real_time")
		          << " (goal >= 3); sequential/copy of the bytes "
		          << time("BM_ReadVolumesSequential/real_time") / time("BM_ReadVolumesCopyBaseline/real_time") << "\n";
	const double copy = time("BM_CacheEpochCopyBaseline/iterations:5/real_time");
	if (copy > 0 && time("BM_CacheEpoch/iterations:5/real_time") > 0)
		std::cout << "  cached epoch (no compression)/copy of the bytes " << time("BM_CacheEpoch/iterations:5/real_time") / copy
		          << " (goal <= 3)\n";
	if (copy > 0 && time("BM_CacheEpochZstd/iterations:5/real_time") > 0)
		std::cout << "  cached epoch (zstd level 1)/copy of the bytes " << time("BM_CacheEpochZstd/iterations:5/real_time") / copy << ", "
		          << time("BM_CacheEpochZstd/iterations:5/real_time") << " ms per epoch; compressed/raw bytes " << g_compressionRatio
		          << "\n";
	const double producer = time("BM_PrefetchProducerAlone/iterations:3/real_time");
	const double consumer = time("BM_PrefetchConsumerAlone/iterations:3/real_time");
	if (producer > 0 && consumer > 0 && time("BM_Prefetch4/iterations:3/real_time") > 0)
		std::cout << "  prefetch: epoch/max(producer, consumer) "
		          << time("BM_Prefetch4/iterations:3/real_time") / std::max(producer, consumer)
		          << " (goal close to 1); without prefetch/(producer + consumer) "
		          << time("BM_PrefetchSequential/iterations:3/real_time") / (producer + consumer) << "\n";
	benchmark::Shutdown();
	return 0;
}
