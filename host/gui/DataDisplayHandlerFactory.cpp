/*
 * Maps names to creator functions in a single table shared by the whole process. Each public
 * function takes the table's mutex for its lookup or change, while a creator runs only after the
 * mutex is released. Entries sit in a vector, which keeps registration order at the cost of a
 * linear search.
 */
#include "host/gui/DataDisplayHandlerFactory.h"

#include "host/core/Log.h"
#include "host/gui/DataDisplayHandler.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace Quorvane
{
	namespace
	{
		struct Table
		{
			std::mutex mutex;
			std::vector<std::pair<std::string, DataDisplayHandlerFactory::Creator>> entries;

			// Does not lock by itself: callers must hold the mutex, and use the returned iterator
			// only while they do.
			auto find(const std::string& name)
			{
				return std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; });
			}
		};

		Table& table()
		{
			// Built on first use, so code that registers handlers during static initialisation
			// finds the table ready.
			static Table t;
			return t;
		}
	} // namespace

	bool DataDisplayHandlerFactory::registerHandler(const std::string& name, Creator creator)
	{
		if (name.empty() || !creator)
		{
			QV_LOG_WARN("GUI.DataDisplayHandlerFactory", "Cannot register display handler '{}' without a name and a creator", name);
			return false;
		}
		auto& t = table();
		std::lock_guard<std::mutex> lock(t.mutex);
		// Checked under the same lock as the insertion, so two threads registering one name cannot
		// both succeed.
		if (t.find(name) != t.entries.end())
		{
			QV_LOG_WARN("GUI.DataDisplayHandlerFactory", "Display handler '{}' is already registered", name);
			return false;
		}
		t.entries.emplace_back(name, std::move(creator));
		return true;
	}

	bool DataDisplayHandlerFactory::unregisterHandler(const std::string& name)
	{
		auto& t = table();
		std::lock_guard<std::mutex> lock(t.mutex);
		auto it = t.find(name);
		if (it == t.entries.end())
			return false;
		t.entries.erase(it);
		return true;
	}

	std::unique_ptr<DataDisplayHandler> DataDisplayHandlerFactory::create(const std::string& name)
	{
		// A copy, so the creator stays usable when another thread unregisters the name after the
		// lock is released.
		Creator creator;
		{
			auto& t = table();
			std::lock_guard<std::mutex> lock(t.mutex);
			auto it = t.find(name);
			if (it == t.entries.end())
				return nullptr;
			creator = it->second;
		}
		// Called outside the lock: a handler's constructor may consult the factory.
		return creator();
	}

	std::vector<std::string> DataDisplayHandlerFactory::names()
	{
		auto& t = table();
		std::lock_guard<std::mutex> lock(t.mutex);
		std::vector<std::string> out;
		out.reserve(t.entries.size());
		for (const auto& e : t.entries)
			out.push_back(e.first);
		return out;
	}

	bool DataDisplayHandlerFactory::hasHandler(const std::string& name)
	{
		auto& t = table();
		std::lock_guard<std::mutex> lock(t.mutex);
		return t.find(name) != t.entries.end();
	}
} // namespace Quorvane
