// A minimal plug-in library for the loader tests. One source, several libraries: the compile definitions
// choose the identifier, the descriptor, the init status and which entry points exist.
#include "host/core/PluginAutoRegistrationGuard.h"
#include "host/core/PluginBase.h"

#ifndef QV_FIXTURE_ID
#define QV_FIXTURE_ID "Quorvane.TestPlugin"
#endif
#ifndef QV_FIXTURE_HOSTVERSION
// Must be a string literal: it is joined with its neighbours in the descriptor text, so the
// default yields "hostversion=4.4.4".
#define QV_FIXTURE_HOSTVERSION "4.4.4"
#endif
#ifndef QV_FIXTURE_INIT_STATUS
#define QV_FIXTURE_INIT_STATUS 0
#endif

namespace
{
	// Both counters have internal linkage, so they are reachable from outside only through the
	// qvFixture functions below.
	int g_initCalls = 0;
	int g_liveObjects = 0;

	const char* fixtureId()
	{
		return QV_FIXTURE_ID;
	}

	class FixturePlugin : public Quorvane::PluginBase
	{
	public:
		FixturePlugin() { ++g_liveObjects; }
		~FixturePlugin() override { --g_liveObjects; }

		std::string author() const override { return "Quorvane test fixture"; }
		std::string description() const override { return "Plugin used by the plugin loader tests"; }
		std::vector<std::string> dependencies() const override { return {"Quorvane.Core", "Quorvane.Missing"}; }
		int init() override
		{
			// Counted before the status is returned, so an init that reports failure is counted
			// too.
			++g_initCalls;
			return QV_FIXTURE_INIT_STATUS;
		}
	};

	// Constructed during the library's static initialization, before a caller can look up an entry
	// point.
	Quorvane::PluginAutoRegistrationGuard g_guard(&fixtureId);
} // namespace

#define QV_FIXTURE_DESCRIPTOR_TEXT                                                                                                         \
	"__QUORVANE_PLUGIN_V2_MAGIC_STRING__|hostversion=" QV_FIXTURE_HOSTVERSION "|buildflags=test|pluginversion=1.2"

// C linkage keeps the names unmangled, so they can be looked up by their plain spelling.
extern "C"
{
#ifdef QV_FIXTURE_HIDDEN_DESCRIPTOR
	// The marker is in the file, but the symbol is not exported.
	__attribute__((visibility("hidden"))) const char* quorvanePluginDescriptor = QV_FIXTURE_DESCRIPTOR_TEXT;
	__attribute__((visibility("default"))) const char* qvFixtureDescriptor()
	{
		return quorvanePluginDescriptor;
	}
#else
	// The exported symbol is the pointer, not the text: a symbol lookup yields its address, which
	// must be dereferenced once to reach the characters.
	__attribute__((visibility("default"))) const char* quorvanePluginDescriptor = QV_FIXTURE_DESCRIPTOR_TEXT;
#endif

#ifndef QV_FIXTURE_NO_ID
	__attribute__((visibility("default"))) const char* quorvanePluginId()
	{
		return fixtureId();
	}
#endif

#ifndef QV_FIXTURE_NO_CREATE
	__attribute__((visibility("default"))) Quorvane::PluginBase* quorvaneCreatePlugin()
	{
		// The caller owns the object; deleting it lowers g_liveObjects again.
		return new FixturePlugin;
	}
#endif

	__attribute__((visibility("default"))) int qvFixtureInitCalls()
	{
		return g_initCalls;
	}
	__attribute__((visibility("default"))) int qvFixtureLiveObjects()
	{
		return g_liveObjects;
	}
}
