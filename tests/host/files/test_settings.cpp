/*
 * Checks where the settings file lies, what a second instance reads back from it, and which files
 * are neither read nor overwritten. A global test environment first points QUORVANE_SETTINGS_FILE
 * at a temporary file, the path Settings::instance() must then report. The tests that write build
 * their own Settings on a path inside a SettingsFolder, so they share no file with that instance
 * or with each other. Where a load is to warn, a log capture is opened before it and searched
 * afterwards.
 */
#include "common/ScopedEnvironment.h"
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/files/Settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>

#include <sys/stat.h>

using namespace Quorvane;
using Filesystem::Path;

namespace
{
	/// Points the user settings of this whole test program at a temporary file before any test runs,
	/// so no test can touch the real configuration folder.
	class SettingsEnvironment : public ::testing::Environment
	{
	public:
		// The last argument of setenv lets this replace a value inherited from the caller's
		// environment.
		void SetUp() override
		{
			::setenv("QUORVANE_SETTINGS_FILE", file().str().c_str(), 1);
		}
		void TearDown() override { Filesystem::remove(file()); }

		static Path file()
		{
			// Being a local static, the path is picked on the first call only, so SetUp, TearDown
			// and the FileLocation test all get the same one.
			static const Path path = Filesystem::TemporaryFile("qvtest-settings-%%%%%%%%.json", Filesystem::TemporaryFile::KeepFile).path();
			return path;
		}
	};

	// The initializer runs before main, which registers the environment in time for RUN_ALL_TESTS.
	// GoogleTest takes ownership of the object and deletes it, so nothing here may.
	[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

	using QuorvaneTest::ScopedEnvironment;

	// The destructor also runs when an ASSERT leaves the test early. The constructor only takes a
	// path: the folder is made by the test or by the first write.
	struct SettingsFolder
	{
		SettingsFolder()
			: path(Filesystem::TemporaryFile("qvtest-settings-%%%%%%%%%%", Filesystem::TemporaryFile::KeepFile).path())
		{
		}
		~SettingsFolder() { Filesystem::removeAll(path); }
		Path path;
	};
}

TEST(Settings, FileLocation)
{
	EXPECT_EQ(Settings::instance().filePath(), SettingsEnvironment::file());

	struct Case
	{
		// Null stands for a variable that is not set.
		const char* overridePath;
		const char* xdg;
		const char* home;
		const char* expected;
	};
	// The override wins over XDG_CONFIG_HOME, and that over HOME. A relative XDG_CONFIG_HOME is
	// passed over, and with nothing to go by the path is empty.
	const Case cases[] = {
		{"/tmp/qv/s.json", "/cfg", "/home/u", "/tmp/qv/s.json"},
		{nullptr, "/cfg", "/home/u", "/cfg/Quorvane/settings.json"},
		{nullptr, nullptr, "/home/u", "/home/u/.config/Quorvane/settings.json"},
		{nullptr, "relative/cfg", "/home/u", "/home/u/.config/Quorvane/settings.json"},
		{nullptr, nullptr, nullptr, ""},
	};
	for (const auto& c : cases)
	{
		// Made anew for each case, so no case sees the variables of the one before.
		ScopedEnvironment env;
		env.set("QUORVANE_SETTINGS_FILE", c.overridePath);
		env.set("XDG_CONFIG_HOME", c.xdg);
		env.set("HOME", c.home);
		EXPECT_EQ(Settings::defaultFilePath().str(), c.expected);
	}
}

TEST(Settings, ValuesAndListsPersist)
{
	SettingsFolder folder;
	const Path file = folder.path / "Quorvane" / "settings.json";
	{
		Settings settings(file);
		EXPECT_TRUE(settings.keys().empty());
		EXPECT_EQ(settings.value("missing", "fallback"), "fallback");
		EXPECT_TRUE(settings.setValue("defaultModelFolder", "/data/models"));
		EXPECT_TRUE(settings.setStringList("recentMachineLearningModels", {"b.yaml", "a.yaml"}));
		// A limit of 0 cuts nothing: the list b, a becomes one led by a. The limit of 2 below then
		// keeps c and a, and b drops off the end.
		EXPECT_TRUE(settings.prependToStringList("recentMachineLearningModels", "a.yaml", 0));
		EXPECT_TRUE(settings.prependToStringList("recentMachineLearningModels", "c.yaml", 2));
		EXPECT_TRUE(settings.setValue("ünïcode", "wert ✓"));
	}
	// The folder is created and the one file is all that is written.
	EXPECT_EQ(Filesystem::Directory::scan(file.parentDirectory()), std::vector<Path>{file});

	// The first instance is gone, so these values can only come from the file.
	Settings settings(file);
	EXPECT_EQ(settings.value("defaultModelFolder"), "/data/models");
	EXPECT_EQ(settings.stringList("recentMachineLearningModels"), (std::vector<std::string>{"c.yaml", "a.yaml"}));
	// A list asked for as a single text gives the fallback, while a single text asked for as a
	// list gives a list of one.
	EXPECT_EQ(settings.value("recentMachineLearningModels", "not a text"), "not a text");
	EXPECT_EQ(settings.stringList("defaultModelFolder"), std::vector<std::string>{"/data/models"});
	EXPECT_EQ(settings.value("ünïcode"), "wert ✓");
	EXPECT_EQ(settings.keys(), (std::vector<std::string>{"defaultModelFolder", "recentMachineLearningModels", "ünïcode"}));

	const auto json = nlohmann::json::parse(*Filesystem::File::readText(file));
	EXPECT_EQ(json["defaultModelFolder"], "/data/models");

	EXPECT_TRUE(settings.remove("defaultModelFolder"));
	EXPECT_FALSE(settings.contains("defaultModelFolder"));
	// Removing a key that is not there counts as success.
	EXPECT_TRUE(settings.remove("never there"));

	// Another writer changed the file: reload picks it up.
	Settings other(file);
	EXPECT_FALSE(other.contains("defaultModelFolder"));
	other.setValue("fromOther", "1");
	settings.reload();
	EXPECT_EQ(settings.value("fromOther"), "1");
}

TEST(Settings, UnreadableFileIsLeftAlone)
{
	SettingsFolder folder;
	Filesystem::createDirectories(folder.path);
	const Path file = folder.path / "settings.json";
	const std::string broken = "{ \"key\": [unterminated";
	ASSERT_TRUE(Filesystem::File::writeText(file, broken));

	// Has to come before the constructor below, which already loads the file and warns.
	Log::ScopedCapture capture;
	Settings settings(file);
	EXPECT_TRUE(capture->contains("Cannot read the settings file", Log::Warning));
	EXPECT_TRUE(settings.keys().empty());
	// False means not saved; the value is still held in memory, as the next check shows.
	EXPECT_FALSE(settings.setValue("key", "value"));
	EXPECT_EQ(settings.value("key"), "value");
	EXPECT_EQ(Filesystem::File::readText(file), std::optional<std::string>(broken));
	EXPECT_EQ(Filesystem::Directory::scan(folder.path), std::vector<Path>{file});

	// A key given twice, or nesting beyond what any JSON file read here needs, is no file to overwrite either.
	for (const std::string& text :
	     {std::string(R"({"key": "a", "key": "b"})"), "{\"key\": " + std::string(20, '[') + std::string(20, ']') + "}"})
	{
		ASSERT_TRUE(Filesystem::File::writeText(file, text));
		Log::ScopedCapture log;
		settings.reload();
		EXPECT_TRUE(log->contains("Cannot read the settings file '" + file.str() + "' (The ", Log::Warning)) << text;
		// The failed reload also dropped the "key" that an earlier setValue had left in memory.
		EXPECT_TRUE(settings.keys().empty());
		EXPECT_FALSE(settings.setValue("key", "value"));
		EXPECT_EQ(Filesystem::File::readText(file), std::optional<std::string>(text));
	}

	// Other JSON value kinds are read as text.
	ASSERT_TRUE(Filesystem::File::writeText(file, R"({"n": 3, "flag": true, "list": ["x", 2]})"));
	settings.reload();
	EXPECT_EQ(settings.value("n"), "3");
	EXPECT_EQ(settings.value("flag"), "true");
	EXPECT_EQ(settings.stringList("list"), (std::vector<std::string>{"x", "2"}));

	// A FIFO or a folder at the path is neither waited on nor replaced.
	const Path fifo = folder.path / "pipe.json";
	// Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
	// plain open would hang the test.
	ASSERT_EQ(::mkfifo(fifo.str().c_str(), 0600), 0);
	const Path sub = folder.path / "sub.json";
	ASSERT_TRUE(Filesystem::createDirectories(sub));
	for (const auto& [path, reason] : {std::make_pair(fifo, "it is a FIFO, not a regular file"), std::make_pair(sub, "it is a folder")})
	{
		Log::ScopedCapture log;
		Settings odd(path);
		EXPECT_TRUE(log->contains("Cannot read the settings file '" + path.str() + "' (" + reason + ")", Log::Warning)) << path;
		EXPECT_FALSE(odd.setValue("key", "value"));
	}
	EXPECT_EQ(Filesystem::whyNotRegularFile(fifo), std::optional<std::string>("it is a FIFO, not a regular file"));
	EXPECT_TRUE(sub.isDirectory());

	// The braces matter: with parentheses this would declare a function. An empty path leaves
	// nowhere to save, so setValue returns false yet keeps the value.
	Settings memoryOnly{Path()};
	EXPECT_FALSE(memoryOnly.setValue("k", "v"));
	EXPECT_EQ(memoryOnly.value("k"), "v");
}
