#pragma once

// Loading a DICOM file's data set with DCMTK, after our own pass over its elements, and saying in words that name the
// cause why it cannot be loaded. Only for the DICOM reader (Dicom.cpp and detail/Dicom*).

#include "host/imaging/io/detail/DicomAttributes.h"
#include "host/imaging/io/detail/DicomElementStream.h"
#include "host/imaging/io/detail/DicomInput.h"

#include <memory>
#include <optional>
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

	/// A file opened for reading and what our own pass over its elements found (see DicomElementStream.h): the reading
	/// of a file that needs nothing of DCMTK's dictionary. Nothing found where the pass could not look at the file.
	struct OpenedFile
	{
		std::shared_ptr<DicomInput> input;
		std::optional<ImageIo::DicomElementStream> elements;
	};

	/// Whether the open file carries the DICOM signature ("DICM" after a 128-byte preamble).
	bool hasSignature(const DicomInput& input);

	/// Our own pass over the file's elements.
	void walkElements(OpenedFile& file);

	/// The file's meta header and data set as DCMTK loads them through the file's descriptor, once our own pass over
	/// its elements found nothing DCMTK would mishandle; what was read as other than its transfer syntax says is warned
	/// of. Throws DicomError (NotDicom for a file of no DICOM) with why it cannot be loaded. `identity`, when given, is
	/// set from what was read of the file, also when it fails.
	std::unique_ptr<DcmFileFormat> loadDataSet(const OpenedFile& file, FileIdentity* identity);
} // namespace Quorvane::DicomReader
