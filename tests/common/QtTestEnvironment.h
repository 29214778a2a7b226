#pragma once

// Widgets need one QApplication for the whole test run; each test executable registers this once.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace QuorvaneTest
{
	class QtEnvironment : public ::testing::Environment
	{
	public:
		/// `programName` becomes argv[0] of the application (at most 15 characters).
		explicit QtEnvironment(const char* programName) { std::strncpy(m_name, programName, sizeof(m_name) - 1); }

		void SetUp() override
		{
			// Running the binary by hand must not need a display either.
			setenv("QT_QPA_PLATFORM", "offscreen", 0);
			m_app = std::make_unique<QApplication>(m_argc, m_argv);
		}
		void TearDown() override { m_app.reset(); }

	private:
		int m_argc = 1;
		char m_name[16] = {};
		char* m_argv[2] = {m_name, nullptr};
		std::unique_ptr<QApplication> m_app;
	};
} // namespace QuorvaneTest
