/*
 * Turns the numbers an algorithm reports into an aligned text table, JSON or CSV. The three
 * writers walk the same list in the order given and hold no state between calls. The table
 * shortens numbers and long vectors, while JSON and CSV carry the values in full. An entry holds
 * its numbers flat, row by row, with rows and cols giving the shape.
 */
#include "apps/qvhost/ResultValues.h"

#include "host/imaging/io/IoAlgorithm.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Quorvane::QvHost::ResultValues
{
	namespace
	{
		/// Shortest text that reads back as the same double.
		std::string number(double v)
		{
			// NaN equals nothing, itself included, so the round-trip test below could not
			// recognise it.
			if (std::isnan(v))
				return "nan";
			if (std::isinf(v))
				return v > 0 ? "inf" : "-inf";
			char text[32];
			// Seventeen significant digits identify any double, so the last pass needs no check:
			// 0.1 stops at 6 digits, 1.0/3 at 16.
			for (int precision = 6; precision <= 17; ++precision)
			{
				std::snprintf(text, sizeof text, "%.*g", precision, v);
				if (std::strtod(text, nullptr) == v)
					break;
			}
			return text;
		}

		/// Six significant digits, as the log shows them: the table is for reading, the files keep every digit.
		std::string shortNumber(double v)
		{
			char text[32];
			std::snprintf(text, sizeof text, "%g", v);
			return text;
		}

		std::string valueText(const Algorithm::ResultValue& v)
		{
			if (v.values.size() == 1)
				return shortNumber(v.values.front());
			// A long vector (a sample per surface vertex) shows its start and its length; the files keep it whole.
			constexpr size_t kShown = 8;
			// Sixteen values are still written out; seventeen show the first 8 and the count.
			const size_t shown = v.values.size() > 2 * kShown ? kShown : v.values.size();
			std::string text = "[";
			for (size_t i = 0; i < shown; ++i)
			{
				// With 3 columns, "; " precedes entries 3 and 6; with one column it precedes each
				// entry after the first. The cols test guards the modulo against zero.
				if (i > 0)
					text += v.cols > 0 && i % size_t(v.cols) == 0 ? "; " : " ";
				text += shortNumber(v.values[i]);
			}
			if (shown < v.values.size())
				text += " … " + std::to_string(v.values.size()) + " values";
			return text + "]";
		}

		nlohmann::json jsonNumber(double v)
		{
			// JSON has no notation for infinities either, so they become null too.
			return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr);
		}

		// A single column becomes a flat list, but a single row stays nested, as [[1,2,3]]. The
		// indexing is unchecked: values must hold at least rows * cols numbers.
		nlohmann::json jsonValue(const Algorithm::ResultValue& v)
		{
			if (v.values.size() == 1 && v.rows == 1 && v.cols == 1)
				return jsonNumber(v.values.front());
			nlohmann::json rows = nlohmann::json::array();
			for (int r = 0; r < v.rows; ++r)
			{
				if (v.cols == 1)
				{
					rows.push_back(jsonNumber(v.values[size_t(r)]));
					continue;
				}
				nlohmann::json row = nlohmann::json::array();
				for (int c = 0; c < v.cols; ++c)
					row.push_back(jsonNumber(v.values[size_t(r * v.cols + c)]));
				rows.push_back(std::move(row));
			}
			return rows;
		}

		std::string csvField(const std::string& text)
		{
			// Quotes inside a quoted field are doubled: a"b becomes "a""b".
			if (text.find_first_of(",\"\n") == std::string::npos)
				return text;
			std::string quoted = "\"";
			for (char c : text)
				quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
			return quoted + "\"";
		}
	} // namespace

	const std::vector<std::string>& fileExtensions()
	{
		static const std::vector<std::string> extensions = {"json", "csv"};
		return extensions;
	}

	std::vector<std::string> table(const std::vector<Algorithm::ResultValue>& values)
	{
		// The heading is an ordinary row, so it counts towards the column widths.
		std::vector<std::vector<std::string>> rows = {{"frame", "result", "value"}};
		for (const auto& v : values)
			rows.push_back({std::to_string(v.frame), v.name, valueText(v)});
		size_t widths[2] = {0, 0};
		for (const auto& row : rows)
			for (size_t c = 0; c < 2; ++c)
				widths[c] = std::max(widths[c], row[c].size());
		std::vector<std::string> lines;
		for (const auto& row : rows)
		{
			std::string line;
			for (size_t c = 0; c < 2; ++c)
				line += row[c] + std::string(widths[c] - row[c].size() + 2, ' ');
			lines.push_back(line + row[2]);
		}
		return lines;
	}

	std::string json(const std::string& algorithm, const std::vector<Algorithm::ResultValue>& values)
	{
		nlohmann::json frames = nlohmann::json::array();
		for (const auto& v : values)
		{
			// Only neighbours are grouped: frames 0, 0, 1 give two entries, but 0, 1, 0 give
			// three.
			if (frames.empty() || frames.back()["frame"] != v.frame)
				frames.push_back({{"frame", v.frame}, {"results", nlohmann::json::object()}});
			// A name repeated within one entry replaces the earlier value.
			frames.back()["results"][v.name] = jsonValue(v);
		}
		return nlohmann::json{{"algorithm", algorithm}, {"frames", frames}}.dump(2) + "\n";
	}

	std::string csv(const std::vector<Algorithm::ResultValue>& values)
	{
		std::string text = "frame,result,value\n";
		for (const auto& v : values)
			for (size_t i = 0; i < v.values.size(); ++i)
			{
				std::string name = v.name;
				if (v.values.size() > 1 || v.rows != 1 || v.cols != 1)
				{
					// With 3 columns, i = 5 gives row 1, column 2: "name[1][2]".
					const int r = v.cols > 0 ? int(i) / v.cols : int(i);
					const int c = v.cols > 0 ? int(i) % v.cols : 0;
					name += "[" + std::to_string(r) + "]" + (v.cols > 1 ? "[" + std::to_string(c) + "]" : std::string());
				}
				text += std::to_string(v.frame) + "," + csvField(name) + "," + number(v.values[i]) + "\n";
			}
		return text;
	}

	std::string file(const std::string& path, const std::string& algorithm, const std::vector<Algorithm::ResultValue>& values)
	{
		// Any path not matched as csv gets JSON.
		return IoAlgorithm::hasExtension(path, {"csv"}) ? csv(values) : json(algorithm, values);
	}
} // namespace Quorvane::QvHost::ResultValues
