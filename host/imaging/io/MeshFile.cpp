// ITK's mesh readers bring ITK's own copy of Eigen, whose macros an Eigen of the system's version included first
// would leave undefined: they come first.
#include <itkMeshIOBase.h>
#include <itkOBJMeshIO.h>
#include <itkVTKPolyDataMeshIO.h>

#include "host/imaging/io/MeshFile.h"

#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/ParamTraits.h"
#include "host/core/StringUtils.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/io/FilesRead.h"
#include "host/imaging/io/IoAlgorithm.h"
#include "host/imaging/io/VtkPolyData.h"
#include "host/imaging/io/detail/ItkExceptionText.h"

#include <fmt/core.h>


#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <variant>

#include <sys/mman.h>
#include <unistd.h>

namespace Quorvane
{
	namespace
	{
		const char* const kMeshFileCategory = "Imaging.MeshFile";

		struct MeshFailure
		{
			std::string message;
		};

		itk::MeshIOBase::Pointer createMeshIo(const std::string& path)
		{
			if (IoAlgorithm::hasExtension(path, {"obj"}))
				return itk::OBJMeshIO::New().GetPointer();
			if (IoAlgorithm::hasExtension(path, {"vtk"}))
				return itk::VTKPolyDataMeshIO::New().GetPointer();
			return nullptr;
		}

		/// A buffer of `count` ITK components of the given type, read by ITK and handed out as doubles.
		std::optional<std::vector<double>> readAsDouble(itk::IOComponentEnum type, size_t count, const std::function<void(void*)>& read)
		{
			auto take = [&](auto zero) -> std::vector<double>
			{
				std::vector<decltype(zero)> buffer(count);
				read(buffer.data());
				return std::vector<double>(buffer.begin(), buffer.end());
			};
			using C = itk::IOComponentEnum;
			switch (type)
			{
			case C::UCHAR: return take(uint8_t());
			case C::CHAR: return take(int8_t());
			case C::USHORT: return take(uint16_t());
			case C::SHORT: return take(int16_t());
			case C::UINT: return take(uint32_t());
			case C::INT: return take(int32_t());
			case C::ULONG: return take((unsigned long)0);
			case C::LONG: return take(long());
			case C::ULONGLONG: return take((unsigned long long)0);
			case C::LONGLONG: return take((long long)0);
			case C::FLOAT: return take(float());
			case C::DOUBLE: return take(double());
			default: return std::nullopt;
			}
		}

		/// A line of an OBJ file taken apart at white space: its first word, the kind of line, and the words after it.
		/// ITK's reader counts every line of kind "v" followed by white space as a point.
		struct ObjLine
		{
			std::string kind;
			std::vector<std::string> words;
		};

		ObjLine splitObjLine(const std::string& line)
		{
			const std::vector<std::string> words = String::split(line, " \t\r\f\v");
			if (words.empty())
				return {};
			return {words.front(), std::vector<std::string>(words.begin() + 1, words.end())};
		}

		/// What the indices of a face corner name: points (vertex lines, "v"), texture coordinates ("vt") or normals
		/// ("vn"), in the words of messages.
		struct ObjIndexKind
		{
			const char* index; ///< "the point index"
			const char* one;   ///< "names no point"
			const char* many;  ///< "OBJ counts points from 1"
			const char* line;  ///< what a line of the kind is: "vertex"
			const char* lines; ///< "vertices"
			bool withCorner;   ///< whether messages name the corner: point indices stand first and are named alone
		};
		constexpr ObjIndexKind kObjPoint{"point", "point", "points", "vertex", "vertices", false};
		constexpr ObjIndexKind kObjTexture{
		    "texture", "texture coordinate", "texture coordinates", "texture coordinate", "texture coordinates", true};
		constexpr ObjIndexKind kObjNormal{"normal", "normal", "normals", "normal", "normals", true};

		/// "1 vertex", "3 vertices", with the verb that follows them in the number they take.
		std::string lineCount(const ObjIndexKind& kind, uint64_t n, const char* one = "", const char* more = "")
		{
			return n == 1 ? fmt::format("1 {}{}{}", kind.line, *one ? " " : "", one)
			              : fmt::format("{} {}{}{}", n, kind.lines, *more ? " " : "", more);
		}

		/// OBJ elements that are no polygon, with what they are called in a refusal.
		const char* objElementOtherThanPolygon(const std::string& kind)
		{
			static const std::pair<const char*, const char*> elements[] = {{"p", "point elements ('p')"},
			                                                               {"l", "lines ('l')"},
			                                                               {"curv", "curves ('curv')"},
			                                                               {"curv2", "curves on surfaces ('curv2')"},
			                                                               {"surf", "free-form surfaces ('surf')"}};
			for (const auto& [word, name] : elements)
				if (kind == word)
					return name;
			return nullptr;
		}

		/// The indices of one kind that the faces of an OBJ file use: those counting back are checked against the
		/// lines of the kind read before their face, the largest counting from 1 once every line is known.
		class ObjIndices
		{
		public:
			explicit ObjIndices(const ObjIndexKind& kind)
			    : m_kind(kind)
			{
			}

			uint64_t count = 0;

			/// The 0-based index that `text` (of the corner `corner`, on line `number`) names, or why it names none.
			std::variant<int64_t, MeshFailure> take(const std::string& text, const std::string& corner, size_t number)
			{
				const std::string shown = String::printable(text);
				const std::string in = m_kind.withCorner ? " in '" + String::printable(corner) + "'" : std::string();
				const std::optional<String::WholeNumber> written = String::wholeNumber(text);
				if (!written)
					return MeshFailure{fmt::format("line {}: the {} index '{}'{} is not a whole number", number, m_kind.index, shown, in)};
				// Digits beyond what a mesh can hold saturate; the index is out of range either way.
				const uint64_t magnitude = std::min<uint64_t>(written->magnitude, uint64_t(INT64_MAX));
				if (magnitude == 0)
					return MeshFailure{fmt::format("line {}: the {} index '{}'{} names no {}: OBJ counts {} from 1", number, m_kind.index,
					                               shown, in, m_kind.one, m_kind.many)};
				if (written->negative)
				{
					if (magnitude > count)
						return MeshFailure{fmt::format("line {}: the {} index '{}'{} names no {}: {} before it", number, m_kind.index,
						                               shown, in, m_kind.one, lineCount(m_kind, count, "comes", "come"))};
					return int64_t(count - magnitude);
				}
				if (magnitude > m_largest.index)
					m_largest = {magnitude, fmt::format("line {}: the {} index '{}'{}", number, m_kind.index, shown, in)};
				return int64_t(magnitude - 1);
			}

			/// Why the largest index counting from 1 names nothing, once the file is read.
			std::optional<MeshFailure> checkLargest() const
			{
				if (m_largest.index <= count)
					return std::nullopt;
				return MeshFailure{fmt::format("{} names no {}: the file has {}", m_largest.where, m_kind.one, lineCount(m_kind, count))};
			}

		private:
			const ObjIndexKind& m_kind;
			struct
			{
				uint64_t index = 0;
				std::string where;
			} m_largest;
		};

		/// The faces of an OBJ file, read here, and its vertex lines checked, since ITK's reader takes a coordinate it
		/// cannot parse ("nan", "1e999", "x") as 0 and a point index by its leading digits ("1e9" as 1, "x" as 0), and
		/// knows no relative indices. A corner of a face is v, v/vt, v//vn or v/vt/vn: a point index, then the
		/// indices of a texture coordinate and a normal, each a whole number, from 1 for the first line of its kind
		/// in the file, or from -1 for the last one read before its face. Every vertex line holds three finite
		/// coordinates, so that `vertices`, which counts them, is what ITK reads. Elements that are no polygon
		/// (points, lines, curves, surfaces) are refused: the mesh would silently lack them.
		std::optional<MeshFailure> readObjFaces(const std::string& path, MeshIo::PolygonSurface& surface, uint64_t& vertices)
		{
			std::ifstream in(path, std::ios::binary);
			ObjIndices points(kObjPoint), textures(kObjTexture), normals(kObjNormal);
			size_t number = 0;
			for (std::string text; std::getline(in, text);)
			{
				++number;
				const ObjLine line = splitObjLine(text);
				if (line.kind == "v")
				{
					if (line.words.size() < 3)
						return MeshFailure{fmt::format("line {}: a vertex needs three coordinates", number)};
					for (const std::string& w : line.words)
					{
						double v = 0;
						if (!PropertiesDetail::parseDouble(w, v) || !std::isfinite(v))
							return MeshFailure{
							    fmt::format("line {}: the coordinate '{}' is not a finite number", number, String::printable(w))};
					}
					++points.count;
				}
				else if (line.kind == "vt")
					++textures.count;
				else if (line.kind == "vn")
					++normals.count;
				else if (const char* element = objElementOtherThanPolygon(line.kind))
					return MeshFailure{fmt::format("line {}: the file has {}; only polygons make a surface", number, element)};
				// "fo" is the older name of "f".
				else if (line.kind == "f" || line.kind == "fo")
				{
					surface.polygons.push_back(int64_t(line.words.size()));
					for (const std::string& corner : line.words)
					{
						const std::vector<std::string> parts = String::split(corner, "/", true);
						// v, v/vt, v//vn, v/vt/vn: a texture index only between two slashes may be left out.
						const bool form = parts.size() <= 3 && (parts.size() < 2 || !parts[1].empty() || parts.size() == 3) &&
						                  (parts.size() < 3 || !parts[2].empty());
						if (!form)
							return MeshFailure{fmt::format("line {}: the face corner '{}' is none of v, v/vt, v//vn and v/vt/vn", number,
							                               String::printable(corner))};
						const auto point = points.take(parts[0].empty() ? corner : parts[0], corner, number);
						if (const auto* failure = std::get_if<MeshFailure>(&point))
							return *failure;
						surface.polygons.push_back(std::get<int64_t>(point));
						for (size_t part = 1; part < parts.size(); ++part)
							if (!parts[part].empty())
							{
								const auto index = (part == 1 ? textures : normals).take(parts[part], corner, number);
								if (const auto* failure = std::get_if<MeshFailure>(&index))
									return *failure;
							}
					}
					++surface.polygonCount;
				}
			}
			vertices = points.count;
			for (const ObjIndices* kind : {&points, &textures, &normals})
				if (auto failure = kind->checkLargest())
					return failure;
			return std::nullopt;
		}

		/// Whole values from 0 to UINT_MAX, one per item, are labels.
		bool areLabels(const std::vector<double>& values, size_t items)
		{
			return values.size() == items && !values.empty() &&
			       std::all_of(values.begin(), values.end(), [](double v) { return v >= 0 && v <= double(UINT_MAX) && v == std::floor(v); });
		}

		/// The surface as a mesh: polygons become fans of triangles from their first point (so quads and convex
		/// polygons stay the same surface), each triangle taking its polygon's label.
		std::optional<MeshFailure> buildMesh(const MeshIo::PolygonSurface& surface, std::unique_ptr<Mesh>& out)
		{
			const size_t points = surface.points.size();
			if (points == 0)
				return MeshFailure{"the file holds no points"};
			if (points > size_t(INT_MAX))
				return MeshFailure{fmt::format("the point count {} is out of range", points)};
			if (surface.polygonCount == 0)
				return MeshFailure{"the file holds no polygons"};
			for (size_t p = 0; p < points; ++p)
				if (!surface.points[p].allFinite())
					return MeshFailure{fmt::format("point {} has a coordinate that is not finite", p)};
			const bool faceLabels = areLabels(surface.polygonValues, size_t(surface.polygonCount));
			std::vector<Eigen::Vector3i> faces;
			std::vector<unsigned> labels;
			const std::vector<int64_t>& list = surface.polygons;
			size_t at = 0;
			for (uint64_t c = 0; c < surface.polygonCount; ++c)
			{
				const int64_t n = at < list.size() ? list[at] : -1;
				if (n < 3)
					return MeshFailure{fmt::format("polygon {} has {} points; a polygon needs at least 3", c, std::max<int64_t>(n, 0))};
				if (uint64_t(n) > list.size() - at - 1)
					return MeshFailure{fmt::format("polygon {} claims {} points, more than the list holds", c, n)};
				const int64_t* ids = list.data() + at + 1;
				for (int64_t k = 0; k < n; ++k)
					if (ids[k] < 0 || uint64_t(ids[k]) >= points)
						return MeshFailure{fmt::format("polygon {} names point {}, which does not exist (the file has {} points)", c, ids[k], points)};
				if (faces.size() + size_t(n - 2) > size_t(INT_MAX))
					return MeshFailure{"the polygons make more triangles than a mesh holds"};
				for (int64_t k = 1; k + 1 < n; ++k)
				{
					faces.emplace_back(int(ids[0]), int(ids[k]), int(ids[k + 1]));
					if (faceLabels)
						labels.push_back(unsigned(surface.polygonValues[size_t(c)]));
				}
				at += size_t(n) + 1;
			}
			auto mesh = std::make_unique<Mesh>(surface.points, std::move(faces));
			if (areLabels(surface.pointValues, points))
				for (size_t v = 0; v < points; ++v)
					mesh->setVertexLabel(int(v), unsigned(surface.pointValues[v]), true);
			for (size_t f = 0; f < labels.size(); ++f)
				mesh->setFaceLabel(int(f), labels[f], true);
			out = std::move(mesh);
			return std::nullopt;
		}

		/// An OBJ file: its points through ITK's reader, which is given only files whose vertex lines were checked and
		/// whose point count is checked against the file's size before it fills a buffer of them, its faces as
		/// readObjFaces reads them.
		std::optional<MeshFailure> readObj(const std::string& path, MeshIo::PolygonSurface& surface)
		{
			itk::MeshIOBase::Pointer io = itk::OBJMeshIO::New().GetPointer();
			if (!io->CanReadFile(path.c_str()))
				return MeshFailure{"not a mesh file of this kind"};
			uint64_t vertices = 0;
			if (auto f = readObjFaces(path, surface, vertices))
				return f;
			io->SetFileName(path);
			io->ReadMeshInformation();

			// Every point component takes at least one byte of the file.
			const uint64_t fileBytes = uint64_t(std::max<int64_t>(Filesystem::File(path).size(), 0));
			const uint64_t points = io->GetNumberOfPoints();
			const unsigned dimension = io->GetPointDimension();
			if (dimension < 2 || dimension > 3)
				return MeshFailure{fmt::format("points of {} dimensions are not supported (2 or 3)", dimension)};
			if (points == 0 || points > INT_MAX || points * dimension > fileBytes)
				return MeshFailure{fmt::format("the point count {} is out of range", points)};
			// The faces name points by the vertex lines counted here.
			if (points != vertices)
				return MeshFailure{fmt::format("the file has {} vertex lines, but {} points were read", vertices, points)};
			if (surface.polygonCount == 0)
				return MeshFailure{"the file holds no polygons"};

			const auto coordinates =
			    readAsDouble(io->GetPointComponentType(), size_t(points * dimension), [&](void* b) { io->ReadPoints(b); });
			if (!coordinates)
				return MeshFailure{"the point coordinate type is not supported"};
			surface.points.assign(size_t(points), Eigen::Vector3d::Zero());
			for (uint64_t p = 0; p < points; ++p)
				for (unsigned k = 0; k < dimension; ++k)
					surface.points[size_t(p)][int(k)] = (*coordinates)[size_t(p * dimension + k)];
			return std::nullopt;
		}

		/// `files` takes the file before it is read: an OBJ file is read twice, by ITK and by us.
		std::optional<MeshFailure> loadMeshInto(const std::string& path, std::unique_ptr<Mesh>& out, ImageIo::FilesRead& files)
		{
			// The reason a path is no readable file (missing, a folder, a FIFO) before anything reads it.
			std::ifstream probe;
			std::string why;
			if (!Filesystem::File(path).openForReading(probe, &why))
				return MeshFailure{"cannot open the file: " + why};
			files.add(path);
			MeshIo::PolygonSurface surface;
			if (IoAlgorithm::hasExtension(path, {"vtk"}))
			{
				const std::optional<std::string> bytes = Filesystem::File::readText(path, &why);
				if (!bytes)
					return MeshFailure{"cannot read the file: " + why};
				surface = VtkPolyData::read(*bytes);
			}
			else if (IoAlgorithm::hasExtension(path, {"obj"}))
			{
				if (auto f = readObj(path, surface))
					return f;
			}
			else
				return MeshFailure{"the extension is not .obj or .vtk"};
			if (const std::optional<std::string> changed = files.changed())
				return MeshFailure{*changed};
			if (auto f = buildMesh(surface, out))
				return f;
			out->setName(IoAlgorithm::baseName(path, MeshFile::extensions()));
			return std::nullopt;
		}

		/// A file that lives in memory only, for ITK's mesh writers: they open files by name and never look at their
		/// streams after writing, so what they write is kept here (named through /proc/self/fd) and then written to
		/// its path with every write checked. Memory has its limits too (the process' file size limit, memory
		/// itself): what the writer left is taken only when the file could still grow.
		class MemoryFile
		{
		public:
			MemoryFile()
			    : m_fd(::memfd_create("qv-mesh", MFD_CLOEXEC))
			{
				if (m_fd < 0)
					throw std::runtime_error(std::string("cannot keep the mesh file in memory: ") + std::strerror(errno));
			}
			~MemoryFile() { ::close(m_fd); }
			MemoryFile(const MemoryFile&) = delete;
			MemoryFile& operator=(const MemoryFile&) = delete;

			std::string name() const { return "/proc/self/fd/" + std::to_string(m_fd); }
			std::vector<uint8_t> bytes() const
			{
				if (const std::optional<std::string> cause = Filesystem::whyWritingFails(name()))
					throw std::runtime_error("cannot write the file: " + *cause);
				std::string why;
				std::optional<std::vector<uint8_t>> out = Filesystem::File::readBytes(name(), &why);
				if (!out)
					throw std::runtime_error("cannot read the mesh file kept in memory: " + why);
				return std::move(*out);
			}

		private:
			int m_fd;
		};

		std::optional<MeshFailure> saveMeshTo(const Mesh& mesh, const std::string& path)
		{
			itk::MeshIOBase::Pointer io = createMeshIo(path);
			if (!io)
				return MeshFailure{"the extension is not .obj or .vtk"};
			if (mesh.numberOfVertices() == 0 || mesh.numberOfFaces() == 0)
				return MeshFailure{"the mesh has no faces"};
			// Labels go into VTK files as point and cell data; an OBJ file has no place for them.
			if (!IoAlgorithm::hasExtension(path, MeshFile::saveExtensions(mesh)))
				return MeshFailure{"an OBJ file has no place for the mesh's labels; write it as .vtk"};
			const Eigen::Matrix4d toWorld = mesh.matrixToWorld();
			std::vector<double> points;
			points.reserve(size_t(mesh.numberOfVertices()) * 3);
			for (const Eigen::Vector3d& v : mesh.vertices())
			{
				const Eigen::Vector3d w = (toWorld * v.homogeneous()).head<3>();
				if (!w.allFinite())
					return MeshFailure{"a vertex has a world position that is not finite"};
				points.insert(points.end(), {w.x(), w.y(), w.z()});
			}
			// ITK's cell list: type, point count, point indices, per cell.
			std::vector<unsigned long> cells;
			cells.reserve(size_t(mesh.numberOfFaces()) * 5);
			for (const Eigen::Vector3i& f : mesh.faces())
				cells.insert(cells.end(), {(unsigned long)itk::CellGeometryEnum::TRIANGLE_CELL, 3ul, (unsigned long)f[0],
				                           (unsigned long)f[1], (unsigned long)f[2]});
			std::vector<unsigned int> vertexLabels, faceLabels;
			if (mesh.hasVertexLabels())
				for (int v = 0; v < mesh.numberOfVertices(); ++v)
					vertexLabels.push_back(mesh.vertexLabel(v));
			if (mesh.hasFaceLabels())
				for (int f = 0; f < mesh.numberOfFaces(); ++f)
					faceLabels.push_back(mesh.faceLabel(f));

			const MemoryFile written;
			io->SetFileName(written.name());
			io->SetFileTypeToASCII();
			io->SetPointDimension(3);
			io->SetNumberOfPoints(itk::MeshIOBase::SizeValueType(mesh.numberOfVertices()));
			io->SetPointComponentType(itk::IOComponentEnum::DOUBLE);
			io->SetUpdatePoints(true);
			io->SetNumberOfCells(itk::MeshIOBase::SizeValueType(mesh.numberOfFaces()));
			io->SetCellBufferSize(cells.size());
			io->SetCellComponentType(itk::IOComponentEnum::ULONG);
			io->SetUpdateCells(true);
			if (!vertexLabels.empty())
			{
				io->SetUpdatePointData(true);
				io->SetNumberOfPointPixels(itk::MeshIOBase::SizeValueType(vertexLabels.size()));
				io->SetNumberOfPointPixelComponents(1);
				io->SetPointPixelType(itk::IOPixelEnum::SCALAR);
				io->SetPointPixelComponentType(itk::IOComponentEnum::UINT);
			}
			if (!faceLabels.empty())
			{
				io->SetUpdateCellData(true);
				io->SetNumberOfCellPixels(itk::MeshIOBase::SizeValueType(faceLabels.size()));
				io->SetNumberOfCellPixelComponents(1);
				io->SetCellPixelType(itk::IOPixelEnum::SCALAR);
				io->SetCellPixelComponentType(itk::IOComponentEnum::UINT);
			}
			io->WriteMeshInformation();
			io->WritePoints(points.data());
			io->WriteCells(cells.data());
			if (!vertexLabels.empty())
				io->WritePointData(vertexLabels.data());
			if (!faceLabels.empty())
				io->WriteCellData(faceLabels.data());
			io->Write();
			if (std::string reason; !Filesystem::File::writeBytes(path, written.bytes(), &reason))
				return MeshFailure{"cannot write the file: " + reason};
			return std::nullopt;
		}

		void reportMeshFailure(const std::string& what, const std::string& path, const MeshFailure& f, std::string* error)
		{
			const std::string message = fmt::format("Could not {} mesh '{}': {}", what, path, f.message);
			QV_LOG_ERROR(kMeshFileCategory, "{}", message);
			if (error)
				*error = message;
		}
	} // namespace

	std::unique_ptr<Mesh> MeshFile::load(const std::string& path, std::string* error)
	{
		std::unique_ptr<Mesh> mesh;
		std::optional<MeshFailure> failure;
		ImageIo::FilesRead files;
		try
		{
			failure = loadMeshInto(path, mesh, files);
		}
		catch (const itk::ExceptionObject& e)
		{
			failure = MeshFailure{ImageIo::itkExceptionText(e)};
		}
		catch (const std::exception& e)
		{
			failure = MeshFailure{e.what()};
		}
		if (failure)
		{
			// A file that changed is the reason whatever failed on it.
			if (const std::optional<std::string> changed = files.changed())
				failure = MeshFailure{*changed};
			reportMeshFailure("load", path, *failure, error);
			return nullptr;
		}
		return mesh;
	}

	std::vector<std::string> MeshFile::saveExtensions(const Mesh& mesh)
	{
		if (mesh.hasVertexLabels() || mesh.hasFaceLabels())
			return {"vtk"};
		return extensions();
	}

	bool MeshFile::save(const Mesh& mesh, const std::string& path, std::string* error)
	{
		std::optional<MeshFailure> failure;
		try
		{
			failure = saveMeshTo(mesh, path);
		}
		catch (const itk::ExceptionObject& e)
		{
			failure = MeshFailure{ImageIo::itkExceptionText(e)};
		}
		catch (const std::exception& e)
		{
			failure = MeshFailure{e.what()};
		}
		if (failure)
		{
			reportMeshFailure("save", path, *failure, error);
			return false;
		}
		return true;
	}
} // namespace Quorvane
