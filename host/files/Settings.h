#pragma once

#include "host/files/Filesystem.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	/// User settings: named texts and lists of texts, kept in one JSON file. Every change is written at once
	/// (atomically), so nothing is lost when the process ends abruptly. Nothing is written anywhere else, and a
	/// file that cannot be parsed is left untouched (changes then stay in memory).
	class Settings
	{
	public:
		/// Settings backed by the given file; read now if it exists. An empty path keeps them in memory only.
		explicit Settings(Filesystem::Path file);

		/// The user's settings: $QUORVANE_SETTINGS_FILE when set, else defaultFilePath().
		static Settings& instance();
		/// $QUORVANE_SETTINGS_FILE, else $XDG_CONFIG_HOME/Quorvane/settings.json, else
		/// ~/.config/Quorvane/settings.json; empty when none of these can be found.
		static Filesystem::Path defaultFilePath();

		const Filesystem::Path& filePath() const { return m_file; }

		bool contains(const std::string& key) const;
		/// The text of a setting, or the fallback when it is missing or is a list.
		std::string value(const std::string& key, const std::string& fallback = {}) const;
		/// False when the value could not be saved (it is kept in memory regardless).
		bool setValue(const std::string& key, const std::string& value);

		/// A list setting; empty when missing. A plain text setting reads as a list of that one text.
		std::vector<std::string> stringList(const std::string& key) const;
		bool setStringList(const std::string& key, const std::vector<std::string>& values);
		/// Puts the value first in the list, removing earlier copies and keeping at most maxEntries (0: no limit).
		bool prependToStringList(const std::string& key, const std::string& value, size_t maxEntries = 0);

		bool remove(const std::string& key);
		std::vector<std::string> keys() const;

		/// Re-reads the file, dropping what is in memory.
		void reload();

	private:
		struct Entry
		{
			bool isList = false;
			std::vector<std::string> values;
		};

		bool saveLocked();
		void loadLocked();

		mutable std::mutex m_mutex;
		Filesystem::Path m_file;
		std::map<std::string, Entry> m_entries;
		// The file exists but could not be parsed; it is never overwritten.
		bool m_unreadableFile = false;
	};
}
