#pragma once

#include "ml/framework/MatrixBasedOperation.h"

#include <vector>

namespace Quorvane::ML
{
	/// Snaps the orientation of an item's image (and its label map) to the closest axis-aligned orientation
	/// (Math::findClosestAlignment) by rewriting the rotation block of every frame matrix; the frame turns about
	/// its centre, which stays where it was, and pixels, size and spacing stay (registered as "RectifyRotation").
	/// Keypoints and boxes follow. The matrices come from the item's first image element, so a label map
	/// receives the image's aligned matrices.
	class RectifyRotationOperation : public MatrixBasedOperation
	{
	public:
		RectifyRotationOperation();
		~RectifyRotationOperation() override;

		using Operation::process;
		/// Refuses items other than one image, or one image and one label map, before anything changes.
		void process(DataItem& item) override;
		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		/// C⁻¹·A with C the collected and A the aligned matrix of the frame; the base keeps the frame's centre.
		Eigen::Matrix4d opMatrix(int index) const override;

		/// Fills the aligned matrices from the collected ones.
		void alignMatrices();

	private:
		std::vector<Eigen::Matrix4d> m_alignedMatrices;
	};
} // namespace Quorvane::ML
