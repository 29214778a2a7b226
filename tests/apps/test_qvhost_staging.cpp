// How outputs move into place: as one set, whatever stops the run or runs beside it, keeping what the files they
// replace allowed; and which staging folders a run removes.
#include "QvHostFixture.h"

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/xattr.h>

namespace
{
	/// A raw NRRD of `frames` frames of 8 x 8 x 2 zeros of the type ("short", "float").
	void writeFrames(const fs::path& file, const std::string& type, int frames)
	{
		const size_t bytes = 8 * 8 * 2 * (type == "short" ? 2 : 4) * size_t(frames);
		std::ofstream(file, std::ios::binary) << "NRRD0004\ntype: " << type << "\ndimension: 4\nsizes: 8 8 2 " << frames
		                                      << "\nencoding: raw\nendian: little\n\n"
		                                      << std::string(bytes, '\0');
	}

	/// The element type of a MetaImage header, with the size of its pixel file when that is not the type's for a frame
	/// of writeFrames.
	std::string typeOf(const fs::path& header, const fs::path& pixels)
	{
		const std::string text = readFile(header);
		const std::string type = text.find("MET_FLOAT") != std::string::npos   ? "float"
		                         : text.find("MET_SHORT") != std::string::npos ? "short"
		                                                                       : "?";
		std::error_code ec;
		const uintmax_t size = fs::file_size(pixels, ec);
		return size == 8 * 8 * 2 * (type == "float" ? 4u : 2u) ? type : type + " beside " + std::to_string(size) + " bytes";
	}

	/// The element type of the frames "x.mhd" (one) or "x_N.mhd" (several) in the folder, or what is amiss.
	std::string setType(const fs::path& folder, int frames)
	{
		if (frames == 1)
			return typeOf(folder / "x.mhd", folder / "x.raw");
		std::string type;
		for (int i = 0; i < frames; ++i)
		{
			const std::string name = "x_" + std::to_string(i);
			const std::string frame = typeOf(folder / (name + ".mhd"), folder / (name + ".raw"));
			if (i > 0 && frame != type)
				return "frame " + std::to_string(i) + ": " + frame + " after " + type;
			type = frame;
		}
		return type;
	}

	/// The environment that preloads the library making the moves into place go wrong (tests/preload), with its
	/// settings ("QV_FAILING_RENAME=x_7.raw").
	std::string preloaded(const std::string& settings)
	{
		return withPreload({}) + " " + settings;
	}

	/// Starts qvhost with the arguments and the environment's additions, its output thrown away (its errors written to
	/// `errors`) and no core dumped; its process id.
	pid_t start(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& environment = {},
	            const std::string& errors = "/dev/null")
	{
		const pid_t pid = ::fork();
		if (pid == 0)
		{
			::setenv("QT_QPA_PLATFORM", "offscreen", 1);
			::unsetenv("QUORVANE_PLUGIN_PATH");
			// A sanitizer's options add to those given already (where the fixture tells it to report).
			for (const auto& [name, value] : environment)
			{
				const char* given = std::getenv(name.c_str());
				const bool adds = name.size() > 8 && name.compare(name.size() - 8, 8, "_OPTIONS") == 0 && given && *given;
				::setenv(name.c_str(), (adds ? std::string(given) + ":" + value : value).c_str(), 1);
			}
			const struct rlimit noCore = {0, 0};
			::setrlimit(RLIMIT_CORE, &noCore);
			std::vector<char*> argv{const_cast<char*>(QVHOST_EXE)};
			for (const std::string& a : args)
				argv.push_back(const_cast<char*>(a.c_str()));
			argv.push_back(nullptr);
			if (std::freopen("/dev/null", "w", stdout) && std::freopen(errors.c_str(), "w", stderr))
				::execv(QVHOST_EXE, argv.data());
			::_exit(127);
		}
		return pid;
	}

	bool isStaging(const std::string& name)
	{
		return name.rfind(".qvhost-", 0) == 0;
	}

	/// Starts the endless pipeline of the folder (writeEndlessPipeline) writing into its folder `out`, and waits until
	/// the run's staging folder appears; the run's process id and that folder's name (empty when none appeared).
	std::pair<pid_t, std::string> startEndlessRun(const fs::path& folder, const std::string& out)
	{
		const pid_t pid =
		    start({"run-pipeline", (folder / "endless.yaml").string(), "--out", (folder / out).string(), "--limit", "100000"});
		// A minute at most, which a sanitized build on a loaded machine may need.
		for (int i = 0; i < 2400 && pid > 0; ++i)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(25));
			for (const auto& e : fs::directory_iterator(folder))
				if (isStaging(e.path().filename().string()))
					return {pid, e.path().filename().string()};
		}
		return {pid, ""};
	}
} // namespace

TEST_F(QvHost, StoppedWritesLeaveTheWholeOldSetOrTheWholeNewOne)
{
	// 100 frames of floats over 100 frames of shorts: 200 files move into place.
	const int frames = 100;
	writeFrames(path("old.nrrd"), "short", frames);
	writeFrames(path("new.nrrd"), "float", frames);
	// Signals sent again and again once the staging folder appears (the moves may not have begun) and once the
	// first new frame is in place (the moves have begun: they finish).
	for (const bool movesBegun : {false, true})
		for (const int signal : {SIGINT, SIGTERM})
		{
			SCOPED_TRACE(std::string(movesBegun ? "moves begun, " : "staged, ") + strsignal(signal));
			ASSERT_EQ(run({"convert", path("old.nrrd"), path("x.mhd")}).status, 0);
			ASSERT_EQ(setType(folder, frames), "short");
			struct stat before;
			ASSERT_EQ(::stat(path("x_0.mhd").c_str(), &before), 0);
			const pid_t pid = start({"convert", path("new.nrrd"), path("x.mhd")});
			ASSERT_GT(pid, 0);
			int status = 0;
			bool ended = false;
			for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60); std::chrono::steady_clock::now() < until;)
			{
				if ((ended = ::waitpid(pid, &status, WNOHANG) == pid))
					break;
				struct stat now;
				const bool moved = ::stat(path("x_0.mhd").c_str(), &now) == 0 && now.st_ino != before.st_ino;
				const std::vector<std::string> names = files();
				if (movesBegun ? moved : std::any_of(names.begin(), names.end(), isStaging))
					break;
			}
			for (int i = 0; i < 5 && !ended; ++i)
			{
				::kill(pid, signal);
				std::this_thread::sleep_for(std::chrono::milliseconds(2));
			}
			if (!ended)
			{
				ASSERT_EQ(::waitpid(pid, &status, 0), pid);
			}
			EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) || (WIFSIGNALED(status) && WTERMSIG(status) == signal)) << status;
			const std::string type = setType(folder, frames);
			EXPECT_TRUE(type == "float" || (type == "short" && !movesBegun)) << type;
			const std::vector<std::string> names = files();
			EXPECT_EQ(std::count_if(names.begin(), names.end(), isStaging), 0);
			EXPECT_EQ(names.size(), size_t(2 * frames + 2));
		}
}

TEST_F(QvHost, RunsIntoOneFileAtOnceLeaveASetThatBelongsTogether)
{
	// Two runs at once into x.mhd: a header and its pixels, or 20 of each, all of one run.
	for (const int frames : {1, 20})
	{
		SCOPED_TRACE(frames);
		writeFrames(path("a.nrrd"), "float", frames);
		writeFrames(path("b.nrrd"), "short", frames);
		const std::string q = quote(QVHOST_EXE);
		const std::string a = q + " convert " + quote(path("a.nrrd")) + " " + quote(path("x.mhd"));
		const std::string b = q + " convert " + quote(path("b.nrrd")) + " " + quote(path("x.mhd"));
		const std::string pair = "sh -c " + quote(a + " & a=$!; " + b + " & b=$!; wait $a; ra=$?; wait $b; exit $((ra | $?))");
		for (int i = 0; i < 6; ++i)
		{
			const Result r = runLine(pair);
			ASSERT_EQ(r.status, 0) << r.err;
			const std::string type = setType(folder, frames);
			ASSERT_TRUE(type == "float" || type == "short") << type << " (pair " << i << ")";
		}
		const std::vector<std::string> names = files();
		EXPECT_EQ(names.size(), size_t(2 * frames + 2 + (frames > 1 ? 2 : 0)));
		EXPECT_EQ(std::count_if(names.begin(), names.end(), isStaging), 0);
	}
}

TEST_F(QvHost, ReplacedFilesKeepTheirModeAndOwner)
{
	const std::string in = example("phantom.mha");
	const struct
	{
		std::vector<std::string> args;
		std::vector<std::pair<std::string, mode_t>> modes; ///< what is there before, with its mode
	} cases[] = {
	    {{"convert", in, path("private.nii.gz")}, {{"private.nii.gz", 0600}}},
	    {{"convert", in, path("x.mhd")}, {{"x.mhd", 0640}, {"x.raw", 0604}}},
	    {{"run-pipeline", example("pipeline.yaml"), "--out", path("items"), "--limit", "1"}, {{"items", 0700}}},
	};
	const bool mayChown = ::geteuid() == 0;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.modes.front().first);
		ASSERT_EQ(run(c.args).status, 0);
		for (const auto& [name, mode] : c.modes)
		{
			if (name == "items")
			{
				fs::remove_all(path(name));
				fs::create_directory(path(name));
			}
			ASSERT_EQ(::chmod(path(name).c_str(), mode), 0);
			// Of the run's user's own file: another user's hands nothing on.
			if (mayChown)
			{
				ASSERT_EQ(::chown(path(name).c_str(), ::geteuid(), 4322), 0);
			}
		}
		const Result r = run(c.args);
		ASSERT_EQ(r.status, 0) << r.err;
		for (const auto& [name, mode] : c.modes)
		{
			struct stat info;
			ASSERT_EQ(::stat(path(name).c_str(), &info), 0);
			EXPECT_EQ(info.st_mode & 07777, mode) << name;
			if (mayChown)
			{
				EXPECT_EQ(std::make_pair(info.st_uid, info.st_gid), std::make_pair(::geteuid(), gid_t(4322))) << name;
			}
		}
	}
	EXPECT_TRUE(fs::exists(path("items/0.qvx")));
}

TEST_F(QvHost, FilesThatCannotBeReplacedAreRefusedBeforeAnyIsReplaced)
{
	const std::string in = example("phantom.mha");
	std::ofstream(path("flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
	ASSERT_EQ(run({"run-sequence", path("flip.yaml"), "--field", "image=" + in, "--field", "kpt=" + example("landmarks.json"), "--out-item",
	               path("item.qvx")})
	              .status,
	          0);
	writeFrames(path("two.nrrd"), "float", 2);
	const struct
	{
		std::vector<std::string> args;
		std::vector<std::string> present; ///< files that hold an older version
		std::string folder;               ///< where a file of the output would go
	} cases[] = {
	    // A companion file.
	    {{"convert", in, path("x.mhd")}, {"x.mhd"}, "x.raw"},
	    // A field of an item, known once the item is read.
	    {{"convert", path("item.qvx"), path("y.mha")}, {"y_image.mha"}, "y_kpt.json"},
	    // A frame, known only once the frames are written.
	    {{"run-sequence", path("flip.yaml"), "--field", "image=" + path("two.nrrd"), "--out", "image=" + path("z.mhd")},
	     {"z_0.mhd", "z_0.raw"},
	     "z_1.mhd"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.folder);
		for (const std::string& name : c.present)
			std::ofstream(path(name)) << "older";
		fs::create_directory(path(c.folder));
		const std::vector<std::string> before = files();
		expectRefusal(c.args, "cannot write '" + path(c.folder) + "': it is a folder", before, c.folder);
		for (const std::string& name : c.present)
			EXPECT_EQ(readFile(path(name)), "older") << name;
	}
}

TEST_F(QvHost, OnlyAbandonedStagingOfQvhostIsRemoved)
{
	// A run killed outright leaves its staging folder.
	writeEndlessPipeline();
	const auto [pid, staging] = startEndlessRun(folder, "killed");
	ASSERT_GT(pid, 0);
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	::kill(pid, SIGKILL);
	ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
	ASSERT_NE(staging, "");
	ASSERT_TRUE(fs::exists(folder / staging)) << staging;

	// Folders of the user's that look alike: named as staging folders are, written by qvhost itself, or shaped
	// exactly like one.
	for (const std::string name : {".qvhost-2024-backup", ".qvhost-a1b2c3"})
	{
		fs::create_directory(path(name));
		std::ofstream(path(name + "/notes.txt")) << "mine";
	}
	ASSERT_EQ(run({"run-pipeline", example("pipeline.yaml"), "--out", path(".qvhost-31999-items"), "--limit", "2"}).status, 0);
	ASSERT_EQ(run({"convert", example("phantom.mha"), path("out.mha")}).status, 0);
	EXPECT_EQ(files(), (std::vector<std::string>{".qvhost-2024-backup", ".qvhost-31999-items", ".qvhost-a1b2c3", "endless.yaml", "list.txt",
	                                             "out.mha"}));
	EXPECT_EQ(readFile(path(".qvhost-2024-backup/notes.txt")), "mine");
	EXPECT_TRUE(fs::exists(path(".qvhost-31999-items/1.qvx")));
}

TEST_F(QvHost, RunsInAnotherPidNamespaceLeaveALiveRunsStagingAlone)
{
	if (std::system("unshare --pid --fork --mount-proc true >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "no pid namespaces here";
	writeEndlessPipeline();
	const auto [pid, staging] = startEndlessRun(folder, "items");
	ASSERT_GT(pid, 0);
	ASSERT_NE(staging, "");
	// That run cannot see the live one's pid.
	const Result r = runLine("unshare --pid --fork --mount-proc " + quote(QVHOST_EXE) + " convert " + quote(example("phantom.mha")) + " " +
	                         quote(path("out.mha")));
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(fs::exists(folder / staging));
	EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the live run ended";
	::kill(pid, SIGTERM);
	int status = 0;
	ASSERT_EQ(::waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
	EXPECT_EQ(files(), (std::vector<std::string>{"endless.yaml", "list.txt", "out.mha"}));
}

TEST_F(QvHost, FolderOutputsThroughALinkOrWithALongNameTakeTheItems)
{
	fs::create_directory(path("real"));
	fs::create_directory_symlink("real", path("link"));
	const std::string longName(255, 'd');
	for (const std::string& out : {std::string("link"), longName})
	{
		SCOPED_TRACE(out.substr(0, 8));
		const Result r = run({"run-pipeline", example("pipeline.yaml"), "--out", path(out), "--limit", "2"});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, "wrote 2 items to " + path(out) + "\n");
	}
	EXPECT_TRUE(fs::is_symlink(path("link")));
	EXPECT_TRUE(fs::exists(path("real/1.qvx")));
	EXPECT_TRUE(fs::exists(path(longName + "/1.qvx")));
	EXPECT_EQ(files(), (std::vector<std::string>{longName, "link", "real"}));
}

TEST_F(QvHost, AMoveThatFailsMidwayPutsBackWhatItReplaced)
{
	// The eighth of 20 frames cannot move into place (an I/O error, made by a preloaded rename()), after seven
	// moved: over an older set, with none before, and an items folder.
	const int frames = 20;
	writeFrames(path("old.nrrd"), "short", frames);
	writeFrames(path("new.nrrd"), "float", frames);
	const struct
	{
		std::string prepare; ///< "set": an older set of frames is there; "folder": an empty items folder
		std::vector<std::string> args;
		std::string failing;
		std::string settings; ///< more of the preloaded library's
	} cases[] = {
	    {"set", {"convert", path("new.nrrd"), path("x.mhd")}, "x_7.raw", ""},
	    {"", {"convert", path("new.nrrd"), path("x.mhd")}, "x_7.raw", ""},
	    {"folder", {"run-pipeline", example("pipeline.yaml"), "--out", path("items"), "--limit", "2"}, "items", ""},
	    // Where the file system can neither swap two names nor refuse to replace one: second links, plain renames.
	    {"set", {"convert", path("new.nrrd"), path("x.mhd")}, "x_7.raw", " QV_NO_RENAME_FLAGS=1"},
	    {"folder", {"run-pipeline", example("pipeline.yaml"), "--out", path("items"), "--limit", "2"}, "items", " QV_NO_RENAME_FLAGS=1"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.prepare + " " + c.failing + c.settings);
		if (c.prepare == "set")
		{
			ASSERT_EQ(run({"convert", path("old.nrrd"), path("x.mhd")}).status, 0);
		}
		if (c.prepare == "folder")
			fs::create_directory(path("items"));
		std::vector<std::pair<std::string, std::string>> before;
		for (const std::string& name : files())
			before.emplace_back(name, fs::is_directory(path(name)) ? std::string("folder") : readFile(path(name)));

		const Result r = run(c.args, preloaded("QV_FAILING_RENAME=" + c.failing + c.settings));
		EXPECT_EQ(r.status, 1);
		EXPECT_NE(r.err.find("cannot write '" + path(c.failing) + "': Input/output error; nothing was replaced"), std::string::npos) << r.err;
		std::vector<std::pair<std::string, std::string>> after;
		for (const std::string& name : files())
			after.emplace_back(name, fs::is_directory(path(name)) ? std::string("folder") : readFile(path(name)));
		EXPECT_EQ(after, before);
		if (c.prepare == "folder")
		{
			EXPECT_TRUE(fs::is_empty(path("items")));
		}
		for (const std::string& name : files())
			if (name != "old.nrrd" && name != "new.nrrd")
				fs::remove_all(path(name));
	}
}

TEST_F(QvHost, AHardStopDuringTheMovesIsMadeWholeByTheNextRunInTheFolder)
{
	// A run killed outright (as by kill -9, the OOM killer or a power cut) at a chosen move, or during the clean-up
	// after its last; then a run writing something else into the folder.
	const struct
	{
		std::string what;
		int oldFrames;       ///< the frames of shorts there before (0: none)
		int newFrames;       ///< the frames of floats of the run stopped
		std::string stop;    ///< the preloaded library's settings that stop it
		std::string changed; ///< a file the user replaces after the stop: left alone
		bool inPlace;        ///< whether it is overwritten in place (as cp does: same inode) or made anew
		int moved;           ///< the moves the next run makes
	} cases[] = {
	    {"200 frames over 200", 200, 200, "QV_SIGNAL_AT_MOVE=167:9", "", false, 234},
	    {"new frames beside replaced ones", 10, 20, "QV_SIGNAL_AT_MOVE=31:9", "", false, 10},
	    {"a header and its pixels", 1, 1, "QV_SIGNAL_AT_MOVE=2:9", "", false, 1},
	    {"second links where names cannot swap", 10, 10, "QV_NO_RENAME_FLAGS=1 QV_SIGNAL_AT_MOVE=9:9", "", false, 12},
	    // Made anew, a file may well get the inode number of the one removed (ext4 and tmpfs give it back at once). Its
	    // header stays with it.
	    {"a file made anew after the stop", 10, 10, "QV_SIGNAL_AT_MOVE=9:9", "x_7.raw", false, 10},
	    {"a file overwritten in place after the stop", 10, 10, "QV_SIGNAL_AT_MOVE=9:9", "x_7.raw", true, 10},
	    {"a file overwritten in place, second links", 10, 10, "QV_NO_RENAME_FLAGS=1 QV_SIGNAL_AT_MOVE=9:9", "x_7.raw", true, 10},
	    {"the clean-up", 100, 100, "QV_SIGNAL_AT_REMOVAL=50:9", "", false, 0},
	};
	const fs::path out = folder / "out";
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		fs::remove_all(out);
		fs::create_directory(out);
		const std::string x = (out / "x.mhd").string();
		if (c.oldFrames > 0)
		{
			writeFrames(path("old.nrrd"), "short", c.oldFrames);
			ASSERT_EQ(run({"convert", path("old.nrrd"), x}).status, 0);
		}
		writeFrames(path("new.nrrd"), "float", c.newFrames);
		EXPECT_NE(run({"convert", path("new.nrrd"), x}, preloaded(c.stop)).status, 0);
		std::vector<std::string> names;
		for (const auto& e : fs::directory_iterator(out))
			names.push_back(e.path().filename().string());
		ASSERT_EQ(std::count_if(names.begin(), names.end(), isStaging), 1);
		if (c.what == "the clean-up")
		{
			EXPECT_EQ(setType(out, c.newFrames), "float"); // the set was in place
		}
		if (!c.changed.empty())
		{
			struct stat before, after;
			ASSERT_EQ(::stat((out / c.changed).c_str(), &before), 0);
			if (!c.inPlace)
				fs::remove(out / c.changed);
			std::ofstream(out / c.changed) << "mine";
			ASSERT_EQ(::stat((out / c.changed).c_str(), &after), 0);
			if (c.inPlace)
			{
				ASSERT_EQ(after.st_ino, before.st_ino);
			}
		}

		const Result r = run({"convert", example("phantom.mha"), (out / "unrelated.mha").string()});
		ASSERT_EQ(r.status, 0) << r.err;
		names.clear();
		for (const auto& e : fs::directory_iterator(out))
			names.push_back(e.path().filename().string());
		EXPECT_EQ(std::count_if(names.begin(), names.end(), isStaging), 0);
		EXPECT_EQ(names.size(), size_t(2 * c.newFrames + 1));
		// The run says that it changed files it was not asked to write.
		const std::string finished = c.moved ? "qvhost: warning: a run was stopped before all its files had moved into '" + out.string() +
		                                           "'; " + std::to_string(c.moved) + (c.moved == 1 ? " more is" : " more are") +
		                                           " moved now, to make its set whole\n"
		                                     : "";
		if (c.changed.empty())
		{
			EXPECT_EQ(setType(out, c.newFrames), "float");
			EXPECT_EQ(r.err, finished);
			continue;
		}
		EXPECT_EQ(readFile(out / c.changed), "mine");
		const fs::path header = (out / c.changed).replace_extension(".mhd");
		EXPECT_EQ(r.err, "qvhost: warning: '" + (out / c.changed).string() +
		                     "' changed after a run was stopped while it moved its files into place; it is left as it is\n"
		                     "qvhost: warning: '" +
		                     header.string() + "' is left as it is too, as '" + (out / c.changed).string() + "', which goes with it, is\n" + finished);
		EXPECT_NE(readFile(header).find("MET_SHORT"), std::string::npos);
		for (int i = 0; i < c.newFrames; ++i)
			if ("x_" + std::to_string(i) + ".raw" != c.changed)
			{
				EXPECT_EQ(typeOf(out / ("x_" + std::to_string(i) + ".mhd"), out / ("x_" + std::to_string(i) + ".raw")), "float") << i;
			}
	}
}

TEST_F(QvHost, EverySignalThatWouldEndARunWaitsUntilItsSetIsInPlace)
{
	writeFrames(path("old.nrrd"), "short", 4);
	writeFrames(path("new.nrrd"), "float", 4);
	for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPIPE})
	{
		SCOPED_TRACE(strsignal(signal));
		ASSERT_EQ(run({"convert", path("old.nrrd"), path("x.mhd")}).status, 0);
		// Sent as the third of eight moves begins.
		const pid_t pid = start({"convert", path("new.nrrd"), path("x.mhd")},
		                        {{"LD_PRELOAD", QV_FAILING_RENAME_LIBRARY}, {"ASAN_OPTIONS", "verify_asan_link_order=0"},
		                         {"QV_SIGNAL_AT_MOVE", "3:" + std::to_string(signal)}},
		                        (folder / "errors.txt").string());
		ASSERT_GT(pid, 0);
		int status = 0;
		ASSERT_EQ(::waitpid(pid, &status, 0), pid);
		// qvhost ignores SIGPIPE once it writes files, so that a closed pipe fails a write instead of ending the run:
		// that run completes; every other signal ends it once the set is in place.
		// A run that a signal ends says first that its files are new, as no other line will.
		const std::string errors = readFile(folder / "errors.txt");
		fs::remove(folder / "errors.txt");
		if (signal == SIGPIPE)
		{
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
			EXPECT_EQ(errors, "");
		}
		else
		{
			EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
			EXPECT_EQ(errors, "qvhost: warning: the run was stopped by a signal (" + std::string(strsignal(signal)) +
			                      ") while its files moved into place; the moves were finished first, so '" + path("x_0.mhd") +
			                      "', '" + path("x_0.raw") + "', '" + path("x_1.mhd") + "', '" + path("x_1.raw") + "', '" +
			                      path("x_2.mhd") + "', '" + path("x_2.raw") + "', '" + path("x_3.mhd") + "' and '" + path("x_3.raw") +
			                      "' are new\n");
		}
		EXPECT_EQ(setType(folder, 4), "float");
		const std::vector<std::string> names = files();
		EXPECT_EQ(std::count_if(names.begin(), names.end(), isStaging), 0);
	}
}

TEST_F(QvHost, FoldersThatAreNotProvablyStagingAreLeftWholeAndNamedOnce)
{
	// Named as staging folders are, and each unlike one in a way: a user's notes beside a file of the folder's name,
	// a mark nobody may read, a FIFO, a link to a file of the user's, a mark with a second link.
	auto privateWithMark = [](const fs::path& p)
	{
		fs::create_directory(p);
		::chmod(p.c_str(), 0700);
		std::ofstream(p / p.filename());
		::chmod((p / p.filename()).c_str(), 0600);
	};
	std::ofstream(path("notes.txt")) << "my notes";
	std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> folders = {
	    {".qvhost-ABC123",
	     [](const fs::path& p)
	     {
		     fs::create_directory(p);
		     std::ofstream(p / p.filename()) << "my notes";
		     std::ofstream(p / "results.csv") << "1,2\n";
	     }},
	    {".qvhost-Mode00",
	     [&](const fs::path& p)
	     {
		     privateWithMark(p);
		     ::chmod((p / p.filename()).c_str(), 0);
	     }},
	    {".qvhost-Fifo01",
	     [&](const fs::path& p)
	     {
		     privateWithMark(p);
		     ::mkfifo((p / "pipe").c_str(), 0600);
	     }},
	    {".qvhost-Link01",
	     [&](const fs::path& p)
	     {
		     privateWithMark(p);
		     fs::create_symlink("../notes.txt", p / "notes");
	     }},
	    {".qvhost-Links2",
	     [&](const fs::path& p)
	     {
		     privateWithMark(p);
		     fs::create_hard_link(p / p.filename(), p.parent_path() / "mark-copy");
	     }},
	    // A link named like one, to a folder shaped exactly like one.
	    {".qvhost-Linked", [&](const fs::path& p)
	     {
		     privateWithMark(p.parent_path() / "elsewhere");
		     fs::create_directory_symlink("elsewhere", p);
	     }},
	};
	// Another user's, shaped exactly like one of this user's.
	if (::geteuid() == 0)
		folders.push_back({".qvhost-Theirs", [&](const fs::path& p)
		                   {
			                   privateWithMark(p);
			                   ::chown((p / p.filename()).c_str(), 65534, 65534);
			                   ::chown(p.c_str(), 65534, 65534);
		                   }});
	auto everything = [&]
	{
		std::vector<std::string> found;
		for (const auto& e : fs::recursive_directory_iterator(folder))
			if (e.path().filename() != "out.mha")
				found.push_back(e.path().string() + " " + std::to_string(int(e.symlink_status().type())) +
				                (e.is_regular_file() && !e.is_symlink() ? " " + readFile(e.path()) : std::string()));
		std::sort(found.begin(), found.end());
		return found;
	};
	for (const auto& [name, make] : folders)
		make(path(name));
	const std::vector<std::string> before = everything();
	for (int i = 0; i < 2; ++i)
	{
		const Result r = run({"convert", example("phantom.mha"), path("out.mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(lines(r.err).size(), folders.size()) << r.err;
		for (const auto& [name, make] : folders)
		{
			const std::string warning = "qvhost: warning: '" + path(name) + "' is left as it is: it is named like a staging folder of qvhost but";
			const std::vector<std::string> all = lines(r.err);
			EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(warning, 0) == 0; }), 1) << r.err;
		}
		EXPECT_EQ(everything(), before);
	}
}

TEST_F(QvHost, AFileSizeLimitFailsAWriteAsAFullDiskDoes)
{
	// Past the limit (200 blocks) a write fails with "File too large"; the system's signal for it ends nothing.
	std::vector<unsigned char> voxels(64 * 64 * 64);
	std::minstd_rand random(11); // values that do not compress below the limit
	for (unsigned char& v : voxels)
		v = static_cast<unsigned char>(random() >> 8);
	const std::string image = writeBytes("big.mha", "64 64 64", voxels);
	std::ofstream mesh(path("grid.obj"));
	const int side = 160;
	for (int y = 0; y < side; ++y)
		for (int x = 0; x < side; ++x)
			mesh << "v " << x << ".125 " << y << ".375 " << (x * y) % 7 << ".5\n";
	for (int y = 0; y + 1 < side; ++y)
		for (int x = 0; x + 1 < side; ++x)
		{
			const int v = y * side + x + 1;
			mesh << "f " << v << " " << v + 1 << " " << v + side + 1 << "\nf " << v << " " << v + side + 1 << " " << v + side << "\n";
		}
	mesh.close();
	fs::create_directory(path("out"));
	for (const std::string extension : {"mha", "nii", "nii.gz", "nrrd", "qvx", "vtk"})
	{
		SCOPED_TRACE(extension);
		const std::string in = extension == "vtk" ? path("grid.obj") : image;
		const Result r = runInShell("ulimit -f 200; exec", {"convert", in, path("out/x." + extension)});
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
		EXPECT_TRUE(fs::is_empty(path("out")));
	}
}

TEST_F(QvHost, AReplacedFileKeepsItsAccessList)
{
	// A named user's entry with the group's own bits narrower than the mask; and a file without a list in a folder
	// whose default list its successor would otherwise take from the staging folder.
	const struct
	{
		std::string out;
		std::vector<std::string> files;
		std::string setting; ///< setfacl's arguments for each file
		std::string folderDefault;
	} cases[] = {
	    {"x.mha", {"x.mha"}, "-m u:nobody:rw-,g::r--", ""},
	    {"y.mhd", {"y.mhd", "y.raw"}, "-m u:nobody:rw-,g::r--", ""},
	    {"z.mha", {"z.mha"}, "-b", "-d -m u:nobody:rwx"},
	};
	auto acl = [&](const std::string& file) { return runLine("getfacl -c " + quote(path(file))).out; };
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.out);
		if (!c.folderDefault.empty() && std::system(("setfacl " + c.folderDefault + " " + quote(folder.string()) + " 2>/dev/null").c_str()) != 0)
			GTEST_SKIP() << "no access lists here";
		ASSERT_EQ(run({"convert", example("phantom.mha"), path(c.out)}).status, 0);
		std::vector<std::string> before;
		for (const std::string& f : c.files)
		{
			if (std::system(("setfacl " + c.setting + " " + quote(path(f)) + " 2>/dev/null").c_str()) != 0)
				GTEST_SKIP() << "no access lists here";
			before.push_back(acl(f));
		}
		ASSERT_EQ(run({"convert", example("phantom.mha"), path(c.out)}).status, 0);
		for (size_t i = 0; i < c.files.size(); ++i)
		{
			EXPECT_EQ(acl(c.files[i]), before[i]) << c.files[i];
			EXPECT_EQ(acl(c.files[i]).find("user:nobody") != std::string::npos, c.folderDefault.empty()) << acl(c.files[i]);
		}
	}
}

TEST_F(QvHost, AReplacedFileKeepsItsUsersExtendedAttributes)
{
	// As cp --preserve=xattr keeps them: a file, a header and its pixels, and an items folder replaced.
	const struct
	{
		std::vector<std::string> args;
		std::vector<std::string> files;
	} cases[] = {
	    {{"convert", example("phantom.mha"), path("x.mha")}, {"x.mha"}},
	    {{"convert", example("phantom.mha"), path("y.mhd")}, {"y.mhd", "y.raw"}},
	    {{"run-pipeline", example("pipeline.yaml"), "--out", path("items"), "--limit", "1"}, {"items"}},
	};
	auto attributes = [&](const std::string& file)
	{
		std::vector<std::string> found;
		char names[4096];
		const ssize_t size = ::listxattr(path(file).c_str(), names, sizeof names);
		for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names + at)) + 1)
		{
			char value[256];
			const ssize_t n = ::getxattr(path(file).c_str(), names + at, value, sizeof value);
			if (std::strncmp(names + at, "user.", 5) == 0)
				found.push_back(std::string(names + at) + "=" + std::string(value, size_t(std::max<ssize_t>(n, 0))));
		}
		std::sort(found.begin(), found.end());
		return found;
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.files.front());
		ASSERT_EQ(run(c.args).status, 0);
		if (c.files.front() == "items")
		{
			fs::remove_all(path("items"));
			fs::create_directory(path("items"));
		}
		for (const std::string& f : c.files)
		{
			const std::string note = "kept for " + f, empty;
			if (::setxattr(path(f).c_str(), "user.note", note.data(), note.size(), 0) != 0 ||
			    ::setxattr(path(f).c_str(), "user.empty", empty.data(), 0, 0) != 0)
				GTEST_SKIP() << "no extended attributes of users here: " << std::strerror(errno);
		}
		const Result r = run(c.args);
		ASSERT_EQ(r.status, 0) << r.err;
		for (const std::string& f : c.files)
			EXPECT_EQ(attributes(f), (std::vector<std::string>{"user.empty=", "user.note=kept for " + f})) << f;
	}
	EXPECT_TRUE(fs::exists(path("items/0.qvx")));
}

TEST_F(QvHost, AnotherUsersFileIsReplacedInOnesOwnFolderAndRefusedInASharedOne)
{
	if (const std::string why = whyNotAsAnotherUserRunsQvhost(); !why.empty())
		GTEST_SKIP() << why;
	// Root's files (0644), in a folder of the user nobody's and in a shared folder with the sticky bit; what that user
	// writes, copied where that user may read it.
	fs::copy_file(example("phantom.mha"), path("phantom.mha"));
	fs::copy_file(example("labels/prediction.mha"), path("prediction.mha"));
	fs::create_directory(path("mine"));
	ASSERT_EQ(::chown(path("mine").c_str(), 65534, 65534), 0);
	fs::create_directory(path("shared"));
	ASSERT_EQ(::chmod(path("shared").c_str(), 01777), 0);
	for (const std::string dir : {"mine", "shared"})
		ASSERT_EQ(run({"convert", example("phantom.mha"), path(dir + "/x.mhd")}).status, 0);
	auto ids = [&](const std::string& dir)
	{
		std::vector<std::pair<std::string, ino_t>> found;
		for (const auto& e : fs::directory_iterator(path(dir)))
		{
			struct stat info;
			::lstat(e.path().c_str(), &info);
			found.emplace_back(e.path().filename().string(), info.st_ino);
		}
		std::sort(found.begin(), found.end());
		return found;
	};

	// A link to another user's file may be refused (protected hard links); the two names swap instead.
	const auto before = ids("mine");
	Result r = runAsAnotherUser({"convert", path("prediction.mha"), path("mine/x.mhd")});
	ASSERT_EQ(r.status, 0) << r.err;
	const auto after = ids("mine");
	ASSERT_EQ(after.size(), 2u);
	for (size_t i = 0; i < after.size(); ++i)
		EXPECT_NE(after[i].second, before[i].second) << after[i].first;

	const auto shared = ids("shared");
	r = runAsAnotherUser({"convert", path("phantom.mha"), path("shared/x.mhd")});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "qvhost: cannot write '" + path("shared/x.mhd") +
	                     "': it belongs to user 'root' (0), and its folder lets only a file's owner replace it (the folder's sticky bit)\n");
	EXPECT_EQ(ids("shared"), shared);
}

namespace
{
	/// Everything under the folder, with what each file holds.
	std::vector<std::string> contentsOf(const fs::path& folder)
	{
		std::vector<std::string> found;
		for (const auto& e : fs::recursive_directory_iterator(folder))
			found.push_back(e.path().lexically_relative(folder).string() + (e.is_symlink() ? " -> " + fs::read_symlink(e.path()).string()
			                                                                 : e.is_regular_file() ? " = " + readFile(e.path())
			                                                                                       : std::string("/")));
		std::sort(found.begin(), found.end());
		return found;
	}

	/// A shell line that renames every staging folder in the folder away ("stolen-XXXXXX") and puts a link to
	/// `../private` in its place, as another user who may write the folder could; `delay` before each swap (bash).
	std::string swapStagingForALink(const fs::path& folder, const std::string& delay = "")
	{
		return "cd " + quote(folder.string()) + " && for d in .qvhost-??????; do if [ -d \"$d\" ] && [ ! -L \"$d\" ]; then " + delay +
		       "mv \"$d\" \"stolen-${d#.qvhost-}\" 2>/dev/null && ln -s ../private \"$d\"; fi; done";
	}
} // namespace

TEST_F(QvHost, AStagingFolderSwappedForALinkFailsTheRunAndNothingMovesThroughTheLink)
{
	// Another user's folder, which the run writes into, and a private folder of files of the names it writes, which that
	// user would like to read or to fill. As the run flushes before its moves, that user swaps each staging folder for
	// a link to the private folder.
	const std::string other = asAnotherUser();
	fs::create_directory(path("theirs"));
	if (!other.empty())
	{
		ASSERT_EQ(::chown(path("theirs").c_str(), 65534, 65534), 0);
	}
	fs::create_directory(path("private"));
	::chmod(path("private").c_str(), 0700);
	std::ofstream(path("private/res.mha")) << "private res.mha";
	std::ofstream(path("private/x.mhd")) << "private x.mhd";
	std::ofstream(path("private/x.raw")) << "private x.raw";
	fs::create_directory(path("private/items"));
	std::ofstream(path("private/items/0.qvx")) << "private item";
	std::ofstream(path("flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
	const std::vector<std::string> secrets = contentsOf(path("private"));
	const std::string swap = other + "sh -c " + quote(swapStagingForALink(path("theirs")));

	const struct
	{
		std::vector<std::string> args;
		std::string shown;
	} cases[] = {
	    {{"convert", example("phantom.mha"), path("theirs/res.mha")}, path("theirs/res.mha")},
	    {{"run-sequence", path("flip.yaml"), "--field", "image=" + example("phantom.mha"), "--out", "image=" + path("theirs/x.mhd")},
	     path("theirs/x.mhd")},
	    {{"run-pipeline", example("pipeline.yaml"), "--out", path("theirs/items"), "--limit", "1"}, path("theirs/items")},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.shown);
		const Result r = run(c.args, preloaded("QV_COMMAND_AT_FLUSH=" + quote(swap)));
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_NE(r.err.find("cannot write '" + c.shown + "': its staging folder '" + path("theirs/.qvhost-")), std::string::npos) << r.err;
		EXPECT_NE(r.err.find("' is no longer the one this run made (it was renamed, or something else was put in its place); nothing was replaced"),
		          std::string::npos)
		    << r.err;
		// Where it went is said once, in that line.
		EXPECT_NE(r.err.find(", and the folder this run made is left, emptied, at '" + fs::canonical(path("theirs")).string() + "/stolen-"),
		          std::string::npos)
		    << r.err;
		const std::vector<std::string> said = lines(r.err);
		EXPECT_EQ(std::count_if(said.begin(), said.end(), [](const std::string& l) { return l.rfind("qvhost: ", 0) == 0; }), 1) << r.err;
		EXPECT_EQ(contentsOf(path("private")), secrets);
		// Left: the links that user made, and the run's staging folders, emptied, under the names that user gave them.
		for (const std::string& entry : contentsOf(path("theirs")))
			EXPECT_TRUE((entry.rfind(".qvhost-", 0) == 0 && entry.find(" -> ../private") == 14) || (entry.rfind("stolen-", 0) == 0 && entry.size() == 14))
			    << entry;
		fs::remove_all(path("theirs"));
		fs::create_directory(path("theirs"));
		if (!other.empty())
		{
			ASSERT_EQ(::chown(path("theirs").c_str(), 65534, 65534), 0);
		}
	}
}

TEST_F(QvHost, AProcessSwappingStagingFoldersForLinksAtAnyMomentRedirectsNothing)
{
	// The same swap, by a process that watches the folder and swaps each staging folder it sees, after a random pause,
	// while runs write 20 frames into that folder one after another: whenever it comes (as a run writes, flushes or
	// moves), a run writes its files where it was asked to or fails with nothing replaced, and the private folder is
	// never touched.
	const std::string other = asAnotherUser();
	fs::create_directory(path("theirs"));
	fs::create_directory(path("private"));
	::chmod(path("private").c_str(), 0700);
	for (int i = 0; i < 20; ++i)
		for (const std::string extension : {".mhd", ".raw"})
			std::ofstream(path("private/x_" + std::to_string(i) + extension)) << "private " << i << extension;
	const std::vector<std::string> secrets = contentsOf(path("private"));
	writeFrames(path("new.nrrd"), "float", 20);
	fs::create_directory(path("expected"));
	ASSERT_EQ(run({"convert", path("new.nrrd"), path("expected/x.mhd")}).status, 0);
	const std::vector<std::string> expected = contentsOf(path("expected"));
	if (!other.empty())
	{
		ASSERT_EQ(::chown(path("theirs").c_str(), 65534, 65534), 0);
	}
	// Pauses of up to 30 ms fall within a run of a few tens of milliseconds: before its writes, during them, at its flush
	// or among its moves.
	const std::string loop = "while :; do " + swapStagingForALink(path("theirs"), "sleep 0.0$((RANDOM % 3))$((RANDOM % 10)); ") + "; done";
	const pid_t racer = ::fork();
	if (racer == 0)
	{
		::setpgid(0, 0);
		const std::string line = other + "bash -c " + quote(loop);
		::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
		::_exit(127);
	}
	ASSERT_GT(racer, 0);
	// Each swap leaves the staging folder it took away, emptied by the run it belonged to.
	const auto swapsSoFar = [&]
	{
		int swaps = 0;
		for (const std::string& entry : contentsOf(path("theirs")))
			swaps += entry.rfind("stolen-", 0) == 0 && entry.find('/') == entry.size() - 1 ? 1 : 0;
		return swaps;
	};
	// How often the racer lands depends on the machine's load: run until it has landed a few times (40 runs at least).
	int disturbed = 0;
	int runs = 0;
	for (int i = 0; i < 200 && (i < 40 || swapsSoFar() < 3); ++i, ++runs)
	{
		SCOPED_TRACE(i);
		// Moves 2 ms apart, so that the racer also meets them where the machine's load would make them too quick to meet.
		const Result r = run({"convert", path("new.nrrd"), path("theirs/x.mhd")}, preloaded("QV_PAUSE_AT_MOVE_MS=2"));
		std::vector<std::string> written;
		for (const std::string& entry : contentsOf(path("theirs")))
			if (entry.rfind("x_", 0) == 0)
				written.push_back(entry);
		if (r.status == 0)
		{
			EXPECT_EQ(written, expected);
		}
		else
		{
			++disturbed;
			EXPECT_TRUE(r.err.find("' is no longer the one this run made") != std::string::npos ||
			            r.err.find("cannot create a staging folder in '" + path("theirs") + "'") != std::string::npos)
			    << r.err;
			EXPECT_EQ(written, std::vector<std::string>{});
		}
		EXPECT_EQ(contentsOf(path("private")), secrets);
		for (const std::string& name : written)
			fs::remove(path("theirs/" + name.substr(0, name.find(' '))));
	}
	::kill(-racer, SIGKILL);
	::waitpid(racer, nullptr, 0);
	const int swaps = swapsSoFar();
	EXPECT_GT(swaps, 0) << "the racing process swapped nothing";
	RecordProperty("swaps", swaps);
	RecordProperty("failed", disturbed);
	std::printf("%d staging folders swapped for links in %d runs, %d of which failed\n", swaps, runs, disturbed);
}

TEST_F(QvHost, ASetWrittenIntoTwoFoldersIsWholeInBothWhereverItWasStopped)
{
	// A run-sequence writes its frame to fa/ and its item to fb/, over an older run's, and is killed outright at a
	// chosen moment; then a run writes something else into one of the two folders, and another into the other.
	writeFrames(path("old.nrrd"), "short", 1);
	writeFrames(path("new.nrrd"), "float", 1);
	std::ofstream(path("flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
	const fs::path fa = folder / "fa", fb = folder / "fb";
	auto sequence = [&](const std::string& image)
	{
		return std::vector<std::string>{"run-sequence", path("flip.yaml"), "--field", "image=" + path(image), "--out", "image=" + (fa / "x.mhd").string(),
		                                "--out-item", (fb / "it.qvx").string()};
	};
	auto reset = [&]
	{
		for (const fs::path& f : {fa, fb})
		{
			fs::remove_all(f);
			fs::create_directory(f);
		}
	};
	auto stagingIn = [](const fs::path& f)
	{
		std::vector<std::string> found;
		for (const auto& e : fs::directory_iterator(f))
			if (isStaging(e.path().filename().string()))
				found.push_back(e.path().filename().string());
		return found;
	};
	std::string item[2]; // the item of the old run and of the new
	for (int i = 0; i < 2; ++i)
	{
		reset();
		ASSERT_EQ(run(sequence(i == 0 ? "old.nrrd" : "new.nrrd")).status, 0);
		item[i] = readFile(fb / "it.qvx");
	}
	ASSERT_NE(item[0], item[1]);

	const struct
	{
		std::string stop;
		bool begun; ///< whether the set was begun: it ends all new, else all old
	} cases[] = {
	    {"QV_SIGNAL_AT_RECORD=1:9", false}, // before any journal has its name
	    {"QV_SIGNAL_AT_RECORD=2:9", false}, // fa's journal is there, fb's is not
	    {"QV_SIGNAL_AT_RECORD=3:9", false}, // both are there, the set not begun
	    {"QV_SIGNAL_AT_MOVE=1:9", true},    // begun, nothing moved yet
	    {"QV_SIGNAL_AT_MOVE=3:9", true},    // fa's part in place, fb's not
	    {"QV_SIGNAL_AT_REMOVAL=1:9", true}, // all moved, both journals there
	    {"QV_SIGNAL_AT_REMOVAL=2:9", true}, // all moved, fb's journal gone
	};
	for (const auto& c : cases)
		for (const fs::path& first : {fa, fb})
		{
			SCOPED_TRACE(c.stop + ", then a run into " + first.filename().string());
			reset();
			ASSERT_EQ(run(sequence("old.nrrd")).status, 0);
			EXPECT_NE(run(sequence("new.nrrd"), preloaded(c.stop)).status, 0);
			const Result r = run({"convert", example("phantom.mha"), (first / "unrelated.mha").string()});
			ASSERT_EQ(r.status, 0) << r.err;
			EXPECT_EQ(r.err.find("is left as it is"), std::string::npos) << r.err;
			EXPECT_EQ(setType(fa, 1), c.begun ? "float" : "short");
			EXPECT_EQ(readFile(fb / "it.qvx"), item[c.begun ? 1 : 0]);
			EXPECT_EQ(stagingIn(first), std::vector<std::string>{});
			ASSERT_EQ(run({"convert", example("phantom.mha"), ((first == fa ? fb : fa) / "unrelated.mha").string()}).status, 0);
			EXPECT_EQ(stagingIn(fa), std::vector<std::string>{});
			EXPECT_EQ(stagingIn(fb), std::vector<std::string>{});
		}

	// The deciding journal (the first folder's) removed by hand: nothing tells which way fb's part goes.
	reset();
	ASSERT_EQ(run(sequence("old.nrrd")).status, 0);
	EXPECT_NE(run(sequence("new.nrrd"), preloaded("QV_SIGNAL_AT_MOVE=3:9")).status, 0);
	const std::vector<std::string> deciding = stagingIn(fa);
	ASSERT_EQ(deciding.size(), 1u);
	fs::remove_all(fa / deciding.front());
	const std::vector<std::string> left = stagingIn(fb);
	ASSERT_EQ(left.size(), 1u);
	const Result r = run({"convert", example("phantom.mha"), (fb / "unrelated.mha").string()});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.err.find("qvhost: warning: '" + (fb / left.front()).string() +
	                     "' is a staging folder of qvhost whose record of moves into place belongs to a set written into several folders whose "
	                     "deciding record, in '" + (fa / deciding.front()).string() + "', is gone, so it is left as it is"),
	          std::string::npos)
	    << r.err;
	EXPECT_EQ(readFile(fb / "it.qvx"), item[0]);
	EXPECT_EQ(stagingIn(fb), left);
}

TEST_F(QvHost, ARecoveryWhoseMoveFailsUndoesTheSetAndNamesTheError)
{
	// A run killed outright after 8 of its 20 moves; the next run in the folder cannot replace x_6.raw (an I/O error,
	// made by a preloaded rename(), or a file made immutable before the run, as making it so changes it) after it has
	// moved 6 more. The set goes back whole to the old frames, 14 files of it put back, and no header is left beside
	// pixels of the other run.
	const fs::path out = folder / "out";
	writeFrames(path("old.nrrd"), "short", 10);
	writeFrames(path("new.nrrd"), "float", 10);
	const struct
	{
		std::string what;
		std::string settings; ///< the preloaded library's, for the run that recovers
		std::string error;
	} cases[] = {
	    {"a rename that fails", "QV_FAILING_RENAME=x_6.raw", "Input/output error"},
	    {"an immutable file", "", "Operation not permitted"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		fs::remove_all(out);
		fs::create_directory(out);
		const std::string x = (out / "x.mhd").string();
		ASSERT_EQ(run({"convert", path("old.nrrd"), x}).status, 0);
		const std::string immutable = "chattr +i " + quote((out / "x_6.raw").string()) + " 2>/dev/null";
		if (c.settings.empty() && std::system(immutable.c_str()) != 0)
		{
			std::printf("skipped: %s needs chattr +i, which this file system or user cannot do\n", c.what.c_str());
			continue;
		}
		EXPECT_NE(run({"convert", path("new.nrrd"), x}, preloaded("QV_SIGNAL_AT_MOVE=9:9")).status, 0);
		const Result r = run({"convert", example("phantom.mha"), (out / "unrelated.mha").string()}, c.settings.empty() ? "" : preloaded(c.settings));
		if (c.settings.empty())
			std::system(("chattr -i " + quote((out / "x_6.raw").string())).c_str());
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "qvhost: warning: a run was stopped before all its files had moved into '" + out.string() +
		                     "', and its set cannot be finished: '" + (out / "x_6.raw").string() + "' cannot be replaced (" + c.error +
		                     "); 14 files of the set are put back, so the old set is whole\n");
		EXPECT_EQ(setType(out, 10), "short");
		std::vector<std::string> names;
		for (const auto& e : fs::directory_iterator(out))
			names.push_back(e.path().filename().string());
		EXPECT_EQ(std::count_if(names.begin(), names.end(), isStaging), 0);
		EXPECT_EQ(names.size(), 21u);
	}
}

TEST_F(QvHost, AStagingFolderWhoseRecordCannotBeReadIsExplainedOnce)
{
	// A run killed outright after 4 of its 10 frames had moved, whose journal was then damaged: the next run cannot
	// tell which file of each name is which run's, so it leaves the folder and says what it keeps and how to restore
	// either set; later runs say nothing more until the folder changes.
	const fs::path out = folder / "out";
	fs::create_directory(out);
	writeFrames(path("old.nrrd"), "short", 10);
	writeFrames(path("new.nrrd"), "float", 10);
	const std::string x = (out / "x.mhd").string();
	ASSERT_EQ(run({"convert", path("old.nrrd"), x}).status, 0);
	EXPECT_NE(run({"convert", path("new.nrrd"), x}, preloaded("QV_SIGNAL_AT_MOVE=9:9")).status, 0);
	fs::path staging;
	for (const auto& e : fs::directory_iterator(out))
		if (isStaging(e.path().filename().string()))
			staging = e.path();
	ASSERT_FALSE(staging.empty());
	std::ofstream(staging / (staging.filename().string() + ".journal"), std::ios::app) << "damage";

	auto explained = [&](int older, int newer)
	{
		return "qvhost: warning: '" + staging.string() +
		       "' is a staging folder of qvhost whose record of moves into place cannot be read, so it is left as it is: a run was stopped while "
		       "it moved its files into '" + out.string() +
		       "', whose files may now come from two runs, and that folder keeps the file of the other run of each name (" + std::to_string(older) +
		       " files older than the one of its name in '" + out.string() + "', which the stopped run replaced, and " + std::to_string(newer) +
		       " newer, which it had still to move). To restore the old set, move back into '" + out.string() +
		       "' each file of that folder that is older than the one of its name there; to complete the new set, each that is newer; then "
		       "remove '" + staging.string() + "'\n";
	};
	Result r = run({"convert", example("phantom.mha"), (out / "a.mha").string()});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, explained(8, 12));
	r = run({"convert", example("phantom.mha"), (out / "b.mha").string()});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	// The user puts one old frame back: said again, of the folder as it is now.
	for (const std::string name : {"x_0.mhd", "x_0.raw"})
		fs::rename(staging / name, out / name);
	r = run({"convert", example("phantom.mha"), (out / "c.mha").string()});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, explained(6, 12));
	EXPECT_EQ(typeOf(out / "x_0.mhd", out / "x_0.raw"), "short");
	EXPECT_EQ(typeOf(out / "x_3.mhd", out / "x_3.raw"), "float");
	EXPECT_EQ(typeOf(out / "x_4.mhd", out / "x_4.raw"), "short");
}

namespace
{
	/// Whether the file system of the folder gives a file's generation number.
	bool givesGeneration(const fs::path& f)
	{
		const int fd = ::open(f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		int generation = 0;
		const bool gives = fd >= 0 && ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0;
		if (fd >= 0)
			::close(fd);
		return gives;
	}

	/// Writes old.nrrd (a frame of shorts), new.nrrd (a frame of floats) and flip.yaml into the folder; what runs a
	/// convert of one of them into fa/x.mhd, or a run-sequence writing its frame there and its item to fb/it.qvx.
	std::function<std::vector<std::string>(const std::string&, bool)> writeOneOrTwoFolderRuns(const fs::path& folder)
	{
		writeFrames(folder / "old.nrrd", "short", 1);
		writeFrames(folder / "new.nrrd", "float", 1);
		std::ofstream(folder / "flip.yaml") << "- AxisFlip: {axes: [x]}\n";
		return [folder](const std::string& image, bool twoFolders)
		{
			const std::string in = (folder / image).string(), x = (folder / "fa" / "x.mhd").string();
			if (!twoFolders)
				return std::vector<std::string>{"convert", in, x};
			return std::vector<std::string>{"run-sequence", (folder / "flip.yaml").string(), "--field", "image=" + in, "--out", "image=" + x,
			                                "--out-item", (folder / "fb" / "it.qvx").string()};
		};
	}

	/// The warning line qvhost prints.
	std::string warning(const std::string& text)
	{
		return "qvhost: warning: " + text + "\n";
	}
} // namespace

TEST_F(QvHost, AHeaderMovedBeforeAStopIsPutBackWhereItsPixelsChangedSince)
{
	// A run killed outright after out/x.mhd moved into place and before out/x.raw did; then x.raw changes in a way
	// that only its change time shows, or x.mhd changes too, or the next run cannot move x.raw. Where the set cannot
	// be finished it is undone; where it can be neither, both versions stay in the staging folder, named, until the
	// user chooses. Each change is made once as the clock shows it, and once within one step of the clock from the
	// move (as a change within the kernel's tick of it is: the preloaded library shows every time in steps of an hour),
	// where what changes besides the times (a mode, a count of links) still tells it.
	const fs::path out = folder / "out";
	writeFrames(path("old.nrrd"), "short", 1);
	writeFrames(path("new.nrrd"), "float", 1);
	const std::string header = (out / "x.mhd").string(), pixels = (out / "x.raw").string();
	auto chmodOf = [](const std::string& file) { return [file] { ASSERT_EQ(::chmod(file.c_str(), 0640), 0); }; };
	const std::string undone =
	    warning("'" + pixels + "' changed after a run was stopped while it moved its files into place; it is left as it is") +
	    warning("'" + header + "' is put back as it was, as '" + pixels + "', which goes with it, is left as it is");
	auto neither = [&](const std::string& staging, const std::string& finishing)
	{
		return warning("'" + header + "' and '" + pixels + "' go together but now come from two runs: a run was stopped while it moved them into "
		               "place, and its set can be neither finished, as " + finishing + ", nor undone, as '" + header +
		               "' changed since it moved; '" + (out / staging).string() + "' keeps the other version of each (the old 'x.mhd', the new "
		               "'x.raw') and is left until you move into '" + out.string() + "' the ones you want and remove it");
	};
	const struct
	{
		std::string what;
		std::function<void()> change;
		std::string recovering; ///< the preloaded library's settings for the run that recovers
		bool undoable;          ///< whether the set is undone; otherwise it is left mixed, both versions kept
		bool timesOnly;         ///< whether it changes only times, which a step of the clock hides
	} cases[] = {
	    {"x.raw's mode", chmodOf(pixels), "", true, false},
	    {"a hard link to x.raw", [&] { fs::create_hard_link(pixels, folder / "backup.raw"); }, "", true, false},
	    {"x.raw touched",
	     [&]
	     {
		     struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
		     ASSERT_EQ(::utimensat(AT_FDCWD, pixels.c_str(), now, 0), 0);
	     },
	     "", true, true},
	    {"x.raw written again as it was",
	     [&]
	     {
		     const std::string bytes = readFile(pixels);
		     std::ofstream(pixels, std::ios::binary) << bytes;
	     },
	     "", true, true},
	    {"x.raw's mode and x.mhd's mode",
	     [&]
	     {
		     chmodOf(pixels)();
		     chmodOf(header)();
	     },
	     "", false, false},
	    {"x.mhd's mode, and x.raw cannot be replaced", chmodOf(header), "QV_FAILING_RENAME=x.raw", false, false},
	};
	const std::string withinAStep = "QV_WHOLE_SECONDS=2 QV_TIME_STEP=3600";
	for (const std::string& clock : {std::string(), withinAStep})
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.what + (clock.empty() ? "" : ", within one step of the clock"));
			// Every run from the stop on sees the clock so; generation numbers tell a file made anew within a step.
			if (!clock.empty() && (c.timesOnly || !givesGeneration(folder)))
				continue;
			auto seen = [&](const std::string& settings)
			{
				const std::string all = clock + (clock.empty() || settings.empty() ? "" : " ") + settings;
				return all.empty() ? std::string() : preloaded(all);
			};
			fs::remove_all(out);
			fs::remove(folder / "backup.raw");
			fs::create_directory(out);
			ASSERT_EQ(run({"convert", path("old.nrrd"), header}).status, 0);
			EXPECT_NE(run({"convert", path("new.nrrd"), header}, seen("QV_SIGNAL_AT_MOVE=2:9")).status, 0);
			// The new header beside the old pixels.
			ASSERT_EQ(typeOf(header, pixels), "float beside 256 bytes");
			const std::vector<std::string> staging = stagingFoldersIn(out);
			ASSERT_EQ(staging.size(), 1u);
			c.change();

			const Result r = run({"convert", example("phantom.mha"), (out / "unrelated.mha").string()}, seen(c.recovering));
			ASSERT_EQ(r.status, 0) << r.err;
			if (c.undoable)
			{
				EXPECT_EQ(r.err, undone);
				EXPECT_EQ(typeOf(header, pixels), "short");
				EXPECT_EQ(stagingFoldersIn(out), std::vector<std::string>{});
				continue;
			}
			const bool failing = !c.recovering.empty();
			const std::string left = failing ? neither(staging.front(), "'" + pixels + "' cannot be replaced (Input/output error)") +
			                                       warning("a run was stopped before all its files had moved into '" + out.string() +
			                                               "', and its set cannot be finished: '" + pixels +
			                                               "' cannot be replaced (Input/output error); 0 files of the set are put back")
			                                 : neither(staging.front(), "'" + pixels + "' changed since");
			EXPECT_EQ(r.err, left);
			EXPECT_EQ(typeOf(header, pixels), "float beside 256 bytes");
			ASSERT_EQ(stagingFoldersIn(out), staging);
			EXPECT_EQ(typeOf(out / staging.front() / "x.mhd", out / staging.front() / "x.raw"), "short beside 512 bytes");
			const Result again = run({"convert", example("phantom.mha"), (out / "again.mha").string()}, seen(""));
			ASSERT_EQ(again.status, 0) << again.err;
			if (failing)
			{
				// x.raw can be replaced now: the set, which cannot be undone, is finished round the x.mhd changed since.
				EXPECT_EQ(again.err, warning("'" + header +
				                             "' changed after a run was stopped while it moved its files into place; it is left as it is") +
				                         warning("a run was stopped before all its files had moved into '" + out.string() +
				                                 "'; 1 more is moved now, to make its set whole"));
			}
			else
			{
				// Said again by every run until the user chooses; here the new set, by moving its pixels into place.
				EXPECT_EQ(again.err, neither(staging.front(), "'" + pixels + "' changed since"));
				fs::rename(out / staging.front() / "x.raw", pixels);
				const Result chosen = run({"convert", example("phantom.mha"), (out / "chosen.mha").string()}, seen(""));
				ASSERT_EQ(chosen.status, 0) << chosen.err;
				EXPECT_EQ(chosen.err, "");
			}
			EXPECT_EQ(typeOf(header, pixels), "float");
			EXPECT_EQ(stagingFoldersIn(out), std::vector<std::string>{});
		}
}

TEST_F(QvHost, AStoppedRunsStagingFolderIsClearedOnlyOfWhatItsRecordNames)
{
	// A run killed outright after out/x.mhd moved into place and before out/x.raw did; then something no run made comes
	// into its staging folder (a process of the runner's puts a file there). The next run in the folder finishes the
	// set and removes what the stopped run made or replaced, each known by its identity as its record names it, and
	// nothing else: the file stays, with the folder, which is named and never taken for a staging folder again.
	const fs::path out = folder / "out", whole = folder / "whole";
	for (const fs::path& f : {out, whole})
		fs::create_directory(f);
	ASSERT_EQ(run({"convert", example("labels/prediction.mha"), (whole / "x.mhd").string()}).status, 0);
	const std::string header = (out / "x.mhd").string();
	ASSERT_EQ(run({"convert", example("phantom.mha"), header}).status, 0);
	EXPECT_NE(run({"convert", example("labels/prediction.mha"), header}, preloaded("QV_SIGNAL_AT_MOVE=2:9")).status, 0);
	const std::vector<std::string> staging = stagingFoldersIn(out);
	ASSERT_EQ(staging.size(), 1u);
	std::ofstream(out / staging.front() / "notes.txt") << "mine";

	const Result r = run({"convert", example("phantom.mha"), (out / "unrelated.mha").string()});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(
	    r.err,
	    warning("a run was stopped before all its files had moved into '" + out.string() +
	            "'; 1 more is moved now, to make its set whole") +
	        warning("'" + (out / staging.front()).string() +
	                "' is left with 'notes.txt', which the stopped run neither made nor replaced; move it back where it belongs, then "
	                "remove the folder"));
	for (const std::string name : {"x.mhd", "x.raw"})
	{
		EXPECT_EQ(readFile(out / name), readFile(whole / name)) << name;
	}
	std::vector<std::string> left;
	for (const auto& e : fs::directory_iterator(out / staging.front()))
		left.push_back(e.path().filename().string());
	EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
	const Result again = run({"convert", example("phantom.mha"), (out / "again.mha").string()});
	EXPECT_EQ(again.err, "");
	EXPECT_EQ(readFile(out / staging.front() / "notes.txt"), "mine");
}

TEST_F(QvHost, ARunWhoseStagedFilesCannotBeFlushedReplacesNothing)
{
	// An I/O error at each flush of what the moves would land, file by file (x.mhd, x.raw, the staging folder and its
	// target folder, then the same of the second folder's it.qvx): the run fails naming the file and replaces nothing.
	const fs::path fa = folder / "fa", fb = folder / "fb";
	auto command = writeOneOrTwoFolderRuns(folder);
	for (int failing = 1; failing <= 7; ++failing)
	{
		SCOPED_TRACE(failing);
		for (const fs::path& f : {fa, fb})
		{
			fs::remove_all(f);
			fs::create_directory(f);
		}
		ASSERT_EQ(run(command("old.nrrd", true)).status, 0);
		const std::string item = readFile(fb / "it.qvx");
		const Result r = run(command("new.nrrd", true), preloaded("QV_FAILING_STAGED_FSYNC=" + std::to_string(failing)));
		EXPECT_EQ(r.status, 1);
		EXPECT_NE(r.err.find("cannot flush it to disk: Input/output error; nothing was replaced\n"), std::string::npos) << r.err;
		EXPECT_EQ(setType(fa, 1), "short");
		EXPECT_EQ(readFile(fb / "it.qvx"), item);
		for (const fs::path& f : {fa, fb})
		{
			EXPECT_EQ(stagingFoldersIn(f), std::vector<std::string>{}) << f;
		}
	}
}

TEST_F(QvHost, ARunWhoseRecordOfMovesCannotBeFlushedLeavesNothingForALaterRunToComplete)
{
	// An I/O error at a chosen flush of the record of the moves (each folder's record is flushed as a file, then its
	// folder; the first folder's once more as the set begins): the run fails having moved nothing, and nothing it
	// leaves lets a later run move its files into place, in either folder.
	const fs::path fa = folder / "fa", fb = folder / "fb";
	auto command = writeOneOrTwoFolderRuns(folder);
	const struct
	{
		std::string what;
		bool twoFolders;
		int failing; ///< which flush fails
	} cases[] = {
	    {"the record", false, 1},
	    {"the record's folder", false, 2},
	    {"the first folder's record", true, 1},
	    {"the first folder's record's folder", true, 2},
	    {"the second folder's record", true, 3},
	    {"the second folder's record's folder", true, 4},
	    {"the first folder's record turned to begin the set", true, 5},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		for (const fs::path& f : {fa, fb})
		{
			fs::remove_all(f);
			fs::create_directory(f);
		}
		ASSERT_EQ(run(command("old.nrrd", c.twoFolders)).status, 0);
		const std::string item = c.twoFolders ? readFile(fb / "it.qvx") : "";
		const Result r = run(command("new.nrrd", c.twoFolders), preloaded("QV_FAILING_FSYNC=" + std::to_string(c.failing)));
		EXPECT_EQ(r.status, 1);
		EXPECT_NE(r.err.find("cannot record the moves into place: Input/output error"), std::string::npos) << r.err;
		EXPECT_EQ(r.err.find("next run"), std::string::npos) << r.err;
		for (const fs::path& f : {fa, fb})
		{
			const Result next = run({"convert", example("phantom.mha"), (f / "unrelated.mha").string()});
			ASSERT_EQ(next.status, 0) << next.err;
			EXPECT_EQ(next.err, "");
			EXPECT_EQ(stagingFoldersIn(f), std::vector<std::string>{});
		}
		EXPECT_EQ(setType(fa, 1), "short");
		if (c.twoFolders)
		{
			EXPECT_EQ(readFile(fb / "it.qvx"), item);
		}
	}
}

TEST_F(QvHost, AStoppedRunsStagingFolderRenamedByAnotherUserIsStillMadeWholeOrNamed)
{
	// A run killed outright after its first folder's part of the set moved into place; then another user who may
	// write the folders (mode 0777) renames a staging folder: to another name staging folders take (recognised by
	// what its record says of it), or away, with a folder of that user's made under its old name (named).
	const fs::path fa = folder / "fa", fb = folder / "fb";
	auto command = writeOneOrTwoFolderRuns(folder);
	// As the other user where this test may run as one, else as this user: the rename is the same.
	const std::string other = asAnotherUser();
	auto asOther = [&](const std::string& line) { ASSERT_EQ(std::system((other + "sh -c " + quote(line)).c_str()), 0) << line; };
	const std::string moved = "qvhost: warning: a run was stopped before all its files had moved into '";
	const struct
	{
		std::string what;
		bool twoFolders;
		std::string stop;
		bool second;  ///< whether fb's staging folder is renamed, else fa's
		bool away;    ///< renamed to a name no staging folder takes, and a folder of the other user's made in its place
	} cases[] = {
	    {"one folder's, renamed", false, "QV_SIGNAL_AT_MOVE=2:9", false, false},
	    {"the deciding one, renamed", true, "QV_SIGNAL_AT_MOVE=3:9", false, false},
	    {"the second one, renamed", true, "QV_SIGNAL_AT_MOVE=3:9", true, false},
	    {"the second one, renamed away", true, "QV_SIGNAL_AT_MOVE=3:9", true, true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		for (const fs::path& f : {fa, fb})
		{
			fs::remove_all(f);
			fs::create_directory(f);
			::chmod(f.c_str(), 0777);
		}
		ASSERT_EQ(run(command("old.nrrd", c.twoFolders)).status, 0);
		const std::string oldItem = c.twoFolders ? readFile(fb / "it.qvx") : "";
		EXPECT_NE(run(command("new.nrrd", c.twoFolders), preloaded(c.stop)).status, 0);
		ASSERT_EQ(typeOf(fa / "x.mhd", fa / "x.raw"), c.twoFolders ? "float" : "float beside 256 bytes");
		const fs::path in = c.second ? fb : fa;
		const std::vector<std::string> staging = stagingFoldersIn(in);
		ASSERT_EQ(staging.size(), 1u);
		const std::string renamed = c.away ? "kept" : ".qvhost-Zz0Zz0";
		asOther("mv " + quote((in / staging.front()).string()) + " " + quote((in / renamed).string()));
		if (c.away)
			asOther("mkdir " + quote((in / staging.front()).string()));

		// A run into the first folder.
		const Result r = run({"convert", example("phantom.mha"), (fa / "unrelated.mha").string()});
		ASSERT_EQ(r.status, 0) << r.err;
		if (!c.away)
		{
			EXPECT_EQ(r.err, moved + (c.twoFolders ? fb : fa).string() + "'; 1 more is moved now, to make its set whole\n");
			EXPECT_EQ(setType(fa, 1), "float");
			EXPECT_EQ(stagingFoldersIn(fa), std::vector<std::string>{});
			EXPECT_EQ(stagingFoldersIn(fb), std::vector<std::string>{});
			if (c.twoFolders)
			{
				EXPECT_NE(readFile(fb / "it.qvx"), oldItem);
			}
			continue;
		}
		// The part that cannot be found is named, and the record of the set stays where it decides, until found.
		const std::vector<std::string> deciding = stagingFoldersIn(fa);
		ASSERT_EQ(deciding.size(), 1u);
		const std::string named =
		    warning("'" + (fb / staging.front()).string() + "', which holds the part of a stopped run's set that goes into '" + fb.string() +
		            "', cannot be found (it was renamed or removed, and its name leads to another now); that part is not made whole, and '" +
		            (fa / deciding.front()).string() + "' keeps the record of the set until it is found");
		EXPECT_EQ(r.err, named);
		EXPECT_EQ(setType(fa, 1), "float");
		EXPECT_EQ(readFile(fb / "it.qvx"), oldItem);
		const Result again = run({"convert", example("phantom.mha"), (fa / "again.mha").string()});
		EXPECT_EQ(again.err, named);
		// Found again under a name staging folders take: finished.
		asOther("rmdir " + quote((fb / staging.front()).string()));
		asOther("mv " + quote((fb / renamed).string()) + " " + quote((fb / ".qvhost-Yy1Yy1").string()));
		const Result found = run({"convert", example("phantom.mha"), (fa / "found.mha").string()});
		ASSERT_EQ(found.status, 0) << found.err;
		EXPECT_EQ(found.err, moved + fb.string() + "'; 1 more is moved now, to make its set whole\n");
		EXPECT_NE(readFile(fb / "it.qvx"), oldItem);
		EXPECT_EQ(stagingFoldersIn(fa), std::vector<std::string>{});
		EXPECT_EQ(stagingFoldersIn(fb), std::vector<std::string>{});
	}
}

TEST_F(QvHost, AFileSystemGoneReadOnlyDuringTheMovesIsReportedAsItIs)
{
	// The file system goes read-only (as ext4 does on an I/O error with errors=remount-ro) as the second of a header's
	// and its pixels' moves begins: nothing can be put back, nor the record turned round. The run says which files are
	// new and which are as they were, and what the next run does; the next run, once the file system may be written
	// again, does it.
	const fs::path out = folder / "out";
	fs::create_directory(out);
	writeFrames(path("old.nrrd"), "short", 1);
	writeFrames(path("new.nrrd"), "float", 1);
	const std::string header = (out / "x.mhd").string(), pixels = (out / "x.raw").string();
	ASSERT_EQ(run({"convert", path("old.nrrd"), header}).status, 0);
	const Result r = run({"convert", path("new.nrrd"), header}, preloaded("QV_READ_ONLY_AT_MOVE=2"));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "qvhost: cannot write '" + pixels + "': Read-only file system; '" + header +
	                     "' is new, as what it replaced cannot be put back (Read-only file system), and the rest of the set is as it was: the "
	                     "next run writing into '" + out.string() + "' finishes the set\n");
	EXPECT_EQ(typeOf(header, pixels), "float beside 256 bytes");
	const Result next = run({"convert", example("phantom.mha"), (out / "unrelated.mha").string()});
	ASSERT_EQ(next.status, 0) << next.err;
	EXPECT_EQ(next.err, warning("a run was stopped before all its files had moved into '" + out.string() + "'; 1 more is moved now, to make its set whole"));
	EXPECT_EQ(typeOf(header, pixels), "float");
	EXPECT_EQ(stagingFoldersIn(out), std::vector<std::string>{});
}

TEST_F(QvHost, ManyEntriesNamedLikeStagingFoldersAreNamedInOneWarning)
{
	// 2,000 links named like staging folders, planted by another user: one warning with their count and a few names.
	const int planted = 2000;
	for (int i = 0; i < planted; ++i)
	{
		char name[32];
		std::snprintf(name, sizeof name, ".qvhost-L%05d", i);
		const fs::path link = folder / name;
		fs::create_symlink("elsewhere", link);
		if (::geteuid() == 0)
		{
			ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
		}
	}
	fs::create_symlink("elsewhere", folder / ".qvhost-Single");
	for (int i = 0; i < 2; ++i)
	{
		const Result r = run({"convert", example("phantom.mha"), path("out.mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, warning("2001 entries of '" + folder.string() + "' are left as they are ('" + path(".qvhost-L00000") + "', '" +
		                         path(".qvhost-L00001") + "', '" + path(".qvhost-L00002") +
		                         "' and 1998 more): each is named like a staging folder of qvhost but it is a link"));
	}
	EXPECT_EQ(files().size(), size_t(planted + 2));
}

TEST_F(QvHost, AFileMadeAnewWithinTheSecondUnderTheSameInodeIsToldByItsGeneration)
{
	// On a file system that keeps times to the second (as the preloaded library makes it seem, in steps of an hour so
	// that a slow machine stays within one), a run is stopped after x.mhd moved; then x.raw is removed and written anew,
	// of the same size, under the inode number of the one removed (as the preloaded library shows it), with the same
	// times. Its generation number tells it from the one recorded; where the file system gives none, nothing can, and
	// it is left and named. Either way the set is undone.
	const fs::path out = folder / "out";
	writeFrames(path("old.nrrd"), "short", 1);
	writeFrames(path("new.nrrd"), "float", 1);
	const fs::path made = out / "x.raw";
	const std::string header = (out / "x.mhd").string();
	const struct
	{
		std::string what;
		std::string settings;
		std::string named; ///< what is said of the file made anew
	} cases[] = {
	    {"a generation number", "QV_WHOLE_SECONDS=2 QV_TIME_STEP=3600",
	     "' changed after a run was stopped while it moved its files into place; it is left as it is"},
	    {"none", "QV_WHOLE_SECONDS=1 QV_TIME_STEP=3600",
	     "' cannot be told from a file made anew after a run was stopped while it moved its files into place, as its file system keeps "
	     "neither times finer than a second nor generation numbers; it is left as it is"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		if (c.settings.rfind("QV_WHOLE_SECONDS=2", 0) == 0 && !givesGeneration(folder))
		{
			std::printf("skipped: %s: the file system here gives no generation number\n", c.what.c_str());
			continue;
		}
		// x.raw is removed and made anew; the preloaded library shows it under the inode number of the one removed, as
		// ext4 and tmpfs soon give it, so that no other process taking that number first changes the case. Made again
		// where the hour turned meanwhile.
		bool alike = false;
		std::string sameInode;
		for (int attempt = 0; attempt < 3 && !alike; ++attempt)
		{
			fs::remove_all(out);
			fs::create_directory(out);
			ASSERT_EQ(run({"convert", path("old.nrrd"), header}).status, 0);
			EXPECT_NE(run({"convert", path("new.nrrd"), header}, preloaded(c.settings + " QV_SIGNAL_AT_MOVE=2:9")).status, 0);
			struct stat before, after;
			ASSERT_EQ(::stat(made.c_str(), &before), 0);
			fs::remove(made);
			std::ofstream(made, std::ios::binary) << std::string(size_t(before.st_size), 'm');
			ASSERT_EQ(::stat(made.c_str(), &after), 0);
			sameInode = " QV_INODE_AS=" + std::to_string(after.st_ino) + ":" + std::to_string(before.st_ino);
			alike = after.st_ctime / 3600 == before.st_ctime / 3600 && after.st_mtime / 3600 == before.st_mtime / 3600;
		}
		ASSERT_TRUE(alike) << "the hour turned in each of three tries";
		const Result r = run({"convert", example("phantom.mha"), (out / "unrelated.mha").string()}, preloaded(c.settings + sameInode));
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, warning("'" + made.string() + c.named) +
		                     warning("'" + header + "' is put back as it was, as '" + made.string() + "', which goes with it, is left as it is"));
		EXPECT_EQ(readFile(made), std::string(256, 'm'));
		EXPECT_NE(readFile(header).find("MET_SHORT"), std::string::npos);
		EXPECT_EQ(stagingFoldersIn(out), std::vector<std::string>{});
	}
}

TEST_F(QvHost, ARecoveryKilledAtAnyOfItsCallsIsMadeWholeByTheRunsAfterIt)
{
	// A set of an image (x.mhd with its x.raw) and an item (it.qvx), in one folder or across two, is stopped outright
	// after its first move. The next run's recovery moves x.raw, cannot replace it.qvx (an I/O error), turns the set
	// round to undo it and puts back what moved; it is killed at one of its calls that change a folder, a mode or what
	// is on disk, each in turn, its undo's and its clean-up's among them (until the run makes its own staging folder).
	// The runs after it, one into each folder (either first, in turn), make the set whole, all old or all new, without
	// saying that a file changed which no one changed, and leave no staging folder. Every run sees each folder's change
	// time a moment before its own (the preloaded library shows it so), as where the kernel stamps the file a rename
	// lands later than the folders it stamped a moment before in the same call (a finer stamp, on a machine where
	// another process reads and changes files all the time, or a tick of the clock in between): what tells a file
	// untouched since it landed is its own stamp.
	const std::string stamps = "QV_FOLDERS_STAMPED_EARLIER=1000000";
	const fs::path fa = folder / "fa";
	(void)writeOneOrTwoFolderRuns(folder); // the old and new images, and flip.yaml
	for (const bool twoFolders : {false, true})
	{
		const fs::path fb = twoFolders ? folder / "fb" : fa;
		auto sequence = [&](const std::string& image)
		{
			return std::vector<std::string>{
			    "run-sequence", path("flip.yaml"),       "--field", "image=" + path(image), "--out", "image=" + (fa / "x.mhd").string(),
			    "--out-item",   (fb / "it.qvx").string()};
		};
		auto reset = [&]
		{
			for (const fs::path& f : {fa, fb})
			{
				fs::remove_all(f);
				fs::create_directory(f);
			}
		};
		std::string item[2]; // the old run's item and the new one's
		for (int i = 0; i < 2; ++i)
		{
			reset();
			ASSERT_EQ(run(sequence(i == 0 ? "old.nrrd" : "new.nrrd")).status, 0);
			item[i] = readFile(fb / "it.qvx");
		}
		ASSERT_NE(item[0], item[1]);
		bool killed = true;
		for (int call = 1; killed && call < 400; ++call)
		{
			SCOPED_TRACE((twoFolders ? "two folders, killed at call " : "one folder, killed at call ") + std::to_string(call));
			reset();
			ASSERT_EQ(run(sequence("old.nrrd")).status, 0);
			EXPECT_NE(run(sequence("new.nrrd"), preloaded(stamps + " QV_SIGNAL_AT_MOVE=2:9")).status, 0);
			const Result recovering = run({"convert", example("phantom.mha"), (fa / "a.mha").string()},
			                              preloaded(stamps + " QV_FAILING_RENAME=it.qvx QV_SIGNAL_AT_CALL=" + std::to_string(call) + ":9"));
			killed = recovering.status == -1 || recovering.status == 128 + SIGKILL;
			if (!killed)
			{
				ASSERT_EQ(recovering.status, 0) << recovering.err;
				EXPECT_EQ(setType(fa, 1), "short");
				EXPECT_EQ(readFile(fb / "it.qvx"), item[0]);
			}
			// Into the other folder first, or into the one of the recovery first, in turn.
			std::string said;
			for (const fs::path& into : call % 2 == 0 ? std::vector<fs::path>{fb, fa} : std::vector<fs::path>{fa, fb})
			{
				const Result r = run({"convert", example("phantom.mha"), (into / "b.mha").string()}, preloaded(stamps));
				ASSERT_EQ(r.status, 0) << r.err;
				said += r.err;
				EXPECT_EQ(stagingFoldersIn(into), std::vector<std::string>{}) << said;
			}
			EXPECT_EQ(said.find("changed"), std::string::npos) << said;
			EXPECT_EQ(said.find("left"), std::string::npos) << said;
			const std::string type = setType(fa, 1);
			EXPECT_TRUE((type == "short" && readFile(fb / "it.qvx") == item[0]) || (type == "float" && readFile(fb / "it.qvx") == item[1]))
			    << type << ", the item " << (readFile(fb / "it.qvx") == item[0] ? "old" : "new") << "\n"
			    << said;
			EXPECT_EQ(stagingFoldersIn(fa), std::vector<std::string>{});
			EXPECT_EQ(stagingFoldersIn(fb), std::vector<std::string>{});
		}
		EXPECT_FALSE(killed) << "the recovering run was still killed at its 400th call";
	}
}
