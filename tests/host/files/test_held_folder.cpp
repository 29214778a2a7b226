// A folder a run writes into is held from its check to its moves: opened along its path without following a link that
// someone else could have put there, and known for moved once its path leads elsewhere, whatever was put at its name.
#include "host/files/Staging.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Quorvane::Staging;

namespace
{
	constexpr uid_t kNobody = 65534;

	/// A fresh folder of the temporary directory, open to all to read, removed with what it holds.
	struct Scratch
	{
		Scratch()
		    : root(fs::temp_directory_path() /
		           ("held-folder-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name()))
		{
			fs::remove_all(root);
			fs::create_directories(root);
		}
		~Scratch() { fs::remove_all(root); }
		fs::path root;
	};

	FileId idAt(const fs::path& path)
	{
		struct stat info = {};
		return ::stat(path.c_str(), &info) == 0 ? idOf(info) : FileId{};
	}
} // namespace

TEST(HeldFolder, ItsPathIsWalkedFollowingOnlyLinksNoOneElseCouldHavePut)
{
	const Scratch s;
	const fs::path& r = s.root;
	fs::create_directories(r / "real/out");
	fs::create_directory(r / "shared");
	fs::create_directory(r / "own");
	::chmod((r / "shared").c_str(), 0777);
	std::ofstream(r / "real/file") << "a file";
	fs::create_symlink("../real", r / "shared/mine");
	fs::create_symlink(r / "real", r / "own/absolute");
	fs::create_symlink("absolute", r / "own/chain");
	fs::create_symlink("loop", r / "own/loop");
	const bool root = ::geteuid() == 0;
	if (root)
	{
		// Another user's links: in a folder anyone may write, and copied into one no one else may change.
		fs::create_symlink(r / "real", r / "shared/theirs");
		fs::create_symlink(r / "real", r / "own/theirs");
		ASSERT_EQ(::lchown((r / "shared/theirs").c_str(), kNobody, kNobody), 0);
		ASSERT_EQ(::lchown((r / "own/theirs").c_str(), kNobody, kNobody), 0);
	}
	const struct
	{
		std::string path;
		std::string lands;  ///< the folder held, of the scratch folder; empty where it is refused
		std::string reason; ///< why not
		bool asRoot = false;
	} cases[] = {
	    {"real/out", "real/out", ""},
	    {"real/./out/", "real/out", ""},
	    {"shared/mine/out", "real/out", ""},
	    // ".." after a link is taken from where the link led, as the system takes it.
	    {"shared/mine/../real/out", "real/out", ""},
	    {"own/chain/out", "real/out", ""},
	    {"own/theirs/out", "real/out", "", true},
	    {"shared/theirs/out", "",
	     "it leads through the link '" + (r / "shared/theirs").string() + "' that belongs to user 'nobody' (65534), in '" +
	         (r / "shared").string() + "', a folder anyone may write; such a link is followed only when it belongs to the user of the run",
	     true},
	    {"missing/out", "", "the folder '" + (r / "missing/out").string() + "' does not exist"},
	    {"real/file/out", "", "the folder '" + (r / "real/file/out").string() + "' does not exist"},
	    {"own/loop", "", "the folder '" + (r / "own/loop").string() + "' cannot be opened: Too many levels of symbolic links"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.path);
		if (c.asRoot && !root)
			continue;
		std::string why;
		const std::optional<HeldFolder> held = HeldFolder::open((r / c.path).string(), &why);
		if (c.lands.empty())
		{
			EXPECT_FALSE(held);
			EXPECT_EQ(why, c.reason);
			continue;
		}
		ASSERT_TRUE(held) << why;
		EXPECT_EQ(held->id(), idAt(r / c.lands));
		EXPECT_EQ(held->moved(), std::nullopt);
	}

	// A relative path is walked from the working folder.
	const fs::path was = fs::current_path();
	fs::current_path(r / "shared");
	const std::optional<HeldFolder> relative = HeldFolder::open("mine/out");
	fs::current_path(was);
	ASSERT_TRUE(relative);
	EXPECT_EQ(relative->id(), idAt(r / "real/out"));
}

TEST(HeldFolder, AFolderRenamedAwayAndReplacedByALinkTakesTheFilesAndFailsTheMovesNamingWhereItWent)
{
	// The folder is held, then renamed away and a link to another folder put at its name, as another user who may write
	// the folder it lies in could: the staging folder made afterwards lies in the folder held, the moves fail before
	// anything moves, saying where it went, and nothing reaches the folder the link names.
	const Scratch s;
	const fs::path out = s.root / "out", moved = s.root / "moved", elsewhere = s.root / "elsewhere";
	fs::create_directory(out);
	fs::create_directory(elsewhere);
	std::ofstream(elsewhere / "res.txt") << "kept";
	std::optional<HeldFolder> held = HeldFolder::open(out.string());
	ASSERT_TRUE(held);
	fs::rename(out, moved);
	fs::create_symlink(elsewhere, out);
	const std::string reason = "the folder '" + out.string() +
	                           "' was renamed or replaced while the run worked: the folder this run checked is now '" +
	                           fs::canonical(moved).string() + "', and '" + out.string() + "' is no longer it";
	EXPECT_EQ(held->moved(), reason);
	{
		std::string why;
		const std::unique_ptr<Area> area = Area::create(*held, &why);
		ASSERT_TRUE(area) << why;
		size_t staged = 0;
		for (const auto& e : fs::directory_iterator(moved))
			staged += e.path().filename().string().rfind(".qvhost-", 0) == 0;
		EXPECT_EQ(staged, 1u);
		std::ofstream(fs::path(area->path()) / "res.txt") << "new";
		std::string error;
		EXPECT_FALSE(moveIntoPlace({{area.get(), "res.txt", (out / "res.txt").string()}}, &error));
		EXPECT_EQ(error, "cannot write '" + (out / "res.txt").string() + "': " + reason + "; nothing was replaced");
	}
	EXPECT_TRUE(fs::is_empty(moved));
	EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
	std::ifstream kept(elsewhere / "res.txt");
	std::string text;
	kept >> text;
	EXPECT_EQ(text, "kept");

	// Gone altogether: said so.
	fs::remove(moved);
	EXPECT_EQ(held->moved(), "the folder '" + out.string() + "' was removed or replaced while the run worked, and '" + out.string() +
	                             "' is no longer the folder this run checked");
}
