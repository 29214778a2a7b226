// NIfTI and NRRD files read through ITK's image IO: plain or gzip-compressed NIfTI (chosen by the gzip magic),
// NRRD with attached data or a data file "data.raw" beside it. What loads is written in the same format (NRRD
// compressed or not) and must read back to the same grid.
#include "FuzzSupport.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/ItkImageFile.h"

#include <vector>

#ifndef QV_FUZZ_ITK_FORMAT
#error "QV_FUZZ_ITK_FORMAT names the format: Nifti or Nrrd"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using namespace Quorvane;
	constexpr ItkImageFile::Format format = ItkImageFile::Format::QV_FUZZ_ITK_FORMAT;
	static const bool ready = []
	{
		Fuzz::silenceLog();
		Fuzz::writeRawDataFile();
		return true;
	}();
	(void)ready;

	const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
	const std::string name = format == ItkImageFile::Format::Nrrd ? "input.nrrd" : gzip ? "input.nii.gz" : "input.nii";
	const std::string path = Fuzz::writeScratchFile(name, data, size);
	const std::unique_ptr<SharedImageSet> set = ItkImageFile::load(path, format);
	if (!set)
		return 0;
	// A vector image of one slice off the plane z = 0 is refused by the NIfTI writer; everything else is written.
	const std::string copy = (Fuzz::scratchFolder() / ("copy." + ItkImageFile::extensions(format).front())).string();
	if (!ItkImageFile::save(*set, copy, format, nullptr, size % 2 == 1)) // NRRD: gzip-compressed for odd sizes
		return 0;
	const std::unique_ptr<SharedImageSet> back = ItkImageFile::load(copy, format);
	QV_FUZZ_CHECK(back, "loading what was saved");
	QV_FUZZ_CHECK(back->size() == set->size(), "the frames survive a round trip");
	const ImageDescriptor& a = set->get(0)->descriptor();
	const ImageDescriptor& b = back->get(0)->descriptor();
	QV_FUZZ_CHECK(a.dimensions() == b.dimensions() && a.channels == b.channels, "the grid survives a round trip");
	return 0;
}
