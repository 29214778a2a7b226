#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "ml/readers/DataListReader.h"

#include "ml/fixtures/LoaderTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	class DataListReaderTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			initialisedPlugin();
			Filesystem::createDirectories(folder.file("data"));
			for (int i = 0; i < 4; ++i)
			{
				writeValueImage(folder.file("data/image" + std::to_string(i) + ".mha"), float(i));
				writeValueImage(folder.file("data/label" + std::to_string(i) + ".mha"), float(10 + i));
			}
		}

		/// A data list in data/ with the header and rows given (relative paths).
		std::string list(const std::string& name, const std::string& text)
		{
			const std::string path = folder.file("data/" + name);
			Filesystem::File::writeText(path, text);
			return path;
		}

		std::string twoColumns(const std::string& header = "#image\tlabel")
		{
			std::string text = header + "\n";
			for (int i = 0; i < 3; ++i)
				text += "image" + std::to_string(i) + ".mha\tlabel" + std::to_string(i) + ".mha\n";
			return text;
		}

		Properties config(const std::string& path, const std::vector<std::pair<std::string, std::string>>& mapping = {},
		                  bool withMapping = false)
		{
			Properties p;
			p.setParam("path", path);
			if (withMapping || !mapping.empty())
			{
				Properties* m = p.addSubProperties("mapping");
				for (const auto& [column, field] : mapping)
					m->setParam(column, field);
			}
			return p;
		}

		TempFolder folder;
	};
} // namespace

TEST_F(DataListReaderTest, ColumnsBecomeFieldsWithPathsFromTheListsFolder)
{
	// Read from another working directory: relative rows are taken from the list's folder.
	const std::string previous = Filesystem::currentDirectory().str();
	ASSERT_EQ(::chdir(Filesystem::tempDirectory().str().c_str()), 0);
	// A byte-order mark before the header, as some editors write, is no part of the first column's name.
	for (const std::string header : {"#image\tlabel", "image\tlabel", "  #image\tlabel\t ", "\xef\xbb\xbf#image\tlabel"})
	{
		DataListReader reader(list("list.txt", twoColumns(header)));
		EXPECT_EQ(reader.size(), 3u);
		for (int row = 0; row < 3; ++row)
		{
			auto item = reader.next();
			ASSERT_TRUE(item) << header;
			EXPECT_EQ(fieldNames(*item), (std::vector<std::string>{"image", "label"}));
			EXPECT_EQ(valueOf(*item, "image"), row);
			EXPECT_EQ(valueOf(*item, "label"), 10 + row);
		}
		EXPECT_FALSE(reader.next());
	}
	ASSERT_EQ(::chdir(previous.c_str()), 0);

	// Trailing blanks and tabs of a row are trimmed; empty lines skipped; a later "#" line is a comment, however many
	// cells it has, and a file whose name begins with "#" is listed by a path that does not.
	writeValueImage(folder.file("data/#odd.mha"), 5);
	DataListReader trimmed(list("trimmed.txt", "#a\n\nimage1.mha \t\n#odd.mha\n  # two\tcells\n./#odd.mha\n"), false,
	                       std::unordered_map<uint64_t, std::string>{{0, "x"}});
	EXPECT_EQ(drain(trimmed), (std::vector<float>{1, 5}));
	// A header without cells names the columns by number.
	DataListReader numbered(list("numbered.txt", "\nimage2.mha\tlabel2.mha\n"));
	auto item = numbered.next();
	ASSERT_TRUE(item);
	EXPECT_EQ(fieldNames(*item), (std::vector<std::string>{"0", "1"}));
}

TEST_F(DataListReaderTest, RowsOfNiftiAndNrrdFiles)
{
	// The same images as NIfTI and NRRD files: rows name them by their whole extension.
	for (int i = 0; i < 2; ++i)
	{
		auto image = IoAlgorithmRegistry::instance().load(folder.file("data/image" + std::to_string(i) + ".mha"));
		auto label = IoAlgorithmRegistry::instance().load(folder.file("data/label" + std::to_string(i) + ".mha"));
		ASSERT_TRUE(image && label);
		ASSERT_TRUE(IoAlgorithmRegistry::instance().save(folder.file("data/image" + std::to_string(i) + ".nii.gz"), *image));
		ASSERT_TRUE(IoAlgorithmRegistry::instance().save(folder.file("data/label" + std::to_string(i) + ".nrrd"), *label));
	}
	DataListReader reader(list("volumes.txt", "#image\tlabel\nimage0.nii.gz\tlabel0.nrrd\nimage1.nii.gz\tlabel1.nrrd\n"));
	for (int row = 0; row < 2; ++row)
	{
		auto item = reader.next();
		ASSERT_TRUE(item);
		EXPECT_EQ(valueOf(*item, "image"), row);
		EXPECT_EQ(valueOf(*item, "label"), 10 + row);
	}
	EXPECT_FALSE(reader.next());
}

TEST_F(DataListReaderTest, MappingByNumberOrName)
{
	const std::string path = list("list.txt", twoColumns());
	DataListReader byNumber(config(path, {{"1", "target"}}));
	auto item = byNumber.next();
	ASSERT_TRUE(item);
	EXPECT_EQ(fieldNames(*item), std::vector<std::string>{"target"});
	EXPECT_EQ(valueOf(*item, "target"), 10);

	DataListReader byName(config(path, {{"label", "y"}, {"image", "x"}}));
	item = byName.next();
	ASSERT_TRUE(item);
	EXPECT_EQ(fieldNames(*item), (std::vector<std::string>{"x", "y"}));

	Log::ScopedCapture quiet;
	const struct
	{
		const char* what;
		Properties properties;
		std::string message;
	} rows[] = {
	    {"beyond the columns", config(path, {{"5", "x"}}), "Column index out of range"},
	    {"negative", config(path, {{"-1", "x"}}), "Column index out of range"},
	    {"too large for any integer", config(path, {{"99999999999999999999999", "x"}}), "Column index out of range"},
	    {"not wholly a number", config(path, {{"1abc", "x"}}), "Could not find column 1abc in datalist"},
	    {"unknown name", config(path, {{"mask", "x"}}), "Could not find column mask in datalist"},
	    {"empty", config(path, {}, true), "Mapping should not be empty"},
	    {"two columns, one field", config(path, {{"0", "x"}, {"1", "x"}}), "Field 'x' is present more than once."},
	};
	for (const auto& r : rows)
		EXPECT_EQ(failureOf([&] { DataListReader reader(r.properties); }), r.message) << r.what;
	Properties nested = config(path, {{"0", "x"}});
	nested.subProperties("mapping")->addSubProperties("block");
	EXPECT_EQ(failureOf([&] { DataListReader reader(nested); }), "Mapping should be a list of key-value pairs");
}

TEST_F(DataListReaderTest, ListFailures)
{
	Log::ScopedCapture capture;
	const std::string missing = folder.file("data/none.txt");
	EXPECT_EQ(failureOf([&] { DataListReader reader(missing); }), "File '" + missing + "' does not exist.");
	EXPECT_EQ(failureOf([&] { DataListReader reader(list("header.txt", "#image\tlabel\n")); }), "Empty datalist provided");
	// A row of other length is named by its place among the rows and its line (comments and empty lines count only
	// as lines).
	const struct
	{
		const char* text;
		const char* where;
	} ragged[] = {
	    {"#a\tb\nimage0.mha\n", "row 1 (line 2 of '{}') has 1 column, the header names 2"},
	    {"#a\tb\nimage0.mha\tlabel0.mha\n\n# note\nimage1.mha\tlabel1.mha\timage2.mha\n",
	     "row 2 (line 5 of '{}') has 3 columns, the header names 2"},
	    {"\nimage0.mha\tlabel0.mha\nimage1.mha\n", "row 2 (line 3 of '{}') has 1 column, the first row has 2"},
	};
	for (const auto& r : ragged)
	{
		const std::string path = list("ragged.txt", r.text);
		std::string where = r.where;
		where.replace(where.find("{}"), 2, path);
		EXPECT_EQ(failureOf([&] { DataListReader reader(path); }), "Incosistent number of columns in data list: " + where) << r.text;
	}
	// A list of rows alone: its first row names the columns, and what is missing is the header, not the rows.
	for (const std::string text : {"image0.mha\n", "image0.mha\tlabel0.mha\n# a comment\n"})
	{
		const std::string path = list("headless.txt", text);
		EXPECT_EQ(failureOf([&] { DataListReader reader(path); }),
		          "The data list '" + path + "' has no header line: its first line '" + text.substr(0, text.find('\n')) +
		              "' was taken for the column names, and no row follows; begin the list with '#' and the column names, "
		              "separated by tabs")
		    << text;
	}

	// A missing file is warned about at list time and fails when its row is read; the other rows are fine.
	DataListReader reader(list("gap.txt", "#x\nimage0.mha\nabsent.mha\nimage2.mha\n"));
	const std::string absent = folder.file("data/absent.mha");
	EXPECT_TRUE(capture->contains("File '" + absent + "' does not exist.", Log::Warning));
	EXPECT_EQ(valueOf(*reader.next()), 0);
	// The failure names its row among the rows, and its line in the list.
	EXPECT_EQ(failureOf([&] { reader.next(); }),
	          "data-list row 2 (line 3 of '" + folder.file("data/gap.txt") + "'): Could not open file '" + absent + "'.");

	// Without a path the reader stays unconfigured; through the factory a missing path is a failure.
	DataListReader unconfigured(config(""));
	EXPECT_FALSE(unconfigured.size());
	EXPECT_EQ(failureOf([&] { unconfigured.next(); }), "DataListReader not configured");
	EXPECT_EQ(failureOf([&] { unconfigured.reset(); }), "DataListReader not configured");
	EXPECT_FALSE(dataReaderFactory().create("datalist", Properties()));
	EXPECT_TRUE(capture->contains("Failed to create DataListReader (Missing required configure parameter 'path')"));
}

TEST_F(DataListReaderTest, FifosAndFoldersAreRefusedWithoutWaiting)
{
	const std::string fifo = folder.file("data/pipe.txt");
	ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
	Filesystem::createDirectories(folder.file("data/folder.txt"));
	EXPECT_EQ(failureOf([&] { DataListReader reader(fifo); }), "File '" + fifo + "' cannot be read: it is a FIFO, not a regular file");
	EXPECT_EQ(failureOf([&] { DataListReader reader(folder.file("data/folder.txt")); }),
	          "File '" + folder.file("data/folder.txt") + "' cannot be read: it is a folder");

	// A row naming a FIFO fails when it is read, saying what the path is; the rows before it are fine.
	ASSERT_EQ(::mkfifo(folder.file("data/pipe.mha").c_str(), 0600), 0);
	DataListReader reader(list("rows.txt", "#x\nimage0.mha\npipe.mha\n"));
	Log::ScopedCapture capture;
	EXPECT_EQ(valueOf(*reader.next()), 0);
	EXPECT_NE(failureOf([&] { reader.next(); }), "no exception");
	EXPECT_TRUE(capture->contains(folder.file("data/pipe.mha") + "': cannot open the file: it is a FIFO, not a regular file", Log::Error));
}

TEST_F(DataListReaderTest, ConfiguredOnceAndShuffledAsItsSeedSays)
{
	const std::string path = list("list.txt", twoColumns());
	DataListReader reader(path);
	const Properties other = config(list("other.txt", "#a\nimage3.mha\n"));
	reader.configure(&other);
	EXPECT_EQ(reader.size(), 3u);

	// The inner reader's generator shuffles the rows: seeding the data-list reader reaches it, for the epochs
	// after the seed, and its "seed" key draws the first epoch's order as well.
	auto orderOf = [&](std::optional<unsigned> seed, std::optional<unsigned> key)
	{
		Properties p = config(path, {{"image", "x"}});
		p.setParam("shuffle", true);
		if (key)
			p.setParam("seed", std::to_string(*key));
		DataListReader shuffled(p);
		if (seed)
			shuffled.setRandomSeed(*seed);
		std::vector<float> out;
		for (int e = 0; e < 4; ++e, shuffled.reset())
			for (float v : drain(shuffled))
				out.push_back(v);
		return out;
	};
	EXPECT_NE(orderOf(9, {}), orderOf({}, {}));
	EXPECT_EQ(orderOf(9, {}), orderOf(9, {}));
	const std::vector<float> keyed = orderOf({}, 1), otherKey = orderOf({}, 2);
	EXPECT_EQ(orderOf({}, 1), keyed);
	EXPECT_NE(std::vector<float>(keyed.begin(), keyed.begin() + 3), std::vector<float>(otherKey.begin(), otherKey.begin() + 3));

	Properties p = config(path);
	p.setParam("verbose", true);
	auto made = dataReaderFactory().create("datalist", p);
	ASSERT_TRUE(made);
	EXPECT_TRUE(made->verbose());
	EXPECT_TRUE(static_cast<DataListReader&>(*made).fileReader()->verbose());
	EXPECT_EQ(made->cardinality(), Cardinality::Finite);
}
