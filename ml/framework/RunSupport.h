#pragma once

#include "host/core/Log.h"
#include "ml/support/Status.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class Properties;
}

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

	/// The non-negative whole number of the text; nothing when it is not one.
	template <typename T> std::optional<T> wholeNumber(const std::string& text);

	/// A command's end: CommandError "<command> failed: " and the status's message on one line (or `fallback`)
	/// unless the status is code 0.
	void throwOnFailure(const std::string& command, const Status& status, const std::string& fallback);

	/// "name (kind, n frames[, target])" per field, joined by ", "; "no fields" for an empty item.
	std::string describeFields(const DataItem& item);

	/// The YAML file a run is given; null with the reason "cannot read the <what> file '<path>'" and the first
	/// error logged.
	std::unique_ptr<Properties> readRunFile(const std::string& path, const std::string& what, std::string& reason);

	/// Saves the item as a native data file (compressed when asked); on failure "<text>: <reason>", the reason the
	/// save's message or the first error logged.
	std::optional<std::string> saveRunItem(const DataItem& item, const std::string& path, const std::string& text, bool compress = false);
} // namespace Quorvane::ML
