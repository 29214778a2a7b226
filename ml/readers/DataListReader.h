#pragma once

#include "ml/readers/FileReader.h"

#include <map>

namespace Quorvane::ML
{
	/// Reads a data list, a tab-separated table whose first line names the columns (an optional "#" before the
	/// first name) and whose later lines are rows of file paths, relative ones taken from the list's folder.
	/// Columns map to fields; the rows are produced by an inner FileReader, to which every loader call goes.
	/// A path that does not exist is only warned about here; reading its row fails.
	///
	/// Keys: "path" (required), "shuffle", "mapping" (column number or name → field; without it every column is a
	/// field of its own name). Once configured, the reader ignores later configuration.
	class DataListReader : public DataReader
	{
	public:
		/// The factory's constructor.
		explicit DataListReader(const Properties& properties);
		DataListReader(const std::string& path, bool shuffle = false,
		               const std::optional<std::unordered_map<uint64_t, std::string>>& mapping = std::nullopt);

		void configure(const Properties* p) override;

		/// The inner reader's; DataLoaderException "DataListReader not configured" before configuration.
		std::optional<DataItem> next() override;
		/// The number of rows; nothing before configuration.
		std::optional<uint64_t> size() const override;
		void reset() override;
		void reinit() override;
		Cardinality cardinality() const override;
		/// Reaches the inner reader, whose generator orders the rows; so does the key "seed".
		void setRandomSeed(unsigned seed) override;

		const FileReader* fileReader() const { return m_reader.get(); }

	private:
		FileReader& reader() const;

		AdvancedParameter<bool, DataLoader> m_shuffle;
		AdvancedParameter<std::string, DataLoader> m_path;
		std::unique_ptr<FileReader> m_reader;
	};
} // namespace Quorvane::ML
