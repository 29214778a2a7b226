#pragma once

#include <string>
#include <vector>

namespace Quorvane
{
	/// A plug-in library holds one static guard: while the library is loaded, its identifier is listed
	/// among the auto-registered plug-ins. The identifier is copied, so the list never points into an
	/// unloaded library.
	class PluginAutoRegistrationGuard
	{
	public:
		using IdFunction = const char* (*)();

		/// A null function or a null identifier registers nothing.
		explicit PluginAutoRegistrationGuard(IdFunction id);
		~PluginAutoRegistrationGuard();
		PluginAutoRegistrationGuard(const PluginAutoRegistrationGuard&) = delete;
		PluginAutoRegistrationGuard& operator=(const PluginAutoRegistrationGuard&) = delete;

		/// Identifiers of the guards alive now, in the order they were created (repeats possible).
		static std::vector<std::string> registeredIds();
		static bool isRegistered(const std::string& id);
	};
} // namespace Quorvane
