#pragma once

#include "ml/framework/MatrixBasedOperation.h"

#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class BakeTransformationAlgorithm;
}

namespace Quorvane::ML
{
	/// Mirrors every image of a set in place along the axes of its own pixel grid named in "axes" (registered as
	/// "AxisFlip"); the matrices stay, and keypoints and boxes of the item are mirrored with the pixels. An axis
	/// named twice mirrors back. Entries are "x", "y" or "z" in either case; all are checked before any pixel
	/// moves, and all mirrorings of a frame happen in one pass. A frame is mirrored only along the axes it has
	/// (a "z" leaves a 2-D frame and its annotations as they are).
	class AxisFlipOperation : public MatrixBasedOperation
	{
	public:
		explicit AxisFlipOperation(std::vector<std::string> axes = {});
		~AxisFlipOperation() override;

		/// False, keeping the previous list, when an entry is not one of the three axes.
		bool configure(const Properties& properties) override;
		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		/// diag(sx, sy, sz, 1), s = -1 for an axis named an odd number of times; while an item is processed, the
		/// mirroring of frame `index` on its grid (only its own axes) in world axes.
		Eigen::Matrix4d opMatrix(int index) const override;

		/// 0, 1 or 2; throws "Wrong axis '<entry>'" for anything else.
		int stringToAxis(const std::string& entry) const;

		OperationParameter<std::vector<std::string>> p_axes{"axes", {}, this, ParamRequired::Yes};

	protected:
		/// -1 for every axis to mirror, +1 otherwise; checks every entry first.
		Eigen::Vector3d axisSigns(const std::vector<std::string>& axes) const;
		/// Mirrors the pixels of every frame of the set by the signs (on its own axes only).
		void flip(SharedImageSet& images, const Eigen::Vector3d& signs) const;

		/// Whether keypoints and boxes follow the mirroring in the item being processed.
		bool m_annotationsFollow = true;

	private:
		mutable std::unique_ptr<BakeTransformationAlgorithm> m_bake;
	};
} // namespace Quorvane::ML
