// The bytes of a file in a plug-in folder, as the plug-in loader searches them for the descriptor before it opens
// anything: an ELF file's section table is read to search its read-only data alone, every other file whole. Whatever
// the section table says, the search stays inside the bytes and finds only a descriptor the bytes hold.
#include "FuzzSupport.h"

#include "host/core/PluginLoader.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using namespace Quorvane;
	// Built at run time, as the loader builds it: the target's own binary must not hold it.
	static const std::string pattern = std::string(PluginLoader::MagicPrefix) + "hostversion=";
	const char* bytes = reinterpret_cast<const char*>(data);
	const std::optional<std::string> found = PluginLoader::findDescriptorInBytes(bytes, size);
	if (!found)
		return 0;
	QV_FUZZ_CHECK(found->compare(0, pattern.size(), pattern) == 0, "a descriptor found starts with the marker and its first key");
	QV_FUZZ_CHECK(found->find('\0') == std::string::npos, "a descriptor found ends at its zero");
	auto inBytes = [&](const std::string& text) { return ::memmem(bytes, size, text.data(), text.size()) != nullptr; };
	if (!inBytes(*found))
	{
		// Joined with the formats field of a text of its own: each part is in the bytes, and that text adds one field.
		const size_t joined = found->rfind("|formats=");
		QV_FUZZ_CHECK(joined != std::string::npos, "a descriptor found is in the bytes, or joined with a formats text");
		const std::string own = found->substr(0, joined), formats = PluginLoader::FormatsPrefix + found->substr(joined + 1);
		QV_FUZZ_CHECK(inBytes(own) && inBytes(formats), "the parts of a descriptor joined with a formats text are in the bytes");
		QV_FUZZ_CHECK(formats.find('|', std::strlen(PluginLoader::FormatsPrefix)) == std::string::npos,
		              "a formats text adds its one field");
	}
	PluginDescriptor::parse(*found);
	return 0;
}
