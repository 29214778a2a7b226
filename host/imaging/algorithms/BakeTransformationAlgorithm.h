#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/DeviceStrategy.h"
#include "host/imaging/ImageDescriptor.h"
#include "host/imaging/TextureWrap.h"
#include "host/imaging/algorithms/ImageSetAlgorithm.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;

	/// Writes the world placement of image frames into their pixels: every frame gets an axis-aligned grid
	/// (no rotation, mirroring or shear left in its matrix; same centre) whose pixels are sampled from the
	/// frame through its matrix, so that every world point keeps its content. With "adjustSize" the grid
	/// holds the whole turned frame (spacing taken from the frame axis nearest to each world axis), else it
	/// keeps the frame's dimensions and spacing. Where the new grid falls voxel for voxel onto the old one
	/// (mirrorings and quarter turns) the pixels are moved exactly instead of being interpolated. With a current
	/// GL context the GL layer's warp draws the frames on the GPU (ImageWarping::gpuWarp).
	///
	/// Given target grids, each frame is sampled onto its grid instead (e.g. its own grid, so that a turned matrix
	/// turns the content within the frame's own directions, spacing and size).
	///
	/// All frames are computed before any result is handed out, so a failed run changes nothing.
	class BakeTransformationAlgorithm : public ImageSetAlgorithm
	{
	public:
		explicit BakeTransformationAlgorithm(SharedImageSet* input = nullptr);
		~BakeTransformationAlgorithm() override;

		/// Whether baking changes the set: some frame's matrix turns, mirrors or shears its axes. False too
		/// for a set without frames or with a matrix that cannot be inverted.
		static bool canBakeTransformation(const SharedImageSet& images);
		/// The grid (dimensions, spacing, placement) a frame gets.
		static ImageDescriptorWorld bakedGrid(const SharedImage& frame, bool adjustSize);

		void setInput(SharedImageSet* input) { m_input = input; }
		SharedImageSet* input() const { return m_input; }
		void setNearestInterpolation(bool nearest) { p_nearest = nearest; }
		void setCreateNew(bool createNew) { p_createNew = createNew; }
		void setAdjustSize(bool adjust) { p_adjustSize = adjust; }
		void setWrap(TextureWrap wrap) { p_wrap = wrap; }
		void setBorderColor(const Eigen::Vector4f& color) { p_borderColor = color; }
		void setDevice(ImageMath::DeviceStrategy device) { p_device = device; }
		/// The grid each frame is baked onto, one per frame of the input; empty (the default): bakedGrid's.
		/// "adjustSize" then plays no part.
		void setTargetGrids(std::vector<ImageDescriptorWorld> grids) { m_targetGrids = std::move(grids); }
		const std::vector<ImageDescriptorWorld>& targetGrids() const { return m_targetGrids; }

		void compute() override;
		/// Bakes frame i of the input alone with the current settings (the input is not changed); null for an index
		/// outside the input or a matrix that cannot be inverted.
		std::shared_ptr<SharedImage> applyTo(int i);

		/// Sample the nearest pixel instead of blending (label maps).
		Parameter<bool> p_nearest{"nearestInterpolation", false, this};
		/// Off: the frames of the input are replaced (pixels and matrix) and takeOutput yields nothing.
		Parameter<bool> p_createNew{"createNew", true, this};
		Parameter<bool> p_adjustSize{"adjustSize", true, this};
		/// What lies beyond a frame: the border colour (intensities of the first four channels) by default.
		Parameter<TextureWrap> p_wrap{"wrap", TextureWrap::ClampToBorder, this};
		Parameter<Eigen::Vector4f> p_borderColor{"borderColor", Eigen::Vector4f::Zero(), this};
		/// CPU: compute on the CPU even where the GPU could; otherwise the GPU draws with a current context.
		Parameter<ImageMath::DeviceStrategy> p_device{"device", ImageMath::Any, this};

	private:
		/// The grid frame i is baked onto.
		ImageDescriptorWorld gridOf(int i) const;

		SharedImageSet* m_input = nullptr;
		std::vector<ImageDescriptorWorld> m_targetGrids;
	};
} // namespace Quorvane
