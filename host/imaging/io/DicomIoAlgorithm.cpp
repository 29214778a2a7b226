/*
 * Runs a DICOM read as an algorithm: compute() has the subclass's load() pass the location to
 * Dicom and moves the image sets it gets into the output. The subclasses differ in whether one
 * file or a folder is read.
 */
#include "host/imaging/io/DicomIoAlgorithm.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/Dicom.h"

namespace Quorvane
{
	void DicomIoAlgorithm::compute()
	{
		// Set before anything can fail, so that each early return leaves an error and an empty
		// output.
		m_status = Error;
		m_output.clear();
		if (location().empty())
			return reportFailure("Imaging.DicomIoAlgorithm", "No location given");
		auto sets = load(location());
		if (sets.empty())
			return;
		for (auto& set : sets)
			m_output.add(std::move(set));
		m_status = Success;
		signalOutputChanged.emitSignal();
	}

	std::vector<std::unique_ptr<SharedImageSet>> DicomFileIoAlgorithm::load(const std::string& location) const
	{
		std::vector<std::unique_ptr<SharedImageSet>> sets;
		if (auto set = Dicom::loadFile(location))
			sets.push_back(std::move(set));
		return sets;
	}

	std::optional<ImageSizes> DicomFileIoAlgorithm::headerSizes(const std::string& path) const
	{
		return Dicom::headerSizes(path);
	}

	std::vector<std::unique_ptr<SharedImageSet>> DicomFolderIoAlgorithm::load(const std::string& location) const
	{
		return Dicom::loadFolder(location);
	}
} // namespace Quorvane
