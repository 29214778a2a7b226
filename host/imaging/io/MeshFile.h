#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class Mesh;

	/// Triangle meshes in Wavefront OBJ (".obj") and legacy VTK polygonal data (".vtk") files. OBJ files are read
	/// through ITK's mesh IO, VTK files by VtkPolyData (ITK's reader of them does not guard its counts); both are
	/// written through ITK's mesh IO, into memory (it does not report a failed write) and from there into the file
	/// the way Filesystem::File writes, so that a full disk fails the save with its reason and leaves the old file.
	///
	/// Reading: polygons become triangles (a fan from their first vertex, so quads and convex polygons stay the
	/// same surface); files with vertex, line or other cells, without any polygon, with indices that name no point
	/// or with non-finite coordinates are refused. In a VTK file, whole, non-negative values of one component per
	/// point (POINT_DATA) become the vertex labels, per polygon (CELL_DATA) the labels of the polygon's triangles.
	/// Writing puts the vertices in world coordinates (matrixToWorld) and, in a VTK file, the vertex labels as point
	/// data and the face labels as cell data; a mesh with labels is not written as OBJ, which has no place for them.
	/// Failures log an error under "Imaging.MeshFile" and return null or false; the message is also handed out
	/// through `error`.
	class MeshFile
	{
	public:
		static std::vector<std::string> extensions() { return {"obj", "vtk"}; }
		/// The extensions that hold the whole mesh: with labels only "vtk".
		static std::vector<std::string> saveExtensions(const Mesh& mesh);
		static std::unique_ptr<Mesh> load(const std::string& path, std::string* error = nullptr);
		static bool save(const Mesh& mesh, const std::string& path, std::string* error = nullptr);
	};
} // namespace Quorvane
