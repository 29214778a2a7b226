#pragma once

#include "host/imaging/io/IoAlgorithm.h"

#include <memory>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	/// What the DICOM file and folder algorithms share: loading only, the image sets of the location as output,
	/// and a failed read reported through the status (with its reason logged), never an empty success.
	class DicomIoAlgorithm : public IoAlgorithm
	{
	public:
		void compute() override;
		OwningDataList takeOutput() override { return std::move(m_output); }
		bool savesFiles() const override { return false; }
		bool loadsImages() const override { return true; }

	protected:
		explicit DicomIoAlgorithm(int supportedLocations)
		    : IoAlgorithm(LOAD, supportedLocations)
		{
		}
		/// The image sets at the location; none when it cannot be read.
		virtual std::vector<std::unique_ptr<SharedImageSet>> load(const std::string& location) const = 0;

		/// Only loaders exist: an empty data list.
		template <typename T> static bool createLoader(const DataList& data, Algorithm** out)
		{
			if (!data.empty())
				return false;
			if (out)
				*out = new T();
			return true;
		}

	private:
		OwningDataList m_output;
	};

	/// Loads one DICOM file (".dcm", or any file handed over by identifier) into an image set; see Dicom.
	class DicomFileIoAlgorithm : public DicomIoAlgorithm
	{
	public:
		DicomFileIoAlgorithm()
		    : DicomIoAlgorithm(FileLocation)
		{
		}
		static bool createCompatible(const DataList& data, Algorithm** out) { return createLoader<DicomFileIoAlgorithm>(data, out); }
		std::vector<std::string> supportedFileExtensions() const override { return {"dcm"}; }
		std::optional<ImageSizes> headerSizes(const std::string& path) const override;

	protected:
		std::vector<std::unique_ptr<SharedImageSet>> load(const std::string& location) const override;
	};

	/// Loads the DICOM files of a folder, one image set per series; see Dicom::loadFolder. It has no file
	/// extension, so it is only created by identifier.
	class DicomFolderIoAlgorithm : public DicomIoAlgorithm
	{
	public:
		DicomFolderIoAlgorithm()
		    : DicomIoAlgorithm(FolderLocation)
		{
		}
		static bool createCompatible(const DataList& data, Algorithm** out) { return createLoader<DicomFolderIoAlgorithm>(data, out); }

	protected:
		std::vector<std::unique_ptr<SharedImageSet>> load(const std::string& location) const override;
	};
} // namespace Quorvane
