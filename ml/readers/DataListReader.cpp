/*
 * Turns a tab-separated list of file paths into columns for an inner FileReader, then forwards the
 * loader calls to it. Configuration runs once: readDatalist parses the whole table, columnMapping
 * picks which column feeds which field, and the resulting columns build the inner reader. That
 * reader holds the position, the row order and the read-ahead, while this class keeps just its
 * parameters and the pointer. The pointer doubles as the "configured" flag, so a configuration
 * that throws while parsing or mapping leaves the reader unconfigured.
 */
#include "ml/readers/DataListReader.h"

#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/core/StringUtils.h"
#include "ml/io/DataListFile.h"
#include "ml/support/Seed.h"

#include <fmt/core.h>

#include <algorithm>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kDataListReaderCategory = "ML.DataListReader";

		/// The parsed table: column names and, per column, the resolved paths in row order.
		struct LoadedInfo
		{
			std::vector<std::string> columns;
			// Indexed [column][row]. Each column has as many entries as there are line numbers, so
			// one row index serves them all.
			std::vector<std::vector<std::string>> paths;
			/// The file's line of each row, from 1 (empty lines hold no row).
			std::vector<uint64_t> lines;
		};

		LoadedInfo readDatalist(const std::string& path)
		{
			const Filesystem::Path list(path);
			std::string why;
			const auto lines = Filesystem::File(list).readLines(&why);
			// Existence is checked after the failed read, to tell a missing list from one that is
			// there but unreadable.
			if (!lines && !list.exists())
				throw DataLoaderException("File '" + path + "' does not exist.");
			if (!lines)
				throw DataLoaderException("File '" + path + "' cannot be read: " + why);
			// Without a header there are no columns, and the reader would only say that none was provided.
			if (std::all_of(lines->begin(), lines->end(), [](const std::string& line) { return String::trim(line).empty(); }))
				throw DataLoaderException("No datalist provided: the file '" + path + "' is empty");
			const Filesystem::Path folder = list.parentDirectory();

			LoadedInfo info;
			bool header = true, marked = false, numbered = false;
			uint64_t number = 0;
			for (const std::string& line : *lines)
			{
				++number;
				// A byte order mark can stand on the first line alone; left in place it would hide
				// a leading '#' or become part of the first column's name.
				const std::vector<std::string> cells = String::split(String::trim(number == 1 ? withoutByteOrderMark(line) : line), "\t");
				if (header)
				{
					header = false;
					info.columns = cells;
					marked = !info.columns.empty() && String::startsWith(info.columns.front(), "#");
					if (marked)
						info.columns.front().erase(0, 1);
					continue;
				}
				// The header is handled before this test, so its leading '#' is not taken for a
				// comment. Skipped lines still advance the line number but do not count as rows.
				if (cells.empty() || isDataListComment(line))
					continue;
				// The first line gave no cells, so the first row sets the width and its columns
				// are named by position: a row of two paths gives "0" and "1".
				if (info.columns.empty())
				{
					numbered = true;
					for (size_t i = 0; i < cells.size(); ++i)
						info.columns.push_back(std::to_string(i));
				}
				// Checked before anything of the row is stored, hence the + 1 for the row number:
				// with a two-column header, a third row of three cells is reported as row 3.
				if (cells.size() != info.columns.size())
					throw DataLoaderException(
					    fmt::format("Incosistent number of columns in data list: row {} (line {} of '{}') has {} column{}, {} {}",
					                info.lines.size() + 1, number, path, cells.size(), cells.size() == 1 ? "" : "s",
					                numbered ? "the first row has" : "the header names", info.columns.size()));
				info.paths.resize(info.columns.size());
				info.lines.push_back(number);
				for (size_t c = 0; c < cells.size(); ++c)
				{
					const std::string resolved = (folder / Filesystem::Path(cells[c])).str();
					if (!Filesystem::Path(resolved).exists())
						QV_LOG_WARN(kDataListReaderCategory, "File '{}' does not exist.", resolved);
					// A missing file's path is kept too, as dropping it would shift the later rows
					// of this column against the others.
					info.paths[c].push_back(resolved);
				}
			}
			// A first line without '#' names the columns all the same; when it was the list's only row, the header is
			// what is missing, not the rows.
			if (info.lines.empty() && !marked && !info.columns.empty())
				throw DataLoaderException(fmt::format("The data list '{}' has no header line: its first line '{}' was taken for the column "
				                                      "names, and no row follows; begin the list with '#' and the column names, "
				                                      "separated by tabs",
				                                      path, String::join(info.columns, "\t")));
			// With a header but no rows this still gives each column an empty path list, so the
			// lookup by column in configure stays in range and the inner reader reports the empty
			// list.
			info.paths.resize(info.columns.size());
			return info;
		}

		/// Column → field from the "mapping" block: a parameter names its column by number or by name.
		std::map<uint64_t, std::string> columnMapping(const Properties* mapping, const LoadedInfo& info)
		{
			// Ordered by column number, so the inner reader's columns, and the order in which it
			// merges their items, follow the table.
			std::map<uint64_t, std::string> fields;
			if (!mapping)
			{
				for (size_t i = 0; i < info.columns.size(); ++i)
					fields[i] = info.columns[i];
				return fields;
			}
			if (mapping->numSubProperties() > 0)
				throw DataLoaderException("Mapping should be a list of key-value pairs");
			for (const auto& [key, entry] : mapping->params())
			{
				uint64_t column = 0;
				// Numbers take precedence over names: "1" means the second column even if another
				// column is called "1". A number too large for 64 bits comes back as the largest
				// value and fails the range check.
				if (const std::optional<int64_t> number = detail::wholeNumber(key))
				{
					if (*number < 0 || uint64_t(*number) >= info.columns.size())
						throw DataLoaderException("Column index out of range");
					column = uint64_t(*number);
				}
				else
				{
					// Anything that is not wholly a number ("1abc") must name a column.
					const auto it = std::find(info.columns.begin(), info.columns.end(), key);
					if (it == info.columns.end())
						throw DataLoaderException("Could not find column " + key + " in datalist");
					column = uint64_t(it - info.columns.begin());
				}
				fields[column] = mapping->paramText(key);
			}
			if (fields.empty())
				throw DataLoaderException("Mapping should not be empty");
			return fields;
		}

		// A free function because the base class needs the value before any member of the reader
		// exists.
		bool verboseOf(const Properties& p)
		{
			bool verbose = false;
			return p.param("verbose", verbose) && verbose;
		}
	} // namespace

	DataListReader::DataListReader(const Properties& properties)
	    : DataReader("DataListReader", verboseOf(properties))
	    , m_shuffle("shuffle", false, this, ParamRequired::No)
	    , m_path("path", std::string(), this, ParamRequired::Yes)
	{
		declareKey({"mapping", "block (column: field)", "", false, "", ""});
		m_path.setType(PropertiesDetail::Path);
		// Runs last, once the parameters it reads have been constructed and the mapping key
		// declared.
		configure(&properties);
	}

	namespace
	{
		Properties propertiesOf(const std::string& path, bool shuffle,
		                        const std::optional<std::unordered_map<uint64_t, std::string>>& mapping)
		{
			Properties p;
			p.setParam("path", path);
			p.setParam("shuffle", shuffle);
			if (mapping)
			{
				Properties* block = p.addSubProperties("mapping");
				// Column numbers travel as decimal text and are parsed back by columnMapping, so
				// {1: "label"} becomes the key "1" and selects the second column.
				for (const auto& [column, field] : *mapping)
					block->setParam(std::to_string(column), field);
			}
			return p;
		}
	} // namespace

	DataListReader::DataListReader(const std::string& path, bool shuffle,
	                               const std::optional<std::unordered_map<uint64_t, std::string>>& mapping)
	    : DataListReader(propertiesOf(path, shuffle, mapping))
	{
	}

	void DataListReader::configure(const Properties* p)
	{
		if (m_reader)
			return;
		DataLoader::configure(p);
		// Without a path the reader stays unconfigured, and a later call can still supply one.
		if (m_path.value().empty())
			return;
		const LoadedInfo info = readDatalist(m_path.value());
		std::vector<FileReaderColumn> columns;
		for (const auto& [column, field] : columnMapping(p->subProperties("mapping"), info))
		{
			FileReaderColumn c;
			c.files = info.paths[column];
			// Each path is a file of its own, so the field takes the first data element loaded
			// from it.
			c.mapping = {{0, field}};
			columns.push_back(std::move(c));
		}
		// The inner constructor validates the columns, so two columns mapped to the same field
		// throw here, and it already draws a first order when shuffling.
		m_reader = std::make_unique<FileReader>(std::move(columns), m_shuffle.value(), verbose());
		// The rows are the inner reader's: a seed given here must draw their order, the first epoch's too.
		if (const std::optional<unsigned> seed = p->contains("seed") ? seedFromText(p->paramText("seed")) : std::nullopt)
		{
			m_reader->setRandomSeed(*seed);
			// Unlike reset, which permutes the current order further, init first restores the
			// order of the list, so the shuffle depends on the seed and not on the order drawn at
			// construction.
			m_reader->init();
		}
		// The user finds a row by its place among the rows and its line in the list.
		m_reader->setRowNames([lines = info.lines, path = m_path.value()](uint64_t row)
		                      { return fmt::format("data-list row {} (line {} of '{}')", row + 1, lines[row], path); });
	}

	FileReader& DataListReader::reader() const
	{
		if (!m_reader)
			throw DataLoaderException("DataListReader not configured");
		return *m_reader;
	}

	std::optional<DataItem> DataListReader::next()
	{
		return reader().next();
	}

	std::optional<uint64_t> DataListReader::size() const
	{
		// An unconfigured reader answers with nothing here, where next, reset and cardinality
		// throw.
		return m_reader ? m_reader->size() : std::nullopt;
	}

	void DataListReader::setRandomSeed(unsigned seed)
	{
		DataReader::setRandomSeed(seed);
		if (m_reader)
			m_reader->setRandomSeed(seed);
	}

	void DataListReader::reset()
	{
		// Waits for and discards the row being read ahead, returns to the first position and, when
		// shuffling, draws a new order.
		reader().reset();
	}

	void DataListReader::reinit()
	{
		reader().reinit();
	}

	Cardinality DataListReader::cardinality() const
	{
		return reader().cardinality();
	}
} // namespace Quorvane::ML
