// The native data file as a whole: header, optional zstd body, blocks and their components.
#include "QuorvaneFileRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool ready = (Quorvane::Fuzz::initPlugin(), true);
	(void)ready;
	std::vector<uint8_t> bytes(data, data + size);
	Quorvane::Fuzz::loadAndRoundTrip(bytes);
	return 0;
}
