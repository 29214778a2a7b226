// What a run takes into its staging folder and removes: only what it made or recorded, known by identity, whatever
// another user who can write the output folder renames into the way of its moves.
#include "QvHostFixture.h"

#include <sys/stat.h>

namespace
{
	/// The environment that has the preloaded library (tests/preload) run the command as the Nth move begins.
	std::string commandAtMove(int move, const std::string& command)
	{
		return withPreload({{"QV_COMMAND_AT_MOVE", std::to_string(move) + ":" + command}});
	}

	/// A shell line that runs the commands in the folder, as the user the words name ("" for this one).
	std::string inFolderAs(const std::string& user, const fs::path& folder, const std::string& commands)
	{
		return user + "sh -c " + quote("cd " + quote(folder.string()) + " && " + commands);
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
		EXPECT_EQ(stagingFoldersIn(path("s777")), std::vector<std::string>{});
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
	EXPECT_EQ(stagingFoldersIn(path("s777/moved")), std::vector<std::string>{});
}

TEST_F(QvHost, AnUndoTakesBackOnlyTheFileItLandedAndKeepsWhatItCannotPutBack)
{
	// x.mhd and x.raw are written over an older set (or none) into a folder anyone may write, without the sticky bit, and
	// the set is undone after x.mhd moved: by the next run, after a hard stop and x.raw changed by another user, or by
	// the run itself, whose move of x.raw fails. As the undo takes x.mhd back, that user moves it away and renames a
	// private folder onto its name: the runner's, or one of that user's own, which only root could take. The undo takes
	// back only the file it landed: the folder goes back whole, and what x.mhd replaced is kept in the staging folder,
	// named, which no later run removes.
	const std::string other = asAnotherUser();
	if (other.empty())
		GTEST_SKIP() << whyNotAsAnotherUser();
	const struct
	{
		std::string what;
		bool stopped; ///< undone by the next run after a hard stop, else by the run whose move failed
		bool oldSet;  ///< whether an older set is there, which the undo puts back
		bool theirs;  ///< whether the folder renamed onto x.mhd is the other user's, else the runner's
	} cases[] = {
	    {"the next run's undo, the runner's folder", true, true, false},
	    {"the next run's undo, the other user's folder", true, true, true},
	    {"the next run's undo of a file the stopped run added", true, false, false},
	    {"the undo of the run whose move failed", false, true, false},
	    {"the undo of the run whose move failed, the other user's folder", false, true, true},
	};
	const fs::path s = folder / "s777";
	const std::string header = (s / "x.mhd").string(), pixels = (s / "x.raw").string();
	const std::vector<std::string> newSet = {"convert", example("labels/prediction.mha"), header};
	const std::string swap = "mv x.mhd moved.mhd && mv project x.mhd";
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		fs::remove_all(s);
		fs::create_directory(s);
		::chmod(s.c_str(), 0777);
		if (c.oldSet)
		{
			ASSERT_EQ(run({"convert", example("phantom.mha"), header}).status, 0);
		}
		const std::string oldHeader = c.oldSet ? readFile(header) : "";
		fs::create_directories(s / "project" / "notes");
		std::ofstream(s / "project" / "plan.txt") << "the plan";
		std::ofstream(s / "project" / "notes" / "a.txt") << "a note";
		if (c.theirs)
		{
			ASSERT_EQ(std::system(("chown -R 65534:65534 " + quote((s / "project").string())).c_str()), 0);
		}
		::chmod((s / "project").c_str(), 0700);

		Result r;
		if (c.stopped)
		{
			EXPECT_NE(run(newSet, withPreload({{"QV_SIGNAL_AT_MOVE", "2:9"}})).status, 0);
			// x.raw changes: that user puts a file of their own in its place.
			ASSERT_EQ(std::system(inFolderAs(other, s, "rm -f x.raw && echo theirs > x.raw").c_str()), 0);
			r = run({"convert", example("phantom.mha"), (s / "unrelated.mha").string()},
			        withPreload({{"QV_COMMAND_AT_TAKE", "1:" + inFolderAs(other, s, swap)}}));
			ASSERT_EQ(r.status, 0) << r.err;
		}
		else
		{
			r = run(newSet, withPreload({{"QV_FAILING_RENAME", "x.raw"}, {"QV_COMMAND_AT_TAKE", "1:" + inFolderAs(other, s, swap)}}));
			EXPECT_EQ(r.status, 1);
		}
		// The folder is whole where that user put it, and the file the run landed where that user moved it.
		EXPECT_EQ(readFile(s / "x.mhd" / "plan.txt"), "the plan");
		EXPECT_EQ(readFile(s / "x.mhd" / "notes" / "a.txt"), "a note");
		EXPECT_TRUE(fs::is_regular_file(s / "moved.mhd"));
		const std::vector<std::string> staging = stagingFoldersIn(s);
		std::string kept;
		if (c.oldSet)
		{
			ASSERT_EQ(staging.size(), 1u);
			kept = (s / staging.front() / "x.mhd").string();
			EXPECT_EQ(readFile(kept), oldHeader);
		}
		else
		{
			EXPECT_EQ(staging, std::vector<std::string>{});
		}
		if (c.stopped)
		{
			EXPECT_EQ(r.err, "qvhost: warning: '" + pixels +
			                     "' changed after a run was stopped while it moved its files into place; it is left as it is\n"
			                     "qvhost: warning: '" +
			                     header + "' changed after a run was stopped while it moved its files into place; it is left as it is" +
			                     (c.oldSet ? ", and the file it replaced is kept in '" + kept + "'" : std::string()) + "\n");
		}
		else
		{
			EXPECT_EQ(r.err, "qvhost: cannot write '" + pixels + "': Input/output error; '" + header +
			                     "' changed while this run moved its files into place, so it is left as it is, and the file it replaced is "
			                     "kept in '" +
			                     kept + "'; nothing else was replaced\n");
		}
		// Kept as it is: no later run takes it for a staging folder of its own.
		const Result later = run({"convert", example("phantom.mha"), (s / "later.mha").string()});
		EXPECT_EQ(later.status, 0);
		EXPECT_EQ(later.err, "");
		EXPECT_EQ(stagingFoldersIn(s), staging);
		if (!kept.empty())
		{
			EXPECT_EQ(readFile(kept), oldHeader);
		}
	}
}

TEST_F(QvHost, ALandedFileChangedBeforeTheUndoOfAFailedRunKeepsWhatItReplaced)
{
	// A run replaces x.mhd and then fails to move x.raw; before it undoes its move, the landed x.mhd changes: another
	// user who may write the folder puts a file of their own in its place, or a process of the runner's changes its
	// mode, gives it an access list (which leaves its mode, size and times of writing as they were: only its change
	// time tells) or writes it again; and the same where names cannot be swapped (a second link keeps the replaced
	// file). x.mhd is left as it is, and the runner's previous x.mhd is kept in the staging folder, named, never removed
	// unmentioned.
	const std::string other = asAnotherUser();
	const fs::path s = folder / "s777";
	const std::string header = (s / "x.mhd").string();
	const struct
	{
		std::string what;
		std::string change; ///< what is done to x.mhd in the folder as x.raw's move begins
		bool asOther;       ///< done by the other user, else by the runner
		bool noSwaps;       ///< whether the file system seems one that cannot swap two names
	} cases[] = {
	    {"replaced by the other user", "rm -f x.mhd && echo theirs > x.mhd", true, false},
	    {"its mode changed by the runner", "chmod 600 x.mhd", false, false},
	    {"written again by the runner", "cat x.mhd > copy && cat copy > x.mhd && rm copy", false, false},
	    {"given an access list by the runner", "setfacl -m u:nobody:- x.mhd", false, false},
	    {"given an access list by the runner, no swaps", "setfacl -m u:nobody:- x.mhd", false, true},
	    {"replaced by the other user, no swaps", "rm -f x.mhd && echo theirs > x.mhd", true, true},
	    {"its mode changed by the runner, no swaps", "chmod 600 x.mhd", false, true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		if (c.asOther && other.empty())
		{
			std::printf("skipped: %s: %s\n", c.what.c_str(), whyNotAsAnotherUser().c_str());
			continue;
		}
		fs::remove_all(s);
		fs::create_directory(s);
		::chmod(s.c_str(), 0777);
		ASSERT_EQ(run({"convert", example("phantom.mha"), header}).status, 0);
		if (c.change.rfind("setfacl", 0) == 0 &&
		    std::system(inFolderAs("", s, "touch probe && setfacl -m u:nobody:- probe 2>/dev/null && rm probe").c_str()) != 0)
		{
			std::printf("skipped: %s: no access lists here\n", c.what.c_str());
			continue;
		}
		const std::string oldHeader = readFile(header);
		const Result r = run({"convert", example("labels/prediction.mha"), header},
		                     withPreload({{"QV_FAILING_RENAME", "x.raw"},
		                                  {"QV_COMMAND_AT_MOVE", "2:" + inFolderAs(c.asOther ? other : "", s, c.change)},
		                                  {"QV_NO_RENAME_FLAGS", c.noSwaps ? "1" : ""}}));
		EXPECT_EQ(r.status, 1);
		const std::vector<std::string> staging = stagingFoldersIn(s);
		ASSERT_EQ(staging.size(), 1u);
		const std::string kept = (s / staging.front() / "x.mhd").string();
		EXPECT_EQ(r.err,
		          "qvhost: cannot write '" + (s / "x.raw").string() + "': Input/output error; '" + header +
		              "' changed while this run moved its files into place, so it is left as it is, and the file it replaced is kept in '" +
		              kept + "'; nothing else was replaced\n");
		EXPECT_EQ(readFile(kept), oldHeader);
		EXPECT_NE(readFile(header), oldHeader);
		const Result later = run({"convert", example("phantom.mha"), (s / "later.mha").string()});
		EXPECT_EQ(later.err, "");
		EXPECT_EQ(readFile(kept), oldHeader);
	}
}

TEST_F(QvHost, ASwapBackOfWhatAMoveTookByMistakeChecksWhatItBrings)
{
	// Between the last check of x.mhd and its move, another user who may write the folder renames the runner's private
	// folder onto its name; the move takes it and swaps it back at once. As it swaps back, that user empties the name
	// (moves away the new x.mhd the move put there), or empties it and puts a folder of their own there. The runner's
	// folder goes back under its name all the same, and whatever then came into the staging folder is kept there,
	// named, never removed.
	const std::string other = asAnotherUser();
	if (other.empty())
		GTEST_SKIP() << whyNotAsAnotherUser();
	const fs::path s = folder / "s777";
	const std::string header = (s / "x.mhd").string();
	const struct
	{
		std::string what;
		std::string atSwapBack;
		bool keeps; ///< whether the other user's folder comes into the staging folder and stays there
	} cases[] = {
	    {"the name emptied", "mv x.mhd taken.mhd", false},
	    {"the name emptied and taken again", "mv x.mhd taken.mhd && mkdir x.mhd && echo theirs > x.mhd/t.txt", true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		fs::remove_all(s);
		fs::create_directory(s);
		::chmod(s.c_str(), 0777);
		ASSERT_EQ(run({"convert", example("phantom.mha"), header}).status, 0);
		fs::create_directory(s / "project");
		std::ofstream(s / "project" / "plan.txt") << "the plan";
		::chmod((s / "project").c_str(), 0700);
		const std::string commands =
		    "1:" + inFolderAs(other, s, "rm -f x.mhd && mv project x.mhd") + "\n2:" + inFolderAs(other, s, c.atSwapBack);
		const Result r = run({"convert", example("labels/prediction.mha"), header}, withPreload({{"QV_COMMAND_AT_MOVE", commands}}));
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(readFile(s / "x.mhd" / "plan.txt"), "the plan");
		const std::vector<std::string> staging = stagingFoldersIn(s);
		if (!c.keeps)
		{
			EXPECT_EQ(r.err,
			          "qvhost: cannot write '" + header + "': '" + header +
			              "' is not the file this run checked: a folder was put in its place meanwhile, which is left there as it is; "
			              "nothing was replaced\n");
			EXPECT_EQ(staging, std::vector<std::string>{});
			continue;
		}
		ASSERT_EQ(staging.size(), 1u);
		const fs::path kept = s / staging.front() / "x.mhd";
		EXPECT_EQ(r.err,
		          "qvhost: cannot write '" + header + "': '" + header +
		              "' is not the file this run checked: something else was put in its place meanwhile, and again as that went back: "
		              "a folder, which cannot go back as its name is taken, is kept in '" +
		              kept.string() + "'; nothing was replaced\n");
		EXPECT_EQ(readFile(kept / "t.txt"), "theirs\n");
		const Result later = run({"convert", example("phantom.mha"), (s / "later.mha").string()});
		EXPECT_EQ(later.err, "");
		EXPECT_EQ(readFile(kept / "t.txt"), "theirs\n");
	}
}

TEST_F(QvHost, AStagingFolderRenamedAwayIsNamedWhereItWent)
{
	// Another user who may write the folder renames the run's staging folder away, and may rename an empty folder of
	// the runner's onto its name: as the run makes it, or after the last check of a run that succeeds, as its clean-up
	// begins, or as the clean-up, having found the staging folder under its name, moves that name to remove it. The run
	// names it, and where it went where it knows; the runner's folder is left where that user put it.
	const std::string other = asAnotherUser();
	if (other.empty())
		GTEST_SKIP() << whyNotAsAnotherUser();
	const fs::path s = folder / "s777";
	const std::string result = (s / "res.mha").string();
	for (const bool replaced : {true, false})
		for (const std::string setting : {"QV_COMMAND_AFTER_MKDIR", "QV_COMMAND_AT_REMOVAL", "QV_COMMAND_AT_STAGING_RENAME"})
		{
			SCOPED_TRACE(setting + (replaced ? ", replaced" : ", only renamed away"));
			fs::remove_all(s);
			fs::create_directory(s);
			::chmod(s.c_str(), 0777);
			fs::create_directory(s / "empty");
			struct stat empty;
			ASSERT_EQ(::stat((s / "empty").c_str(), &empty), 0);
			const std::string swap =
			    std::string("for d in .qvhost-??????; do mv \"$d\" stolen") + (replaced ? " && mv empty \"$d\"" : "") + "; done";
			const Result r = run({"convert", example("phantom.mha"), result}, withPreload({{setting, "1:" + inFolderAs(other, s, swap)}}));
			const std::vector<std::string> staging = stagingFoldersIn(s);
			ASSERT_EQ(staging.size(), replaced ? 1u : 0u);
			if (replaced)
			{
				// The runner's folder, where that user put it.
				struct stat there;
				ASSERT_EQ(::stat((s / staging.front()).c_str(), &there), 0);
				EXPECT_EQ(there.st_ino, empty.st_ino);
			}
			EXPECT_TRUE(fs::is_empty(s / "stolen"));
			// The staging folder's name the message gives (before `end`): the one now the runner's folder, if any.
			auto named = [&](const std::string& end)
			{
				const std::string said = r.err.substr(0, r.err.find(end));
				const std::string name = said.substr(said.rfind('/') + 1);
				EXPECT_EQ(name.rfind(".qvhost-", 0), 0u) << r.err;
				return replaced ? staging.front() : name;
			};
			if (std::string(setting) == "QV_COMMAND_AFTER_MKDIR")
			{
				EXPECT_EQ(r.status, 1);
				const std::string name = named("', which this run had just made");
				EXPECT_EQ(r.err, "qvhost: cannot write '" + result + "': cannot create a staging folder in '" + s.string() + "': '" +
				                     (s / name).string() + "', which this run had just made, was renamed away" +
				                     (replaced ? " and something else was put in its place" : ", and is left wherever it was put, empty") +
				                     "\n");
				EXPECT_FALSE(fs::exists(result));
				continue;
			}
			EXPECT_EQ(r.status, 0) << r.err;
			const std::string name = named("', the staging folder of this run");
			EXPECT_EQ(r.err, "qvhost: warning: '" + (s / name).string() + "', the staging folder of this run, was renamed to '" +
			                     fs::canonical(s / "stolen").string() + "' while the run used it; it is left there, emptied\n");
			EXPECT_TRUE(fs::is_regular_file(result));
		}
}

TEST_F(QvHost, AFolderOfAnotherUsersPutAtATargetIsNamedWhereTheRunnerMayNotTakeIt)
{
	// A team folder, set-group-ID, of a user who is not root (the runner, a third user the system need not know) that a
	// second user of its group may write. As the run's first move begins, that user removes x.mhd and makes a folder of
	// their own in its place, which the runner may not move into another folder (only a folder's owner may): the swap
	// of names is refused. The run says what was put there, as where the swap could be made, not that it lacks a
	// permission. The runner cannot act as that user, so a process of root's does, when the run asks it to.
	if (const std::string why = whyNotAsAnotherUserRunsQvhost(); !why.empty())
		GTEST_SKIP() << why;
	const std::string runner = "setpriv --reuid=4242 --regid=4242 --clear-groups ";
	// The inputs, where the runner may read them (the examples lie in the checkout, which may be closed to others).
	for (const std::string name : {"phantom.mha", "labels/prediction.mha"})
		fs::copy_file(example(name), path(fs::path(name).filename().string()));
	const std::string member = "setpriv --reuid=65534 --regid=65534 --groups=4242 ";
	const fs::path team = folder / "team";
	fs::create_directory(team);
	ASSERT_EQ(::chown(team.c_str(), 4242, 4242), 0);
	ASSERT_EQ(::chmod(team.c_str(), 02775), 0);
	const std::string header = (team / "x.mhd").string();
	auto asRunner = [&](const std::string& input, const std::string& environment)
	{
		return runLine(environment + " " + runner + quote(SharedQvHost::instance().executable) + " convert " + quote(input) + " " +
		               quote(header));
	};
	ASSERT_EQ(asRunner(path("phantom.mha"), "").status, 0);
	const std::string oldPixels = readFile(team / "x.raw");

	const std::string request = path("request"), done = path("done");
	for (const std::string& fifo : {request, done})
	{
		ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
		ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);
	}
	const std::string act = inFolderAs(member, team, "rm -f x.mhd && mkdir x.mhd");
	ASSERT_EQ(
	    std::system(("timeout 300 sh -c " + quote("read _ < " + quote(request) + "; " + act + "; echo > " + quote(done)) + " &").c_str()),
	    0);
	const Result r =
	    asRunner(path("prediction.mha"), withPreload({{"QV_COMMAND_AT_MOVE", "1:echo > " + quote(request) + " && read _ < " + quote(done)}},
	                                                 SharedQvHost::instance().preloadLibrary));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err,
	          "qvhost: cannot write '" + header + "': '" + header +
	              "' is not the file this run checked: a folder was put in its place meanwhile, which is left there as it is; nothing "
	              "was replaced\n");
	struct stat put;
	ASSERT_EQ(::stat(header.c_str(), &put), 0);
	EXPECT_TRUE(S_ISDIR(put.st_mode) && put.st_uid == 65534);
	EXPECT_EQ(readFile(team / "x.raw"), oldPixels);
	EXPECT_EQ(stagingFoldersIn(team), std::vector<std::string>{});
}

TEST_F(QvHost, ARecoveryWhoseMoveMeetsAFolderPutsItBackAndUndoesTheSet)
{
	// A run is killed outright after x.mhd moved over an older set, in a folder anyone may write; as the next run
	// finishes the set, another user removes x.raw and renames the runner's private folder onto its name. The recovery's
	// move puts the folder back at once, whole, undoes the set, and says so once; the old set is not said to be whole,
	// as the old x.raw is gone.
	const std::string other = asAnotherUser();
	if (other.empty())
		GTEST_SKIP() << whyNotAsAnotherUser();
	const fs::path s = folder / "s777";
	fs::create_directory(s);
	::chmod(s.c_str(), 0777);
	const std::string header = (s / "x.mhd").string(), pixels = (s / "x.raw").string();
	ASSERT_EQ(run({"convert", example("phantom.mha"), header}).status, 0);
	const std::string oldHeader = readFile(header);
	EXPECT_NE(run({"convert", example("labels/prediction.mha"), header}, withPreload({{"QV_SIGNAL_AT_MOVE", "2:9"}})).status, 0);
	fs::create_directory(s / "project");
	std::ofstream(s / "project" / "plan.txt") << "the plan";
	::chmod((s / "project").c_str(), 0700);

	const Result r = run({"convert", example("phantom.mha"), (s / "unrelated.mha").string()},
	                     withPreload({{"QV_COMMAND_AT_MOVE", "1:" + inFolderAs(other, s, "rm -f x.raw && mv project x.raw")}}));
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "qvhost: warning: a run was stopped before all its files had moved into '" + s.string() +
	                     "', and its set cannot be finished: '" + pixels +
	                     "' cannot be replaced (something else was put in its place meanwhile, which is left there); 1 file of the set is "
	                     "put back\n");
	EXPECT_EQ(readFile(s / "x.raw" / "plan.txt"), "the plan");
	EXPECT_EQ(readFile(header), oldHeader);
	EXPECT_EQ(stagingFoldersIn(s), std::vector<std::string>{});
}
