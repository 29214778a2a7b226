#pragma once

#include "host/imaging/PixelType.h"
#include "host/imaging/io/ImageSizes.h"

#include <memory>
#include <optional>
#include <string>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;

	/// MetaImage files: a text header ("Key = Value" lines) with the pixels either in a raw file beside it
	/// (".mhd", named by ElementDataFile) or right after the header (".mha", ElementDataFile = LOCAL).
	///
	/// Geometry: a MetaImage places the centre of its first pixel at Offset, its axes along the columns of
	/// TransformMatrix (listed axis by axis) and its pixels ElementSpacing apart. Our image coordinates are
	/// centred on the extent instead, so Offset = t − A·c and back t = Offset + A·c, with A and t the linear part
	/// and translation of the image-to-world matrix and c the half extent between first and last pixel centre.
	/// TransformMatrix is a rotation (within ImageIo::RotationTolerance): one that is none, sheared or with axes not
	/// of unit length, is refused. Writing, the lengths of an image's axes go into ElementSpacing and a sheared
	/// direction becomes its nearest rotation, with a warning: nothing the reader refuses is written.
	///
	/// Pixel data may be one zlib stream (CompressedData = True): its length is CompressedDataSize, or else the
	/// rest of the data; a stream that inflates to fewer bytes than the image needs is refused. Pixel data longer
	/// than the image needs (plain, or inflating to more) and data after the end of the stream are not read, and a
	/// warning names them, as the NIfTI and NRRD readers do. Written compressed, the data file of an ".mhd" is
	/// "name.zraw"; an ".mha" is written as it is compressed, its CompressedDataSize filled in afterwards into room
	/// the header kept for it (the number padded with spaces).
	///
	/// Intensity shift and scale have no place in the format, so an image that has them is written as its real
	/// values (stored / scale − shift) in a pixel type that holds them exactly (ImageIo::realValueType): whole values
	/// in the narrowest integer type that holds every one of them, others in float when they all are floats, else in
	/// double; the frames of a set all in one type. It reads back with shift 0 and scale 1 and the same values. A set
	/// with several frames is written one file per frame ("name_0.mhd", "name_1.mhd", ...); a single frame goes to the
	/// path as given.
	/// Failures (unreadable or malformed headers, unsupported features, short data) log an error under
	/// "Imaging.MetaImage" and return null or false; the message is also handed out through `error`.
	class MetaImage
	{
	public:
		static std::unique_ptr<SharedImage> loadImage(const std::string& path, std::string* error = nullptr);
		/// The image as a set of one frame.
		static std::unique_ptr<SharedImageSet> load(const std::string& path, std::string* error = nullptr);
		/// The sizes of the image load() gives, from the header alone (its data file is not opened); nothing for a
		/// header load() refuses, which it then names.
		static std::optional<ImageSizes> headerSizes(const std::string& path);

		enum class Compression
		{
			None,
			Zlib
		};
		static bool saveImage(const SharedImage& image, const std::string& path, std::string* error = nullptr,
		                      Compression compression = Compression::None);
		static bool save(const SharedImageSet& set, const std::string& path, std::string* error = nullptr,
		                 Compression compression = Compression::None);
		/// Where frame i of a set of n frames is written for the given path.
		static std::string framePath(const std::string& path, int i, int n);

	private:
		/// saveImage with its real values (where it has a mapping) in `realType`.
		static bool saveFrame(const SharedImage& image, const std::string& path, std::string* error, Compression compression,
		                      std::optional<PixelType> realType);
	};
} // namespace Quorvane
