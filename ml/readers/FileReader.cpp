#include "ml/readers/FileReader.h"

#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/core/StringUtils.h"
#include "host/core/ThreadPool.h"
#include "host/core/Timer.h"
#include "host/imaging/io/Dicom.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "ml/data/BoundingBoxSet.h"
#include "ml/data/KeypointSet.h"
#include "ml/io/Open.h"
#include "ml/loaders/Dataset.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kFileReaderCategory = "ML.FileReader";

		/// The column of a "sources" block; a mapping index must be wholly a non-negative number.
		FileReaderColumn columnOf(const Properties& block)
		{
			FileReaderColumn column;
			block.param("files", column.files);
			if (const Properties* mapping = block.subProperties("mapping"))
				for (const auto& [key, entry] : mapping->params())
				{
					const std::optional<int64_t> index = detail::wholeNumber(key);
					if (index && *index < 0)
						throw DataLoaderException("Index in the .qvx file must not be less than 0. Configuring of FileReader aborted.");
					if (!index)
						throw DataLoaderException(fmt::format("Index '{}' in the mapping of the FileReader is not a number", key));
					column.mapping.emplace(static_cast<uint64_t>(*index), mapping->paramText(key));
				}
			return column;
		}

		/// Throws unless the columns can be read: some rows, all columns equally long, every field once.
		uint64_t validatedRows(const std::vector<FileReaderColumn>& columns)
		{
			if (columns.empty())
				throw DataLoaderException("No datalist provided");
			const uint64_t rows = columns.front().files.size();
			if (rows == 0)
				throw DataLoaderException("Empty datalist provided");
			std::set<std::string> fields;
			for (const FileReaderColumn& column : columns)
				if (column.files.size() != rows)
					throw DataLoaderException("Data lists must all be of the same size");
			for (const FileReaderColumn& column : columns)
				for (const auto& [index, field] : column.mapping)
					if (!fields.insert(field).second)
						throw DataLoaderException("Field '" + field + "' is present more than once.");
			return rows;
		}
	} // namespace

	std::optional<int64_t> detail::wholeNumber(const std::string& text)
	{
		const std::string t = String::trim(text);
		const char* begin = t.data();
		const char* end = begin + t.size();
		if (begin != end && *begin == '+')
			++begin;
		int64_t value = 0;
		const auto [ptr, ec] = std::from_chars(begin, end, value);
		if (ptr != end || begin == end || (ec != std::errc() && ec != std::errc::result_out_of_range))
			return std::nullopt;
		if (ec == std::errc::result_out_of_range)
			return *begin == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
		return value;
	}

	FileReader::FileReader(const Properties& properties)
	    : DataReader("FileReader", false)
	    , m_shuffle("shuffle", false, this, ParamRequired::No)
	{
		declareKey({"sources", "list of columns (files, mapping)", "", true, "", ""});
		configure(&properties);
	}

	FileReader::FileReader(std::vector<FileReaderColumn> columns, bool shuffle, bool verbose)
	    : DataReader("FileReader", false)
	    , m_shuffle("shuffle", false, this, ParamRequired::No)
	    , m_columns(std::move(columns))
	{
		m_shuffle.setValue(shuffle);
		setVerbose(verbose);
		init();
	}

	void FileReader::configure(const Properties* p)
	{
		DataLoader::configure(p);
		const Properties* sources = p->subProperties("sources");
		if (!sources)
			throw DataLoaderException("Sources must be passed in the Properties during call to `configure`.");
		std::vector<FileReaderColumn> columns;
		for (const Properties* block : sources->subProperties())
			columns.push_back(columnOf(*block));
		// A reader configured again starts over with its new rows, never with the count or order of the old ones.
		validatedRows(columns);
		dropReadAhead();
		m_columns = std::move(columns);
		init();
	}

	void FileReader::init()
	{
		m_rows = validatedRows(m_columns);
		m_order.resize(m_rows);
		for (uint64_t i = 0; i < m_rows; ++i)
			m_order[i] = i;
		reset();
	}

	void FileReader::reset()
	{
		dropReadAhead();
		m_position = 0;
		if (m_shuffle.value())
			permute(m_order);
	}

	struct FileReader::RowRead
	{
		struct Column
		{
			std::optional<DataItem> item;
			std::vector<Log::Entry> messages;
			std::exception_ptr failure;
		};
		std::vector<Column> columns;
	};

	FileReader::RowFiles FileReader::rowFiles(uint64_t row) const
	{
		RowFiles files;
		for (const FileReaderColumn& column : m_columns)
			files.emplace_back(column.files[row], column.mapping);
		return files;
	}

	std::shared_ptr<FileReader::RowRead> FileReader::readFiles(const RowFiles& files)
	{
		auto result = std::make_shared<RowRead>();
		result->columns.resize(files.size());
		// The fields' files are read at once, so that an item waits for its largest file rather than for all of
		// them in turn. What each read logs is held and passed on in field order when the row is produced.
		auto read = [&result, &files](size_t c)
		{
			Log::HeldMessages held;
			try
			{
				result->columns[c].item = load(files[c].first, files[c].second);
			}
			catch (...)
			{
				result->columns[c].failure = std::current_exception();
			}
			result->columns[c].messages = held.take();
		};
		if (result->columns.size() > 1)
		{
			Threading::TaskGroup group;
			for (size_t c = 1; c < result->columns.size(); ++c)
				group.run([&read, c] { read(c); });
			read(0);
			group.wait();
		}
		else
			read(0);
		return result;
	}

	void FileReader::readAhead(uint64_t position)
	{
		if (position >= m_rows)
			return;
		Ahead ahead;
		ahead.position = position;
		ahead.read = std::make_shared<RowRead>();
		// The task reads its own copy of the row's files and mappings: a reader reconfigured meanwhile changes none.
		ahead.task = Threading::ThreadPool::global().dispatch([files = rowFiles(m_order[position]), into = ahead.read]
		                                                      { *into = std::move(*readFiles(files)); });
		m_ahead = std::move(ahead);
	}

	void FileReader::dropReadAhead()
	{
		if (!m_ahead)
			return;
		try
		{
			m_ahead->task.wait();
		}
		catch (...)
		{
			// A row nobody takes fails nobody; a row read again reports its own failure.
		}
		m_ahead.reset();
	}

	FileReader::~FileReader()
	{
		dropReadAhead();
	}

	std::optional<DataItem> FileReader::next()
	{
		Timer timer;
		std::optional<DataItem> result;
		if (m_position < m_rows)
		{
			const uint64_t row = m_order[m_position];
			std::shared_ptr<RowRead> read;
			if (m_ahead && m_ahead->position == m_position)
			{
				m_ahead->task.wait();
				read = std::move(m_ahead->read);
				m_ahead.reset();
			}
			else
			{
				dropReadAhead();
				read = readFiles(rowFiles(row));
			}

			// The first failure in field order is the one reported, with nothing logged by the fields after it: as
			// when they were read in turn.
			std::vector<DataItem> parts;
			for (size_t c = 0; c < m_columns.size(); ++c)
			{
				RowRead::Column& column = read->columns[c];
				if (logsTimings(kFileReaderCategory))
					Log::log(Log::Info, kFileReaderCategory, "Loading " + m_columns[c].files[row]);
				Log::pass(column.messages);
				if (column.failure)
					try
					{
						std::rethrow_exception(column.failure);
					}
					catch (const std::exception& e)
					{
						throw DataLoaderException(
						    fmt::format("{}: {}", m_rowName ? m_rowName(row) : fmt::format("row {} of the file lists", row + 1), e.what()));
					}
				parts.push_back(std::move(*column.item));
			}
			result = DataItem::merge(std::move(parts));
			// Only a produced row counts: after an exception the same row is tried again.
			++m_position;
			// The next row's files are read while this item goes up the chain.
			readAhead(m_position);
		}
		logNextTiming(kFileReaderCategory, timer);
		return result;
	}

	DataItem FileReader::load(const std::string& path, const std::unordered_map<uint64_t, std::string>& mapping)
	{
		if (!Filesystem::Path(path).exists())
			throw DataLoaderException(fmt::format("Could not open file '{}'.", path));
		const std::string extension = String::toLower(Filesystem::Path(path).extension());
		OwningDataList list;
		if (extension == "txt" || extension == "json")
		{
			// Keypoint and box files share their extensions: the registry tries each reader, and the errors of one that
			// could not read the file are logged only when none could; the first names the cause.
			Log::ErrorTrail trail;
			std::optional<OwningDataList> loaded = IoAlgorithmRegistry::instance().load(path);
			if (!loaded)
				throw DataLoaderException(
				    fmt::format("Could not load '{}' neither as KeypointSet nor as BoundingBoxSet{}", path, trail.cause()));
			list = std::move(*loaded);
		}
		else
			list = open(path);

		// The series of a DICOM folder that the mapping leaves out, or that could not be read, would be lost without a word.
		bool leftOut = !Dicom::seriesNotRead(list.dataListView()).empty();
		for (int i = 0; i < list.size(); ++i)
			leftOut = leftOut || !mapping.count(uint64_t(i));
		if (leftOut)
			if (const std::string refusal = Dicom::severalSeriesRefusal(path, list.dataListView()); !refusal.empty())
				throw DataLoaderException(refusal);
		std::vector<std::unique_ptr<Data>> data = list.extractAll(Data::UNKNOWN);
		// Fields are set in index order, so an item's field order never depends on hashing.
		std::vector<std::pair<uint64_t, std::string>> entries(mapping.begin(), mapping.end());
		std::sort(entries.begin(), entries.end());
		DataItem item;
		for (const auto& [index, field] : entries)
		{
			if (index >= data.size())
				throw DataLoaderException(
				    fmt::format("DataList loaded from file '{}' has size {}. The index '{}' that you want to map is out of bound", path,
				                data.size(), index));
			std::unique_ptr<Data>& entry = data[index];
			if (auto* images = dynamic_cast<SharedImageSet*>(entry.get()))
			{
				entry.release();
				item.set(field, std::shared_ptr<SharedImageSet>(images));
			}
			else if (auto* points = dynamic_cast<KeypointSet*>(entry.get()))
				item.set(field, std::move(*points));
			else if (auto* boxes = dynamic_cast<BoundingBoxSet*>(entry.get()))
				item.set(field, std::move(*boxes));
			else if (auto* tensors = dynamic_cast<TensorSet*>(entry.get()))
			{
				entry.release();
				item.set(field, std::shared_ptr<TensorSet>(tensors));
			}
			else
				// Leaving the field out would hand on an item without data the list names, as if it were whole.
				throw DataLoaderException(fmt::format("Could not add Data to DataItem, supported Data are [SharedImageSet, ML::KeypointSet, "
				                                      "ML::BoundingBoxSet, ML::Tensor]: '{}' holds {} for field '{}'",
				                                      path, entry ? entry->describe() : std::string("nothing"), field));
		}
		return item;
	}

	// Dataset's constructor over columns stands with the reader it builds, so that the loaders never include a reader.
	Dataset::Dataset(std::vector<FileReaderColumn> columns, bool shuffle, bool verbose)
	    : Dataset(std::make_unique<FileReader>(std::move(columns), shuffle, verbose), verbose)
	{
	}
} // namespace Quorvane::ML
