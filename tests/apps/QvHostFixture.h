// The qvhost test fixture: qvhost run as a separate process in a fresh folder, and the helpers its tests share.
#pragma once

#include "QvPaths.h"
#include "common/DicomTestFiles.h"
#include "sanitizers/SanitizerExitCode.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_SANITIZED_BUILD 1
#endif
#endif

namespace
{
	struct Result
	{
		int status = -1;
		std::string out;
		std::string err;
	};

	inline std::string readFile(const fs::path& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::ostringstream s;
		s << in.rdbuf();
		return s.str();
	}

	inline std::string quote(const std::string& s)
	{
		std::string q = "'";
		for (char c : s)
			q += c == '\'' ? std::string("'\\''") : std::string(1, c);
		return q + "'";
	}

	/// The pixels of a MetaImage file with its data in the same file, as values of type T.
	template <typename T> std::vector<T> pixelsOf(const std::string& mha)
	{
		const std::string marker = "ElementDataFile = LOCAL\n";
		const size_t start = mha.find(marker);
		if (start == std::string::npos)
			return {};
		const std::string data = mha.substr(start + marker.size());
		std::vector<T> values(data.size() / sizeof(T));
		std::memcpy(values.data(), data.data(), values.size() * sizeof(T));
		return values;
	}

	inline std::vector<std::string> lines(const std::string& text)
	{
		std::vector<std::string> out;
		std::istringstream in(text);
		for (std::string line; std::getline(in, line);)
			out.push_back(line);
		return out;
	}

	/// The words that run a command as the user nobody, without the library a test preloads into the process that runs
	/// it (tests/preload), which lies in the build folder, where that user may not go (a checkout in a folder of mode
	/// 700): the loader would say so on stderr.
	const std::string kAsNobody = "env -u LD_PRELOAD setpriv --reuid=65534 --regid=65534 --clear-groups ";

	/// The environment that preloads the library that makes the moves into place go wrong, or runs a command, at a
	/// chosen moment (tests/preload), with its settings, each value as the shell reads it (several commands of one
	/// setting, one a line).
	inline std::string withPreload(const std::vector<std::pair<std::string, std::string>>& settings,
	                               const std::string& library = QV_FAILING_RENAME_LIBRARY)
	{
		std::string text = "LD_PRELOAD=" + quote(library) + " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0";
		for (const auto& [name, value] : settings)
			text += " " + name + "=" + quote(value);
		return text;
	}

	/// The names of the staging folders in the folder, sorted.
	inline std::vector<std::string> stagingFoldersIn(const fs::path& folder)
	{
		std::vector<std::string> names;
		for (const auto& e : fs::directory_iterator(folder))
			if (e.path().filename().string().rfind(".qvhost-", 0) == 0)
				names.push_back(e.path().filename().string());
		std::sort(names.begin(), names.end());
		return names;
	}

	/// A copy of qvhost and of the libraries and plug-ins beside it (which it finds there) in a folder of the temporary
	/// directory that every user may read, made once a process for runs as another user and removed at its end.
	class SharedQvHost
	{
	public:
		static const SharedQvHost& instance()
		{
			static const SharedQvHost shared;
			return shared;
		}
		~SharedQvHost()
		{
			std::error_code ec;
			if (!m_folder.empty())
				fs::remove_all(m_folder, ec);
		}

		std::string executable;     ///< the copy of qvhost; empty when none could be made
		std::string preloadLibrary; ///< the copy of the library tests preload (withPreload)
		std::string why;        ///< why not

	private:
		SharedQvHost()
		{
			std::string folder = (fs::temp_directory_path() / "qvhost-shared-XXXXXX").string();
			if (!::mkdtemp(folder.data()))
			{
				why = "no folder can be made in '" + fs::temp_directory_path().string() + "': " + std::strerror(errno);
				return;
			}
			m_folder = folder;
			std::error_code ec;
			fs::permissions(m_folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
			                              fs::perms::others_exec,
			                ec);
			const fs::path built(QVHOST_EXE);
			for (const auto& e : fs::directory_iterator(built.parent_path(), ec))
			{
				const std::string name = e.path().filename().string();
				if (e.path() == built || (e.is_regular_file() && name.find(".so") != std::string::npos))
				{
					fs::copy_file(e.path(), m_folder / name, fs::copy_options::overwrite_existing, ec);
					::chmod((m_folder / name).c_str(), 0755);
				}
			}
			// The library that tests preload to act at a chosen moment, for runs as another user too.
			const fs::path library(QV_FAILING_RENAME_LIBRARY);
			fs::copy_file(library, m_folder / library.filename(), fs::copy_options::overwrite_existing, ec);
			::chmod((m_folder / library.filename()).c_str(), 0755);
			preloadLibrary = (m_folder / library.filename()).string();
			const std::string copy = (m_folder / built.filename()).string();
			if (ec || std::system((kAsNobody + quote(copy) + " --help >/dev/null 2>&1").c_str()) != 0)
			{
				why = "the user nobody cannot run qvhost from '" + m_folder.string() + "'" + (ec ? ": " + ec.message() : std::string());
				return;
			}
			executable = copy;
		}

		fs::path m_folder;
	};

	/// Where the sanitized children of this test process (qvhost, however a test starts it, as whichever user)
	/// write their reports: a folder every user may write, named in the sanitizers' options of this process, which
	/// its children inherit. Without it a report goes to the child's stderr, which a test reads only for the
	/// words it expects, or to /dev/null.
	class ChildSanitizerReports
	{
	public:
		static ChildSanitizerReports& instance()
		{
			static ChildSanitizerReports reports;
			return reports;
		}
		~ChildSanitizerReports()
		{
			std::error_code ec;
			if (!m_folder.empty())
				fs::remove_all(m_folder, ec);
		}

		/// The reports written since the last call, each after its file name; the files are removed.
		std::string take()
		{
			std::string reports;
			std::error_code ec;
			if (m_folder.empty())
				return reports;
			for (const auto& e : fs::directory_iterator(m_folder, ec))
			{
				reports += "== " + e.path().filename().string() + "\n" + readFile(e.path());
				fs::remove(e.path(), ec);
			}
			return reports;
		}

	private:
		ChildSanitizerReports()
		{
#ifdef QV_SANITIZED_BUILD
			std::string folder = (fs::temp_directory_path() / "qvhost-sanitizer-XXXXXX").string();
			if (!::mkdtemp(folder.data()))
				return;
			m_folder = folder;
			::chmod(folder.c_str(), 01777);
			// Options from the environment come after those built in; a test that sets its own appends to these.
			for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
			{
				const char* given = std::getenv(name);
				const std::string options = (given && *given ? std::string(given) + ":" : std::string()) + "log_path=" + folder + "/report";
				::setenv(name, options.c_str(), 1);
			}
#endif
		}

		fs::path m_folder;
	};

	/// What tells that a sanitizer stopped a child or reported in one (its exit code of its own, its reports, and in
	/// the child's stderr what UndefinedBehaviorSanitizer reports, which GCC's runtime writes there whatever log_path
	/// says); nothing when none.
	inline std::string sanitizerFindings(int status, const std::string& err)
	{
		std::string findings = ChildSanitizerReports::instance().take();
		if (err.find(": runtime error: ") != std::string::npos)
			findings += "its stderr holds UndefinedBehaviorSanitizer's report\n";
		if (status == QV_SANITIZER_EXIT_CODE)
			findings += "it ended with the sanitizers' exit code " + std::to_string(status) + "\n";
		return findings;
	}

	/// Every test works in a fresh folder and runs qvhost without a plug-in path from the environment.
	class QvHost : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			folder = fs::temp_directory_path() / ("qvhost-test-" + std::to_string(::getpid()) + "-" +
			                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
			fs::remove_all(folder);
			fs::create_directories(folder);
			ChildSanitizerReports::instance();
		}
		void TearDown() override
		{
			// Children a test started on its own road (forked, killed, raced) report here too.
			const std::string findings = sanitizerFindings(0, std::string());
			EXPECT_TRUE(findings.empty()) << "a sanitizer reported in a child of this test:\n" << findings;
			fs::remove_all(folder);
		}

		Result run(const std::vector<std::string>& args, const std::string& environment = "")
		{
			std::string command = quote(QVHOST_EXE);
			for (const std::string& a : args)
				command += " " + quote(a);
			return runLine(command, environment);
		}

		/// Runs a shell command line (qvhost with its arguments, quoted as the shell reads them).
		Result runLine(std::string command, const std::string& environment = "")
		{
			command = "env -u QUORVANE_PLUGIN_PATH QT_QPA_PLATFORM=offscreen " + environment + " " + command;
			const fs::path out = folder / ".stdout";
			const fs::path err = folder / ".stderr";
			command += " >" + quote(out.string()) + " 2>" + quote(err.string());
			Result r;
			const int raw = std::system(command.c_str());
			r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
			r.out = readFile(out);
			r.err = readFile(err);
			fs::remove(out);
			fs::remove(err);
			const std::string findings = sanitizerFindings(r.status, r.err);
			EXPECT_TRUE(findings.empty()) << "a sanitizer stopped or reported in " << command << ": " << findings << "\nstderr: " << r.err;
			return r;
		}

		/// qvhost with its arguments after a shell script of its own ("ulimit -f 8; exec"), which runs it as "$0" "$@".
		Result runInShell(const std::string& script, const std::vector<std::string>& args)
		{
			std::string command = "sh -c " + quote(script + " \"$0\" \"$@\"") + " " + quote(QVHOST_EXE);
			for (const std::string& a : args)
				command += " " + quote(a);
			return runLine(command);
		}

		/// The files of the folder, hidden ones included (staging folders would show here).
		std::vector<std::string> files() const
		{
			std::vector<std::string> names;
			for (const auto& e : fs::directory_iterator(folder))
				names.push_back(e.path().filename().string());
			std::sort(names.begin(), names.end());
			return names;
		}

		std::string path(const std::string& name) const { return (folder / name).string(); }

		/// Why no command can run here as another user (nobody) who reaches the test's folder; nothing when one can.
		std::string whyNotAsAnotherUser() const
		{
			static const bool can = ::geteuid() == 0 && std::system("command -v setpriv >/dev/null 2>&1") == 0;
			if (!can)
				return "running as another user needs root and setpriv";
			if (std::system((kAsNobody + "sh -c " + quote("cd " + quote(folder.string())) + " 2>/dev/null").c_str()) != 0)
				return "the user nobody cannot reach '" + folder.string() + "' (a folder on the way is closed to other users)";
			return {};
		}

		/// The words that run a command as another user (nobody) who reaches the test's folder, or nothing when none
		/// can: then the command runs as this user.
		std::string asAnotherUser() const { return whyNotAsAnotherUser().empty() ? kAsNobody : std::string(); }

		/// qvhost run as another user (nobody), from a copy of it and the libraries and plug-ins beside it in a folder
		/// every user may read: the build may lie where only its owner may go (a checkout in a folder of mode 700). Its
		/// arguments name files that user can reach. A test asks whyNotAsAnotherUserRunsQvhost() first.
		Result runAsAnotherUser(const std::vector<std::string>& args)
		{
			std::string command = kAsNobody + quote(SharedQvHost::instance().executable);
			for (const std::string& a : args)
				command += " " + quote(a);
			return runLine(command);
		}

		/// Why qvhost cannot run here as another user who reaches the test's folder; nothing when it can.
		std::string whyNotAsAnotherUserRunsQvhost() const
		{
			const std::string why = whyNotAsAnotherUser();
			return why.empty() ? SharedQvHost::instance().why : why;
		}

		/// A run that fails with one error line holding the message and leaves the folder as it was; progress lines
		/// on stderr are allowed only when asked.
		void expectRefusal(const std::vector<std::string>& args, const std::string& message,
		                   const std::vector<std::string>& inputs, const std::string& what, bool progressLines = false)
		{
			const Result r = run(args);
			EXPECT_EQ(r.status, 1) << what << r.err;
			EXPECT_NE(r.err.find(message), std::string::npos) << what << " -> " << r.err;
			// Writers work in hidden staging folders; what they report is said of the files the user named.
			EXPECT_EQ(r.err.find(".qvhost-"), std::string::npos) << what << " -> " << r.err;
			std::vector<std::string> errors;
			for (const std::string& line : lines(r.err))
				if (!progressLines || line.rfind("qvhost: ", 0) == 0)
					errors.push_back(line);
			EXPECT_EQ(errors.size(), 1u) << what << " -> " << r.err;
			EXPECT_EQ(files(), inputs) << what;
		}
		/// An image file of the folder that every road reading one refuses as expectRefusal says, naming the file and
		/// `reason`: convert, run-algorithm --in and run-sequence --field (through "keep.yaml", a sequence that keeps
		/// what it reads), and run-pipeline over a data list of it ("list.txt", read by "pipeline.yaml").
		void expectRefusalOnEveryRoad(const std::string& name, const std::string& reason)
		{
			const std::string sequence = path("keep.yaml");
			std::ofstream(sequence) << "preprocessing:\n  - Pad:\n      pad_size_x: [0, 0]\n";
			std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n";
			std::ofstream(path("list.txt")) << "#image\n" << name << "\n";
			const std::vector<std::string> inputs = files();
			const std::string message = path(name) + "': " + reason;
			expectRefusal({"convert", path(name), path("out.mha")}, message, inputs, "convert");
			expectRefusal({"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + sequence, "--in", path(name), "--out",
			               path("out.mha")},
			              message, inputs, "run-algorithm");
			expectRefusal({"run-sequence", sequence, "--field", "image=" + path(name), "--out", "image=" + path("out.mha")}, message,
			              inputs, "run-sequence");
			expectRefusal({"run-pipeline", path("pipeline.yaml"), "--out", path("items")}, name + "': " + reason, inputs, "run-pipeline",
			              true);
		}
		static std::string example(const std::string& name) { return std::string(QV_EXAMPLES_DIR) + "/" + name; }

		/// endless.yaml: a pipeline that repeats the example phantom (listed in list.txt) for ever.
		void writeEndlessPipeline() const
		{
			std::ofstream(path("list.txt")) << "#image\n" << example("phantom.mha") << "\n";
			std::ofstream(path("endless.yaml")) << "loaders_configuration:\n"
			                                       "  - datalist:\n"
			                                       "      path: list.txt\n"
			                                       "  - repeat:\n"
			                                       "      num_epoch_repetitions: -1\n";
		}

		/// A folder of the test's folder holding a DICOM series written with DCMTK: `slices` slices of size x size
		/// pixels 1 mm apart along z, slice k holding k * step, k * step + 1, ... in pixel order; its path.
		std::string writeCountingSeries(const std::string& name, int slices, int size, uint32_t step) const
		{
			fs::create_directories(path(name));
			for (int k = 0; k < slices; ++k)
			{
				Quorvane::TestSupport::DicomContent c;
				c.rows = c.columns = size;
				c.position = Eigen::Vector3d(0, 0, k);
				c.orientation = std::array<double, 6>{1, 0, 0, 0, 1, 0};
				c.pixelSpacing = std::array<double, 2>{1, 1};
				c.instance = k + 1;
				c.values = Quorvane::TestSupport::counting(c, uint32_t(k) * step);
				EXPECT_TRUE(Quorvane::TestSupport::writeDicom(path(name + "/slice" + std::to_string(k) + ".dcm"), c)) << k;
			}
			return path(name);
		}

		/// An unsigned 8-bit MetaImage of the folder with its pixels in the same file (dims "W H D"); its path.
		std::string writeBytes(const std::string& name, const std::string& dims, const std::vector<unsigned char>& voxels) const
		{
			return writeImage(name, dims, voxels);
		}

		/// A MetaImage of the folder with pixels of type T in the same file (dims "W H D"); its path.
		template <typename T> std::string writeImage(const std::string& name, const std::string& dims, const std::vector<T>& voxels) const
		{
			const char* type = std::is_same_v<T, int8_t>     ? "MET_CHAR"
			                   : std::is_same_v<T, uint8_t>  ? "MET_UCHAR"
			                   : std::is_same_v<T, int16_t>  ? "MET_SHORT"
			                   : std::is_same_v<T, uint16_t> ? "MET_USHORT"
			                   : std::is_same_v<T, int32_t>  ? "MET_INT"
			                   : std::is_same_v<T, float>    ? "MET_FLOAT"
			                                                 : "MET_DOUBLE";
			std::ofstream out(path(name), std::ios::binary);
			out << "ObjectType = Image\nNDims = 3\nDimSize = " << dims << "\nElementType = " << type << "\nElementDataFile = LOCAL\n";
			out.write(reinterpret_cast<const char*>(voxels.data()), std::streamsize(voxels.size() * sizeof(T)));
			return path(name);
		}

		fs::path folder;
	};
} // namespace
