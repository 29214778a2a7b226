#pragma once

#include "host/imaging/DeviceStrategy.h"
#include "host/imaging/ImageDescriptor.h"
#include "host/imaging/PaddingMode.h"
#include "ml/components/PaddingDoneDataComponent.h"
#include "ml/data/RegionOfInterest.h"

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImage;
}

namespace Quorvane::ML::Patching
{
	// Cropping, padding and cutting of one frame: the kernels that operations, samplers and the model driver share.
	// A new frame keeps the stored values, spacing and modality of its source, and its matrix puts every voxel where
	// it lay in the source.

	/// The placement of a grid whose pixel (0, 0, 0) lies at pixel `origin` of the frame.
	Eigen::Matrix4d placedMatrix(const ImageDescriptorWorld& frame, const Eigen::Vector3i& origin, const ImageDescriptor& grid);

	/// Resolves a box against a frame's dimensions: a negative offset counts from the end of its axis, a size of -1 reaches
	/// to the end. Why the box does not fit the frame, or nothing.
	std::string resolveBox(const Eigen::Vector3i& dimensions, const Eigen::Vector3i& size, const Eigen::Vector3i& offset,
	                       Eigen::Vector3i& resolvedSize, Eigen::Vector3i& resolvedOffset);

	/// The box [offset, offset + size) of a frame, which it must lie in, by the image-math crop kernel; on the GPU
	/// for device GPU when a context is current (the cut-out then lives there), except for cut-outs of one
	/// dimension. The cut-out has no mask.
	std::shared_ptr<SharedImage> cropFrame(const SharedImage& frame, const Eigen::Vector3i& size, const Eigen::Vector3i& offset,
	                                       ImageMath::DeviceStrategy device);
	/// The regions cut out of one frame, in their order. On the CPU the patches are cut side by side, one thread per
	/// patch; on the GPU one after the other on the calling thread, which holds the context. Throws
	/// ImageSamplersException for a region that does not lie inside the frame.
	std::vector<std::shared_ptr<SharedImage>> cropRegions(const SharedImage& frame, const std::vector<RegionOfInterest>& regions,
	                                                      ImageMath::DeviceStrategy device);

	/// The frame with `amounts` voxels added before and after each axis (negative: removed), margins filled by the
	/// mode (Zero: the constant, truncated to the pixel type, or 0). With device GPU the frame is made on the GPU by
	/// image-math block copies (the same pixels), unless it comes out one-dimensional. Null when the amounts leave
	/// no voxel.
	std::shared_ptr<SharedImage> padFrame(const SharedImage& frame, const PaddingDoneInfo::PadSize& amounts, PaddingMode mode,
	                                      std::optional<double> constant, ImageMath::DeviceStrategy device);
	/// Amounts (before, after) per axis that bring the dimensions to the target, centred: half the difference, rounded
	/// toward zero, before; the odd voxel after.
	PaddingDoneInfo::PadSize amountsToTarget(const Eigen::Vector3i& dimensions, const Eigen::Vector3i& target);

	/// A patch of `size` voxels whose first voxel is voxel `origin` of the frame; parts outside the frame are filled by
	/// the padding mode. The frame itself when the patch is the whole frame. Null when the patch and the frame do not
	/// overlap. On the CPU, by all threads: its callers cut one patch at a time.
	std::shared_ptr<SharedImage> cutPatch(const std::shared_ptr<SharedImage>& frame, const Eigen::Vector3i& origin,
	                                      const Eigen::Vector3i& size, PaddingMode mode);
} // namespace Quorvane::ML::Patching
