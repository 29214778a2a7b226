/*
 * Loads data files for commands and words the messages about them. Loading checks that the path
 * exists, then that a reader accepts it, and only then reads, so each failure gets its own
 * CommandError.
 */
#include "apps/qvhost/DataFiles.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace Quorvane::QvHost
{
	std::string extensionText(const std::string& path)
	{
		const std::string ext = IoAlgorithmRegistry::instance().extensionOf(path);
		return ext.empty() ? "no extension" : "." + ext;
	}

	std::string extensionNote(const std::string& path)
	{
		const std::string text = extensionText(path);
		// The text is never empty, so text[0] is valid: ".png" becomes "extension .png", while "no
		// extension" stays as it is.
		return text[0] == '.' ? "extension " + text : text;
	}

	std::string withReason(const std::string& message, const std::string& reason)
	{
		return reason.empty() ? message : message + ": " + reason;
	}

	OwningDataList loadDataFile(Host& host, const std::string& path)
	{
		// With an error code, exists returns false rather than throwing a filesystem error.
		std::error_code ec;
		if (!fs::exists(path, ec))
			throw CommandError("cannot read '" + path + "': no such file");
		const auto& registry = IoAlgorithmRegistry::instance();
		if (registry.loadersFor(path).empty())
			throw CommandError("no reader for '" + path + "' (" + extensionNote(path) + ")");
		// Must precede the load, whose failure takes its reason from lastError().
		host.markLog();
		// A command converts or uses a file whole, or fails: a reader that passes over entries says which.
		if (std::optional<OwningDataList> data = registry.load(path, IoAlgorithmRegistry::Reading::Whole))
			return std::move(*data);
		throw CommandError(withReason("cannot read '" + path + "'", host.lastError()));
	}

	std::string describeData(const DataList& data)
	{
		if (data.empty())
			return "no data";
		std::string text;
		for (int i = 0; i < data.size(); ++i)
		{
			// Three items read "a, b and c": index 1 adds the comma, index 2 the "and".
			if (i > 0)
				text += i + 1 == data.size() ? " and " : ", ";
			text += data.get(i) ? data.get(i)->describe() : std::string("nothing");
		}
		return text;
	}

} // namespace Quorvane::QvHost
