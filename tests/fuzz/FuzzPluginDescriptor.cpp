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
	QV_FUZZ_CHECK(found->find('\0') == std::string::npos && found->size() <= size, "a descriptor found ends at its zero");
	QV_FUZZ_CHECK(::memmem(bytes, size, found->data(), found->size()) != nullptr, "a descriptor found is in the bytes");
	PluginDescriptor::parse(*found);
	return 0;
}
