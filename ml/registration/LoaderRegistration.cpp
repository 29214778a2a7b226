// The reader, loader and predicate tables of the data loading pipeline. Rows join with their classes:
//   readers:    "filesystem" FileReader, "datalist" DataListReader
//   loaders:    "batch", "repeat", "randomize", "shuffle", "map", "filter", "filter_empty_element_content",
//               "interleave", "split", "preprocess", "sample", "cache" and "memory_cache" (both CacheDataLoader),
//               "disk_cache" (PersistentCacheDataLoader), "prefetch"
//   predicates: "is_empty" isNotEmpty, "has_zero_input_image" hasNonZeroInputImage,
//               "has_zero_target_image" hasNonZeroTargetImage (each name states the opposite of its test)
// Readers and loaders use their factory's default creator: `Singleton<Factory<...>>::instance().registerType<T>(name)`.
#include "ml/registration/Registration.h"

namespace Quorvane::ML::Registration
{
	namespace
	{
		struct Row
		{
			const char* name;
			void (*registrar)(const char* name);
		};

		// No reader, loader or predicate exists yet.
		const std::vector<Row>& readerRows()
		{
			static const std::vector<Row> rows;
			return rows;
		}
		const std::vector<Row>& loaderRows()
		{
			static const std::vector<Row> rows;
			return rows;
		}
		const std::vector<Row>& predicateRows()
		{
			static const std::vector<Row> rows;
			return rows;
		}

		void run(const std::vector<Row>& rows)
		{
			for (const Row& r : rows)
				r.registrar(r.name);
		}

		std::vector<std::string> names(const std::vector<Row>& rows)
		{
			std::vector<std::string> out;
			for (const Row& r : rows)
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
	std::vector<std::string> loaderNames()
	{
		return names(loaderRows());
	}
	void registerPredicates()
	{
		run(predicateRows());
	}
	std::vector<std::string> predicateNames()
	{
		return names(predicateRows());
	}
} // namespace Quorvane::ML::Registration
