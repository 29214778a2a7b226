#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class DataDisplayHandler;

	/// The process-wide table of display-handler creators, filled by plug-ins. Thread-safe.
	class DataDisplayHandlerFactory
	{
	public:
		using Creator = std::function<std::unique_ptr<DataDisplayHandler>()>;

		/// Adds a creator under a name. An empty name, an empty creator or a name already taken is refused
		/// (false, with a warning under "GUI.DataDisplayHandlerFactory"); the first registration stays.
		static bool registerHandler(const std::string& name, Creator creator);
		/// Removes a name; false when it is not registered.
		static bool unregisterHandler(const std::string& name);
		/// A new handler of the name, or null for an unknown name.
		static std::unique_ptr<DataDisplayHandler> create(const std::string& name);
		/// Registered names, in registration order.
		static std::vector<std::string> names();
		static bool hasHandler(const std::string& name);
	};
} // namespace Quorvane
