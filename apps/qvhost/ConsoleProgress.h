#pragma once

#include "host/core/Progress.h"

#include <cstdio>
#include <mutex>

namespace Quorvane::QvHost
{
	/// Draws progress on stderr: one line updated in place when stderr is a terminal, otherwise a plain line at
	/// every tenth of the way, so that logs stay readable.
	class ConsoleProgress : public Progress
	{
	public:
		/// Draws to the stream (stderr by default; nothing when null); terminal tells whether it may redraw in place.
		explicit ConsoleProgress(std::FILE* out = stderr);
		ConsoleProgress(std::FILE* out, bool terminal);

	protected:
		void taskAdded(const Task& task) override;
		void taskChanged(const Task& task) override;
		void taskRemoved(const Task& task) override;

	private:
		void draw(const Task& task, bool force);

		std::FILE* m_out;
		bool m_terminal;
		std::mutex m_mutex;
		int m_shown = -1; ///< the last percentage (terminal) or tenth (otherwise) drawn
	};
} // namespace Quorvane::QvHost
