#pragma once

#include "host/imaging/io/IoAlgorithm.h"
#include "host/imaging/io/MeshFile.h"

namespace Quorvane
{
	class Mesh;

	/// Loads and saves meshes in OBJ and VTK polygonal data files through MeshFile: a loader on an empty data
	/// list, a saver of exactly one mesh.
	class MeshIoAlgorithm : public IoAlgorithm
	{
	public:
		/// A loader without a mesh, else a saver of the mesh (not owned; alive until compute() returns).
		explicit MeshIoAlgorithm(const Mesh* mesh = nullptr);

		static bool createCompatible(const DataList& data, Algorithm** out);

		void compute() override;
		OwningDataList takeOutput() override { return std::move(m_output); }
		/// A saver takes only the extensions that hold its whole mesh, so that a labelled mesh is not offered OBJ.
		std::vector<std::string> supportedFileExtensions() const override
		{
			return m_input ? MeshFile::saveExtensions(*m_input) : MeshFile::extensions();
		}

	private:
		const Mesh* m_input;
		OwningDataList m_output;
	};
} // namespace Quorvane
