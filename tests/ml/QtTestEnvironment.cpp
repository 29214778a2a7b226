// Controllers are widgets: one QApplication for the whole run (offscreen platform, no display needed).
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
			setenv("QT_QPA_PLATFORM", "offscreen", 0);
			m_app = std::make_unique<QApplication>(m_argc, m_argv);
		}
		void TearDown() override { m_app.reset(); }

	private:
		int m_argc = 1;
		char m_name[8] = "test_ml";
		char* m_argv[2] = {m_name, nullptr};
		std::unique_ptr<QApplication> m_app;
	};

	[[maybe_unused]] ::testing::Environment* const g_qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
} // namespace
