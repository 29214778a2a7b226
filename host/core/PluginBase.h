#pragma once

#include <string>
#include <vector>

namespace Quorvane
{
	class ApplicationController;

	/// Base of every plug-in object. A plug-in library exports a creation function returning one of these;
	/// the host asks it who it is and calls init() once to let it register its content.
	class PluginBase
	{
	public:
		PluginBase() = default;
		PluginBase(const PluginBase&) = delete;
		PluginBase& operator=(const PluginBase&) = delete;
		virtual ~PluginBase();

		virtual std::string author() const = 0;
		virtual std::string description() const = 0;
		/// Identifiers of the plug-ins this one builds on.
		virtual std::vector<std::string> dependencies() const { return {}; }
		/// Registers the plug-in's content; 0 means success.
		virtual int init() = 0;
		/// Hands the plug-in the running application; plug-ins without a user interface ignore it.
		virtual void setApplicationController(ApplicationController& controller) {}
	};
} // namespace Quorvane
