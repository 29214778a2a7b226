// DICOM files, as the host reads them with DCMTK.
#include "FuzzSupport.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/Dicom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool ready = []
	{
		Quorvane::Fuzz::silenceLog();
		OFLog::configure(OFLogger::FATAL_LOG_LEVEL); // DCMTK's own warnings about damaged files
		return true;
	}();
	(void)ready;
	Quorvane::Dicom::loadFile(Quorvane::Fuzz::writeScratchFile("input.dcm", data, size));
	return 0;
}
