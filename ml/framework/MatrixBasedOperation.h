#pragma once

#include "ml/Operation.h"

#include <Eigen/Core>

#include <vector>

namespace Quorvane::ML
{
	/// Base of operations whose effect is a change of the image matrices (flips, rotations, scalings, ...).
	/// Keypoints and boxes of the same item are moved along so that annotations stay on the anatomy.
	///
	/// A subclass implements opMatrix and a processImages that gives every frame i the matrix
	/// newImageMatrix(i, opMatrix(i), false), e.g. through setNewImageMatrices.
	class MatrixBasedOperation : public Operation
	{
	public:
		explicit MatrixBasedOperation(std::string name);

		using Operation::process;
		/// Collects the image matrices of the item, runs the base processing and forgets them.
		void process(DataItem& item) override;
		std::shared_ptr<BoundingBoxSet> processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const override;
		std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> points) const override;
		DeviceSupport supportedDevices() const override { return DeviceSupport::cpuAndGpu(true); }

		/// The operation's matrix for image (frame) index i.
		virtual Eigen::Matrix4d opMatrix(int index) const = 0;
		/// False when the translation of the new matrix must stay as computed (reset to identity).
		virtual bool keepSameCenter() const { return true; }

		/// Fills the matrices of the frames of the item's image elements (the first element's, extended by
		/// later elements with more frames); warns when the elements disagree.
		void collectMatrices(const DataItem& item);
		/// The new matrix of frame i under the operation matrix; relative: expressed relative to the old one.
		Eigen::Matrix4d newImageMatrix(int index, const Eigen::Matrix4d& opMatrix, bool relative) const;
		const std::vector<Eigen::Matrix4d>& collectedMatrices() const { return m_matrices; }
		/// The dimension (1, 2 or 3) of the image that gave each collected matrix.
		const std::vector<int>& collectedDimensions() const { return m_dimensions; }

	protected:
		/// Gives every frame i of the set newImageMatrix(i, opMatrix(i), false).
		void setNewImageMatrices(SharedImageSet& images) const;
		/// An operation on the pixel grid of frame i (about its centre, along its own axes) in the world axes
		/// that opMatrix speaks in: the grid operation turned by the frame's collected rotation. Operations that
		/// move pixels on their grid return this from opMatrix, so that annotations of a turned frame follow
		/// the pixels. Without a collected matrix the grid operation itself.
		Eigen::Matrix4d gridOperationInWorld(int index, const Eigen::Matrix3d& gridOperation) const;

	private:
		std::vector<Eigen::Matrix4d> m_matrices;
		std::vector<int> m_dimensions;
	};
} // namespace Quorvane::ML
