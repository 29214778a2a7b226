#include "host/imaging/io/detail/ItkImageHeaders.h"

#include "host/files/Filesystem.h"
#include "host/core/StringUtils.h"
#include "host/imaging/io/ImageIoUtils.h"
#include "host/imaging/io/ZlibStream.h"

#include <fmt/core.h>
#include <vnl/algo/vnl_determinant.h>
#include <vnl/algo/vnl_svd.h>
#include <vnl/vnl_c_vector.h>
#include <vnl/vnl_matrix.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace Quorvane::ImageIo
{
	namespace
	{
		constexpr size_t MaxNrrdHeaderBytes = 1 << 20;
		// The NRRD library formats each of its error messages into a stack buffer of 1025 characters (with
		// vsprintf), quoting the header line, file name or path at fault with some 100 characters of its own:
		// longer lines and paths would overrun it.
		constexpr size_t MaxNrrdLine = 800;
		constexpr size_t MaxNrrdPath = 900;
		// The NRRD library reads each value of its text encoding into a buffer of 1024 characters and a NUL, and quotes
		// one it cannot parse in an error message of that buffer's size: as for lines.
		constexpr size_t MaxNrrdTextValue = MaxNrrdLine;
		// The axes a NRRD file is read with: up to 4 of the image and one of pixel components.
		constexpr unsigned long long MaxNrrdAxes = 5;

		[[noreturn]] void refuse(const std::string& why)
		{
			throw std::runtime_error(why);
		}

		uint64_t sizeOf(const std::string& path)
		{
			const Filesystem::Path p(path);
			return p.isFile() ? uint64_t(std::max<int64_t>(Filesystem::File(p).size(), 0)) : 0;
		}

		/// One line as the NRRD library reads it: ended by "\n", "\r" or "\r\n". A last line without an end is no
		/// line to it (nothing, as at the end of the file) while it fits the library's line buffer, and is one when it
		/// does not: with a `limit` (a header line) such a line is refused. `consumed` counts the bytes taken, ends
		/// included.
		std::optional<std::string> nrrdLine(std::istream& in, uint64_t& consumed, size_t limit = SIZE_MAX)
		{
			std::string line;
			for (;;)
			{
				const int c = in.get();
				if (c == std::char_traits<char>::eof())
				{
					if (!line.empty() && limit != SIZE_MAX)
						refuse("the last line of the header has no line end");
					return std::nullopt;
				}
				++consumed;
				if (c == '\n')
					return line;
				if (c == '\r')
				{
					if (in.peek() == '\n')
					{
						in.get();
						++consumed;
					}
					return line;
				}
				if (line.size() >= limit)
					refuse(fmt::format("a line of the header is longer than {} characters", limit));
				line.push_back(char(c));
			}
		}

		/// Bytes of the stream that are no pixels: skipped before them, or after them for a negative skip.
		uint64_t skippedBytes(const PixelSource& s)
		{
			return s.byteSkip >= 0 ? uint64_t(s.byteSkip) : uint64_t(-(s.byteSkip + 1));
		}
	} // namespace

	uint64_t streamStart(const PixelSource& s)
	{
		if (s.linesSkipped == 0)
			return s.offset;
		std::ifstream in(s.path, std::ios::binary);
		in.seekg(std::streamoff(s.offset));
		uint64_t consumed = 0;
		for (uint64_t i = 0; i < s.linesSkipped && nrrdLine(in, consumed); ++i)
		{
		}
		return s.offset + consumed;
	}

	std::string sourceName(const PixelSource& s, const std::string& headerPath)
	{
		return s.path == headerPath ? "the file" : fmt::format("the data file '{}'", Filesystem::Path(s.path).filename());
	}

	namespace
	{
		/// The fields' names the NRRD library knows, in lower case (it takes any), with and without their blanks.
		// clang-format off
		const char* const kNrrdFieldNames[] = {
		    "content", "number", "type", "block size", "blocksize", "dimension", "space", "space dimension",
		    "spacedimension", "sizes", "spacings", "thicknesses", "axis mins", "axismins", "axis maxs", "axismaxs",
		    "space directions", "spacedirections", "centers", "centerings", "kinds", "labels", "units", "min", "max",
		    "old min", "oldmin", "old max", "oldmax", "endian", "encoding", "line skip", "lineskip", "byte skip",
		    "byteskip", "sample units", "sampleunits", "space units", "spaceunits", "space origin", "spaceorigin",
		    "measurement frame", "measurementframe", "data file", "datafile"};
		// clang-format on

		/// Bytes of a value of a NRRD type, by the names the library takes (in any case); 0 for "block" and names it
		/// does not know.
		size_t nrrdTypeBytes(const std::string& name)
		{
			static const std::pair<size_t, std::vector<const char*>> types[] = {
			    {1, {"signed char", "int8", "int8_t", "uchar", "unsigned char", "uint8", "uint8_t"}},
			    {2,
			     {"short", "short int", "signed short", "signed short int", "int16", "int16_t", "ushort", "unsigned short",
			      "unsigned short int", "uint16", "uint16_t"}},
			    {4, {"int", "signed int", "int32", "int32_t", "uint", "unsigned int", "uint32", "uint32_t", "float"}},
			    {8,
			     {"longlong", "long long", "long long int", "signed long long", "signed long long int", "int64", "int64_t", "ulonglong",
			      "unsigned long long", "unsigned long long int", "uint64", "uint64_t", "double"}},
			};
			const std::string lower = String::toLower(String::trim(name));
			for (const auto& [bytes, names] : types)
				if (std::find(names.begin(), names.end(), lower) != names.end())
					return bytes;
			return 0;
		}

		// --- NIfTI-1, as the NIfTI library ITK bundles reads it ---------------------------------------------

		constexpr int NiftiHeaderBytes = 348, NiftiPixelsFrom = 352;
		constexpr int NiftiFloat32 = 16, NiftiFloat64 = 64, NiftiFloat128 = 1536, NiftiRgb24 = 128, NiftiRgba32 = 2304;
		// The units of xyzt_units: of length in its bits 0 to 2, of time in bits 3 to 5.
		constexpr int NiftiMeter = 1, NiftiMicron = 3, NiftiSec = 8, NiftiMsec = 16, NiftiUsec = 24;
		/// xform_code of a scanner-based placement, the one whose sform ITK takes before the qform.
		constexpr int NiftiScannerAnatomy = 1;

		/// What a NIfTI datatype code stores: the bytes of a voxel, and the type of each stored value (a colour
		/// voxel's of its bytes): a pixel type, or a 64-bit integer, which has none.
		struct NiftiType
		{
			int code;
			int voxelBytes;
			enum class Stored
			{
				None, ///< not read (complex numbers, 128-bit floats)
				Pixel,
				Int64,
				UInt64
			} stored;
			PixelType pixel = PixelType::UByte;
		};
		constexpr NiftiType kNiftiTypes[] = {
		    {2, 1, NiftiType::Stored::Pixel, PixelType::UByte},   {256, 1, NiftiType::Stored::Pixel, PixelType::Byte},
		    {4, 2, NiftiType::Stored::Pixel, PixelType::Short},   {512, 2, NiftiType::Stored::Pixel, PixelType::UShort},
		    {8, 4, NiftiType::Stored::Pixel, PixelType::Int},     {768, 4, NiftiType::Stored::Pixel, PixelType::UInt},
		    {NiftiFloat32, 4, NiftiType::Stored::Pixel, PixelType::Float},
		    {NiftiFloat64, 8, NiftiType::Stored::Pixel, PixelType::Double},
		    {NiftiRgb24, 3, NiftiType::Stored::Pixel, PixelType::UByte},
		    {NiftiRgba32, 4, NiftiType::Stored::Pixel, PixelType::UByte},
		    {1024, 8, NiftiType::Stored::Int64},                  {1280, 8, NiftiType::Stored::UInt64},
		    {32, 8, NiftiType::Stored::None},                     {NiftiFloat128, 16, NiftiType::Stored::None},
		    {1792, 16, NiftiType::Stored::None},                  {2048, 32, NiftiType::Stored::None},
		};

		const NiftiType* niftiType(int datatype)
		{
			for (const NiftiType& t : kNiftiTypes)
				if (t.code == datatype)
					return &t;
			return nullptr;
		}

		float withoutSubnormal(float v)
		{
			return std::fpclassify(v) == FP_SUBNORMAL ? 0.0f : v;
		}

		/// What keeps ITK's NIfTI reader from splitting an sform into a rotation and the spacings.
		enum class SformFault
		{
			None,
			Singular,
			Sheared,
			Lengths,
			FarOffset
		};

		/// ITK 5's checks of an sform (NiftiImageIO::SetImageIOOrientationFromNIfTI), in its single-precision
		/// arithmetic, under SubnormalsAsZero as ITK reads the header: not singular, not sheared (to 1e-4), its axes
		/// as long as the spacings (to 1e-3), and its inverse agreeing with that of its 3 × 3 part (to 1e-2, which
		/// far offsets miss). The SVDs run last, on matrices the other checks passed. `determinant` and `lengths` receive
		/// the matrix's and its axes'. Subnormal numbers of `srow` and `spacing` count as zero.
		SformFault sformFault(const float (&srow)[12], const float (&given)[3], float& determinant, float (&lengths)[3])
		{
			SubnormalsAsZero asItk;
			vnl_matrix<float> s(4, 4, 0.0f);
			for (unsigned r = 0; r < 3; ++r)
				for (unsigned c = 0; c < 4; ++c)
					s(r, c) = withoutSubnormal(srow[r * 4 + c]);
			const float spacing[3] = {withoutSubnormal(given[0]), withoutSubnormal(given[1]), withoutSubnormal(given[2])};
			s(3, 3) = 1.0f;
			const vnl_matrix<float> part = s.extract(3, 3);
			determinant = vnl_determinant<float>(s, false);
			if (std::abs(determinant) <= 1e-5)
				return SformFault::Singular;
			vnl_matrix<float> rotation = part;
			bool spacingLengths = true;
			for (unsigned c = 0; c < 3; ++c)
			{
				float axis[3] = {part(0, c), part(1, c), part(2, c)};
				vnl_c_vector_two_norm<float, float>(axis, 3, &lengths[c]);
				spacingLengths = spacingLengths && !(std::abs(spacing[c] - lengths[c]) > 0.001f);
				vnl_c_vector<float>::normalize(axis, 3);
				for (unsigned r = 0; r < 3; ++r)
					rotation(r, c) = axis[r];
			}
			for (unsigned i = 0; i < 3; ++i)
				for (unsigned j = 0; j < 3; ++j)
				{
					const float dot = rotation(i, 0) * rotation(j, 0) + rotation(i, 1) * rotation(j, 1) + rotation(i, 2) * rotation(j, 2);
					if (double(std::abs(i == j ? dot - 1.0f : dot)) > 1e-4)
						return SformFault::Sheared;
				}
			if (!spacingLengths)
				return SformFault::Lengths;
			const vnl_matrix<float> inverse = vnl_svd<float>(s).pinverse();
			const vnl_matrix<float> partInverse = vnl_svd<float>(part).pinverse();
			float partDifference = 0.0f, offsetDifference = 0.0f;
			for (unsigned r = 0; r < 3; ++r)
			{
				float mapped = 0.0f;
				for (unsigned c = 0; c < 3; ++c)
				{
					partDifference += std::abs(inverse(r, c) - partInverse(r, c));
					mapped += partInverse(r, c) * s(c, 3);
				}
				offsetDifference += std::abs(inverse(r, 3) + mapped);
			}
			return partDifference > 0.01f || offsetDifference > 0.01f ? SformFault::FarOffset : SformFault::None;
		}

		/// How an sform that places the image alone (sform_code > 0, qform_code not) is read, decided before ITK's
		/// single-precision SVD runs as ITK decides after it.
		struct SformAlone
		{
			/// Why no image is placed by it (singular, sheared), for a refusal.
			std::optional<std::string> refusal;
			/// ITK's reader would refuse the file ("no orthonormal definition found"): its axes are not as long as
			/// pixdim says, or its offset is too far for ITK's check of its inverse. The sform places the image all
			/// the same, read without ITK. `lengths` are its axes' lengths.
			bool itkRefuses = false;
			float lengths[3] = {};
		};

		/// An sform ITK takes equals the qform the NIfTI library makes of the spacings alone (them on the diagonal,
		/// no offset), or passes sformFault. `spacing` is pixdim[1..3] as the library keeps it. Subnormal numbers count
		/// as zero.
		SformAlone judgeSformAlone(int qformCode, int sformCode, const float (&srow)[12], const float (&spacing)[3])
		{
			SformAlone judged;
			if (qformCode > 0 || sformCode <= 0)
				return judged;
			float s[12], d[3];
			for (int i = 0; i < 12; ++i)
				s[i] = withoutSubnormal(srow[i]);
			for (int i = 0; i < 3; ++i)
				d[i] = withoutSubnormal(spacing[i]);
			float offset = 0.0f;
			bool asQform = true;
			for (int r = 0; r < 3; ++r)
			{
				offset += std::abs(s[r * 4 + 3]);
				for (int c = 0; c < 3; ++c)
					asQform = asQform && double(std::abs(s[r * 4 + c] - (r == c ? d[r] : 0.0f))) <= 1e-5;
			}
			if (asQform && double(offset) <= 1e-7)
				return judged;

			float determinant = 0.0f;
			std::string why;
			switch (sformFault(s, d, determinant, judged.lengths))
			{
			case SformFault::None:
				return judged;
			case SformFault::Lengths:
			case SformFault::FarOffset:
				judged.itkRefuses = true;
				return judged;
			case SformFault::Singular:
				why = fmt::format("is singular (its determinant {} is not above 1e-05)", determinant);
				break;
			case SformFault::Sheared:
				why = "is sheared (its axes are not perpendicular)";
				break;
			}
			judged.refusal =
			    fmt::format("the sform [{} {} {} {}; {} {} {} {}; {} {} {} {}] {}, and no qform places the image instead", srow[0], srow[1],
			                srow[2], srow[3], srow[4], srow[5], srow[6], srow[7], srow[8], srow[9], srow[10], srow[11], why);
			return judged;
		}

		/// The qform's matrix from voxel indices to the file's world, as the NIfTI library makes it of the quaternion's
		/// b, c and d, the offset, the spacings (what is not above 0 as 1) and qfac, the sign of the third axis.
		Eigen::Matrix4d quaternionMatrix(double b, double c, double d, const Eigen::Vector3d& offset, const Eigen::Vector3d& spacings,
		                                 double qfac)
		{
			double a = 1.0 - (b * b + c * c + d * d);
			if (a < 1e-7)
			{
				// Not a unit quaternion: taken as the rotation by 180 degrees about (b, c, d).
				a = 1.0 / std::sqrt(b * b + c * c + d * d);
				b *= a;
				c *= a;
				d *= a;
				a = 0.0;
			}
			else
				a = std::sqrt(a);
			Eigen::Matrix3d r;
			r << a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c), //
			    2 * (b * c + a * d), a * a + c * c - b * b - d * d, 2 * (c * d - a * b),  //
			    2 * (b * d - a * c), 2 * (c * d + a * b), a * a + d * d - c * c - b * b;
			Eigen::Vector3d scale;
			for (int i = 0; i < 3; ++i)
				scale[i] = spacings[i] > 0.0 ? spacings[i] : 1.0;
			scale[2] *= qfac;
			Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
			m.topLeftCorner<3, 3>() = r * scale.asDiagonal();
			m.block<3, 1>(0, 3) = offset;
			return m;
		}

		/// The name of a NIfTI xform code ("scanner" for 1), or its number.
		std::string xformCodeName(int code)
		{
			static const char* const names[] = {"unknown", "scanner", "aligned", "Talairach", "MNI 152", "template"};
			return code >= 0 && code <= 5 ? fmt::format("{}, {}", code, names[code]) : fmt::format("{}", code);
		}

		/// When both the qform and the sform place the image, and differently (a voxel of the grid `dim` moves by more than
		/// a hundredth of the smallest spacing from one to the other, which float rounding does not reach): what a
		/// warning says of it. ITK places the image by the qform unless the sform is a scanner's (`bySform`), where other
		/// tools (nibabel, FSL, MONAI) take any sform.
		std::optional<std::string> formsDifference(int qformCode, const Eigen::Matrix4d& qform, int sformCode, const Eigen::Matrix4d& sform,
		                                           bool bySform, const int (&dim)[8], double millimetresPerUnit)
		{
			if (qformCode <= 0 || sformCode <= 0)
				return std::nullopt;
			// The largest move is at a corner of the grid.
			double moved = 0.0;
			for (int corner = 0; corner < 8; ++corner)
			{
				Eigen::Vector4d voxel(0, 0, 0, 1);
				for (int i = 0; i < 3; ++i)
					if (corner & (1 << i))
						voxel[i] = double(std::max(dim[0] > i ? dim[i + 1] : 1, 1) - 1);
				moved = std::max(moved, ((qform - sform) * voxel).norm());
			}
			const double smallest = qform.topLeftCorner<3, 3>().colwise().norm().minCoeff();
			if (!(moved > 0.01 * smallest))
				return std::nullopt;
			const char* used = bySform ? "the image is placed by the sform, as ITK places it where the sform is a scanner's, and as "
			                             "nibabel, FSL and MONAI place it, and a NIfTI file written from it keeps the sform's placement "
			                             "alone"
			                           : "the image is placed by the qform, as ITK places it (nibabel, FSL and MONAI take the sform), "
			                             "and a NIfTI file written from it keeps the qform's placement alone";
			return fmt::format("its qform (qform_code {}) and its sform (sform_code {}) place the image differently, voxels up to {:.4g} "
			                   "mm apart: {}",
			                   xformCodeName(qformCode), xformCodeName(sformCode), moved * millimetresPerUnit, used);
		}

		/// The size of a file that begins with gzip's magic bytes but ends before the member header they open is whole
		/// (its 10 fixed bytes, then the extra field, name, comment and header CRC its flags announce); nothing for
		/// other files.
		std::optional<uint64_t> cutGzipHeader(const std::string& path)
		{
			constexpr size_t Look = 1 << 16;
			std::ifstream in(path, std::ios::binary);
			std::string head(Look, '\0');
			in.read(head.data(), std::streamsize(Look));
			head.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
			const auto byte = [&](size_t i) { return uint8_t(head[i]); };
			if (head.size() < 2 || byte(0) != 0x1f || byte(1) != 0x8b)
				return std::nullopt;
			const uint64_t held = sizeOf(path);
			if (head.size() < 10)
				return held;
			const uint8_t flags = byte(3);
			size_t at = 10;
			if (flags & 0x04) // FEXTRA: a 2-byte length, then that many bytes
			{
				if (at + 2 > head.size())
					return held;
				at += 2 + size_t(byte(at) | byte(at + 1) << 8);
			}
			for (const uint8_t text : {uint8_t(0x08), uint8_t(0x10)}) // FNAME, FCOMMENT: ended by a NUL
				if (flags & text)
				{
					const size_t end = at < head.size() ? head.find('\0', at) : std::string::npos;
					if (end == std::string::npos)
						return head.size() < Look ? std::optional<uint64_t>(held) : std::nullopt;
					at = end + 1;
				}
			if (flags & 0x02) // FHCRC
				at += 2;
			return at > held ? std::optional<uint64_t>(held) : std::nullopt;
		}

		/// The first bytes of a file read as the NIfTI library reads them: through zlib when the name ends in ".gz".
		size_t readStart(const std::string& path, unsigned char* out, size_t size)
		{
			if (String::endsWith(String::toLower(path), ".gz"))
			{
				gzFile file = gzopen(path.c_str(), "rb");
				if (!file)
					return 0;
				const int n = gzread(file, out, unsigned(size));
				gzclose(file);
				// zlib's reader gives nothing of a member whose own header is cut short, as of an empty one.
				if (n < 0 || size_t(n) < size)
					if (const std::optional<uint64_t> held = cutGzipHeader(path))
						refuse(fmt::format("the file is cut short: it ends inside its gzip header, after {} bytes", *held));
				// zlib's reader gives nothing of a short stream that fails its check (a wrong CRC): counted, it says which.
				if (n < 0)
				{
					const Zlib::GzipContent content = Zlib::countGzipFile(path);
					refuse(fmt::format("the gzip data of the file are corrupt ({})",
					                   content.problem.empty() ? "unreadable" : content.problem));
				}
				return size_t(n);
			}
			std::ifstream in(path, std::ios::binary);
			in.read(reinterpret_cast<char*>(out), std::streamsize(size));
			return size_t(in.gcount());
		}

		/// The extensions the NIfTI library reads between a .nii file's header and its pixels (vox_offset), counted as
		/// it reads them: where the 4 bytes after the header begin with 1, one after the other while each is whole
		/// (esize at least 16, a multiple of 16, within what remains before the pixels), whatever its code. The library
		/// holds them all in memory, and copies its list of them for each one it adds: more than a bound of either
		/// (a compressed file takes little room for many) is refused before it reads them.
		void checkNiftiExtensions(const std::string& path, bool swapped, int voxOffset)
		{
			constexpr uint64_t MaxBytes = uint64_t(64) << 20;
			constexpr uint64_t MaxCount = 4096;
			int64_t remain = int64_t(voxOffset) - NiftiHeaderBytes;
			if (remain < 16)
				return;
			const bool gzip = String::endsWith(String::toLower(path), ".gz");
			gzFile file = gzip ? gzopen(path.c_str(), "rb") : nullptr;
			std::ifstream in;
			if (!gzip)
				in.open(path, std::ios::binary);
			auto read = [&](unsigned char* out, unsigned size)
			{
				if (gzip)
					return file && gzread(file, out, size) == int(size);
				in.read(reinterpret_cast<char*>(out), std::streamsize(size));
				return in.gcount() == std::streamsize(size);
			};
			auto skip = [&](int64_t size)
			{
				if (gzip)
					return file && gzseek(file, z_off_t(size), SEEK_CUR) >= 0;
				in.seekg(std::streamoff(size), std::ios::cur);
				return bool(in);
			};
			uint64_t count = 0, bytes = 0;
			unsigned char extender[4];
			const bool extended = skip(NiftiHeaderBytes) && read(extender, 4) && extender[0] == 1;
			for (remain -= 4; extended && remain >= 16;)
			{
				unsigned char field[8];
				if (!read(field, 8))
					break;
				uint32_t size;
				std::memcpy(&size, field, 4);
				if (swapped)
					size = (size >> 24) | ((size >> 8) & 0xff00u) | ((size << 8) & 0xff0000u) | (size << 24);
				const int32_t esize = int32_t(size);
				if (esize < 16 || esize > remain || esize % 16 != 0)
					break;
				if (++count > MaxCount || (bytes += uint64_t(esize)) > MaxBytes)
				{
					if (file)
						gzclose(file);
					refuse(count > MaxCount ? fmt::format("the header has more than {} extensions, which the NIfTI library would read one "
					                                      "by one, copying its list of them for each",
					                                      MaxCount)
					                        : fmt::format("the header's extensions hold more than {} bytes, which the NIfTI library "
					                                      "would read whole into memory",
					                                      MaxBytes));
				}
				if (!skip(esize - 8))
					break;
				remain -= esize;
			}
			if (file)
				gzclose(file);
		}
	} // namespace

	SubnormalsAsZero::SubnormalsAsZero()
	{
#if defined(__SSE__)
		m_saved = _mm_getcsr();
		_mm_setcsr(unsigned(m_saved) | 0x8040u); // flush to zero, denormals are zero
#elif defined(__aarch64__)
		__asm__ __volatile__("mrs %0, fpcr" : "=r"(m_saved));
		__asm__ __volatile__("msr fpcr, %0" : : "r"(m_saved | (uint64_t(1) << 24))); // flush to zero, both ways
#endif
	}

	SubnormalsAsZero::~SubnormalsAsZero()
	{
#if defined(__SSE__)
		_mm_setcsr(unsigned(m_saved));
#elif defined(__aarch64__)
		__asm__ __volatile__("msr fpcr, %0" : : "r"(m_saved));
#endif
	}

	std::optional<std::string> frameTimeProblem(const std::string& what, double value)
	{
		if (keptPlacementValue(value))
			return std::nullopt;
		return fmt::format("{} {} is out of the range NIfTI and NRRD files keep for frame times (0, or magnitudes from {:g} "
		                   "to {:g})",
		                   what, numberText(value), MinPlacementMagnitude, MaxPlacementMagnitude);
	}

	std::optional<std::string> frameTimesProblem(double step, double first, const std::string& stepField, const std::string& firstField)
	{
		if (auto problem = frameTimeProblem("the frames' time step" + stepField, step))
			return problem;
		return frameTimeProblem("the time of the first frame" + firstField, first);
	}

	namespace
	{
		uint32_t swap32(uint32_t v)
		{
			return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
		}

		uint16_t swap16(uint16_t v)
		{
			return uint16_t(v << 8 | v >> 8);
		}

		/// The first bytes of a NIfTI file (as many as a NIfTI-2 header's 540, to tell one) and the byte order of its
		/// NIfTI-1 header, with its fields read in it.
		struct NiftiBytes
		{
			unsigned char h[540] = {};
			bool swapped = false;

			int16_t i16(size_t offset) const
			{
				uint16_t v;
				std::memcpy(&v, h + offset, 2);
				return int16_t(swapped ? swap16(v) : v);
			}
			double f32(size_t offset) const
			{
				uint32_t v;
				std::memcpy(&v, h + offset, 4);
				if (swapped)
					v = swap32(v);
				float f;
				std::memcpy(&f, &v, 4);
				return double(f);
			}
		};

		/// The header's bytes, whole and NIfTI-1's, with their byte order told as the library tells it; nothing for a
		/// file without NIfTI-1's magic. Refuses the ASCII and NIfTI-2 forms, a header cut short, a magic of another
		/// version than its size, a rank (dim[0]) outside 1 to 7 and pixels in a separate file.
		std::optional<NiftiBytes> readNiftiBytes(const std::string& path)
		{
			constexpr size_t Nifti2HeaderBytes = 540;
			NiftiBytes b;
			unsigned char* h = b.h;
			const size_t n = readStart(path, h, sizeof b.h);
			if (n >= 12 && std::memcmp(h, "<nifti_image", 12) == 0)
				refuse("the ASCII form of NIfTI is not supported");
			uint32_t headerSize;
			std::memcpy(&headerSize, h, 4);
			auto sized = [&](uint32_t bytes) { return headerSize == bytes || swap32(headerSize) == bytes; };
			// NIfTI-1 keeps its magic at byte 344 of 348, NIfTI-2 at byte 4 of 540; the library takes any version digit.
			auto isMagic = [](const unsigned char* m)
			{ return m[0] == 'n' && (m[1] == 'i' || m[1] == '+') && m[2] >= '1' && m[2] <= '9' && m[3] == 0; };
			auto disagree = [](const unsigned char* m, uint32_t size)
			{
				refuse(fmt::format("the header's magic '{}' and its size (sizeof_hdr {}) disagree: NIfTI-1 headers are 348 bytes "
				                   "long with the magic 'n+1' or 'ni1', NIfTI-2 headers 540 with 'n+2' or 'ni2'",
				                   std::string(reinterpret_cast<const char*>(m), 3), size));
			};
			if (n >= 8 && sized(uint32_t(Nifti2HeaderBytes)) && isMagic(h + 4))
			{
				if (h[6] == '2')
					refuse("NIfTI-2 headers are not supported (ITK's NIfTI reader takes NIfTI-1)");
				disagree(h + 4, uint32_t(Nifti2HeaderBytes));
			}
			// A file that says it has a NIfTI-1 header (or shows too little to tell) but holds less of it is cut short.
			if (n < size_t(NiftiHeaderBytes) && (n < 4 || sized(uint32_t(NiftiHeaderBytes))))
				refuse(fmt::format("the file is cut short: its header holds {} of {} bytes", n, NiftiHeaderBytes));
			if (n < size_t(NiftiHeaderBytes))
				return std::nullopt;
			// The magic decides whether ITK takes the file at all; Analyze 7.5 headers (no magic) it refuses.
			const unsigned char* magic = h + 344;
			if (!isMagic(magic))
				return std::nullopt;

			// The byte order, as the library tells it: the one in which dim[0], the rank, is 1 to 7. The library would
			// take the order of sizeof_hdr for a rank of 0, and ITK read a header of no axes as an image.
			int16_t rank;
			std::memcpy(&rank, h + 40, 2);
			b.swapped = rank < 1 || rank > 7;
			if (const int16_t r = int16_t(swap16(uint16_t(rank))); b.swapped && (r < 1 || r > 7))
				refuse(fmt::format("the header field dim[0] holds {}, out of range (1 to 7)", rank));
			// The library looks at sizeof_hdr only to tell the byte order; a header of another size is not NIfTI-1's.
			if (const uint32_t size = b.swapped ? swap32(headerSize) : headerSize; magic[2] != '1' || size != uint32_t(NiftiHeaderBytes))
				disagree(magic, size);
			if (magic[1] != '+')
				refuse("a header whose pixels lie in a separate file (.hdr and .img) is not supported");
			return b;
		}

		/// dim[0..7], the rank and the sizes. The library reads a size below 1 as 1, which would read another image than
		/// the header describes; sizes beyond the rank it sets to 1.
		std::array<int, 8> niftiDims(const NiftiBytes& b)
		{
			std::array<int, 8> dim{};
			for (int i = 0; i < 8; ++i)
				dim[size_t(i)] = b.i16(40 + size_t(i) * 2);
			for (int i = 1; i <= 7; ++i)
				if (i <= dim[0] && dim[size_t(i)] <= 0)
					refuse(fmt::format("the header field dim[{}] holds {}, out of range (a size is at least 1)", i, dim[size_t(i)]));
				else if (i > dim[0] && dim[size_t(i)] != 0)
					dim[size_t(i)] = 1;
			return dim;
		}

		/// The datatype. The library refuses one it does not know with a line of its own on stderr, ITK refuses 128-bit
		/// floats as an unknown component type: each is named here.
		const NiftiType& checkedNiftiType(int datatype)
		{
			const NiftiType* type = niftiType(datatype);
			if (datatype == 1)
				refuse("1-bit pixels (datatype 1) are not supported");
			if (!type)
				refuse(fmt::format("the header field datatype holds {}, which names no pixel type", datatype));
			if (type->stored == NiftiType::Stored::None)
				refuse(fmt::format("{} pixels (datatype {}) are not supported", datatype == NiftiFloat128 ? "128-bit float" : "complex",
				                   datatype));
			return *type;
		}

		/// What places the image is checked, and only that: the spacings of its axes of space, the quaternion and its
		/// offset where qform_code places the image, the sform where sform_code does. What the header does not use
		/// (pixdim beyond its rank or the axes of space, a form whose code is not above 0) may hold anything.
		void checkNiftiPlacementFields(const NiftiBytes& b, const std::array<int, 8>& dim)
		{
			const int qformCode = b.i16(252), sformCode = b.i16(254);
			const struct
			{
				const char* name;
				size_t offset;
				int count;
			} fields[] = {{"pixdim", 80, std::min(dim[0], 3)},
			              {"quatern", 256, qformCode > 0 ? 3 : 0},
			              {"qoffset", 268, qformCode > 0 ? 3 : 0},
			              {"srow", 280, sformCode > 0 ? 12 : 0}};
			for (const auto& f : fields)
				for (int i = 0; i < f.count; ++i)
				{
					const double v = b.f32(f.offset + size_t(i) * 4);
					if (!std::isfinite(v))
						refuse(fmt::format("the header field {} holds a value that is not finite", f.name));
					if (std::abs(v) > MaxPlacementMagnitude)
						refuse(fmt::format("the header field {} holds {}, out of range", f.name, numberText(v)));
				}
		}

		/// With a fourth axis, pixdim[4] and toffset place the frames in time, under the rule for frame times: into
		/// `header` in seconds, with whether xyzt_units names a unit of time.
		void readNiftiFrameTimes(const NiftiBytes& b, const std::array<int, 8>& dim, NiftiHeader& header)
		{
			// Times in ms or µs are taken in seconds, the unit in which frame times are kept and written.
			const int timeUnit = b.h[123] & 0x38;
			header.timeUnit = timeUnit == NiftiSec || timeUnit == NiftiMsec || timeUnit == NiftiUsec;
			const double secondsPerTimeUnit = timeUnit == NiftiMsec ? 1e-3 : timeUnit == NiftiUsec ? 1e-6 : 1.0;
			if (dim[0] < 4)
				return;
			// Subnormal numbers count as zero. A step of 0 gives several frames no times (the library would read it as
			// 1), unless the first frame has one; frames going back in time no image set keeps.
			const double step = withoutSubnormal(float(b.f32(92))), first = withoutSubnormal(float(b.f32(136)));
			if (auto problem = frameTimesProblem(step, first, " (pixdim[4])", " (toffset)"))
				refuse(*problem);
			const bool frames = dim[4] > 1;
			if (frames && step < 0.0)
				refuse(fmt::format("the header field pixdim[4] holds {}, a negative time step: frames going back in time are not "
				                   "supported",
				                   numberText(step)));
			if (frames && step == 0.0 && first != 0.0)
				refuse(fmt::format("the header field pixdim[4] holds 0, no time step, beside a time of the first frame (toffset) "
				                   "of {}: the frames' times are not known",
				                   numberText(first)));
			if (secondsPerTimeUnit != 1.0)
			{
				// Named with the value the file writes, since its product in seconds takes more digits than the file's.
				const char* unit = timeUnit == NiftiMsec ? "ms" : "µs";
				if (auto problem = frameTimesProblem(step * secondsPerTimeUnit, first * secondsPerTimeUnit,
				                                     fmt::format(" (pixdim[4], {} {}, in seconds)", numberText(step), unit),
				                                     fmt::format(" (toffset, {} {}, in seconds)", numberText(first), unit)))
					refuse(*problem);
			}
			header.timeOffset = first * secondsPerTimeUnit;
			header.timeStep = step * secondsPerTimeUnit;
		}

		/// How the header places the image, into `header`: the spacings as the library keeps them, the qform and the
		/// sform, which of them ITK takes, whether ITK refuses the sform (read without ITK then); a pixdim that
		/// disagrees with such an sform's axes, and forms that place the image apart, go into `notes`.
		void readNiftiPlacement(const NiftiBytes& b, const std::array<int, 8>& dim, NiftiHeader& header, std::vector<std::string>& notes)
		{
			const int qformCode = b.i16(252), sformCode = b.i16(254);
			// Lengths in metres or microns are taken in millimetres, the host's unit, as ITK takes the spacings.
			const int spaceUnit = b.h[123] & 0x07;
			header.millimetresPerUnit = spaceUnit == NiftiMeter ? 1e3 : spaceUnit == NiftiMicron ? 1e-3 : 1.0;
			header.qformCode = qformCode;
			header.sformCode = sformCode;
			std::optional<std::string> pixdimDisagrees;
			{
				// The spacings as the library keeps them: 0 (a subnormal number too, as ITK reads the header) becomes 1
				// on the image's axes.
				float srow[12], spacing[3];
				for (size_t i = 0; i < 12; ++i)
					srow[i] = float(b.f32(280 + i * 4));
				for (int i = 0; i < 3; ++i)
				{
					spacing[i] = float(b.f32(80 + size_t(i) * 4));
					if (i + 1 <= dim[0] && withoutSubnormal(spacing[i]) == 0.0f)
						spacing[i] = 1.0f;
				}
				const SformAlone alone = judgeSformAlone(qformCode, sformCode, srow, spacing);
				if (alone.refusal)
					refuse(*alone.refusal);
				header.readWithoutItk = alone.itkRefuses;
				// pixdim given (not 0) on the image's axes of space and other than the sform's lengths: told of.
				std::vector<std::string> given, lengths;
				bool differ = false;
				for (int i = 0; header.readWithoutItk && i < std::min(dim[0], 3); ++i)
				{
					const float written = float(b.f32(80 + size_t(i) * 4));
					given.push_back(numberText(written));
					lengths.push_back(numberText(alone.lengths[i]));
					differ = differ || (withoutSubnormal(written) != 0.0f &&
					                    std::abs(double(written) - double(alone.lengths[i])) > 1e-4 * double(alone.lengths[i]));
				}
				if (differ)
					pixdimDisagrees =
					    fmt::format("its pixdim gives the spacings {}, where the axes of its sform, which places the image, are {} long",
					                String::join(given, ", "), String::join(lengths, ", "));
				// ITK takes a scanner's sform before the qform where it passes the checks that it must pass alone.
				float determinant = 0.0f, unused[3] = {};
				header.placedBySform =
				    sformCode > 0 && (qformCode <= 0 || (sformCode == NiftiScannerAnatomy &&
				                                         sformFault(srow, spacing, determinant, unused) == SformFault::None));
				// The matrices the library makes of the fields, in its way: beyond the rank a spacing places nothing
				// unless it is above 0 (and one no image keeps, not finite or beyond 10^15, is taken as none).
				for (int i = 0; i < 3; ++i)
					header.spacings[i] =
					    i + 1 <= dim[0] || (spacing[i] > 0.0f && keptPlacementValue(double(spacing[i]))) ? double(spacing[i]) : 1.0;
				if (qformCode > 0)
					// qfac (pixdim[0]) as ITK reads it, a subnormal one as 0: one of fewer axes than three, read by us, is
					// then placed as the same header of three.
					header.qform = quaternionMatrix(b.f32(256), b.f32(260), b.f32(264), Eigen::Vector3d(b.f32(268), b.f32(272), b.f32(276)),
					                                header.spacings, withoutSubnormal(float(b.f32(76))) < 0.0f ? -1.0 : 1.0);
				else
					header.qform.diagonal().head<3>() = header.spacings;
				if (sformCode > 0)
					for (int r = 0; r < 3; ++r)
						for (int c = 0; c < 4; ++c)
							header.sform(r, c) = double(srow[r * 4 + c]);
			}
			int dims[8];
			std::copy(dim.begin(), dim.end(), dims);
			const std::optional<std::string> formsDiffer =
			    formsDifference(qformCode, header.qform, sformCode, header.sform, header.placedBySform, dims, header.millimetresPerUnit);
			if (pixdimDisagrees)
				notes.push_back(*pixdimDisagrees);
			if (formsDiffer)
				notes.push_back(*formsDiffer);
		}

		/// The scaling and the components of a pixel, into `header`. Values are scaled when scl_slope is finite and not 0
		/// (an intercept that is not finite counts as 0, as the library keeps it). ITK scales by its own reading (a slope
		/// not finite read as 0, 0 read as 1); its scaled values, and its copies of colour and vector pixels with them,
		/// are not read (see itkChangesValues).
		void readNiftiValues(const NiftiBytes& b, const std::array<int, 8>& dim, int datatype, NiftiHeader& header)
		{
			auto fixed = [](double v) { return std::isfinite(v) ? v : 0.0; };
			constexpr double Eps = std::numeric_limits<double>::epsilon();
			const double slope = b.f32(112), intercept = fixed(b.f32(116));
			// Beside a slope that scales, an intercept that is no number scales to no value.
			if (std::isfinite(slope) && slope != 0.0 && !std::isfinite(b.f32(116)))
				refuse(fmt::format("the header field scl_inter holds {} beside a scl_slope of {}: the scaled values would not be numbers",
				                   numberText(b.f32(116)), numberText(slope)));
			const bool scaled = std::isfinite(slope) && slope != 0.0 && (slope != 1.0 || intercept != 0.0);
			const double itkSlope = std::abs(fixed(slope)) < Eps ? 1.0 : fixed(slope);
			const int intent = b.i16(68);
			constexpr int VectorIntent = 1007, SymmetricMatrixIntent = 1005;
			const bool planes = (intent == VectorIntent || intent == SymmetricMatrixIntent) && dim[5] > 1;
			const bool severalComponents = datatype == NiftiRgb24 || datatype == NiftiRgba32 || planes;
			if (scaled && severalComponents)
				refuse("pixels of several components (colour, vectors) with intensity scaling (scl_slope, scl_inter) are not supported");
			// ITK reads a symmetric matrix as its upper triangle, row by row, from the lower triangle the file holds row by
			// row: element (i, j), i <= j, from plane j(j + 1)/2 + i. Beyond a whole triangle it reads past its buffer.
			std::vector<int> componentPlanes;
			if (intent == SymmetricMatrixIntent && planes)
			{
				int n = 0;
				while (n * (n + 1) / 2 < dim[5])
					++n;
				if (n * (n + 1) / 2 != dim[5])
					refuse(fmt::format("a symmetric matrix of {} components (dim[5]) is no whole triangle (3, 6, 10, ... components)",
					                   dim[5]));
				for (int i = 0; i < n; ++i)
					for (int j = i; j < n; ++j)
						componentPlanes.push_back(j * (j + 1) / 2 + i);
			}
			else
				for (int c = 0; c < (planes ? dim[5] : 1); ++c)
					componentPlanes.push_back(c);
			header.scaled = scaled;
			header.slope = scaled ? slope : 1.0;
			header.intercept = scaled ? intercept : 0.0;
			header.itkScales = std::abs(itkSlope - 1.0) > Eps || std::abs(intercept) > Eps;
			header.componentPlanes = std::move(componentPlanes);
			header.symmetricMatrix = intent == SymmetricMatrixIntent && planes;
		}

		/// Where the pixel block lies and its size, into `header`: the voxels the sizes count, from vox_offset, taken
		/// as a whole number and from 352 at the least, after the extensions the library would read.
		void readNiftiBlock(const NiftiBytes& b, const std::string& path, const std::array<int, 8>& dim, const NiftiType& type,
		                    NiftiHeader& header)
		{
			uint64_t voxels = 1;
			for (int i = 1; i <= dim[0]; ++i)
			{
				if (voxels > UINT64_MAX / uint64_t(dim[size_t(i)]))
					refuse("the image size overflows");
				voxels *= uint64_t(dim[size_t(i)]);
			}
			if (voxels > UINT64_MAX / uint64_t(type.voxelBytes))
				refuse("the image size overflows");
			// The library reads the pixels from vox_offset, taken as a whole number, and from 348 at the least.
			const double voxOffset = b.f32(108);
			if (!std::isfinite(voxOffset) || voxOffset >= double(INT_MAX))
				refuse(fmt::format("the header field vox_offset holds {}, out of range", numberText(voxOffset)));
			// Below 352 the library would read the pixels from byte 348, where a .nii file keeps its extension flags.
			if (voxOffset < NiftiPixelsFrom)
				refuse(fmt::format("the header field vox_offset holds {}, below {}: the pixels of a .nii file follow its {}-byte "
				                   "header and its 4 bytes of extension flags",
				                   numberText(voxOffset), NiftiPixelsFrom, NiftiHeaderBytes));
			checkNiftiExtensions(path, b.swapped, int(voxOffset));
			header.source.path = path;
			header.source.gzip = String::endsWith(String::toLower(path), ".gz");
			header.source.byteSkip = int64_t(voxOffset);
			header.pixelBytes = voxels * uint64_t(type.voxelBytes);
			header.voxelValues = type.code == NiftiRgb24 || type.code == NiftiRgba32 ? type.voxelBytes : 1;
			header.values = voxels * uint64_t(header.voxelValues);
		}
	} // namespace

	std::optional<NiftiHeader> readNiftiHeader(const std::string& path)
	{
		const std::optional<NiftiBytes> b = readNiftiBytes(path);
		if (!b)
			return std::nullopt;
		NiftiHeader header;
		const std::array<int, 8> dim = niftiDims(*b);
		const NiftiType& type = checkedNiftiType(b->i16(70));
		checkNiftiPlacementFields(*b, dim);
		readNiftiFrameTimes(*b, dim, header);
		std::vector<std::string> placementNotes;
		readNiftiPlacement(*b, dim, header, placementNotes);
		readNiftiValues(*b, dim, type.code, header);
		readNiftiBlock(*b, path, dim, type, header);
		// bitpix only repeats what datatype says: the library reads by datatype, as other readers do, and so is the
		// image read; a header that disagrees is told of.
		if (const int bitpix = b->i16(72); bitpix != type.voxelBytes * 8)
			header.notes.push_back(
			    fmt::format("the header field bitpix holds {}, where its datatype {} has {} bits a voxel; the pixels are "
			                "read as the datatype says",
			                bitpix, type.code, type.voxelBytes * 8));
		header.notes.insert(header.notes.end(), placementNotes.begin(), placementNotes.end());
		header.dim = dim;
		header.datatype = type.code;
		header.swapped = b->swapped;
		return header;
	}

	AxesPlacement niftiPlacement(const NiftiHeader& header)
	{
		const Eigen::Matrix4d& m = header.placedBySform ? header.sform : header.qform;
		// Placed by neither form, an image lies along the host's own axes, as ITK lays it.
		const bool placed = header.qformCode > 0 || header.sformCode > 0;
		const Eigen::Vector3d toLps = placed ? Eigen::Vector3d(-1.0, -1.0, 1.0) : Eigen::Vector3d::Ones();
		AxesPlacement placement;
		for (int i = 0; i < 3; ++i)
		{
			const Eigen::Vector3d axis = m.block<3, 1>(0, i).cwiseProduct(toLps);
			const double length = axis.norm();
			placement.spacings.push_back((header.readWithoutItk ? length : header.spacings[i]) * header.millimetresPerUnit);
			// An axis of no length places nothing: a matrix of it is singular, which the reader refuses.
			const Eigen::Vector3d direction = length > 0.0 ? Eigen::Vector3d(axis / length) : Eigen::Vector3d::Zero();
			placement.directions.push_back({direction[0], direction[1], direction[2]});
			placement.origin.push_back(m(i, 3) * toLps[i] * header.millimetresPerUnit);
		}
		return placement;
	}

	std::vector<uint64_t> niftiImageSizes(const NiftiHeader& header)
	{
		std::vector<uint64_t> sizes;
		const bool planes = header.componentPlanes.size() > 1;
		for (int i = 1; i <= header.dim[0]; ++i)
			if (!(planes && i == 5))
				sizes.push_back(uint64_t(header.dim[size_t(i)]));
		while (sizes.size() > 3 && sizes.back() == 1)
			sizes.pop_back();
		return sizes;
	}

	bool itkChangesValues(const NiftiHeader& header)
	{
		return header.datatype == NiftiFloat32 || header.datatype == NiftiFloat64 || header.scaled || header.itkScales;
	}

	namespace
	{
		/// Calls `f` with a value of the type each stored value has (a colour pixel's of its bytes). Throws for
		/// types that are not read.
		template <typename F> decltype(auto) withStoredType(int datatype, F&& f)
		{
			const NiftiType* t = niftiType(datatype);
			if (t && t->stored == NiftiType::Stored::Int64)
				return f(int64_t());
			if (t && t->stored == NiftiType::Stored::UInt64)
				return f(uint64_t());
			if (!t || t->stored != NiftiType::Stored::Pixel)
				refuse(fmt::format("pixels of the NIfTI datatype {} are not supported", datatype));
			return dispatchPixelType(t->pixel, std::forward<F>(f));
		}

		template <typename T> constexpr bool isWide = std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>;

		/// Reads `size` bytes of the pixel block into `out` the way the NIfTI library reads: through zlib's gzip
		/// reader when the name ends in ".gz", or, where the `roomBefore` bytes before `out` take the bytes before
		/// the block, by inflating the whole stream at once (see inflatePixels, whose notes it gives back then).
		/// Refuses a block that is cut short.
		std::optional<std::vector<std::string>> readPixelBlock(const PixelSource& s, uint8_t* out, uint64_t size, size_t roomBefore)
		{
			if (auto notes = inflatePixels(s, out, size, roomBefore, s.path))
				return notes;
			uint64_t found = 0;
			if (s.gzip)
			{
				gzFile file = gzopen(s.path.c_str(), "rb");
				if (!file)
					refuse("cannot open the file");
				bool more = gzseek(file, z_off_t(s.byteSkip), SEEK_SET) == z_off_t(s.byteSkip);
				while (more && found < size)
				{
					const int n = gzread(file, out + found, unsigned(std::min<uint64_t>(size - found, 1u << 30)));
					more = n > 0;
					found += uint64_t(std::max(n, 0));
				}
				gzclose(file);
			}
			else
			{
				std::ifstream in(s.path, std::ios::binary);
				in.seekg(std::streamoff(s.byteSkip));
				in.read(reinterpret_cast<char*>(out), std::streamsize(size));
				found = uint64_t(std::max<std::streamsize>(in.gcount(), 0));
			}
			if (found < size)
				refuse(fmt::format("the file is cut short: {} bytes of pixel data expected, {} found", size, found));
			return std::nullopt;
		}

		/// The planes of the block, in native byte order, as the components of each pixel, scaled when `Scaled`.
		template <typename In, typename Out, bool Scaled>
		void interleavePlanes(const uint8_t* block, const NiftiHeader& header, uint64_t planeValues, Out* out)
		{
			const size_t components = header.componentPlanes.size();
			for (size_t c = 0; c < components; ++c)
			{
				const uint8_t* plane = block + uint64_t(header.componentPlanes[c]) * planeValues * sizeof(In);
				for (uint64_t k = 0; k < planeValues; ++k)
				{
					In stored;
					std::memcpy(&stored, plane + k * sizeof(In), sizeof(In));
					if constexpr (Scaled)
						out[k * components + c] = Out(double(stored) * header.slope + header.intercept);
					else
						out[k * components + c] = Out(stored);
				}
			}
		}

		template <typename In, typename Out> void interleavePlanes(const uint8_t* block, const NiftiHeader& header, void* out)
		{
			const uint64_t planeValues = header.pixelBytes / sizeof(In) / header.componentPlanes.size();
			if (header.scaled)
				interleavePlanes<In, Out, true>(block, header, planeValues, static_cast<Out*>(out));
			else
				interleavePlanes<In, Out, false>(block, header, planeValues, static_cast<Out*>(out));
		}

		/// Whether float holds the scaled value, stored · slope + intercept in double, of every value of the stored type:
		/// tried value by value for 8- and 16-bit integers. Integers of more digits than float's (32 and 64 bits) need
		/// double, as floats do under any scaling but a sign change: a slope and an intercept that keep every float a
		/// float do not exist otherwise (the tiniest or the largest leave it).
		template <typename In> bool floatHoldsScaled(double slope, double intercept)
		{
			if constexpr (std::is_integral_v<In> && sizeof(In) <= 2)
			{
				constexpr double FloatMax = std::numeric_limits<float>::max();
				for (int64_t v = std::numeric_limits<In>::lowest(); v <= int64_t(std::numeric_limits<In>::max()); ++v)
				{
					const double value = double(v) * slope + intercept;
					if (!(std::abs(value) <= FloatMax) || double(float(value)) != value)
						return false;
				}
				return true;
			}
			else
				return std::is_same_v<In, float> && slope == -1.0 && intercept == 0.0;
		}
	} // namespace

	bool niftiKeepsScaling(const NiftiHeader& header)
	{
		const NiftiType* t = niftiType(header.datatype);
		int exponent = 0;
		return header.scaled && t && t->stored == NiftiType::Stored::Pixel && isIntegerPixelType(t->pixel) &&
		       header.componentPlanes.size() == 1 && header.voxelValues == 1 && std::frexp(std::abs(header.slope), &exponent) == 0.5;
	}

	std::optional<PixelType> niftiPixelType(const NiftiHeader& header)
	{
		return withStoredType(header.datatype,
		                      [&](auto stored) -> std::optional<PixelType>
		                      {
			                      using In = decltype(stored);
			                      if (!header.scaled || niftiKeepsScaling(header))
			                      {
				                      if constexpr (isWide<In>)
					                      return std::nullopt;
				                      else
					                      return PixelTypeOf<In>::value;
			                      }
			                      return floatHoldsScaled<In>(header.slope, header.intercept) ? PixelType::Float : PixelType::Double;
		                      });
	}

	std::optional<PixelType> niftiScaledStoredType(const NiftiHeader& header)
	{
		const NiftiType* t = niftiType(header.datatype);
		if (!header.scaled || niftiKeepsScaling(header) || !t || t->stored != NiftiType::Stored::Pixel || header.voxelValues != 1 ||
		    header.componentPlanes.size() != 1)
			return std::nullopt;
		return t->pixel;
	}

	std::optional<std::vector<std::string>> readNiftiPixels(const NiftiHeader& header, void* out, size_t roomBefore)
	{
		const std::optional<PixelType> type = niftiPixelType(header);
		if (!type)
			refuse("the file's pixel type is not supported");
		std::optional<std::vector<std::string>> counted;
		withStoredType(header.datatype,
		               [&](auto stored)
		               {
			               using In = decltype(stored);
			               // Pixels the image keeps as the file holds them are read straight into it.
			               const bool asHeld = (!header.scaled || niftiKeepsScaling(header)) && header.componentPlanes.size() == 1;
			               // Room before the block for the bytes before it in the file, which a whole stream inflates into.
			               const size_t room = asHeld ? roomBefore : size_t(std::max<int64_t>(header.source.byteSkip, 0));
			               std::vector<uint8_t> block(asHeld ? 0 : room + size_t(header.pixelBytes));
			               uint8_t* bytes = asHeld ? static_cast<uint8_t*>(out) : block.data() + room;
			               counted = readPixelBlock(header.source, bytes, header.pixelBytes, room);
			               if (header.swapped && sizeof(In) > 1)
				               swapBytes(bytes, header.pixelBytes / sizeof(In), sizeof(In));
			               if (asHeld)
				               return;
			               if (*type == PixelType::Float)
				               interleavePlanes<In, float>(bytes, header, out);
			               else if (*type == PixelType::Double)
				               interleavePlanes<In, double>(bytes, header, out);
			               else if constexpr (!isWide<In>)
				               interleavePlanes<In, In>(bytes, header, out);
		               });
		return counted;
	}

	namespace
	{
		/// Refuses a list of data files ("data file: LIST [pieceAxes]") that the NRRD library would not read, before
		/// its files are counted: each file holds a piece of the image of its first `pieceAxes` axes (by default all
		/// but the last), and the list needs one file for each piece; files of all the axes share the last axis' slices
		/// evenly.
		void checkDataFileList(const std::vector<uint64_t>& sizes, const std::string& pieces, size_t files)
		{
			const uint64_t dimension = sizes.size();
			uint64_t pieceAxes = dimension - 1;
			const char* text = pieces.c_str();
			char* end = nullptr;
			if (const unsigned long long n = std::strtoull(text, &end, 10); end != text)
			{
				if (n < 1 || n > dimension)
					refuse(fmt::format("the list of data files 'LIST{}' gives its pieces {} axes, outside 1 to the header's {}",
					                   String::printable(pieces, 40), String::printable(String::trim(pieces), 40), dimension));
				pieceAxes = n;
			}
			else if (!String::trim(pieces).empty())
				refuse(
				    fmt::format("the list of data files 'LIST{}' gives no number of axes for its pieces", String::printable(pieces, 40)));
			if (files == 0)
				refuse("the list of data files names no file");
			const std::string named = fmt::format("the list of data files names {} file{}", files, files == 1 ? "" : "s");
			if (pieceAxes == dimension)
			{
				if (files > sizes.back() || sizes.back() % files != 0)
					refuse(fmt::format("{}, which cannot share the {} slices of axis {} evenly", named, sizes.back(), dimension - 1));
				return;
			}
			uint64_t needed = 1;
			for (uint64_t axis = pieceAxes; axis < dimension; ++axis)
				needed *= sizes[axis];
			if (files == needed)
				return;
			const std::string need = fmt::format("{}, where the header's sizes need {}, one for each {}-D piece", named, needed, pieceAxes);
			if (files > needed)
				refuse(need);
			refuse(needed - files == 1
			           ? fmt::format("{}: the file of piece {} (counted from 0) is missing", need, needed - 1)
			           : fmt::format("{}: the files of pieces {} to {} (counted from 0) are missing", need, files, needed - 1));
		}
	} // namespace

	namespace
	{
		/// The lines of a NRRD header as the library reads them, counted (the magic's is line 1), within its bounds.
		class NrrdHeaderLines
		{
		public:
			explicit NrrdHeaderLines(const std::string& path)
			    : m_in(path, std::ios::binary)
			{
			}
			std::optional<std::string> next()
			{
				auto line = nrrdLine(m_in, m_consumed, MaxNrrdLine);
				if (m_consumed > MaxNrrdHeaderBytes)
					refuse(fmt::format("the header is longer than {} bytes", MaxNrrdHeaderBytes));
				if (line && line->find('\0') != std::string::npos)
					refuse("a line of the header holds a NUL byte");
				if (line)
					++m_number;
				return line;
			}
			/// The number of the line read last.
			int number() const { return m_number; }
			/// The bytes read so far, line ends included: where attached pixels start once the header is read.
			uint64_t consumed() const { return m_consumed; }

		private:
			std::ifstream m_in;
			uint64_t m_consumed = 0;
			int m_number = 0;
		};

		/// What the fields of a NRRD header say, gathered line by line.
		struct NrrdFieldsRead
		{
			std::vector<PixelSource> sources;
			std::map<std::string, std::string> fields;
			std::map<std::string, NrrdFieldLine> lines;
			uint64_t linesSkipped = 0;
			int64_t byteSkip = 0;
			std::string encoding = "raw";
			bool named = false;
			std::optional<uint64_t> dimension, values;
			size_t axes = 0, valueBytes = 0;
			std::vector<uint64_t> sizes;
			/// What follows "LIST" in a list of data files: the axes of each file's piece.
			std::optional<std::string> listPieces;
		};

		/// A data file named in the header: relative to the header's folder unless absolute.
		PixelSource nrrdDataFile(const Filesystem::Path& folder, const std::string& name)
		{
			if (name == "-")
				refuse("pixel data from standard input (data file '-') are not supported");
			const Filesystem::Path p(name);
			const std::string full = (p.isAbsolute() ? p : folder / p).str();
			if (full.size() > MaxNrrdPath)
				refuse(fmt::format("the path of the data file '{}' is longer than {} characters", String::printable(name, 80), MaxNrrdPath));
			if (const std::optional<std::string> why = Filesystem::whyNotRegularFile(Filesystem::Path(full)))
				refuse(fmt::format("cannot open the data file '{}': {}", String::printable(name, 200), *why));
			PixelSource s;
			s.path = full;
			return s;
		}

		/// The dimension, as the number the value starts with. ITK's reader places the axes of a header without a space
		/// in an array of 8 (nrrdOriginCalculate), which more axes overrun.
		void readNrrdDimension(const std::string& value, NrrdFieldsRead& r)
		{
			if (const std::optional<String::WholeNumber> n = String::wholeNumber(value);
			    n && std::isdigit(static_cast<unsigned char>(value[0])))
				r.dimension = n->magnitude;
			const char* text = value.c_str();
			char* end = nullptr;
			if (const unsigned long long n = std::strtoull(text, &end, 10); end != text && (n < 1 || n > MaxNrrdAxes))
				refuse(fmt::format("the dimension '{}' is not supported: a NRRD file is read with 1 to {} axes (up to 4 of the "
				                   "image, the fourth as frames, and one of pixel components)",
				                   String::printable(value, 40), MaxNrrdAxes));
		}

		/// The sizes, each checked as written. The library reads a size as the digits it starts with ("-20" and "+20"
		/// as 0, "2e1" as 2), in 64 bits, and allocates by them; ITK hands them on in 32 (2^32 + 1 as 1).
		void readNrrdSizes(const std::string& value, NrrdFieldsRead& r)
		{
			std::istringstream words(value);
			r.values = 1;
			r.axes = 0;
			r.sizes.clear();
			for (std::string size; words >> size; ++r.axes)
			{
				const std::optional<String::WholeNumber> n = String::wholeNumber(size);
				if (!n || size[0] == '+')
					refuse(fmt::format("the size '{}' of axis {} is not written in digits alone", String::printable(size, 40), r.axes));
				if (n->negative)
					refuse(fmt::format("the size {} of axis {} is negative", size, r.axes));
				if (n->magnitude < 1 || n->magnitude > uint64_t(INT_MAX))
					refuse(fmt::format("the size {} of axis {} is out of range", String::printable(size, 40), r.axes));
				if (*r.values > UINT64_MAX / n->magnitude)
					refuse("the image size overflows");
				*r.values *= n->magnitude;
				r.sizes.push_back(n->magnitude);
			}
		}

		/// The data files a "data file" field names: one, or with "LIST" every line up to the end of the file, which
		/// then ends the header (true).
		bool readNrrdDataFiles(const std::string& value, NrrdHeaderLines& lines, const Filesystem::Path& folder, NrrdFieldsRead& r)
		{
			r.named = true;
			if (value.rfind("LIST", 0) == 0)
			{
				r.listPieces = value.substr(4);
				for (auto name = lines.next(); name; name = lines.next())
				{
					if (name->empty())
						refuse("the list of data files holds an empty line");
					r.sources.push_back(nrrdDataFile(folder, *name));
				}
				return true;
			}
			if (value.find('%') != std::string::npos)
				refuse(fmt::format("data files named by a pattern ('{}') are not supported", String::printable(value, 80)));
			r.sources.push_back(nrrdDataFile(folder, value));
			return false;
		}

		/// One line of the header: a comment, a key/value pair, or a field the NRRD library knows, given once. Its
		/// value is kept and what the reading of the pixels needs is read. True when the line ends the header.
		bool readNrrdFieldLine(const std::string& line, NrrdHeaderLines& lines, const Filesystem::Path& folder, NrrdFieldsRead& r)
		{
			const int lineNumber = lines.number();
			if (line[0] == '#')
				return false;
			const size_t colon = line.find(": ");
			const bool keyValue = line.find(":=") != std::string::npos;
			if (colon == std::string::npos && !keyValue)
				refuse(fmt::format("line {} of the header ('{}') is no field: a field's name is followed by ': ', a key's by ':='",
				                   lineNumber, String::printable(line, 80)));
			if (colon == std::string::npos)
				return false; // a key/value pair
			const std::string field = String::toLower(line.substr(0, colon));
			const std::string value = line.substr(std::min(line.find_first_not_of(" \t", colon + 2), line.size()));
			const std::string key = String::replaceAll(field, " ", "");
			if (!keyValue && std::find(std::begin(kNrrdFieldNames), std::end(kNrrdFieldNames), field) == std::end(kNrrdFieldNames))
				refuse(fmt::format("line {} of the header ('{}'): '{}' is no field the NRRD format names", lineNumber,
				                   String::printable(line, 80), String::printable(line.substr(0, colon), 40)));
			// The library refuses a field given twice (centerings and centers are one field).
			if (!keyValue)
				if (const auto [seen, first] = r.lines.emplace(key == "centerings" ? "centers" : key, NrrdFieldLine{lineNumber, line}); !first)
					refuse(fmt::format("its field '{}' is given twice, on lines {} and {} of its header", String::printable(field, 40),
					                   seen->second.number, lineNumber));
			r.fields.emplace(key, value);
			if (field == "line skip" || field == "lineskip")
				r.linesSkipped = std::strtoull(value.c_str(), nullptr, 10);
			else if (field == "byte skip" || field == "byteskip")
				r.byteSkip = std::strtoll(value.c_str(), nullptr, 10);
			else if (field == "encoding")
				r.encoding = String::toLower(value);
			else if (field == "dimension")
				readNrrdDimension(value, r);
			else if (field == "type")
			{
				r.valueBytes = nrrdTypeBytes(value);
				if (r.valueBytes == 0 && String::toLower(String::trim(value)) != "block")
					refuse(fmt::format("line {} of the header ('{}'): '{}' is no type the NRRD format names", lineNumber,
					                   String::printable(line, 80), String::printable(value, 40)));
			}
			else if (field == "sizes")
				readNrrdSizes(value, r);
			else if (field == "data file" || field == "datafile")
				return readNrrdDataFiles(value, lines, folder, r);
			return false;
		}

		/// The sources of the pixels: the data files named, else the header's own file after the header; each read in
		/// the header's encoding, past its skips.
		std::vector<PixelSource> nrrdSources(NrrdFieldsRead& r, const std::string& path, uint64_t headerBytes)
		{
			if (!r.named)
			{
				PixelSource attached;
				attached.path = path;
				attached.offset = headerBytes;
				r.sources.push_back(attached);
			}
			const bool gzip = r.encoding == "gzip" || r.encoding == "gz";
			const bool ascii = r.encoding == "ascii" || r.encoding == "text" || r.encoding == "txt";
			if (!gzip && !ascii && r.encoding != "raw" && r.encoding != "hex")
				refuse(fmt::format("the encoding '{}' is not supported (raw, gzip, ascii or hex)", String::printable(r.encoding, 40)));
			for (PixelSource& s : r.sources)
			{
				s.linesSkipped = r.linesSkipped;
				s.byteSkip = r.byteSkip;
				s.gzip = gzip;
				s.gzipRequired = gzip;
				s.text = ascii || r.encoding == "hex";
				s.ascii = ascii;
			}
			return std::move(r.sources);
		}
	} // namespace

	NrrdHeader readNrrdHeader(const std::string& path)
	{
		if (path.size() > MaxNrrdPath)
			refuse(fmt::format("its path is longer than {} characters", MaxNrrdPath));
		NrrdHeaderLines lines(path);
		const Filesystem::Path folder = Filesystem::Path(path).parentDirectory();
		NrrdFieldsRead r;
		// The magic, whose start ITK checked; the library reads the versions 1 to 5.
		if (const std::optional<std::string> magic = lines.next();
		    magic && (magic->size() != 8 || magic->compare(0, 7, "NRRD000") != 0 || (*magic)[7] < '1' || (*magic)[7] > '5'))
			refuse(fmt::format("line 1 of the header ('{}'): the magic names no version the NRRD library reads (NRRD0001 to NRRD0005)",
			                   String::printable(*magic, 40)));
		for (auto line = lines.next(); line && !line->empty(); line = lines.next())
			if (readNrrdFieldLine(*line, lines, folder, r))
				break;
		if (r.listPieces && r.dimension && r.sizes.size() == *r.dimension)
			checkDataFileList(r.sizes, *r.listPieces, r.sources.size());
		NrrdHeader header{nrrdSources(r, path, lines.consumed()), std::nullopt, std::move(r.fields), std::move(r.lines)};
		if (r.values && r.dimension == r.axes && r.valueBytes > 0)
		{
			if (*r.values > UINT64_MAX / r.valueBytes)
				refuse("the image size overflows");
			header.pixelBytes = *r.values * r.valueBytes;
		}
		return header;
	}

	std::optional<std::vector<std::string>> inflatePixels(const PixelSource& s, uint8_t* out, uint64_t size, size_t roomBefore,
	                                                      const std::string& headerPath)
	{
		if (!s.gzip || s.text || s.byteSkip < 0 || uint64_t(s.byteSkip) > roomBefore || size > UINT64_MAX - uint64_t(s.byteSkip))
			return std::nullopt;
		const std::optional<Zlib::GzipContent> content =
		    Zlib::inflateGzipFile(s.path, streamStart(s), out - s.byteSkip, uint64_t(s.byteSkip) + size);
		if (!content)
			return std::nullopt;
		// Whole, as counted: what checkPixelCounts finds of a stream that holds the pixels exactly.
		std::vector<std::string> notes;
		if (content->trailing > 0)
			notes.push_back(dataAfterCompressed(sourceName(s, headerPath), content->trailing, "gzip"));
		return notes;
	}

	uint64_t maxPixelBytes(const std::vector<PixelSource>& sources)
	{
		uint64_t total = 0;
		for (const PixelSource& s : sources)
		{
			const uint64_t size = sizeOf(s.path);
			const uint64_t stored = size > s.offset ? size - s.offset : 0;
			// A value of text takes one character and a separator at the least, and 8 bytes at the most.
			const uint64_t inflated = s.gzip ? Zlib::maxInflatedSize(stored) : stored;
			const uint64_t most = s.text ? 4 * stored + 8 : inflated > skippedBytes(s) ? inflated - skippedBytes(s) : 0;
			total = most > UINT64_MAX - total ? UINT64_MAX : total + most;
		}
		return total;
	}

	std::vector<std::string> checkPixelCounts(const std::vector<PixelSource>& sources, uint64_t bytesPerSource, const std::string& headerPath)
	{
		std::vector<std::string> beyond;
		for (const PixelSource& s : sources)
		{
			if (s.text)
				continue;
			const std::string which = sourceName(s, headerPath);
			const uint64_t start = streamStart(s);
			uint64_t available = 0, trailing = 0;
			bool streamCut = false;
			if (s.gzip)
			{
				const Zlib::GzipContent content = Zlib::countGzipFile(s.path, start);
				// The NRRD library would take them as plain bytes, and count too few of them if they are compressed.
				if (s.gzipRequired && !content.gzip && content.bytes >= 2)
				{
					unsigned char head[2] = {};
					std::ifstream in(s.path, std::ios::binary);
					in.seekg(std::streamoff(start));
					in.read(reinterpret_cast<char*>(head), 2);
					const bool zlib = (head[0] & 0x0f) == Z_DEFLATED && (head[0] << 8 | head[1]) % 31 == 0;
					refuse(fmt::format("the pixel data of {} are not gzip data, as the header's encoding says they are: {}", which,
					                   zlib ? "they are a zlib stream, without gzip's framing"
					                        : "they do not begin with gzip's magic bytes (0x1f 0x8b)"));
				}
				if (!content.problem.empty() && !content.truncated)
					refuse(fmt::format("the gzip data of {} are corrupt ({})", which, content.problem));
				available = content.bytes;
				trailing = content.trailing;
				// A stream without the end of its trailer may hold every byte and still be cut short.
				streamCut = content.truncated;
			}
			else
			{
				const uint64_t size = sizeOf(s.path);
				available = size > start ? size - start : 0;
			}
			const uint64_t found = available > skippedBytes(s) ? available - skippedBytes(s) : 0;
			if (found < bytesPerSource)
				refuse(fmt::format("{} is cut short: {} bytes of pixel data expected, {} found", which, bytesPerSource, found));
			if (streamCut)
				refuse(fmt::format("{} is cut short: its gzip stream ends before its 8-byte trailer (CRC-32 and length) is whole", which));
			// Pixels placed from the end of their stream leave nothing after them.
			if (found > bytesPerSource && s.byteSkip >= 0)
				beyond.push_back(pixelDataBeyond(which, found, bytesPerSource));
			if (trailing > 0)
				beyond.push_back(dataAfterCompressed(which, trailing, "gzip"));
		}
		return beyond;
	}

	void checkTextValues(const std::vector<PixelSource>& sources, const std::string& headerPath)
	{
		for (const PixelSource& s : sources)
		{
			if (!s.ascii)
				continue;
			std::ifstream in(s.path, std::ios::binary);
			in.seekg(std::streamoff(streamStart(s)));
			size_t run = 0;
			for (int c; (c = in.get()) != std::char_traits<char>::eof();)
			{
				run = std::isspace(c) ? 0 : run + 1;
				if (run > MaxNrrdTextValue)
					refuse(fmt::format("{} holds a text value longer than {} characters", sourceName(s, headerPath), MaxNrrdTextValue));
			}
		}
	}
} // namespace Quorvane::ImageIo
