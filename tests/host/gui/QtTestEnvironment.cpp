// Widgets need one QApplication for the whole test run (offscreen platform, set by the test driver).
#include "common/QtTestEnvironment.h"

namespace
{
	[[maybe_unused]] ::testing::Environment* const g_qtEnvironment =
	    ::testing::AddGlobalTestEnvironment(new QuorvaneTest::QtEnvironment("test_host_gui"));
} // namespace
