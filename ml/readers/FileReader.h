#pragma once

#include "host/core/ThreadPool.h"
#include "ml/loaders/DataLoader.h"

#include <functional>
#include <unordered_map>

namespace Quorvane::ML
{
	namespace detail
	{
		/// The text (blanks around it allowed) as a wholly decimal, optionally signed number; nothing when anything
		/// else is in it. Numbers beyond 64 bits come back as the nearest 64-bit value, which no index reaches.
		std::optional<int64_t> wholeNumber(const std::string& text);
	} // namespace detail

	/// One column of a FileReader: a file per row, and which data of each opened file fill which field.
	struct FileReaderColumn
	{
		/// Index of the data in the list the file opens into → field name.
		std::unordered_map<uint64_t, std::string> mapping;
		/// One path per row, used as given.
		std::vector<std::string> files;
	};

	/// Produces one DataItem per row of parallel file lists (the columns): row r of every column is opened, the
	/// mapped data of each file are put into their fields and the per-column items merged. Keypoint and box files
	/// (".txt", ".json") go to the plug-in's keypoint and box readers, everything else through open().
	/// Files are opened anew for every item. Once a row is produced, the next row of the epoch is read on the host's
	/// thread pool while the item goes up the chain, so that reading overlaps the work on it; that row is the next
	/// item, or is dropped by reset() and reconfiguration, and what its reading logged or threw is passed on only
	/// when it is produced. A file that fails names its row (a shuffled or buffered pipeline reads rows out of order). A DICOM folder of
	/// several series whose mapping leaves any of them out is refused, naming each series: it is never read as its first one.
	///
	/// Keys: "shuffle" (permute the rows at every reset), "sources" (one block per column, each with "files" and
	/// a "mapping" block of index → field parameters).
	class FileReader : public DataReader
	{
	public:
		/// The factory's constructor.
		explicit FileReader(const Properties& properties);
		FileReader(std::vector<FileReaderColumn> columns, bool shuffle = false, bool verbose = false);
		/// Waits for a row still being read ahead.
		~FileReader() override;

		/// Replaces the columns and rebuilds the rows (see init()); on failure the reader stays as it was.
		void configure(const Properties* p) override;
		/// Validates the columns, puts the rows in file order and resets.
		void init();

		std::optional<DataItem> next() override;
		/// The number of rows, however many are left.
		std::optional<uint64_t> size() const override { return m_rows; }
		/// Starts a new epoch; with "shuffle", the row order left by the previous epoch is permuted.
		void reset() override;

		/// The item of one file: each mapped data under its field.
		static DataItem load(const std::string& path, const std::unordered_map<uint64_t, std::string>& mapping);

		const std::vector<FileReaderColumn>& columns() const { return m_columns; }
		const std::vector<uint64_t>& order() const { return m_order; }

		/// How a failure names the row it read ("row 3 of the file lists"): a reader of a list file names its lines.
		void setRowNames(std::function<std::string(uint64_t row)> name) { m_rowName = std::move(name); }

	private:
		/// The items, failures and messages of one row's files, column by column.
		struct RowRead;
		/// The row read ahead: its place in the epoch, and the task reading it.
		struct Ahead
		{
			uint64_t position = 0;
			std::shared_ptr<RowRead> read;
			Threading::TaskHandle task;
		};

		/// The file and the mapping of every column in one row.
		using RowFiles = std::vector<std::pair<std::string, std::unordered_map<uint64_t, std::string>>>;
		RowFiles rowFiles(uint64_t row) const;
		/// Reads the files at once and waits for them; touches nothing of a reader, so it may run on the pool.
		static std::shared_ptr<RowRead> readFiles(const RowFiles& files);
		/// Starts reading the row at the position, when there is one, on the pool.
		void readAhead(uint64_t position);
		/// Waits for the row read ahead and forgets it, whatever its reading gave.
		void dropReadAhead();

		AdvancedParameter<bool, DataLoader> m_shuffle;
		std::vector<FileReaderColumn> m_columns;
		std::vector<uint64_t> m_order;
		uint64_t m_rows = 0;
		uint64_t m_position = 0;
		std::function<std::string(uint64_t)> m_rowName;
		std::optional<Ahead> m_ahead;
	};
} // namespace Quorvane::ML
