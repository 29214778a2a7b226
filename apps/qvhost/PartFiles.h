#pragma once

#include "host/imaging/DataList.h"

#include <string>
#include <vector>

namespace Quorvane::QvHost
{
	/// One file of data written part by part, and the part that goes there.
	struct PartFile
	{
		std::string path;
		DataList data;
	};

	/// The files compound data (a data item of the ML plug-in) is written to when no writer saves it whole in the
	/// format of `path`: each part goes to "<folder>/<name>_<part name>.<extension>" beside `path` (the name without
	/// its whole extension, IoAlgorithmRegistry::derivedPath), in the format of `path` when a writer saves the part so, else in the part's own format (the first writer other than the
	/// native data file that takes it, such as ".json" for keypoints and boxes; the native ".qvx" when no other
	/// does). Part names keep letters, digits, '-', '_' and '.', everything else becomes '_'; a part without a name
	/// is named by its position. Empty when the data is not one compound object or a writer saves it whole.
	/// Throws CommandError when two parts would share a file or a part has no writer at all.
	std::vector<PartFile> partFiles(const DataList& data, const std::string& path);
} // namespace Quorvane::QvHost
