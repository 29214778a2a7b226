/*
 * Writes small value images, DICOM folders, keypoint files and box files, reads them back through
 * FileReader, and compares fields, failures and log messages with what was written. The fixture's
 * helpers give images consecutive values, so a value read back tells which file it came from, and
 * they describe the reader's input either as columns or as a Properties block. A reader is driven
 * by next() until it yields nothing, and reset() opens the next epoch. Some tests change files or
 * configuration between these calls, so the order of the calls is part of what they check. The
 * last test also waits for the global thread pool, which reads the coming row in the background.
 */
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "ml/elements/BoundingBoxElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/io/KeypointsJson.h"
#include "ml/readers/FileReader.h"

#include "common/DicomTestFiles.h"
#include "ml/fixtures/LoaderTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/fixtures/TempFolder.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// GoogleTest builds a new fixture object for every test, so no test sees the files another one
	// put into its folder member.
	class FileReaderTest : public ::testing::Test
	{
	protected:
		void SetUp() override { initialisedPlugin(); }

		/// n images with values start, start + 1, ...
		std::vector<std::string> images(const std::string& prefix, int n, float start)
		{
			// File names are the prefix and a counter: images("image", 3, 0) writes image0.mha to
			// image2.mha with the values 0, 1 and 2. A second call with the same prefix in one
			// test overwrites the first files, so tests that need two sets use two prefixes.
			std::vector<std::string> paths;
			for (int i = 0; i < n; ++i)
				paths.push_back(writeValueImage(folder.file(prefix + std::to_string(i) + ".mha"), start + float(i)));
			return paths;
		}

		FileReaderColumn column(std::vector<std::string> files, std::string field)
		{
			// Index 0 is the only datum mapped, which fits files that hold a single image. Tests
			// with several data in one file fill the mapping themselves.
			FileReaderColumn c;
			c.files = std::move(files);
			c.mapping = {{0, std::move(field)}};
			return c;
		}

		/// The "sources" block of one column per entry: files and index → field mapping.
		Properties
		sources(const std::vector<std::pair<std::vector<std::string>, std::vector<std::pair<std::string, std::string>>>>& columns)
		{
			// Sub-properties named "column" are added once per entry under the same name. The
			// index stays a string here so that tests can pass texts such as "-1" or "1abc", which
			// an integer parameter would not let through.
			Properties p;
			Properties* block = p.addSubProperties("sources");
			for (const auto& [files, mapping] : columns)
			{
				Properties* c = block->addSubProperties("column");
				c->setParam("files", files);
				Properties* m = c->addSubProperties("mapping");
				for (const auto& [index, field] : mapping)
					m->setParam(index, field);
			}
			return p;
		}

		TempFolder folder;
	};
} // namespace

TEST_F(FileReaderTest, RowsOfParallelColumns)
{
	// Images hold 0 to 2 and labels 10 to 12, so row 1 must give 1 and 11. A pairing of different
	// rows, or swapped fields, would show in the values.
	std::vector<FileReaderColumn> columns;
	columns.push_back(column(images("image", 3, 0), "image"));
	columns.push_back(column(images("label", 3, 10), "label"));
	FileReader reader(std::move(columns));
	// The second pass proves that reset() goes back to the first row after the end was reached.
	for (int epoch = 0; epoch < 2; ++epoch)
	{
		for (int row = 0; row < 3; ++row)
		{
			auto item = reader.next();
			ASSERT_TRUE(item);
			EXPECT_EQ(fieldNames(*item), (std::vector<std::string>{"image", "label"}));
			EXPECT_EQ(valueOf(*item, "image"), row);
			EXPECT_EQ(valueOf(*item, "label"), 10 + row);
		}
		// The end of the rows is an empty result and not a failure, and size() still counts the
		// rows of the whole epoch then.
		EXPECT_FALSE(reader.next());
		EXPECT_EQ(reader.size(), 3u);
		reader.reset();
	}
	EXPECT_EQ(reader.cardinality(), Cardinality::Finite);
}

TEST_F(FileReaderTest, ShuffledRowsDifferPerEpochAndRepeatWithTheSeed)
{
	const auto files = images("image", 8, 0);
	// A new reader per call makes both runs start from the same initial order. The seed is set
	// before reset(), since that is the call that shuffles with it.
	auto epochs = [&](unsigned seed)
	{
		FileReader reader({column(files, "x")}, true);
		reader.setRandomSeed(seed);
		reader.reset();
		std::vector<std::vector<float>> out;
		for (int e = 0; e < 3; ++e)
		{
			out.push_back(drain(reader));
			reader.reset();
		}
		return out;
	};
	const auto first = epochs(5);
	EXPECT_EQ(epochs(5), first);
	EXPECT_NE(first[0], first[1]);
	// Sorting a copy of the third epoch shows that it is still a permutation: after two more
	// shuffles no row is lost or read twice.
	auto sorted = first[2];
	std::sort(sorted.begin(), sorted.end());
	EXPECT_EQ(sorted, range(8));

	// The permutation follows the documented rule on the order left by the previous epoch.
	FileReader reader({column(files, "x")}, true);
	// This generator gets the same seed as the reader, so it yields the same draws as long as both
	// take the same number of them.
	Random::Generator g(11);
	// The order must be copied before reset(), because the shuffle permutes the order already
	// there and does not begin again from 0, 1, 2.
	std::vector<uint64_t> order = reader.order();
	reader.setRandomSeed(11);
	reader.reset();
	// Position i swaps with one from 0 to i, itself included. With 8 rows this takes 7 draws: the
	// first modulo 2 for position 1, the last modulo 8 for position 7.
	for (uint64_t i = 1; i < order.size(); ++i)
		std::swap(order[i], order[g() % (i + 1)]);
	EXPECT_EQ(reader.order(), order);

	// With one row the loop above would draw nothing, so the single file must come out in each of
	// the three epochs.
	FileReader single({column(images("single", 1, 4), "x")}, true);
	for (int e = 0; e < 3; ++e, single.reset())
		EXPECT_EQ(drain(single), std::vector<float>{4});
}

TEST_F(FileReaderTest, MappingOfSeveralDataInOneFile)
{
	const auto files = images("part", 2, 1);
	// The list names its images without a folder, and they are found next to the list file.
	// part0.mha holds 1 and part1.mha holds 2.
	Filesystem::File::writeText(folder.file("both.list"), "part0.mha\npart1.mha\n");
	FileReaderColumn both;
	both.files = {folder.file("both.list")};
	// The mapping is given with index 1 first, yet the item lists "a" before "b", and each field
	// keeps the datum of its own index: 1 for "a", 2 for "b".
	both.mapping = {{1, "b"}, {0, "a"}};
	FileReader reader({both});
	auto item = reader.next();
	ASSERT_TRUE(item);
	EXPECT_EQ(fieldNames(*item), (std::vector<std::string>{"a", "b"}));
	EXPECT_EQ(valueOf(*item, "a"), 1);
	EXPECT_EQ(valueOf(*item, "b"), 2);

	// Two data allow the indices 0 and 1, so 2 is the first one out of bound. load() is called
	// without a reader, so the failure has no row number in front.
	both.mapping = {{2, "c"}};
	EXPECT_EQ(failureOf([&] { FileReader::load(both.files[0], both.mapping); }),
	          "DataList loaded from file '" + both.files[0] + "' has size 2. The index '2' that you want to map is out of bound");
	// An extension no reader knows gives an empty list, so the failure comes from the mapping:
	// even index 0 is out of bound at size 0.
	Filesystem::File::writeText(folder.file("x.unknown"), "?");
	Log::ScopedCapture quiet;
	EXPECT_EQ(failureOf(
	              [&] {
		              FileReader::load(folder.file("x.unknown"), {{0, "x"}});
	              }),
	          "DataList loaded from file '" + folder.file("x.unknown") +
	              "' has size 0. The index '0' that you want to map is out of bound");
}

TEST_F(FileReaderTest, TheSeriesOfADicomFolderAreMappedAllOrRefused)
{
	// Two series of two slices each: the mapping takes both, or the folder is refused naming them.
	Filesystem::createDirectories(folder.file("scans"));
	// The files are 00, 01, 10 and 11.dcm. The two slices of a series lie at z = 0 and z = 1, and
	// the values count from 0 in the first series and from 100 in the second, which is the 100
	// expected below.
	for (int s = 0; s < 2; ++s)
		for (int k = 0; k < 2; ++k)
		{
			Quorvane::TestSupport::DicomContent c;
			c.seriesUid = "1.2.826.0.1.3680043.2.1143." + std::to_string(s + 1);
			c.position = Eigen::Vector3d(0, 0, k);
			c.values = Quorvane::TestSupport::counting(c, uint32_t(100 * s));
			ASSERT_TRUE(Quorvane::TestSupport::writeDicom(folder.file("scans/" + std::to_string(s) + std::to_string(k) + ".dcm"), c));
		}
	const DataItem both = FileReader::load(folder.file("scans"), {{0, "first"}, {1, "second"}});
	EXPECT_EQ(fieldNames(both), (std::vector<std::string>{"first", "second"}));
	EXPECT_EQ(valueOf(both, "second"), 100);
	// Index 1 is within bounds, but the mapping leaves out the first series, and that alone makes
	// the folder refused. The message numbers the series from 1, while the mapping counts from 0.
	const std::string failure = failureOf([&] { FileReader::load(folder.file("scans"), {{1, "second"}}); });
	// rfind with position 0 yields 0 only if the message begins with this text. What follows the
	// last semicolon is left open.
	EXPECT_EQ(failure.rfind("'" + folder.file("scans") +
	                            "' holds 2 DICOM series, where one image is expected: 1: series "
	                            "1.2.826.0.1.3680043.2.1143.1 of 2 slices, 2: series 1.2.826.0.1.3680043.2.1143.2 of 2 slices; ",
	                        0),
	          0u)
	    << failure;

	// A series that cannot be read is lost to a mapping of every series read: refused as well.
	for (int k = 0; k < 2; ++k)
	{
		// Both slices of the third series get the same position, so they cannot be stacked into a
		// volume.
		Quorvane::TestSupport::DicomContent c;
		c.seriesUid = "1.2.826.0.1.3680043.2.1143.3";
		c.position = Eigen::Vector3d(0, 0, 0);
		c.values = Quorvane::TestSupport::counting(c);
		ASSERT_TRUE(Quorvane::TestSupport::writeDicom(folder.file("scans/2" + std::to_string(k) + ".dcm"), c));
	}
	// The same mapping succeeded before the third series was added. It still covers both readable
	// series, but the unreadable one must not vanish silently.
	const std::string unread = failureOf([&] { FileReader::load(folder.file("scans"), {{0, "first"}, {1, "second"}}); });
	EXPECT_NE(unread.find("' holds 3 DICOM series, where one image is expected: 1: series 1.2.826.0.1.3680043.2.1143.1 of 2 slices, 2: "
	                      "series 1.2.826.0.1.3680043.2.1143.2 of 2 slices; series 1.2.826.0.1.3680043.2.1143.3 of 2 slices cannot be read: "
	                      "its slices '" +
	                          folder.file("scans/20.dcm") + "' and '" + folder.file("scans/21.dcm") + "' lie at the same position"),
	          std::string::npos)
	    << unread;
}

TEST_F(FileReaderTest, KeypointAndBoxFiles)
{
	const KeypointSet points(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 3)}}});
	const BoundingBoxSet boxes({{{Box{Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(2, 2, 2)}}}});
	ASSERT_TRUE(landmarksToJson(folder.file("points.json"), points));
	ASSERT_TRUE(boundingBoxesToJson(folder.file("boxes.json"), boxes));
	ASSERT_TRUE(boundingBoxesToJson(folder.file("boxes.JSON"), boxes));

	// The capture begins after the files are written, so the check on levels below sees only what
	// reading them logs.
	Log::ScopedCapture capture;
	DataItem p = FileReader::load(folder.file("points.json"), {{0, "p"}});
	ASSERT_TRUE(p.get<KeypointsElement>("p"));
	EXPECT_TRUE(p.get<KeypointsElement>("p")->keypoints()->isEqual(points));
	DataItem b = FileReader::load(folder.file("boxes.json"), {{0, "b"}});
	ASSERT_TRUE(b.get<BoundingBoxElement>("b"));
	EXPECT_TRUE(b.get<BoundingBoxElement>("b")->boxes()->isApprox(boxes));
	// The keypoint reader, asked first, could not read the box file: no error, since the box reader could.
	EXPECT_TRUE(capture->contains("File format is invalid in: " + folder.file("boxes.json"), Log::Debug));
	// Going through the whole log catches a warning from either reader, whatever its text.
	for (const Log::Entry& e : capture->entries())
		EXPECT_LT(e.level, Log::Warning) << e.message;
	// In any letter case.
	DataItem upper = FileReader::load(folder.file("boxes.JSON"), {{0, "b"}});
	EXPECT_TRUE(upper.get<BoundingBoxElement>("b"));

	// A file neither reads: both readers' errors, the first naming the cause in the failure.
	capture->clear();
	// Both readers take .txt as a property file, so both try this one and fail on its first line.
	Filesystem::File::writeText(folder.file("neither.txt"), "plain");
	EXPECT_EQ(failureOf(
	              [&] {
		              FileReader::load(folder.file("neither.txt"), {{0, "x"}});
	              }),
	          "Could not load '" + folder.file("neither.txt") +
	              "' neither as KeypointSet nor as BoundingBoxSet: Invalid property file: expected '<property' (line 1)");
	EXPECT_TRUE(capture->contains("Could not load Keypoints from txt property file", Log::Error));
	EXPECT_TRUE(capture->contains("Could not load BoundingBoxSet from txt property file", Log::Error));
}

TEST_F(FileReaderTest, ValidationAndConfigurationFailures)
{
	Log::ScopedCapture quiet;
	const auto three = images("image", 3, 0);
	const auto two = images("other", 2, 0);
	// "No column" is an empty list of columns, while "no row" is one column without files. The two
	// have different messages.
	const struct
	{
		const char* what;
		std::vector<FileReaderColumn> columns;
		std::string message;
	} rows[] = {
	    {"no column", {}, "No datalist provided"},
	    {"no row", {column({}, "x")}, "Empty datalist provided"},
	    {"lengths", {column(three, "x"), column(two, "y")}, "Data lists must all be of the same size"},
	    {"field twice", {column(three, "x"), column(three, "x")}, "Field 'x' is present more than once."},
	};
	for (const auto& r : rows)
		EXPECT_EQ(failureOf([&] { FileReader(r.columns); }), r.message) << r.what;

	const struct
	{
		const char* what;
		Properties properties;
		std::string message;
	} configurations[] = {
	    {"no sources", Properties(), "Sources must be passed in the Properties during call to `configure`."},
	    {"negative index", sources({{three, {{"-1", "x"}}}}),
	     "Index in the .qvx file must not be less than 0. Configuring of FileReader aborted."},
	    {"index not wholly a number", sources({{three, {{"1abc", "x"}}}}), "Index '1abc' in the mapping of the FileReader is not a number"},
	    {"field twice in one column", sources({{three, {{"0", "x"}, {"1", "x"}}}}), "Field 'x' is present more than once."},
	};
	// Each bad configuration is tried twice: the constructor throws the message, while the factory
	// returns nothing and logs it in brackets. The capture spans the loop, but the four messages
	// differ, so one cannot stand in for another.
	for (const auto& c : configurations)
	{
		EXPECT_EQ(failureOf([&] { FileReader reader(c.properties); }), c.message) << c.what;
		EXPECT_FALSE(dataReaderFactory().create("filesystem", c.properties)) << c.what;
		EXPECT_TRUE(quiet->contains("Failed to create FileReader (" + c.message + ")")) << c.what;
	}
	// The same three files with a valid mapping do give a reader, so the refusals above are due to
	// the configurations.
	auto made = dataReaderFactory().create("filesystem", sources({{three, {{"0", "x"}}}}));
	ASSERT_TRUE(made);
	EXPECT_EQ(drain(*made), (std::vector<float>{0, 1, 2}));
}

TEST_F(FileReaderTest, ConfiguringAgainStartsOverWithTheNewRows)
{
	// Two of three rows are read before the new configuration, so a position that was kept would
	// make the later drain begin at 12 and not at 10.
	FileReader reader(sources({{images("image", 3, 0), {{"0", "x"}}}}));
	reader.next();
	reader.next();
	const Properties five = sources({{images("more", 5, 10), {{"0", "x"}}}});
	reader.configure(&five);
	EXPECT_EQ(reader.size(), 5u);
	EXPECT_EQ(reader.order(), (std::vector<uint64_t>{0, 1, 2, 3, 4}));
	EXPECT_EQ(drain(reader), (std::vector<float>{10, 11, 12, 13, 14}));

	// A configuration that fails leaves the reader as it was.
	reader.reset();
	// One column with a mapping but no files is refused. Draining all five values afterwards shows
	// that rows, order and position were not touched by the attempt.
	const Properties broken = sources({{{}, {{"0", "x"}}}});
	EXPECT_THROW(reader.configure(&broken), DataLoaderException);
	EXPECT_EQ(drain(reader), (std::vector<float>{10, 11, 12, 13, 14}));
}

TEST_F(FileReaderTest, AMissingFileFailsItsRowUntilItExists)
{
	// The rows are now image0, late and image1, and the middle file does not exist yet.
	auto files = images("image", 2, 0);
	files.insert(files.begin() + 1, folder.file("late.mha"));
	FileReader reader({column(files, "x")});
	EXPECT_EQ(valueOf(*reader.next()), 0);
	// Rows are counted from 1 in the failure, so index 1 is reported as row 2.
	EXPECT_EQ(failureOf([&] { reader.next(); }), "row 2 of the file lists: Could not open file '" + folder.file("late.mha") + "'.");
	writeValueImage(folder.file("late.mha"), 7);
	// The failed call did not move on, so the row is tried again and gives 7 before the last row
	// gives 1. Skipping it would leave only the 1.
	EXPECT_EQ(drain(reader), (std::vector<float>{7, 1}));
}

TEST_F(FileReaderTest, VerboseRecords)
{
	Log::ScopedCapture capture;
	FileReader reader({column(images("image", 1, 0), "x")}, false, true);
	drain(reader);
	EXPECT_TRUE(capture->contains("Loading " + folder.file("image0.mha")));
	// One image takes two calls: the first returns the row, the second finds the end and is timed
	// as well.
	EXPECT_EQ(capture->count("next() executed in "), 2);
}

namespace
{
	/// The image of the value with `extra` bytes after its pixel data, which its reader warns about.
	std::string withBytesBeyond(const std::string& path, float value, size_t extra)
	{
		writeValueImage(path, value);
		// Append mode keeps the image just written. The stream is a temporary that closes at the
		// end of this statement, so the bytes are in the file before the path is returned.
		std::ofstream(path, std::ios::binary | std::ios::app) << std::string(extra, '\0');
		return path;
	}

	/// The messages that name one of the files, in the order they came, each with what it is about.
	std::vector<std::string> messagesAbout(const Log::CapturingSink& sink, const std::vector<std::string>& files)
	{
		// The outer loop runs over the log, so the result keeps the order of the messages.
		// Whatever does not begin with "Loading " counts as a warning, without a look at its
		// level, and messages that name none of the files are dropped.
		std::vector<std::string> out;
		for (const Log::Entry& e : sink.entries())
			for (const std::string& file : files)
				if (e.message.find(file) != std::string::npos)
					out.push_back((e.message.rfind("Loading ", 0) == 0 ? "loading " : "warning ") + file);
		return out;
	}
} // namespace

TEST_F(FileReaderTest, FieldsReadAtOnceKeepTheirOrderValuesAndMessages)
{
	std::vector<FileReaderColumn> columns;
	// Indexed by column, then row, with the value 10 * column + row: f2_1.mha holds 21.
	std::vector<std::vector<std::string>> files(5);
	for (int c = 0; c < 5; ++c)
	{
		for (int row = 0; row < 3; ++row)
			files[c].push_back(withBytesBeyond(folder.file(fmt::format("f{}_{}.mha", c, row)), float(10 * c + row), 16));
		columns.push_back(column(files[c], "field" + std::to_string(c)));
	}
	FileReader reader(std::move(columns), false, true);
	for (int row = 0; row < 3; ++row)
	{
		// A new capture per row starts empty, so the expected list covers one call of next() only.
		Log::ScopedCapture capture;
		const std::optional<DataItem> item = reader.next();
		ASSERT_TRUE(item);
		EXPECT_EQ(fieldNames(*item), (std::vector<std::string>{"field0", "field1", "field2", "field3", "field4"}));
		// The expected log is "loading" then "warning" for field 0, the same for field 1, and so
		// on: ten entries in column order, even though the fields are read at once.
		std::vector<std::string> expected, rowFiles;
		for (int c = 0; c < 5; ++c)
		{
			EXPECT_EQ(valueOf(*item, "field" + std::to_string(c)), 10 * c + row);
			rowFiles.push_back(files[c][row]);
			expected.push_back("loading " + files[c][row]);
			expected.push_back("warning " + files[c][row]);
		}
		EXPECT_EQ(messagesAbout(capture.sink(), rowFiles), expected);
	}
}

TEST_F(FileReaderTest, TheFirstFailingFieldIsReportedAndTheFieldsAfterItSayNothing)
{
	// Both files carry surplus bytes, so reading them causes a warning, which makes it visible
	// whether their messages were let out.
	const std::string good = withBytesBeyond(folder.file("good.mha"), 1, 16);
	const std::string later = withBytesBeyond(folder.file("later.mha"), 2, 16);
	const std::string missing = folder.file("missing.mha"), absent = folder.file("absent.mha");
	struct Case
	{
		std::vector<std::string> row;
		std::string failure;
		std::vector<std::string> messages;
	};
	// The first failing column decides: with two missing files only the earlier one is named.
	// Messages of fields before it appear and those of fields after it do not, so the third case
	// expects none.
	const std::vector<Case> cases = {
	    {{good, missing, later}, "row 1 of the file lists: Could not open file '" + missing + "'.", {"warning " + good}},
	    {{good, missing, absent}, "row 1 of the file lists: Could not open file '" + missing + "'.", {"warning " + good}},
	    {{missing, good, later}, "row 1 of the file lists: Could not open file '" + missing + "'.", {}},
	};
	for (const Case& c : cases)
	{
		std::vector<FileReaderColumn> columns;
		for (size_t i = 0; i < c.row.size(); ++i)
			columns.push_back(column({c.row[i]}, "field" + std::to_string(i)));
		FileReader reader(std::move(columns));
		Log::ScopedCapture capture;
		EXPECT_EQ(failureOf([&] { reader.next(); }), c.failure);
		EXPECT_EQ(messagesAbout(capture.sink(), {good, later}), c.messages);
		// The row is tried again, and fails the same way.
		EXPECT_EQ(failureOf([&] { reader.next(); }), c.failure);
	}
}

TEST_F(FileReaderTest, TheNextRowIsReadWhileTheItemGoesUpTheChain)
{
	const auto files = images("image", 3, 0);
	const std::string missing = folder.file("missing.mha");
	// The missing file comes last, so that it is read ahead once while the third row is returned.
	FileReader reader({column({files[0], files[1], files[2], missing}, "x")});
	Log::ScopedCapture capture;
	EXPECT_EQ(valueOf(*reader.next()), 0);
	// Once the pool has nothing left to do, the second row is read: files changed now reach only the rows after it.
	Threading::ThreadPool::global().waitUntilFinished();
	writeValueImage(files[1], 21);
	writeValueImage(files[2], 22);
	// The second row was already in memory when its file was overwritten, so it gives 1 and not
	// 21. The third row is read only after this call starts, so it gives 22: the reader is one row
	// ahead, no more.
	EXPECT_EQ(valueOf(*reader.next()), 1);
	EXPECT_EQ(valueOf(*reader.next()), 22);
	// The missing file of the row read ahead says nothing until its row is asked for.
	Threading::ThreadPool::global().waitUntilFinished();
	EXPECT_FALSE(capture->contains(missing));
	EXPECT_EQ(failureOf([&] { reader.next(); }), "row 4 of the file lists: Could not open file '" + missing + "'.");

	// A new epoch drops the row read ahead: it reads the files as they are then.
	reader.reset();
	EXPECT_EQ(valueOf(*reader.next()), 0);
	Threading::ThreadPool::global().waitUntilFinished();
	// At this point the second row has been read ahead with the value 21. Getting 31 after the
	// reset shows that this row was dropped and its file read again.
	writeValueImage(files[1], 31);
	reader.reset();
	EXPECT_EQ(valueOf(*reader.next()), 0);
	EXPECT_EQ(valueOf(*reader.next()), 31);
}
