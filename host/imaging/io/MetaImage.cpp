#include "host/imaging/io/MetaImage.h"

#include "host/core/EnumText.h"
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/ParamTraits.h"
#include "host/core/StringUtils.h"
#include "host/imaging/io/FilesRead.h"
#include "host/imaging/io/ImageIoUtils.h"
#include "host/imaging/io/IoAlgorithm.h"
#include "host/imaging/io/ParallelDeflate.h"
#include "host/imaging/io/ZlibStream.h"
#include "host/imaging/io/detail/CompressedImageFile.h"
#include "host/imaging/SharedImageSet.h"

#include <Eigen/Dense>
#include <fmt/core.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <vector>

namespace Quorvane
{
	namespace
	{
		const char* const kMetaImageCategory = "Imaging.MetaImage";
		// A header is a few hundred bytes; the limits stop a binary file mistaken for one from being read whole.
		constexpr size_t MaxHeaderBytes = 1 << 20;
		constexpr size_t MaxLineBytes = 1 << 16;

		const EnumText<PixelType>& elementTypes()
		{
			static const EnumText<PixelType> table = []
			{
				const std::vector<EnumText<PixelType>::Row> names = {{PixelType::Byte, "MET_CHAR"},   {PixelType::UByte, "MET_UCHAR"},
				                                                     {PixelType::Short, "MET_SHORT"}, {PixelType::UShort, "MET_USHORT"},
				                                                     {PixelType::Int, "MET_INT"},     {PixelType::UInt, "MET_UINT"},
				                                                     {PixelType::Float, "MET_FLOAT"}, {PixelType::Double, "MET_DOUBLE"}};
				// MetaIO's MET_LONG and MET_ULONG are 4-byte integers, whatever a C compiler's long is.
				std::vector<EnumText<PixelType>::Row> reads = names;
				reads.push_back({PixelType::Int, "MET_LONG"});
				reads.push_back({PixelType::UInt, "MET_ULONG"});
				return EnumText<PixelType>("element type", names, reads);
			}();
			return table;
		}

		/// A failure with its message; every loader step returns one or nothing.
		struct Failure
		{
			std::string message;
		};

		struct Header
		{
			int nDims = 0;
			std::vector<long long> dimSize;
			std::vector<double> spacing, elementSize, offset, matrix;
			long long channels = 1;
			std::optional<PixelType> type;
			bool msb = false;
			long long headerSize = 0;
			bool compressed = false;
			std::optional<uint64_t> compressedSize;
			std::optional<std::string> dataFile;
		};

		bool isKey(const std::string& key, std::initializer_list<const char*> names)
		{
			const std::string lower = String::toLower(key);
			for (const char* n : names)
				if (lower == String::toLower(n))
					return true;
			return false;
		}

		std::optional<bool> parseBool(const std::string& v)
		{
			const std::string l = String::toLower(v);
			if (l == "true" || l == "1")
				return true;
			if (l == "false" || l == "0")
				return false;
			return std::nullopt;
		}

		std::optional<std::vector<double>> parseDoubles(const std::string& v)
		{
			std::vector<double> out;
			for (const auto& w : String::split(v, " \t"))
			{
				double d;
				if (!PropertiesDetail::parseDouble(w, d) || !std::isfinite(d))
					return std::nullopt;
				out.push_back(d);
			}
			return out;
		}

		std::optional<std::vector<long long>> parseInts(const std::string& v)
		{
			std::vector<long long> out;
			for (const auto& w : String::split(v, " \t"))
			{
				long long i;
				if (!PropertiesDetail::parseInt64(w, i))
					return std::nullopt;
				out.push_back(i);
			}
			return out;
		}

		/// One line without its line break; false at the end of the stream or for an overlong line.
		bool readLine(std::istream& in, std::string& line, size_t& budget)
		{
			line.clear();
			char c;
			bool any = false;
			while (in.get(c))
			{
				any = true;
				if (budget-- == 0 || line.size() > MaxLineBytes)
					return false;
				if (c == '\n')
					return true;
				line.push_back(c);
			}
			return any;
		}

		/// Reads the header up to and including the ElementDataFile line; the stream is left on the first data byte.
		std::optional<Failure> readHeader(std::istream& in, Header& h)
		{
			std::string line;
			size_t budget = MaxHeaderBytes;
			bool sawObjectType = false;
			while (!h.dataFile)
			{
				if (!readLine(in, line, budget))
					return Failure{"the header ends without ElementDataFile"};
				line = String::trim(line);
				if (line.empty())
					continue;
				const size_t eq = line.find('=');
				if (eq == std::string::npos)
					return Failure{fmt::format("malformed header line '{}'", String::printable(line, 80))};
				const std::string key = String::trim(line.substr(0, eq));
				const std::string value = String::trim(line.substr(eq + 1));
				auto bad = [&] { return Failure{fmt::format("invalid value '{}' for {}", String::printable(value, 80), String::printable(key))}; };

				if (isKey(key, {"ObjectType"}))
				{
					if (String::toLower(value) != "image")
						return Failure{fmt::format("object type '{}' is not an image", String::printable(value))};
					sawObjectType = true;
				}
				else if (isKey(key, {"NDims"}))
				{
					auto v = parseInts(value);
					if (!v || v->size() != 1 || (*v)[0] < 1 || (*v)[0] > 3)
						return Failure{fmt::format("NDims '{}' is not supported (1 to 3)", String::printable(value))};
					h.nDims = static_cast<int>((*v)[0]);
				}
				else if (isKey(key, {"DimSize"}))
				{
					auto v = parseInts(value);
					if (!v)
						return bad();
					h.dimSize = *v;
				}
				else if (isKey(key, {"ElementSpacing"}))
				{
					auto v = parseDoubles(value);
					if (!v)
						return bad();
					h.spacing = *v;
				}
				else if (isKey(key, {"ElementSize"}))
				{
					auto v = parseDoubles(value);
					if (!v)
						return bad();
					h.elementSize = *v;
				}
				else if (isKey(key, {"Offset", "Position", "Origin"}))
				{
					auto v = parseDoubles(value);
					if (!v)
						return bad();
					h.offset = *v;
				}
				else if (isKey(key, {"TransformMatrix", "Rotation", "Orientation"}))
				{
					auto v = parseDoubles(value);
					if (!v)
						return bad();
					h.matrix = *v;
				}
				else if (isKey(key, {"ElementNumberOfChannels"}))
				{
					auto v = parseInts(value);
					if (!v || v->size() != 1 || (*v)[0] < 1 || (*v)[0] > INT_MAX)
						return bad();
					h.channels = (*v)[0];
				}
				else if (isKey(key, {"ElementType"}))
				{
					h.type = elementTypes().find(value);
					if (!h.type)
						return Failure{fmt::format("element type '{}' is not supported", String::printable(value))};
				}
				else if (isKey(key, {"BinaryDataByteOrderMSB", "ElementByteOrderMSB"}))
				{
					auto v = parseBool(value);
					if (!v)
						return bad();
					h.msb = *v;
				}
				else if (isKey(key, {"BinaryData"}))
				{
					auto v = parseBool(value);
					if (!v)
						return bad();
					if (!*v)
						return Failure{"text pixel data is not supported"};
				}
				else if (isKey(key, {"CompressedData"}))
				{
					auto v = parseBool(value);
					if (!v)
						return bad();
					h.compressed = *v;
				}
				else if (isKey(key, {"CompressedDataSize"}))
				{
					auto v = parseInts(value);
					if (!v || v->size() != 1 || (*v)[0] < 0)
						return bad();
					h.compressedSize = uint64_t((*v)[0]);
				}
				else if (isKey(key, {"HeaderSize"}))
				{
					auto v = parseInts(value);
					if (!v || v->size() != 1 || (*v)[0] < -1)
						return bad();
					h.headerSize = (*v)[0];
				}
				else if (isKey(key, {"ElementDataFile"}))
				{
					if (value.empty())
						return bad();
					h.dataFile = value;
				}
				// Other fields (CenterOfRotation, AnatomicalOrientation, Modality, ...) do not affect the pixels.
			}
			if (!sawObjectType && h.nDims == 0)
				return Failure{"not a MetaImage header"};
			if (h.nDims == 0)
				return Failure{"NDims is missing"};
			const size_t n = static_cast<size_t>(h.nDims);
			if (h.dimSize.size() != n)
				return Failure{fmt::format("DimSize needs {} values", n)};
			for (long long d : h.dimSize)
				if (d < 1 || d > INT_MAX)
					return Failure{fmt::format("DimSize {} is out of range", d)};
			if (!h.type)
				return Failure{"ElementType is missing"};
			// Writers that give only the physical size of a pixel mean it as its spacing.
			if (h.spacing.empty())
				h.spacing = h.elementSize;
			if (h.spacing.empty())
				h.spacing.assign(n, 1.0);
			if (h.offset.empty())
				h.offset.assign(n, 0.0);
			if (h.matrix.empty())
			{
				h.matrix.assign(n * n, 0.0);
				for (size_t i = 0; i < n; ++i)
					h.matrix[i * n + i] = 1.0;
			}
			if (h.spacing.size() != n || h.offset.size() != n || h.matrix.size() != n * n)
				return Failure{"ElementSpacing, Offset or TransformMatrix does not match NDims"};
			for (double s : h.spacing)
				if (!(s > 0.0))
					return Failure{"ElementSpacing must be positive"};
			const std::string& f = *h.dataFile;
			// A list of files is "LIST" with or without its dimension ("LIST 2D").
			if (String::toUpper(f) == "LIST" || f.rfind("LIST", 0) == 0 || f.find('%') != std::string::npos)
				return Failure{fmt::format("ElementDataFile '{}' (data split over several files) is not supported", String::printable(f, 200))};
			return std::nullopt;
		}

		std::string joinNumbers(const double* v, int n)
		{
			std::string s;
			for (int i = 0; i < n; ++i)
				s += (i ? " " : "") + fmt::format("{}", v[i] == 0.0 ? 0.0 : v[i]); // no "-0" from matrix inversion
			return s;
		}

		std::string joinNumbers(const std::vector<double>& v)
		{
			return joinNumbers(v.data(), int(v.size()));
		}

		/// The image-to-world matrix of a header: first pixel centre at Offset, axes along TransformMatrix.
		Eigen::Matrix4d headerToWorld(const Header& h, const ImageDescriptor& d)
		{
			const int n = h.nDims;
			Eigen::Matrix3d a = Eigen::Matrix3d::Identity();
			Eigen::Vector3d offset = Eigen::Vector3d::Zero();
			for (int i = 0; i < n; ++i)
			{
				offset[i] = h.offset[size_t(i)];
				for (int j = 0; j < n; ++j)
					a(j, i) = h.matrix[size_t(i * n + j)];
			}
			return ImageIo::matrixToWorldFromOrigin(a, offset, d);
		}

		/// Why the file cannot place an image by the matrix, what the reader refuses and the writer does not write: a
		/// degenerate or overflowing placement (a geometry of NaNs and infinities), or axes along no rotation
		/// (sheared, or scaled beside ElementSpacing), which TransformMatrix does not describe.
		/// `n` counts the axes TransformMatrix lists.
		std::optional<std::string> placementProblem(const Eigen::Matrix4d& toWorld, int n)
		{
			if (auto problem = ImageIo::placementProblem(toWorld, "TransformMatrix"))
				return problem;
			const Eigen::Matrix3d a = toWorld.topLeftCorner<3, 3>();
			if (const double moved = ImageIo::nearestRotation(a).moved; moved > ImageIo::RotationTolerance)
			{
				std::vector<double> listed;
				for (int i = 0; i < n; ++i)
					for (int j = 0; j < n; ++j)
						listed.push_back(a(j, i));
				return fmt::format("TransformMatrix '{}' is no rotation: its axes are not of unit length and perpendicular (the nearest "
				                   "rotation lies up to {:.3g} away)",
				                   joinNumbers(listed), moved);
			}
			return std::nullopt;
		}

		/// `files` takes the file and its data file before they are read.
		std::optional<Failure> loadInto(const std::string& path, std::unique_ptr<SharedImage>& out, ImageIo::FilesRead& files)
		{
			std::ifstream in;
			std::string why;
			if (!Filesystem::File(path).openForReading(in, &why))
				return Failure{"cannot open the file: " + why};
			files.add(path);
			Header h;
			if (auto f = readHeader(in, h))
				return f;

			ImageDescriptor d(*h.type, int(h.dimSize[0]), h.nDims > 1 ? int(h.dimSize[1]) : 1, h.nDims > 2 ? int(h.dimSize[2]) : 1,
			                  int(h.channels));
			for (int i = 0; i < h.nDims; ++i)
				d.spacing[i] = h.spacing[size_t(i)];
			const auto bytes = ImageIo::checkedByteSize(d);
			if (!bytes)
				return Failure{"the image size overflows"};
			const Eigen::Matrix4d toWorld = headerToWorld(h, d);
			if (auto problem = placementProblem(toWorld, h.nDims))
				return Failure{*problem};

			// Pixels follow the header (LOCAL) or sit in their own file, after HeaderSize bytes; HeaderSize -1 puts them
			// at the end of their file: the pixels, or the compressed stream of known size.
			uint64_t tail = *bytes;
			if (h.compressed)
			{
				if (h.headerSize < 0 && !h.compressedSize)
					return Failure{"HeaderSize -1 needs CompressedDataSize for compressed data"};
				tail = h.compressedSize.value_or(0);
			}
			std::ifstream dataFile;
			std::istream* data = &in;
			std::string dataName = path;
			uint64_t available = 0;
			std::string which = "the file";
			if (String::toUpper(*h.dataFile) == "LOCAL")
			{
				const auto here = in.tellg();
				in.seekg(0, std::ios::end);
				const uint64_t rest = uint64_t(in.tellg() - here);
				const uint64_t skip = h.headerSize < 0 && rest >= tail ? rest - tail : 0;
				available = rest - skip;
				in.seekg(here + std::streamoff(skip));
			}
			else
			{
				Filesystem::Path dataPath(*h.dataFile);
				if (!dataPath.isAbsolute())
					dataPath = Filesystem::Path(path).parentDirectory() / dataPath;
				if (!Filesystem::File(dataPath).openForReading(dataFile, &why))
					return Failure{fmt::format("cannot open the data file '{}': {}", String::printable(dataPath.str(), 200), why)};
				const int64_t size = Filesystem::File(dataPath).size();
				if (size < 0)
					return Failure{fmt::format("cannot open the data file '{}'", String::printable(dataPath.str(), 200))};
				which = fmt::format("the data file '{}'", String::printable(dataPath.filename(), 200));
				files.add(dataPath.str(), which);
				uint64_t skip = h.headerSize >= 0 ? uint64_t(h.headerSize) : (uint64_t(size) >= tail ? uint64_t(size) - tail : 0);
				if (skip > uint64_t(size))
					return Failure{fmt::format("HeaderSize {} exceeds the data file", h.headerSize)};
				available = uint64_t(size) - skip;
				dataFile.seekg(std::streamoff(skip));
				data = &dataFile;
				dataName = dataPath.str();
			}
			std::unique_ptr<MemImage> mem;
			// What the data hold beyond the pixels, told of once the image is read.
			std::vector<std::string> beyond;
			if (h.compressed)
			{
				// Without CompressedDataSize the stream runs to the end of the data.
				const uint64_t packedSize = h.compressedSize.value_or(available);
				if (packedSize > available)
					return Failure{fmt::format("CompressedDataSize {} exceeds the {} bytes of data", packedSize, available)};
				if (*bytes > Zlib::maxInflatedSize(packedSize))
					return Failure{fmt::format("{} compressed bytes cannot hold the {} bytes of pixels", packedSize, *bytes)};
				const std::streamoff at = data->tellg();
				if (at < 0)
					return Failure{"reading the compressed pixel data failed"};
				mem = MemImage::create(d, MemImage::Fill::Uninitialized);
				const std::optional<Zlib::Inflated> held =
				    Zlib::inflateFileInto(dataName, uint64_t(at), packedSize, static_cast<uint8_t*>(mem->data()), *bytes);
				if (!held)
					return Failure{"reading the compressed pixel data failed"};
				if (held->beyond > 0)
					beyond.push_back(ImageIo::pixelDataBeyond(which, *bytes + held->beyond, *bytes));
				if (const uint64_t after = held->after + (available - packedSize); after > 0)
					beyond.push_back(ImageIo::dataAfterCompressed(which, after, "zlib"));
			}
			else
			{
				if (available < *bytes)
					return Failure{fmt::format("the pixel data holds {} bytes but {} are needed", available, *bytes)};
				mem = MemImage::create(d, MemImage::Fill::Uninitialized);
				if (!data->read(static_cast<char*>(mem->data()), std::streamsize(*bytes)))
					return Failure{"reading the pixel data failed"};
				if (available > *bytes)
					beyond.push_back(ImageIo::pixelDataBeyond(which, available, *bytes));
			}
			if (h.msb && d.typeSize() > 1)
				ImageIo::swapBytes(mem->data(), mem->numberOfElements(), d.typeSize());

			auto image = std::make_unique<SharedImage>(std::move(mem));
			image->setMatrixToWorld(toWorld);
			if (!image->matrixToWorld().allFinite())
				return Failure{"the image placement is out of range"};
			// What was read is the files' only where neither changed meanwhile.
			if (const std::optional<std::string> changed = files.changed())
				return Failure{*changed};
			// As the NIfTI and NRRD readers do, and gzip of data after its last member: often a header that declares
			// less than was written.
			for (const std::string& line : beyond)
				QV_LOG_WARN(kMetaImageCategory, "MetaImage '{}': {}", path, line);
			out = std::move(image);
			return std::nullopt;
		}

		/// `realType` is the type the image's real values take (ImageIo::realValueType of its set).
		std::optional<Failure> saveTo(const SharedImage& image, const std::string& path, MetaImage::Compression compression,
		                              std::optional<PixelType> realType)
		{
			const std::unique_ptr<MemImage> real = realType ? ImageIo::withRealValues(*image.mem(), *realType) : nullptr;
			const MemImage& mem = real ? *real : *image.mem();
			const ImageDescriptor& d = mem.descriptor();
			const Eigen::Matrix4d m = image.matrixToWorld();
			Eigen::Matrix3d a = m.topLeftCorner<3, 3>();
			const Eigen::Vector3d offset = ImageIo::originOf(m, d);

			// A single slice is written as a 2-D image unless that would lose its placement out of the plane.
			const bool planar = ImageIo::isPlanar(m, d);
			const int n = planar ? 2 : 3;
			// Nothing the reader refuses is written. Axes of other lengths than 1 give their lengths to the spacings
			// (which place the pixels where they were), and a direction along no rotation is written as the nearest one.
			if (auto problem = ImageIo::placementProblem(m, "the direction matrix"))
				return Failure{*problem};
			ImageDescriptor kept = d;
			for (int i = 0; i < 3; ++i)
				if (const double length = a.col(i).norm(); std::abs(length - 1.0) > ImageIo::RotationTolerance)
				{
					kept.spacing[i] *= length;
					a.col(i) /= length;
				}
			if (auto problem = ImageIo::spacingProblem(kept.spacing, n))
				return Failure{*problem};
			if (const auto nearest = ImageIo::nearestRotation(a); nearest.moved > ImageIo::RotationTolerance)
			{
				QV_LOG_WARN(kMetaImageCategory, "{}", ImageIo::rotationOnlyWarning(path, "MetaImage", nearest.moved));
				a = nearest.rotation;
			}
			// As it reads back: the axes the file lists, the third of a 2-D image along z.
			Eigen::Matrix3d written = Eigen::Matrix3d::Identity();
			written.topLeftCorner(n, n) = a.topLeftCorner(n, n);
			if (auto problem = placementProblem(ImageIo::matrixToWorldFromOrigin(written, offset, kept), n))
				return Failure{*problem};

			std::vector<double> matrix;
			for (int i = 0; i < n; ++i)
				for (int j = 0; j < n; ++j)
					matrix.push_back(written(j, i));
			const Eigen::Vector3d dims = d.dimensions().cast<double>();

			const std::string type = elementTypes().toText(storagePixelType(d.pixelType));
			const Filesystem::Path target(path);
			const bool local = String::toLower(target.extension()) == "mha";
			const bool compressed = compression == MetaImage::Compression::Zlib;
			const std::string rawName = IoAlgorithm::baseName(path, {"mhd", "mha"}) + (compressed ? ".zraw" : ".raw");
			if (const auto problem = local ? std::nullopt : ImageIo::dataFileProblem({rawName}, ImageIo::DataFileHeader::MetaImage))
				return Failure{*problem};

			const auto* pixels = static_cast<const uint8_t*>(mem.data());
			const size_t bytes = static_cast<size_t>(mem.byteSize());
			const Filesystem::Path rawPath = target.parentDirectory() / Filesystem::Path(rawName);
			const Deflate::PiecesSource source({{pixels, bytes}});
			// The header states the size of the compressed data. A data file's is known before the header is
			// written; where the data follow the header in its own file, the header keeps room for the size, filled
			// in once the stream is written.
			uint64_t packed = 0;
			if (compressed && !local)
				try
				{
					packed = ImageIo::writeCompressed(rawPath.str(), "", source, Deflate::Framing::Zlib);
				}
				catch (const std::runtime_error& e)
				{
					return Failure{fmt::format("cannot write the data file '{}': {}", rawPath.str(), e.what())};
				}

			std::string header;
			header += "ObjectType = Image\n";
			header += fmt::format("NDims = {}\n", n);
			header += "BinaryData = True\n";
			header += "BinaryDataByteOrderMSB = False\n";
			std::optional<ImageIo::SizeField> sizeField;
			if (compressed)
			{
				header += "CompressedData = True\nCompressedDataSize = ";
				if (local)
				{
					sizeField = ImageIo::SizeField{header.size(), ImageIo::compressedSizeWidth(bytes)};
					header += std::string(sizeField->width, ' ');
				}
				else
					header += std::to_string(packed);
				header += "\n";
			}
			else
				header += "CompressedData = False\n";
			header += "TransformMatrix = " + joinNumbers(matrix.data(), n * n) + "\n";
			header += "Offset = " + joinNumbers(offset.data(), n) + "\n";
			header += "ElementSpacing = " + joinNumbers(kept.spacing.data(), n) + "\n";
			header += "DimSize = " + joinNumbers(dims.data(), n) + "\n";
			if (d.channels > 1)
				header += fmt::format("ElementNumberOfChannels = {}\n", d.channels);
			header += "ElementType = " + type + "\n";
			header += "ElementDataFile = " + (local ? std::string("LOCAL") : rawName) + "\n";

			std::string reason;
			if (local && compressed)
			{
				try
				{
					ImageIo::writeCompressed(path, header, source, Deflate::Framing::Zlib, sizeField);
				}
				catch (const std::runtime_error& e)
				{
					return Failure{std::string("cannot write the file: ") + e.what()};
				}
				return std::nullopt;
			}
			if (local)
			{
				if (!Filesystem::File::writeBytes(target, {{header.data(), header.size()}, {pixels, bytes}}, &reason))
					return Failure{"cannot write the file: " + reason};
				return std::nullopt;
			}
			if (!compressed && !Filesystem::File::writeBytes(rawPath, pixels, bytes, &reason))
				return Failure{fmt::format("cannot write the data file '{}': {}", rawPath.str(), reason)};
			if (!Filesystem::File::writeText(target, header, &reason))
			{
				Filesystem::remove(rawPath);
				return Failure{"cannot write the file: " + reason};
			}
			return std::nullopt;
		}

		void report(const std::string& what, const std::string& path, const Failure& f, std::string* error)
		{
			const std::string message = fmt::format("Could not {} MetaImage '{}': {}", what, path, f.message);
			QV_LOG_ERROR(kMetaImageCategory, "{}", message);
			if (error)
				*error = message;
		}
	} // namespace

	std::unique_ptr<SharedImage> MetaImage::loadImage(const std::string& path, std::string* error)
	{
		std::unique_ptr<SharedImage> image;
		std::optional<Failure> failure;
		ImageIo::FilesRead files;
		try
		{
			failure = loadInto(path, image, files);
		}
		catch (const std::exception& e)
		{
			failure = Failure{e.what()};
		}
		if (failure)
		{
			// A file that changed is the reason whatever failed on it ("reading the pixel data failed").
			if (const std::optional<std::string> changed = files.changed())
				failure = Failure{*changed};
			report("load", path, *failure, error);
			return nullptr;
		}
		return image;
	}

	std::unique_ptr<SharedImageSet> MetaImage::load(const std::string& path, std::string* error)
	{
		auto image = loadImage(path, error);
		if (!image)
			return nullptr;
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(std::move(image)));
		set->setName(Filesystem::Path(path).baseName());
		return set;
	}

	std::optional<ImageSizes> MetaImage::headerSizes(const std::string& path)
	{
		std::ifstream in;
		Header h;
		if (!Filesystem::File(path).openForReading(in) || readHeader(in, h))
			return std::nullopt;
		ImageSizes sizes;
		for (int i = 0; i < h.nDims; ++i)
			sizes.dimensions[size_t(i)] = h.dimSize[size_t(i)];
		return sizes;
	}

	bool MetaImage::saveImage(const SharedImage& image, const std::string& path, std::string* error, Compression compression)
	{
		return saveFrame(image, path, error, compression, ImageIo::realValueType({image.mem()}));
	}

	bool MetaImage::saveFrame(const SharedImage& image, const std::string& path, std::string* error, Compression compression,
	                          std::optional<PixelType> realType)
	{
		std::optional<Failure> failure;
		try
		{
			failure = saveTo(image, path, compression, realType);
		}
		catch (const std::exception& e)
		{
			failure = Failure{e.what()};
		}
		if (failure)
			report("save", path, *failure, error);
		return !failure;
	}

	std::string MetaImage::framePath(const std::string& path, int i, int n)
	{
		if (n <= 1)
			return path;
		return IoAlgorithm::derivedPath(path, {"mhd", "mha"}, "_" + std::to_string(i));
	}

	bool MetaImage::save(const SharedImageSet& set, const std::string& path, std::string* error, Compression compression)
	{
		if (set.empty())
		{
			report("save", path, Failure{"the image set has no frames"}, error);
			return false;
		}
		// The frames of a set take one type, that holds the values of all of them.
		std::vector<const MemImage*> frames;
		for (int i = 0; i < set.size(); ++i)
			frames.push_back(set.get(i)->mem());
		const std::optional<PixelType> realType = ImageIo::realValueType(frames);
		for (int i = 0; i < set.size(); ++i)
			if (!saveFrame(*set.get(i), framePath(path, i, set.size()), error, compression, realType))
				return false;
		if (ImageIo::symmetricMatrixRows(set))
			QV_LOG_WARN(kMetaImageCategory, "{}", ImageIo::channelKindNotKept(set, path, "MetaImage names no kind of channels"));
		return true;
	}
} // namespace Quorvane
