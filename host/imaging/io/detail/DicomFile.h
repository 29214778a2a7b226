#pragma once

// A DICOM file as the DICOM reader reads it, before its images are built: how its pixels are stored, where each frame
// lies and how its values map to intensities. Only for the DICOM reader (Dicom.cpp and detail/Dicom*).

#include "host/imaging/Data.h"
#include "host/imaging/PixelType.h"
#include "host/imaging/io/FilesRead.h"
#include "host/imaging/io/detail/DicomLoading.h"

#include <Eigen/Core>

#include <fmt/core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class DcmFileFormat;

namespace Quorvane::ImageIo
{
	class Jpeg2000Frames;
}

namespace Quorvane::DicomReader
{
	/// How the pixels of a file are stored.
	struct PixelFormat
	{
		int rows = 0;
		int columns = 0;
		int samples = 1;
		int bitsAllocated = 0;
		int bitsStored = 0;
		/// The bits below the stored ones (HighBit + 1 - BitsStored): stored bits need not start at bit 0.
		int shift = 0;
		bool isSigned = false;
		bool planar = false;
		std::string photometric;
		/// Luminance and chrominance (YBR_FULL), given as RGB.
		bool ybr = false;
		/// YBR_FULL_422 as stored uncompressed: each pair of pixels of a row holds two luminances, then the
		/// chrominances they share (two samples a pixel).
		bool sharedChroma = false;

		bool operator==(const PixelFormat& o) const
		{
			return rows == o.rows && columns == o.columns && samples == o.samples && bitsAllocated == o.bitsAllocated &&
			       bitsStored == o.bitsStored && shift == o.shift && isSigned == o.isSigned && planar == o.planar &&
			       photometric == o.photometric;
		}
		/// The samples of a frame as the image holds them.
		uint64_t elementsPerFrame() const { return uint64_t(rows) * uint64_t(columns) * uint64_t(samples); }
		/// The samples of a pixel as the pixel data hold them.
		int storedSamples() const { return sharedChroma ? 2 : samples; }
		/// The samples of a frame as the pixel data hold them.
		uint64_t storedPerFrame() const { return uint64_t(rows) * uint64_t(columns) * uint64_t(storedSamples()); }
		/// What the attributes declare, as messages name it.
		std::string declared(int frames) const
		{
			return fmt::format("{} rows, {} columns, {} sample{} of {} bit{} and {} frame{}", rows, columns, samples,
			                   samples == 1 ? "" : "s", bitsAllocated, bitsAllocated == 1 ? "" : "s", frames, frames == 1 ? "" : "s");
		}
		PixelType pixelType() const
		{
			if (bitsAllocated == 8)
				return isSigned ? PixelType::Byte : PixelType::UByte;
			if (bitsAllocated == 16)
				return isSigned ? PixelType::Short : PixelType::UShort;
			return isSigned ? PixelType::Int : PixelType::UInt;
		}
		/// The type of rescaled intensities: float holds every 8- and 16-bit value exactly, double every 32-bit one.
		PixelType rescaledPixelType() const { return bitsAllocated == 32 ? PixelType::Double : PixelType::Float; }
	};

	/// Where one frame lies and how its values map to intensities.
	struct FrameGeometry
	{
		std::optional<Eigen::Vector3d> position;
		std::optional<std::pair<Eigen::Vector3d, Eigen::Vector3d>> orientation; ///< row direction, column direction
		Eigen::Vector2d spacing = Eigen::Vector2d::Ones();                      ///< along x (columns), along y (rows)
		double slope = 1.0;
		double intercept = 0.0;
	};

	struct DicomFile;

	/// One 2-D frame waiting to be placed into an image.
	struct Slice
	{
		/// The file that holds it, and its frame there (from 0).
		const DicomFile* source = nullptr;
		int index = 0;
		FrameGeometry geometry;
		/// The file it comes from, which messages name.
		std::string file;
		/// Its frame in a multi-frame file (from 1); 0 for a single-frame file.
		int frame = 0;
	};

	/// A loaded file with what is needed to build its images.
	struct DicomFile
	{
		std::string path;
		/// The file as it was before its first byte was read: DCMTK reads values from it until its frames are decoded.
		ImageIo::FilesRead read;
		std::unique_ptr<DcmFileFormat> file;
		PixelFormat format;
		int frames = 1;
		std::string seriesUid;
		std::string seriesDescription;
		Data::Modality modality = Data::NA;
		std::optional<double> sliceSpacing;  ///< SpacingBetweenSlices, else SliceThickness
		std::string sliceSpacingSource;      ///< the attribute that gave it
		std::vector<FrameGeometry> geometry; ///< one per frame
		bool perFramePositions = false;      ///< frames placed one by one (functional groups or grid offsets)
		/// DCMTK gives 32-bit values as two 16-bit words in host order: the high word first where the file's bytes are
		/// big endian.
		bool highWordFirst = false;
		/// The pixel data unpacked from one bit a sample: the frames are taken from there where it is not empty.
		std::vector<uint8_t> decoded;
		/// JPEG 2000 frames, decoded here one at a time as each is put into place (from the fragments `file` holds).
		std::shared_ptr<const ImageIo::Jpeg2000Frames> jpeg2000;
		std::vector<double> frameTimes; ///< in seconds, where the file gives when its frames were taken
		std::vector<int> segments;      ///< the segment of each frame of a segmentation (ReferencedSegmentNumber)

		DicomFile();
		~DicomFile();
		DicomFile(DicomFile&&) noexcept;
		DicomFile& operator=(DicomFile&&) noexcept;
	};

	/// A file on its way to be read: recorded as it was before its first byte was read, opened, and (walkElements)
	/// our own pass over its elements made; what needs nothing of DCMTK's dictionary, which the files of a folder go
	/// through while it is loaded.
	struct OpenedDicomFile
	{
		std::string path;
		ImageIo::FilesRead read;
		OpenedFile opened;
	};

	/// The file recorded and opened, once for all its reading. Throws DicomError naming why where it is no regular
	/// file or cannot be opened (ImageIo::FileChanged where it changed meanwhile).
	OpenedDicomFile openFile(const std::string& path);

	/// The file read and checked, its compressed pixel data decoded (JPEG 2000 only told apart and checked), with what
	/// its images need; uncompressed pixel data and JPEG 2000 frames stay in the file until their frames are decoded
	/// into place. `identity`, when given, is set from what was read of the file, also when it fails. Throws
	/// DicomError (NotDicom, NoImage) with why it cannot be read.
	DicomFile readFile(OpenedDicomFile file, FileIdentity* identity = nullptr);
	/// readFile of a file opened and walked here.
	DicomFile readFile(const std::string& path, FileIdentity* identity = nullptr);

	/// Throws ImageIo::FileChanged, naming the file, where it changed since readFile began to read it: what was read
	/// of it, and every reason it gave for a failure, is no file's. Called once its frames are decoded, and before a
	/// failure of its reading is told.
	void checkUnchanged(const DicomFile& f);
	/// The same of the files of a read, the file named `path`.
	void checkUnchanged(const ImageIo::FilesRead& read, const std::string& path);

	/// The frames of a file, each as a slice.
	std::vector<Slice> slicesOf(const DicomFile& f);
} // namespace Quorvane::DicomReader
