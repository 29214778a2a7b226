/*
 * Keeps the process-wide list of commands in a vector searched by name, with one mutex around each
 * access to it. Names are unique because add() looks for a present entry before it appends, and
 * the owner decides whether that entry is replaced or kept. Readers get copies, never references
 * into the vector.
 */
#include "host/core/CommandRegistry.h"

#include "host/core/Log.h"

#include <algorithm>

namespace Quorvane
{
	namespace
	{
		const char* const kCommandRegistryCategory = "Core.CommandRegistry";
	}

	CommandRegistry& CommandRegistry::instance()
	{
		// Built on the first call; the language makes that initialisation safe when several
		// threads arrive together.
		static CommandRegistry registry;
		return registry;
	}

	bool CommandRegistry::add(HostCommand command)
	{
		if (command.name.empty() || !command.run)
		{
			QV_LOG_ERROR(kCommandRegistryCategory, "A command needs a name and a function (got '{}')", command.name);
			return false;
		}
		std::lock_guard<std::mutex> lock(m_mutex);
		for (HostCommand& present : m_commands)
			if (present.name == command.name)
			{
				if (present.owner != command.owner)
				{
					QV_LOG_WARN(kCommandRegistryCategory, "Command '{}' of '{}' is already registered by '{}'", command.name, command.owner,
					            present.owner);
					return false;
				}
				// Assigning into the slot keeps the command's place in the registration order.
				present = std::move(command);
				return true;
			}
		m_commands.push_back(std::move(command));
		return true;
	}

	bool CommandRegistry::remove(const std::string& name)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		const auto it = std::find_if(m_commands.begin(), m_commands.end(), [&](const HostCommand& c) { return c.name == name; });
		if (it == m_commands.end())
			return false;
		m_commands.erase(it);
		return true;
	}

	void CommandRegistry::removeOwner(const std::string& owner)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// remove_if keeps the order of the commands that stay.
		m_commands.erase(std::remove_if(m_commands.begin(), m_commands.end(), [&](const HostCommand& c) { return c.owner == owner; }),
		                 m_commands.end());
	}

	bool CommandRegistry::find(const std::string& name, HostCommand& out) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		for (const HostCommand& c : m_commands)
			if (c.name == name)
			{
				// The copy lets the caller run the command after the lock is released, even if the
				// entry is removed or replaced meanwhile.
				out = c;
				return true;
			}
		return false;
	}

	std::vector<HostCommand> CommandRegistry::commands() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_commands;
	}
} // namespace Quorvane
