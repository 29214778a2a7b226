#pragma once

#include "host/imaging/io/IoAlgorithm.h"

namespace Quorvane
{
	/// Loads one DICOM file (".dcm", or any file handed over by identifier) into an image set; see Dicom.
	class DicomFileIoAlgorithm : public IoAlgorithm
	{
	public:
		DicomFileIoAlgorithm();
		/// Only a loader exists: an empty data list.
		static bool createCompatible(const DataList& data, Algorithm** out);

		void compute() override;
		OwningDataList takeOutput() override { return std::move(m_output); }
		std::vector<std::string> supportedFileExtensions() const override { return {"dcm"}; }

	private:
		OwningDataList m_output;
	};

	/// Loads the DICOM files of a folder, one image set per series; see Dicom::loadFolder. It has no file
	/// extension, so it is only created by identifier.
	class DicomFolderIoAlgorithm : public IoAlgorithm
	{
	public:
		DicomFolderIoAlgorithm();
		static bool createCompatible(const DataList& data, Algorithm** out);

		void compute() override;
		OwningDataList takeOutput() override { return std::move(m_output); }

	private:
		OwningDataList m_output;
	};
} // namespace Quorvane
