#pragma once

// What the headers of NIfTI and NRRD files say about where their pixels are, read before ITK reads them and
// decided the way ITK's bundled NIfTI and NRRD libraries decide it, so that nothing those libraries read escapes
// the checks. Only for ItkImageFile.cpp.

#include "host/imaging/PixelType.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane::ImageIo
{
	/// A file, or the part of one, that pixel bytes come from.
	struct PixelSource
	{
		std::string path;
		/// Where the stream starts in the file; the reader skips `linesSkipped` lines from there first.
		uint64_t offset = 0;
		uint64_t linesSkipped = 0;
		/// The stream is read through zlib's gzip reader (plain bytes pass through it unchanged).
		bool gzip = false;
		/// The header says the stream is gzip data (NRRD's encoding): plain bytes are refused. A NIfTI file named
		/// ".gz" only by its name is read plain, as its library reads it.
		bool gzipRequired = false;
		/// The pixels are written as text (NRRD "ascii" or "hex"): their reader counts the values itself.
		bool text = false;
		bool ascii = false;
		/// Bytes of the stream before the pixels; a negative value -N-1 puts the pixels N bytes before its end.
		int64_t byteSkip = 0;
	};

	/// While it lives, the thread's floating-point unit reads subnormal numbers as zero and flushes subnormal results
	/// to zero. ITK's NIfTI reader reads a header under it: the single-precision SVD it runs on the sform never ends
	/// on some matrices holding subnormal numbers, and readNiftiHeader decides as that reader then does.
	class SubnormalsAsZero
	{
	public:
		SubnormalsAsZero();
		~SubnormalsAsZero();
		SubnormalsAsZero(const SubnormalsAsZero&) = delete;
		SubnormalsAsZero& operator=(const SubnormalsAsZero&) = delete;

	private:
		uint64_t m_saved = 0;
	};

	/// Frame times a NIfTI or NRRD file keeps, the spacing and origin of its fourth axis, by the rule of spacings
	/// (ImageIo::keptPlacementValue) for writing and reading: 0, or magnitudes from 1e-15 to 1e15. The reason a value
	/// breaks it ("the frames' time step 1e+20 is out of the range ...", `what` naming the value), or nothing.
	std::optional<std::string> frameTimeProblem(const std::string& what, double value);
	/// frameTimeProblem of the fourth axis' spacing ("the frames' time step"), then of its origin ("the time of the
	/// first frame"); `stepField` and `firstField` say where a file keeps them (" (pixdim[4])").
	std::optional<std::string> frameTimesProblem(double step, double first, const std::string& stepField = {},
	                                             const std::string& firstField = {});

	/// Where a header places the image's axes in the host's world, LPS and millimetres (seconds for a time axis): for
	/// each image axis its spacing and unit direction (of the space's dimension), and the origin.
	struct AxesPlacement
	{
		std::vector<double> spacings;
		std::vector<std::vector<double>> directions;
		std::vector<double> origin;
		/// What the reader says of how it took the placement, for a warning.
		std::vector<std::string> notes;
	};

	/// What the reader of a NIfTI header needs beside ITK.
	struct NiftiHeader
	{
		PixelSource source;
		/// The pixel bytes the NIfTI library reads, and the values they hold: each voxel of a plane holds
		/// `voxelValues` (the bytes of a colour, else 1).
		uint64_t pixelBytes = 0;
		uint64_t values = 0;
		int voxelValues = 1;
		/// toffset, the time of the first frame, which ITK does not read, and pixdim[4], the frames' time step (0
		/// where the header gives none), which ITK reads as 1 when it is 0: in seconds, of ms or µs by xyzt_units;
		/// where the unit is none or no time (Hz, ppm, rad/s), the values are taken as they are.
		double timeOffset = 0.0;
		double timeStep = 0.0;
		/// The datatype code; whether the header and the pixels are in the other byte order.
		int datatype = 0;
		bool swapped = false;
		/// The scaling the file asks for, value · slope + intercept, when `scaled`: scl_slope finite and not 0.
		bool scaled = false;
		double slope = 1.0;
		double intercept = 0.0;
		/// Whether ITK's reader scales, by its own reading of the fields (a slope of 0 or not finite as 1): it then
		/// gives floats, whether the file asks for scaling or not.
		bool itkScales = false;
		/// Whether xyzt_units names a unit of time (s, ms, µs).
		bool timeUnit = false;
		/// The placement fields as ITK's reader takes them: qform_code and sform_code, and the matrices from voxel
		/// indices (i, j, k, 1) to the file's RAS world in its unit of length: the qform (of the quaternion, or of the
		/// spacings alone where qform_code is not above 0) and the sform.
		int qformCode = 0, sformCode = 0;
		Eigen::Matrix4d qform = Eigen::Matrix4d::Identity(), sform = Eigen::Matrix4d::Identity();
		/// Whether the sform places the image, as ITK chooses: where there is no qform, and before a qform where it is
		/// a scanner's (sform_code 1) that ITK can split into a rotation and the spacings.
		bool placedBySform = false;
		/// Whether ITK's reader refuses the header ("no orthonormal definition found"), whose sform places the image
		/// alone but has axes other than pixdim's spacings, or an offset too far for ITK's single-precision check of
		/// its inverse: the image is then read without ITK, sized by niftiImageSizes, its pixels by readNiftiPixels,
		/// placed by niftiPlacement.
		bool readWithoutItk = false;
		/// dim[0..7], the rank and the sizes.
		std::array<int, 8> dim{};
		/// pixdim[1..3] as the library keeps them: 0 (and what is not above 0 beyond the rank) as 1.
		Eigen::Vector3d spacings = Eigen::Vector3d::Ones();
		/// Millimetres per unit of length by xyzt_units: 1000 for metres, 1e-3 for microns, 1 for millimetres and
		/// where the unit is not known.
		double millimetresPerUnit = 1.0;
		/// Whether the planes are a symmetric matrix (intent 1005), the lower triangle row by row, which ITK gives as the
		/// upper triangle row by row.
		bool symmetricMatrix = false;
		/// The planes of the pixel block (a vector's dim[5]) in the order ITK gives them as the components of a pixel.
		std::vector<int> componentPlanes = {0};
		/// What the header says against itself and is read past (a bitpix that is not its datatype's), for a warning
		/// once the image is read.
		std::vector<std::string> notes;
	};

	/// The NIfTI-1 header of `path` (plain, or gzip-compressed when the name ends in ".gz", as the NIfTI library
	/// opens it) with its byte order told and its fields checked as the library does. Throws std::runtime_error
	/// with the reason for headers ITK would misread or refuse late, or that would make the library print its own
	/// lines: a header cut short, a magic of another version than the header's size, a rank (dim[0]) outside 1 to
	/// 7, sizes below 1 (which the library reads as 1), a datatype that names no pixel type, a vox_offset inside the
	/// header (the library reads from byte 348 then), absurd or non-finite placement fields, an sform ITK cannot
	/// take without a qform beside it, several components per pixel with intensity scaling, pixels in a separate
	/// file, the ASCII and NIfTI-2 forms, gzip data that fail their check, frame times beyond frameTimeProblem's
	/// rule, a negative time step or one of 0 beside a toffset, an scl_inter not finite beside an scl_slope that
	/// scales. A qform and an sform that place the image differently are told of in `notes`. Nothing for a file without NIfTI-1's magic (ITK then says it is none).
	std::optional<NiftiHeader> readNiftiHeader(const std::string& path);

	/// Where the header places the three axes of space (a one-slice volume for a header of fewer), as ITK's reader
	/// places those of a 3-D file: by the qform where qform_code is above 0, else by the sform where sform_code is,
	/// turned into LPS, else by the spacings alone along LPS's axes; in millimetres. An sform ITK refuses
	/// (`readWithoutItk`) gives the spacings too, as the lengths of its axes.
	AxesPlacement niftiPlacement(const NiftiHeader& header);
	/// The sizes of the image's axes as ITK's reader gives them: dim[1..] without the axis of a vector's components
	/// (dim[5]), those of size 1 after the third left out.
	std::vector<uint64_t> niftiImageSizes(const NiftiHeader& header);

	/// Whether ITK would change the values as it reads them, so that readNiftiPixels reads them instead: its NIfTI
	/// library sets floating-point numbers (float32, float64) that are not finite to 0, and ITK scales where the
	/// file does not ask for it (and in single precision where it does).
	bool itkChangesValues(const NiftiHeader& header);
	/// Whether the image keeps the stored values of a scaled file, with its scaling as the image's intensity mapping
	/// (scale 1 / scl_slope, shift −scl_inter): integers of 8 to 32 bits, one a voxel, whose slope is a power of two
	/// (1 among them), so that the mapping gives each value exactly as the file means it.
	bool niftiKeepsScaling(const NiftiHeader& header);
	/// The pixel type of the values the file means: the stored type (also where niftiKeepsScaling), or, scaled,
	/// float where float holds the scaled value (stored · slope + intercept, in double) of every value of the stored
	/// type exactly, else double. Nothing for a stored type no image keeps (64-bit integers unscaled).
	std::optional<PixelType> niftiPixelType(const NiftiHeader& header);
	/// The stored type of a file whose scaled values niftiPixelType gives in float or double, as no intensity mapping
	/// gives them exactly; nothing for others and for 64-bit integers, which no image keeps.
	std::optional<PixelType> niftiScaledStoredType(const NiftiHeader& header);
	/// Reads the pixel block of a NIfTI file as the file means it, NaN and infinities included, into `out` as
	/// values of niftiPixelType: its planes interleaved into the components of each pixel, as ITK gives them, and
	/// scaled when the file asks for it and the image does not keep the scaling (niftiKeepsScaling). Throws
	/// std::runtime_error when the file is cut short. `roomBefore` bytes before `out` may be written (see
	/// inflatePixels): where they take the header, a gzip file's stream is inflated whole at once and counted, and
	/// what checkPixelCounts would give back of it is returned; nothing where the block was read otherwise, to be
	/// counted still.
	std::optional<std::vector<std::string>> readNiftiPixels(const NiftiHeader& header, void* out, size_t roomBefore = 0);

	/// Where the stream of a source begins: after the lines its reader skips (its byte skip not counted).
	uint64_t streamStart(const PixelSource& s);
	/// A source as messages name it: "the file" for the header's own, else "the data file 'x.raw'".
	std::string sourceName(const PixelSource& s, const std::string& headerPath);

	/// A field's line in a NRRD header: its number (the magic's is 1) and its text, for messages.
	struct NrrdFieldLine
	{
		int number = 0;
		std::string text;
	};

	/// What a NRRD header says about its pixels.
	struct NrrdHeader
	{
		/// One per data file (or the header file itself).
		std::vector<PixelSource> sources;
		/// The pixel bytes of all sources by the header's sizes and type, when it gives a size for each of its
		/// dimensions and a type of known size.
		std::optional<uint64_t> pixelBytes;
		/// Every field of the header as written (its value without the blanks that lead it), by its name in lower
		/// case without blanks ("spacedirections"), as the NRRD library matches them; key/value pairs are no fields.
		std::map<std::string, std::string> fields;
		/// The line each field was given on, by the same names.
		std::map<std::string, NrrdFieldLine> lines;
	};

	/// The data sources and sizes of a NRRD header, split into lines and fields as the NRRD library reads them.
	/// Throws std::runtime_error with the reason for headers it would mishandle: NUL bytes, lines and paths too long
	/// for its error messages, sizes not written in digits alone or out of the range an image axis takes (ITK hands
	/// them on in 32 bits, while the library allocates by its own 64-bit ones), data files named by a pattern or
	/// read from standard input, empty names in a list of data files, data files that are not readable files, an
	/// encoding it cannot read, a header beyond 1 MiB, a line that is no field or names none the format knows (the
	/// field and its value are checked by checkNrrdFields).
	NrrdHeader readNrrdHeader(const std::string& path);

	/// The most pixel bytes the sources can give, the bytes they skip not counted: bounds what a header may ask for before anything is allocated.
	uint64_t maxPixelBytes(const std::vector<PixelSource>& sources);

	/// Reads what each source of binary pixels holds, the way its reader will, and throws std::runtime_error when
	/// one holds fewer than `bytesPerSource` pixel bytes ("the file is cut short: 1048576 bytes of pixel data
	/// expected, 333928 found"), when its gzip stream ends before its trailer does, when its gzip data are corrupt,
	/// or when data the header says are gzip are not. Text sources are counted by their reader. What the sources hold
	/// beyond their pixels, which no reader reads, is given back, a line for each ("the file holds 4771 bytes of
	/// pixel data, 163 more than the header declares (4608); they are not read"), for the caller to warn of.
	std::vector<std::string> checkPixelCounts(const std::vector<PixelSource>& sources, uint64_t bytesPerSource,
	                                          const std::string& headerPath);
	/// The fast road of a gzip source whose stream holds its byte skip, then exactly `size` pixel bytes: the whole
	/// stream inflated at once, its skipped bytes into the `roomBefore` bytes before `out` (at least the skip), the
	/// pixels into `out`, every member checked (CRC-32 and length). What checkPixelCounts gives back of such a
	/// source (data after the last member); nothing where the stream is not so or cannot be inflated whole, for the
	/// caller to read and count it as the streaming readers do, which say what is wrong.
	std::optional<std::vector<std::string>> inflatePixels(const PixelSource& s, uint8_t* out, uint64_t size, size_t roomBefore,
	                                                      const std::string& headerPath);
	/// Throws std::runtime_error when a source of text pixels holds a value longer than the NRRD reader can take:
	/// its buffer for one, and its error message quoting one it cannot parse, would overrun.
	void checkTextValues(const std::vector<PixelSource>& sources, const std::string& headerPath);
} // namespace Quorvane::ImageIo
