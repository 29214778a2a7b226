#pragma once

#include "host/core/Signal.h"
#include "host/imaging/Data.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Quorvane
{
	/// A triangle surface in data coordinates: vertices, faces of three vertex indices, optional per-vertex
	/// and per-face labels. Vertex normals are computed from the faces (area-weighted) unless set explicitly.
	class Mesh : public Data
	{
	public:
		Mesh() = default;
		Mesh(std::vector<Eigen::Vector3d> vertices, std::vector<Eigen::Vector3i> faces);
		Mesh(const Mesh& other);
		Mesh& operator=(const Mesh& other);
		~Mesh() override;

		Kind kind() const override { return MESH; }
		/// "Mesh", with the labels it carries ("Mesh with face labels"): they decide which files can hold it.
		std::string describe() const override;
		int size() const override { return numberOfVertices(); }

		int numberOfVertices() const { return static_cast<int>(m_vertices.size()); }
		int numberOfFaces() const { return static_cast<int>(m_faces.size()); }

		const std::vector<Eigen::Vector3d>& vertices() const { return m_vertices; }
		const std::vector<Eigen::Vector3i>& faces() const { return m_faces; }
		const Eigen::Vector3d& vertex(int v) const { return m_vertices[size_t(v)]; }
		void setVertex(int v, const Eigen::Vector3d& p);
		int addVertex(const Eigen::Vector3d& p);
		/// Appends a face; throws std::out_of_range when an index names no vertex.
		int addFace(const Eigen::Vector3i& f);
		/// The three vertex indices of a face.
		const Eigen::Vector3i& faceVertices(int f) const { return m_faces[size_t(f)]; }
		/// Indices of the faces that use a vertex; sorted ascending when `sorted`.
		std::vector<int> vertexFaces(int v, bool sorted = false) const;

		Eigen::Vector3d faceNormal(int f) const;
		/// The explicit normal if set, else the area-weighted mean of the adjacent face normals (unit length, or zero).
		Eigen::Vector3d vertexNormal(int v) const;
		/// Explicit normals, one per vertex (an empty list returns to computed normals).
		void setVertexNormals(std::vector<Eigen::Vector3d> normals);

		bool hasVertexLabels() const { return !m_vertexLabels.empty(); }
		bool hasFaceLabels() const { return !m_faceLabels.empty(); }
		/// Creates label storage (all 0) if there is none.
		void requestVertexLabels();
		void requestFaceLabels();
		/// 0 without labels.
		unsigned int vertexLabel(int v) const { return hasVertexLabels() ? m_vertexLabels[size_t(v)] : 0u; }
		unsigned int faceLabel(int f) const { return hasFaceLabels() ? m_faceLabels[size_t(f)] : 0u; }
		/// Without storage the label is dropped unless `createStorage` is true.
		void setVertexLabel(int v, unsigned int label, bool createStorage = false);
		void setFaceLabel(int f, unsigned int label, bool createStorage = false);

		/// Changes between beginUpdate and endUpdate are announced once, at the outermost endUpdate.
		void beginUpdate();
		void endUpdate();
		/// Emitted after vertices, faces or labels changed.
		Signal<> signalMeshChanged;

		Geometry::AlignedBox bounds() const override;

	private:
		void changed(bool topology);
		void ensureCaches() const;

		std::vector<Eigen::Vector3d> m_vertices;
		std::vector<Eigen::Vector3i> m_faces;
		std::vector<unsigned int> m_vertexLabels;
		std::vector<unsigned int> m_faceLabels;
		std::vector<Eigen::Vector3d> m_explicitNormals;
		int m_updateDepth = 0;
		bool m_pendingChange = false;

		// Built on first use from const accessors, hence the lock.
		mutable std::mutex m_cacheMutex;
		mutable bool m_cacheValid = false;
		mutable std::vector<std::vector<int>> m_vertexFaces;
		mutable std::vector<Eigen::Vector3d> m_normals;
	};
} // namespace Quorvane
