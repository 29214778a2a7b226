/*
 * Gives a test a folder of its own that lives as long as the object.
 */
#pragma once

#include "host/core/Filesystem.h"

#include <atomic>
#include <string>

#include <unistd.h>

namespace Quorvane::ML::TestSupport
{
	/// A fresh folder in the temporary directory, removed with everything in it on destruction.
	class TempFolder
	{
	public:
		TempFolder()
		{
			static std::atomic<int> counter{0};
			// The process id separates parallel test runs, the counter separates folders within
			// one run.
			m_path = Filesystem::tempDirectory() /
			         Filesystem::Path("qv-ml-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
			// Clears what an earlier process with the same id may have left behind.
			Filesystem::removeAll(m_path);
			Filesystem::createDirectories(m_path);
		}
		~TempFolder() { Filesystem::removeAll(m_path); }
		// A copy would remove the same folder a second time, while the other object still uses it.
		TempFolder(const TempFolder&) = delete;
		TempFolder& operator=(const TempFolder&) = delete;

		const Filesystem::Path& path() const { return m_path; }
		std::string file(const std::string& name) const { return (m_path / Filesystem::Path(name)).str(); }

	private:
		Filesystem::Path m_path;
	};
} // namespace Quorvane::ML::TestSupport
