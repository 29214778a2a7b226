// Who can make a run wait before it moves its files into place: another run writing into the folder, or someone who
// may write the folder, for a bounded time that the run says; never someone who may only read it.
#include "QvHostFixture.h"

#include <functional>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>

class QvHostFolderLocks : public QvHost
{
protected:
	using Settings = std::vector<std::pair<std::string, std::string>>;

	/// The line a run's lock file holds.
	static constexpr const char* kLockLine =
	    "qvhost lock: runs writing into this folder lock this file while they move their files into place\n";

	/// A process that holds an exclusive lock on the file or folder at the path (made first as a run makes a lock file,
	/// with the mode, where `make`), as the user `uid` where that is not this one, until stop(); -1 where it could not
	/// take it.
	struct Holder
	{
		pid_t pid = -1;
		int release = -1; ///< closed to let it go
	};

	Holder hold(const std::string& file, uid_t uid, bool make = false, mode_t mode = 0644)
	{
		int ready[2], release[2];
		if (::pipe(ready) != 0 || ::pipe(release) != 0)
			return {};
		const pid_t pid = ::fork();
		if (pid == 0)
		{
			// Only its own ends of the pipes: another holder's end of its release pipe kept here would keep it held.
			for (int fd = 3; fd < 1024; ++fd)
				if (fd != ready[1] && fd != release[0])
					::close(fd);
			if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(uid)) != 0 || ::setuid(uid) != 0))
				::_exit(1);
			const int fd = ::open(file.c_str(), make ? O_RDWR | O_CREAT | O_EXCL : O_RDONLY, mode);
			if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || (make && ::write(fd, kLockLine, std::strlen(kLockLine)) < 0))
				::_exit(1);
			char byte = 1;
			if (::write(ready[1], &byte, 1) != 1)
				::_exit(1);
			// Until the test lets it go: its end of the pipe closed.
			while (::read(release[0], &byte, 1) > 0)
			{
			}
			::_exit(0);
		}
		::close(ready[1]);
		::close(release[0]);
		char byte = 0;
		const bool held = pid > 0 && ::read(ready[0], &byte, 1) == 1;
		::close(ready[0]);
		if (!held)
		{
			::close(release[1]);
			if (pid > 0)
				::waitpid(pid, nullptr, 0);
			return {};
		}
		return {pid, release[1]};
	}

	void stop(Holder& h)
	{
		::close(h.release);
		int status = 0;
		ASSERT_EQ(::waitpid(h.pid, &status, 0), h.pid);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		h = {};
	}

	/// Starts qvhost with the arguments and, before them, the environment's settings ("NAME=VALUE ..."), its errors
	/// written to `errors`; its process id.
	pid_t start(const std::vector<std::string>& args, const std::string& environment, const std::string& errors)
	{
		std::string command = "exec env -u QUORVANE_PLUGIN_PATH QT_QPA_PLATFORM=offscreen " + environment + " " + quote(QVHOST_EXE);
		for (const std::string& a : args)
			command += " " + quote(a);
		const pid_t pid = ::fork();
		if (pid == 0)
		{
			if (std::freopen("/dev/null", "w", stdout) && std::freopen(errors.c_str(), "w", stderr))
				::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
			::_exit(127);
		}
		return pid;
	}

	/// Waits (a minute at most, as a sanitized build on a loaded machine may need) until `done` says so, or the
	/// process ended; whether `done` said so.
	template <typename Done> bool waitUntil(pid_t pid, Done done)
	{
		for (int i = 0; i < 6000; ++i)
		{
			if (done())
				return true;
			if (::waitpid(pid, nullptr, WNOHANG) == pid)
				return done();
			::usleep(10000);
		}
		return false;
	}

	static int exitOf(pid_t pid)
	{
		int status = 0;
		return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

	/// A MetaImage of 4 x 4 x 2 bytes of the value.
	std::string image(const std::string& name, unsigned char value)
	{
		return writeBytes(name, "4 4 2", std::vector<unsigned char>(32, value));
	}

	/// What a run says that waited no longer than `bound` seconds for the lock of `dir` that another run held.
	std::string waitedTooLong(const std::string& out, const std::string& dir, const std::string& bound)
	{
		return "qvhost: cannot write '" + out + "': another run writing into '" + dir + "' has held its lock '" + dir +
		       "/.qvhost.lock' for " + bound +
		       " seconds, as long as a run waits (QUORVANE_LOCK_WAIT); nothing was replaced: run this "
		       "again once that run has ended\n";
	}

	std::string waiting(const std::string& dir, const std::string& bound)
	{
		return "qvhost: warning: waiting for another run writing into '" + dir + "' … (for up to " + bound + " seconds)\n";
	}

	/// The shell line that says the name (a file of the test's folder) and waits until the test lets it go on (NAME.go).
	std::string waitFor(const std::string& name)
	{
		return "touch " + quote(path(name)) + "; until [ -e " + quote(path(name + ".go")) + " ]; do sleep 0.01; done";
	}

	bool says(const std::string& errors, const std::string& what) { return readFile(errors).find(what) != std::string::npos; }

	/// Two runs into the folder `dir`, each writing a.mha and b.mha to its x.mha, with the settings of each: the first
	/// stops at each of its calls on a name of the folder's lock in turn (`hook`: QV_COMMAND_AT_LOCK as the call begins,
	/// QV_COMMAND_AFTER_LOCK once it ended) while the second comes; `prepare` sets the folder up before each. Whichever
	/// takes or makes the lock, the two never hold the folder at once, each moves its file, and nothing else is left.
	void raceAtEachLockCall(const std::string& dir, const std::string& hook, const Settings& first, const Settings& second,
	                        const std::function<void()>& prepare)
	{
		auto with = [](Settings settings, const Settings& more)
		{
			settings.insert(settings.end(), more.begin(), more.end());
			settings.emplace_back("QUORVANE_LOCK_NOTICE", "0");
			return withPreload(settings);
		};
		bool paused = true;
		for (int step = 1; paused && step < 20; ++step)
		{
			SCOPED_TRACE("the first run stops at its call " + std::to_string(step) + " on a name of the lock");
			for (const std::string name : {"A", "A.go", "A.in", "A.in.go", "B.in", "B.in.go"})
				fs::remove(path(name));
			prepare();
			const pid_t a =
			    start({"convert", path("a.mha"), dir + "/x.mha"},
			          with(first, {{hook, std::to_string(step) + ":" + waitFor("A")}, {"QV_COMMAND_AT_MOVE", "1:" + waitFor("A.in")}}),
			          path("first.err"));
			ASSERT_TRUE(waitUntil(a, [&] { return fs::exists(path("A")) || fs::exists(path("A.in")); })) << readFile(path("first.err"));
			// A call after the moves (the lock let go) comes once the run is in them, which ends the steps.
			paused = fs::exists(path("A")) && !fs::exists(path("A.in"));
			pid_t b = -1;
			if (paused)
			{
				b = start({"convert", path("b.mha"), dir + "/x.mha"}, with(second, {{"QV_COMMAND_AT_MOVE", "1:" + waitFor("B.in")}}),
				          path("second.err"));
				EXPECT_TRUE(waitUntil(b, [&] { return fs::exists(path("B.in")) || says(path("second.err"), "waiting"); }))
				    << readFile(path("second.err"));
				std::ofstream(path("A.go"));
				EXPECT_TRUE(waitUntil(a, [&] { return fs::exists(path("A.in")) || says(path("first.err"), "waiting"); }))
				    << readFile(path("first.err"));
				EXPECT_FALSE(fs::exists(path("A.in")) && fs::exists(path("B.in"))) << "both runs hold the folder";
			}
			for (const std::string name : {"A.go", "A.in.go", "B.in.go"})
				std::ofstream(path(name));
			EXPECT_EQ(exitOf(a), 0) << readFile(path("first.err"));
			if (b > 0)
			{
				EXPECT_EQ(exitOf(b), 0) << readFile(path("second.err"));
			}
			for (const auto& e : fs::directory_iterator(dir))
				EXPECT_EQ(e.path().filename(), "x.mha");
		}
		EXPECT_FALSE(paused) << "the first run made more calls on the lock's names than this test tries";
	}
};

TEST_F(QvHostFolderLocks, RunsOfOneUserStillMoveTheirSetsOneAfterTheOther)
{
	image("a.mha", 1);
	image("b.mha", 2);
	image("c.mha", 3);
	ASSERT_EQ(run({"convert", path("a.mha"), path("x.mhd")}).status, 0);
	const std::string old = readFile(path("x.raw"));
	// The first run stops as its first move begins, holding the folder's lock, until the test lets it go on.
	const std::string pause = "1:touch " + quote(path("held")) + "; until [ -e " + quote(path("go")) + " ]; do sleep 0.01; done";
	const pid_t first =
	    start({"convert", path("b.mha"), path("x.mhd")},
	          std::string("LD_PRELOAD=") + QV_FAILING_RENAME_LIBRARY +
	              " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 " + "QV_COMMAND_AT_MOVE=" + quote(pause),
	          path("first.err"));
	ASSERT_TRUE(waitUntil(first, [&] { return fs::exists(path("held")); })) << readFile(path("first.err"));

	// A run that may not wait fails before it moves anything, saying why and what to do.
	const std::string dir = folder.string();
	Result r = run({"convert", path("a.mha"), path("x.mhd")}, "QUORVANE_LOCK_WAIT=0 QUORVANE_LOCK_NOTICE=0");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, waiting(dir, "0") + waitedTooLong(path("x.mhd"), dir, "0"));
	EXPECT_EQ(readFile(path("x.raw")), old);

	// One that may wait says so, and moves its set once the first one's is in place.
	const pid_t third = start({"convert", path("c.mha"), path("x.mhd")}, "QUORVANE_LOCK_NOTICE=0", path("third.err"));
	ASSERT_TRUE(waitUntil(third, [&] { return readFile(path("third.err")).find("waiting") != std::string::npos; }))
	    << readFile(path("third.err"));
	std::ofstream(path("go"));
	EXPECT_EQ(exitOf(first), 0) << readFile(path("first.err"));
	EXPECT_EQ(exitOf(third), 0) << readFile(path("third.err"));
	EXPECT_EQ(readFile(path("third.err")), waiting(dir, "600"));
	EXPECT_EQ(readFile(path("x.raw")), std::string(32, '\3'));
	for (const std::string& name : files())
		EXPECT_TRUE(name.rfind(".qvhost", 0) != 0) << name;

	// A bound that is no number of seconds is said, and the default taken.
	r = run({"convert", path("b.mha"), path("x.mhd")}, "QUORVANE_LOCK_WAIT=soon");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "qvhost: warning: QUORVANE_LOCK_WAIT is 'soon', not a number of seconds from 0 up; 600 is taken\n");
}

TEST_F(QvHostFolderLocks, NoOneWhoMayOnlyReadTheFolderMakesARunWait)
{
	if (const std::string why = whyNotAsAnotherUser(); !why.empty())
		GTEST_SKIP() << why;
	const uid_t nobody = 65534;
	image("a.mha", 7);
	// Root's own folder that anyone may read, and one anyone may write with the sticky bit, as /tmp.
	for (const auto& [name, mode] : {std::make_pair("mine", 0755), std::make_pair("tmp", 01777)})
	{
		fs::create_directory(path(name));
		ASSERT_EQ(::chmod(path(name).c_str(), mode_t(mode)), 0);
	}
	const std::string quick = "QUORVANE_LOCK_WAIT=0 QUORVANE_LOCK_NOTICE=0";
	// nobody locks each folder itself, as runs did once.
	for (const std::string name : {"mine", "tmp"})
	{
		SCOPED_TRACE(name);
		Holder h = hold(path(name), nobody);
		ASSERT_GT(h.pid, 0);
		const Result r = run({"convert", path("a.mha"), path(name + "/x.mha")}, quick);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		stop(h);
	}
}

TEST_F(QvHostFolderLocks, SomeoneWhoMayWriteTheFolderMakesARunWaitNoLongerThanItWaits)
{
	if (const std::string why = whyNotAsAnotherUserRunsQvhost(); !why.empty())
		GTEST_SKIP() << why;
	const uid_t nobody = 65534;
	image("a.mha", 7);
	fs::create_directory(path("shared"));
	ASSERT_EQ(::chmod(path("shared").c_str(), 0777), 0);
	const std::string quick = "QUORVANE_LOCK_WAIT=0 QUORVANE_LOCK_NOTICE=0";
	const std::string lock = path("shared/.qvhost.lock");

	// nobody holds the lock, as a run of theirs would.
	Holder h = hold(lock, nobody, true);
	ASSERT_GT(h.pid, 0);
	Result r = run({"convert", path("a.mha"), path("shared/x.mha")}, quick);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, waiting(path("shared"), "0") + waitedTooLong(path("shared/x.mha"), path("shared"), "0"));
	stop(h);
	fs::remove(lock);

	// A lock of root's that nobody may not open: whose it is, and what to do where no run of root's holds it.
	ASSERT_EQ(::close(::open(lock.c_str(), O_RDONLY | O_CREAT | O_EXCL, 0600)), 0);
	r = runLine(kAsNobody + "env QUORVANE_LOCK_WAIT=0 " + quote(SharedQvHost::instance().executable) + " convert " + quote(path("a.mha")) +
	            " " + quote(path("shared/y.mha")));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "qvhost: cannot write '" + path("shared/y.mha") + "': another run writing into '" + path("shared") +
	                     "' has held its lock '" + lock +
	                     "', a file of user 'root' (0) that this user may not open, for 0 seconds, as long as "
	                     "a run waits (QUORVANE_LOCK_WAIT); nothing was replaced: run this again once that run has ended, or, where no run "
	                     "of that user writes there, have '" +
	                     lock + "' removed\n");
	fs::remove(lock);

	// Something else at the lock's name fails a run at once, naming it.
	fs::create_directory(lock);
	r = run({"convert", path("a.mha"), path("shared/x.mha")});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "qvhost: cannot write '" + path("shared/x.mha") + "': '" + lock + "', the file that runs writing into '" +
	                     path("shared") + "' lock while they move their files, is a folder; nothing was replaced: remove it\n");
	EXPECT_FALSE(fs::exists(path("shared/x.mha")));
	EXPECT_TRUE(fs::is_empty(lock));
}

TEST_F(QvHostFolderLocks, NothingAtTheLocksNameThatTheRunDidNotMakeIsChanged)
{
	// Another user who may write a team folder puts a file of the runner's at the lock's name: another name (a hard
	// link) of a file kept elsewhere, which that user may read and write through an access list (as links are
	// protected), or a file of the runner's holding data, renamed there. The run leaves it as it is, names it and
	// fails; its mode, group, access list and bytes stay. A lock file another made is used as it is, as is one of the
	// runner's own with an access list that no one holds.
	if (const std::string why = whyNotAsAnotherUser(); !why.empty())
		GTEST_SKIP() << why;
	image("a.mha", 7);
	fs::create_directory(path("store"));
	auto describe = [&](const std::string& file)
	{
		struct stat info;
		if (::stat(file.c_str(), &info) != 0)
			return std::string("gone");
		const Result acl = runLine("getfacl -cp " + quote(file));
		return std::to_string(info.st_mode & 07777) + " " + std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) + " " +
		       std::to_string(info.st_nlink) + " " + readFile(file) + " | " + acl.out;
	};
	auto refusal = [&](const std::string& team, const std::string& what, const std::string& advice)
	{
		return "qvhost: cannot write '" + team + "/x.mha': '" + team + "/.qvhost.lock', the file that runs writing into '" + team +
		       "' lock while they move their files, " + what + ", so it is left as it is; nothing was replaced: " + advice + "\n";
	};
	const struct
	{
		std::string name;
		mode_t mode;
	} teams[] = {{"t777", 0777}, {"t1777", 01777}, {"t2775", 02775}};
	for (const auto& t : teams)
	{
		SCOPED_TRACE(t.name);
		const std::string team = path(t.name);
		fs::create_directory(team);
		// The set-group-ID folder is of nobody's group, whom that user's group lets write it.
		ASSERT_EQ(::chown(team.c_str(), 0, t.mode == 02775 ? 65534 : 0), 0);
		ASSERT_EQ(::chmod(team.c_str(), t.mode), 0);
		const std::string kept = path("store/" + t.name + ".txt");
		std::ofstream(kept) << "the runner's notes";
		ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
		ASSERT_EQ(std::system(("setfacl -m u:65534:rw " + quote(kept)).c_str()), 0);
		const std::string before = describe(kept);
		const Result link = runLine(kAsNobody + "ln " + quote(kept) + " " + quote(team + "/.qvhost.lock"));
		if (link.status != 0)
		{
			std::printf("skipped: %s: the user nobody may not link the runner's file: %s\n", t.name.c_str(), link.err.c_str());
			continue;
		}
		const std::string linked = describe(kept);
		const Result r = run({"convert", path("a.mha"), team + "/x.mha"});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, refusal(team, "is a file of user 'root' (0) that has 2 names (a hard link), which a lock file never has",
		                         "remove that name, which leaves the file under its other names"));
		EXPECT_EQ(describe(kept), linked);
		EXPECT_FALSE(fs::exists(team + "/x.mha"));
		// Once that name is gone, the file is as it was, and runs write there again.
		fs::remove(team + "/.qvhost.lock");
		EXPECT_EQ(describe(kept), before);
		EXPECT_EQ(run({"convert", path("a.mha"), team + "/x.mha"}).status, 0);
	}

	// A file of the runner's that holds data, and an empty one open to that user through an access list, renamed to the
	// lock's name by that user.
	const std::string team = path("t777");
	for (const std::string& notes : {std::string("the runner's notes"), std::string()})
	{
		SCOPED_TRACE(notes.empty() ? "empty" : "notes");
		std::ofstream(team + "/notes.txt") << notes;
		ASSERT_EQ(::chmod((team + "/notes.txt").c_str(), 0644), 0);
		ASSERT_EQ(std::system(("setfacl -m u:65534:rw " + quote(team + "/notes.txt")).c_str()), 0);
		ASSERT_EQ(runLine(kAsNobody + "mv " + quote(team + "/notes.txt") + " " + quote(team + "/.qvhost.lock")).status, 0);
		const std::string planted = describe(team + "/.qvhost.lock");
		const Result r = run({"convert", path("a.mha"), team + "/x.mha"});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err,
		          refusal(team,
		                  notes.empty()
		                      ? "is an empty file of user 'root' (0), which no lock file is (a run's lock file holds a line of its own)"
		                      : "is a file of user 'root' (0) that holds 18 bytes other than the line a run's lock file holds",
		                  "move it where it belongs"));
		EXPECT_EQ(describe(team + "/.qvhost.lock"), planted);
		fs::remove(team + "/.qvhost.lock");
	}

	// A lock file another user's run made, used as it is while the run moves its files and left there, as it is that
	// user's; and one of the runner's own that an access list opens to a reader, held by no one, made anew and removed
	// with the lock.
	const std::string line = kLockLine;
	ASSERT_EQ(runLine(kAsNobody + "sh -c " + quote("umask 0; printf %s " + quote(line) + " > " + quote(team + "/.qvhost.lock"))).status, 0);
	fs::create_directory(path("mine"));
	std::ofstream(path("mine/.qvhost.lock")) << line;
	ASSERT_EQ(::chmod(path("mine/.qvhost.lock").c_str(), 0600), 0);
	ASSERT_EQ(std::system(("setfacl -m u:65534:r " + quote(path("mine/.qvhost.lock"))).c_str()), 0);
	for (const std::string& dir : {team, path("mine")})
	{
		SCOPED_TRACE(dir);
		const std::string lock = dir + "/.qvhost.lock", seen = path("seen.txt");
		const std::string look =
		    "getfacl -cp " + quote(lock) + " > " + quote(seen) + "; stat -c '%i %a %u:%g %h %s' " + quote(lock) + " >> " + quote(seen);
		ASSERT_EQ(std::system(look.c_str()), 0);
		const std::string found = readFile(seen);
		const Result r = run({"convert", path("a.mha"), dir + "/y.mha"}, withPreload({{"QV_COMMAND_AT_MOVE", "1:" + look}}));
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		// What the lock was as the run moved its file: the file as it was, its mode and access list too, or, for the
		// one a reader could open, a lock file made anew, private.
		if (dir == team)
		{
			EXPECT_EQ(readFile(seen), found);
			ASSERT_EQ(std::system(look.c_str()), 0);
			EXPECT_EQ(readFile(seen), found);
		}
		else
		{
			EXPECT_NE(readFile(seen), found);
			EXPECT_NE(readFile(seen).find(" 600 0:0 1 " + std::to_string(line.size()) + "\n"), std::string::npos) << readFile(seen);
			EXPECT_EQ(readFile(seen).find("65534"), std::string::npos) << readFile(seen);
			EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
		}
	}
}

TEST_F(QvHostFolderLocks, ARunWaitsForLocksNoLongerThanTheBoundInAll)
{
	// Three stopped runs left their sets half moved into a folder anyone may write, and another user holds its lock:
	// the run into it waits for the lock once, for the bound, while it makes the first set whole; then neither the
	// other sets nor its own moves wait again. It says once that it waits.
	if (const std::string why = whyNotAsAnotherUser(); !why.empty())
		GTEST_SKIP() << why;
	const uid_t nobody = 65534;
	image("a.mha", 1);
	image("b.mha", 2);
	const std::string shared = path("shared");
	fs::create_directory(shared);
	ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
	std::vector<Holder> marks;
	for (const std::string name : {"x", "y", "z"})
	{
		const std::string header = shared + "/" + name + ".mhd";
		ASSERT_EQ(run({"convert", path("a.mha"), header}).status, 0);
		const std::vector<std::string> before = stagingFoldersIn(shared);
		EXPECT_NE(run({"convert", path("b.mha"), header}, withPreload({{"QV_SIGNAL_AT_MOVE", "2:9"}})).status, 0);
		std::vector<std::string> after = stagingFoldersIn(shared);
		for (const std::string& s : before)
			after.erase(std::remove(after.begin(), after.end(), s), after.end());
		ASSERT_EQ(after.size(), 1u);
		// Its mark held as a live run holds it, so that the next of these runs leaves it as it is.
		marks.push_back(hold(shared + "/" + after.front() + "/" + after.front(), ::geteuid()));
		ASSERT_GT(marks.back().pid, 0);
	}
	for (Holder& h : marks)
		stop(h);
	// The lock file the stopped runs left, or one made anew.
	Holder h = hold(shared + "/.qvhost.lock", nobody, !fs::exists(shared + "/.qvhost.lock"));
	ASSERT_GT(h.pid, 0);
	const Result r = run({"convert", path("a.mha"), shared + "/w.mha"}, "QUORVANE_LOCK_WAIT=1 QUORVANE_LOCK_NOTICE=0");
	stop(h);
	EXPECT_EQ(r.status, 1);
	const std::string lock = shared + "/.qvhost.lock";
	const std::string notWhole = "qvhost: warning: a run was stopped before all its files had moved into '" + shared +
	                             "', and its set is not made whole now: another run writing into '" + shared + "' has held its lock '" +
	                             lock + "' ";
	const std::string rest = "for the rest of the 1 seconds a run waits in all (QUORVANE_LOCK_WAIT), which its earlier waits had taken";
	const std::string again = "; the next run writing into '" + shared + "' tries again\n";
	// The two sets after the first are said of alike, in one warning, as qvhost says each text once.
	EXPECT_EQ(r.err, waiting(shared, "1") + notWhole + "for 1 seconds, as long as a run waits (QUORVANE_LOCK_WAIT)" + again + notWhole +
	                     rest + again + "qvhost: cannot write '" + shared + "/w.mha': another run writing into '" + shared +
	                     "' has held its lock '" + lock + "' " + rest + "; nothing was replaced: run this again once that run has ended\n");
	EXPECT_EQ(stagingFoldersIn(shared).size(), 3u);
	// With the lock let go, the next run makes every set whole.
	const Result later = run({"convert", path("a.mha"), shared + "/w.mha"});
	EXPECT_EQ(later.status, 0) << later.err;
	EXPECT_EQ(stagingFoldersIn(shared), std::vector<std::string>{});
	for (const std::string name : {"x", "y", "z"})
		EXPECT_EQ(readFile(shared + "/" + name + ".raw"), std::string(32, '\2')) << name;
}

TEST_F(QvHostFolderLocks, AStoppedSetThatNeedsTheLockOfAnotherFolderHeldNowIsLeftForLater)
{
	// A set written into the runner's private folder and a folder anyone may write was stopped after its first move;
	// another user, who cannot even read the private folder, holds the lock of the other one. A run into the private
	// folder leaves that set for later at once, saying so, and writes its file without waiting; once the lock is let
	// go, the next run there makes the set whole.
	if (const std::string why = whyNotAsAnotherUser(); !why.empty())
		GTEST_SKIP() << why;
	const uid_t nobody = 65534;
	image("a.mha", 1);
	image("b.mha", 2);
	std::ofstream(path("flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
	const std::string mine = path("mine"), shared = path("shared");
	fs::create_directory(mine);
	fs::create_directory(shared);
	ASSERT_EQ(::chmod(mine.c_str(), 0700), 0);
	ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
	auto sequence = [&](const std::string& image)
	{
		return std::vector<std::string>{"run-sequence", path("flip.yaml"),          "--field",    "image=" + path(image),
		                                "--out",        "image=" + mine + "/x.mhd", "--out-item", shared + "/it.qvx"};
	};
	ASSERT_EQ(run(sequence("b.mha")).status, 0);
	const std::string newItem = readFile(shared + "/it.qvx"), newPixels = readFile(mine + "/x.raw");
	ASSERT_EQ(run(sequence("a.mha")).status, 0);
	EXPECT_NE(run(sequence("b.mha"), withPreload({{"QV_SIGNAL_AT_MOVE", "2:9"}})).status, 0);

	Holder h = hold(shared + "/.qvhost.lock", nobody, !fs::exists(shared + "/.qvhost.lock"));
	ASSERT_GT(h.pid, 0);
	// Were it waited for, the run would fail after this bound, saying so.
	const Result r = run({"convert", path("a.mha"), mine + "/y.mha"}, "QUORVANE_LOCK_WAIT=30");
	stop(h);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "qvhost: warning: a run was stopped before all its files had moved into '" + mine +
	                     "', and its set is not made whole now: another run writing into '" + shared + "' holds its lock '" + shared +
	                     "/.qvhost.lock'; the next run writing into '" + mine + "', or into '" + shared + "', tries again\n");
	EXPECT_TRUE(fs::is_regular_file(mine + "/y.mha"));
	EXPECT_EQ(stagingFoldersIn(mine).size(), 1u);

	const Result later = run({"convert", path("a.mha"), mine + "/z.mha"});
	EXPECT_EQ(later.status, 0) << later.err;
	EXPECT_EQ(readFile(mine + "/x.raw"), newPixels);
	EXPECT_EQ(readFile(shared + "/it.qvx"), newItem);
	EXPECT_EQ(stagingFoldersIn(mine), std::vector<std::string>{});
	EXPECT_EQ(stagingFoldersIn(shared), std::vector<std::string>{});
}

TEST_F(QvHostFolderLocks, ALockAReaderCouldOpenIsMadeAnewOnceNoOneHoldsIt)
{
	// A lock file of the runner's left open to readers from when the folder was open to more. Held by a reader, it is
	// waited for, as a run holding it could not be told from the reader; held by no one, it is made anew, whichever of
	// two runs of the user does so: a run stops before each of its calls on the lock's names in turn while a second
	// comes, and the two never hold the folder at once.
	if (const std::string why = whyNotAsAnotherUser(); !why.empty())
		GTEST_SKIP() << why;
	const uid_t nobody = 65534;
	image("a.mha", 1);
	image("b.mha", 2);
	const std::string mine = path("mine"), lock = mine + "/.qvhost.lock";
	fs::create_directory(mine);
	ASSERT_EQ(::chmod(mine.c_str(), 0755), 0);
	// A lock file as a run makes it, copied while a run holds it.
	ASSERT_EQ(run({"convert", path("a.mha"), mine + "/x.mha"},
	              withPreload({{"QV_COMMAND_AT_MOVE", "1:cat " + quote(lock) + " > " + quote(path("lock.copy"))}}))
	              .status,
	          0);
	auto leaveOpen = [&]
	{
		fs::copy_file(path("lock.copy"), lock, fs::copy_options::overwrite_existing);
		ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
	};

	// Held by a reader, it is waited for; let go, it is made anew, private, and removed with the lock.
	leaveOpen();
	Holder h = hold(lock, nobody);
	ASSERT_GT(h.pid, 0);
	Result r = run({"convert", path("b.mha"), mine + "/x.mha"}, "QUORVANE_LOCK_WAIT=0 QUORVANE_LOCK_NOTICE=0");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, waiting(mine, "0") + waitedTooLong(mine + "/x.mha", mine, "0"));
	stop(h);
	const std::string seen = path("seen.txt");
	r = run({"convert", path("b.mha"), mine + "/x.mha"},
	        withPreload({{"QV_COMMAND_AT_MOVE", "1:stat -c '%a %s' " + quote(lock) + " > " + quote(seen)}}));
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(readFile(seen), "600 " + std::to_string(std::strlen(kLockLine)) + "\n");
	EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));

	// Held by no reader, it is made anew all the same, by the run that holds it.
	leaveOpen();
	const pid_t holder = start({"convert", path("a.mha"), mine + "/x.mha"}, withPreload({{"QV_COMMAND_AT_MOVE", "1:" + waitFor("held")}}),
	                           path("holder.err"));
	ASSERT_TRUE(waitUntil(holder, [&] { return fs::exists(path("held")); })) << readFile(path("holder.err"));
	r = run({"convert", path("b.mha"), mine + "/x.mha"}, "QUORVANE_LOCK_WAIT=0 QUORVANE_LOCK_NOTICE=0");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, waiting(mine, "0") + waitedTooLong(mine + "/x.mha", mine, "0"));
	std::ofstream(path("held.go"));
	EXPECT_EQ(exitOf(holder), 0) << readFile(path("holder.err"));

	raceAtEachLockCall(mine, "QV_COMMAND_AT_LOCK", {}, {}, leaveOpen);
}

TEST_F(QvHostFolderLocks, ALockGivenUpAsAWaitingRunLooksAtItIsTakenAnew)
{
	// A run holds the folder's lock while another waits for it. Once each call the waiting run makes on the lock's name
	// has ended in turn (its two looks at it and its open, and those of its next try), the lock's name is removed, as
	// its holder gives it up: the waiting run takes the lock anew and moves its file, whatever it had opened.
	image("a.mha", 1);
	const std::string lock = path(".qvhost.lock");
	for (int step = 1; step <= 6; ++step)
	{
		SCOPED_TRACE("the lock is given up once the waiting run's call " + std::to_string(step) + " on its name ended");
		Holder h = hold(lock, ::geteuid(), true, 0600);
		ASSERT_GT(h.pid, 0);
		const Result r =
		    run({"convert", path("a.mha"), path("x.mha")},
		        withPreload({{"QV_COMMAND_AFTER_LOCK", std::to_string(step) + ":rm " + quote(lock)}, {"QUORVANE_LOCK_NOTICE", "600"}}));
		stop(h);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
	}
}

TEST_F(QvHostFolderLocks, WhereNoFileWithoutANameCanBeMadeTheLocksNameNeverHoldsALockBeingMade)
{
	// Where the file system makes no file without a name (NFS, some FUSE file systems), a run makes its lock file under
	// a name of its own and links it to the lock's whole. The run stops once each of its calls on the lock's names
	// ended in turn while a second run comes, made where such files are made or not: the second never finds a lock
	// half made, the two never hold the folder at once, and nothing of either is left.
	image("a.mha", 1);
	image("b.mha", 2);
	const std::string dir = path("out");
	fs::create_directory(dir);
	const Settings noTmpfile = {{"QV_NO_TMPFILE", "1"}};
	for (const Settings& second : {Settings{}, noTmpfile})
	{
		SCOPED_TRACE(second.empty() ? "the second run makes files without a name" : "neither makes files without a name");
		raceAtEachLockCall(dir, "QV_COMMAND_AFTER_LOCK", noTmpfile, second, [] {});
	}
}

TEST_F(QvHostFolderLocks, ALiveLockIsNotMadeAnewWhenItsFolderIsClosedToOthersMeanwhile)
{
	// A run made its lock while the folder was open to all (mode 0666, as a lock there is made) and stops as its moves
	// begin; the folder's owner then closes the folder to others. The lock is open to readers now, but a second run
	// waits for it all the same: it never moves its set between the first run's moves, and each set lands whole.
	image("a.mha", 1);
	image("b.mha", 2);
	image("c.mha", 3);
	const std::string shared = path("shared");
	fs::create_directory(shared);
	ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
	ASSERT_EQ(run({"convert", path("a.mha"), shared + "/x.mhd"}).status, 0);
	const pid_t first = start({"convert", path("b.mha"), shared + "/x.mhd"}, withPreload({{"QV_COMMAND_AT_MOVE", "1:" + waitFor("A.in")}}),
	                          path("first.err"));
	ASSERT_TRUE(waitUntil(first, [&] { return fs::exists(path("A.in")); })) << readFile(path("first.err"));
	ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
	const pid_t second = start({"convert", path("c.mha"), shared + "/x.mhd"}, "QUORVANE_LOCK_NOTICE=0", path("second.err"));
	EXPECT_TRUE(waitUntil(second, [&] { return says(path("second.err"), "waiting"); })) << readFile(path("second.err"));
	std::ofstream(path("A.in.go"));
	EXPECT_EQ(exitOf(first), 0) << readFile(path("first.err"));
	EXPECT_EQ(exitOf(second), 0) << readFile(path("second.err"));
	EXPECT_EQ(readFile(path("second.err")), waiting(shared, "600"));
	EXPECT_EQ(readFile(shared + "/x.raw"), std::string(32, '\3'));
	std::vector<std::string> names;
	for (const auto& e : fs::directory_iterator(shared))
		names.push_back(e.path().filename().string());
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{"x.mhd", "x.raw"}));
}

TEST_F(QvHostFolderLocks, AnotherUsersLockFileIsUsedAsItIsAndLeftThere)
{
	// A lock file of another user's, private to them, left in the runner's folder from when it was open to all: the
	// run holds it while it moves its file, and leaves it as it was, as it is that user's.
	if (const std::string why = whyNotAsAnotherUser(); !why.empty())
		GTEST_SKIP() << why;
	image("a.mha", 1);
	const std::string mine = path("mine"), lock = mine + "/.qvhost.lock";
	fs::create_directory(mine);
	ASSERT_EQ(::chmod(mine.c_str(), 0777), 0);
	ASSERT_EQ(runLine(kAsNobody + "sh -c " + quote("umask 077; printf %s " + quote(kLockLine) + " > " + quote(lock))).status, 0);
	ASSERT_EQ(::chmod(mine.c_str(), 0755), 0);
	const std::string seen = path("seen.txt");
	const std::string look =
	    "stat -c '%i %a %u:%g %h %s' " + quote(lock) + " > " + quote(seen) + "; cat " + quote(lock) + " >> " + quote(seen);
	ASSERT_EQ(std::system(look.c_str()), 0);
	const std::string found = readFile(seen);
	EXPECT_NE(found.find(" 600 65534:65534 1 "), std::string::npos) << found;
	const Result r = run({"convert", path("a.mha"), mine + "/x.mha"},
	                     withPreload({{"QV_COMMAND_AT_MOVE", "1:flock -n " + quote(lock) + " true || touch " + quote(path("held"))}}));
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(fs::exists(path("held"))) << "the run did not hold the lock as it moved its file";
	ASSERT_EQ(std::system(look.c_str()), 0);
	EXPECT_EQ(readFile(seen), found);
}

TEST_F(QvHostFolderLocks, ALockWhoseMakerStoppedBeforeDroppingItsOwnNameIsMadeWholeAgain)
{
	// Where the file system makes no file without a name, a run stopped outright between linking its lock file to the
	// lock's name and removing the name it made it under leaves a lock of two names that no one holds. The next run
	// removes that other name and uses the lock; a second name of any other form is still someone's and refused.
	image("a.mha", 1);
	const std::string lock = path(".qvhost.lock");
	const struct
	{
		std::string other;
		bool taken;
	} cases[] = {{".qvhost.lock.0c1d2e3f", true}, {".qvhost.lock.0C1D2E3F", false}, {".qvhost.lock.next1234", false}, {"notes.txt", false}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.other);
		std::ofstream(lock) << kLockLine;
		ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
		ASSERT_EQ(::link(lock.c_str(), path(c.other).c_str()), 0);
		const Result r = run({"convert", path("a.mha"), path("x.mha")});
		if (c.taken)
		{
			EXPECT_EQ(r.status, 0) << r.err;
			EXPECT_EQ(r.err, "");
			EXPECT_FALSE(fs::exists(path(c.other)));
			EXPECT_FALSE(fs::exists(lock));
			EXPECT_TRUE(fs::exists(path("x.mha")));
		}
		else
		{
			EXPECT_EQ(r.status, 1);
			EXPECT_NE(r.err.find("that has 2 names (a hard link), which a lock file never has"), std::string::npos) << r.err;
			EXPECT_TRUE(fs::exists(path(c.other)));
			EXPECT_FALSE(fs::exists(path("x.mha")));
		}
		fs::remove(lock);
		fs::remove(path(c.other));
		fs::remove(path("x.mha"));
	}
}
