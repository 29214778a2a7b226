/*
 * Keeps one pointer to the mesh to draw, aimed either at a mesh owned elsewhere or at the one in
 * m_ownedMesh.
 */
#include "host/gui/GlMesh.h"

#include "host/imaging/Mesh.h"

namespace Quorvane
{
	GlMesh::GlMesh(Mesh* mesh)
	    : m_mesh(mesh)
	{
	}

	GlMesh::~GlMesh() = default;

	void GlMesh::setMesh(Mesh* mesh)
	{
		if (mesh == m_ownedMesh.get())
			return;
		m_mesh = mesh;
		m_ownedMesh.reset();
	}

	void GlMesh::setMesh(std::unique_ptr<Mesh> mesh)
	{
		m_ownedMesh = std::move(mesh);
		m_mesh = m_ownedMesh.get();
	}
} // namespace Quorvane
