#pragma once

#include "host/imaging/DataList.h"

#include <string>

namespace Quorvane::ML
{
	// Opening files and folders into host data with the host's IO algorithms, chosen by extension. Records go
	// to the category "ML.open"; failures are IOError or FileNotFoundError.

	/// Identifiers of the host IO algorithms asked for by name.
	extern const char* const DicomFileIoAlgorithmId;   ///< "DICOM.DicomIOAlgorithmFile"
	extern const char* const DicomFolderIoAlgorithmId; ///< "DICOM.DicomIOAlgorithmFolder"
	extern const char* const CustomTypeIoAlgorithmId;  ///< "CustomType", the fallback for non-DICOM files

	/// Loads the file or folder. A missing path throws FileNotFoundError; an extension no IO algorithm knows
	/// gives an empty list (with an error record). Where the host leaves opening to the caller: file lists
	/// (".list") are opened entry by entry, ".dcm" files, bare files with the DICOM signature and folders
	/// holding ".dcm" files go to the DICOM algorithms, workspaces, zip files and DICOMDIR are refused.
	OwningDataList open(const std::string& path);
	/// Loads the path with the IO algorithm of the identifier; IOError when there is none or it fails.
	OwningDataList open(const std::string& ioAlgorithm, const std::string& path);
	/// The data of every file named in a file list (one path per line, empty lines skipped), in line order.
	/// Relative paths are taken from the list's folder. Every listed file must be readable before any is loaded.
	/// Lists may name lists, at most 16 deep; a list that leads back to itself is an IOError naming the cycle.
	OwningDataList openFileList(const std::string& path);
} // namespace Quorvane::ML
