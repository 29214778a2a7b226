#pragma once

#include "host/imaging/algorithms/Algorithm.h"

#include <string>
#include <vector>

namespace Quorvane::QvHost
{
	/// The values an algorithm computed besides its data (a metric's scores), shown and saved by qvhost.
	namespace ResultValues
	{
		/// The extensions of the files the values are saved as.
		const std::vector<std::string>& fileExtensions();

		/// Lines of a table with the columns frame, result and value, aligned, values to six significant digits; a
		/// list or matrix value is written in brackets, its rows separated by ";". Without values, the heading alone.
		std::vector<std::string> table(const std::vector<Algorithm::ResultValue>& values);
		/// {"algorithm": id, "frames": [{"frame": i, "results": {name: value}}]}: a number, a list, or a list of
		/// rows; a value that is not a number (NaN) is null.
		std::string json(const std::string& algorithm, const std::vector<Algorithm::ResultValue>& values);
		/// "frame,result,value", one row per number: a list's entries as "name[i]", a matrix's as "name[r][c]".
		std::string csv(const std::vector<Algorithm::ResultValue>& values);
		/// json() or csv() by the path's extension.
		std::string file(const std::string& path, const std::string& algorithm, const std::vector<Algorithm::ResultValue>& values);
	} // namespace ResultValues
} // namespace Quorvane::QvHost
