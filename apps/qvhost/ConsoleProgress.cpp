/*
 * Writes task progress to a stream, either redrawing one terminal line or adding plain lines. The
 * task callbacks take the mutex before they touch the stream or m_shown, so draw() relies on its
 * caller holding it.
 */
#include "apps/qvhost/ConsoleProgress.h"

#include "host/core/StringUtils.h"

#include <unistd.h>

#include <string>

namespace Quorvane::QvHost
{
	// The null test comes first because fileno needs a valid stream.
	ConsoleProgress::ConsoleProgress(std::FILE* out)
	    : ConsoleProgress(out, out && ::isatty(::fileno(out)) != 0)
	{
	}

	ConsoleProgress::ConsoleProgress(std::FILE* out, bool terminal)
	    : m_out(out)
	    , m_terminal(terminal)
	{
	}

	void ConsoleProgress::taskAdded(const Task& task)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_shown = -1;
		draw(task, true);
	}

	void ConsoleProgress::taskChanged(const Task& task)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		draw(task, false);
	}

	void ConsoleProgress::taskRemoved(const Task& task)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if (!m_out)
			return;
		if (m_terminal)
			std::fputc('\n', m_out);
		std::fflush(m_out);
	}

	void ConsoleProgress::draw(const Task& task, bool force)
	{
		if (!m_out)
			return;
		const int percent = static_cast<int>(task.fraction() * 100.0);
		// At 37 % this is 37 on a terminal but 3 otherwise, so unforced calls from 30 to 39 % add
		// no further log line.
		const int shown = m_terminal ? percent : percent / 10;
		if (!force && shown == m_shown)
			return;
		m_shown = shown;
		std::string line = String::oneLine(task.description());
		if (task.steps() > 0)
			line += ": " + std::to_string(task.step()) + "/" + std::to_string(task.steps()) + " (" + std::to_string(percent) + " %)";
		// The escape sequence erases what a longer previous text left behind.
		if (m_terminal)
			std::fprintf(m_out, "\r%s\033[K", line.c_str());
		else
			std::fprintf(m_out, "%s\n", line.c_str());
		std::fflush(m_out);
	}
} // namespace Quorvane::QvHost
