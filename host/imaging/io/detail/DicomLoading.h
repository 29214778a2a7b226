#pragma once

// Loading a DICOM file's data set with DCMTK, after our own pass over its elements, and saying in words that name the
// cause why it cannot be loaded. Only for the DICOM reader (Dicom.cpp and detail/Dicom*).

#include "host/imaging/io/detail/DicomAttributes.h"

#include <memory>
#include <string>

class DcmFileFormat;

namespace Quorvane::DicomReader
{
	/// A file that holds no DICOM at all: empty, or without the DICOM signature and not even its first element
	/// read as a data set. A folder passes such files over.
	class NotDicom : public DicomError
	{
	public:
		using DicomError::DicomError;
	};

	/// A DICOM object that holds no image (a structure set, a report, a presentation state): a folder passes it over.
	class NoImage : public DicomError
	{
	public:
		using DicomError::DicomError;
	};

	/// What a folder knows a file by before its image is read: the series it belongs to and the kind of object.
	struct FileIdentity
	{
		std::string seriesUid;
		std::string seriesDescription;
		std::string sopClassUid;
	};

	/// The file's meta header and data set as DCMTK loads them, once our own pass over its elements (see
	/// DicomElementStream.h) found nothing DCMTK would mishandle; what was read as other than its transfer syntax
	/// says is warned of. Throws DicomError (NotDicom for a file of no DICOM) with why it cannot be loaded.
	/// `identity`, when given, is set from what was read of the file, also when it fails.
	std::unique_ptr<DcmFileFormat> loadDataSet(const std::string& path, FileIdentity* identity);
} // namespace Quorvane::DicomReader
