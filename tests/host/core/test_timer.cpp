/*
 * Checks how Timer words a duration and how its running state and elapsed time follow pause,
 * resume, reset and start.
 */
#include "host/core/Timer.h"

#include <gtest/gtest.h>

using Quorvane::Timer;

TEST(Timer, FormatPicksAUnit)
{
	// Rounding comes before the split into units: 119.96 s becomes 120.0 and so 2 min 0.0 s, not 1
	// min 60.0 s.
	const std::pair<double, const char*> cases[] = {
		{0.0, "0 us"},
		{0.00085, "850 us"},
		{0.0123, "12.3 ms"},
		{0.99994, "999.9 ms"},
		{1.25, "1.25 s"},
		{59.99, "59.99 s"},
		{125.0, "2 min 5.0 s"},
		{119.96, "2 min 0.0 s"},
		{3725.0, "1 h 02 min 05 s"},
	};
	for (const auto& [seconds, text] : cases)
		EXPECT_EQ(Timer::format(seconds), text) << seconds;
}

TEST(Timer, PauseResumeAndReset)
{
	Timer stopped(false);
	EXPECT_FALSE(stopped.isRunning());
	EXPECT_EQ(stopped.elapsedSeconds(), 0.0);

	Timer timer;
	EXPECT_TRUE(timer.isRunning());
	timer.pause();
	const double paused = timer.elapsedSeconds();
	EXPECT_GE(paused, 0.0);
	// Exact equality holds since a paused timer no longer follows the clock.
	EXPECT_EQ(timer.elapsedSeconds(), paused);
	EXPECT_EQ(timer.elapsedMilliseconds(), paused * 1000.0);
	timer.resume();
	EXPECT_GE(timer.elapsedSeconds(), paused);
	timer.reset();
	EXPECT_FALSE(timer.isRunning());
	EXPECT_EQ(timer.elapsedSeconds(), 0.0);
	EXPECT_EQ(timer.formatted(), "0 us");

	timer.start();
	// Unlike reset(), which leaves the timer stopped, this one leaves it running.
	const std::string text = timer.formatPassedAndReset();
	EXPECT_FALSE(text.empty());
	EXPECT_TRUE(timer.isRunning());
}
