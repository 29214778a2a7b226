// Who can make a run wait before it moves its files into place: another run writing into the folder, or someone who
// may write the folder, for a bounded time that the run says; never someone who may only read it.
#include "QvHostFixture.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>

class QvHostFolderLocks : public QvHost
{
protected:
	/// A process that holds an exclusive lock on the file or folder at the path (made first, with the mode, where
	/// `make`), as the user `uid` where that is not this one, until stop(); -1 where it could not take it.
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
			::close(ready[0]);
			::close(release[1]);
			if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(uid)) != 0 || ::setuid(uid) != 0))
				::_exit(1);
			const int fd = ::open(file.c_str(), make ? O_RDONLY | O_CREAT | O_EXCL : O_RDONLY, mode);
			if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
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

	// A lock file left from when root's folder was open to all, which nobody opens and holds: it is made anew.
	ASSERT_EQ(::close(::open(path("mine/.qvhost.lock").c_str(), O_RDONLY | O_CREAT | O_EXCL, 0644)), 0);
	ASSERT_EQ(::chmod(path("mine/.qvhost.lock").c_str(), 0644), 0);
	Holder h = hold(path("mine/.qvhost.lock"), nobody);
	ASSERT_GT(h.pid, 0);
	Result r = run({"convert", path("a.mha"), path("mine/x.mha")}, quick);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	EXPECT_FALSE(fs::exists(fs::symlink_status(path("mine/.qvhost.lock"))));
	stop(h);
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
