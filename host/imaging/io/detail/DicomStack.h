#pragma once

// The 2-D frames of a DICOM file or series stacked into one volume: checked to lie as one, decoded into place, and
// handed over as an image. Only for the DICOM reader (Dicom.cpp and detail/Dicom*).

#include "host/imaging/io/detail/DicomFile.h"

#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImage;
}

namespace Quorvane::DicomReader
{
	/// Stacks 2-D frames of one format into an image along the normal of their orientation. `format` gives the
	/// pixel layout; `reference` names the file or series in messages. Throws DicomError where the frames do not
	/// make one volume.
	std::unique_ptr<SharedImage> assemble(const DicomFile& format, std::vector<Slice> slices, const std::string& reference);
} // namespace Quorvane::DicomReader
