/*
 * Holds a triangle mesh and keeps its labels, normals and cached lookups in step with its vertices
 * and faces. Edits end in changed(), which drops the cache and then either emits signalMeshChanged
 * or, between beginUpdate and endUpdate, only notes that a signal is due. vertexFaces and
 * vertexNormal rebuild the cache on demand under m_cacheMutex. Each optional array is either empty
 * or exactly as long as the list it belongs to, and the add methods extend it to keep that so.
 */
#include "host/imaging/Mesh.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <stdexcept>

namespace Quorvane
{
	Mesh::Mesh(std::vector<Eigen::Vector3d> vertices, std::vector<Eigen::Vector3i> faces)
	    : m_vertices(std::move(vertices))
	{
		// Faces go through addFace so that their indices are checked, which requires the vertices
		// to be in place already.
		for (const auto& f : faces)
			addFace(f);
	}

	// The mutex can't be copied. The cache, the update depth and the signal are left out as well,
	// so a copy starts with an invalid cache and no listeners.
	Mesh::Mesh(const Mesh& o)
	    : Data(o)
	    , m_vertices(o.m_vertices)
	    , m_faces(o.m_faces)
	    , m_vertexLabels(o.m_vertexLabels)
	    , m_faceLabels(o.m_faceLabels)
	    , m_explicitNormals(o.m_explicitNormals)
	{
	}

	Mesh& Mesh::operator=(const Mesh& o)
	{
		if (this == &o)
			return *this;
		Data::operator=(o);
		m_vertices = o.m_vertices;
		m_faces = o.m_faces;
		m_vertexLabels = o.m_vertexLabels;
		m_faceLabels = o.m_faceLabels;
		m_explicitNormals = o.m_explicitNormals;
		// The target keeps its own listeners, who learn here that the content was replaced.
		changed(true);
		return *this;
	}

	Mesh::~Mesh() = default;

	std::string Mesh::describe() const
	{
		if (hasVertexLabels() && hasFaceLabels())
			return "Mesh with vertex and face labels";
		if (hasVertexLabels() || hasFaceLabels())
			return hasVertexLabels() ? "Mesh with vertex labels" : "Mesh with face labels";
		return "Mesh";
	}

	void Mesh::changed(bool)
	{
		{
			std::lock_guard<std::mutex> lock(m_cacheMutex);
			m_cacheValid = false;
		}
		// The lock is released by now, since a listener may call vertexNormal, which takes the
		// same non-recursive mutex.
		if (m_updateDepth > 0)
			m_pendingChange = true;
		else
			signalMeshChanged.emitSignal();
	}

	void Mesh::beginUpdate()
	{
		++m_updateDepth;
	}

	void Mesh::endUpdate()
	{
		// A surplus endUpdate is ignored, so the depth can't fall below zero.
		if (m_updateDepth == 0)
			return;
		if (--m_updateDepth == 0 && m_pendingChange)
		{
			// Cleared before the signal goes out, so that a listener with its own beginUpdate and
			// endUpdate pair doesn't announce the same change again.
			m_pendingChange = false;
			signalMeshChanged.emitSignal();
		}
	}

	void Mesh::setVertex(int v, const Eigen::Vector3d& p)
	{
		m_vertices.at(size_t(v)) = p;
		changed(false);
	}

	int Mesh::addVertex(const Eigen::Vector3d& p)
	{
		m_vertices.push_back(p);
		if (hasVertexLabels())
			m_vertexLabels.push_back(0);
		if (!m_explicitNormals.empty())
			m_explicitNormals.emplace_back(Eigen::Vector3d::Zero());
		changed(true);
		return numberOfVertices() - 1;
	}

	int Mesh::addFace(const Eigen::Vector3i& f)
	{
		// All three indices are checked before anything is stored. ensureCaches and faceNormal
		// index the vertices unchecked and depend on this.
		for (int i = 0; i < 3; ++i)
			if (f[i] < 0 || f[i] >= numberOfVertices())
				throw std::out_of_range("Mesh::addFace: vertex index " + std::to_string(f[i]) + " out of range");
		m_faces.push_back(f);
		if (hasFaceLabels())
			m_faceLabels.push_back(0);
		changed(true);
		return numberOfFaces() - 1;
	}

	void Mesh::ensureCaches() const
	{
		// Caller holds m_cacheMutex.
		if (m_cacheValid)
			return;
		m_vertexFaces.assign(m_vertices.size(), {});
		m_normals.assign(m_vertices.size(), Eigen::Vector3d::Zero());
		for (size_t f = 0; f < m_faces.size(); ++f)
		{
			// With corners (0,0,0), (2,0,0) and (0,2,0), n is (0,0,4) for an area of 2. A face
			// without area adds nothing to the normals but is still listed at its vertices.
			const Eigen::Vector3i& t = m_faces[f];
			// The cross product's length is twice the area: the sum weighs faces by area.
			const Eigen::Vector3d n =
			    (m_vertices[size_t(t[1])] - m_vertices[size_t(t[0])]).cross(m_vertices[size_t(t[2])] - m_vertices[size_t(t[0])]);
			for (int i = 0; i < 3; ++i)
			{
				m_vertexFaces[size_t(t[i])].push_back(static_cast<int>(f));
				m_normals[size_t(t[i])] += n;
			}
		}
		// Vertices without faces, or whose face normals cancel out, keep the zero vector.
		for (auto& n : m_normals)
			if (n.norm() > 0.0)
				n.normalize();
		m_cacheValid = true;
	}

	// Returns a copy, because another thread may rebuild the cache once the lock is gone.
	std::vector<int> Mesh::vertexFaces(int v, bool sorted) const
	{
		std::lock_guard<std::mutex> lock(m_cacheMutex);
		ensureCaches();
		std::vector<int> out = m_vertexFaces.at(size_t(v));
		if (sorted)
			std::sort(out.begin(), out.end());
		return out;
	}

	Eigen::Vector3d Mesh::faceNormal(int f) const
	{
		const Eigen::Vector3i& t = m_faces.at(size_t(f));
		const Eigen::Vector3d n =
		    (m_vertices[size_t(t[1])] - m_vertices[size_t(t[0])]).cross(m_vertices[size_t(t[2])] - m_vertices[size_t(t[0])]);
		return n.norm() > 0.0 ? Eigen::Vector3d(n.normalized()) : Eigen::Vector3d::Zero();
	}

	Eigen::Vector3d Mesh::vertexNormal(int v) const
	{
		// Explicit normals are returned as they were given, without being brought to unit length.
		if (!m_explicitNormals.empty())
			return m_explicitNormals.at(size_t(v));
		std::lock_guard<std::mutex> lock(m_cacheMutex);
		ensureCaches();
		return m_normals.at(size_t(v));
	}

	void Mesh::setVertexNormals(std::vector<Eigen::Vector3d> normals)
	{
		if (!normals.empty() && normals.size() != m_vertices.size())
			throw std::invalid_argument("Mesh::setVertexNormals: one normal per vertex expected");
		m_explicitNormals = std::move(normals);
		changed(false);
	}

	void Mesh::requestVertexLabels()
	{
		// Labels of the right length are kept. No signal is emitted, and on a mesh without
		// vertices the storage stays empty, so hasVertexLabels() remains false.
		if (m_vertexLabels.size() != m_vertices.size())
			m_vertexLabels.assign(m_vertices.size(), 0u);
	}

	void Mesh::requestFaceLabels()
	{
		if (m_faceLabels.size() != m_faces.size())
			m_faceLabels.assign(m_faces.size(), 0u);
	}

	void Mesh::setVertexLabel(int v, unsigned int label, bool createStorage)
	{
		if (!hasVertexLabels())
		{
			if (!createStorage)
				return;
			requestVertexLabels();
		}
		m_vertexLabels.at(size_t(v)) = label;
		changed(false);
	}

	void Mesh::setFaceLabel(int f, unsigned int label, bool createStorage)
	{
		if (!hasFaceLabels())
		{
			if (!createStorage)
				return;
			requestFaceLabels();
		}
		m_faceLabels.at(size_t(f)) = label;
		changed(false);
	}

	// Transforms each vertex rather than the corners of a box in data coordinates, which keeps the
	// result tight under rotation.
	Geometry::AlignedBox Mesh::bounds() const
	{
		Geometry::AlignedBox box;
		const Eigen::Matrix4d m = matrixToWorld();
		for (const auto& v : m_vertices)
			box.addPoint((m * v.homogeneous()).head<3>());
		return box;
	}
} // namespace Quorvane
