// What qvhost does when a disk fills or a file may grow no more: every writer fails with the system's reason, the file
// already there stays as it was and nothing of the run is left behind. Names the file system takes are written and
// read back, whatever their characters or length; one a header could not name its data file by is refused before the
// work; and every line that names a file shows it on one line.
#include "QvHostFixture.h"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <random>

#include <fcntl.h>
#include <sys/mount.h>

namespace
{
	/// A folder where writes fail, and how: a small tmpfs filled to its last byte where the test may mount one, and
	/// always an ordinary folder that qvhost writes into under a file size limit.
	struct Disk
	{
		fs::path folder;
		std::string cause;
		bool limited = false;
	};

	class QvHostFullDisk : public QvHost
	{
	protected:
		void TearDown() override
		{
			if (!m_mount.empty())
				::umount2(m_mount.c_str(), MNT_DETACH);
			QvHost::TearDown();
		}

		/// The disks this machine offers; a tmpfs only where mounting is allowed (root).
		std::vector<Disk> disks()
		{
			std::vector<Disk> out{{folder / "limited", "File too large", true}};
			fs::create_directories(out.back().folder);
			const fs::path full = folder / "full";
			fs::create_directories(full);
			if (::geteuid() == 0 && ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m") == 0)
			{
				m_mount = full.string();
				out.push_back({full, "No space left on device", false});
			}
			return out;
		}

		/// Takes every byte left on the tmpfs.
		static void fill(const fs::path& disk)
		{
			const int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			ASSERT_GE(fd, 0);
			const std::vector<char> block(4096, 1);
			while (::write(fd, block.data(), block.size()) > 0)
			{
			}
			while (::write(fd, block.data(), 1) > 0)
			{
			}
			::close(fd);
		}

		/// qvhost on the disk: under a limit of 4 KiB a file, where writes beyond it fail with EFBIG.
		Result runOn(const Disk& disk, const std::vector<std::string>& args)
		{
			return disk.limited ? runInShell("trap '' XFSZ; ulimit -f 8; exec", args) : run(args);
		}

		static std::vector<std::string> namesIn(const fs::path& dir)
		{
			std::vector<std::string> names;
			for (const auto& e : fs::directory_iterator(dir))
				names.push_back(e.path().filename().string());
			std::sort(names.begin(), names.end());
			return names;
		}

		/// Inputs whose outputs exceed 4 KiB: an 8-bit image of varied values, a grid mesh, a keypoint file.
		void writeInputs()
		{
			std::vector<unsigned char> voxels(32 * 32 * 16);
			std::minstd_rand random(7); // values that do not compress below the limit
			for (unsigned char& v : voxels)
				v = static_cast<unsigned char>(random() >> 8);
			writeBytes("image.mha", "32 32 16", voxels);
			std::ofstream mesh(path("grid.obj"));
			for (int y = 0; y < 30; ++y)
				for (int x = 0; x < 30; ++x)
					mesh << "v " << x << " " << y << " 0\n";
			for (int y = 0; y + 1 < 30; ++y)
				for (int x = 0; x + 1 < 30; ++x)
				{
					const int v = y * 30 + x + 1;
					mesh << "f " << v << " " << v + 1 << " " << v + 31 << "\nf " << v << " " << v + 31 << " " << v + 30 << "\n";
				}
			std::ofstream points(path("points.json"));
			points << "{\"frames\": 1, \"mapping\": {\"0\": 1}, \"landmarks\": [";
			for (int i = 0; i < 300; ++i)
				points << (i ? "," : "") << "{\"coordinates\": {\"worldSpace\": [" << i << ".25, " << 2 * i
				       << ".5, 3]}, \"frame\": 0, \"type\": 0}";
			points << "]}";
			std::ofstream(path("flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
			std::ofstream(path("list.txt")) << "#image\n" << path("image.mha") << "\n";
			std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: " << path("list.txt") << "\n";
		}

		std::string m_mount;
	};

	/// A run writing `name` into a folder, with the arguments that make it write there and, where the message is
	/// the writer's own, its text before the cause.
	struct Write
	{
		std::string name;
		std::function<std::vector<std::string>(const std::string& target)> args;
		std::function<std::string(const std::string& target)> said = nullptr;
	};

	/// `qvhost convert IN OUT` for the OUT of a Write.
	std::function<std::vector<std::string>(const std::string&)> convert(const std::string& in)
	{
		return [in](const std::string& out) { return std::vector<std::string>{"convert", in, out}; };
	}

	/// `qvhost convert --compress IN OUT`.
	std::function<std::vector<std::string>(const std::string&)> convertCompressed(const std::string& in)
	{
		return [in](const std::string& out) { return std::vector<std::string>{"convert", "--compress", in, out}; };
	}
} // namespace

TEST_F(QvHostFullDisk, AWriterThatFailedIsNeverTakenForOneThatWrote)
{
	writeInputs();
	const std::string image = path("image.mha"), labels = example("labels/prediction.mha"), target = example("labels/target.mha");
	auto metric = [&](const std::string& out)
	{
		return std::vector<std::string>{"run-algorithm", "ML.Metric", "--param", "metricName=SurfaceDistancesMetric",
		                                "--label",       labels,      "--label", target,
		                                "--out",         out};
	};
	std::vector<Write> writes = {
	    {"x.nii", convert(image)},
	    {"x.nii.gz", convert(image)},
	    {"x.mha", convert(image)},
	    {"x.mhd", convert(image)},
	    {"x.nrrd", convert(image)},
	    {"x.nhdr", convert(image)},
	    {"x.qvx", convert(image)},
	    {"z.mha", convertCompressed(image)},
	    {"z.mhd", convertCompressed(image)},
	    {"z.nrrd", convertCompressed(image)},
	    {"z.nhdr", convertCompressed(image)},
	    {"m.vtk", convert(path("grid.obj"))},
	    {"m.obj", convert(path("grid.obj"))},
	    {"k.json", convert(path("points.json")), [](const std::string& out) { return "Could not save KeypointSet to " + out + ". "; }},
	    // The user's scan, read and written in place.
	    {"scan.nii.gz",
	     [](const std::string& out) {
		     return std::vector<std::string>{"convert", out, out};
	     }},
	    {"scores.csv", metric},
	    {"scores.json", metric},
	    {"seq.nii", [&](const std::string& out)
	     { return std::vector<std::string>{"run-sequence", path("flip.yaml"), "--field", "image=" + image, "--out", "image=" + out}; }},
	    {"item.qvx", [&](const std::string& out)
	     { return std::vector<std::string>{"run-sequence", path("flip.yaml"), "--field", "image=" + image, "--out-item", out}; }},
	    {"items",
	     [&](const std::string& out) {
		     return std::vector<std::string>{"run-pipeline", path("pipeline.yaml"), "--out", out};
	     }},
#ifdef QV_TEST_ENGINE_PLUGIN
	    {"prediction.nii.gz",
	     [&](const std::string& out)
	     {
		     return std::vector<std::string>{"--plugin",      QV_TEST_ENGINE_PLUGIN,
		                                     "run-algorithm", "ML.MachineLearningModel",
		                                     "--param",       "configPath=" + example("models/affine_v8.yaml"),
		                                     "--in",          image,
		                                     "--out",         out};
	     }},
#endif
	};
	for (const Disk& disk : disks())
	{
		// The files already there, which a failed write must leave as they were (a folder of items is written whole).
		for (const Write& w : writes)
			if (w.name != "items")
				std::ofstream(disk.folder / w.name) << "old " << w.name;
		ASSERT_EQ(run({"convert", image, (disk.folder / "scan.nii.gz").string()}).status, 0);
		std::map<std::string, std::string> contents;
		for (const Write& w : writes)
			contents[w.name] = w.name == "items" ? "" : readFile(disk.folder / w.name);
		if (!disk.limited)
			fill(disk.folder);
		const std::vector<std::string> before = namesIn(disk.folder);
		for (const Write& w : writes)
		{
			const std::string out = (disk.folder / w.name).string();
			const Result r = runOn(disk, w.args(out));
			EXPECT_EQ(r.status, 1) << out << ": " << r.err;
			EXPECT_NE(r.err.find((w.said ? w.said(out) : std::string()) + disk.cause), std::string::npos) << out << ": " << r.err;
			EXPECT_EQ(r.out.find("wrote"), std::string::npos) << out << ": " << r.out;
			if (w.name != "items")
			{
				EXPECT_EQ(readFile(out), contents[w.name]) << out;
			}
			EXPECT_EQ(namesIn(disk.folder), before) << out; // no staging, no companion, no temporary file
		}
	}
}

TEST_F(QvHost, StandardOutputThatCannotBeWrittenFailsTheCommand)
{
	const std::vector<std::vector<std::string>> commands = {
	    {"catalogue"},
	    {"run-algorithm", "ML.Metric", "--label", example("labels/prediction.mha"), "--label", example("labels/target.mha")},
	    {"run-pipeline", example("pipeline.yaml")},
	};
	for (const auto& args : commands)
	{
		const Result r = runInShell("exec >/dev/full;", args);
		EXPECT_EQ(r.status, 1) << args[0] << ": " << r.err;
		EXPECT_NE(r.err.find("qvhost: cannot write to standard output: No space left on device"), std::string::npos)
		    << args[0] << ": " << r.err;
	}
}

TEST_F(QvHost, NamesTheFileSystemTakesAreWritten)
{
	ASSERT_EQ(run({"convert", example("phantom.mha"), path("in.nii.gz")}).status, 0);
	const std::vector<Write> writes = {
	    {"nii", convert(path("in.nii.gz"))},
	    {"nii.gz", convert(path("in.nii.gz"))},
	    {"mha", convert(path("in.nii.gz"))},
	    {"mhd", convert(path("in.nii.gz"))},
	    {"nrrd", convert(path("in.nii.gz"))},
	    {"nhdr", convert(path("in.nii.gz"))},
	    {"qvx", convert(path("in.nii.gz"))},
	    {"vtk", convert(example("mesh/square.obj"))},
	    {"obj", convert(example("mesh/square.obj"))},
	    {"json", convert(example("landmarks.json"))},
	    {"csv",
	     [&](const std::string& out)
	     {
		     return std::vector<std::string>{
		         "run-algorithm", "ML.Metric", "--label", example("labels/prediction.mha"), "--label", example("labels/target.mha"),
		         "--out",         out};
	     }},
	};
	for (const Write& w : writes)
	{
		// 255 characters, the most a name may have here: the writers' temporary names are shorter.
		const std::string name = std::string(254 - w.name.size(), 'n') + "." + w.name;
		const Result r = run(w.args(path(name)));
		ASSERT_EQ(r.status, 0) << w.name << ": " << r.err;
		EXPECT_TRUE(fs::is_regular_file(path(name))) << w.name;
		for (const std::string& file : files())
			if (file != "in.nii.gz")
				fs::remove(path(file));
	}
	// A name longer than the file system takes fails, saying so.
	const Result r = run({"convert", path("in.nii.gz"), path(std::string(250, 'n') + ".nii.gz")});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("File name too long"), std::string::npos) << r.err;
	EXPECT_EQ(files(), std::vector<std::string>{"in.nii.gz"});
}

TEST_F(QvHost, CompressingANiftiNameThatCompressesItselfWarnsOfNothing)
{
	ASSERT_EQ(run({"convert", example("phantom.mha"), path("a.nii.gz")}).status, 0);
	const Result r = run({"convert", "--compress", path("a.nii.gz"), path("cc.nii.gz")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(readFile(path("cc.nii.gz")).substr(0, 2), "\x1f\x8b");
}

namespace
{
	/// qvhost with its arguments, its standard output a pipe whose reader is gone before it starts; its stderr kept.
	Result runIntoClosedPipe(const fs::path& folder, const std::vector<std::string>& args)
	{
		int ends[2];
		if (::pipe(ends) != 0)
			return {};
		::close(ends[0]);
		const fs::path err = folder / ".stderr";
		const pid_t pid = ::fork();
		if (pid == 0)
		{
			::setenv("QT_QPA_PLATFORM", "offscreen", 1);
			::unsetenv("QUORVANE_PLUGIN_PATH");
			// The default a shell gives its children, whatever the test runner chose.
			::signal(SIGPIPE, SIG_DFL);
			std::vector<char*> argv{const_cast<char*>(QVHOST_EXE)};
			for (const std::string& a : args)
				argv.push_back(const_cast<char*>(a.c_str()));
			argv.push_back(nullptr);
			if (::dup2(ends[1], 1) == 1 && std::freopen(err.c_str(), "w", stderr))
				::execv(QVHOST_EXE, argv.data());
			::_exit(127);
		}
		::close(ends[1]);
		int status = 0;
		Result r;
		if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
			r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
		r.err = readFile(err);
		fs::remove(err);
		return r;
	}
} // namespace

TEST_F(QvHost, AFailureToPrintComesBeforeTheMovesOrNamesTheFilesWritten)
{
	writeEndlessPipeline();
	const std::string labels = example("labels/prediction.mha"), target = example("labels/target.mha");
	writeBytes("new.mha", "2 2 1", {1, 2, 3, 4});
	std::ofstream(path("flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
	const struct
	{
		std::string name;
		std::function<Result(const std::vector<std::string>&)> run;
		std::string reason;
	} outputs[] = {
	    {"/dev/full", [this](const std::vector<std::string>& args) { return runInShell("exec >/dev/full;", args); },
	     "No space left on device"},
	    {"closed", [this](const std::vector<std::string>& args) { return runInShell("exec >&-;", args); }, "Bad file descriptor"},
	    {"a pipe closed early", [this](const std::vector<std::string>& args) { return runIntoClosedPipe(folder, args); }, "Broken pipe"},
	};
	const struct
	{
		std::vector<std::string> args;
		std::string file; ///< what the command writes; "items" is a folder
		bool printsFirst; ///< whether it prints what it computed before the moves
	} commands[] = {
	    // The values, and the chain of a pipeline, reach standard output before any file moves.
	    {{"run-algorithm", "ML.Metric", "--label", labels, "--label", target, "--out", path("scores.csv")}, "scores.csv", true},
	    {{"run-pipeline", path("endless.yaml"), "--mermaid", "--limit", "1", "--out", path("items")}, "items", true},
	    // Only the line that names the files comes after them.
	    {{"convert", path("new.mha"), path("x.mha")}, "x.mha", false},
	    {{"run-sequence", path("flip.yaml"), "--field", "image=" + path("new.mha"), "--out", "image=" + path("flipped.mha")},
	     "flipped.mha",
	     false},
	    {{"run-pipeline", path("endless.yaml"), "--limit", "1", "--out", path("items")}, "items", false},
	};
	for (const auto& output : outputs)
		for (const auto& c : commands)
		{
			SCOPED_TRACE(output.name + ": " + c.args[0] + " " + c.file);
			fs::remove_all(path("items"));
			const std::string old = "old " + c.file;
			if (c.file != "items")
				std::ofstream(path(c.file)) << old;
			const Result r = output.run(c.args);
			EXPECT_EQ(r.status, 1) << r.err;
			if (c.printsFirst)
			{
				EXPECT_NE(r.err.find("qvhost: cannot write to standard output: " + output.reason), std::string::npos) << r.err;
				EXPECT_EQ(c.file == "items" ? std::string(fs::exists(path("items")) ? "there" : "") : readFile(path(c.file)),
				          c.file == "items" ? "" : old);
			}
			else
			{
				EXPECT_NE(r.err.find("qvhost: the files were written (" + path(c.file) +
				                     "), but standard output could not be written: " + output.reason),
				          std::string::npos)
				    << r.err;
				EXPECT_TRUE(c.file == "items" ? fs::exists(path("items/0.qvx")) : readFile(path(c.file)) != old);
			}
			const std::vector<std::string> names = files();
			EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind(".qvhost-", 0) == 0; }), 0);
		}
}

namespace
{
	/// The name as qvhost's lines show it: line breaks as blanks, other control characters as \xNN.
	std::string shownOnOneLine(const std::string& name)
	{
		std::string shown;
		for (const char c : name)
			if (c == '\n' || c == '\r')
				shown += ' ';
			else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
				shown += fmt::format("\\x{:02x}", int(c));
			else
				shown += c;
		return shown;
	}

	/// Whether qvhost's output holds a control character (other than the line feeds that end its lines) raw.
	bool holdsRawControls(const std::string& text)
	{
		return std::any_of(text.begin(), text.end(),
		                   [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f; });
	}

	/// A folder of the test's, deepened by folders of 200 characters, and a file name in it, so that the whole path
	/// has `length` characters; the folders are made.
	std::string pathOfLength(const fs::path& base, size_t length, const std::string& extension)
	{
		const std::string file = "n." + extension;
		std::string folder = base.string();
		while (folder.size() + 1 + 200 + 1 + file.size() + 20 < length)
			folder += "/" + std::string(200, 'd');
		folder += "/" + std::string(length - folder.size() - 2 - file.size(), 'e');
		fs::create_directories(folder);
		return folder + "/" + file;
	}
} // namespace

TEST_F(QvHost, EveryNameThatIsWrittenReadsBackOrIsRefusedBeforeTheWork)
{
	ASSERT_EQ(run({"convert", example("phantom.mha"), path("in.nii.gz")}).status, 0);
	ASSERT_EQ(run({"convert", path("in.nii.gz"), path("reference.mha")}).status, 0);
	fs::create_directory(path("t"));
	const std::vector<std::string> inputs = files();
	const std::string pattern = "a '%' there reads as a pattern of numbered files";
	const std::string blank = "a blank or tab at its start is dropped when it is read";
	const std::string lineBreak = "a line break there ends the header's line";
	const std::string list = "'LIST' at its start reads as a list of files";
	const std::string separator = "an '=' or ':' at its start is taken for the separator before it";
	const std::string drive = "a ':' as its second character reads as a drive letter";
	// What a MetaImage header (.mhd) and a detached NRRD header (.nhdr) say of a data file of the name, "" when they
	// name it so that it reads back. Files that hold their pixels themselves (.mha, .nrrd, .nii.gz) take every name.
	const struct
	{
		std::string name;
		std::string mhd;
		std::string nhdr;
	} names[] = {
	    {"dose 50%", pattern, pattern},
	    {"%03d", pattern, pattern},
	    {" lead", blank, blank},
	    {"\ttab", blank, blank},
	    {"t/nl\nx", lineBreak, lineBreak},
	    {"cr\rx", lineBreak, lineBreak},
	    {"LIST", list, list},
	    {"LISTING", list, list},
	    {":x", separator, ""},
	    {"=x", separator, ""},
	    {"a:b", "", drive},
	    // Names of several words, blanks and tabs inside or at the end, other marks, letters beyond ASCII, the longest.
	    {"a b c", "", ""},
	    {"x 1 2 3", "", ""},
	    {"trail ", "", ""},
	    {"tab\tinside", "", ""},
	    {"list", "", ""},
	    {"List of scans", "", ""},
	    {"LOCAL", "", ""},
	    {"ab:c", "", ""},
	    {"ab:=c", "", ""},
	    {"a=b", "", ""},
	    {"#hash", "", ""},
	    {"-dash", "", ""},
	    {"uni \xc3\xbc", "", ""},
	    {std::string(245, 'n'), "", ""},
	};
	const struct
	{
		std::string extension;
		std::string single; ///< the format that holds the pixels in the header's own file
	} headers[] = {{"mhd", "mha"}, {"nhdr", "nrrd"}};
	// Written, it reads back as what was converted; nothing else stays.
	auto writesAndReadsBack = [&](const std::string& out, const std::string& raw)
	{
		const Result r = run({"convert", path("in.nii.gz"), out});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, "wrote " + shownOnOneLine(out) + (raw.empty() ? "" : ", " + shownOnOneLine(raw)) + " (SharedImageSet)\n");
		const Result back = run({"convert", out, path("back.mha")});
		ASSERT_EQ(back.status, 0) << back.err;
		EXPECT_EQ(readFile(path("back.mha")), readFile(path("reference.mha")));
		for (const std::string& file : {out, raw, path("back.mha")})
			if (!file.empty())
				fs::remove(file);
		EXPECT_EQ(files(), inputs);
	};
	for (const auto& n : names)
		for (const auto& h : headers)
		{
			const std::string out = path(n.name + "." + h.extension);
			SCOPED_TRACE(shownOnOneLine(out));
			const std::string why = h.extension == "mhd" ? n.mhd : n.nhdr;
			const std::string raw = path(n.name + ".raw");
			if (why.empty())
			{
				writesAndReadsBack(out, raw);
				continue;
			}
			const Result r = run({"convert", path("in.nii.gz"), out});
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(r.err, "qvhost: cannot write '" + shownOnOneLine(out) + "': its header cannot name its data file '" +
			                     shownOnOneLine(fs::path(raw).filename().string()) + "' so that it reads back (" + why +
			                     "); write it as ." + h.single + ", which holds the pixels in the same file\n");
			EXPECT_EQ(files(), inputs);
			// The format it names takes the name.
			writesAndReadsBack(path(n.name + "." + h.single), "");
		}
	// A header written again replaces the one before, which names its data file by such a name.
	for (const std::string name : {"ab:=c.nhdr", "a=b.mhd"})
		for (int time = 0; time < 2; ++time)
			ASSERT_EQ(run({"convert", path("in.nii.gz"), path(name)}).status, 0) << name;
}

TEST_F(QvHost, EveryRoadToAHeaderRefusesANameItCouldNotNameItsDataFileBy)
{
	ASSERT_EQ(run({"convert", example("phantom.mha"), path("in.mha")}).status, 0);
	std::ofstream(path("flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
	// Two frames, written one file each.
	std::ofstream(path("two.nrrd"), std::ios::binary) << "NRRD0004\ntype: uint8\ndimension: 4\nsizes: 2 2 2 2\nencoding: raw\n\n"
	                                                     "0123456789abcdef";
	const std::vector<std::string> inputs = files();
	auto refusal = [&](const std::string& header, const std::string& data, const std::string& why, const std::string& single)
	{
		return "cannot write '" + path(header) + "': its header cannot name its data file '" + data + "' so that it reads back (" + why +
		       "); write it as " + single + ", which holds the pixels in the same file";
	};
	const std::string pattern = "a '%' there reads as a pattern of numbered files";
	const struct
	{
		std::vector<std::string> args;
		std::string message;
	} cases[] = {
	    {{"convert", "--compress", path("in.mha"), path("dose 50%.mhd")}, refusal("dose 50%.mhd", "dose 50%.zraw", pattern, ".mha")},
	    {{"convert", "--compress", path("in.mha"), path("LIST.nhdr")},
	     refusal("LIST.nhdr", "LIST.raw.gz", "'LIST' at its start reads as a list of files", ".nrrd")},
	    {{"run-sequence", path("flip.yaml"), "--field", "image=" + path("two.nrrd"), "--out", "image=" + path("dose 50%.mhd")},
	     refusal("dose 50%.mhd", "dose 50%.raw", pattern, ".mha")},
	    {{"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + path("flip.yaml"), "--in", path("in.mha"), "--out",
	      path(" lead.nhdr")},
	     refusal(" lead.nhdr", " lead.raw", "a blank or tab at its start is dropped when it is read", ".nrrd")},
	    // An item written field by field: its fields' files are named after it.
	    {{"run-sequence", path("flip.yaml"), "--field", "image=" + path("in.mha"), "--out-item", path("item 5%.mhd")},
	     refusal("item 5%.mhd", "item 5%.raw", pattern, ".mha")},
	};
	for (const auto& c : cases)
		expectRefusal(c.args, c.message, inputs, c.message);
}

TEST_F(QvHost, AbsolutePathsAsLongAsTheSystemTakesAreWritten)
{
	ASSERT_EQ(run({"convert", example("phantom.mha"), path("in.nii.gz")}).status, 0);
	ASSERT_EQ(run({"convert", path("in.nii.gz"), path("reference.mha")}).status, 0);
	const fs::path deep = fs::absolute(folder / "deep");
	// Staged beside them, such paths once passed the system's limit of 4095 characters by the staging folder's name.
	for (const size_t length : {size_t(4080), size_t(4081), size_t(4090), size_t(4095)})
		for (const std::string extension : {"mha", "mhd", "nii.gz", "qvx"})
		{
			fs::remove_all(deep);
			const std::string out = pathOfLength(deep, length, extension);
			SCOPED_TRACE(std::to_string(length) + " " + extension);
			ASSERT_EQ(out.size(), length);
			const Result r = run({"convert", path("in.nii.gz"), out});
			ASSERT_EQ(r.status, 0) << r.err;
			EXPECT_EQ(r.out.rfind("wrote " + out, 0), 0u) << r.out;
			const Result back = run({"convert", out, path("back.mha")});
			ASSERT_EQ(back.status, 0) << back.err;
			EXPECT_EQ(readFile(path("back.mha")), readFile(path("reference.mha")));
			std::vector<std::string> left;
			for (const auto& e : fs::directory_iterator(fs::path(out).parent_path()))
				left.push_back(e.path().filename().string());
			std::sort(left.begin(), left.end());
			const std::vector<std::string> expected =
			    extension == "mhd" ? std::vector<std::string>{"n.mhd", "n.raw"} : std::vector<std::string>{"n." + extension};
			EXPECT_EQ(left, expected);
		}
	// One longer is refused before the work, saying the limit.
	fs::remove_all(deep);
	const std::string tooLong = pathOfLength(deep, 4096, "mha");
	const Result r = run({"convert", path("in.nii.gz"), tooLong});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "qvhost: cannot write '" + tooLong + "': its path is 4096 characters long, and the system takes at most 4095\n");
	EXPECT_TRUE(fs::is_empty(fs::path(tooLong).parent_path()));
}

TEST_F(QvHost, EveryLineThatNamesAFileShowsItOnOneLine)
{
	writeEndlessPipeline();
	std::ofstream(path("flip.yaml")) << "- AxisFlip: {axes: [x]}\n";
	fs::create_directory(path("t"));
	const std::string in = example("phantom.mha");
	// Line breaks, and a control sequence that would set the terminal's title.
	const std::string name = path("t/nl\nx\rcr\x1b]0;t\a");
	const struct
	{
		std::vector<std::string> args;
		std::string line;     ///< what stdout holds, its line break its own
		std::string err = {}; ///< what stderr holds, where the run warns
	} cases[] = {
	    {{"convert", in, name + ".mha"}, "wrote " + shownOnOneLine(name) + ".mha (SharedImageSet)\n"},
	    {{"convert", "--compress", in, name + ".nii"},
	     "wrote " + shownOnOneLine(name) + ".nii (SharedImageSet)\n",
	     "qvhost: warning: '" + shownOnOneLine(name) + ".nii' is written uncompressed: its format has no compression\n"},
	    {{"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + path("flip.yaml"), "--in", in, "--out", name + ".nii.gz"},
	     "algorithm 'ML.OperationsSequence' wrote " + shownOnOneLine(name) + ".nii.gz\n"},
	    {{"run-sequence", path("flip.yaml"), "--field", "image=" + in, "--out", "image=" + name + ".nrrd"},
	     "sequence '" + path("flip.yaml") + "' produced image (image, 1 frame); wrote " + shownOnOneLine(name) + ".nrrd\n"},
	    {{"run-pipeline", path("endless.yaml"), "--out", name, "--limit", "1"}, "wrote 1 item to " + shownOnOneLine(name) + "\n"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.args.front());
		const Result r = run(c.args);
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, c.line);
		if (!c.err.empty())
		{
			EXPECT_EQ(r.err, c.err);
		}
		EXPECT_FALSE(holdsRawControls(r.out + r.err));
		fs::remove_all(path("t"));
		fs::create_directory(path("t"));
	}
}

TEST_F(QvHost, WhatAFileOrAnArgumentHoldsReachesTheTerminalEscaped)
{
	// Sequences that set the window title and clear the screen, a bell, bytes that are no UTF-8, and letters beyond
	// ASCII, which stay as they are.
	const std::string title = "\x1b]0;pwned\a\x1b[2J", titleShown = "\\x1b]0;pwned\\x07\\x1b[2J";
	writeBytes("in.mha", "2 2 1", {1, 2, 3, 4});
	// YAML's double-quoted escapes: \e is the escape character, \a the bell.
	std::ofstream(path("operation.yaml")) << "processing:\n  - \"Pad\\e]0;pwned\\a\\e[2J\": {}\n";
	std::ofstream(path("value.yaml")) << "processing:\n  - Pad:\n      padding_mode: \"x\\e]0;pwned\\a\\e[2J\"\n";
	std::ofstream(path("list.txt")) << "#image\nm\xc3\xbc" << title << "\xff.mha\n";
	std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n";
	const struct
	{
		const char* what;
		std::vector<std::string> args;
		int status;
		std::string shown; ///< on stdout or stderr
	} cases[] = {
	    {"an operation name",
	     {"run-sequence", path("operation.yaml"), "--field", "image=" + path("in.mha"), "--out", "image=" + path("out.mha")},
	     1,
	     "Pad" + titleShown + " is not a registered operation"},
	    {"a parameter value",
	     {"run-sequence", path("value.yaml"), "--field", "image=" + path("in.mha"), "--out", "image=" + path("out.mha")},
	     1,
	     "x" + titleShown},
	    {"a data-list cell", {"run-pipeline", path("pipeline.yaml")}, 1, path("m\xc3\xbc") + titleShown + "\\xff.mha"},
	    {"an output name", {"convert", path("in.mha"), path("b" + title + ".mha")}, 0, "wrote " + path("b") + titleShown + ".mha"},
	    {"an argument", {"convert", path("in" + title + ".mha"), path("out.mha")}, 1, "cannot read '" + path("in") + titleShown + ".mha'"},
	};
	for (const auto& c : cases)
		// Log lines reach the terminal by another road with --verbose.
		for (const std::string verbosity : {"--quiet", "", "--verbose"})
		{
			SCOPED_TRACE(std::string(c.what) + " " + verbosity);
			std::vector<std::string> args = c.args;
			if (!verbosity.empty())
				args.insert(args.begin(), verbosity);
			const Result r = run(args);
			EXPECT_EQ(r.status, c.status) << r.err;
			EXPECT_NE((r.out + r.err).find(c.shown), std::string::npos) << r.out << r.err;
			EXPECT_FALSE(holdsRawControls(r.out + r.err)) << r.out << r.err;
			fs::remove(path("b" + title + ".mha"));
		}
}
