/*
 * Keeps one process-wide list that pairs the address of each registered guard with a copy of its
 * identifier. Constructors append, destructors remove, and the static queries read it, all under
 * the list's mutex.
 */
#include "host/core/PluginAutoRegistrationGuard.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace Quorvane
{
	namespace
	{
		struct GuardList
		{
			std::mutex mutex;
			std::vector<std::pair<const PluginAutoRegistrationGuard*, std::string>> entries;
		};

		// Never destroyed: guards of libraries unloaded at process exit may run after our own statics.
		GuardList& guardList()
		{
			// Built on first use, so guards constructed during static initialisation find it
			// ready.
			static GuardList* list = new GuardList;
			return *list;
		}
	} // namespace

	PluginAutoRegistrationGuard::PluginAutoRegistrationGuard(IdFunction id)
	{
		// Called before the lock is taken, so foreign code never runs while the mutex is held.
		const char* text = id ? id() : nullptr;
		if (!text)
			return;
		auto& list = guardList();
		std::lock_guard<std::mutex> lock(list.mutex);
		list.entries.emplace_back(this, text);
	}

	PluginAutoRegistrationGuard::~PluginAutoRegistrationGuard()
	{
		auto& list = guardList();
		std::lock_guard<std::mutex> lock(list.mutex);
		// Matched by address, not identifier: with two guards for "A", destroying one leaves the
		// other's entry. A guard that registered nothing finds none.
		auto it = std::find_if(list.entries.begin(), list.entries.end(), [this](const auto& e) { return e.first == this; });
		if (it != list.entries.end())
			list.entries.erase(it);
	}

	std::vector<std::string> PluginAutoRegistrationGuard::registeredIds()
	{
		auto& list = guardList();
		std::lock_guard<std::mutex> lock(list.mutex);
		std::vector<std::string> out;
		out.reserve(list.entries.size());
		for (const auto& e : list.entries)
			out.push_back(e.second);
		return out;
	}

	bool PluginAutoRegistrationGuard::isRegistered(const std::string& id)
	{
		auto& list = guardList();
		std::lock_guard<std::mutex> lock(list.mutex);
		return std::any_of(list.entries.begin(), list.entries.end(), [&](const auto& e) { return e.second == id; });
	}
} // namespace Quorvane
