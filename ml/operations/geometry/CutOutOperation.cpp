/*
 * Overwrites boxes of voxels with constants, directly in the frames it is given, and returns the
 * same set. Parameters are checked first, then voxelBoxes turns the lengths into clipped voxel
 * boxes for each frame with the help of toVoxels, and only then does the filling start, so an
 * error in the parameters or units leaves the pixels as they were.
 */
#include "ml/operations/geometry/CutOutOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quorvane::ML
{
	CutOutOperation::CutOutOperation(const std::vector<Eigen::Vector3d>& sizes, const std::vector<Eigen::Vector3d>& offsets,
	                                 std::vector<float> fillValues, ParamUnit sizeUnits, ParamUnit offsetUnits)
	    : Operation("CutOutOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_size = sizes;
		p_offset = offsets;
		p_fillValue = std::move(fillValues);
		p_sizeUnits = sizeUnits;
		p_offsetUnits = offsetUnits;
	}

	// Converts axis by axis and drops the fraction: 7 mm at 2 mm spacing is 3.5 and gives 3
	// voxels, and a fraction of 0.25 on 10 voxels is 2.5 and gives 2. The text in unsupported lets
	// sizes and offsets fail with their own message.
	Eigen::Vector3i CutOutOperation::toVoxels(const Eigen::Vector3d& value, ParamUnit unit, const ImageDescriptor& image,
	                                          const char* unsupported) const
	{
		Eigen::Vector3i voxels;
		for (int k = 0; k < 3; ++k)
		{
			double v;
			switch (unit)
			{
			case ParamUnit::MM:
				v = (1.0 / image.spacing[k]) * value[k];
				break;
			case ParamUnit::Fraction:
				v = value[k] * image.dimensions()[k];
				break;
			case ParamUnit::Voxel:
				v = value[k];
				break;
			default:
				throwOperationError(unsupported);
			}
			// Lengths far beyond any image are clipped later; they must not overflow on the way.
			voxels[k] = static_cast<int>(std::min(std::trunc(v), double(std::numeric_limits<int>::max())));
		}
		return voxels;
	}

	// Needs one offset per size, since both lists are read with the same index; processImages
	// checks this before calling.
	std::vector<std::pair<Eigen::Vector3i, Eigen::Vector3i>> CutOutOperation::voxelBoxes(const ImageDescriptor& image) const
	{
		const auto& sizes = p_size.value();
		const auto& offsets = p_offset.value();
		std::vector<Eigen::Vector3i> s, o;
		for (const auto& size : sizes)
			s.push_back(toVoxels(size, p_sizeUnits.value(), image, "Cutout size units not supported"));
		for (const auto& offset : offsets)
			o.push_back(toVoxels(offset, p_offsetUnits.value(), image, "Cutout offset units not supported"));

		int smallest = std::numeric_limits<int>::max();
		for (const auto& v : s)
			smallest = std::min(smallest, v.minCoeff());
		// One short side in any box is enough to warn, but only sides below one voxel change: (3,
		// 0, 5) becomes (3, 1, 5).
		if (smallest < 1)
		{
			warnOperationUnexpectedBehaviour("cutout size too small. Increasing to at least one voxel.");
			for (auto& v : s)
				v = v.cwiseMax(1);
		}
		const Eigen::Vector3i dims = image.dimensions();
		bool beyond = false;
		// Offset and size can each be close to the largest int, so the sum is taken in 64 bits.
		for (size_t j = 0; j < s.size(); ++j)
			beyond = beyond || ((o[j].cast<int64_t>() + s[j].cast<int64_t>()).array() > dims.cast<int64_t>().array()).any();
		if (beyond)
			warnOperationUnexpectedBehaviour("offset + cutout size exceeds image dimension. Clipping size to image extent.");

		std::vector<std::pair<Eigen::Vector3i, Eigen::Vector3i>> boxes;
		for (size_t j = 0; j < s.size(); ++j)
		{
			Eigen::Vector3i offset = o[j], size = s[j];
			if (image.dimension() == 2)
			{
				offset.z() = 0;
				size.z() = 1;
			}
			// A box that starts beyond the image keeps nothing of it.
			for (int k = 0; k < 3; ++k)
			{
				// With 100 voxels, offset 90 and size 20 leave size 10; offset 120 is pulled back
				// to 100 and leaves size 0, which processImages skips.
				offset[k] = std::min(offset[k], dims[k]);
				size[k] = std::min(size[k], dims[k] - offset[k]);
			}
			boxes.emplace_back(offset, size);
		}
		return boxes;
	}

	std::shared_ptr<SharedImageSet> CutOutOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (!images)
			return nullptr;
		const auto& sizes = p_size.value();
		if (sizes.empty())
			return images;
		if (sizes.size() != p_fillValue.value().size() || sizes.size() != p_offset.value().size())
			throwOperationError("number of offsets, sizes and fill values are not equal.");
		// NaN counts as negative: it has no voxel count.
		for (const auto& offset : p_offset.value())
			if (!(offset.array() >= 0.0).all())
				throwOperationError("cutout offset should be >= 0.");
		for (const auto& size : sizes)
			if (!(size.array() >= 0.0).all())
				throwOperationError("cutout size should be >= 0.");

		std::vector<std::vector<std::pair<Eigen::Vector3i, Eigen::Vector3i>>> boxes;
		for (const auto& frame : images->images())
			boxes.push_back(voxelBoxes(frame->descriptor()));

		prepareInputForDevice(*images);
		for (size_t i = 0; i < boxes.size(); ++i)
		{
			SharedImage& frame = *images->get(static_cast<int>(i));
			for (size_t j = 0; j < boxes[i].size(); ++j)
			{
				const auto& [offset, size] = boxes[i][j];
				if ((size.array() < 1).any())
					continue;
				// Boxes are filled in list order, so where two overlap the later value stays.
				ImageMath::Array<SharedImage>(frame).block(offset, size) = p_fillValue.value()[j];
			}
		}
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(CutOutOperation);
