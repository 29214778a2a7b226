#pragma once

#include "host/imaging/ImageDescriptor.h"
#include "host/imaging/MemImage.h"

#include <Eigen/Core>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	namespace ImageIo
	{
		/// Bytes of the pixel buffer of a descriptor read from a file, or nothing when the descriptor is invalid
		/// or its size product overflows 64 bits. Readers compare this with what the file holds before allocating.
		inline std::optional<uint64_t> checkedByteSize(const ImageDescriptor& d)
		{
			if (!d.isValid())
				return std::nullopt;
			uint64_t n = d.typeSize();
			for (int f : {d.width, d.height, d.slices, d.channels})
			{
				if (n > UINT64_MAX / uint64_t(f))
					return std::nullopt;
				n *= uint64_t(f);
			}
			return n;
		}

		/// The image-to-world matrix of a grid as files describe it (ITK's convention): the centre of the first
		/// pixel at `origin`, the axes along the columns of `direction`. Our image coordinates are centred on the
		/// extent, so the translation is origin + direction · c, with c the half extent between first and last
		/// pixel centre.
		Eigen::Matrix4d matrixToWorldFromOrigin(const Eigen::Matrix3d& direction, const Eigen::Vector3d& origin, const ImageDescriptor& d);
		/// The world position of the first pixel centre of an image placed by the matrix: the inverse of the above.
		Eigen::Vector3d originOf(const Eigen::Matrix4d& toWorld, const ImageDescriptor& d);
		/// Whether an image lies in the plane z = 0 of unit spacing, its axes x and y in it: a single slice that can be
		/// written as a 2-D image without losing its placement.
		bool isPlanar(const Eigen::Matrix4d& toWorld, const ImageDescriptor& d);
		/// Why an image-to-world matrix read from a file cannot place an image (singular, not finite), or nothing;
		/// `directionName` names the direction as the format does.
		std::optional<std::string> placementProblem(const Eigen::Matrix4d& toWorld, const std::string& directionName);

		/// Reverses the byte order of each of `elements` values of `elementSize` bytes, in place.
		void swapBytes(void* data, uint64_t elements, size_t elementSize);

		/// The magnitudes that image files keep in what places an image in space and time (NIfTI holds them in single
		/// precision, ITK's NRRD reader squares spacings): 0, or from 1e-15 to 1e15. No image lies farther, and
		/// values beyond overflow the products made of them.
		constexpr double MinPlacementMagnitude = 1e-15;
		constexpr double MaxPlacementMagnitude = 1e15;
		/// Whether a value lies in that range, 0 included.
		bool keptPlacementValue(double value);
		/// A number for a message, with the digits that read back to it ("1000000000000000.5", not "1e+15"); a value
		/// that a float holds exactly has the float's digits, which read back to what a single-precision header keeps
		/// ("1e-20", not its double's "9.999999682655225e-21").
		std::string numberText(double value);
		/// Why the spacings of the first `axes` axes cannot place pixels: one that is not a positive finite number. Nothing
		/// when they can.
		std::optional<std::string> spacingProblem(const Eigen::Vector3d& spacing, int axes = 3);
		/// Why a file of the format (`format` names it: "NIfTI") cannot keep a grid whose first `axes` axes have these
		/// spacings and this origin, the first pixel centre: spacings beyond keptPlacementValue's range, origins
		/// beyond its largest magnitude (an origin may be as small as it is, as rounding leaves them). Readers refuse
		/// what it names, and writers before they write, so that what is written reads back. Nothing when it keeps it.
		std::optional<std::string> gridProblem(const Eigen::Vector3d& spacing, const Eigen::Vector3d& origin, const std::string& format,
		                                       int axes = 3);

		/// The rotation nearest to a direction matrix (its axes made of unit length, then perpendicular; a mirror
		/// stays) and how far an entry moves to reach it: what a format placing images by a rotation alone keeps.
		struct NearestRotation
		{
			Eigen::Matrix3d rotation;
			double moved = 0.0;
		};
		NearestRotation nearestRotation(const Eigen::Matrix3d& direction);
		/// A direction that moves by no more than this to its nearest rotation is one, within the digits files keep.
		constexpr double RotationTolerance = 1e-3;
		/// What a writer warns of when the file at `path` keeps only the nearest rotation of a direction that moves by
		/// `moved`: "'x.nii' keeps the image's axes only as a rotation: NIfTI holds no sheared or scaled directions (the
		/// direction moves by up to 0.0498)".
		std::string rotationOnlyWarning(const std::string& path, const std::string& format, double moved);
		/// The rows of the symmetric matrix the set's channels are (its ChannelKindComponent, where its frames'
		/// channels fit it), of at least 2; nothing for a set without such a kind.
		std::optional<int> symmetricMatrixRows(const SharedImageSet& set);
		/// What a writer says of a set whose channels are a kind (ChannelKindComponent) the file cannot name, and `why`:
		/// "'x.mha' keeps the 6 channels of each pixel in their order, but not that they are a symmetric matrix:
		/// MetaImage names no kind of channels" (the file's own name, wherever it is staged).
		std::string channelKindNotKept(const SharedImageSet& set, const std::string& path, const std::string& why);

		/// The formats whose header names the file that holds its pixels, on a line of its text.
		enum class DataFileHeader
		{
			MetaImage, ///< ".mhd": "ElementDataFile = NAME"
			Nrrd,      ///< ".nhdr": "data file: NAME"
		};
		/// Why a header of the format cannot name one of the data files (beside it) so that the file reads back,
		/// by our readers, ITK's and the formats' own libraries: a line break ends the header's line; a blank or tab at
		/// its start is dropped; a '%' reads as a pattern of numbered files and "LIST" at its start as a list of files;
		/// a MetaImage reader takes an '=' or ':' at its start for the separator before it, and a NRRD reader a ':' as
		/// the second character for a drive letter. Said as "its header cannot name its data file 'NAME' so that it
		/// reads back (WHY); write it as .mha, which holds the pixels in the same file" (.nrrd for NRRD); nothing when
		/// it can. Writers refuse such a name before they write, and callers before the work.
		std::optional<std::string> dataFileProblem(const std::vector<std::string>& dataFiles, DataFileHeader header);

		/// What readers warn of when `which` ("the file", "the data file 'x.raw'") holds pixel bytes they do not read:
		/// `found` bytes of pixel data where the header declares `declared` (plain, or what compressed data inflate
		/// to), or `after` bytes after the end of its compressed data (`compression`: "gzip", "zlib"). Gzip tells of
		/// data after its last member so; such bytes often mean a header that declares less than was written.
		std::string pixelDataBeyond(const std::string& which, uint64_t found, uint64_t declared);
		std::string dataAfterCompressed(const std::string& which, uint64_t after, const std::string& compression);

		/// The pixel type in which frames (a set's, or one image) hold their real values (stored / scale − shift) exactly,
		/// as formats without an intensity mapping store them: whole values in the narrowest integer type that holds
		/// every value of the frames, other values in float when each of them is a float, else in double; one type for
		/// all the frames. Nothing when every frame holds its values already.
		std::optional<PixelType> realValueType(const std::vector<const MemImage*>& frames);
		/// The frame's real values in `type` (realValueType of its frames), converted row by row; null when the pixels
		/// already are the values.
		std::unique_ptr<MemImage> withRealValues(const MemImage& mem, PixelType type);
		/// withRealValues of an image alone, in its own realValueType.
		std::unique_ptr<MemImage> withRealValues(const MemImage& mem);

		/// Frames that hold their values (a set's, or one image), as stored values of `stored` under a scaling that
		/// gives each value as stored · slope + intercept in double (NIfTI's), converted row by row; nothing where a frame
		/// has a mapping or a value is none of those of `stored`.
		std::optional<std::vector<std::unique_ptr<MemImage>>> storedUnderScaling(const std::vector<const MemImage*>& frames,
		                                                                         PixelType stored, double slope, double intercept);

		/// A mapping that makes whole numbers of integers: value = stored · factor − offset, the factor a whole power of
		/// two (its sign either), the offset whole.
		struct WholeValueMapping
		{
			int64_t factor = 1;
			int64_t offset = 0;
		};
		/// The descriptor's mapping as such, where its pixel type is an integer type and its mapping makes whole
		/// numbers of them (so that dividing by its scale is exact); nothing else.
		std::optional<WholeValueMapping> wholeValueMapping(const ImageDescriptor& d);

		/// What a reader found of a frame's stored values as it wrote them, so that holdValuesInPlace need not look
		/// at them again.
		struct StoredValues
		{
			double lo = std::numeric_limits<double>::infinity();
			double hi = -std::numeric_limits<double>::infinity();
			/// The frame holds stored · factor − offset of each stored value (its wholeValueMapping, of a factor of 1
			/// or −1), in the bits of its stored type: its values, written ahead of the type that holds them all.
			bool valuesWritten = false;

			void add(const StoredValues& o)
			{
				lo = std::min(lo, o.lo);
				hi = std::max(hi, o.hi);
			}
		};

		/// Frames of one pixel type and intensity mapping whose mapping makes whole numbers of integers (value = stored
		/// · n − shift, n a whole power of two, the shift whole) hold their values in place of the stored ones where an
		/// integer type of the stored type's size holds all of them (12-bit CT stored unsigned with shift 1024 in signed
		/// 16 bits): the buffers stay, each frame is taken over by an image of that type without a mapping, and no value
		/// changes. Frames of several kinds, or whose values need their mapping, stay as they are.
		void holdValuesInPlace(std::vector<std::unique_ptr<MemImage>>& frames);
		/// The same, of frames whose stored values a reader found as it wrote them (`found`, one for each frame): their
		/// range is not looked for again, and frames it wrote the values of take their type at once, or are given back
		/// their stored values where those stay.
		void holdValuesInPlace(std::vector<std::unique_ptr<MemImage>>& frames, const std::vector<StoredValues>& found);
	} // namespace ImageIo
} // namespace Quorvane
