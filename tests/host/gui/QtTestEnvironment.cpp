// Widgets need one QApplication for the whole test run (offscreen platform, set by the test driver).
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{
	class QtEnvironment : public ::testing::Environment
	{
	public:
		void SetUp() override
		{
			// Running the binary by hand must not need a display either.
			setenv("QT_QPA_PLATFORM", "offscreen", 0);
			m_app = std::make_unique<QApplication>(m_argc, m_argv);
		}
		void TearDown() override { m_app.reset(); }

	private:
		int m_argc = 1;
		char m_name[16] = "test_host_gui";
		char* m_argv[2] = {m_name, nullptr};
		std::unique_ptr<QApplication> m_app;
	};

	[[maybe_unused]] ::testing::Environment* const g_qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
} // namespace
