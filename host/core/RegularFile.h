#pragma once

#include <optional>
#include <string>

/// Opening a path for reading as a regular file, and the system's words for why not: what core itself reads
/// (plug-in libraries) needs it as much as the file layer above it.
namespace Quorvane::Filesystem
{
	/// The system's text for an errno value ("No space left on device").
	std::string systemError(int code);
	/// Why a path could not be opened: "no such file" for a missing file or folder on the way, else the system's text.
	std::string reasonOfOpenFailure(int code);

	/// Why the path cannot be read as a file: nothing for a regular file (links followed), otherwise "no such
	/// file", "it is a folder", "it is a FIFO, not a regular file", "it is a device, not a regular file", ...
	/// Readers ask before they open anything, so that what is no regular file is never opened.
	std::optional<std::string> whyNotRegularFile(const std::string& path);
	/// A descriptor of the regular file opened for reading (the caller closes it), or -1 with the reason in
	/// `error`. What is no regular file is refused before it is opened, and a FIFO slipped in between the
	/// check and the open is refused too, without waiting for a writer.
	int openRegularFile(const std::string& path, std::string* error = nullptr);
} // namespace Quorvane::Filesystem
