/*
 * Mirrors a map of named texts and lists to a JSON file: a load replaces the whole map, and a save
 * rewrites the whole file from it. Methods that touch the map take the mutex first; the two Locked
 * functions expect it held and must not take it again, as it is not recursive. A change reaches
 * the map before the save is tried, so a false result speaks of the file alone. A load that fails
 * sets a flag that blocks saving until a later load succeeds or finds no file.
 */
#include "host/files/Settings.h"

#include "host/core/Json.h"
#include "host/core/Log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

namespace Quorvane
{
	namespace
	{
		const char* const category = "Core.Settings";

		// An unset variable and one set to nothing both come back empty, so callers need a single
		// test.
		std::string environment(const char* name)
		{
			const char* value = std::getenv(name);
			return value ? std::string(value) : std::string();
		}
	}

	Settings::Settings(Filesystem::Path file)
		: m_file(std::move(file))
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		loadLocked();
	}

	Settings& Settings::instance()
	{
		// Built on the first call and kept for the process: a later change of the environment does
		// not move the file.
		static Settings settings(defaultFilePath());
		return settings;
	}

	Filesystem::Path Settings::defaultFilePath()
	{
		const std::string overridden = environment("QUORVANE_SETTINGS_FILE");
		if (!overridden.empty())
			return Filesystem::Path(overridden);
		std::string config = environment("XDG_CONFIG_HOME");
		// A relative XDG_CONFIG_HOME such as "conf" counts as unset, so the result does not depend
		// on the working directory.
		if (config.empty() || config.front() != '/')
		{
			const std::string home = environment("HOME");
			if (home.empty())
				return {};
			config = home + "/.config";
		}
		return Filesystem::Path(config) / "Quorvane" / "settings.json";
	}

	bool Settings::contains(const std::string& key) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_entries.count(key) > 0;
	}

	std::string Settings::value(const std::string& key, const std::string& fallback) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		const auto it = m_entries.find(key);
		if (it == m_entries.end() || it->second.isList)
			return fallback;
		// An entry that is no list holds exactly one text wherever one is stored, so front() has
		// an element to return.
		return it->second.values.front();
	}

	bool Settings::setValue(const std::string& key, const std::string& value)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_entries[key] = Entry{false, {value}};
		return saveLocked();
	}

	std::vector<std::string> Settings::stringList(const std::string& key) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		const auto it = m_entries.find(key);
		return it == m_entries.end() ? std::vector<std::string>() : it->second.values;
	}

	bool Settings::setStringList(const std::string& key, const std::vector<std::string>& values)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_entries[key] = Entry{true, values};
		return saveLocked();
	}

	bool Settings::prependToStringList(const std::string& key, const std::string& value, size_t maxEntries)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// A missing key starts as an empty list; a plain text becomes a list and stays as an item
		// after the new value.
		Entry& entry = m_entries[key];
		entry.isList = true;
		// With a, b, c stored, prepending c with a limit of 2 gives a, b, then c, a, b, then c, a.
		entry.values.erase(std::remove(entry.values.begin(), entry.values.end(), value), entry.values.end());
		entry.values.insert(entry.values.begin(), value);
		if (maxEntries > 0 && entry.values.size() > maxEntries)
			entry.values.resize(maxEntries);
		return saveLocked();
	}

	bool Settings::remove(const std::string& key)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// Removing a key that is absent succeeds without writing the file.
		if (m_entries.erase(key) == 0)
			return true;
		return saveLocked();
	}

	std::vector<std::string> Settings::keys() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		std::vector<std::string> result;
		for (const auto& [key, entry] : m_entries)
			result.push_back(key);
		return result;
	}

	void Settings::reload()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		loadLocked();
	}

	void Settings::loadLocked()
	{
		m_entries.clear();
		// Cleared before the early return, so that a reload after the file was deleted allows
		// saving again.
		m_unreadableFile = false;
		if (m_file.empty() || !m_file.exists())
			return;
		std::string why;
		const auto text = Filesystem::File::readText(m_file, &why);
		nlohmann::json json;
		if (text)
		{
			try
			{
				json = Json::parse(*text);
			}
			catch (const Json::Refused& e)
			{
				why = e.what();
			}
			catch (const nlohmann::json::parse_error&)
			{
			}
		}
		// After a failed parse the value is still null, which is no object, so both kinds of
		// failure end here.
		if (!text || !json.is_object())
		{
			QV_LOG_WARN(category, "Cannot read the settings file '{}' ({}); starting with empty settings", m_file.str(),
			            why.empty() ? std::string("it is no JSON object") : why);
			m_unreadableFile = true;
			return;
		}
		// Values that are not text are kept as their JSON text: 5 is read as "5", and the next
		// save writes it as a string.
		for (const auto& [key, value] : json.items())
		{
			if (value.is_string())
				m_entries[key] = Entry{false, {value.get<std::string>()}};
			else if (value.is_array())
			{
				Entry entry{true, {}};
				for (const auto& item : value)
					entry.values.push_back(item.is_string() ? item.get<std::string>() : item.dump());
				m_entries[key] = std::move(entry);
			}
			else
				m_entries[key] = Entry{false, {value.dump()}};
		}
	}

	bool Settings::saveLocked()
	{
		if (m_file.empty())
			return false;
		if (m_unreadableFile)
		{
			// Overwriting would lose whatever the user had there; changes stay in memory until the file is
			// repaired or removed.
			QV_LOG_WARN(category, "Settings not saved: the file '{}' could not be read and is left as it is", m_file.str());
			return false;
		}
		// Starts as an object so that an empty map is written as {} and not as null, which a load
		// would reject.
		nlohmann::json json = nlohmann::json::object();
		for (const auto& [key, entry] : m_entries)
		{
			if (entry.isList)
				json[key] = entry.values;
			else
				json[key] = entry.values.front();
		}
		const Filesystem::Path folder = m_file.parentDirectory();
		if (!folder.empty() && !Filesystem::createDirectories(folder))
		{
			QV_LOG_WARN(category, "Cannot create the settings folder '{}'", folder.str());
			return false;
		}
		// Invalid UTF-8 in a value is replaced rather than making the whole file unwritable.
		const std::string text = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
		if (std::string reason; !Filesystem::File::writeText(m_file, text, &reason))
		{
			QV_LOG_WARN(category, "Cannot write the settings file '{}': {}", m_file.str(), reason);
			return false;
		}
		return true;
	}
}
