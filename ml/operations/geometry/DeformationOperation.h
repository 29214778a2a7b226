#pragma once

#include "host/imaging/PaddingMode.h"
#include "ml/Operation.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Quorvane
{
	class BakeDeformationAlgorithm;
	class FreeFormDeformation;
	class SharedImage;
} // namespace Quorvane

namespace Quorvane::ML
{
	/// Warps the images of an item with a free-form deformation (registered as "Deformation"): a lattice of
	/// ("num_subdivisions" + 1) control points per axis over each frame of one image field, moved by
	/// "displacements" (millimetres along the image axes, x fastest, then y, then z), is baked into every image
	/// field (label maps nearest-neighbour, "padding_mode" beyond the images, "adjust_size" to hold the warped
	/// images), and keypoints and boxes move with the anatomy they mark. Frame i of every field uses the
	/// deformation of frame i of the reference field. The input sets are never changed.
	class DeformationOperation : public Operation
	{
	public:
		explicit DeformationOperation(
		    const Eigen::Vector3i& numSubdivisions = Eigen::Vector3i::Ones(),
		    const std::vector<Eigen::Vector3f>& displacements = std::vector<Eigen::Vector3f>(8, Eigen::Vector3f::Zero()),
		    PaddingMode paddingMode = PaddingMode::Zero, bool adjustSize = false);
		~DeformationOperation() override;

		using Operation::process;
		/// Builds the deformations from the reference field's frames, checks every frame of every selected image
		/// field, then processes the item; an item without image fields stays as it is.
		void process(DataItem& item) override;
		/// False (after logging) for a "padding_mode" that names no mode; throws for an invalid lattice.
		bool configure(const Properties& properties) override;
		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		std::shared_ptr<BoundingBoxSet> processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const override;
		std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> points) const override;

		/// (x + 1) · (y + 1) · (z + 1) from "num_subdivisions".
		int numControlPoints() const;
		/// Throws for subdivisions or displacements that make no lattice.
		void checkConfiguration() const;
		/// The deformation of one frame (throws for a frame it cannot deform).
		std::shared_ptr<FreeFormDeformation> generateDeformation(const SharedImage& image) const;

		OperationParameter<Eigen::Vector3i> p_numSubdivisions{"num_subdivisions", Eigen::Vector3i::Ones(), this, ParamRequired::Yes};
		OperationParameter<std::vector<Eigen::Vector3f>> p_displacements{"displacements", {}, this, ParamRequired::Yes};
		OperationParameter<PaddingMode> p_paddingMode{"padding_mode", PaddingMode::Zero, this};
		OperationParameter<bool> p_adjustSize{"adjust_size", false, this};

	private:
		/// The errors generateDeformation raises for a frame, without building anything.
		void checkFrame(const SharedImage& image) const;
		/// Throws unless there is a deformation for each of the frames.
		void requireDeformations(size_t frames) const;
		/// The lattice as a count of points, beyond int when the subdivisions are absurd.
		int64_t controlPointCount() const;

		mutable bool m_checked = false;
		mutable std::unique_ptr<BakeDeformationAlgorithm> m_bake;
		std::vector<std::shared_ptr<FreeFormDeformation>> m_deformations;
	};
} // namespace Quorvane::ML
