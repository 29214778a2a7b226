// What another user who may write an output's folder can make a run do: no link of that user's leads a write to a
// file the run's user did not name, and no file of that user's hands its owner, mode, access list or attributes on.
#include "QvHostFixture.h"

#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>

namespace SharedFolderTests
{
	constexpr uid_t kNobody = 65534;
	/// A user the system need not know, whose links root plants by changing their owner.
	constexpr uid_t kStranger = 4321;

	/// A user as messages name one: "'nobody' (65534)", or the number alone.
	std::string userNamed(uid_t uid)
	{
		const struct passwd* entry = ::getpwuid(uid);
		return entry ? "'" + std::string(entry->pw_name) + "' (" + std::to_string(uid) + ")" : std::to_string(uid);
	}

	std::string groupNamed(gid_t gid)
	{
		const struct group* entry = ::getgrgid(gid);
		return entry ? "'" + std::string(entry->gr_name) + "' (" + std::to_string(gid) + ")" : std::to_string(gid);
	}

	struct stat statOf(const std::string& file)
	{
		struct stat info = {};
		::lstat(file.c_str(), &info);
		return info;
	}

	/// The extended attributes of the file, access list included, by name.
	std::vector<std::string> attributeNames(const std::string& file)
	{
		std::vector<std::string> found;
		char names[4096];
		const ssize_t size = ::llistxattr(file.c_str(), names, sizeof names);
		for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names + at)) + 1)
			found.emplace_back(names + at);
		std::sort(found.begin(), found.end());
		return found;
	}

	/// A folder of the test's: its owner, group and mode.
	struct Folder
	{
		std::string name;
		uid_t owner;
		gid_t group;
		mode_t mode;
	};

	/// An unsigned 8-bit MetaImage header of 4 x 4 x 2 pixels that names `data` as its data file.
	std::string headerNaming(const std::string& data)
	{
		return "ObjectType = Image\nNDims = 3\nDimSize = 4 4 2\nElementType = MET_UCHAR\nElementDataFile = " + data + "\n";
	}
} // namespace SharedFolderTests

using namespace SharedFolderTests;

class QvHostSharedFolders : public QvHost
{
protected:
	void SetUp() override
	{
		QvHost::SetUp();
		if (const std::string why = whyNotAsAnotherUserRunsQvhost(); !why.empty())
			GTEST_SKIP() << why;
		// What the run's user (root) keeps private, which another user would like to fill or to read.
		fs::create_directory(path("private"));
		ASSERT_EQ(::chmod(path("private").c_str(), 0700), 0);
		for (const std::string name : {"secret.mha", "authorized_keys"})
		{
			std::ofstream(path("private/" + name)) << "root's own " << name;
			ASSERT_EQ(::chmod(path("private/" + name).c_str(), 0600), 0);
		}
		std::vector<unsigned char> voxels(32);
		for (size_t i = 0; i < voxels.size(); ++i)
			voxels[i] = static_cast<unsigned char>(i * 7);
		writeBytes("a.mha", "4 4 2", voxels);
		ASSERT_EQ(::chmod(path("a.mha").c_str(), 0644), 0);
	}

	void make(const Folder& f)
	{
		fs::create_directory(path(f.name));
		ASSERT_EQ(::chown(path(f.name).c_str(), f.owner, f.group), 0);
		ASSERT_EQ(::chmod(path(f.name).c_str(), f.mode), 0);
	}

	/// Runs the shell line as the user nobody, in the test's folder; it must succeed.
	void asNobody(const std::string& line)
	{
		const Result r = runLine(kAsNobody + "sh -c " + quote("cd " + quote(folder.string()) + " && " + line));
		ASSERT_EQ(r.status, 0) << line << ": " << r.err;
	}

	/// A link at the name (in the test's folder) to `to`, made by the user nobody where that user may, or by root and
	/// given to `owner` (as a link copied in keeps its owner).
	void plantLink(const std::string& name, const std::string& to, uid_t owner = kNobody, bool byRoot = false)
	{
		if (owner == kNobody && !byRoot)
			asNobody("ln -s " + quote(to) + " " + quote(name));
		else
		{
			fs::create_symlink(to, path(name));
			ASSERT_EQ(::lchown(path(name).c_str(), owner, owner), 0);
		}
	}

	/// qvhost as root, with the umask 077.
	Result runPrivately(const std::vector<std::string>& args) { return runInShell("umask 077; exec", args); }

	/// qvhost as the user nobody, with the umask 077.
	Result runPrivatelyAsNobody(const std::vector<std::string>& args)
	{
		std::string command = kAsNobody + "sh -c " + quote("umask 077; exec \"$0\" \"$@\"") + " " + quote(SharedQvHost::instance().executable);
		for (const std::string& a : args)
			command += " " + quote(a);
		return runLine(command);
	}

	/// What a refused link says of itself: "it is a link" or "it leads through the link '...'", its owner, the folder
	/// it lies in with who may change it, and the path it leads to (of the test's folder), which the user may give.
	std::string linkRefusal(const std::string& shown, const std::string& what, uid_t owner, const std::string& in, const std::string& who,
	                        const std::string& leadsTo)
	{
		return "cannot write '" + shown + "': " + what + " that belongs to user " + userNamed(owner) + ", in '" + path(in) + "', " + who +
		       "; such a link is followed only when it belongs to the user of the run, as another user's link there could lead the output "
		       "to any file the run may write: to write where it leads, give that path ('" + path(leadsTo) + "')";
	}

	/// Root's run with the umask 077 converts a.mha to each output (a header with its pixels) in each folder: every
	/// file it gives is root's, of root's group, private, and has no extended attribute.
	void expectPrivateOutputs(const std::vector<std::string>& dirs, const std::vector<std::string>& outs)
	{
		for (const std::string& dir : dirs)
			for (const std::string& out : outs)
			{
				SCOPED_TRACE(dir + "/" + out);
				const Result r = runPrivately({"convert", path("a.mha"), path(dir + "/" + out)});
				ASSERT_EQ(r.status, 0) << r.err;
				for (const std::string& name : out == "x.mhd" ? std::vector<std::string>{"x.mhd", "x.raw"} : std::vector<std::string>{out})
				{
					const struct stat info = statOf(path(dir + "/" + name));
					EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
					EXPECT_EQ(std::make_pair(info.st_uid, info.st_gid), std::make_pair(uid_t(0), gid_t(0))) << name;
					EXPECT_EQ(attributeNames(path(dir + "/" + name)), std::vector<std::string>{}) << name;
				}
			}
	}

	/// The environment that has the run (with the library tests preload, `library`) ask, as it first opens a file named
	/// `input` (its input, which it reads after its checks), a process of this test's to run the shell line `act` in the
	/// test's folder, and wait until it has: what someone does to the folders while the run works. That process runs
	/// without the preloaded library, as whichever user `act` names.
	std::string actingAsItOpens(const std::string& input, const std::string& act, const std::string& library = QV_FAILING_RENAME_LIBRARY)
	{
		static int handshakes = 0;
		const fs::path sync = folder / ".sync";
		fs::create_directories(sync);
		::chmod(sync.c_str(), 0777);
		const std::string n = std::to_string(++handshakes);
		const std::string request = (sync / ("request-" + n)).string(), done = (sync / ("done-" + n)).string();
		for (const std::string& fifo : {request, done})
		{
			EXPECT_EQ(::mkfifo(fifo.c_str(), 0666), 0) << fifo;
			::chmod(fifo.c_str(), 0666);
		}
		const std::string line = "read _ < " + quote(request) + "; cd " + quote(folder.string()) + " && " + act + "; echo > " + quote(done);
		EXPECT_EQ(std::system(("timeout 300 sh -c " + quote(line) + " >/dev/null 2>&1 &").c_str()), 0);
		return withPreload({{"QV_COMMAND_AT_OPEN", input + ":echo > " + quote(request) + " && read _ < " + quote(done)}}, library);
	}

	std::vector<std::string> privateFiles() const
	{
		std::vector<std::string> found;
		for (const auto& e : fs::directory_iterator(folder / "private"))
			found.push_back(e.path().filename().string() + " = " + readFile(e.path()));
		std::sort(found.begin(), found.end());
		return found;
	}
};

TEST_F(QvHostSharedFolders, AnotherUsersLinkInAFolderOthersMayChangeIsNotFollowed)
{
	// Folders nobody may change: the run's user's own, open to everyone or to a group (no sticky bit), and nobody's own,
	// closed to others or open to all. nobody's own file, which that user would like to fill with the run's user's data.
	for (const Folder& f : {Folder{"s777", 0, 0, 0777}, Folder{"s2775", 0, 65534, 02775}, Folder{"g775", 0, 65534, 0775},
	                        Folder{"theirs", kNobody, 65534, 0755}, Folder{"their777", kNobody, 65534, 0777}})
		make(f);
	asNobody("echo 'nobody s own' >theirs/own.mha && chmod 666 theirs/own.mha && mkdir theirs/empty");
	plantLink("s777/res.mha", path("private/secret.mha"));
	plantLink("s777/leak.mha", path("theirs/own.mha"));
	plantLink("s777/items", path("theirs/empty"));
	plantLink("s777/dir", path("private"));
	plantLink("s2775/res.mha", path("private/secret.mha"));
	plantLink("g775/res.mha", path("private/secret.mha"));
	plantLink("theirs/res.mha", path("private/secret.mha"), kStranger);
	// The folder's owner's own links: in a folder of theirs that only they may write, and in one anyone may.
	plantLink("theirs/link.mha", path("private/secret.mha"));
	plantLink("their777/link.mha", path("private/secret.mha"));
	const std::vector<std::string> secrets = privateFiles();
	const std::string own = readFile(path("theirs/own.mha"));
	std::ofstream(path("flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
	const std::vector<std::string> inputs = files();

	const std::string anyone = "a folder anyone may write";
	const std::string group = "a folder the group " + groupNamed(65534) + " may write";
	const std::string theirs = "a folder of user " + userNamed(kNobody);
	const std::string secret = "private/secret.mha";
	const struct
	{
		std::vector<std::string> args;
		std::string message;
	} cases[] = {
	    {{"convert", path("a.mha"), path("s777/res.mha")}, linkRefusal(path("s777/res.mha"), "it is a link", kNobody, "s777", anyone, secret)},
	    {{"convert", path("a.mha"), path("s777/leak.mha")},
	     linkRefusal(path("s777/leak.mha"), "it is a link", kNobody, "s777", anyone, "theirs/own.mha")},
	    {{"run-sequence", path("flip.yaml"), "--field", "image=" + path("a.mha"), "--out", "image=" + path("s777/res.mha")},
	     linkRefusal(path("s777/res.mha"), "it is a link", kNobody, "s777", anyone, secret)},
	    {{"run-pipeline", example("pipeline.yaml"), "--out", path("s777/items"), "--limit", "1"},
	     linkRefusal(path("s777/items"), "it is a link", kNobody, "s777", anyone, "theirs/empty")},
	    // A folder on the way.
	    {{"convert", path("a.mha"), path("s777/dir/secret.mha")},
	     linkRefusal(path("s777/dir/secret.mha"), "it leads through the link '" + path("s777/dir") + "'", kNobody, "s777", anyone, secret)},
	    {{"convert", path("a.mha"), path("s2775/res.mha")}, linkRefusal(path("s2775/res.mha"), "it is a link", kNobody, "s2775", group, secret)},
	    {{"convert", path("a.mha"), path("g775/res.mha")}, linkRefusal(path("g775/res.mha"), "it is a link", kNobody, "g775", group, secret)},
	    // Another user's folder: a link of a third user's there, and the folder's owner's own, whether or not others
	    // may write the folder too.
	    {{"convert", path("a.mha"), path("theirs/res.mha")},
	     linkRefusal(path("theirs/res.mha"), "it is a link", kStranger, "theirs", theirs, secret)},
	    {{"convert", path("a.mha"), path("theirs/link.mha")},
	     linkRefusal(path("theirs/link.mha"), "it is a link", kNobody, "theirs", theirs, secret)},
	    {{"convert", path("a.mha"), path("their777/link.mha")},
	     linkRefusal(path("their777/link.mha"), "it is a link", kNobody, "their777", anyone, secret)},
	};
	for (const auto& c : cases)
		expectRefusal(c.args, c.message, inputs, c.message);
	EXPECT_EQ(privateFiles(), secrets);
	EXPECT_EQ(readFile(path("theirs/own.mha")), own);
	EXPECT_TRUE(fs::is_empty(path("theirs/empty")));

	// The same for a run of another user's: a third user's link in root's folder that anyone may write.
	plantLink("s777/stranger.mha", path("theirs/own.mha"), kStranger);
	Result r = runAsAnotherUser({"convert", path("a.mha"), path("s777/stranger.mha")});
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_EQ(r.err, "qvhost: " + linkRefusal(path("s777/stranger.mha"), "it is a link", kStranger, "s777", anyone, "theirs/own.mha") + "\n");
	EXPECT_EQ(readFile(path("theirs/own.mha")), own);

	// Followed: a link of the run's user's own, in a folder anyone may write and in another user's; and any link in a
	// folder no one else may change (one copied into root's own, which kept its owner).
	fs::create_directory(path("mine"));
	std::ofstream(path("private/mine.mha")) << "to be written";
	fs::create_symlink(path("private/mine.mha"), path("s777/mine.mha"));
	fs::create_symlink(path("private/mine.mha"), path("theirs/mine.mha"));
	plantLink("mine/copied.mha", path("private/mine.mha"), kNobody, true);
	fs::create_directory(path("reference"));
	ASSERT_EQ(run({"convert", path("a.mha"), path("reference/a.mha")}).status, 0);
	for (const std::string& out : {path("s777/mine.mha"), path("theirs/mine.mha"), path("mine/copied.mha")})
	{
		std::ofstream(path("private/mine.mha")) << "to be written";
		r = run({"convert", path("a.mha"), out});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(fs::is_symlink(out));
		EXPECT_EQ(readFile(path("private/mine.mha")), readFile(path("reference/a.mha"))) << out;
	}
}

TEST_F(QvHostSharedFolders, ANameDerivedFromAnOutputNeverWritesThroughAnotherUsersLink)
{
	// nobody plants a header and, under the name of its pixels, a link to a file of root's; root converts an image that
	// user supplied to the header. In a folder anyone may write, in a group's, in nobody's own, and in root's own where
	// such a link was copied in.
	for (const Folder& f : {Folder{"s777", 0, 0, 0777}, Folder{"s2775", 0, 65534, 02775}, Folder{"theirs", kNobody, 65534, 0755},
	                        Folder{"mine", 0, 0, 0755}})
		make(f);
	std::ofstream(path("flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
	ASSERT_EQ(run({"run-sequence", path("flip.yaml"), "--field", "image=" + path("a.mha"), "--field", "kpt=" + example("landmarks.json"),
	               "--out-item", path("item.qvx")})
	              .status,
	          0);
	std::ofstream(path("two.nrrd"), std::ios::binary) << "NRRD0004\ntype: uchar\ndimension: 4\nsizes: 4 4 2 2\nencoding: raw\n\n"
	                                                  << std::string(64, '\x2a');
	// In root's own folder root writes the header, and the link is one copied in that kept its owner.
	auto plant = [&](const std::string& dir, const std::string& header)
	{
		const std::string data = fs::path(header).replace_extension(".raw").string();
		const bool byRoot = dir == "mine";
		if (byRoot)
			std::ofstream(path(dir + "/" + header)) << headerNaming(data);
		else
			asNobody("printf %s " + quote(headerNaming(data)) + " >" + quote(dir + "/" + header));
		plantLink(dir + "/" + data, path("private/authorized_keys"), kNobody, byRoot);
	};
	const std::string anyone = "a folder anyone may write";
	const std::string derived = "; a file named after an output (a companion, a frame or a part) is written through a link only when the link "
	                            "belongs to the user of the run";
	const struct
	{
		std::string dir;
		std::vector<std::string> args;
		std::string header;  ///< planted, with the link at its pixels' name
		std::string message; ///< what is refused and why, after the link's name
	} cases[] = {
	    {"s777", {"convert", path("a.mha"), path("s777/x.mhd")}, "x.mhd",
	     linkRefusal(path("s777/x.raw"), "it is a link", kNobody, "s777", anyone, "private/authorized_keys")},
	    {"s2775", {"convert", path("a.mha"), path("s2775/x.mhd")}, "x.mhd",
	     linkRefusal(path("s2775/x.raw"), "it is a link", kNobody, "s2775", "a folder the group " + groupNamed(65534) + " may write",
	                 "private/authorized_keys")},
	    // The link belongs to the folder's owner.
	    {"theirs", {"convert", path("a.mha"), path("theirs/x.mhd")}, "x.mhd",
	     linkRefusal(path("theirs/x.raw"), "it is a link", kNobody, "theirs", "a folder of user " + userNamed(kNobody), "private/authorized_keys")},
	    {"mine", {"convert", path("a.mha"), path("mine/x.mhd")}, "x.mhd",
	     "cannot write '" + path("mine/x.raw") + "': it is a link that belongs to user " + userNamed(kNobody) + derived},
	    // A frame's pixels, and a part's.
	    {"mine", {"convert", path("two.nrrd"), path("mine/z.mhd")}, "z_1.mhd",
	     "cannot write '" + path("mine/z_1.raw") + "': it is a link that belongs to user " + userNamed(kNobody) + derived},
	    {"mine", {"convert", path("item.qvx"), path("mine/y.mhd")}, "y_image.mhd",
	     "cannot write '" + path("mine/y_image.raw") + "': it is a link that belongs to user " + userNamed(kNobody) + derived},
	};
	const std::vector<std::string> secrets = privateFiles();
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.message);
		plant(c.dir, c.header);
		const std::vector<std::string> inputs = files();
		expectRefusal(c.args, c.message, inputs, c.message);
		EXPECT_EQ(privateFiles(), secrets);
		EXPECT_EQ(readFile(path(c.dir + "/" + c.header)), headerNaming(fs::path(c.header).replace_extension(".raw").string()));
	}

	// A frame's own name that is another user's link is replaced as mv replaces it, never written through.
	plantLink("s777/w_0.mhd", path("private/secret.mha"));
	const Result r = run({"convert", path("two.nrrd"), path("s777/w.mhd")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(privateFiles(), secrets);
	EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("s777/w_0.mhd"))));
	EXPECT_EQ(statOf(path("s777/w_0.mhd")).st_uid, 0u);
}

TEST_F(QvHostSharedFolders, AFileAnotherUserPlantedHandsNothingOn)
{
	// nobody plants files under the names root writes, in root's folder that anyone may write and in nobody's own,
	// each of a kind that would hand something on: open to all with an access list naming nobody and an attribute of
	// that user's, set-user-ID, closed to all; a header with its pixels. Root writes with the umask 077.
	for (const Folder& f : {Folder{"s777", 0, 0, 0777}, Folder{"theirs", kNobody, 65534, 0755}})
		make(f);
	const struct
	{
		std::string name;
		std::string prepare; ///< nobody's shell line that gives the file "$F" what it has
	} planted[] = {
	    {"acl.mha", "chmod 666 \"$F\" && setfacl -m u:nobody:rw \"$F\""},
	    {"setuid.mha", "chmod 4777 \"$F\""},
	    {"closed.mha", "chmod 000 \"$F\""},
	    {"x.mhd", "chmod 666 \"$F\""},
	    {"x.raw", "chmod 666 \"$F\""},
	};
	for (const std::string dir : {"s777", "theirs"})
		for (const auto& p : planted)
		{
			const std::string file = dir + "/" + p.name;
			const std::string content = p.name == "x.mhd" ? "printf %s " + quote(headerNaming("x.raw")) : std::string("cat a.mha");
			asNobody("F=" + quote(file) + "; " + content + " >\"$F\" && " + p.prepare);
			const std::string note = "nobody's";
			ASSERT_EQ(::lsetxattr(path(file).c_str(), "user.planted", note.data(), note.size(), 0), 0) << std::strerror(errno);
		}
	expectPrivateOutputs({"s777", "theirs"}, {"acl.mha", "setuid.mha", "closed.mha", "x.mhd"});

	// The other way round: root's files in nobody's folder, written over by nobody, whose output nobody can read.
	for (const auto& [name, mode] : {std::make_pair("open.mha", 0666), std::make_pair("setgid.mha", 02755), std::make_pair("shut.mha", 0)})
	{
		SCOPED_TRACE(name);
		const std::string file = path(std::string("theirs/") + name);
		fs::copy_file(path("a.mha"), file);
		ASSERT_EQ(::chmod(file.c_str(), mode_t(mode)), 0);
		const std::string note = "root's";
		ASSERT_EQ(::setxattr(file.c_str(), "user.planted", note.data(), note.size(), 0), 0);
		const Result r = runPrivatelyAsNobody({"convert", path("a.mha"), file});
		ASSERT_EQ(r.status, 0) << r.err;
		const struct stat info = statOf(file);
		EXPECT_EQ(info.st_mode & 07777, 0600u);
		EXPECT_EQ(std::make_pair(info.st_uid, info.st_gid), std::make_pair(kNobody, gid_t(65534)));
		EXPECT_EQ(attributeNames(file), std::vector<std::string>{});
		EXPECT_EQ(runPrivatelyAsNobody({"convert", file, path("theirs/back.mha")}).status, 0) << "nobody cannot read its own output";
	}
}

TEST_F(QvHostSharedFolders, TheRunnersOwnFileAnotherUserMayHavePutAtTheNameHandsOnNoMoreThanANewFileHas)
{
	// nobody renames files of root's onto the names root writes, in folders nobody may write (root's, open to all, and
	// nobody's own, open to all): one private to root but for an access list that lets nobody read and write it, one
	// anyone may read, and a header with its pixels. Root writes with the umask 077: what it writes is private.
	for (const Folder& f : {Folder{"s777", 0, 0, 0777}, Folder{"their777", kNobody, 65534, 0777}})
		make(f);
	const struct
	{
		std::string name;
		mode_t mode;
		bool accessList; ///< user:nobody:rw
	} planted[] = {
	    {"acl.mha", 0600, true},
	    {"open.mha", 0644, false},
	    {"x.mhd", 0644, false},
	    {"x.raw", 0666, false},
	};
	for (const std::string dir : {"s777", "their777"})
		for (const auto& p : planted)
		{
			const std::string kept = dir + "/kept-" + p.name;
			if (p.name == "x.mhd")
				std::ofstream(path(kept)) << headerNaming("x.raw");
			else
				fs::copy_file(path("a.mha"), path(kept));
			ASSERT_EQ(::chmod(path(kept).c_str(), p.mode), 0);
			if (p.accessList)
			{
				ASSERT_EQ(std::system(("setfacl -m u:nobody:rw " + quote(path(kept))).c_str()), 0);
			}
			asNobody("mv " + quote(kept) + " " + quote(dir + "/" + p.name));
		}
	expectPrivateOutputs({"s777", "their777"}, {"acl.mha", "open.mha", "x.mhd"});

	// Where no one else may change the folder, the file at the name is the one root left there: its mode and access
	// list stay.
	fs::create_directory(path("mine"));
	fs::copy_file(path("a.mha"), path("mine/acl.mha"));
	ASSERT_EQ(::chmod(path("mine/acl.mha").c_str(), 0640), 0);
	ASSERT_EQ(std::system(("setfacl -m u:nobody:r " + quote(path("mine/acl.mha"))).c_str()), 0);
	const Result r = runPrivately({"convert", path("a.mha"), path("mine/acl.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(statOf(path("mine/acl.mha")).st_mode & 07777, 0640u);
	EXPECT_EQ(attributeNames(path("mine/acl.mha")), std::vector<std::string>{"system.posix_acl_access"});
}

TEST_F(QvHostSharedFolders, ARunnersOwnFileKeepsItsModeButNoSetIdBit)
{
	// Root's own files, set-user-ID or set-group-ID, in root's folder: the mode stays, less those bits.
	fs::create_directory(path("mine"));
	for (const auto& [name, mode] : {std::make_pair("setuid.mha", 04755), std::make_pair("setgid.mha", 02750), std::make_pair("both.mha", 06711)})
	{
		SCOPED_TRACE(name);
		const std::string file = path(std::string("mine/") + name);
		ASSERT_EQ(run({"convert", path("a.mha"), file}).status, 0);
		ASSERT_EQ(::chmod(file.c_str(), mode_t(mode)), 0);
		const Result r = run({"convert", path("a.mha"), file});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(statOf(file).st_mode & 07777, mode_t(mode) & 0777);
	}
}

TEST_F(QvHostSharedFolders, AnotherUsersFileInAStickyFolderAnyoneMayWriteIsRefusedEvenToRoot)
{
	// As the system refuses to open another user's file there (fs.protected_regular), unless the folder's owner's.
	for (const Folder& f : {Folder{"tmp", 0, 0, 01777}, Folder{"theirs", kNobody, 65534, 01777}})
		make(f);
	asNobody("echo 'nobody s r' >tmp/r.mha && chmod 600 tmp/r.mha && mkdir tmp/items && echo 'nobody s pixels' >tmp/x.raw && "
	         "echo 'nobody s own' >theirs/r.mha && chmod 600 theirs/r.mha");
	std::ofstream(path("tmp/x.mhd")) << headerNaming("x.raw");
	const std::vector<std::string> inputs = files();
	auto refused = [&](const std::string& name)
	{
		return "cannot write '" + path("tmp/" + name) + "': it belongs to user " + userNamed(kNobody) + ", in '" + path("tmp") +
		       "', a folder anyone may write with the sticky bit; a file there is replaced only when it belongs to the user of the run or to "
		       "the folder's owner, as the system opens files there (fs.protected_regular)";
	};
	const struct
	{
		std::vector<std::string> args;
		std::string message;
	} cases[] = {
	    {{"convert", path("a.mha"), path("tmp/r.mha")}, refused("r.mha")},
	    // The pixels of root's own header.
	    {{"convert", path("a.mha"), path("tmp/x.mhd")}, refused("x.raw")},
	    {{"run-pipeline", example("pipeline.yaml"), "--out", path("tmp/items"), "--limit", "1"}, refused("items")},
	};
	for (const auto& c : cases)
		expectRefusal(c.args, c.message, inputs, c.message);
	EXPECT_EQ(readFile(path("tmp/r.mha")), "nobody s r\n");
	EXPECT_EQ(statOf(path("tmp/r.mha")).st_uid, kNobody);
	EXPECT_EQ(readFile(path("tmp/x.raw")), "nobody s pixels\n");

	// The folder's owner's file is replaced, as mv replaces it: the new file is root's.
	const Result r = runPrivately({"convert", path("a.mha"), path("theirs/r.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(pixelsOf<unsigned char>(readFile(path("theirs/r.mha"))), pixelsOf<unsigned char>(readFile(path("a.mha"))));
	EXPECT_EQ(statOf(path("theirs/r.mha")).st_uid, 0u);

	// And a run of nobody's cannot replace root's file in root's sticky folder; it names its owner.
	const Result theirs = runAsAnotherUser({"convert", path("a.mha"), path("tmp/x.mhd")});
	EXPECT_EQ(theirs.status, 1);
	EXPECT_EQ(theirs.err, "qvhost: cannot write '" + path("tmp/x.mhd") + "': it belongs to user " + userNamed(0) +
	                          ", and its folder lets only a file's owner replace it (the folder's sticky bit)\n");
}

TEST_F(QvHostSharedFolders, OutputsInAGroupsSetgidFolderTakeTheGroupAFileMadeThereTakes)
{
	// A team's folder (2775, group nogroup) that root writes into: files, a header and its pixels, a folder of items.
	make({"team", 0, 65534, 02775});
	std::ofstream(path("team/touched"));
	fs::create_directory(path("team/made"));
	const struct stat touched = statOf(path("team/touched")), made = statOf(path("team/made"));
	ASSERT_EQ(touched.st_gid, gid_t(65534));
	ASSERT_TRUE(made.st_mode & S_ISGID);
	const std::vector<std::vector<std::string>> runs = {
	    {"convert", path("a.mha"), path("team/r.mha")},
	    {"convert", path("a.mha"), path("team/x.mhd")},
	    {"run-pipeline", example("pipeline.yaml"), "--out", path("team/items"), "--limit", "1"},
	};
	auto expectTeams = [&](const std::string& what)
	{
		for (const std::string name : {"r.mha", "x.mhd", "x.raw", "items", "items/0.qvx"})
		{
			const struct stat info = statOf(path("team/" + name));
			EXPECT_EQ(info.st_gid, touched.st_gid) << what << name;
			if (S_ISDIR(info.st_mode))
			{
				EXPECT_EQ(info.st_mode & S_ISGID, made.st_mode & S_ISGID) << what << name;
			}
		}
	};
	for (const auto& args : runs)
		ASSERT_EQ(run(args).status, 0) << args.back();
	expectTeams("new: ");
	// Written again: replaced by the run's user's own, which keep their group.
	for (size_t i = 0; i < 2; ++i)
		ASSERT_EQ(run(runs[i]).status, 0) << runs[i].back();
	expectTeams("replaced: ");

	// A run stopped outright during its moves leaves a staging folder of the team's group, which the next run knows
	// for its own: it makes the set whole and removes it.
	const Result stopped = run(runs[1], std::string("LD_PRELOAD=") + QV_FAILING_RENAME_LIBRARY +
	                                         " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 QV_SIGNAL_AT_MOVE=2:9");
	EXPECT_NE(stopped.status, 0);
	const Result next = run(runs[0]);
	ASSERT_EQ(next.status, 0) << next.err;
	EXPECT_EQ(next.err, "qvhost: warning: a run was stopped before all its files had moved into '" + path("team") +
	                        "'; 1 more is moved now, to make its set whole\n");
	for (const auto& e : fs::directory_iterator(path("team")))
		EXPECT_NE(e.path().filename().string().rfind(".qvhost-", 0), 0u) << e.path();
	expectTeams("after a stop: ");
}

TEST_F(QvHostSharedFolders, AnOutputFolderRenamedAwayDuringTheWorkFailsTheRunAndNothingReachesWhereItsNameLeads)
{
	// The output folder is root's own, in a team folder anyone may write, or inside nobody's folder. Once the run has
	// checked its outputs and opens its input, nobody renames the output folder away and puts a link to root's private
	// folder in its place, which holds files of the names the run writes. Every command and output kind stages into the
	// folder it checked and fails before any move, naming where that folder went: nothing of root's private folder is
	// replaced, and nothing of the run is left in the folder renamed.
	make({"team", 0, 0, 0777});
	make({"theirs", kNobody, 65534, 0755});
	std::ofstream(path("flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
	fs::copy_file(example("phantom.mha"), path("scan.mha"));
	std::ofstream(path("scans.txt")) << "#image\n" << path("scan.mha") << "\n";
	std::ofstream(path("scans.yaml")) << "loaders_configuration:\n  - datalist:\n      path: " << path("scans.txt") << "\n";
	for (const std::string name : {"res.mha", "x.mhd", "x.raw", "it.qvx", "pred.mha"})
	{
		std::ofstream(path("private/" + name)) << "root's own " << name;
		ASSERT_EQ(::chmod(path("private/" + name).c_str(), 0600), 0);
	}
	fs::create_directory(path("private/items"));
	const std::vector<std::string> secrets = privateFiles();

	using Args = std::function<std::vector<std::string>(const std::string& dir, const std::string& other)>;
	const std::string scan = path("scan.mha");
	const struct
	{
		std::string what;
		std::string input; ///< the file whose opening the other user waits for
		Args args;
	} commands[] = {
	    {"convert", "scan.mha",
	     [&](const std::string& d, const std::string&) {
		     return std::vector<std::string>{"convert", scan, d + "/res.mha"};
	     }},
	    {"a header and its pixels", "scan.mha",
	     [&](const std::string& d, const std::string&) {
		     return std::vector<std::string>{"convert", scan, d + "/x.mhd"};
	     }},
	    {"run-algorithm", "scan.mha",
	     [&](const std::string& d, const std::string&)
	     {
		     return std::vector<std::string>{
		         "run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + path("flip.yaml"), "--in", scan,
		         "--out",         d + "/res.mha"};
	     }},
	    {"run-sequence --out", "scan.mha",
	     [&](const std::string& d, const std::string&) {
		     return std::vector<std::string>{"run-sequence",  path("flip.yaml"), "--field",
		                                     "image=" + scan, "--out",           "image=" + d + "/res.mha"};
	     }},
	    {"run-sequence --out-item", "scan.mha",
	     [&](const std::string& d, const std::string&)
	     { return std::vector<std::string>{"run-sequence", path("flip.yaml"), "--field", "image=" + scan, "--out-item", d + "/it.qvx"}; }},
	    {"a set in two folders", "scan.mha",
	     [&](const std::string& d, const std::string& other)
	     {
		     return std::vector<std::string>{"run-sequence", path("flip.yaml"),           "--field",    "image=" + scan,
		                                     "--out",        "image=" + other + "/x.mhd", "--out-item", d + "/it.qvx"};
	     }},
	    {"run-pipeline", "scan.mha",
	     [&](const std::string& d, const std::string&)
	     { return std::vector<std::string>{"run-pipeline", path("scans.yaml"), "--out", d + "/items", "--limit", "1"}; }},
#ifdef QV_TEST_ENGINE_PLUGIN
	    {"a model", "scan.mha",
	     [&](const std::string& d, const std::string&)
	     {
		     return std::vector<std::string>{"--plugin",      QV_TEST_ENGINE_PLUGIN,
		                                     "run-algorithm", "ML.MachineLearningModel",
		                                     "--param",       "configPath=" + example("models/affine_v8.yaml"),
		                                     "--in",          scan,
		                                     "--out",         d + "/pred.mha"};
	     }},
#endif
	};
	const struct
	{
		std::string where;
		std::string dir, moved; ///< the output folder, and where nobody renames it
		bool everyCommand;
	} layouts[] = {
	    {"root's folder in a team folder anyone may write", "team/mine", "team/moved", true},
	    {"root's folder in nobody's folder", "theirs/out", "theirs/moved", false},
	};
	for (const auto& l : layouts)
		for (const auto& c : commands)
		{
			if (!l.everyCommand && c.what != "convert" && c.what != "a set in two folders")
				continue;
			SCOPED_TRACE(l.where + ": " + c.what);
			fs::remove_all(path(l.dir));
			fs::remove_all(path(l.moved));
			fs::remove_all(path("team/other"));
			fs::create_directory(path(l.dir));
			fs::create_directory(path("team/other"));
			const std::string act =
			    kAsNobody + "sh -c " +
			    quote("mv " + quote(l.dir) + " " + quote(l.moved) + " && ln -s " + quote(path("private")) + " " + quote(l.dir));
			const Result r = run(c.args(path(l.dir), path("team/other")), actingAsItOpens(c.input, act));
			EXPECT_EQ(r.status, 1) << r.err;
			EXPECT_NE(r.err.find("': the folder '" + path(l.dir) +
			                     "' was renamed or replaced while the run worked: the folder this run checked is now '" +
			                     fs::canonical(path(l.moved)).string() + "', and '" + path(l.dir) +
			                     "' is no longer it; nothing was replaced"),
			          std::string::npos)
			    << r.err;
			EXPECT_EQ(r.out.find("wrote"), std::string::npos) << r.out;
			EXPECT_TRUE(fs::is_symlink(path(l.dir)));
			EXPECT_EQ(privateFiles(), secrets);
			EXPECT_TRUE(fs::is_empty(path("private/items")));
			EXPECT_EQ(stagingFoldersIn(path("private")), std::vector<std::string>{});
			EXPECT_TRUE(fs::is_empty(path(l.moved))) << l.moved;
			EXPECT_TRUE(fs::is_empty(path("team/other")));
			fs::remove(path(l.dir));
		}
}

TEST_F(QvHostSharedFolders, AnotherUsersRunIsHeldToTheFolderItCheckedAgainstAThirdUser)
{
	// nobody runs into a folder of theirs in a team folder anyone may write; a third user renames it away once the run
	// has checked its outputs, and puts a link to nobody's private folder in its place. The run fails naming where the
	// folder went, and nobody's private files stay as they were.
	make({"team", 0, 0, 0777});
	make({"theirs", kNobody, 65534, 0700});
	const std::string third = "setpriv --reuid=" + std::to_string(kStranger) + " --regid=" + std::to_string(kStranger) + " --clear-groups ";
	fs::copy_file(example("phantom.mha"), path("scan.mha"));
	for (const std::string name : {"res.mha", "x.mhd", "x.raw"})
		asNobody("echo 'nobody s own " + name + "' > theirs/" + name + " && chmod 600 theirs/" + name);
	auto theirs = [&]()
	{
		std::vector<std::string> found;
		for (const auto& e : fs::directory_iterator(path("theirs")))
			found.push_back(e.path().filename().string() + " = " + readFile(e.path()));
		std::sort(found.begin(), found.end());
		return found;
	};
	const std::vector<std::string> before = theirs();
	for (const std::string out : {"res.mha", "x.mhd"})
	{
		SCOPED_TRACE(out);
		fs::remove_all(path("team/moved"));
		make({"team/mine", kNobody, 65534, 0755});
		const std::string act = third + "sh -c " + quote("mv team/mine team/moved && ln -s " + quote(path("theirs")) + " team/mine");
		// The preload is set for nobody's qvhost alone: kAsNobody drops what the caller preloads.
		std::string command = kAsNobody + "env " + actingAsItOpens("scan.mha", act, SharedQvHost::instance().preloadLibrary) + " " +
		                      quote(SharedQvHost::instance().executable) + " convert " + quote(path("scan.mha")) + " " +
		                      quote(path("team/mine/" + out));
		const Result r = runLine(command);
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_EQ(r.err, "qvhost: cannot write '" + path("team/mine/" + out) + "': the folder '" + path("team/mine") +
		                     "' was renamed or replaced while the run worked: the folder this run checked is now '" +
		                     fs::canonical(path("team/moved")).string() + "', and '" + path("team/mine") +
		                     "' is no longer it; nothing was replaced\n");
		EXPECT_EQ(theirs(), before);
		EXPECT_TRUE(fs::is_empty(path("team/moved")));
		fs::remove(path("team/mine"));
	}
}

TEST_F(QvHostSharedFolders, ANewOutputGetsWhatItsFoldersDefaultAccessListGivesAFileMadeThere)
{
	// A folder whose default access list lets a third user read, write and enter and gives others nothing: every new output,
	// whatever writes it (a MetaImage, a header and its pixels, a compressed NIfTI, a native file, an items folder and
	// its items), gets what touch and mkdir give there, the umask unused, for root's runs under the umasks 022 and 077 and
	// for nobody's in a folder of theirs. The third user reads each output file; anyone else cannot.
	if (std::system(("setfacl -d -m o::--- " + quote(folder.string()) + " 2>/dev/null && setfacl -k " + quote(folder.string())).c_str()) !=
	    0)
		GTEST_SKIP() << "no access lists here";
	fs::copy_file(example("phantom.mha"), path("scan.mha"));
	std::ofstream(path("scans.txt")) << "#image\n" << path("scan.mha") << "\n";
	std::ofstream(path("scans.yaml")) << "loaders_configuration:\n  - datalist:\n      path: " << path("scans.txt") << "\n";
	const std::string third = "setpriv --reuid=" + std::to_string(kStranger) + " --regid=" + std::to_string(kStranger) + " --clear-groups ";
	const std::string fourth = "setpriv --reuid=4322 --regid=4322 --clear-groups ";
	const struct
	{
		std::string runner; ///< the words that run a command as the runner
		uid_t owner;        ///< the runner, who owns the folder
		std::string umask;
	} cases[] = {
	    {"", 0, "022"},
	    {"", 0, "077"},
	    {kAsNobody, kNobody, "022"},
	};
	auto acl = [&](const std::string& file) { return runLine("getfacl -c " + quote(file) + " 2>/dev/null").out; };
	for (const auto& c : cases)
	{
		const std::string dir = "acl-" + std::to_string(c.owner) + "-" + c.umask;
		SCOPED_TRACE(dir);
		make({dir, c.owner, c.owner == 0 ? gid_t(0) : gid_t(65534), 0755});
		ASSERT_EQ(std::system(("setfacl -d -m u:" + std::to_string(kStranger) + ":rwx,o::--- " + quote(path(dir))).c_str()), 0);
		const std::string qvhost = c.owner == 0 ? std::string(QVHOST_EXE) : SharedQvHost::instance().executable;
		auto asRunner = [&](const std::string& line)
		{
			const Result r = runLine(c.runner + "sh -c " + quote("umask " + c.umask + " && cd " + quote(folder.string()) + " && " + line));
			EXPECT_EQ(r.status, 0) << line << ": " << r.err;
		};
		asRunner("touch " + quote(dir + "/touched") + " && mkdir " + quote(dir + "/made"));
		const std::string file = acl(path(dir + "/touched")), made = acl(path(dir + "/made"));
		ASSERT_NE(file.find("user:" + std::to_string(kStranger) + ":rwx\t#effective:rw-\n"), std::string::npos) << file;
		ASSERT_NE(file.find("mask::rw-\nother::---\n"), std::string::npos) << file;
		for (const std::string out : {"a.mha", "x.mhd", "n.nii.gz", "it.qvx"})
			asRunner(quote(qvhost) + " convert scan.mha " + quote(dir + "/" + out));
		asRunner(quote(qvhost) + " run-pipeline scans.yaml --out " + quote(dir + "/items") + " --limit 1");
		for (const std::string out : {"a.mha", "x.mhd", "x.raw", "n.nii.gz", "it.qvx", "items/0.qvx"})
		{
			const std::string at = path(dir + "/" + out);
			EXPECT_EQ(acl(at), file) << out;
			EXPECT_EQ(statOf(at).st_mode & 07777, statOf(path(dir + "/touched")).st_mode & 07777) << out;
			EXPECT_EQ(statOf(at).st_uid, c.owner) << out;
			EXPECT_EQ(std::system((third + "cat " + quote(at) + " >/dev/null 2>&1").c_str()), 0) << out;
			EXPECT_NE(std::system((fourth + "cat " + quote(at) + " >/dev/null 2>&1").c_str()), 0) << out;
		}
		EXPECT_EQ(acl(path(dir + "/items")), made);
		EXPECT_EQ(statOf(path(dir + "/items")).st_mode & 07777, statOf(path(dir + "/made")).st_mode & 07777);
	}
}

TEST_F(QvHostSharedFolders, OutputsInASetgidFolderTakeItsGroupForUsersOfItAndUsersOutsideIt)
{
	// A team's folder anyone may write (2777) of a group the user nobody is not of, and nobody's runs under the umask
	// 007, as a member of that group and outside it: every output (a file, a header and its pixels, a folder of items and
	// the items) takes the group touch gives there, and the folder the bit mkdir gives, new or written again.
	constexpr gid_t kTeam = 4323;
	fs::copy_file(example("phantom.mha"), path("scan.mha"));
	ASSERT_EQ(::chmod(path("scan.mha").c_str(), 0644), 0);
	std::ofstream(path("scans.txt")) << "#image\n" << path("scan.mha") << "\n";
	std::ofstream(path("scans.yaml")) << "loaders_configuration:\n  - datalist:\n      path: " << path("scans.txt") << "\n";
	const struct
	{
		std::string name;
		std::string runner;
	} cases[] = {
	    {"member", "env -u LD_PRELOAD setpriv --reuid=65534 --regid=65534 --groups=" + std::to_string(kTeam) + " "},
	    {"outsider", kAsNobody},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		make({c.name, 0, kTeam, 02777});
		auto asRunner = [&](const std::string& line)
		{
			const Result r = runLine(c.runner + "sh -c " + quote("umask 007 && cd " + quote(folder.string()) + " && " + line));
			EXPECT_EQ(r.status, 0) << line << ": " << r.err;
		};
		asRunner("touch " + quote(c.name + "/touched") + " && mkdir " + quote(c.name + "/made"));
		const struct stat touched = statOf(path(c.name + "/touched")), made = statOf(path(c.name + "/made"));
		ASSERT_EQ(touched.st_gid, kTeam);
		ASSERT_EQ(made.st_mode & 07777, 02770u);
		const std::string qvhost = quote(SharedQvHost::instance().executable);
		for (const std::string when : {"new", "written again"})
		{
			SCOPED_TRACE(when);
			for (const std::string out : {"r.mha", "x.mhd"})
				asRunner(qvhost + " convert scan.mha " + quote(c.name + "/" + out));
			// An items folder replaces only an empty one: here one the runner closed to the group.
			if (when != "new")
				asRunner("rm " + quote(c.name + "/items/0.qvx") + " && chmod 700 " + quote(c.name + "/items"));
			asRunner(qvhost + " run-pipeline scans.yaml --out " + quote(c.name + "/items") + " --limit 1");
			for (const std::string name : {"r.mha", "x.mhd", "x.raw", "items", "items/0.qvx"})
			{
				const struct stat info = statOf(path(c.name + "/" + name));
				EXPECT_EQ(info.st_gid, touched.st_gid) << name;
				// The one that replaced a folder closed to the group keeps no more of the group's access than that
				// folder gave it, where that leaves the bit (a member's).
				const mode_t expected = name == "items" && when != "new" && c.name == "member"
				                            ? 02700
				                            : (S_ISDIR(info.st_mode) ? made : touched).st_mode & 07777;
				EXPECT_EQ(info.st_mode & 07777, expected) << name;
			}
		}
	}
}

TEST_F(QvHostSharedFolders, AHeaderThisUserMayNotReadIsSaidToBeUnreadable)
{
	// Root wrote x.mhd with the umask 077 into a folder anyone may write; another user's run to that name cannot tell
	// whether the header names x.raw. It is refused, saying so, and nothing there changes.
	make(Folder{"o", 0, 0, 0777});
	ASSERT_EQ(runPrivately({"convert", path("a.mha"), path("o/x.mhd")}).status, 0);
	const std::string header = readFile(path("o/x.mhd")), pixels = readFile(path("o/x.raw"));
	const Result r = runAsAnotherUser({"convert", path("a.mha"), path("o/x.mhd")});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "qvhost: cannot write '" + path("o/x.mhd") + "': its pixels would go to '" + path("o/x.raw") + "', and the header '" +
	                     path("o/x.mhd") + "', a file of user " + userNamed(0) + ", cannot be read by this user, so whether it names '" +
	                     path("o/x.raw") + "' is unknown; nothing was replaced\n");
	EXPECT_EQ(readFile(path("o/x.mhd")), header);
	EXPECT_EQ(readFile(path("o/x.raw")), pixels);
	std::vector<std::string> names;
	for (const auto& e : fs::directory_iterator(path("o")))
		names.push_back(e.path().filename().string());
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{"x.mhd", "x.raw"}));
}
