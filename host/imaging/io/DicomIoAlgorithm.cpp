#include "host/imaging/io/DicomIoAlgorithm.h"

#include "host/imaging/io/Dicom.h"
#include "host/imaging/SharedImageSet.h"

namespace Quorvane
{
	namespace
	{
		const char* const Category = "Imaging.DicomIoAlgorithm";

		template <typename T> bool createLoader(const DataList& data, Algorithm** out)
		{
			if (!data.empty())
				return false;
			if (out)
				*out = new T();
			return true;
		}
	} // namespace

	DicomFileIoAlgorithm::DicomFileIoAlgorithm()
	    : IoAlgorithm(LOAD, FileLocation)
	{
	}

	bool DicomFileIoAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		return createLoader<DicomFileIoAlgorithm>(data, out);
	}

	void DicomFileIoAlgorithm::compute()
	{
		m_status = Error;
		m_output.clear();
		if (m_location.empty())
			return reportFailure(Category, "No file location given");
		auto set = Dicom::loadFile(m_location);
		if (!set)
			return;
		m_output.add(std::move(set));
		m_status = Success;
		signalOutputChanged.emitSignal();
	}

	DicomFolderIoAlgorithm::DicomFolderIoAlgorithm()
	    : IoAlgorithm(LOAD, FolderLocation)
	{
	}

	bool DicomFolderIoAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		return createLoader<DicomFolderIoAlgorithm>(data, out);
	}

	void DicomFolderIoAlgorithm::compute()
	{
		m_status = Error;
		m_output.clear();
		if (m_location.empty())
			return reportFailure(Category, "No folder location given");
		// An unreadable folder is a failure with its reason logged, never an empty success.
		auto sets = Dicom::loadFolder(m_location);
		if (sets.empty())
			return;
		for (auto& set : sets)
			m_output.add(std::move(set));
		m_status = Success;
		signalOutputChanged.emitSignal();
	}
} // namespace Quorvane
