// Data loading: the per-item cost of a map stage, and reading a data list of volumes with asynchronous map tasks.
//
// - MapChain: 10⁵ tiny items through 10 no-op map stages in the caller's thread, against pulling the same items
//   from the reader alone. Goal: under 2 µs per item and stage.
// - ReadVolumes: 64 MetaImages of 128³ signed 16-bit voxels read by a map stage with 4 asynchronous tasks, against
//   a file reader reading the same files in turn. Goal: at least 3 times faster. A plain copy of the same bytes
//   into fresh image buffers shows how close the sequential reader already is to the memory's speed (the files
//   sit in the page cache, so reading them is copying them).

#include "bench/RatioReporter.h"
#include "host/core/Filesystem.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/MetaImage.h"
#include "ml/MLPlugin.h"
#include "ml/loaders/MapDataLoader.h"
#include "ml/readers/FileReader.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	constexpr int kItems = 100000;
	constexpr int kStages = 10;
	constexpr int kVolumes = 64;
	constexpr int kVolumeSize = 128;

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
} // namespace

BENCHMARK(BM_MapChainSource)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapChain10Stages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadVolumesSequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadVolumes4Tasks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadVolumesCopyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
	// The file reader opens files through the host's IO algorithms, which the plug-in's init completes.
	MLPlugin plugin;
	plugin.init();
	benchmark::Initialize(&argc, argv);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);

	const auto& t = reporter.times;
	auto time = [&](const char* name) { return t.count(name) ? t.at(name) : 0.0; };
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
	benchmark::Shutdown();
	return 0;
}
