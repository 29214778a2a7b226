#pragma once

#include "host/imaging/io/ImageSizes.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class DataList;
	class SharedImageSet;

	/// DICOM images read with DCMTK (kept out of this header).
	///
	/// Pixels: 8-, 16- or 32-bit integers (the BitsStored bits that end at HighBit, signed values sign-extended), one sample
	/// (MONOCHROME1/2) or three (RGB, either planar configuration; 8-bit YBR_FULL and YBR_FULL_422, whose pairs of
	/// pixels share their chrominance, given as RGB); uncompressed 1-bit samples (segmentations) as bytes of 0 and 1.
	/// Compressed transfer syntaxes are read when a codec is registered (RLE, JPEG, JPEG-LS) and JPEG 2000 through
	/// OpenJPEG; any other is refused with its name. JPEG and JPEG 2000 images are set against the declared rows, columns,
	/// samples and frames before they are decoded, and data the decoder warns of are refused; lossy JPEG labelled RGB that
	/// is YCbCr by its own image is read as YCbCr, with a warning. A Modality LUT Sequence is refused. Rescale slope and
	/// intercept, and an RT dose grid's DoseGridScaling after them (value = (stored · slope + intercept) · scaling), that
	/// make whole numbers give the values themselves, in the narrowest integer type no wider than the stored one that holds
	/// every value the stored bits can give (12-bit CT with intercept -1024 in signed 16 bits), or, failing that, where the
	/// slope is a power of two, in the integer type of the stored size that holds every value read; other rescales become
	/// the image's scale and shift (value = stored / scale - shift); a series whose slices disagree on them is read into
	/// float values instead (double for 32-bit pixels); colour pixels are not rescaled. Uncompressed pixel data stay in
	/// their files until each frame is decoded into its place in the volume, so that a series takes the memory of its
	/// volume and little more. Decimal strings are read whole (a comma that plainly stands for the decimal point with a
	/// warning). Attributes stored with the unknown VR (UN) are read by their dictionary VR.
	///
	/// What DCMTK would trust is checked before it reads the file, by a pass of our own over its elements: sequences
	/// nested deeper than its stack holds, and transfer syntaxes it does not know (which it reads as another), are
	/// refused, a data set in explicit VR under the implicit transfer syntax is read as written; JPEG data on which
	/// its decoder would hang and RLE segment offsets outside the segment data are refused before decoding.
	///
	/// Geometry: the centre of the first pixel lies at ImagePositionPatient, x runs along the first and y along
	/// the second direction of ImageOrientationPatient, spaced by PixelSpacing (row spacing, then column spacing);
	/// slices follow the normal x × y in ascending position and must lie evenly spaced along it, each within a
	/// hundredth of the slice spacing of its place in the stack from the first to the last. World coordinates are the
	/// patient coordinates in millimetres. A geometry or rescale attribute that is present must hold finite
	/// numbers and pixel spacings must be positive, else the file is refused; only a missing value takes its
	/// default (spacing 1, slope 1, intercept 0). A slice spacing that positions do not give comes from
	/// SpacingBetweenSlices or SliceThickness; when that is not positive, 1 mm is assumed with a warning.
	///
	/// A multi-frame file whose frames carry their own positions (per-frame functional groups, or the offsets
	/// along the normal of an RT dose grid's GridFrameOffsetVector) is one volume; one whose frames have times
	/// (FrameTime, FrameTimeVector) gives one 2-D image per frame with its time; others are one volume of their frames
	/// one after the other along the normal. A segmentation of several segments gives a volume for each segment.
	/// Failures log an error under "Imaging.Dicom" and return null (or nothing); the message is also handed out
	/// through `error`. DCMTK's own log records go to the host log under the same category, never straight to the
	/// console; its warnings of a file are said in the reader's words, or as information where nothing is wrong.
	class Dicom
	{
	public:
		/// The image set of one file.
		static std::unique_ptr<SharedImageSet> loadFile(const std::string& path, std::string* error = nullptr);
		/// The sizes of the image set loadFile() gives, from the file's attributes alone (Rows, Columns, NumberOfFrames),
		/// read by DCMTK with the pixel data left unread once our own pass over the elements let it read the file, as
		/// loadFile() reads it: where the frames are one volume whatever else the file says, as they are in a file whose
		/// frames have neither times (FrameTime, FrameTimeVector) nor functional groups of their own (places,
		/// segments). Nothing for other files, which the read alone lays out, and for those loadFile() refuses at
		/// once; nothing is logged.
		static std::optional<ImageSizes> headerSizes(const std::string& path);
		/// The images of a folder's DICOM files (those ending in ".dcm" in any letter case or carrying the DICOM
		/// signature; sub-folders are not entered), grouped by series: the single-frame slices of each series stacked
		/// into one volume, series in the order of their first file, then each multi-frame file as loadFile reads it.
		/// Passed over with a warning: files that hold no DICOM at all (empty, or neither signed nor readable as a data
		/// set), each named; DICOM objects that hold no image (structure sets, reports, presentation states, a
		/// DICOMDIR), named once with their kind; other files (but hidden ones), named once. A series that cannot be
		/// read (a file of it damaged, slices of two sizes or frames of reference, slices that do not stack) is recorded
		/// with why on the sets of the others (seriesNotRead); the folder fails when none can be read, or when a damaged
		/// file does not say its series. A folder of one series names its set after the folder; of several, each set
		/// is named by its series UID (a multi-frame file by its file name), and seriesOf() describes it.
		static std::vector<std::unique_ptr<SharedImageSet>> loadFolder(const std::string& path, std::string* error = nullptr);

		/// What loadFolder records of the series an image set was read from.
		struct Series
		{
			std::string uid;
			std::string description; ///< SeriesDescription; empty when the files hold none
			int slices = 0;          ///< single-frame files stacked, or the frames of a multi-frame file
			std::string file;        ///< the multi-frame file the series was read from; empty for a stack of files
		};
		/// The series of an image set loadFolder read; nothing for any other set.
		static std::optional<Series> seriesOf(const SharedImageSet& set);
		/// The series of the folder that loadFolder could not read beside the sets in `data`, each named as the
		/// refusal below names it, with why ("series 1.2.3 of 3 slices cannot be read: its slices differ in ...").
		static std::vector<std::string> seriesNotRead(const DataList& data);
		/// Where one image is expected: why the data read from `path` cannot be it, when they are the image sets of a
		/// DICOM folder of several series, those read and those that could not be ("'scans' holds 2 DICOM series,
		/// where one image is expected: 1: ..."), numbering each series read as convert --select counts them and
		/// saying how to give one of them; empty for anything else.
		static std::string severalSeriesRefusal(const std::string& path, const DataList& data);

		/// Whether the file carries the DICOM part-10 signature ("DICM" after the 128-byte preamble).
		static bool hasSignature(const std::string& path);
	};
} // namespace Quorvane
