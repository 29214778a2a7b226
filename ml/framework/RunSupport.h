#pragma once

#include "host/core/Log.h"

#include <memory>
#include <string>

namespace Quorvane::ML
{
	class DataItem;

	/// Keeps the errors logged while it lives, to explain failures that are only logged.
	class ErrorCollector
	{
	public:
		ErrorCollector();
		~ErrorCollector();
		ErrorCollector(const ErrorCollector&) = delete;
		ErrorCollector& operator=(const ErrorCollector&) = delete;

		/// The first error logged since construction; empty when none.
		std::string firstError() const;

	private:
		std::shared_ptr<Log::CapturingSink> m_sink;
	};

	/// "text: reason", or the text alone without a reason.
	std::string withReason(const std::string& text, const std::string& reason);

	/// The text with its line breaks turned into blanks: errors of commands are reported on one line.
	std::string oneLine(std::string text);

	/// Takes a command-line argument that is no option as the command's one positional value ("the sequence
	/// file"); CommandUsageError for an unknown option or a second positional value.
	void takePositional(const std::string& command, const std::string& what, const std::string& arg, std::string& value);

	/// "name (kind, n frames[, target])" per field, joined by ", "; "no fields" for an empty item.
	std::string describeFields(const DataItem& item);
} // namespace Quorvane::ML
