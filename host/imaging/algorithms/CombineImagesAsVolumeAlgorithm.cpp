/*
 * Builds one volume from a set of 2-D frames: parameters and frames are checked first, then the
 * placement is worked out, then each frame is copied in as a plane. The placement comes from the
 * frames' own matrices if they form a regular stack, else from the first frame and the slice
 * distance. Every failed check ends the run through fail before the volume is allocated.
 */
#include "host/imaging/algorithms/CombineImagesAsVolumeAlgorithm.h"

#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/ImageProcessing.h"

#include <fmt/core.h>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <cmath>
#include <new>

namespace Quorvane
{
	namespace
	{
		const char* const kCombineImagesAsVolumeAlgorithmCategory = "CombineImagesAsVolumeAlgorithm";

		/// The world step from one frame to the next when the frames are parallel, alike and evenly spaced along
		/// their normal; zero otherwise.
		Eigen::Vector3d measuredStep(const SharedImageSet& set)
		{
			if (set.size() < 2)
				return Eigen::Vector3d::Zero();
			const Eigen::Matrix4d p0 = set.get(0)->pixelToWorldMatrix();
			const Eigen::Vector3d step = set.get(1)->pixelToWorldMatrix().block<3, 1>(0, 3) - p0.block<3, 1>(0, 3);
			const Eigen::Vector3d normal = p0.block<3, 1>(0, 2).normalized();
			// The tolerance grows with the step: a step of 3 allows a deviation of 4e-6.
			const double tolerance = 1e-6 * (1.0 + step.norm());
			// Rejects coinciding frames and steps that slant off the normal. A step against the
			// normal passes, so a stack running backwards keeps its direction.
			if (step.norm() <= tolerance || (step - step.dot(normal) * normal).norm() > tolerance)
				return Eigen::Vector3d::Zero();
			// Positions are compared with the first frame, not the previous one, so small errors
			// cannot add up: with a step of 2, frame 3 must lie 6 from frame 0.
			for (int f = 1; f < set.size(); ++f)
			{
				const Eigen::Matrix4d p = set.get(f)->pixelToWorldMatrix();
				if (!p.block<3, 2>(0, 0).isApprox(p0.block<3, 2>(0, 0), 1e-9) ||
				    (p.block<3, 1>(0, 3) - p0.block<3, 1>(0, 3) - f * step).norm() > tolerance)
					return Eigen::Vector3d::Zero();
			}
			return step;
		}
	} // namespace

	CombineImagesAsVolumeAlgorithm::CombineImagesAsVolumeAlgorithm(SharedImageSet* input, double sliceDistance)
	    : m_input(input)
	{
		p_sliceDistance = sliceDistance;
	}

	CombineImagesAsVolumeAlgorithm::~CombineImagesAsVolumeAlgorithm() = default;

	void CombineImagesAsVolumeAlgorithm::compute()
	{
		start();
		const int axis = p_axis;
		// The negated comparison also catches NaN, for which every ordered comparison is false.
		// The distance is checked even if the measured step later replaces it.
		if (axis < 0 || axis > 2 || !(p_sliceDistance.value() > 0.0) || !std::isfinite(p_sliceDistance.value()))
		{
			fail(InvalidParameters, kCombineImagesAsVolumeAlgorithmCategory, fmt::format("Invalid axis {} or slice distance {}.", axis, p_sliceDistance.value()));
			return;
		}
		if (!m_input || m_input->empty())
		{
			fail(IncompatibleInput, kCombineImagesAsVolumeAlgorithmCategory, "No frames to combine.");
			return;
		}
		const ImageDescriptor& first = m_input->get(0)->descriptor();
		// The volume has a single descriptor, taken from the first frame, so one shift and scale
		// must fit the stored values of all frames.
		for (const auto& frame : m_input->images())
		{
			const ImageDescriptor& d = frame->descriptor();
			if (d.slices != 1 || d.width != first.width || d.height != first.height || d.channels != first.channels ||
			    storagePixelType(d.pixelType) != storagePixelType(first.pixelType) || d.shift != first.shift || d.scale != first.scale)
			{
				fail(IncompatibleInput, kCombineImagesAsVolumeAlgorithmCategory,
				     "Only 2-D frames of one size, pixel type, channel count and intensity mapping can be combined.");
				return;
			}
		}

		const int n = m_input->size();
		// The two axes left over, in ascending order: axis 0 gives 1 and 2, axis 1 gives 0 and 2,
		// axis 2 gives 0 and 1.
		const int b = axis == 0 ? 1 : 0, c = axis == 2 ? 1 : 2;
		const Eigen::Matrix4d p0 = m_input->get(0)->pixelToWorldMatrix();
		Eigen::Vector3d step = measuredStep(*m_input);
		if (step.isZero())
			step = p0.block<3, 1>(0, 2).normalized() * p_sliceDistance.value();

		// Volume pixel index to world: the frames' x and y steps along b and c, the frame step along the axis.
		Eigen::Matrix4d pixelToWorld = Eigen::Matrix4d::Identity();
		pixelToWorld.block<3, 1>(0, b) = p0.block<3, 1>(0, 0);
		pixelToWorld.block<3, 1>(0, c) = p0.block<3, 1>(0, 1);
		pixelToWorld.block<3, 1>(0, axis) = step;
		pixelToWorld.block<3, 1>(0, 3) = p0.block<3, 1>(0, 3);

		ImageDescriptor d = first;
		Eigen::Vector3i dims;
		dims[b] = first.width;
		dims[c] = first.height;
		dims[axis] = n;
		d.setDimensions(dims);
		// Spacing is the length of each column, so a step of (0, 0, 2.5) gives 2.5 along the
		// stacking axis.
		for (int k = 0; k < 3; ++k)
			d.spacing[k] = pixelToWorld.block<3, 1>(0, k).norm();
		try
		{
			auto volume = MemImage::create(d);
			for (int f = 0; f < n; ++f)
				ImageProcessing::insertPlane(*volume, axis, f, *m_input->get(f)->mem());
			auto image = std::make_shared<SharedImage>(std::move(volume));
			// Solves matrix * pixelToImage = pixelToWorld for the matrix, so d needs its final
			// dimensions and spacing by now.
			image->setMatrixToWorld(pixelToWorld * pixelToImageMatrix(d).inverse());
			image->setModality(m_input->get(0)->modality());
			auto output = m_input->clone(SharedImageSet::CloneWithoutFrames);
			output->add(std::move(image));
			succeed(std::move(output));
		}
		catch (const std::bad_alloc&)
		{
			fail(OutOfMemory, kCombineImagesAsVolumeAlgorithmCategory, "Not enough memory for the volume.");
		}
	}

} // namespace Quorvane
