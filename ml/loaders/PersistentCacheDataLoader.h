#pragma once

#include "ml/loaders/CachingDataLoader.h"

#include <set>

namespace Quorvane::ML
{
	/// Caches the items of a finite source as native data files in a folder, "<location>/<index>.qvx", so that
	/// later epochs, and with "reload_from_disk" later runs, read those files instead of running the source
	/// again. Fills at construction ("lazy" false) or during the first epoch; only the list of paths is kept in
	/// memory.
	///
	/// The cache lists every file it writes in a manifest in its folder and only ever removes files listed there:
	/// a folder shared with other files keeps them. Cache files outlive the loader.
	///
	/// Keys: "location" (required, not empty), "lazy" (deprecated "greedy", the opposite), "reload_from_disk"
	/// (deprecated "reload"), "compression", "shuffle".
	class PersistentCacheDataLoader : public CachingDataLoader
	{
	public:
		/// The factory's constructor.
		PersistentCacheDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties);
		PersistentCacheDataLoader(std::unique_ptr<DataLoader> source, const std::string& location, bool lazy = true,
		                          bool reloadFromDisk = false, bool compression = false, bool shuffle = false, bool verbose = false);

		void configure(const Properties* p) override;

		/// Refuses an empty location, creates the folder, removes the files of an earlier cache there (unless
		/// reloading) and fills the cache when it is eager or reloads.
		void init();

		std::optional<DataItem> next() override;
		/// Rewinds and resets the source; an incomplete first pass forgets (and removes) its files.
		void reset() override;
		/// Re-initialises the source, removes the cache files and fills the cache anew; a reloaded cache is
		/// adopted again instead.
		void reinit() override;

		/// Fills the cache from the loader, or with reload_from_disk adopts the files of an earlier run.
		void cacheLoader(DataLoader* loader);
		/// Writes the item as the next cache file.
		void cacheItem(DataItem&& item);

		const std::vector<std::string>& cachedFiles() const { return m_files; }
		const std::string& location() const { return m_location.value(); }
		/// The name of the manifest file in the folder.
		static const char* const ManifestName;

	private:
		uint64_t cachedCount() const override { return m_files.size(); }
		std::string pathOf(uint64_t index) const;
		std::string manifestPath() const;
		/// The cache files listed in the manifest (plain "<index>.qvx" names; anything else is ignored).
		std::set<std::string> ownFiles() const;
		void recordOwnFile(const std::string& path);
		/// Removes the files (only those the manifest lists) and takes them off the manifest.
		void removeOwnFiles(const std::vector<std::string>& paths);
		void removeAllOwnFiles();
		void prepareFolder();
		void reload(DataLoader* loader);
		/// Forgets (and removes) what an interrupted fill wrote.
		void dropPartialCache();
		DataItem load(uint64_t index) const;

		/// The folders on the way to the location that the cache made, removed again (innermost first) when the
		/// loader goes and they are still empty: a run that failed before it cached anything leaves no empty folder
		/// behind, and a folder that was there before is never removed.
		class MadeFolders
		{
		public:
			MadeFolders() = default;
			MadeFolders(const MadeFolders&) = delete;
			MadeFolders& operator=(const MadeFolders&) = delete;
			~MadeFolders();
			/// Creates the folder and its missing parents, noting those that were missing; true when it exists.
			bool create(const std::string& path);

		private:
			std::vector<std::string> m_made;
		};

		AdvancedParameter<std::string, DataLoader> m_location{"location", std::string(), this, ParamRequired::Yes};
		AdvancedParameter<bool, DataLoader> m_lazy{"lazy", true, this, ParamRequired::No};
		AdvancedParameter<bool, DataLoader> m_reloadFromDisk{"reload_from_disk", false, this, ParamRequired::No, "reload"};
		AdvancedParameter<bool, DataLoader> m_compression{"compression", false, this, ParamRequired::No};
		AdvancedParameter<bool, DataLoader> m_shuffle{"shuffle", false, this, ParamRequired::No};
		std::vector<std::string> m_files;
		MadeFolders m_madeFolders;
	};
} // namespace Quorvane::ML
