// Tab-separated data lists, and the file lists their rows name. The input is read as a data list (by the pipeline's
// reader too, which opens no row's file before it is pulled) and as a file list ("input.list"); beside it lie a list naming itself
// ("self.list") and two naming each other ("ping.list", "pong.list"). Lists are opened only while the input names nothing outside the
// scratch folder.
#include "FuzzSupport.h"

#include "ml/io/DataListFile.h"
#include "ml/io/Open.h"
#include "ml/readers/DataListReader.h"

#include <cstring>
#include <exception>

namespace
{
	void writeText(const std::string& name, const char* text)
	{
		Quorvane::Fuzz::writeScratchFile(name, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
	}

	void openQuietly(const std::string& path)
	{
		try
		{
			Quorvane::ML::open(path);
		}
		catch (const std::exception&)
		{
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool ready = (Quorvane::Fuzz::silenceLog(), writeText("self.list", "self.list\n"), writeText("ping.list", "pong.list\n"),
	                           writeText("pong.list", "ping.list\n"), true);
	(void)ready;
	const std::string path = Quorvane::Fuzz::writeScratchFile("input.txt", data, size);
	const auto columns = Quorvane::ML::readDataList(path, {"image", "label"});
	try
	{
		Quorvane::ML::DataListReader reader(path, false, std::nullopt);
	}
	catch (const std::exception&)
	{
	}

	const std::string text(reinterpret_cast<const char*>(data), size);
	if (text.find('/') != std::string::npos || text.find("..") != std::string::npos || text.find('\0') != std::string::npos)
		return 0;
	openQuietly(Quorvane::Fuzz::writeScratchFile("input.list", data, size));
	for (const auto& column : columns)
		for (const std::string& value : column.second)
			if (value.size() > 5 && value.compare(value.size() - 5, 5, ".list") == 0)
				openQuietly(value);
	return 0;
}
