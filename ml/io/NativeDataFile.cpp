/*
 * Saves one data object through the host's file algorithm and turns each way of failing into a
 * status code with a readable message.
 */
#include "ml/io/NativeDataFile.h"

#include <cctype>

namespace Quorvane::ML::detail
{
	Status saveToNativeFile(Data& data, const std::string& path, int compression, const std::string& typeName)
	{
		// Made absolute first, so that a bare file name is checked against the current directory.
		if (!Filesystem::Path(path).makeAbsolute().parentDirectory().isDirectory())
			return {1, "Directory '" + Filesystem::Path(path).parentDirectory().str() + "' does not exist."};
		QuorvaneFileIoAlgorithm algorithm(DataList{&data});
		algorithm.setLocation(path);
		algorithm.p_compression = compression;
		algorithm.compute();
		if (algorithm.status() != Algorithm::Success)
		{
			std::string reason = algorithm.failure();
			// toupper is undefined for negative char values, hence the cast.
			if (!reason.empty())
				reason[0] = char(std::toupper(static_cast<unsigned char>(reason[0])));
			return {2, typeName + " could not be saved to " + path + "." + (reason.empty() ? "" : " " + reason)};
		}
		return {};
	}
} // namespace Quorvane::ML::detail
