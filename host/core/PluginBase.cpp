/*
 * Defines the virtual destructor out of line, anchoring the vtable here.
 */
#include "host/core/PluginBase.h"

namespace Quorvane
{
	PluginBase::~PluginBase() = default;
}
