// Controllers are widgets: one QApplication for the whole run (offscreen platform, no display needed).
#include "common/QtTestEnvironment.h"

namespace
{
	[[maybe_unused]] ::testing::Environment* const g_qtEnvironment =
	    ::testing::AddGlobalTestEnvironment(new QuorvaneTest::QtEnvironment("test_ml"));
} // namespace
