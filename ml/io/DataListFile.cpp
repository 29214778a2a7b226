#include "ml/io/DataListFile.h"

#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/StringUtils.h"

#include <algorithm>
#include <fstream>

namespace Quorvane::ML
{
	namespace
	{
		/// Splits at tabs; inner empty pieces stay, a trailing empty piece (and so an empty line) gives nothing.
		std::vector<std::string> splitTabs(const std::string& line)
		{
			std::vector<std::string> pieces = String::split(line, "\t", true);
			if (!pieces.empty() && pieces.back().empty())
				pieces.pop_back();
			return pieces;
		}

		/// Reads one line, dropping the carriage return of files written with CRLF line ends.
		bool readLine(std::istream& in, std::string& line)
		{
			if (!std::getline(in, line))
				return false;
			if (!line.empty() && line.back() == '\r')
				line.pop_back();
			return true;
		}
	} // namespace

	std::string withoutByteOrderMark(std::string firstLine)
	{
		if (String::startsWith(firstLine, "\xef\xbb\xbf"))
			firstLine.erase(0, 3);
		return firstLine;
	}

	bool isDataListComment(const std::string& line)
	{
		const size_t first = line.find_first_not_of(" \t\f\v\r");
		return first != std::string::npos && line[first] == '#';
	}

	std::map<std::string, std::vector<std::string>> readDataList(std::string path, std::vector<std::string> pathColumns)
	{
		const char* const category = "ML.Utils.readDataList";
		const std::string baseFolder = Filesystem::Path(path).parentDirectory().makeAbsolute().str();

		std::ifstream in;
		std::string why;
		if (!Filesystem::File(path).openForReading(in, &why))
		{
			// A path that exists but is no file to read (a folder, a FIFO) says what it is.
			QV_LOG_ERROR(category, "{}", "Couldn't open datalist: " + path + (Filesystem::Path(path).exists() ? ": " + why : ""));
			return {};
		}
		std::string line;
		if (readLine(in, line))
			line = withoutByteOrderMark(line);
		if (line.empty() || line.front() != '#')
		{
			QV_LOG_ERROR(category, "datalist file didn't start with '#', make sure it has a header");
			return {};
		}

		const std::vector<std::string> names = splitTabs(line.substr(1));
		std::vector<bool> isPathColumn(names.size());
		for (size_t j = 0; j < names.size(); ++j)
			isPathColumn[j] = std::find(pathColumns.begin(), pathColumns.end(), names[j]) != pathColumns.end();

		std::vector<std::vector<std::string>> columns(names.size());
		while (readLine(in, line))
		{
			if (isDataListComment(line))
				continue;
			std::vector<std::string> values = splitTabs(line);
			const size_t n = std::min(values.size(), names.size());
			for (size_t j = 0; j < n; ++j)
			{
				std::string& value = values[j];
				// An absolute path already names its file; prefixing it would break it.
				if (isPathColumn[j] && !Filesystem::Path(value).isAbsolute())
					value = fmt::format("{}/{}", baseFolder, value);
				columns[j].push_back(std::move(value));
			}
		}

		std::map<std::string, std::vector<std::string>> result;
		for (size_t j = 0; j < names.size(); ++j)
			result[names[j]] = std::move(columns[j]);
		return result;
	}
} // namespace Quorvane::ML
