// NIfTI and NRRD files read through ITK's image IO: plain or gzip-compressed NIfTI (chosen by the gzip magic),
// NRRD with attached data or a data file "data.raw" beside it. What loads must be what the header declares (its
// sizes and pixel type, read here on their own, as the format defines them), and written in the same format (NRRD
// compressed or not) it must read back to the same grid: a misread that survives a round trip is caught.
#include "FuzzSupport.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/ItkImageFile.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#ifndef QV_FUZZ_ITK_FORMAT
#error "QV_FUZZ_ITK_FORMAT names the format: Nifti or Nrrd"
#endif

namespace
{
	using namespace Quorvane;

	/// What a header declares of the image it holds: the sizes of its axes in file order, which of them (if any) holds
	/// the components of a pixel, and the pixel types a faithful read can give.
	struct Declared
	{
		std::vector<uint64_t> sizes;
		std::optional<size_t> componentAxis;
		/// Components each voxel holds besides the axes (a colour's bytes).
		uint64_t voxelComponents = 1;
		std::vector<PixelType> types;
	};

	// --- NIfTI-1: 348 bytes, dim[0..7] at 40, intent_code at 68, datatype at 70, scl_slope and scl_inter at 112 ---

	std::optional<Declared> niftiDeclares(const std::string& path)
	{
		unsigned char h[348];
		gzFile file = gzopen(path.c_str(), "rb");
		if (!file)
			return std::nullopt;
		const int n = gzread(file, h, sizeof h);
		gzclose(file);
		if (n != int(sizeof h))
			return std::nullopt;
		auto i16 = [&](size_t at, bool swapped)
		{
			const unsigned char* p = h + at;
			return int16_t(swapped ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
		};
		// The byte order is the one in which dim[0] is a rank of 1 to 7.
		const bool swapped = !(i16(40, false) >= 1 && i16(40, false) <= 7);
		const int rank = i16(40, swapped);
		if (rank < 1 || rank > 7)
			return std::nullopt;
		Declared d;
		for (int i = 1; i <= rank; ++i)
			d.sizes.push_back(uint64_t(std::max<int>(i16(40 + 2 * size_t(i), swapped), 0)));
		auto f32 = [&](size_t at)
		{
			uint32_t bits;
			std::memcpy(&bits, h + at, 4);
			if (swapped)
				bits = __builtin_bswap32(bits);
			float v;
			std::memcpy(&v, &bits, 4);
			return double(v);
		};
		const int intent = i16(68, swapped), datatype = i16(70, swapped);
		constexpr int Vector = 1007, SymmetricMatrix = 1005;
		if ((intent == Vector || intent == SymmetricMatrix) && rank >= 5 && d.sizes[4] > 1)
			d.componentAxis = 4;
		const double slope = f32(112), intercept = std::isfinite(f32(116)) ? f32(116) : 0.0;
		const bool scaled = std::isfinite(slope) && slope != 0.0 && (slope != 1.0 || intercept != 0.0);
		static const std::pair<int, PixelType> stored[] = {
		    {2, PixelType::UByte},  {256, PixelType::Byte}, {4, PixelType::Short},   {512, PixelType::UShort}, {8, PixelType::Int},
		    {768, PixelType::UInt}, {16, PixelType::Float}, {64, PixelType::Double}, {128, PixelType::UByte},  {2304, PixelType::UByte},
		};
		d.voxelComponents = datatype == 128 ? 3 : datatype == 2304 ? 4 : 1;
		if (scaled)
			d.types = {PixelType::Float, PixelType::Double};
		else
			for (const auto& [code, type] : stored)
				if (code == datatype)
					d.types = {type};
		return d;
	}

	// --- NRRD: "field: value" lines up to a blank one --------------------------------------------------------------

	std::optional<PixelType> nrrdPixelType(std::string name)
	{
		std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
		static const std::pair<PixelType, std::vector<const char*>> types[] = {
		    {PixelType::Byte, {"signed char", "int8", "int8_t"}},
		    {PixelType::UByte, {"uchar", "unsigned char", "uint8", "uint8_t"}},
		    {PixelType::Short, {"short", "short int", "signed short", "signed short int", "int16", "int16_t"}},
		    {PixelType::UShort, {"ushort", "unsigned short", "unsigned short int", "uint16", "uint16_t"}},
		    {PixelType::Int, {"int", "signed int", "int32", "int32_t"}},
		    {PixelType::UInt, {"uint", "unsigned int", "uint32", "uint32_t"}},
		    {PixelType::Float, {"float"}},
		    {PixelType::Double, {"double"}},
		};
		for (const auto& [type, names] : types)
			if (std::find_if(names.begin(), names.end(), [&](const char* n) { return name == n; }) != names.end())
				return type;
		return std::nullopt;
	}

	std::optional<Declared> nrrdDeclares(const uint8_t* data, size_t size)
	{
		std::string text(reinterpret_cast<const char*>(data), size);
		std::vector<std::string> lines;
		for (size_t at = 0; at < text.size();)
		{
			const size_t end = text.find_first_of("\r\n", at);
			if (end == std::string::npos)
				break;
			lines.push_back(text.substr(at, end - at));
			at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
			if (lines.back().empty())
				break;
		}
		std::optional<std::string> sizes, type, kinds;
		for (size_t i = 1; i < lines.size(); ++i)
		{
			const size_t colon = lines[i].find(": ");
			if (lines[i].empty() || lines[i][0] == '#' || colon == std::string::npos)
				continue;
			std::string field = lines[i].substr(0, colon);
			std::transform(field.begin(), field.end(), field.begin(), [](unsigned char c) { return char(std::tolower(c)); });
			const std::string value = lines[i].substr(colon + 2);
			std::optional<std::string>* slot = field == "sizes" ? &sizes : field == "type" ? &type : field == "kinds" ? &kinds : nullptr;
			if (slot && !*slot)
				*slot = value;
		}
		if (!sizes || !type)
			return std::nullopt;
		Declared d;
		std::istringstream words(*sizes);
		for (std::string w; words >> w;)
		{
			if (w.find_first_not_of("0123456789") != std::string::npos || w.size() > 10)
				return std::nullopt;
			d.sizes.push_back(std::stoull(w));
		}
		const size_t first = type->find_first_not_of(" \t"), last = type->find_last_not_of(" \t");
		if (const std::optional<PixelType> t =
		        first == std::string::npos ? std::nullopt : nrrdPixelType(type->substr(first, last + 1 - first)))
			d.types = {*t};
		return d;
	}

	/// Whether the image read holds what the header declares: its frames' grid is the declared axes, in order, with
	/// the component axis (the declared one, or for NRRD any one of the component count) taken out and the fourth as
	/// frames; its pixel type one the header allows.
	bool readAsDeclared(const Declared& declared, const SharedImageSet& set, bool anyComponentAxis)
	{
		const ImageDescriptor& d = set.get(0)->descriptor();
		if (std::find(declared.types.begin(), declared.types.end(), d.pixelType) == declared.types.end())
			return false;
		const std::array<uint64_t, 4> grid = {uint64_t(d.width), uint64_t(d.height), uint64_t(d.slices), uint64_t(set.size())};
		auto matches = [&](std::optional<size_t> componentAxis)
		{
			std::vector<uint64_t> axes;
			uint64_t components = declared.voxelComponents;
			for (size_t i = 0; i < declared.sizes.size(); ++i)
				if (i == componentAxis)
					components *= declared.sizes[i];
				else
					axes.push_back(declared.sizes[i]);
			// Axes beyond the fourth may only be of size 1.
			for (size_t i = 0; i < axes.size() || i < grid.size(); ++i)
				if ((i < axes.size() ? axes[i] : 1) != (i < grid.size() ? grid[i] : 1))
					return false;
			return components == uint64_t(d.channels);
		};
		if (!anyComponentAxis)
			return matches(declared.componentAxis);
		if (matches(std::nullopt))
			return true;
		for (size_t i = 0; i < declared.sizes.size(); ++i)
			if (matches(i))
				return true;
		return false;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	constexpr ItkImageFile::Format format = ItkImageFile::Format::QV_FUZZ_ITK_FORMAT;
	static const bool ready = []
	{
		Fuzz::silenceLog();
		Fuzz::writeRawDataFile();
		return true;
	}();
	(void)ready;

	const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
	const bool nrrd = format == ItkImageFile::Format::Nrrd;
	const std::string name = nrrd ? "input.nrrd" : gzip ? "input.nii.gz" : "input.nii";
	const std::string path = Fuzz::writeScratchFile(name, data, size);
	const std::unique_ptr<SharedImageSet> set = ItkImageFile::load(path, format);
	if (!set)
		return 0;
	const std::optional<Declared> declared = nrrd ? nrrdDeclares(data, size) : niftiDeclares(path);
	QV_FUZZ_CHECK(declared, "a file that loads declares its sizes and pixel type");
	QV_FUZZ_CHECK(readAsDeclared(*declared, *set, nrrd), "the image read is the one the header declares");
	// A vector image of one slice off the plane z = 0 is refused by the NIfTI writer; everything else is written.
	const std::string copy = (Fuzz::scratchFolder() / ("copy." + ItkImageFile::extensions(format).front())).string();
	if (!ItkImageFile::save(*set, copy, format, nullptr, size % 2 == 1)) // NRRD: gzip-compressed for odd sizes
		return 0;
	const std::unique_ptr<SharedImageSet> back = ItkImageFile::load(copy, format);
	QV_FUZZ_CHECK(back, "loading what was saved");
	QV_FUZZ_CHECK(back->size() == set->size(), "the frames survive a round trip");
	const ImageDescriptor& a = set->get(0)->descriptor();
	const ImageDescriptor& b = back->get(0)->descriptor();
	QV_FUZZ_CHECK(a.dimensions() == b.dimensions() && a.channels == b.channels, "the grid survives a round trip");
	return 0;
}
