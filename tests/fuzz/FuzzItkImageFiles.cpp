// NIfTI and NRRD files read through ITK's image IO: plain or gzip-compressed NIfTI (chosen by the gzip magic),
// NRRD with attached data or a data file "data.raw" beside it. What loads must be what the header declares (its
// sizes and pixel type, read here on their own, as the format defines them; for NRRD also its place in space, turned
// into LPS and millimetres, and the values of its text pixels), and written in the same format (NRRD compressed or
// not) it must read back to the same grid: a misread that survives a round trip is caught. The sizes the header tells
// before the file is read, where it tells them, are those of the image read.
#include "FuzzSupport.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/ImageIoUtils.h"
#include "host/imaging/io/ItkImageFile.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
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
	/// Where a header places its image: the world vector of each axis and the origin, in LPS millimetres.
	struct Placement
	{
		std::vector<std::array<double, 3>> axes;
		std::array<double, 3> origin = {0, 0, 0};
	};

	struct Declared
	{
		std::vector<uint64_t> sizes;
		std::optional<size_t> componentAxis;
		/// Components each voxel holds besides the axes (a colour's bytes).
		uint64_t voxelComponents = 1;
		std::vector<PixelType> types;
		/// NRRD: the first axis whose kind is none of a domain's (its components', a 3D-masked-symmetric-matrix's mask
		/// among them), and the axis of four that holds the frames, which is read as the last: in a space with time
		/// the one whose direction lies along time alone, without a space the one of kind time.
		std::optional<size_t> rangeAxis, timeAxis;
		/// Where the header places the image. NRRD: the world vector of each axis that has a space direction, and the
		/// origin; set when the header places its image in a 3-D space (with time or not) that way. NIfTI: its form's,
		/// or where either of two forms may place the image, both. `misplaced` when it places an axis by what places
		/// nothing (nan, an unknown unit), which loads no image.
		std::vector<Placement> placements;
		bool misplaced = false;
		/// How far, relative to an axis' length, what is read may lie from the declared placement: NIfTI's is
		/// computed in single precision by its library.
		double placementTolerance = 1e-9;
		/// NIfTI: the frames' times in seconds, the first and the step, when the header has a fourth axis; a step
		/// of 0 gives no times.
		std::optional<std::pair<double, double>> frameTimes;
		/// NIfTI: what a file that loads cannot hold (an intercept not finite beside a slope that scales, a
		/// negative time step).
		bool refused = false;
		/// NRRD: the words of attached text pixels, when they are read from right after the header.
		std::optional<std::vector<std::string>> textValues;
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
		const bool validSlope = std::isfinite(slope) && slope != 0.0;
		const bool scaled = validSlope && (slope != 1.0 || intercept != 0.0);
		d.refused = validSlope && !std::isfinite(f32(116));
		static const std::pair<int, PixelType> stored[] = {
		    {2, PixelType::UByte},  {256, PixelType::Byte}, {4, PixelType::Short},   {512, PixelType::UShort}, {8, PixelType::Int},
		    {768, PixelType::UInt}, {16, PixelType::Float}, {64, PixelType::Double}, {128, PixelType::UByte},  {2304, PixelType::UByte},
		};
		d.voxelComponents = datatype == 128 ? 3 : datatype == 2304 ? 4 : 1;
		// Scaled integers of 32 and 64 bits keep their whole numbers only in double; integers of one a voxel whose slope
		// is a power of two keep their stored type with the scaling (or hold its whole values in a type of that size).
		const bool wide = datatype == 8 || datatype == 768 || datatype == 1024 || datatype == 1280 || datatype == 64;
		int exponent = 0;
		const bool keepsScaling =
		    scaled && d.componentAxis == std::nullopt && std::frexp(std::abs(slope), &exponent) == 0.5 &&
		    (datatype == 2 || datatype == 256 || datatype == 4 || datatype == 512 || datatype == 8 || datatype == 768);
		static const std::pair<int, std::vector<PixelType>> kept[] = {
		    {2, {PixelType::UByte, PixelType::Byte}},   {256, {PixelType::Byte, PixelType::UByte}},
		    {4, {PixelType::Short, PixelType::UShort}}, {512, {PixelType::UShort, PixelType::Short}},
		    {8, {PixelType::Int, PixelType::UInt}},     {768, {PixelType::UInt, PixelType::Int}},
		};
		if (keepsScaling)
		{
			for (const auto& [code, types] : kept)
				if (code == datatype)
					d.types = types;
		}
		else if (scaled)
			d.types = wide ? std::vector<PixelType>{PixelType::Double} : std::vector<PixelType>{PixelType::Float, PixelType::Double};
		else
			for (const auto& [code, type] : stored)
				if (code == datatype)
					d.types = {type};

		// The placement, by NIfTI's definition and ITK's choice among its forms: the qform (a quaternion, qfac in
		// pixdim[0]) where qform_code is above 0, else the sform where sform_code is, else the spacings alone; a
		// scanner's sform (sform_code 1) before the qform where ITK can split it into a rotation and the spacings,
		// which near its thresholds the fuzzer cannot tell, so either form holds then. From RAS into LPS (with
		// neither, along LPS's own axes, as ITK lays it), and from xyzt_units' metres or microns into millimetres.
		const int spaceUnit = h[123] & 0x07, timeUnit = h[123] & 0x38;
		const double mm = spaceUnit == 1 ? 1e3 : spaceUnit == 3 ? 1e-3 : 1.0;
		double spacing[3];
		for (int i = 0; i < 3; ++i)
		{
			const double v = f32(80 + 4 * size_t(i));
			// Beyond the rank, a spacing no image keeps (not finite, beyond 10^15) is none.
			spacing[i] = i < rank ? (v == 0.0 || std::fpclassify(float(v)) == FP_SUBNORMAL ? 1.0 : v) : v >= 1e-15 && v <= 1e15 ? v : 1.0;
		}
		// As ITK reads the header, subnormal numbers count as zero.
		auto normal = [](double v) { return std::fpclassify(float(v)) == FP_SUBNORMAL ? 0.0 : v; };
		const int qformCode = i16(252, swapped), sformCode = i16(254, swapped);
		// The axes (columns of the matrix, without the spacings' lengths) and the origin of one form, in RAS.
		struct Form
		{
			double axes[3][3] = {};
			double origin[3] = {};
		};
		auto qform = [&]
		{
			Form form;
			double b = f32(256), c = f32(260), q = f32(264), a = 1.0 - (b * b + c * c + q * q);
			if (a < 1e-7)
			{
				const double n = std::sqrt(b * b + c * c + q * q);
				b /= n, c /= n, q /= n, a = 0.0;
			}
			else
				a = std::sqrt(a);
			const double r[3][3] = {{a * a + b * b - c * c - q * q, 2 * (b * c - a * q), 2 * (b * q + a * c)},
			                        {2 * (b * c + a * q), a * a + c * c - b * b - q * q, 2 * (c * q - a * b)},
			                        {2 * (b * q - a * c), 2 * (c * q + a * b), a * a + q * q - c * c - b * b}};
			for (int i = 0; i < 3; ++i)
				for (int j = 0; j < 3; ++j)
					form.axes[i][j] = r[j][i] * (i == 2 && normal(f32(76)) < 0.0 ? -1.0 : 1.0);
			for (int j = 0; j < 3; ++j)
				form.origin[j] = f32(268 + 4 * size_t(j));
			return form;
		};
		auto sform = [&]
		{
			Form form;
			for (int j = 0; j < 3; ++j)
			{
				for (int i = 0; i < 3; ++i)
					form.axes[i][j] = f32(280 + 16 * size_t(j) + 4 * size_t(i));
				form.origin[j] = f32(280 + 16 * size_t(j) + 12);
			}
			return form;
		};
		std::vector<Form> forms;
		if (qformCode > 0)
			forms.push_back(qform());
		if (sformCode > 0 && (qformCode <= 0 || sformCode == 1))
			forms.push_back(sform());
		if (forms.empty())
		{
			forms.emplace_back();
			for (int i = 0; i < 3; ++i)
				forms.back().axes[i][i] = 1.0;
		}
		const double flip = qformCode > 0 || sformCode > 0 ? -1.0 : 1.0;
		// An sform alone places the image by its axes as pixdim gives their lengths (as ITK takes it), or as long as
		// they are (where ITK would refuse it, for lengths other than pixdim's).
		const bool sformAlone = qformCode <= 0 && sformCode > 0;
		for (const Form& form : forms)
			for (const bool ownLengths : {false, sformAlone})
			{
				Placement placement;
				for (int i = 0; i < 3; ++i)
				{
					const double* axis = form.axes[i];
					const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
					const double along = (ownLengths ? length : spacing[i]) * mm;
					if (length > 0.0)
						placement.axes.push_back(
						    {flip * axis[0] / length * along, flip * axis[1] / length * along, axis[2] / length * along});
				}
				placement.origin = {flip * form.origin[0] * mm, flip * form.origin[1] * mm, form.origin[2] * mm};
				// A singular form places nothing: the other places the image, and without one nothing loads.
				if (placement.axes.size() == 3)
					d.placements.push_back(placement);
			}
		if (d.placements.empty())
			return d;
		d.placementTolerance = 1e-5;
		if (rank >= 4 && d.sizes[3] > 1)
		{
			const double seconds = timeUnit == 16 ? 1e-3 : timeUnit == 24 ? 1e-6 : 1.0;
			const double step = normal(f32(92)) * seconds, first = normal(f32(136)) * seconds;
			d.refused = d.refused || step < 0.0 || (step == 0.0 && first != 0.0);
			d.frameTimes = std::pair(first, step);
		}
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

	std::string lowerWithout(std::string s, const char* dropped)
	{
		std::string out;
		for (char c : s)
			if (!std::strchr(dropped, c))
				out += char(std::tolower(static_cast<unsigned char>(c)));
		return out;
	}

	/// A number of a header vector as the C library reads it, all of the text.
	std::optional<double> number(const std::string& text)
	{
		const size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
		if (first == std::string::npos)
			return std::nullopt;
		const std::string t = text.substr(first, last + 1 - first);
		char* end = nullptr;
		const double v = std::strtod(t.c_str(), &end);
		return end == t.c_str() + t.size() ? std::optional<double>(v) : std::nullopt;
	}

	/// "(1,0,0) none (0,0,2)": a vector or nothing for each; nothing at all for text of another form.
	std::optional<std::vector<std::optional<std::vector<double>>>> vectors(const std::string& text)
	{
		std::vector<std::optional<std::vector<double>>> out;
		std::istringstream words(text);
		std::string all((std::istreambuf_iterator<char>(words)), {});
		for (size_t at = all.find_first_not_of(" \t"); at != std::string::npos; at = all.find_first_not_of(" \t", at))
		{
			if (lowerWithout(all.substr(at, 4), "") == "none")
			{
				out.emplace_back();
				at += 4;
				continue;
			}
			const size_t close = all.find(')', at);
			if (all[at] != '(' || close == std::string::npos)
				return std::nullopt;
			std::vector<double> v;
			std::string part;
			std::istringstream parts(all.substr(at + 1, close - at - 1));
			while (std::getline(parts, part, ','))
				if (const std::optional<double> x = number(part))
					v.push_back(*x);
				else
					return std::nullopt;
			out.emplace_back(std::move(v));
			at = close + 1;
		}
		return out;
	}

	/// Where a NRRD header places its axes by the format's definition: the space's own coordinates, of which LPS
	/// turns around those pointing right (x of R...) and anterior (y of .A.), in the space units' millimetres.
	void nrrdPlacement(const std::map<std::string, std::string>& fields, const std::vector<uint64_t>& sizes, Declared& d)
	{
		auto field = [&](const char* name) { return fields.count(name) ? std::optional<std::string>(fields.at(name)) : std::nullopt; };
		const std::string space = lowerWithout(field("space").value_or(""), "- ");
		size_t dimension = 0;
		if (!space.empty())
			dimension = space.find("time") != std::string::npos || (space.size() == 4 && space.back() == 't') ? 4 : 3;
		else if (const auto written = field("spacedimension"))
			dimension = size_t(std::atoi(written->c_str()));
		if (dimension != 3 && dimension != 4)
			return;
		const bool right = space.rfind("right", 0) == 0 || space.rfind("ras", 0) == 0;
		const bool anterior = space.find("anterior") != std::string::npos || space.rfind("ras", 0) == 0 || space.rfind("las", 0) == 0;
		std::array<double, 3> scale = {right ? -1.0 : 1.0, anterior ? -1.0 : 1.0, 1.0};
		if (const auto units = field("spaceunits"))
		{
			std::vector<std::string> names;
			for (size_t at = units->find('"'); at != std::string::npos; at = units->find('"', units->find('"', at + 1) + 1))
				names.push_back(units->substr(at + 1, units->find('"', at + 1) - at - 1));
			static const std::map<std::string, double> millimetres = {
			    {"", 1},          {"mm", 1},        {"cm", 10}, {"m", 1000}, {"um", 1e-3}, {"\xc2\xb5m", 1e-3}, {"\xce\xbcm", 1e-3},
			    {"micron", 1e-3}, {"microns", 1e-3}};
			for (size_t j = 0; j < 3 && j < names.size(); ++j)
			{
				if (!millimetres.count(names[j]))
				{
					d.misplaced = true;
					return;
				}
				scale[j] *= millimetres.at(names[j]);
			}
		}
		const auto directions = vectors(field("spacedirections").value_or(""));
		const auto origin = field("spaceorigin") ? vectors(*field("spaceorigin"))
		                                         : std::vector<std::optional<std::vector<double>>>{std::vector<double>(dimension, 0.0)};
		if (!directions || directions->size() != sizes.size() || !origin || origin->size() != 1 || !(*origin)[0] ||
		    (*origin)[0]->size() != dimension)
			return;
		// An axis along time alone is the frames', not one of space.
		std::vector<std::array<double, 3>> axes;
		std::vector<size_t> alongTime;
		for (size_t axis = 0; axis < directions->size(); ++axis)
			if (const auto& v = (*directions)[axis]; v && v->size() == dimension)
			{
				if ((*v)[0] == 0.0 && (*v)[1] == 0.0 && (*v)[2] == 0.0 && dimension == 4 && (*v)[3] != 0.0)
					alongTime.push_back(axis);
				else
					axes.push_back({(*v)[0] * scale[0], (*v)[1] * scale[1], (*v)[2] * scale[2]});
			}
		if (alongTime.size() == 1)
			d.timeAxis = alongTime[0];
		for (const auto& v : *directions)
			if (v && std::any_of(v->begin(), v->end(), [](double x) { return !std::isfinite(x); }))
				d.misplaced = true;
		Placement placement{axes, {}};
		for (size_t j = 0; j < 3; ++j)
		{
			placement.origin[j] = (*(*origin)[0])[j] * scale[j];
			d.misplaced = d.misplaced || !std::isfinite(placement.origin[j]);
		}
		d.placements.push_back(placement);
	}

	std::optional<Declared> nrrdDeclares(const uint8_t* data, size_t size)
	{
		std::string text(reinterpret_cast<const char*>(data), size);
		std::vector<std::string> lines;
		size_t pixelsAt = std::string::npos;
		for (size_t at = 0; at < text.size();)
		{
			const size_t end = text.find_first_of("\r\n", at);
			if (end == std::string::npos)
				break;
			lines.push_back(text.substr(at, end - at));
			at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
			if (lines.back().empty())
			{
				pixelsAt = at;
				break;
			}
		}
		std::map<std::string, std::string> fields;
		for (size_t i = 1; i < lines.size(); ++i)
		{
			const size_t colon = lines[i].find(": ");
			if (lines[i].empty() || lines[i][0] == '#' || colon == std::string::npos)
				continue;
			const std::string value = lines[i].substr(std::min(lines[i].find_first_not_of(" \t", colon + 2), lines[i].size()));
			fields.emplace(lowerWithout(lines[i].substr(0, colon), " "), value);
		}
		if (!fields.count("sizes") || !fields.count("type"))
			return std::nullopt;
		Declared d;
		std::istringstream words(fields["sizes"]);
		for (std::string w; words >> w;)
		{
			if (w.find_first_not_of("0123456789") != std::string::npos || w.size() > 10)
				return std::nullopt;
			d.sizes.push_back(std::stoull(w));
		}
		const std::string& type = fields["type"];
		const size_t first = type.find_first_not_of(" \t"), last = type.find_last_not_of(" \t");
		if (const std::optional<PixelType> t =
		        first == std::string::npos ? std::nullopt : nrrdPixelType(type.substr(first, last + 1 - first)))
			d.types = {*t};
		std::istringstream kinds(fields["kinds"]);
		size_t axis = 0;
		std::vector<size_t> timeKinds;
		for (std::string kind; kinds >> kind; ++axis)
		{
			kind = lowerWithout(kind, "");
			if (kind == "time")
				timeKinds.push_back(axis);
			if (!d.rangeAxis && kind != "domain" && kind != "space" && kind != "time" && kind != "???" && kind != "none")
				d.rangeAxis = axis;
		}
		nrrdPlacement(fields, d.sizes, d);
		if (d.placements.empty() && !fields.count("space") && !fields.count("spacedimension") && timeKinds.size() == 1)
			d.timeAxis = timeKinds[0];
		const std::string encoding = lowerWithout(fields["encoding"], "");
		if ((encoding == "ascii" || encoding == "text" || encoding == "txt") && pixelsAt != std::string::npos &&
		    !fields.count("datafile") && !fields.count("lineskip") && !fields.count("byteskip"))
		{
			std::vector<std::string> values;
			std::string word;
			for (size_t i = pixelsAt; i <= text.size(); ++i)
				if (i == text.size() || text[i] == ',' || std::isspace(static_cast<unsigned char>(text[i])))
				{
					if (!word.empty())
						values.push_back(word);
					word.clear();
				}
				else
					word += text[i];
			d.textValues = values;
		}
		return d;
	}

	/// Whether an image read is placed where its header places it (see nrrdPlacement and niftiDeclares), by one of its
	/// forms where it has two.
	bool placedAsDeclared(const Declared& declared, const SharedImageSet& set)
	{
		const ImageDescriptor& d = set.get(0)->descriptor();
		const Eigen::Matrix4d toWorld = set.get(0)->matrixToWorld();
		const Eigen::Vector3d origin = ImageIo::originOf(toWorld, d);
		auto placedAs = [&](const Placement& placement)
		{
			if (placement.axes.size() < 3)
				return true;
			double extent = 0.0;
			for (int i = 0; i < 3; ++i)
			{
				const Eigen::Vector3d axis = toWorld.block<3, 1>(0, i) * d.spacing[i];
				const std::array<double, 3>& expected = placement.axes[size_t(i)];
				const double length = std::sqrt(expected[0] * expected[0] + expected[1] * expected[1] + expected[2] * expected[2]);
				for (int j = 0; j < 3; ++j)
					if (std::abs(axis[j] - expected[size_t(j)]) > declared.placementTolerance * length)
						return false;
				extent += length * double(d.dimensions()[i]);
			}
			for (int j = 0; j < 3; ++j)
				if (std::abs(origin[j] - placement.origin[size_t(j)]) >
				    declared.placementTolerance * (extent + std::abs(placement.origin[size_t(j)])))
					return false;
			return true;
		};
		return declared.placements.empty() || std::any_of(declared.placements.begin(), declared.placements.end(), placedAs);
	}

	/// Whether the frames of a NIfTI series carry the times its header gives (none for a step of 0).
	bool timedAsDeclared(const Declared& declared, const SharedImageSet& set)
	{
		if (!declared.frameTimes || set.size() < 2)
			return true;
		const auto [first, step] = *declared.frameTimes;
		if (step == 0.0)
			return !set.hasTimestamps();
		// Without times the frames count from 0 a second apart, which a header of such times need not name.
		if (!set.hasTimestamps())
			return first == 0.0 && step == 1.0;
		for (int i = 0; i < set.size(); ++i)
			if (std::abs(set.timestamp(i) - (first + i * step)) > 1e-6 * (std::abs(first) + std::abs(step) * set.size()))
				return false;
		return true;
	}

	/// Whether the pixels of a NRRD image read from attached text are the numbers its words write, in the file's
	/// order (components first, as the header has them unless it has them on another axis or masked).
	bool textReadAsWritten(const Declared& declared, const SharedImageSet& set)
	{
		const ImageDescriptor& d = set.get(0)->descriptor();
		if (!declared.textValues || declared.rangeAxis.value_or(0) != 0 || declared.timeAxis)
			return true;
		const size_t perFrame = size_t(d.width) * size_t(d.height) * size_t(d.slices) * size_t(d.channels);
		if (declared.textValues->size() < perFrame * size_t(set.size()))
			return false;
		return dispatchPixelType(d.pixelType,
		                         [&](auto zero)
		                         {
			                         using T = decltype(zero);
			                         for (int f = 0; f < set.size(); ++f)
			                         {
				                         const T* pixels = static_cast<const T*>(set.get(f)->mem()->data());
				                         for (size_t i = 0; i < perFrame; ++i)
				                         {
					                         const std::optional<double> v = number((*declared.textValues)[size_t(f) * perFrame + i]);
					                         if (!v)
						                         return false;
					                         if constexpr (std::is_floating_point_v<T>)
					                         {
						                         if (std::isnan(*v) ? !std::isnan(pixels[i]) : pixels[i] != T(*v))
							                         return false;
					                         }
					                         else if (*v != double(pixels[i]))
						                         return false;
				                         }
			                         }
			                         return true;
		                         });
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
			std::optional<size_t> frames;
			uint64_t components = declared.voxelComponents;
			for (size_t i = 0; i < declared.sizes.size(); ++i)
				if (i == componentAxis)
					components *= declared.sizes[i];
				else
				{
					if (i == declared.timeAxis)
						frames = axes.size();
					axes.push_back(declared.sizes[i]);
				}
			// Of four image axes, the frames' is read as the last.
			if (frames && axes.size() == 4)
				std::rotate(axes.begin() + long(*frames), axes.begin() + long(*frames) + 1, axes.end());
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
	const std::optional<ImageSizes> told = ItkImageFile::headerSizes(path, format);
	const std::unique_ptr<SharedImageSet> set = ItkImageFile::load(path, format);
	if (!set)
		return 0;
	QV_FUZZ_CHECK(!told || *told == ImageSizes::of(*set), "the sizes the header tells before the file is read are those of the image read");
	const std::optional<Declared> declared = nrrd ? nrrdDeclares(data, size) : niftiDeclares(path);
	QV_FUZZ_CHECK(declared, "a file that loads declares its sizes and pixel type");
	QV_FUZZ_CHECK(readAsDeclared(*declared, *set, nrrd), "the image read is the one the header declares");
	QV_FUZZ_CHECK(!declared->misplaced, "a header placing an axis by nothing (nan, an unknown unit) loads no image");
	QV_FUZZ_CHECK(placedAsDeclared(*declared, *set), "the image lies where the header places it, in LPS millimetres");
	QV_FUZZ_CHECK(textReadAsWritten(*declared, *set), "text pixels are the numbers they write");
	QV_FUZZ_CHECK(!declared->refused, "a header holding what places or scales nothing (a negative time step, an scl_inter not "
	                                  "finite beside a slope) loads no image");
	QV_FUZZ_CHECK(timedAsDeclared(*declared, *set), "the frames carry the times the header gives them, in seconds");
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
