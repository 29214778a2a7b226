// What a run takes into its staging folder and removes: only what it made or recorded, known by identity, whatever
// another user who can write the output folder renames into the way of its moves.
#include "QvHostFixture.h"

#include <sys/stat.h>

namespace
{
	/// The environment that has the preloaded library (tests/preload) run the command as the Nth move begins.
	std::string commandAtMove(int move, const std::string& command)
	{
		return std::string("LD_PRELOAD=") + QV_FAILING_RENAME_LIBRARY +
		       " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 " +
		       "QV_COMMAND_AT_MOVE=" + quote(std::to_string(move) + ":" + command);
	}

	/// Whether a name in the folder is a staging folder's.
	bool holdsStaging(const fs::path& folder)
	{
		for (const auto& e : fs::directory_iterator(folder))
			if (e.path().filename().string().rfind(".qvhost-", 0) == 0)
				return true;
		return false;
	}
} // namespace

TEST_F(QvHost, AFolderRenamedOntoATargetBeforeItsMoveIsPutBackWholeAndNamed)
{
	// A folder anyone may write, without the sticky bit, holds the runner's private folder `results`. Between the last
	// check of a target and its move, another user removes the target (which that folder lets anyone do) and renames
	// `results` onto its name: a swap of names would take `results` into the staging folder, whose clean-up would
	// remove what that user could never remove. It goes back under the name it was given, and the run fails naming it.
	const std::string other = asAnotherUser();
	if (other.empty())
		GTEST_SKIP() << whyNotAsAnotherUser();
	std::ofstream(path("flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
	const struct
	{
		std::string name;
		std::vector<std::string> args;
		std::string target; ///< what `results` is renamed onto
		int move;           ///< as which move begins
		std::string clear;  ///< how that user empties the target's name
	} cases[] = {
	    {"a file", {"convert", example("phantom.mha"), path("s777/res.mha")}, "res.mha", 1, "rm -f"},
	    {"the companion of a header",
	     {"run-sequence", path("flip.yaml"), "--field", "image=" + example("phantom.mha"), "--out", "image=" + path("s777/x.mhd")},
	     "x.raw",
	     2,
	     "rm -f"},
	    {"an empty folder of items",
	     {"run-pipeline", example("pipeline.yaml"), "--out", path("s777/items"), "--limit", "1"},
	     "items",
	     1,
	     "rmdir"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		fs::remove_all(path("s777"));
		fs::create_directory(path("s777"));
		::chmod(path("s777").c_str(), 0777);
		const std::string target = path("s777/" + c.target);
		// What the run replaces is there before it: an earlier run's output, or an empty folder for the items.
		if (c.clear == "rmdir")
			fs::create_directory(target);
		else
			ASSERT_EQ(run(c.args).status, 0);
		fs::create_directory(path("s777/results"));
		std::ofstream(path("s777/results/kept.txt")) << "the runner's results";
		::chmod(path("s777/results").c_str(), 0700);
		const std::string act =
		    other + "sh -c " + quote(c.clear + " " + quote(target) + " && mv " + quote(path("s777/results")) + " " + quote(target));

		const Result r = run(c.args, commandAtMove(c.move, act));
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_NE(r.err.find("'" + target +
		                     "' is not the file this run checked: a folder was put in its place meanwhile, which is left there as it is"),
		          std::string::npos)
		    << r.err;
		EXPECT_EQ(r.out.find("wrote"), std::string::npos) << r.out;
		// The folder is whole where that user put it, and nothing of the run is left.
		EXPECT_EQ(readFile(target + "/kept.txt"), "the runner's results");
		EXPECT_FALSE(holdsStaging(path("s777")));
		if (c.move == 1)
		{
			EXPECT_NE(r.err.find("; nothing was replaced"), std::string::npos) << r.err;
		}
	}
}

TEST_F(QvHost, AnOutputFolderRenamedAwayDuringTheMovesIsNamedWithWhereTheFilesAre)
{
	// The output folder lies in a folder another user may write: as the moves begin, that user renames it away and puts
	// a link to a folder of theirs in its place. The files land in the folder renamed (the moves go by its descriptor);
	// the run says so, and where it is, instead of naming the path that now leads elsewhere.
	const std::string other = asAnotherUser();
	if (other.empty())
		GTEST_SKIP() << whyNotAsAnotherUser();
	fs::create_directory(path("s777"));
	::chmod(path("s777").c_str(), 0777);
	fs::create_directory(path("s777/out"));
	fs::create_directory(path("s777/theirs"));
	::chmod(path("s777/theirs").c_str(), 0777);
	const std::string act =
	    other + "sh -c " +
	    quote("mv " + quote(path("s777/out")) + " " + quote(path("s777/moved")) + " && ln -s theirs " + quote(path("s777/out")));

	const Result r = run({"convert", example("phantom.mha"), path("s777/out/res.mha")}, commandAtMove(1, act));
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_NE(r.err.find("the folder '" + path("s777/out") + "' was renamed while the run moved its files into it, and '" +
	                     path("s777/out") + "' is no longer it: the new files are in '" + fs::canonical(path("s777/moved")).string() + "'"),
	          std::string::npos)
	    << r.err;
	EXPECT_TRUE(fs::is_regular_file(path("s777/moved/res.mha")));
	EXPECT_FALSE(fs::exists(path("s777/theirs/res.mha")));
	EXPECT_FALSE(holdsStaging(path("s777/moved")));
}
