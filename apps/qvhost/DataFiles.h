#pragma once

#include "apps/qvhost/Host.h"
#include "host/imaging/DataList.h"

#include <string>
#include <vector>

namespace Quorvane::QvHost
{
	/// Loads a data file or a DICOM folder as the host's registry opens it (IoAlgorithmRegistry::load), whole, the one
	/// way every command and the plug-in's runners read their inputs. Throws CommandError.
	OwningDataList loadDataFile(Host& host, const std::string& path);

	/// The path's extension as the registry matches it, for messages: ".nii.gz", or "no extension".
	std::string extensionText(const std::string& path);
	/// The same said in a note after a name: "extension .nii.gz", or "no extension".
	std::string extensionNote(const std::string& path);
	/// "message: reason", or the message alone without a reason.
	std::string withReason(const std::string& message, const std::string& reason);

	/// "a KeypointSet and an image set", for messages.
	std::string describeData(const DataList& data);
} // namespace Quorvane::QvHost
