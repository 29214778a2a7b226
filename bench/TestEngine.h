#pragma once

#include "host/core/PluginLoader.h"
#include "ml/MLPlugin.h"

namespace Quorvane::Bench
{
	/// Initialises the ML plug-in and loads the test engine plug-in (its engines "affine" and "graph_echo") once, as
	/// a host does. Neither is ever destroyed: the engine registry keeps the plug-in's creators.
	inline void loadTestEngine(const char* pluginPath)
	{
		static const bool loaded = [pluginPath]
		{
			static auto* plugin = new MLPlugin();
			plugin->init();
			static auto* loader = new PluginLoader();
			return loader->load(pluginPath) != nullptr;
		}();
		static_cast<void>(loaded);
	}
} // namespace Quorvane::Bench
