/*
 * Runs one mesh load or save through MeshFile, the direction fixed at construction by whether a
 * mesh was given.
 */
#include "host/imaging/io/MeshIoAlgorithm.h"

#include "host/imaging/Mesh.h"

namespace Quorvane
{
	MeshIoAlgorithm::MeshIoAlgorithm(const Mesh* mesh)
	    : IoAlgorithm(mesh ? SAVE : LOAD)
	    , m_input(mesh)
	{
	}

	bool MeshIoAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		const Mesh* mesh = nullptr;
		// An empty list leaves the mesh null and so yields a loader; two items, or one that is no
		// Mesh, are refused.
		if (!data.empty() && !(mesh = data.size() == 1 ? dynamic_cast<const Mesh*>(data.get(0)) : nullptr))
			return false;
		if (out)
			*out = new MeshIoAlgorithm(mesh);
		return true;
	}

	void MeshIoAlgorithm::compute()
	{
		// Stands as the result when MeshFile fails below.
		m_status = Error;
		m_output.clear();
		if (location().empty())
			return reportFailure("Imaging.MeshIoAlgorithm", "No file location given");
		if (m_ioMode == SAVE)
		{
			if (MeshFile::save(*m_input, location()))
				m_status = Success;
			return;
		}
		auto mesh = MeshFile::load(location());
		if (!mesh)
			return;
		m_output = OwningDataList(std::move(mesh));
		m_status = Success;
		// Emitted last, so that listeners find the output and status set.
		signalOutputChanged.emitSignal();
	}
} // namespace Quorvane
