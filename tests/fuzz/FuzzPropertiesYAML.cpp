// YAML configuration texts: what reads must write to a text that reads again and writes the same.
#include "FuzzSupport.h"

#include "ml/support/PropertiesYAML.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using namespace Quorvane;
	static const bool ready = (Fuzz::silenceLog(), true);
	(void)ready;
	const std::unique_ptr<Properties> read = PropertiesYAML::createFromString(std::string(reinterpret_cast<const char*>(data), size));
	if (!read)
		return 0;
	const std::string written = PropertiesYAML::saveToString(*read);
	const std::unique_ptr<Properties> back = PropertiesYAML::createFromString(written);
	QV_FUZZ_CHECK(back, "reading what the writer wrote");
	QV_FUZZ_CHECK(PropertiesYAML::saveToString(*back) == written, "a second write gives the same text");
	return 0;
}
