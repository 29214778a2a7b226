#include "host/imaging/io/MeshFile.h"

#include "host/core/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/io/IoAlgorithm.h"
#include "host/imaging/io/detail/ItkExceptionText.h"

#include <fmt/core.h>

#include <itkMeshIOBase.h>
#include <itkOBJMeshIO.h>
#include <itkVTKPolyDataMeshIO.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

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

		/// ITK's OBJ reader takes a coordinate it cannot parse ("nan", "1e999", "x") as 0; the vertex lines are checked
		/// first so that such a file is refused instead of read wrong.
		std::optional<MeshFailure> checkObjVertices(const std::string& path)
		{
			std::ifstream in(path, std::ios::binary);
			size_t number = 0;
			for (std::string line; std::getline(in, line);)
			{
				++number;
				const std::string trimmed = String::trim(line);
				if (trimmed.size() < 2 || trimmed[0] != 'v' || (trimmed[1] != ' ' && trimmed[1] != '\t'))
					continue;
				const auto words = String::split(trimmed.substr(2), " \t");
				if (words.size() < 3)
					return MeshFailure{fmt::format("line {}: a vertex needs three coordinates", number)};
				for (const std::string& w : words)
				{
					char* end = nullptr;
					const double v = std::strtod(w.c_str(), &end);
					if (end != w.c_str() + w.size() || !std::isfinite(v))
						return MeshFailure{fmt::format("line {}: the coordinate '{}' is not a finite number", number, w.substr(0, 40))};
				}
			}
			return std::nullopt;
		}

		bool isNumber(const std::string& word)
		{
			char* end = nullptr;
			std::strtod(word.c_str(), &end);
			return !word.empty() && end == word.c_str() + word.size();
		}

		/// ITK's reader of ASCII VTK files loops for ever when a number it expects is not one (its stream fails
		/// without reaching the end), and it finds sections by searching every line for their keyword. Before it
		/// reads, each section must therefore be followed by at least as many numbers as it declares, every line
		/// after the header must be a keyword line or numbers only, and only the section lines may name a section.
		std::optional<MeshFailure> checkVtkAscii(const std::string& path)
		{
			std::ifstream in(path, std::ios::binary);
			std::vector<std::vector<std::string>> lines;
			for (std::string line; std::getline(in, line);)
				lines.push_back(String::split(line, " \t\r"));
			// ITK's handling of vertex and line cells frees memory twice on inconsistent counts; they make no surface
			// anyway, so files that have them are refused before ITK reads them (binary files too).
			for (const auto& words : lines)
				if (!words.empty())
					for (const char* kind : {"VERTICES", "LINES", "TRIANGLE_STRIPS"})
						if (words[0] == kind)
							return MeshFailure{fmt::format("the file has {}; only polygons make a surface", kind)};
			if (lines.size() < 3 || lines[2].empty() || String::toUpper(lines[2][0]) != "ASCII")
				return std::nullopt; // binary data is read by length, not by parsing
			const char* const sections[] = {"POINTS", "VERTICES", "LINES", "POLYGONS", "TRIANGLE_STRIPS", "POINT_DATA", "CELL_DATA"};
			auto namesSection = [&](const std::vector<std::string>& words)
			{
				for (const std::string& w : words)
					for (const char* s : sections)
						if (w.find(s) != std::string::npos)
							return true;
				return false;
			};
			auto count = [](const std::vector<std::string>& words, size_t i) -> std::optional<uint64_t>
			{
				if (i >= words.size() || !isNumber(words[i]))
					return std::nullopt;
				const double v = std::strtod(words[i].c_str(), nullptr);
				if (!(v >= 0) || v > 1e12)
					return std::nullopt;
				return uint64_t(v);
			};
			if (lines.size() > 1 && namesSection(lines[1]))
				return MeshFailure{"the title line names a section"};
			uint64_t attributeTuples = 0; // of the last POINT_DATA or CELL_DATA
			uint64_t expected = 0, toNextCell = 0, cellsSeen = 0, cellsDeclared = 0;
			std::string section;
			for (size_t n = 3; n < lines.size(); ++n)
			{
				const auto& words = lines[n];
				if (words.empty())
					continue;
				if (isNumber(words[0]))
				{
					for (const std::string& w : words)
					{
						if (!isNumber(w))
							return MeshFailure{fmt::format("line {}: '{}' is not a number", n + 1, w.substr(0, 40))};
						// A polygon list is its point counts, each followed by that many indices, filling its size.
						if (section == "POLYGONS" && expected > 0)
						{
							if (toNextCell == 0)
							{
								const double c = std::strtod(w.c_str(), nullptr);
								if (!(c >= 0) || c + 1 > double(expected))
									return MeshFailure{fmt::format("line {}: a polygon of {} points overruns the list", n + 1, w)};
								toNextCell = uint64_t(c) + 1;
								++cellsSeen;
							}
							--toNextCell;
						}
						if (expected > 0)
							--expected;
					}
					if (section == "POLYGONS" && expected == 0 && cellsSeen != cellsDeclared)
						return MeshFailure{fmt::format("line {}: POLYGONS declares {} polygons but lists {}", n + 1, cellsDeclared, cellsSeen)};
					continue;
				}
				if (expected > 0)
					return MeshFailure{fmt::format("line {}: {} needs {} more numbers", n + 1, section, expected)};
				const std::string key = String::toUpper(words[0]);
				std::optional<uint64_t> a, b;
				section = key;
				if (key == "POINTS")
					a = count(words, 1), b = a ? std::optional<uint64_t>(*a * 3) : std::nullopt;
				else if (key == "POLYGONS")
					a = count(words, 1), b = count(words, 2), cellsDeclared = a.value_or(0), cellsSeen = 0, toNextCell = 0;
				else if (key == "POINT_DATA" || key == "CELL_DATA")
					a = count(words, 1), b = 0, attributeTuples = a.value_or(0);
				else if (key == "SCALARS")
				{
					// The numbers follow the LOOKUP_TABLE line.
					const uint64_t components = words.size() > 3 ? count(words, 3).value_or(0) : 1;
					a = b = attributeTuples * components;
					if (n + 1 >= lines.size() || lines[n + 1].empty() || String::toUpper(lines[n + 1][0]) != "LOOKUP_TABLE")
						return MeshFailure{fmt::format("line {}: SCALARS needs a LOOKUP_TABLE line", n + 1)};
					++n;
				}
				else if (key == "VECTORS" || key == "NORMALS")
					a = b = attributeTuples * 3;
				else if (key == "TENSORS")
					a = b = attributeTuples * 9;
				else if (key == "DATASET" || key == "FIELD" || key == "METADATA" || key == "INFORMATION" || key == "NAME" || key == "DATA")
					a = b = 0;
				else
					return MeshFailure{fmt::format("line {}: '{}' is not a section ITK's reader takes", n + 1, words[0].substr(0, 40))};
				if (!a || !b)
					return MeshFailure{fmt::format("line {}: {} has no valid count", n + 1, words[0])};
				expected = *b;
				// ITK finds a section by its name anywhere in a line: no other word may carry one.
				if (namesSection(std::vector<std::string>(words.begin() + 1, words.end())))
					return MeshFailure{fmt::format("line {}: a section name appears inside a line", n + 1)};
			}
			if (expected > 0)
				return MeshFailure{fmt::format("the file ends before {} has all its numbers", section)};
			return std::nullopt;
		}

		std::string cellName(itk::CellGeometryEnum type)
		{
			using G = itk::CellGeometryEnum;
			switch (type)
			{
			case G::VERTEX_CELL: return "vertex";
			case G::LINE_CELL: return "line";
			default: return fmt::format("type {}", int(type));
			}
		}

		std::optional<MeshFailure> loadMeshInto(const std::string& path, std::unique_ptr<Mesh>& out)
		{
			{
				// The reason a path is no readable file (missing, a folder, a FIFO) before ITK sees it.
				std::ifstream probe;
				std::string why;
				if (!Filesystem::File(path).openForReading(probe, &why))
					return MeshFailure{"cannot open the file: " + why};
			}
			itk::MeshIOBase::Pointer io = createMeshIo(path);
			if (!io)
				return MeshFailure{"the extension is not .obj or .vtk"};
			if (!io->CanReadFile(path.c_str()))
				return MeshFailure{"not a mesh file of this kind"};
			if (auto f = IoAlgorithm::hasExtension(path, {"obj"}) ? checkObjVertices(path) : checkVtkAscii(path))
				return f;
			io->SetFileName(path);
			io->ReadMeshInformation();

			// Every point component and cell entry takes at least one byte of the file.
			const uint64_t fileBytes = uint64_t(std::max<int64_t>(Filesystem::File(path).size(), 0));
			const uint64_t points = io->GetNumberOfPoints();
			const unsigned dimension = io->GetPointDimension();
			if (dimension < 2 || dimension > 3)
				return MeshFailure{fmt::format("points of {} dimensions are not supported (2 or 3)", dimension)};
			if (points == 0 || points > INT_MAX || points * dimension > fileBytes)
				return MeshFailure{fmt::format("the point count {} is out of range", points)};
			const uint64_t cells = io->GetNumberOfCells();
			const uint64_t cellBuffer = io->GetCellBufferSize();
			if (cells == 0)
				return MeshFailure{"the file holds no polygons"};
			if (cellBuffer < 2 * cells || cellBuffer > fileBytes + 2 * cells)
				return MeshFailure{fmt::format("the cell list size {} is out of range", cellBuffer)};

			const auto coordinates =
			    readAsDouble(io->GetPointComponentType(), size_t(points * dimension), [&](void* b) { io->ReadPoints(b); });
			if (!coordinates)
				return MeshFailure{"the point coordinate type is not supported"};
			const auto cellList = readAsDouble(io->GetCellComponentType(), size_t(cellBuffer), [&](void* b) { io->ReadCells(b); });
			if (!cellList)
				return MeshFailure{"the cell index type is not supported"};

			auto mesh = std::make_unique<Mesh>();
			for (uint64_t p = 0; p < points; ++p)
			{
				Eigen::Vector3d v = Eigen::Vector3d::Zero();
				for (unsigned k = 0; k < dimension; ++k)
					v[int(k)] = (*coordinates)[size_t(p * dimension + k)];
				if (!v.allFinite())
					return MeshFailure{fmt::format("point {} has a coordinate that is not finite", p)};
				mesh->addVertex(v);
			}
			const std::vector<double>& list = *cellList;
			size_t at = 0;
			for (uint64_t c = 0; c < cells; ++c)
			{
				if (at + 2 > list.size())
					return MeshFailure{"the cell list ends early"};
				const auto type = static_cast<itk::CellGeometryEnum>(int(list[at]));
				const double count = list[at + 1];
				at += 2;
				if (!(count >= 0) || count > double(list.size() - at))
					return MeshFailure{fmt::format("cell {} claims {} points, more than the list holds", c, count)};
				const size_t n = size_t(count);
				using G = itk::CellGeometryEnum;
				if (type != G::TRIANGLE_CELL && type != G::QUADRILATERAL_CELL && type != G::POLYGON_CELL)
					return MeshFailure{fmt::format("cell {} is a {} cell; only polygons make a surface", c, cellName(type))};
				if (n < 3)
					return MeshFailure{fmt::format("polygon {} has {} points", c, n)};
				std::vector<int> ids(n);
				for (size_t k = 0; k < n; ++k)
				{
					const double id = list[at + k];
					if (!(id >= 0) || id >= double(points) || id != std::floor(id))
						return MeshFailure{fmt::format("polygon {} names point {}, which does not exist", c, id)};
					ids[k] = int(id);
				}
				at += n;
				for (size_t k = 1; k + 1 < n; ++k)
					mesh->addFace({ids[0], ids[k], ids[k + 1]});
			}

			// Point data of one whole, non-negative value per point are the vertex labels.
			if (io->GetUpdatePointData() && io->GetNumberOfPointPixels() == points && io->GetNumberOfPointPixelComponents() == 1)
			{
				const auto values = readAsDouble(io->GetPointPixelComponentType(), size_t(points), [&](void* b) { io->ReadPointData(b); });
				bool labels = values.has_value();
				for (size_t i = 0; labels && i < values->size(); ++i)
					labels = (*values)[i] >= 0 && (*values)[i] <= double(UINT_MAX) && (*values)[i] == std::floor((*values)[i]);
				if (labels)
					for (size_t i = 0; i < values->size(); ++i)
						mesh->setVertexLabel(int(i), unsigned((*values)[i]), true);
			}
			mesh->setName(IoAlgorithm::baseName(path, MeshFile::extensions()));
			out = std::move(mesh);
			return std::nullopt;
		}

		std::optional<MeshFailure> saveMeshTo(const Mesh& mesh, const std::string& path, bool& started)
		{
			itk::MeshIOBase::Pointer io = createMeshIo(path);
			if (!io)
				return MeshFailure{"the extension is not .obj or .vtk"};
			if (mesh.numberOfVertices() == 0 || mesh.numberOfFaces() == 0)
				return MeshFailure{"the mesh has no faces"};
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
			std::vector<unsigned int> labels;
			const bool withLabels = mesh.hasVertexLabels() && IoAlgorithm::hasExtension(path, {"vtk"});
			if (withLabels)
				for (int v = 0; v < mesh.numberOfVertices(); ++v)
					labels.push_back(mesh.vertexLabel(v));

			io->SetFileName(path);
			io->SetFileTypeToASCII();
			io->SetPointDimension(3);
			io->SetNumberOfPoints(itk::MeshIOBase::SizeValueType(mesh.numberOfVertices()));
			io->SetPointComponentType(itk::IOComponentEnum::DOUBLE);
			io->SetUpdatePoints(true);
			io->SetNumberOfCells(itk::MeshIOBase::SizeValueType(mesh.numberOfFaces()));
			io->SetCellBufferSize(cells.size());
			io->SetCellComponentType(itk::IOComponentEnum::ULONG);
			io->SetUpdateCells(true);
			if (withLabels)
			{
				io->SetUpdatePointData(true);
				io->SetNumberOfPointPixels(itk::MeshIOBase::SizeValueType(labels.size()));
				io->SetNumberOfPointPixelComponents(1);
				io->SetPointPixelType(itk::IOPixelEnum::SCALAR);
				io->SetPointPixelComponentType(itk::IOComponentEnum::UINT);
			}
			started = true;
			io->WriteMeshInformation();
			io->WritePoints(points.data());
			io->WriteCells(cells.data());
			if (withLabels)
				io->WritePointData(labels.data());
			io->Write();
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
		try
		{
			failure = loadMeshInto(path, mesh);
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
			reportMeshFailure("load", path, *failure, error);
			return nullptr;
		}
		return mesh;
	}

	bool MeshFile::save(const Mesh& mesh, const std::string& path, std::string* error)
	{
		std::optional<MeshFailure> failure;
		bool started = false;
		try
		{
			failure = saveMeshTo(mesh, path, started);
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
			if (started)
				Filesystem::remove(Filesystem::Path(path));
			reportMeshFailure("save", path, *failure, error);
			return false;
		}
		return true;
	}
} // namespace Quorvane
