#pragma once

#include "host/imaging/io/ImageSizes.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	/// NIfTI (".nii", ".nii.gz") and NRRD (".nrrd", ".nhdr" with its data file) images, read and written through
	/// ITK's image IO straight into and out of our pixel buffers.
	///
	/// Geometry is ITK's, which is ours: the world is LPS, so the RAS placement a NIfTI file stores is turned
	/// around on the way in and out (ITK does it). The first pixel centre sits at ITK's origin, the axes along its
	/// direction columns, see ImageIo::matrixToWorldFromOrigin.
	///
	/// Images of 1 to 3 dimensions read as one frame; a fourth axis (a NIfTI time series, a 4-D NRRD) reads as
	/// frames sharing the grid, as long as it is not tilted against space, its spacing and origin (NIfTI's pixdim[4]
	/// and toffset, in seconds: NIfTI times in ms or µs are converted) placing them in time. Multi-component pixels
	/// (NIfTI vector intents, RGB, NRRD vector axes) are channels. Components of 8 to 32 bits, float and double are
	/// read; 64-bit integers, long double and complex pixels are refused, and so are non-finite or non-positive
	/// spacings, non-finite origins, spacings and origins beyond what the formats keep (ImageIo::gridProblem, which
	/// the writer holds to as well) and singular or non-finite directions. Headers are checked before ITK reads them
	/// (NRRD sizes as written: ITK hands them on in 32 bits), and the pixel bytes are counted (see
	/// detail/ItkImageHeaders.h): files cut short are refused, and what they hold beyond the pixels the header
	/// declares (longer pixel data, data after the end of their gzip members) is not read and is warned of. A NIfTI
	/// header is read as it says or refused: sizes below 1, pixels placed inside the header, a magic of another
	/// version than its size, datatypes that name no pixel type. NIfTI pixels that ITK would change are read by us as
	/// the file means them (ImageIo::readNiftiPixels): ITK's NIfTI library sets floats not finite to 0, and ITK
	/// scales by a slope of 0 or one not finite (which mean no scaling), and only ever to float.
	///
	/// Writing: a set with several frames goes into one 4-D file when its frames share descriptor and placement,
	/// and is refused otherwise; evenly spaced frame times place the fourth axis (a NIfTI file says they are
	/// seconds), and times beyond what both formats keep (see ImageIo::frameTimeProblem, which the reader holds to as
	/// well) are refused. Images with an intensity mapping are written as their real values
	/// (ImageIo::withRealValues). NIfTI holds only a rotation as direction: another one is written as the nearest
	/// rotation, with a warning. ".nii.gz" is gzip-compressed, ".nhdr" writes its pixels into "name.raw" beside it
	/// ("name.raw.gz" when compressed). Compressed files go through Deflate::compress (the whole ".nii.gz", NRRD's
	/// pixels): inflated, they hold the bytes ITK writes plain.
	/// Failures log an error under "Imaging.ItkImageFile" and return null or false; the message is also handed out
	/// through `error`.
	class ItkImageFile
	{
	public:
		enum class Format
		{
			Nifti,
			Nrrd
		};
		/// The file extensions of a format, the one written by default first.
		static std::vector<std::string> extensions(Format format);
		/// The format's name in messages ("NIfTI", "NRRD").
		static std::string name(Format format);

		static std::unique_ptr<SharedImageSet> load(const std::string& path, Format format, std::string* error = nullptr);
		/// The sizes of the image set load() gives of the file, from our own pass over its header alone (the one load()
		/// makes before ITK reads it): no pixel is read. Nothing for a header that pass refuses or does not take (no
		/// NIfTI-1 magic), for more than four axes, and for what is no regular file: load() says why.
		static std::optional<ImageSizes> headerSizes(const std::string& path, Format format);
		/// Why a set of the sizes cannot be written in the format: NIfTI-1 holds at most 32767 pixels along each axis,
		/// frames among them ("NIfTI-1 holds at most 32767 ... write it as NRRD, MetaImage or .qvx, which hold more");
		/// nothing when it can.
		static std::optional<std::string> saveProblem(const ImageSizes& sizes, Format format);
		/// saveProblem() of the set's sizes, which save() refuses before anything else.
		static std::optional<std::string> saveProblem(const SharedImageSet& set, Format format);
		/// `compress` writes NRRD pixel data gzip-compressed (".nhdr": into "name.raw.gz"); NIfTI's ".nii.gz" always is.
		static bool save(const SharedImageSet& set, const std::string& path, Format format, std::string* error = nullptr,
		                 bool compress = false);
	};
} // namespace Quorvane
