/*
 * Resamples frames so that the rotation, scaling or shear in their matrices moves into the pixels,
 * on a grid parallel to the world axes or on given target grids. compute checks all its input
 * first, bakes every frame into a separate list, and only then writes the results into the input
 * frames or a new set, so a cancelled run leaves the input's pixels and placement alone. For each
 * frame gridOf decides where the output pixels lie and bakeFrame how they are filled. applyTo
 * takes the same path for a single frame.
 */
#include "host/imaging/algorithms/BakeTransformationAlgorithm.h"

#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmSteps.h"
#include "host/imaging/algorithms/ImageProcessing.h"
#include "host/imaging/algorithms/ImageWarping.h"

#include <Eigen/LU>

#include <cmath>

namespace Quorvane
{
	namespace
	{
		const char* const kBakeTransformationAlgorithmCategory = "BakeTransformationAlgorithm";

		// The determinant of the 3x3 part decides, which is enough for an affine matrix. A uniform
		// scale of 0.001 passes with 1e-9, while 0.00001 gives 1e-15 and is refused, as is any NaN
		// or infinity.
		bool invertible(const Eigen::Matrix4d& m)
		{
			return m.allFinite() && std::abs(m.topLeftCorner<3, 3>().determinant()) > 1e-12;
		}

		/// When output pixel i reads input pixel a·i exactly, with a a signed axis permutation that maps the
		/// output grid onto the input grid, the pixels are only moved: the permutation copy does it exactly.
		std::unique_ptr<MemImage> movedExactly(const MemImage& input, const Eigen::Vector3i& outDims, const Eigen::Matrix4d& a)
		{
			const Eigen::Vector3i inDims = input.descriptor().dimensions();
			std::array<int, 3> sourceAxis;
			std::array<bool, 3> reversed;
			if (!ImageProcessing::axisPermutation(a.topLeftCorner<3, 3>(), sourceAxis, reversed))
				return nullptr;
			for (int b = 0; b < 3; ++b)
			{
				// Axis b must span the input axis it reads, starting at its first (or, backwards, its last) pixel.
				const int k = sourceAxis[size_t(b)];
				// For a reversed axis of 100 pixels, output index 0 has to read index 99, so the
				// translation must be 99 within 1e-6. A shift by half a pixel or a different
				// length needs real resampling and returns null.
				if (outDims[b] != inDims[k] || std::abs(a(k, 3) - (reversed[size_t(b)] ? inDims[k] - 1 : 0)) > 1e-6)
					return nullptr;
			}
			return ImageProcessing::createPermuted(input, sourceAxis, reversed);
		}

		// Used by compute and applyTo, so that both sample alike for the same parameters.
		ImageWarping::Sampling samplingOf(bool nearest, TextureWrap wrap, const Eigen::Vector4f& border)
		{
			ImageWarping::Sampling sampling;
			sampling.nearest = nearest;
			sampling.wrap = wrap;
			sampling.border = border.cast<double>();
			return sampling;
		}

		/// The frame baked onto a grid.
		std::shared_ptr<SharedImage> bakeFrame(SharedImage& frame, const ImageWarping::Sampling& sampling, ImageWarping::GpuWarp* gpu,
		                                       const ImageDescriptorWorld& grid)
		{
			const SharedImage& source = frame; // reads that leave a GPU copy the newest
			// Output pixel index to input pixel index.
			const Eigen::Matrix4d a = frame.pixelToWorldMatrix().inverse() * grid.pixelToWorldMatrix();
			// Three ways in order of preference: the GPU, which may decline by returning null,
			// then the exact copy, then interpolation on the CPU.
			std::shared_ptr<SharedImage> result;
			if (const auto onGpu = gpu ? gpu->warpAffine(frame, grid.descriptor, a, sampling) : nullptr)
				result = std::make_shared<SharedImage>(onGpu);
			else if (auto moved = movedExactly(*source.mem(), grid.descriptor.dimensions(), a))
				result = std::make_shared<SharedImage>(std::move(moved));
			else
			{
				const int width = grid.descriptor.width;
				result = std::make_shared<SharedImage>(ImageWarping::warp(
				    *source.mem(), grid.descriptor,
				    [&a, width](int y, int z, Eigen::Vector3d* out)
				    {
					    // This is a * (0, y, z, 1) written out; each further pixel of the row adds
					    // the first column once more.
					    const Eigen::Vector3d start = a.block<3, 1>(0, 1) * y + a.block<3, 1>(0, 2) * z + a.block<3, 1>(0, 3);
					    const Eigen::Vector3d step = a.block<3, 1>(0, 0);
					    for (int x = 0; x < width; ++x)
						    out[x] = start + double(x) * step;
				    },
				    sampling));
			}
			// Set for all three ways alike, so spacing and placement follow the grid however the
			// pixels were made.
			result->setSpacing(grid.descriptor.spacing, grid.descriptor.isMetric);
			result->setMatrixToWorld(grid.matrixToWorld);
			result->setModality(frame.modality());
			return result;
		}
	} // namespace

	BakeTransformationAlgorithm::BakeTransformationAlgorithm(SharedImageSet* input)
	    : m_input(input)
	{
	}

	BakeTransformationAlgorithm::~BakeTransformationAlgorithm() = default;

	// True when every matrix can be inverted and at least one has a 3x3 part other than the
	// identity. Frames that are merely shifted have nothing to bake, and an empty set gives false.
	bool BakeTransformationAlgorithm::canBakeTransformation(const SharedImageSet& images)
	{
		bool turned = false;
		for (const auto& frame : images.images())
		{
			const Eigen::Matrix4d m = frame->matrix();
			if (!invertible(m))
				return false;
			turned = turned || !m.topLeftCorner<3, 3>().isApprox(Eigen::Matrix3d::Identity(), 1e-12);
		}
		return turned;
	}

	// The grid keeps the frame's centre but drops its rotation. Without adjustSize, dimensions and
	// spacing stay as they were, so corners of a turned frame can fall outside.
	ImageDescriptorWorld BakeTransformationAlgorithm::bakedGrid(const SharedImage& frame, bool adjustSize)
	{
		const ImageDescriptor& d = frame.descriptor();
		const Eigen::Matrix4d toWorld = frame.matrixToWorld();
		const Eigen::Matrix3d l = toWorld.topLeftCorner<3, 3>();
		ImageDescriptor grid = d;
		if (adjustSize)
		{
			const Eigen::Vector3d extent = d.extent();
			Eigen::Vector3i dims;
			for (int a = 0; a < 3; ++a)
			{
				// The input axis that contributes most to world axis a, which lends it its
				// spacing; on a tie the lower index stays.
				int nearest = 0;
				double width = 0.0;
				for (int b = 0; b < 3; ++b)
				{
					// Adds up the box of the turned frame along world axis a: a square of 100 by
					// 100 turned by 45 degrees measures 70.71 + 70.71 = 141.42, which at spacing 1
					// becomes 142 pixels.
					width += std::abs(l(a, b)) * extent[b];
					if (std::abs(l(a, b)) > std::abs(l(a, nearest)))
						nearest = b;
				}
				grid.spacing[a] = d.spacing[nearest];
				dims[a] = std::max(1, static_cast<int>(std::ceil(width / grid.spacing[a] - 1e-6)));
			}
			grid.setDimensions(dims);
		}
		// Only the translation is kept. It is the world position of the frame's centre, as image
		// coordinates start there.
		Eigen::Matrix4d placed = Eigen::Matrix4d::Identity();
		placed.topRightCorner<3, 1>() = toWorld.topRightCorner<3, 1>();
		return {grid, placed};
	}

	void BakeTransformationAlgorithm::compute()
	{
		start();
		if (!m_input || m_input->empty())
		{
			fail(IncompatibleInput, kBakeTransformationAlgorithmCategory, "No input image set to bake.");
			return;
		}
		// All frames are checked before any is baked, because bakeFrame relies on the inverse.
		for (const auto& frame : m_input->images())
			if (!invertible(frame->matrix()))
			{
				fail(InvalidParameters, kBakeTransformationAlgorithmCategory, "A frame's matrix cannot be inverted; nothing was baked.");
				return;
			}
		// Target grids are matched to frames by index, so there must be none or exactly one per
		// frame.
		if (!m_targetGrids.empty() && m_targetGrids.size() != size_t(m_input->size()))
		{
			fail(InvalidParameters, kBakeTransformationAlgorithmCategory,
			     "Got " + std::to_string(m_targetGrids.size()) + " target grids for " + std::to_string(m_input->size()) +
			         " frames; nothing was baked.");
			return;
		}
		// The negated comparison also refuses a NaN spacing, for which "greater than 0" is false.
		for (const ImageDescriptorWorld& grid : m_targetGrids)
			if (!invertible(grid.matrixToWorld) || grid.descriptor.dimensions().minCoeff() < 1 ||
			    !(grid.descriptor.spacing.array() > 0.0).all())
			{
				fail(InvalidParameters, kBakeTransformationAlgorithmCategory,
				     "A target grid holds no pixels or cannot be placed; nothing was baked.");
				return;
			}

		const ImageWarping::Sampling sampling = samplingOf(p_nearest, p_wrap, p_borderColor);

		// Held for the whole run, as the steps get only a raw pointer. Null, whether by choice of
		// the CPU or because no GPU warp is available, sends each frame to the CPU.
		const std::shared_ptr<ImageWarping::GpuWarp> gpu = p_device.value() == ImageMath::CPU ? nullptr : ImageWarping::gpuWarp();
		std::vector<std::shared_ptr<SharedImage>> baked;
		const bool complete =
		    runAlgorithmSteps(*this, m_input->size(), "Baking transformations", kBakeTransformationAlgorithmCategory,
		                      "Not enough memory to bake the transformations.",
		                      [&](int i) { baked.push_back(bakeFrame(*m_input->get(i), sampling, gpu.get(), gridOf(i))); });
		if (!complete)
			return;

		// Reached only when every frame was baked, so the input never ends up partly replaced.
		if (!p_createNew)
		{
			// The frames keep their identity (and masks, deformations); pixels and placement change.
			for (size_t i = 0; i < baked.size(); ++i)
			{
				SharedImage& frame = *m_input->get(static_cast<int>(i));
				// Hands over whichever copy of the result is newest: the texture after a GPU warp,
				// otherwise the memory image.
				if (baked[i]->isGlNewer())
					frame.setGl(baked[i]->sharedGl());
				else
					frame.setMem(baked[i]->sharedMem());
				frame.setMatrix(baked[i]->matrix());
			}
			// The result is in the input frames themselves, so there is no output set to pass on.
			succeed(nullptr);
			return;
		}
		auto output = m_input->clone(SharedImageSet::CloneWithoutFrames);
		for (auto& frame : baked)
			output->add(std::move(frame));
		succeed(std::move(output));
	}

	// Without target grids the grid comes from the frame itself, and adjustSize matters only then.
	// compute and applyTo compare the number of grids with the number of frames before they call
	// this, which keeps the index valid.
	ImageDescriptorWorld BakeTransformationAlgorithm::gridOf(int i) const
	{
		const SharedImage& frame = *m_input->get(i);
		if (m_targetGrids.empty())
			return bakedGrid(frame, p_adjustSize);
		// The frame's pixels (type, channels, intensity mapping) on the target's geometry.
		const ImageDescriptorWorld& target = m_targetGrids[size_t(i)];
		ImageDescriptor d = frame.descriptor();
		d.setDimensions(target.descriptor.dimensions());
		d.spacing = target.descriptor.spacing;
		d.isMetric = target.descriptor.isMetric;
		return {d, target.matrixToWorld};
	}

	// Returns the baked frame without replacing the input's pixels or setting a status. The result
	// is null without an input, for an index out of range, for a matrix that cannot be inverted or
	// when the number of target grids does not match.
	std::shared_ptr<SharedImage> BakeTransformationAlgorithm::applyTo(int i)
	{
		if (!m_input || i < 0 || i >= m_input->size() || !invertible(m_input->get(i)->matrix()))
			return nullptr;
		if (!m_targetGrids.empty() && m_targetGrids.size() != size_t(m_input->size()))
			return nullptr;
		const std::shared_ptr<ImageWarping::GpuWarp> gpu = p_device.value() == ImageMath::CPU ? nullptr : ImageWarping::gpuWarp();
		return bakeFrame(*m_input->get(i), samplingOf(p_nearest, p_wrap, p_borderColor), gpu.get(), gridOf(i));
	}
} // namespace Quorvane
