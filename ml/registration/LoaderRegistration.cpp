// The reader, loader and predicate tables of the data loading pipeline. Rows join with their classes:
//   readers:    "filesystem" FileReader, "datalist" DataListReader
//   loaders:    "batch", "repeat", "randomize", "shuffle", "map", "filter", "filter_empty_element_content",
//               "interleave", "split", "preprocess", "sample", "cache" and "memory_cache" (both CacheDataLoader),
//               "disk_cache" (PersistentCacheDataLoader), "prefetch"
//   predicates: "is_empty" isNotEmpty, "has_zero_input_image" hasNonZeroInputImage,
//               "has_zero_target_image" hasNonZeroTargetImage (each name states the opposite of its test)
// Readers and loaders use the default creator of the plug-in's own factories (dataReaderFactory(), dataLoaderFactory()).
#include "ml/registration/Registration.h"

#include "ml/loaders/BatchDataLoader.h"
#include "ml/loaders/CacheDataLoader.h"
#include "ml/loaders/DataLoader.h"
#include "ml/loaders/FilterDataLoader.h"
#include "ml/loaders/FilterEmptyElementContentDataLoader.h"
#include "ml/loaders/InterleaveDataLoader.h"
#include "ml/loaders/ItemFilterPredicates.h"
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

namespace Quorvane::ML::Registration
{
	namespace
	{
		// One row shape serves all three tables, predicates included; what kind a row is depends
		// on the function template its registrar points to.
		struct LoaderRow
		{
			const char* name;
			// Takes the name as an argument because the instantiation fixes only the class. That
			// is how "cache" and "memory_cache" can share the same function,
			// loader<CacheDataLoader>, and still be registered as two names.
			void (*registrar)(const char* name);
		};

		// Differs from loader() only in the factory it fills. Readers and loaders are kept in
		// separate factories, and describe() asks the reader factory first, so a name present in
		// both would be described as a reader.
		template <typename T> void reader(const char* name)
		{
			dataReaderFactory().registerType<T>(name);
		}
		template <typename T> void loader(const char* name)
		{
			dataLoaderFactory().registerType<T>(name);
		}
		// The test is a template argument, not a runtime one, so that each instantiation has the
		// plain signature a row's registrar needs. The row "is_empty" thus calls
		// predicate<isNotEmpty>("is_empty").
		template <bool (*Predicate)(const DataItem&)> void predicate(const char* name)
		{
			filterFunctionRegistry().registerItem(name, std::make_unique<FilterFunction>(Predicate));
		}

		// Returns a reference to a table built on the first call, so callers may iterate over it
		// at any time without copying it.
		const std::vector<LoaderRow>& readerRows()
		{
			static const std::vector<LoaderRow> loaderRows = {
			    {"filesystem", &reader<FileReader>},
			    {"datalist", &reader<DataListReader>},
			};
			return loaderRows;
		}
		const std::vector<LoaderRow>& loaderRows()
		{
			// Inside this body the table hides the function of the same name; the return below
			// therefore yields the table and does not call the function again.
			static const std::vector<LoaderRow> loaderRows = {
			    {"batch", &loader<BatchDataLoader>},
			    {"repeat", &loader<RepeatDataLoader>},
			    {"randomize", &loader<RandomizeDataLoader>},
			    {"shuffle", &loader<ShuffleDataLoader>},
			    {"map", &loader<MapDataLoader>},
			    {"filter", &loader<FilterDataLoader>},
			    {"filter_empty_element_content", &loader<FilterEmptyElementContentDataLoader>},
			    {"interleave", &loader<InterleaveDataLoader>},
			    {"split", &loader<SplitDataLoader>},
			    {"preprocess", &loader<PreprocessDataLoader>},
			    {"sample", &loader<SampleDataLoader>},
			    {"cache", &loader<CacheDataLoader>},
			    {"memory_cache", &loader<CacheDataLoader>},
			    {"disk_cache", &loader<PersistentCacheDataLoader>},
			    {"prefetch", &loader<PrefetchDataLoader>},
			};
			return loaderRows;
		}
		const std::vector<LoaderRow>& predicateRows()
		{
			static const std::vector<LoaderRow> loaderRows = {
			    {"is_empty", &predicate<isNotEmpty>},
			    {"has_zero_input_image", &predicate<hasNonZeroInputImage>},
			    {"has_zero_target_image", &predicate<hasNonZeroTargetImage>},
			};
			return loaderRows;
		}

		// Registers the rows from top to bottom, giving each registrar its own row's name. The
		// parameter hides the function loaderRows(), so the loop walks whichever table the caller
		// passed.
		void run(const std::vector<LoaderRow>& loaderRows)
		{
			for (const LoaderRow& r : loaderRows)
				r.registrar(r.name);
		}

		// Copies the names in table order without touching a factory or registry, so the result
		// does not depend on registration having run.
		std::vector<std::string> names(const std::vector<LoaderRow>& loaderRows)
		{
			std::vector<std::string> out;
			for (const LoaderRow& r : loaderRows)
				out.emplace_back(r.name);
			return out;
		}
	} // namespace

	void registerReaders()
	{
		run(readerRows());
	}
	std::vector<std::string> readerNames()
	{
		return names(readerRows());
	}
	void registerLoaders()
	{
		run(loaderRows());
	}
	// Lists registered names, not classes: fifteen names for fourteen classes, as CacheDataLoader
	// appears twice.
	std::vector<std::string> loaderNames()
	{
		return names(loaderRows());
	}
	void registerPredicates()
	{
		run(predicateRows());
	}
	// describe() recognises a predicate by this list, whereas it looks readers and loaders up in
	// their factories.
	std::vector<std::string> predicateNames()
	{
		return names(predicateRows());
	}
} // namespace Quorvane::ML::Registration
