/*
 * Checks the logger's level filtering, sinks, captures, console output, error trails and held
 * messages. The level, category overrides and sinks are shared by the whole process, so the
 * fixture saves and restores the level and clears the overrides it knows, while tests remove the
 * sinks they add. A message is first tested against its category's override or else the global
 * level; accepted ones then reach the sinks, where the tests count and compare them.
 */
#include "host/core/Log.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Quorvane;

namespace
{
	/// Restores the global level and the category overrides a test sets.
	class LogTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_level = Log::level();
			// One above the highest level used here, so that not even errors reach the console.
			Log::setConsoleLevel(Log::Error + 1); // these tests log a lot on purpose
		}
		void TearDown() override
		{
			Log::setConsoleLevel(Log::Warning);
			// A level of -1 removes an override. A test that overrides a category not in this list
			// must remove it itself, or it stays in force for the tests after it.
			for (const char* c : {"A", "B", "Verbose", ""})
				Log::setCategoryLevel(c, -1);
			Log::setLevel(m_level);
		}

	private:
		int m_level = Log::Info;
	};
} // namespace

TEST_F(LogTest, LevelsAreAcceptedFromTheThresholdUp)
{
	auto sink = std::make_shared<Log::CapturingSink>();
	Log::addSink(sink);
	for (int threshold = Log::Trace; threshold <= Log::Error; ++threshold)
	{
		Log::setLevel(threshold);
		EXPECT_EQ(Log::level(), threshold);
		for (int level = Log::Trace; level <= Log::Error; ++level)
		{
			// Cleared for each pair of levels, so that the size below counts this one message:
			// with the threshold at Warning, Info leaves 0 entries and Error leaves 1.
			sink->clear();
			Log::log(level, "A", "message");
			EXPECT_EQ(Log::isAccepted(level, "A"), level >= threshold) << level << " at threshold " << threshold;
			EXPECT_EQ(sink->entries().size(), level >= threshold ? 1u : 0u) << level << " at threshold " << threshold;
		}
	}
	Log::removeSink(sink);
}

TEST_F(LogTest, CategoryOverrides)
{
	Log::setLevel(Log::Info);
	Log::setCategoryLevel("A", Log::Error);
	Log::setCategoryLevel("Verbose", Log::Trace);
	Log::setCategoryLevel("", Log::Warning);

	struct Row
	{
		const char* category;
		int level;
		bool accepted;
	};
	const std::vector<Row> table{
	    {"A", Log::Warning, false}, {"A", Log::Error, true},       {"B", Log::Info, true},
	    {"B", Log::Debug, false},   {"Verbose", Log::Trace, true}, {"", Log::Info, false},
	    {"", Log::Warning, true},   {"A.Sub", Log::Info, true}, // overrides name one category exactly
	};
	// Without an override the global Info decides, as for "B"; an override can be stricter ("A")
	// or looser ("Verbose") than it.
	for (const auto& r : table)
		EXPECT_EQ(Log::isAccepted(r.level, r.category), r.accepted) << '"' << r.category << "\" level " << r.level;

	Log::setCategoryLevel("A", -1); // removed: back to the global level
	EXPECT_TRUE(Log::isAccepted(Log::Info, "A"));
	Log::setCategoryLevel("A", Log::Error);
	Log::setCategoryLevel("A", Log::Debug); // replaced
	EXPECT_TRUE(Log::isAccepted(Log::Debug, "A"));
}

TEST_F(LogTest, CapturingSinkKeepsEntries)
{
	// A capture made without an argument lowers the global level to Trace, so the Info message
	// below is accepted whatever the level was before.
	Log::ScopedCapture log;
	Log::log(Log::Warning, "Cat", "first text");
	Log::logf(Log::Error, "Other", "value {} and {}", 3, "x");
	QV_LOG_INFO("", "no category");

	const auto entries = log->entries();
	ASSERT_EQ(entries.size(), 3u);
	EXPECT_EQ(entries[0].level, Log::Warning);
	EXPECT_EQ(entries[0].category, "Cat");
	EXPECT_EQ(entries[0].message, "first text");
	EXPECT_EQ(entries[1].level, Log::Error);
	EXPECT_EQ(entries[1].category, "Other");
	EXPECT_EQ(entries[1].message, "value 3 and x");
	EXPECT_EQ(entries[2].category, "");

	EXPECT_TRUE(log->contains("first"));
	EXPECT_TRUE(log->contains("first", Log::Warning));
	EXPECT_FALSE(log->contains("first", Log::Error));
	EXPECT_FALSE(log->contains("absent"));
	// Each of the three messages holds one "e".
	EXPECT_EQ(log->count("e"), 3);
	EXPECT_EQ(log->count("value"), 1);
	log->clear();
	EXPECT_TRUE(log->entries().empty());
}

TEST_F(LogTest, ScopedCaptureRestoresLevelAndDetaches)
{
	// Set to a level that neither capture uses, so that the check after the block can tell a
	// restored level from a leftover one.
	Log::setLevel(Log::Error);
	std::shared_ptr<Log::CapturingSink> outer;
	{
		Log::ScopedCapture a;
		EXPECT_EQ(Log::level(), Log::Trace);
		{
			// The inner capture raises the global level, which holds for the outer one too: "both"
			// reaches the two of them, while the Info message is refused before any sink.
			Log::ScopedCapture b(Log::Warning);
			EXPECT_EQ(Log::level(), Log::Warning);
			QV_LOG_WARN("C", "both");
			QV_LOG_INFO("C", "neither");
			EXPECT_EQ(b->count("both"), 1);
			EXPECT_EQ(b->count("neither"), 0);
		}
		// Back to the level the outer capture had set, not to the Error from before both.
		EXPECT_EQ(Log::level(), Log::Trace);
		QV_LOG_DEBUG("C", "outer only");
		EXPECT_EQ(a->count("both"), 1);
		EXPECT_EQ(a->count("outer only"), 1);
	}
	EXPECT_EQ(Log::level(), Log::Error);

	auto sink = std::make_shared<Log::CapturingSink>();
	Log::addSink(sink);
	QV_LOG_ERROR("C", "seen");
	Log::removeSink(sink);
	QV_LOG_ERROR("C", "not seen");
	EXPECT_EQ(sink->entries().size(), 1u);
}

TEST_F(LogTest, MessageIsBuiltOnlyWhenAccepted)
{
	// Counts how often the argument is evaluated, which shows whether the logging macros skip
	// their arguments for a refused message.
	int built = 0;
	auto expensive = [&built]
	{
		++built;
		return std::string("costly");
	};
	Log::ScopedCapture log(Log::Info);
	QV_LOG_DEBUG("A", "value {}", expensive());
	QV_LOG(Log::Trace, "A", "value {}", expensive());
	EXPECT_EQ(built, 0);
	EXPECT_TRUE(log->entries().empty());

	QV_LOG_WARN("A", "value {}", expensive());
	EXPECT_EQ(built, 1);
	EXPECT_TRUE(log->contains("value costly", Log::Warning));

	// The global level is Info, so only the override refuses this warning, and the count stays at
	// 1.
	Log::setCategoryLevel("A", Log::Error); // a category override also decides
	QV_LOG_WARN("A", "value {}", expensive());
	EXPECT_EQ(built, 1);
	// The reverse case: Trace lies below the global Info, yet the override lets it through and the
	// argument is built a second time.
	Log::setCategoryLevel("Verbose", Log::Trace);
	QV_LOG_TRACE("Verbose", "value {}", expensive());
	EXPECT_EQ(built, 2);
	EXPECT_EQ(log->count("value costly"), 2);
}

TEST_F(LogTest, ConcurrentLoggingLosesNothing)
{
	Log::ScopedCapture log;
	constexpr int threads = 8, perThread = 500;
	std::vector<std::thread> pool;
	for (int t = 0; t < threads; ++t)
		pool.emplace_back(
		    [t]
		    {
			    for (int i = 0; i < perThread; ++i)
			    {
				    QV_LOG_DEBUG("T", "thread {} message {}", t, i);
				    // Five times in each thread (i = 0, 100, 200, 300, 400) an override is set
				    // while other threads may be testing their messages against the levels. The
				    // names differ from "T", so no message is refused for it.
				    if (i % 100 == 0)
					    Log::setCategoryLevel("Other" + std::to_string(t), Log::Error);
			    }
		    });
	for (auto& th : pool)
		th.join();
	// The fixture's clean-up does not know "Other0" to "Other7".
	for (int t = 0; t < threads; ++t)
		Log::setCategoryLevel("Other" + std::to_string(t), -1);
	// 8 threads of 500 messages make 4000 entries.
	EXPECT_EQ(log->entries().size(), static_cast<size_t>(threads * perThread));
	EXPECT_EQ(log->count("thread 3 message "), perThread);
}

TEST_F(LogTest, ConsoleShowsWarningsAndErrorsByDefault)
{
	Log::setLevel(Log::Trace);
	// The fixture has silenced the console, so the level under test is set here.
	Log::setConsoleLevel(Log::Warning);
	::testing::internal::CaptureStderr();
	QV_LOG_INFO("Cat", "quiet");
	QV_LOG_WARN("Cat", "careful {}", 1);
	QV_LOG_ERROR("", "broken");
	// A category that is a mangled type name shows as the type is written; others as they are.
	QV_LOG_ERROR("N8Quorvane2ML13ClipOperationE", "clipped");
	QV_LOG_ERROR("NotMangledE", "kept");
	// What a message quotes reaches the terminal on one line, its control characters escaped.
	QV_LOG_WARN("Cat", "file '{}'", "a\x1b[2J\nb\a");
	// An empty category leaves out its prefix. The line feed in the quoted text becomes a space,
	// while escape and bell become \x1b and \x07.
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[WARNING] Cat: careful 1\n[ERROR] broken\n"
	                                                    "[ERROR] Quorvane::ML::ClipOperation: clipped\n[ERROR] NotMangledE: kept\n"
	                                                    "[WARNING] Cat: file 'a\\x1b[2J b\\x07'\n");
}

TEST_F(LogTest, ErrorTrailsCollectTheErrorsOfTheirOwnThread)
{
	Log::ErrorTrail outer;
	Log::log(Log::Warning, "A", "only a warning");
	// A warning does not enter a trail, and an empty trail has an empty cause.
	EXPECT_EQ(outer.cause(), "");
	{
		Log::ErrorTrail inner;
		Log::log(Log::Error, "A", "the cause\n"); // kept without its line feed
		// Joined at once, so this error has surely been logged before the trail is read; it is
		// missing there because another thread logged it.
		std::thread([] { Log::log(Log::Error, "B", "another thread's"); }).join();
		Log::log(Log::Error, "A", "its consequence");
		EXPECT_EQ(inner.messages(), (std::vector<std::string>{"the cause", "its consequence"}));
		// The cause is the first error, led by a colon so that it can be appended to a message.
		EXPECT_EQ(inner.cause(), ": the cause");
	}
	Log::log(Log::Error, "A", "after the inner trail");
	// Trails nest: the outer one also holds what was logged while the inner one was open.
	EXPECT_EQ(outer.messages(), (std::vector<std::string>{"the cause", "its consequence", "after the inner trail"}));
	EXPECT_EQ(outer.first(), "the cause");
}

TEST_F(LogTest, HeldMessagesAreTakenOrPassedOnWhenTheyGo)
{
	// Low enough for the entry that is passed on at Debug further down.
	Log::setLevel(Log::Debug);
	auto sink = std::make_shared<Log::CapturingSink>();
	Log::addSink(sink);
	Log::ErrorTrail outside;
	std::vector<Log::Entry> taken;
	{
		Log::HeldMessages held;
		Log::ErrorTrail inside;
		Log::log(Log::Error, "A", "a reader that failed");
		// A trail opened within the hold sees the error at once; the sinks and the trail outside do not.
		EXPECT_EQ(inside.first(), "a reader that failed");
		EXPECT_TRUE(sink->entries().empty());
		// Taking empties the hold, so when it ends only the warning logged after this goes on to
		// the sink.
		taken = held.take();
		Log::log(Log::Warning, "B", "the reader that worked");
	}
	EXPECT_EQ(taken.size(), 1u);
	EXPECT_EQ(outside.messages(), std::vector<std::string>{});
	ASSERT_EQ(sink->entries().size(), 1u);
	EXPECT_EQ(sink->entries()[0].message, "the reader that worked");
	// Passed on at most at a lower level: no error, and no trail sees it.
	Log::pass(taken, Log::Debug);
	ASSERT_EQ(sink->entries().size(), 2u);
	EXPECT_EQ(sink->entries()[1].level, Log::Debug);
	// Only the level was lowered; the category is kept.
	EXPECT_EQ(sink->entries()[1].category, "A");
	EXPECT_TRUE(outside.messages().empty());
	// Without a limit the entry goes out as the error it was, and the trail outside now collects
	// it.
	Log::pass(taken);
	EXPECT_EQ(outside.first(), "a reader that failed");
	Log::removeSink(sink);
}
