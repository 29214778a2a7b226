/*
 * Checks readDataList, which turns a tab-separated file into columns keyed by header name, and
 * modelPathToAbsoluteIfNotResource, which works out where the name of a model file leads. Input
 * files are written to temporary folders, and the expected paths are built from those folders. The
 * last test changes state shared by the whole process, the resource repositories and the settings
 * singleton, and takes its changes back when it is done.
 */
#include "common/IsolatedSettings.h"
#include "ml/fixtures/TempFolder.h"
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/Resource.h"
#include "host/files/Settings.h"
#include "ml/io/DataListFile.h"
#include "ml/inference/ModelPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace Quorvane;
using namespace Quorvane::ML;
using Columns = std::map<std::string, std::vector<std::string>>;

namespace
{
	// Keep the user's real settings out of reach: the settings singleton is created on first use, after this.
	const std::string pathsSettingsFile = QuorvaneTest::isolatedSettingsFile();

	// Serves two fixed paths from memory. The bare name 'net.pt' is not among them, so it can be
	// found only after being joined with a folder.
	class ModelRepository : public Resource::Repository
	{
	public:
		std::string name() const override { return "DataUtilsTestModels"; }
		bool contains(const std::string_view& path) const override { return path == "models/net.pt" || path == "cfgs/net.pt"; }
		std::optional<ByteBuffer> query(const std::string_view& path) const override
		{
			return contains(path) ? std::optional<ByteBuffer>(ByteBuffer::fromString("net")) : std::nullopt;
		}
		std::vector<std::string> entries() const override { return {"models/net.pt", "cfgs/net.pt"}; }
	};
} // namespace

TEST(ReadDataList, ColumnsRowsAndPaths)
{
	ML::TestSupport::TempFolder folder;
	const std::string f = folder.path().makeAbsolute().str();
	const std::string path = folder.file("list.txt");
	// A row adds values only to the columns it reaches: 'y.nii' adds an image but no label, and
	// the blank line adds nothing. The columns can thus differ in length, here 5, 4 and 4, and
	// 'z.nii' at index 3 belongs to 'c.nii' at index 2. An empty path cell becomes the folder plus
	// a slash, and cells beyond the header are dropped.
	ASSERT_TRUE(Filesystem::File::writeText(path, "#image\tlabel\tcaseId\n"
	                                              "a.nii\tb.nii\t17\n"
	                                              "x.nii\t\t18\n"
	                                              "y.nii\n"
	                                              "\n"
	                                              "z.nii\tc.nii\t19\t\n"
	                                              "/abs/p.nii\tq.nii\t20\textra\n"));
	// The second argument names the columns that hold paths. 'caseId' is not among them and keeps
	// its raw text, and a name missing from the header creates no column.
	const Columns columns = readDataList(path, {"image", "label", "notAColumn"});
	const Columns expected = {
	    {"image", {f + "/a.nii", f + "/x.nii", f + "/y.nii", f + "/z.nii", "/abs/p.nii"}},
	    {"label", {f + "/b.nii", f + "/", f + "/c.nii", f + "/q.nii"}},
	    {"caseId", {"17", "18", "19", "20"}},
	};
	EXPECT_EQ(columns, expected);
}

TEST(ReadDataList, CrlfFilesDuplicateNamesAndRelativeListPath)
{
	ML::TestSupport::TempFolder folder;
	// A carriage return left in place would turn the last cell into '2' plus that character. Of
	// two columns with the same name the later one wins, hence 2 and 4 and not 1 and 3.
	ASSERT_TRUE(Filesystem::File::writeText(folder.file("crlf.txt"), "#image\tid\tid\r\na.nii\t1\t2\r\nb.nii\t3\t4\r\n"));
	// The current folder belongs to the whole process, so it is restored directly after the call
	// and before anything is checked.
	const auto previous = std::filesystem::current_path();
	std::filesystem::current_path(folder.path().str());
	const Columns columns = readDataList("crlf.txt", {"image"});
	std::filesystem::current_path(previous);

	const std::string f = folder.path().makeAbsolute().str();
	const Columns expected = {{"image", {f + "/a.nii", f + "/b.nii"}}, {"id", {"2", "4"}}};
	EXPECT_EQ(columns, expected);
}

TEST(ReadDataList, AByteOrderMarkIsDroppedAndLaterHashLinesAreComments)
{
	ML::TestSupport::TempFolder folder;
	const std::string path = folder.file("bom.txt");
	// The mark stands before the '#', so a header check on the very first byte would refuse this
	// file. The third row shows that a comment may be indented.
	ASSERT_TRUE(Filesystem::File::writeText(path, "\xef\xbb\xbf#image\tid\n"
	                                              "a.nii\t1\n"
	                                              "# b.nii\t2\n"
	                                              "  #c.nii\t3\n"
	                                              "d.nii\t4\n"));
	const std::string f = folder.path().makeAbsolute().str();
	const Columns expected = {{"image", {f + "/a.nii", f + "/d.nii"}}, {"id", {"1", "4"}}};
	EXPECT_EQ(readDataList(path, {"image"}), expected);
}

TEST(ReadDataList, UnreadableFilesGiveAnEmptyMapAndOneError)
{
	ML::TestSupport::TempFolder folder;
	ASSERT_TRUE(Filesystem::File::writeText(folder.file("noHeader.txt"), "image\tlabel\na\tb\n"));
	ASSERT_TRUE(Filesystem::File::writeText(folder.file("empty.txt"), ""));
	const struct
	{
		std::string path;
		std::string message;
	} rows[] = {
	    {folder.file("noHeader.txt"), "datalist file didn't start with '#', make sure it has a header"},
	    {folder.file("empty.txt"), "datalist file didn't start with '#', make sure it has a header"},
	    {folder.file("missing.txt"), "Couldn't open datalist: " + folder.file("missing.txt")},
	};
	for (const auto& row : rows)
	{
		Log::ScopedCapture capture;
		EXPECT_TRUE(readDataList(row.path, {"image"}).empty()) << row.path;
		const auto entries = capture->entries();
		// Has to be an assertion that stops the test, because the lines below read entry 0.
		ASSERT_EQ(entries.size(), 1u) << row.path;
		EXPECT_EQ(entries[0].level, Log::Error);
		EXPECT_EQ(entries[0].category, "ML.Utils.readDataList");
		EXPECT_EQ(entries[0].message, row.message);
	}
}

TEST(ModelPath, PrefixesQuotesAndAbsolutePaths)
{
	// Quotes come off before the file prefix, as the row with both shows. Before a drive letter
	// all three slashes go, otherwise the third stays as the root. A name found nowhere comes back
	// unchanged.
	const std::pair<const char*, const char*> rows[] = {
	    {"", ""},
	    {"\"/models/net.pt\"", "/models/net.pt"},
	    {"file:///C:/models/net.pt", "C:/models/net.pt"},
	    {"file:///home/user/net.pt", "/home/user/net.pt"}, // a POSIX path keeps its root
	    {"\"file:///opt/net.pt\"", "/opt/net.pt"},
	    {"/opt/net.pt", "/opt/net.pt"},
	    {"nowhere-to-be-found.pt", "nowhere-to-be-found.pt"},
	};
	for (const auto& [in, out] : rows)
		EXPECT_EQ(modelPathToAbsoluteIfNotResource(in, "/no/such/config.yaml"), out) << in;
}

TEST(ModelPath, ResourcesConfigurationFolderAndDefaultFolder)
{
	ModelRepository repository;
	Resource::addRepository(&repository);
	EXPECT_EQ(modelPathToAbsoluteIfNotResource("models/net.pt", ""), "models/net.pt");
	// The name is tried next to the configuration: the folder of 'cfgs/model.yaml' joined with
	// 'net.pt' gives the repository's 'cfgs/net.pt'.
	EXPECT_EQ(modelPathToAbsoluteIfNotResource("net.pt", "cfgs/model.yaml"), "cfgs/net.pt");
	// The repository is a local object registered by address, so it has to be taken out before it
	// goes out of scope.
	Resource::removeRepository(&repository);

	ML::TestSupport::TempFolder configFolder;
	ML::TestSupport::TempFolder defaultFolder;
	// Each file name tests one case: 'next.pt' exists only beside the configuration, 'default.pt'
	// only in the default folder, and 'both.pt' in both, which shows that the configuration's
	// folder is searched first.
	ASSERT_TRUE(Filesystem::File::writeText(configFolder.file("next.pt"), "x"));
	ASSERT_TRUE(Filesystem::File::writeText(configFolder.file("both.pt"), "x"));
	ASSERT_TRUE(Filesystem::File::writeText(defaultFolder.file("both.pt"), "x"));
	ASSERT_TRUE(Filesystem::File::writeText(defaultFolder.file("default.pt"), "x"));
	Settings::instance().setValue(defaultModelFolderSetting, defaultFolder.path().str());

	const std::string config = configFolder.file("model.yaml");
	Log::ScopedCapture capture;
	EXPECT_EQ(modelPathToAbsoluteIfNotResource("next.pt", config), configFolder.path().makeAbsolute().str() + "/next.pt");
	EXPECT_EQ(modelPathToAbsoluteIfNotResource("both.pt", config), configFolder.path().makeAbsolute().str() + "/both.pt");
	EXPECT_EQ(modelPathToAbsoluteIfNotResource("default.pt", config), defaultFolder.file("default.pt"));
	EXPECT_EQ(modelPathToAbsoluteIfNotResource("default.pt", ""), defaultFolder.file("default.pt"));
	EXPECT_EQ(modelPathToAbsoluteIfNotResource("absent.pt", config), "absent.pt");
	EXPECT_TRUE(
	    capture->contains("Looking for model `absent.pt` in default folder for ML models: " + defaultFolder.path().str(), Log::Debug));

	// The setting would otherwise go on naming this test's temporary folder.
	Settings::instance().remove(defaultModelFolderSetting);
	Filesystem::remove(Filesystem::Path(pathsSettingsFile));
}
