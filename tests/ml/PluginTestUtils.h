#pragma once

#include "ml/MLPlugin.h"

namespace Quorvane::ML::TestSupport
{
	/// A plug-in object on which init() ran, kept for the whole test run (the registries it filled are
	/// process-wide anyway). Never destroyed, so nothing depends on the order of static destruction.
	inline MLPlugin& initialisedPlugin()
	{
		static MLPlugin* plugin = []
		{
			auto* p = new MLPlugin();
			p->init();
			return p;
		}();
		return *plugin;
	}
} // namespace Quorvane::ML::TestSupport
