// How outputs move into place: as one set, whatever stops the run or runs beside it, keeping what the files they
// replace allowed; and which staging folders a run removes.
#include "QvHostFixture.h"

#include <chrono>
#include <thread>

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

	/// Starts qvhost with the arguments, its output thrown away; its process id.
	pid_t start(const std::vector<std::string>& args)
	{
		const pid_t pid = ::fork();
		if (pid == 0)
		{
			::setenv("QT_QPA_PLATFORM", "offscreen", 1);
			::unsetenv("QUORVANE_PLUGIN_PATH");
			std::vector<char*> argv{const_cast<char*>(QVHOST_EXE)};
			for (const std::string& a : args)
				argv.push_back(const_cast<char*>(a.c_str()));
			argv.push_back(nullptr);
			if (std::freopen("/dev/null", "w", stdout) && std::freopen("/dev/null", "w", stderr))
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
		for (int i = 0; i < 400 && pid > 0; ++i)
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
			if (mayChown)
			{
				ASSERT_EQ(::chown(path(name).c_str(), 4321, 4322), 0);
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
				EXPECT_EQ(std::make_pair(info.st_uid, info.st_gid), std::make_pair(uid_t(4321), gid_t(4322))) << name;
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
	} cases[] = {
	    {"set", {"convert", path("new.nrrd"), path("x.mhd")}, "x_7.raw"},
	    {"", {"convert", path("new.nrrd"), path("x.mhd")}, "x_7.raw"},
	    {"folder", {"run-pipeline", example("pipeline.yaml"), "--out", path("items"), "--limit", "2"}, "items"},
	};
	const std::string preload = std::string("LD_PRELOAD=") + QV_FAILING_RENAME_LIBRARY +
	                            " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 QV_FAILING_RENAME=";
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.prepare + " " + c.failing);
		if (c.prepare == "set")
		{
			ASSERT_EQ(run({"convert", path("old.nrrd"), path("x.mhd")}).status, 0);
		}
		if (c.prepare == "folder")
			fs::create_directory(path("items"));
		std::vector<std::pair<std::string, std::string>> before;
		for (const std::string& name : files())
			before.emplace_back(name, fs::is_directory(path(name)) ? std::string("folder") : readFile(path(name)));

		const Result r = run(c.args, preload + c.failing);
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
