#pragma once

#include "host/imaging/io/detail/PolygonSurface.h"

#include <string_view>

namespace Quorvane::VtkPolyData
{
	/// Reads legacy VTK polygonal data: the three header lines ("# vtk DataFile Version ...", a title, exactly ASCII
	/// or BINARY), "DATASET POLYDATA", then sections. POINTS (three numbers per point, any numeric type) and
	/// POLYGONS (per polygon its point count and indices) make the surface; VERTICES, LINES and TRIANGLE_STRIPS are
	/// refused, as they make no polygons. Of POINT_DATA and CELL_DATA the first SCALARS array of one component is
	/// kept as per-point and per-polygon values; other attributes (SCALARS, COLOR_SCALARS, LOOKUP_TABLE, VECTORS,
	/// NORMALS, TEXTURE_COORDINATES, TENSORS, GLOBAL_IDS, PEDIGREE_IDS, FIELD arrays, METADATA) are read past.
	/// BINARY data are big-endian, the cell lists 32-bit integers, and follow the line that declares them.
	///
	/// ITK's reader trusts the counts it finds, decides ASCII or binary by a looser test than it reads by, and loops
	/// for ever on a word where it expects a number; here every count is checked against the bytes that remain
	/// before anything is read or allocated. Throws std::runtime_error with the place (line, or byte in a binary
	/// file) and the cause: for a file cut short, how many numbers or bytes were expected and found.
	MeshIo::PolygonSurface read(std::string_view bytes);
} // namespace Quorvane::VtkPolyData
