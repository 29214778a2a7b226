// The GL layer's entry point for a host that opens this library only when it asks for the renderer (qvhost info).
#include "host/gl/ContextManager.h"

#include <string>

extern "C" const char* quorvaneGlSummary()
{
	static std::string summary;
	summary = Quorvane::GL::ContextManager::get().summary();
	return summary.c_str();
}
