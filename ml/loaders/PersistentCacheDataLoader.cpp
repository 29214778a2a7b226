/*
 * Saves the items of a source as numbered files in one folder and serves them from there
 * afterwards. A greedy cache is filled in init(), a lazy one while next() passes items through,
 * and a reload adopts files already present once they pass checks against the source. m_files
 * lists the paths in index order, and m_complete marks the cache as whole. A manifest in the
 * folder records which files the cache wrote, and removal keeps to those names. A fill that fails
 * in cacheLoader() goes through dropPartialCache() before the error is passed on.
 */
#include "ml/loaders/PersistentCacheDataLoader.h"

#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/core/Timer.h"
#include "ml/io/NativeDataFile.h"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>

#include <unistd.h>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kPersistentCacheDataLoaderCategory = "ML.PersistentCacheDataLoader";
		// Timings are logged under this category, apart from the loader's other messages.
		const char* const TimingCategory = "ML.CacheDataLoader";
		const char* const FolderCategory = "DiskCache";
		const char* const InfiniteError = "Cannot use the persistent cache on a dataset with an infinite size";
		const char* const ReloadError =
		    "Error during reloading a dataset from the cache - please disable the reload option to regenerate the cache";

		/// Only names the cache itself writes count as its own, so a changed manifest cannot point elsewhere.
		bool isCacheFileName(const std::string& name)
		{
			// Position of the extension, or 0 when the name is too short to have a digit before
			// it. For "12.qvx" it is 2 and "12" passes as digits; ".qvx" gives 0 and is refused,
			// and "../12.qvx" fails on its first character.
			const size_t dot = name.size() >= 5 ? name.size() - 4 : 0;
			return dot > 0 && name.compare(dot, 4, ".qvx") == 0 &&
			       std::all_of(name.begin(), name.begin() + long(dot), [](char c) { return c >= '0' && c <= '9'; });
		}
	} // namespace

	const char* const PersistentCacheDataLoader::ManifestName = "qvx-cache.manifest";

	PersistentCacheDataLoader::PersistentCacheDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties)
	    : CachingDataLoader("PersistentCacheDataLoader", std::move(sources), InfiniteError)
	{
		m_location.setType(PropertiesDetail::Path);
		configure(&properties);
		// Must follow configure(), because it uses the location and the switches at once and may
		// already fill the cache.
		init();
	}

	PersistentCacheDataLoader::PersistentCacheDataLoader(std::unique_ptr<DataLoader> source, const std::string& location, bool lazy,
	                                                     bool reloadFromDisk, bool compression, bool shuffle, bool verbose)
	    : CachingDataLoader("PersistentCacheDataLoader", std::move(source), verbose, InfiniteError)
	{
		m_location.setType(PropertiesDetail::Path);
		m_location.setValue(location);
		m_lazy.setValue(lazy);
		m_reloadFromDisk.setValue(reloadFromDisk);
		m_compression.setValue(compression);
		m_shuffle.setValue(shuffle);
		init();
	}

	void PersistentCacheDataLoader::configure(const Properties* p)
	{
		DataLoader::configure(p);
		readGreedy(*p, m_lazy);
	}

	std::string PersistentCacheDataLoader::pathOf(uint64_t index) const
	{
		// The file name is the item's index, so index 3 in folder "cache" is "cache/3.qvx".
		// reload() relies on this to find the files in order without sorting a listing.
		return fmt::format("{}/{}.qvx", m_location.value(), index);
	}

	std::string PersistentCacheDataLoader::manifestPath() const
	{
		return fmt::format("{}/{}", m_location.value(), ManifestName);
	}

	std::set<std::string> PersistentCacheDataLoader::ownFiles() const
	{
		// When the manifest gives no lines the set stays empty: nothing then counts as the cache's
		// own, and nothing is removed.
		std::set<std::string> names;
		if (const auto lines = Filesystem::File(manifestPath()).readLines())
			for (const std::string& line : *lines)
				if (isCacheFileName(line))
					names.insert(line);
		return names;
	}

	void PersistentCacheDataLoader::recordOwnFile(const std::string& path)
	{
		// Listed before it is written, so that even a file left half-written by a crash is known as the cache's.
		std::ofstream manifest(manifestPath(), std::ios::app);
		// Only the bare name is written, since isCacheFileName() refuses a line that contains a
		// folder.
		manifest << Filesystem::Path(path).filename() << '\n';
		// Closing writes out the buffer, so a failure such as a full disk shows in the stream
		// state tested next.
		manifest.close();
		if (!manifest)
			throw DataLoaderException("Could not record the cache file '" + path + "' in '" + manifestPath() +
			                          "': " + std::strerror(errno));
	}

	void PersistentCacheDataLoader::removeOwnFiles(const std::vector<std::string>& paths)
	{
		std::set<std::string> own = ownFiles();
		for (const std::string& path : paths)
		{
			const std::string name = Filesystem::Path(path).filename();
			// The name is looked up inside the cache folder, whatever folder the given path had.
			// It leaves the set only when remove() reports success, so a file that could not be
			// removed stays in the manifest for a later attempt.
			if (own.count(name) && Filesystem::File((Filesystem::Path(m_location.value()) / Filesystem::Path(name)).str()).remove())
				own.erase(name);
		}
		const Filesystem::File manifest(manifestPath());
		// The manifest goes together with the last file it lists; otherwise it is rewritten with
		// the names that remain.
		if (own.empty())
			manifest.remove();
		else if (std::string reason; !manifest.writeLines(std::vector<std::string>(own.begin(), own.end()), &reason))
			QV_LOG_ERROR(kPersistentCacheDataLoaderCategory, "Could not update '{}': {}", manifestPath(), reason);
	}

	void PersistentCacheDataLoader::removeAllOwnFiles()
	{
		std::vector<std::string> paths;
		// Bare names are enough, as removeOwnFiles() uses only the file name part of each path.
		for (const std::string& name : ownFiles())
			paths.push_back(name);
		removeOwnFiles(paths);
	}

	void PersistentCacheDataLoader::prepareFolder()
	{
		const Filesystem::Path folder(m_location.value());
		const std::vector<Filesystem::Path> entries = Filesystem::Directory::scan(folder);
		if (entries.empty())
			return;
		const std::set<std::string> own = ownFiles();
		// With the manifest, a listed "0.qvx" and a "notes.txt" in the folder, the count is 1. A
		// numbered file that the manifest does not list counts as foreign too.
		const size_t foreign = size_t(std::count_if(entries.begin(), entries.end(),
		                                            [&](const Filesystem::Path& entry)
		                                            { return entry.filename() != ManifestName && !own.count(entry.filename()); }));
		if (foreign == 0)
			QV_LOG_WARN(FolderCategory, "Cache location `{}` is not empty, removing all files found in the cache folder.",
			            m_location.value());
		else
			QV_LOG_WARN(FolderCategory,
			            "Cache location `{}` is not empty, removing the files of an earlier cache and keeping {} entries that the cache "
			            "did not write.",
			            m_location.value(), foreign);
		removeAllOwnFiles();
	}

	// create() records the deepest folder first, so a child is removed before its parent has its
	// turn. Once one folder cannot be removed, its parents are not empty either, and the loop
	// stops.
	PersistentCacheDataLoader::MadeFolders::~MadeFolders()
	{
		// rmdir removes a folder only while it is empty: what anyone put there since keeps it.
		for (const std::string& folder : m_made)
			if (::rmdir(folder.c_str()) != 0)
				break;
	}

	// Notes which folders are missing before creating them, because afterwards they could not be
	// told from older ones. For "/a/b/c" where only "/a" exists, the list is "/a/b/c", "/a/b".
	bool PersistentCacheDataLoader::MadeFolders::create(const std::string& path)
	{
		namespace fs = std::filesystem;
		std::vector<std::string> missing;
		std::error_code ec;
		fs::path folder = fs::path(path).lexically_normal();
		// A path ending in a slash has no file name, and its parent is the same folder without the
		// slash. Unless it is stripped first, that folder would be listed twice.
		if (!folder.has_filename())
			folder = folder.parent_path();
		// The status is that of a link itself, so a link whose target is gone counts as existing
		// and is not listed as missing.
		for (; !folder.empty() && !fs::exists(fs::symlink_status(folder, ec)); folder = folder.parent_path())
		{
			missing.push_back(folder.string());
			// The root is its own parent, so the walk would otherwise not end there.
			if (folder == folder.parent_path())
				break;
		}
		if (!Filesystem::createDirectories(path))
			return false;
		for (const std::string& made : missing)
			if (fs::is_directory(fs::symlink_status(made, ec)))
				m_made.push_back(made);
		return true;
	}

	void PersistentCacheDataLoader::init()
	{
		if (m_location.value().empty())
			throw DataLoaderException("The location of the disk cache must not be empty");
		if (!m_madeFolders.create(m_location.value()))
			throw DataLoaderException("Could not create the cache location '" + m_location.value() + "'");
		// Has to come before any filling, because cacheItem() refuses a path where a file already
		// exists. A reload skips it, since those files are the ones to be adopted.
		if (!m_reloadFromDisk.value())
			prepareFolder();
		// A reload runs here even for a lazy cache, so files that do not fit the source are
		// reported at once and not in the middle of an epoch.
		if (!m_lazy.value() || m_reloadFromDisk.value())
			cacheLoader(singleUnderlyingLoader());
		setOwnCardinality(cardinality());
	}

	void PersistentCacheDataLoader::cacheItem(DataItem&& item)
	{
		// The number of files saved so far is the next index: after "0.qvx" and "1.qvx" comes
		// "2.qvx".
		const std::string path = pathOf(m_files.size());
		// Every file of the cache's own was removed before the first was written: one there now is someone else's.
		if (Filesystem::Path(path).exists())
			throw DataLoaderException("Cache location `" + m_location.value() + "` holds a file '" + Filesystem::Path(path).filename() +
			                          "' that the cache did not write; please choose another location");
		recordOwnFile(path);
		if (const Status saved = item.save(path, m_compression.value()); saved.code != 0)
			throw DataLoaderException("Could not save DataItem: " + saved.message.value_or("no reason given"));
		m_files.push_back(path);
	}

	void PersistentCacheDataLoader::dropPartialCache()
	{
		// In reload mode the files come from an earlier run and stay on disk; only the list of
		// them is forgotten.
		if (!m_reloadFromDisk.value())
			removeOwnFiles(m_files);
		m_files.clear();
		m_complete = false;
	}

	void PersistentCacheDataLoader::cacheLoader(DataLoader* loader)
	{
		// Checked before the try block, so a refusal here does not discard files that are already
		// listed.
		requireFinite(*loader);
		try
		{
			if (m_reloadFromDisk.value())
				reload(loader);
			else
			{
				cacheAll(*loader, [this](DataItem&& item) { cacheItem(std::move(item)); });
				// Reached only when every item was saved, as an exception from cacheItem() skips
				// it.
				m_complete = true;
			}
		}
		catch (...)
		{
			// A cache missing some items would later be served as if it were whole.
			dropPartialCache();
			throw;
		}
	}

	void PersistentCacheDataLoader::reload(DataLoader* loader)
	{
		const Filesystem::Path folder(m_location.value());
		if (!Filesystem::Directory::scan(folder, "*.xml").empty())
			throw DataLoaderException(
			    "Detected cached files with xml format. Note that these file were produced by an older version of the "
			    "PersistentCacheDataLoader. Please regenerate the cache.");
		std::optional<DataItem> first = loader->next();
		// An empty source adopts nothing and is not an error; the files are not even counted.
		if (!first)
			return;
		const uint64_t count = Filesystem::Directory::scan(folder, "*.qvx").size();
		const std::optional<uint64_t> expected = loader->size();
		// The count is compared only when the source is finite and tells its size. Otherwise the
		// number of files found is taken as the size of the cache.
		if (loader->cardinality() == Cardinality::Finite && expected && count != *expected)
			throw DataLoaderException(fmt::format("Found {} files in the cache, but the underlying loader size is {}", count, *expected));
		// Nothing to compare the source's first item with.
		if (count == 0)
			throw DataLoaderException(ReloadError);
		QV_LOG_INFO(kPersistentCacheDataLoaderCategory, "Trying to reload {} from disk...", count);
		std::vector<std::string> files;
		// The names must run from 0 without a gap: with files 0, 1 and 3 the count is 3, and the
		// search fails at index 2.
		for (uint64_t i = 0; i < count; ++i)
		{
			const std::string path = pathOf(i);
			if (!Filesystem::File(path).exists())
				throw DataLoaderException(ReloadError);
			QV_LOG_DEBUG(kPersistentCacheDataLoaderCategory, "Reloaded entry #{} from disk...", i);
			files.push_back(path);
		}
		// Only the first item is read back and compared, which spares loading the whole cache
		// here.
		const std::unique_ptr<DataItem> cached = detail::loadFirstFromNativeFile<DataItem>(files.front(), kPersistentCacheDataLoaderCategory, "DataItem");
		if (!cached)
			throw DataLoaderException(ReloadError);
		if (*cached != *first)
			throw DataLoaderException(
			    "The first dataset from the cache did not match the actual one - please disable the reload option to regenerate the cache");
		// The members change only after all checks have passed, so no partly checked list is ever
		// served.
		m_files = std::move(files);
		m_complete = true;
	}

	DataItem PersistentCacheDataLoader::load(uint64_t index) const
	{
		const std::string path = pathOf(index);
		std::unique_ptr<DataItem> item = detail::loadFirstFromNativeFile<DataItem>(path, kPersistentCacheDataLoaderCategory, "DataItem");
		// A damaged or vanished file must not pass for an item without fields.
		if (!item)
			throw DataLoaderException("The cache file '" + path + "' could not be read - please reinitialise the cache to write it anew");
		return std::move(*item);
	}

	std::optional<DataItem> PersistentCacheDataLoader::next()
	{
		Timer timer;
		DataLoader* source = singleUnderlyingLoader();
		// In these modes an empty list can mean that an earlier fill failed or that the source
		// gave nothing, so the fill is tried again.
		if ((!m_lazy.value() || m_reloadFromDisk.value()) && m_files.empty())
			cacheLoader(source);
		const std::optional<uint64_t> count = size();
		// With a size of 3 and the cursor at 3 the epoch is over, and neither the files nor the
		// source are asked.
		if (count && *count == m_cursor)
			return std::nullopt;

		std::optional<DataItem> result;
		// Positions below the number of saved files are served from disk. Later ones go through
		// passThrough(), which gets cacheItem() to save items and dropPartialCache() to discard an
		// unfinished cache.
		if (m_cursor < m_files.size())
		{
			// Moved on first, so that a file that cannot be read fails once and the epoch goes on.
			result = load(takeIndex(m_shuffle.value()));
		}
		else
			result = passThrough(
			    *source, timer, count, kPersistentCacheDataLoaderCategory, [this](DataItem&& item) { cacheItem(std::move(item)); }, [this] { dropPartialCache(); });
		logNextTiming(TimingCategory, timer);
		return result;
	}

	void PersistentCacheDataLoader::reset()
	{
		m_cursor = 0;
		singleUnderlyingLoader()->reset();
		// An interrupted first pass starts over; its files would otherwise be served with a gap or twice.
		rewind(m_shuffle.value(), [this] { dropPartialCache(); });
	}

	void PersistentCacheDataLoader::reinit()
	{
		singleUnderlyingLoader()->reinit();
		reset();
		// Files adopted by a reload are not rewritten: the reload would find them gone and refuse.
		if (!m_reloadFromDisk.value())
			removeOwnFiles(m_files);
		// cacheItem() numbers files by the length of this list, so it must be empty for a refill
		// to begin at "0.qvx". The removal above needs it still filled, which fixes the order.
		m_files.clear();
		m_permutation.clear();
		m_complete = false;
		m_passBroken = false;
		QV_LOG_DEBUG(kPersistentCacheDataLoaderCategory, "Cache cleared");
		// Comes last, as it may fill the cache at once and needs the cleared state. A lazy cache
		// without reload stays empty until next() is called.
		init();
	}
} // namespace Quorvane::ML
