/*
 * Checks the file layer on a real disk: path arithmetic, reading and writing, atomic replacement,
 * temporary files, access rights, folder listings and wildcards. Most tests work in a
 * ScratchFolder of their own and compare both the returned value and what is left on disk, often
 * with a folder scan that would show a stray temporary file. Some change the umask, a resource
 * limit or a signal handler; these belong to the whole process, so each such test puts them back,
 * and tests that do so must not run beside others in one process.
 */
#include "host/files/Filesystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <sys/xattr.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::Filesystem;

namespace
{
	/// A fresh folder in the temporary directory, removed with everything in it.
	struct ScratchFolder
	{
		// TemporaryFile serves here just to pick an unused name. The object is gone before the
		// folder is made at that name.
		ScratchFolder()
			: path(TemporaryFile("qvtest-fs-%%%%%%%%%%", TemporaryFile::KeepFile).path())
		{
			createDirectories(path);
		}
		// This also runs when an ASSERT leaves the test early, so a failed test does not leave its
		// folder behind.
		~ScratchFolder() { removeAll(path); }
		Path path;
	};
}

TEST(Filesystem, PathParts)
{
	struct Case
	{
		const char* path;
		const char* filename;
		const char* baseName;
		const char* extension;
		const char* parent;
		bool absolute;
	};
	// The extension is what follows the last dot, so y.TAR.GZ gives GZ. A dot at the start of the
	// name begins no extension, a dot at the end gives an empty one, and trailing or doubled
	// slashes do not count as parts.
	const Case cases[] = {
		{"a/b/c.txt", "c.txt", "c", "txt", "a/b", false},
		{"/x/y.TAR.GZ", "y.TAR.GZ", "y.TAR", "GZ", "/x", true},
		{"noext", "noext", "noext", "", "", false},
		{"dir/.bashrc", ".bashrc", ".bashrc", "", "dir", false},
		{"dir/sub/", "sub", "sub", "", "dir", false},
		{"a//b.json", "b.json", "b", "json", "a", false},
		{"/top", "top", "top", "", "/", true},
		{"/", "", "", "", "/", true},
		{"file.", "file.", "file", "", "", false},
		{"", "", "", "", "", false},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.path);
		const Path p(c.path);
		EXPECT_EQ(p.filename(), c.filename);
		EXPECT_EQ(p.baseName(), c.baseName);
		EXPECT_EQ(p.extension(), c.extension);
		EXPECT_EQ(p.parentDirectory().str(), c.parent);
		EXPECT_EQ(p.parentPath(), p.parentDirectory());
		EXPECT_EQ(p.isAbsolute(), c.absolute);
	}
}

TEST(Filesystem, JoinAndMakeAbsolute)
{
	struct Case
	{
		const char* left;
		const char* right;
		const char* joined;
	};
	// An absolute right side replaces the left one, and an empty side adds no separator.
	const Case cases[] = {
		{"a", "b", "a/b"},     {"a/", "b/c", "a/b/c"}, {"a", "/b", "/b"},
		{"", "b", "b"},        {"a", "", "a"},         {"/", "etc", "/etc"},
	};
	for (const auto& c : cases)
		EXPECT_EQ((Path(c.left) / Path(c.right)).str(), c.joined) << c.left << " / " << c.right;
	Path p("x");
	p /= "y";
	EXPECT_EQ(p.str(), "x/y");

	const Path cwd = currentDirectory();
	EXPECT_TRUE(cwd.isAbsolute());
	EXPECT_EQ(Path("rel/file.txt").makeAbsolute(), cwd / "rel/file.txt");
	// The dots are resolved in the text alone: /a/b need not exist for b/.. to cancel out.
	EXPECT_EQ(Path("/a/./b/../c/").makeAbsolute().str(), "/a/c");
	EXPECT_EQ(Path().makeAbsolute(), cwd);
	// A bare file name has an empty parent, and an empty path made absolute is the current folder.
	// Code that looks for files next to a given one can rely on this.
	EXPECT_EQ(Path("model.yaml").parentDirectory().makeAbsolute(), cwd);
}

TEST(Filesystem, FilesRoundTrip)
{
	ScratchFolder folder;
	const Path textPath = folder.path / "notes.txt";
	EXPECT_FALSE(textPath.exists());
	// A file that cannot be read gives no value, which differs from the empty text of an empty
	// file.
	EXPECT_FALSE(File::readText(textPath).has_value());

	EXPECT_TRUE(File::writeText(textPath, "first\nsecond\n"));
	EXPECT_TRUE(textPath.isFile());
	EXPECT_EQ(File::readText(textPath), std::optional<std::string>("first\nsecond\n"));

	const File file(textPath);
	// Six bytes for the first line and seven for the second, line breaks included.
	EXPECT_EQ(file.size(), 13);
	EXPECT_GT(file.lastModified(), 0);
	// The final line break ends the last line and does not start an empty third one. writeLines
	// puts a break after every line, so the two undo each other, and text without a final break
	// reads the same way.
	EXPECT_EQ(file.readLines(), (std::optional<std::vector<std::string>>({"first", "second"})));
	EXPECT_TRUE(file.writeLines({"a", "", "b"}));
	EXPECT_EQ(file.readText(), std::optional<std::string>("a\n\nb\n"));
	EXPECT_EQ(file.readLines(), (std::optional<std::vector<std::string>>({"a", "", "b"})));
	EXPECT_TRUE(file.writeText("no final break"));
	EXPECT_EQ(file.readLines(), (std::optional<std::vector<std::string>>({"no final break"})));

	// The products wrap at 256, and since 7 is odd the 1000 bytes take on every value, line breaks
	// and zeros among them. A reader that treats the data as text or stops at a zero would fail
	// here.
	std::vector<uint8_t> bytes(1000);
	for (size_t i = 0; i < bytes.size(); ++i)
		bytes[i] = static_cast<uint8_t>(i * 7);
	bytes[10] = 0;
	const Path binaryPath = folder.path / "data.bin";
	EXPECT_TRUE(File::writeBytes(binaryPath, bytes));
	EXPECT_EQ(File::readBytes(binaryPath), std::optional<std::vector<uint8_t>>(bytes));
	EXPECT_EQ(File(binaryPath).readBinary()->bytes(), bytes);
	EXPECT_TRUE(File(binaryPath).writeBinary(ByteBuffer()));
	EXPECT_EQ(File(binaryPath).size(), 0);

	// Pieces make one file, in their order; empty pieces add nothing.
	const std::string head = "header\n";
	// The piece with a null pointer and length 0 must be accepted and skipped.
	EXPECT_TRUE(File::writeBytes(binaryPath, {{head.data(), head.size()}, {nullptr, 0}, {bytes.data(), bytes.size()}}));
	std::vector<uint8_t> joined(head.begin(), head.end());
	joined.insert(joined.end(), bytes.begin(), bytes.end());
	EXPECT_EQ(File::readBytes(binaryPath), std::optional<std::vector<uint8_t>>(joined));

	// Reading a folder gives nothing.
	EXPECT_FALSE(File::readText(folder.path).has_value());
}

TEST(Filesystem, FailedWritesLeaveNothingBehind)
{
	ScratchFolder folder;
	// Writing does not create the missing parent folder.
	EXPECT_FALSE(File::writeText(folder.path / "missing" / "file.txt", "x"));
	EXPECT_FALSE((folder.path / "missing").exists());

	// A folder in the way: the write fails and the folder stays.
	createDirectories(folder.path / "occupied");
	EXPECT_FALSE(File::writeText(folder.path / "occupied", "x"));
	EXPECT_TRUE((folder.path / "occupied").isDirectory());

	// Replacing a file keeps its permissions and leaves no temporary file.
	const Path target = folder.path / "kept.txt";
	ASSERT_TRUE(File::writeText(target, "old"));
	ASSERT_EQ(::chmod(target.str().c_str(), 0640), 0);
	ASSERT_TRUE(File::writeText(target, "new"));
	struct stat info;
	ASSERT_EQ(::stat(target.str().c_str(), &info), 0);
	EXPECT_EQ(info.st_mode & 0777, 0640u);
	// The scan is sorted by name and complete, so a temporary file left by the replacement, or by
	// the failed write above, would show up here.
	EXPECT_EQ(Directory::scan(folder.path), (std::vector<Path>{target, folder.path / "occupied"}));

	EXPECT_FALSE(File::writeText(Path(), "x"));
}

TEST(Filesystem, AReplacedFileHandsOnOnlyTheModeOfTheUsersOwnFileAndNoSetIdBit)
{
	ScratchFolder folder;
	const Path target = folder.path / "kept.txt";
	// Puts a file with the given mode and owner at the target, rewrites it and returns the mode of
	// the result, set-id bits included. The file must belong to the current user afterwards,
	// whoever owned the old one. An owner other than the current user needs root, for chown.
	auto modeAfterRewrite = [&](mode_t mode, uid_t owner)
	{
		File::writeText(target, "old");
		::chmod(target.str().c_str(), mode);
		if (owner != ::geteuid())
		{
			EXPECT_EQ(::chown(target.str().c_str(), owner, owner), 0);
		}
		EXPECT_TRUE(File::writeText(target, "new"));
		struct stat info = {};
		::stat(target.str().c_str(), &info);
		EXPECT_EQ(info.st_uid, ::geteuid());
		return info.st_mode & 07777;
	};
	// The permission bits are kept while the set-user-ID bit (04000) and, below, the set-group-ID
	// bit (02000) are dropped.
	EXPECT_EQ(modeAfterRewrite(04750, ::geteuid()), 0750u);
	EXPECT_EQ(modeAfterRewrite(02711, ::geteuid()), 0711u);
	// Another user's file (root alone can make one here) is replaced by a file made with the umask.
	if (::geteuid() == 0)
	{
		// The umask is fixed so that the result is known: 0666 without 022 is 0644, whether the
		// other user's file was open to all or to nobody.
		const mode_t mask = ::umask(022);
		EXPECT_EQ(modeAfterRewrite(0666, 65534), 0644u);
		EXPECT_EQ(modeAfterRewrite(0, 65534), 0644u);
		::umask(mask);
	}
	// In a folder anyone may write, where another user may have put one of the user's files at the name, the file
	// keeps no more than a new one gets.
	ASSERT_EQ(::chmod(folder.path.str().c_str(), 0777), 0);
	// In the shared folder the result is the old mode limited to what a new file gets. With umask
	// 077 that is 0600, so 0644 shrinks to 0600. With 022 it is 0644, so 0640 stays and 0666
	// shrinks to 0644.
	const mode_t mask = ::umask(077);
	EXPECT_EQ(modeAfterRewrite(0644, ::geteuid()), 0600u);
	::umask(022);
	EXPECT_EQ(modeAfterRewrite(0640, ::geteuid()), 0640u);
	EXPECT_EQ(modeAfterRewrite(0666, ::geteuid()), 0644u);
	::umask(mask);
}

TEST(Filesystem, WritesThatFailMidwayKeepTheOldContent)
{
	ScratchFolder folder;
	const Path target = folder.path / "model.yaml";
	ASSERT_TRUE(File::writeText(target, "old"));

	// A file-size limit of 16 bytes makes the 1000-byte write fail after it has begun.
	rlimit previous{};
	ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
	rlimit small = previous;
	// Just the soft limit is lowered; a process without privileges could not raise the hard one
	// again.
	small.rlim_cur = 16;
	// By default SIGXFSZ ends the process. Ignored, it lets the write return an error that
	// writeText can report.
	void (*previousHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
	ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
	// The result is kept and checked later, so that the limit is lifted before the test reads
	// files or the framework writes a report of its own.
	const bool written = File::writeText(target, std::string(1000, 'x'));
	::setrlimit(RLIMIT_FSIZE, &previous);
	::signal(SIGXFSZ, previousHandler);

	EXPECT_FALSE(written);
	// The old text survives because the target is not touched until the new content is complete.
	EXPECT_EQ(File::readText(target), std::optional<std::string>("old"));
	EXPECT_EQ(Directory::scan(folder.path), std::vector<Path>{target});
}

TEST(Filesystem, ReplaceByRenameMovesCompleteFilesAndFolders)
{
	ScratchFolder folder;
	const Path staged = folder.path / ".staged";
	const Path target = folder.path / "settings.json";
	ASSERT_TRUE(File::writeText(target, "old"));

	// A file replaces the file at the target; nothing stays at the source.
	ASSERT_TRUE(File::writeText(staged, "new"));
	std::string error;
	EXPECT_TRUE(replaceByRename(staged, target, &error)) << error;
	EXPECT_EQ(File::readText(target), std::optional<std::string>("new"));
	EXPECT_FALSE(staged.exists());

	// A folder takes the place of an empty folder, its files with it.
	const Path stagedFolder = folder.path / ".items";
	const Path items = folder.path / "items";
	// The target folder must be empty: rename() takes the place of an empty folder but refuses one
	// with entries.
	ASSERT_TRUE(createDirectories(stagedFolder) && createDirectories(items));
	ASSERT_TRUE(File::writeText(stagedFolder / "0.qvx", "item"));
	EXPECT_TRUE(replaceByRename(stagedFolder, items, &error)) << error;
	EXPECT_EQ(File::readText(items / "0.qvx"), std::optional<std::string>("item"));

	// Failures leave target and source as they were, and say why.
	EXPECT_FALSE(replaceByRename(folder.path / "none", target, &error));
	EXPECT_NE(error.find("none"), std::string::npos) << error;
	EXPECT_EQ(File::readText(target), std::optional<std::string>("new"));
	ASSERT_TRUE(File::writeText(staged, "newer"));
	// The text of the failure before is cleared, or the check that this failure gives a reason
	// would pass without one.
	error.clear();
	EXPECT_FALSE(replaceByRename(staged, items, &error)); // a folder that is not empty
	EXPECT_FALSE(error.empty());
	EXPECT_EQ(File::readText(staged), std::optional<std::string>("newer"));
	EXPECT_EQ(File::readText(items / "0.qvx"), std::optional<std::string>("item"));
	// The finished folder move has left no .items behind, and the refused moves have removed
	// nothing.
	EXPECT_EQ(Directory::scan(folder.path), (std::vector<Path>{staged, items, target}));
}

TEST(Filesystem, ReadersRefuseWhatIsNoRegularFile)
{
	ScratchFolder folder;
	// Opening a FIFO for reading normally blocks until a writer comes, and none comes here. A
	// reader that opened it plainly would hang the test instead of failing it.
	const Path fifo = folder.path / "pipe.mhd";
	ASSERT_EQ(::mkfifo(fifo.str().c_str(), 0600), 0);
	const Path linkToFifo = folder.path / "link.mhd";
	ASSERT_EQ(::symlink(fifo.str().c_str(), linkToFifo.str().c_str()), 0);
	const Path sub = folder.path / "sub.yaml";
	ASSERT_TRUE(createDirectories(sub));
	const Path regular = folder.path / "plain.txt";
	ASSERT_TRUE(File::writeText(regular, "text"));
	const Path linkToRegular = folder.path / "link.txt";
	ASSERT_EQ(::symlink(regular.str().c_str(), linkToRegular.str().c_str()), 0);
	// Compared again at the end: asking for a missing file must not create it.
	const std::vector<Path> before = Directory::scan(folder.path);

	struct Case
	{
		Path path;
		const char* reason; ///< null: a regular file
	};
	// Links are followed, so a link is judged by what it leads to. A path that goes on below a
	// regular file counts as missing.
	const Case cases[] = {
	    {fifo, "it is a FIFO, not a regular file"},
	    {linkToFifo, "it is a FIFO, not a regular file"},
	    {sub, "it is a folder"},
	    {Path("/dev/null"), "it is a device, not a regular file"},
	    {folder.path / "missing.txt", "no such file"},
	    {folder.path / "plain.txt/below", "no such file"},
	    {regular, nullptr},
	    {linkToRegular, nullptr},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.path.str());
		const std::optional<std::string> expected = c.reason ? std::optional<std::string>(c.reason) : std::nullopt;
		// The check and the three ways to read must agree on each path: the same reason word for
		// word, or success with the error left empty.
		EXPECT_EQ(whyNotRegularFile(c.path), expected);

		std::string error;
		EXPECT_EQ(File::readText(c.path, &error), c.reason ? std::nullopt : std::optional<std::string>("text"));
		EXPECT_EQ(error, c.reason ? c.reason : "");

		error.clear();
		std::ifstream in;
		EXPECT_EQ(File(c.path).openForReading(in, &error), c.reason == nullptr);
		EXPECT_EQ(error, c.reason ? c.reason : "");
		if (!c.reason)
		{
			std::string line;
			EXPECT_TRUE(std::getline(in, line) && line == "text");
		}

		error.clear();
		// The descriptor belongs to the caller, who closes it.
		const int fd = openRegularFile(c.path, &error);
		EXPECT_EQ(fd >= 0, c.reason == nullptr);
		EXPECT_EQ(error, c.reason ? c.reason : "");
		if (fd >= 0)
			::close(fd);
	}
	EXPECT_EQ(Directory::scan(folder.path), before);
}

TEST(Filesystem, FileOperations)
{
	ScratchFolder folder;
	const File file(folder.path / "made.txt");
	EXPECT_FALSE(file.exists());
	// A missing file has size -1, so 0 stands for a file that exists and is empty.
	EXPECT_EQ(file.size(), -1);
	EXPECT_EQ(file.lastModified(), 0);
	EXPECT_TRUE(file.create());
	EXPECT_TRUE(file.exists());
	EXPECT_EQ(file.size(), 0);
	ASSERT_TRUE(file.writeText("content"));
	EXPECT_TRUE(file.create()); // an existing file is left alone
	// create() is content with a file that is there, while createNew() succeeds only if it made
	// the file itself. A folder at the name makes it fail too.
	EXPECT_FALSE(file.createNew());
	EXPECT_EQ(file.readText(), std::optional<std::string>("content"));
	const File fresh(folder.path / "fresh.txt");
	EXPECT_TRUE(fresh.createNew());
	EXPECT_EQ(fresh.size(), 0);
	EXPECT_FALSE(fresh.createNew());
	EXPECT_FALSE(File(folder.path).createNew());

	const Path copy = folder.path / "copy.txt";
	EXPECT_TRUE(file.copyTo(copy));
	// The copy is given other text so that a skipped copy and an overwritten one can be told
	// apart.
	ASSERT_TRUE(File::writeText(copy, "changed"));
	EXPECT_FALSE(file.copyTo(copy, CopyOption::Fail));
	// Skip reports success although nothing was copied; a caller that needs the new content cannot
	// tell from the result.
	EXPECT_TRUE(file.copyTo(copy, CopyOption::Skip));
	EXPECT_EQ(File::readText(copy), std::optional<std::string>("changed"));
	EXPECT_TRUE(file.copyTo(copy, CopyOption::Overwrite));
	EXPECT_EQ(File::readText(copy), std::optional<std::string>("content"));
	EXPECT_FALSE(File(folder.path / "none").copyTo(copy, CopyOption::Overwrite));

	EXPECT_TRUE(file.remove());
	EXPECT_FALSE(file.exists());
	// Removing what is already gone counts as success, as the goal is reached.
	EXPECT_TRUE(file.remove());
	EXPECT_FALSE(File(folder.path).remove());
	EXPECT_TRUE(folder.path.isDirectory());
}

TEST(Filesystem, TemporaryFiles)
{
	Path kept;
	{
		// The constructor settles a name and makes nothing on disk; create() or a write makes the
		// file. The destructor removes it unless KeepFile was given.
		TemporaryFile a, b;
		EXPECT_NE(a.path(), b.path());
		EXPECT_EQ(a.path().parentDirectory(), tempDirectory());
		EXPECT_EQ(a.path().filename().find('%'), std::string::npos);
		EXPECT_FALSE(a.exists());
		ASSERT_TRUE(a.create());
		ASSERT_TRUE(b.writeText("data"));
		// The path is copied out so that it can be checked once the object is gone.
		kept = a.path();

		TemporaryFile named("qvtest-%%%%.yaml");
		EXPECT_EQ(named.path().extension(), "yaml");
		// Each % is replaced by one character, so the name keeps its length and the parts around
		// it.
		EXPECT_EQ(named.path().filename().size(), std::string("qvtest-0000.yaml").size());
	}
	EXPECT_FALSE(kept.exists());

	ScratchFolder folder;
	{
		TemporaryFile inFolder((folder.path / "t-%%%%").str(), TemporaryFile::KeepFile);
		EXPECT_EQ(inFolder.path().parentDirectory(), folder.path);
		ASSERT_TRUE(inFolder.create());
		kept = inFolder.path();
	}
	EXPECT_TRUE(kept.exists());

	// A made file is private, made where nothing is, not even a link to what another user wants written; a '%' of a
	// folder's name stays as it is.
	ASSERT_TRUE(createDirectories(folder.path / "100%"));
	const Path aimed = folder.path / "aimed.txt";
	ASSERT_TRUE(File::writeText(aimed, "the user's"));
	ASSERT_EQ(::symlink(aimed.str().c_str(), (folder.path / "100%/link").str().c_str()), 0);
	{
		TemporaryFile link((folder.path / "100%/link").str());
		// The link already occupies the name, so creation fails with EEXIST instead of following
		// it. The last check of the test shows that the file it points to was neither written nor
		// removed.
		EXPECT_FALSE(link.create());
		// errno has to be read right after create(), before another call can change it.
		EXPECT_EQ(errno, EEXIST);
		TemporaryFile made((folder.path / "100%/t-%%%%").str());
		ASSERT_TRUE(made.create());
		EXPECT_EQ(made.path().parentDirectory(), folder.path / "100%");
		struct stat info = {};
		ASSERT_EQ(::lstat(made.path().str().c_str(), &info), 0);
		EXPECT_EQ(info.st_mode & 07777, 0600u);
		// The file starts at 0600 and is opened up on request: 0666 without the umask 027 is 0640.
		const mode_t mask = ::umask(027);
		EXPECT_TRUE(made.giveNewFileAccess());
		::umask(mask);
		ASSERT_EQ(::lstat(made.path().str().c_str(), &info), 0);
		EXPECT_EQ(info.st_mode & 07777, 0640u);
	}
	EXPECT_EQ(File::readText(aimed), std::optional<std::string>("the user's"));
}

TEST(Filesystem, ANewFileIsGivenWhatOpenGivesAFileMadeInItsFolder)
{
	// A file made private while it is written is then given what open(O_CREAT) with the mode 0666 gives in its folder:
	// the umask's bits, or the folder's default ACL within 0666 (named users and groups, a mask or none), the umask
	// unused, whatever the file had.
	ScratchFolder folder;
	const struct
	{
		std::string defaults; ///< setfacl's arguments for the folder; none for no default ACL
		mode_t umask;
	} cases[] = {
	    {"", 022},
	    {"", 077},
	    {"-d -m o::---", 022},
	    {"-d -m u::rwx,g::rwx,o::r-x", 077},
	    {"-d -m u:65534:rw,o::---", 022},
	    {"-d -m u:65534:rwx,g:65534:r,m::r,o::rw", 077},
	};
	// Returns the mode bits together with the raw access ACL. A file without such a list gives an
	// empty one, so two plain files compare equal. The lists of new cases must fit in the 512
	// bytes.
	auto accessOf = [](const Path& file)
	{
		struct stat info = {};
		::lstat(file.str().c_str(), &info);
		std::vector<char> acl(512);
		const ssize_t n = ::getxattr(file.str().c_str(), "system.posix_acl_access", acl.data(), acl.size());
		acl.resize(n > 0 ? size_t(n) : 0);
		return std::make_pair(info.st_mode & 07777, acl);
	};
	int n = 0;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.defaults + " umask " + std::to_string(c.umask));
		// Each case gets its own folder, so the default ACL of one does not carry over to the
		// next.
		const Path dir = folder.path / Path("f" + std::to_string(++n));
		ASSERT_TRUE(createDirectories(dir));
		// Where setfacl is absent or the file system has no ACLs, the test stops here as skipped;
		// the two cases without defaults have run by then.
		if (!c.defaults.empty() && std::system(("setfacl " + c.defaults + " '" + dir.str() + "' 2>/dev/null").c_str()) != 0)
			GTEST_SKIP() << "no access lists here";
		const mode_t mask = ::umask(c.umask);
		// The kernel sets the access of this file, which makes it the reference. The other one
		// starts private and must end up the same.
		const int touched = ::open((dir / Path("touched")).str().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
		const int made = ::open((dir / Path("made")).str().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
		// The call runs while the case's umask is still set, and the umask is put back before an
		// assertion can leave the test. It returns 0 or an error number; -1 marks a file that
		// could not be made.
		const int given = made >= 0 ? giveNewFileAccess(made, dir) : -1;
		::umask(mask);
		ASSERT_GE(touched, 0);
		ASSERT_GE(made, 0);
		::close(touched);
		::close(made);
		EXPECT_EQ(given, 0) << std::strerror(given);
		EXPECT_EQ(accessOf(dir / Path("made")), accessOf(dir / Path("touched")));
	}
}

TEST(Filesystem, DirectoriesAndWildcards)
{
	ScratchFolder folder;
	EXPECT_TRUE(createDirectories(folder.path / "a/b/c"));
	EXPECT_TRUE(createDirectories(folder.path / "a/b/c"));
	ASSERT_TRUE(File::writeText(folder.path / "z.txt", ""));
	ASSERT_TRUE(File::writeText(folder.path / "m.yaml", ""));
	// The listing is sorted and covers one level: a is in it, a/b is not.
	EXPECT_EQ(Directory::scan(folder.path), (std::vector<Path>{folder.path / "a", folder.path / "m.yaml", folder.path / "z.txt"}));
	EXPECT_EQ(Directory::scan(folder.path, "*.txt"), (std::vector<Path>{folder.path / "z.txt"}));
	EXPECT_TRUE(Directory::scan(folder.path / "nothing").empty());

	EXPECT_FALSE(remove(folder.path / "a")); // not empty
	EXPECT_TRUE(remove(folder.path / "z.txt"));
	EXPECT_TRUE(remove(folder.path / "z.txt"));
	EXPECT_TRUE(Directory::removeContents(folder.path));
	EXPECT_TRUE(folder.path.isDirectory());
	EXPECT_TRUE(Directory::scan(folder.path).empty());
	// A missing folder is a failure here, while scanning one just gives an empty list.
	EXPECT_FALSE(Directory::removeContents(folder.path / "nothing"));

	struct Case
	{
		const char* name;
		const char* pattern;
		bool match;
	};
	// The pattern must cover the whole name. For abcbd and a*bd the first b after the star is
	// followed by c, so the matcher has to go back and let the star take bc. A star may also take
	// nothing, but aa has too few letters for a*a*a.
	const Case cases[] = {
		{"a.txt", "*.txt", true},  {"a.txt", "*.TXT", false}, {"abc", "a?c", true},   {"ac", "a?c", false},
		{"abcbd", "a*bd", true},   {"abcbe", "a*bd", false},  {"", "*", true},        {"x", "", false},
		{"model.onnx", "*", true}, {"a.b.c", "*.*.c", true},  {"aaa", "a*a*a", true}, {"aa", "a*a*a", false},
	};
	for (const auto& c : cases)
		EXPECT_EQ(matchesWildcard(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}
