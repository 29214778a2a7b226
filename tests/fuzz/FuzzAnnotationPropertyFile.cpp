// Keypoint and box property files (the host's XML property trees).
#include "AnnotationFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool ready = (Quorvane::Fuzz::silenceLog(), true);
	(void)ready;
	Quorvane::Fuzz::loadAnnotationFile(Quorvane::Fuzz::writeScratchFile("input.xml", data, size));
	return 0;
}
