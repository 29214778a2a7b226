/*
 * Elapsed time is the sum of finished stretches in m_accumulated plus, while running, the time
 * since m_start. pause moves the current stretch into the sum and resume opens a new one.
 */
#include "host/core/Timer.h"

#include <fmt/core.h>

#include <cmath>

namespace Quorvane
{
	Timer::Timer(bool running)
	{
		if (running)
			start();
	}

	void Timer::start()
	{
		m_accumulated = Clock::duration(0);
		m_start = Clock::now();
		m_running = true;
	}

	void Timer::reset()
	{
		m_accumulated = Clock::duration(0);
		m_running = false;
	}

	void Timer::pause()
	{
		// Without this, a second pause would add the time since m_start again.
		if (!m_running)
			return;
		m_accumulated += Clock::now() - m_start;
		m_running = false;
	}

	void Timer::resume()
	{
		// Moving m_start while running would lose the current stretch.
		if (m_running)
			return;
		m_start = Clock::now();
		m_running = true;
	}

	double Timer::elapsedSeconds() const
	{
		Clock::duration total = m_accumulated;
		if (m_running)
			total += Clock::now() - m_start;
		return std::chrono::duration<double>(total).count();
	}

	std::string Timer::formatPassedAndReset()
	{
		// Must be read before start clears it; the timer runs afterwards even if it was paused.
		const std::string text = formatted();
		start();
		return text;
	}

	std::string Timer::format(double seconds)
	{
		if (!std::isfinite(seconds))
			return "? s";
		const double magnitude = std::fabs(seconds);
		if (magnitude < 1e-3)
			return fmt::format("{:.0f} us", seconds * 1e6);
		if (magnitude < 1.0)
			return fmt::format("{:.1f} ms", seconds * 1e3);
		if (magnitude < 60.0)
			return fmt::format("{:.2f} s", seconds);
		// Longer spans in whole units; rounding is done once on the total so "59.99 s" cannot appear as "60 s".
		if (magnitude < 3600.0)
		{
			// 125.04 s becomes 1250 tenths: 2 min, and the remaining 50 give "5.0 s".
			const long tenths = std::lround(seconds * 10.0);
			return fmt::format("{} min {:.1f} s", tenths / 600, static_cast<double>(tenths % 600) / 10.0);
		}
		const long total = std::lround(seconds);
		return fmt::format("{} h {:02} min {:02} s", total / 3600, (total % 3600) / 60, total % 60);
	}
}
