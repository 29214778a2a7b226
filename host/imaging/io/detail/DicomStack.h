#pragma once

// The 2-D frames of a DICOM file or series stacked into one volume: checked to lie as one, decoded into place, and
// handed over as an image. Only for the DICOM reader (Dicom.cpp and detail/Dicom*).

#include "host/imaging/io/ImageIoUtils.h"
#include "host/imaging/io/detail/DicomFile.h"

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class MemImage;
	class SharedImage;
} // namespace Quorvane

namespace Quorvane::DicomReader
{
	/// The pixels of stacked frames and where they lie.
	struct StackedVolume
	{
		std::unique_ptr<MemImage> pixels;
		Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
		/// What decoding found of the stored values, for handOver.
		ImageIo::StoredValues found;
	};

	/// Stacks 2-D frames of one format into a volume along the normal of their orientation: checked to lie as one,
	/// its type given by their rescale, each frame decoded into its plane of a buffer allocated once. `format` gives
	/// the pixel layout; `reference` names the file or series in messages. Throws DicomError where the frames do not
	/// make one volume.
	StackedVolume stack(const DicomFile& format, std::vector<Slice> slices, const std::string& reference);

	/// The volumes handed over as the images of one set: where they share a rescale that makes whole numbers of their
	/// stored values and a type of the stored size holds them all, they hold those values in place (see
	/// ImageIo::holdValuesInPlace), by the range their decoding found.
	std::vector<std::shared_ptr<SharedImage>> handOver(std::vector<StackedVolume> volumes, Data::Modality modality);
} // namespace Quorvane::DicomReader
