/*
 * Cuts each volume of the input set into 2-D frames across p_axis and places every frame in the
 * world where its plane lay. compute() checks the axis before the input, then builds a
 * pixel-to-world matrix per plane from the columns of the volume's own matrix. The frames collect
 * in a local set that is handed over only once all planes exist.
 */
#include "host/imaging/algorithms/ExtractImagesFromVolumeAlgorithm.h"

#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/ImageProcessing.h"

#include <fmt/core.h>

#include <Eigen/LU>

#include <new>

namespace Quorvane
{
	namespace
	{
		const char* const kExtractImagesFromVolumeAlgorithmCategory = "ExtractImagesFromVolumeAlgorithm";
	}

	ExtractImagesFromVolumeAlgorithm::ExtractImagesFromVolumeAlgorithm(SharedImageSet* input)
	    : m_input(input)
	{
	}

	ExtractImagesFromVolumeAlgorithm::~ExtractImagesFromVolumeAlgorithm() = default;

	void ExtractImagesFromVolumeAlgorithm::compute()
	{
		start();
		const int axis = p_axis;
		if (axis < 0 || axis > 2)
		{
			fail(InvalidParameters, kExtractImagesFromVolumeAlgorithmCategory, fmt::format("Invalid axis {}.", axis));
			return;
		}
		if (!m_input || m_input->empty())
		{
			fail(IncompatibleInput, kExtractImagesFromVolumeAlgorithmCategory, "No volume to cut.");
			return;
		}
		// The two remaining axes in ascending order: axis 0 gives b = 1 and c = 2, axis 1 gives 0
		// and 2, axis 2 gives 0 and 1.
		const int b = axis == 0 ? 1 : 0, c = axis == 2 ? 1 : 2;
		try
		{
			auto output = m_input->clone(SharedImageSet::CloneWithoutFrames);
			for (const auto& volume : m_input->images())
			{
				const Eigen::Matrix4d p = volume->pixelToWorldMatrix();
				for (int f = 0; f < volume->descriptor().dimensions()[axis]; ++f)
				{
					auto plane = ImageProcessing::extractPlane(*volume->mem(), axis, f);
					// Plane pixel (u, v, 0) is volume pixel u along b, v along c, f along the axis.
					Eigen::Matrix4d pixelToWorld = Eigen::Matrix4d::Identity();
					pixelToWorld.block<3, 1>(0, 0) = p.block<3, 1>(0, b);
					pixelToWorld.block<3, 1>(0, 1) = p.block<3, 1>(0, c);
					pixelToWorld.block<3, 1>(0, 2) = p.block<3, 1>(0, axis);
					// The origin moves f voxel steps along the axis: plane 3 starts at the
					// volume's origin plus three times the axis column.
					pixelToWorld.block<3, 1>(0, 3) = p.block<3, 1>(0, 3) + f * p.block<3, 1>(0, axis);
					// Copied before the move below leaves `plane` empty; the matrix still needs
					// it.
					const ImageDescriptor d = plane->descriptor();
					auto image = std::make_shared<SharedImage>(std::move(plane));
					// An image's pixel-to-world matrix is its world matrix times
					// pixelToImageMatrix, so the inverse on the right leaves the world matrix that
					// yields pixelToWorld.
					image->setMatrixToWorld(pixelToWorld * pixelToImageMatrix(d).inverse());
					image->setModality(volume->modality());
					output->add(std::move(image));
				}
			}
			succeed(std::move(output));
		}
		catch (const std::bad_alloc&)
		{
			fail(OutOfMemory, kExtractImagesFromVolumeAlgorithmCategory, "Not enough memory for the planes.");
		}
	}

} // namespace Quorvane
