#pragma once

#include <chrono>
#include <string>

namespace Quorvane
{
	/// Measures elapsed wall time on the steady clock; can be paused and resumed.
	class Timer
	{
	public:
		/// Starts running unless told otherwise.
		explicit Timer(bool running = true);

		/// Clears the elapsed time and runs.
		void start();
		void restart() { start(); }
		/// Clears the elapsed time and stops.
		void reset();
		void pause();
		void resume();
		bool isRunning() const { return m_running; }

		double elapsedSeconds() const;
		double elapsedMilliseconds() const { return elapsedSeconds() * 1000.0; }

		/// The elapsed time as text, see format().
		std::string formatted() const { return format(elapsedSeconds()); }
		/// The elapsed time as text, then starts again from zero.
		std::string formatPassedAndReset();

		/// "850 us", "12.3 ms", "1.25 s", "2 min 5.0 s", "1 h 02 min 05 s".
		static std::string format(double seconds);

	private:
		using Clock = std::chrono::steady_clock;
		Clock::time_point m_start;
		Clock::duration m_accumulated{0};
		bool m_running = false;
	};
}
