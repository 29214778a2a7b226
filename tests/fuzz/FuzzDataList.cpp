// Tab-separated data lists.
#include "FuzzSupport.h"

#include "ml/io/DataListFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool ready = (Quorvane::Fuzz::silenceLog(), true);
	(void)ready;
	const std::string path = Quorvane::Fuzz::writeScratchFile("input.txt", data, size);
	Quorvane::ML::readDataList(path, {"image", "label"});
	return 0;
}
