/*
 * Resamples each frame so that its attached deformation ends up in the pixels. For every frame,
 * compute chooses an output grid and lets ImageWarping::warp ask row by row which input positions
 * to read; the deformation answers, or a plain affine mapping when there is none. Sampling thus
 * runs backwards from output to input, while deformedGrid maps the frame's border forwards to find
 * its new extent. Finished frames enter an output set only after all steps ran, so a cancelled run
 * delivers none.
 */
#include "host/imaging/algorithms/BakeDeformationAlgorithm.h"

#include "host/core/Log.h"
#include "host/imaging/Deformation.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmSteps.h"
#include "host/imaging/algorithms/ImageWarping.h"

#include <fmt/core.h>

#include <Eigen/LU>

#include <cmath>
#include <limits>

namespace Quorvane
{
	namespace
	{
		const char* const kBakeDeformationAlgorithmCategory = "BakeDeformationAlgorithm";
		// Samples per edge of each face when the deformed extent is measured.
		constexpr int kFaceSamples = 9;
	} // namespace

	BakeDeformationAlgorithm::BakeDeformationAlgorithm(SharedImageSet* input, const SharedImageSet* reference)
	    : m_input(input)
	    , m_reference(reference)
	{
	}

	BakeDeformationAlgorithm::~BakeDeformationAlgorithm() = default;

	// The box is taken from border points only, 9 by 9 on each of the six faces, and measured in
	// the frame's image coordinates so that axes and spacing can stay as they are.
	ImageDescriptorWorld BakeDeformationAlgorithm::deformedGrid(const SharedImage& frame)
	{
		ImageDescriptorWorld grid = frame.descriptorWorld();
		if (!frame.deformation())
			return grid;
		const ImageDescriptor& d = frame.descriptor();
		// Image coordinates have their origin at the frame's centre, so the faces lie at plus and
		// minus half the extent.
		const Eigen::Vector3d half = 0.5 * d.extent();
		const Eigen::Matrix4d toImage = frame.matrix();
		const Eigen::Matrix4d toWorld = frame.matrixToWorld();
		// The bounds start inverted, so the first mapped point sets both.
		Eigen::Vector3d lo = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
		Eigen::Vector3d hi = -lo;
		// The border of the frame, face by face, where its content goes (in the frame's image coordinates).
		for (int axis = 0; axis < 3; ++axis)
			for (const double side : {-1.0, 1.0})
				for (int i = 0; i < kFaceSamples; ++i)
					for (int j = 0; j < kFaceSamples; ++j)
					{
						Eigen::Vector3d p;
						// The two axes spanning the face: for axis 1 they are 2 and 0.
						const int u = (axis + 1) % 3, v = (axis + 2) % 3;
						p[axis] = side * half[axis];
						// Maps i = 0, 4, 8 to -1, 0, 1 times the half extent, so edges and corners
						// are included.
						p[u] = half[u] * (2.0 * i / (kFaceSamples - 1) - 1.0);
						p[v] = half[v] * (2.0 * j / (kFaceSamples - 1) - 1.0);
						const Eigen::Vector3d world = (toWorld * p.homogeneous()).head<3>();
						const Eigen::Vector3d moved = (toImage * frame.deformation()->mapPoint(world).homogeneous()).head<3>();
						lo = lo.cwiseMin(moved);
						hi = hi.cwiseMax(moved);
					}
		Eigen::Vector3i dims;
		// Rounds up to cover the box: 50.2 at spacing 0.5 is 100.4 and gives 101 pixels.
		// Subtracting 1e-6 keeps rounding noise above a whole number from adding a pixel, and a
		// flat box still gets one.
		for (int a = 0; a < 3; ++a)
			dims[a] = std::max(1, static_cast<int>(std::ceil((hi[a] - lo[a]) / d.spacing[a] - 1e-6)));
		grid.descriptor.setDimensions(dims);
		// The deformed box need not be centred on the old frame: bounds of -10 and 30 move the
		// centre by 10 along that image axis, before the turn into world space.
		Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
		shift.topRightCorner<3, 1>() = 0.5 * (lo + hi);
		grid.matrixToWorld = toWorld * shift;
		return grid;
	}

	void BakeDeformationAlgorithm::compute()
	{
		start();
		if (!m_input || m_input->empty())
		{
			fail(IncompatibleInput, kBakeDeformationAlgorithmCategory, "No input image set to bake.");
			return;
		}
		const int n = m_input->size();
		const int k = m_reference ? m_reference->size() : 0;
		// A reference needs one frame per input frame or a single one for all. As n is at least 1
		// here, an empty reference set is refused too.
		if (m_reference && k != n && k != 1)
		{
			fail(IncompatibleInput, kBakeDeformationAlgorithmCategory, fmt::format("Cannot bake {} frames onto the grids of {} reference frames.", n, k));
			return;
		}

		ImageWarping::Sampling sampling;
		sampling.nearest = p_nearest;
		sampling.wrap = p_wrap;
		sampling.border = p_borderColor.value().cast<double>();

		// Filled in step order, so the output frames keep the order of the input.
		std::vector<std::shared_ptr<SharedImage>> frames;
		const bool complete =
		    runAlgorithmSteps(*this, n, "Baking deformations", kBakeDeformationAlgorithmCategory, "Not enough memory to bake the deformations.",
		                      [&](int i)
		                      {
			                      const SharedImage& frame = *m_input->get(i);
			                      // A reference takes precedence; adjustSize has an effect only
			                      // without one.
			                      ImageDescriptorWorld grid = m_reference    ? m_reference->get(k == 1 ? 0 : i)->descriptorWorld()
			                                                  : p_adjustSize ? deformedGrid(frame)
			                                                                 : frame.descriptorWorld();
			                      grid.descriptor.pixelType = frame.descriptor().pixelType;
			                      const Eigen::Matrix4d outToWorld = grid.pixelToWorldMatrix();
			                      // Ends in input pixel indices, the positions that warp reads
			                      // from.
			                      const Eigen::Matrix4d worldToIn = frame.pixelToWorldMatrix().inverse();
			                      const Deformation* deformation = frame.deformation().get();
			                      const int width = grid.descriptor.width;
			                      auto pixels = ImageWarping::warp(
			                          *frame.mem(), grid.descriptor,
			                          [&](int y, int z, Eigen::Vector3d* out)
			                          {
				                          const Eigen::Vector3d start = (outToWorld * Eigen::Vector4d(0.0, y, z, 1.0)).head<3>();
				                          // The first column is the world distance between
				                          // neighbouring pixels of a row, so pixel x lies at start
				                          // + x * step.
				                          const Eigen::Vector3d step = outToWorld.block<3, 1>(0, 0);
				                          if (deformation)
				                          {
					                          deformation->sourceRow(start, step, width, worldToIn, out);
					                          return;
				                          }
				                          // Without a deformation the whole path is affine, so the
				                          // row's start and step are converted once instead of
				                          // every pixel. The step is a direction and takes only
				                          // the 3x3 part, without the translation.
				                          const Eigen::Vector3d p = (worldToIn * start.homogeneous()).head<3>();
				                          const Eigen::Vector3d dp = worldToIn.topLeftCorner<3, 3>() * step;
				                          for (int x = 0; x < width; ++x)
					                          out[x] = p + double(x) * dp;
			                          },
			                          sampling);
			                      auto baked = std::make_shared<SharedImage>(std::move(pixels));
			                      // The deformation is not attached to the new frame: it is
			                      // already in the pixels and would otherwise act twice.
			                      baked->setMatrixToWorld(grid.matrixToWorld);
			                      baked->setModality(frame.modality());
			                      frames.push_back(std::move(baked));
		                      });
		// runAlgorithmSteps has already set the status to Canceled or OutOfMemory.
		if (!complete)
			return;

		auto output = m_input->clone(SharedImageSet::CloneWithoutFrames);
		for (auto& frame : frames)
			output->add(std::move(frame));
		succeed(std::move(output));
	}

} // namespace Quorvane
