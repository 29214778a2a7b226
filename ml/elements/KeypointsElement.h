#pragma once

#include "host/imaging/PointCloud.h"
#include "ml/data/KeypointSet.h"
#include "ml/elements/FrameSetElement.h"

namespace Quorvane::ML
{
	class KeypointsElement;

	struct KeypointsElementTraits
	{
		static constexpr const char* nullError = "Input KeypointSet must be valid.";
		static constexpr const char* contentError = "Can only set content of type KeypointSet";
		static KeypointSet::Points& frames(KeypointSet& s) { return s.points; }
		static const KeypointSet::Points& frames(const KeypointSet& s) { return s.points; }
	};

	/// Wraps a KeypointSet; its frames are the batch.
	class KeypointsElement : public FrameSetElement<KeypointSet, KeypointsElement, KeypointsElementTraits>
	{
	public:
		/// Owns a copy of the set.
		explicit KeypointsElement(const KeypointSet& set);
		/// Owns a set moved from the argument (points, name, matrix and components).
		explicit KeypointsElement(KeypointSet&& set);
		/// Shares the set.
		explicit KeypointsElement(std::shared_ptr<KeypointSet> set);
		/// One frame from the cloud, channels from its labels, in world coordinates.
		explicit KeypointsElement(const PointCloud& cloud);

		void setKeypoints(std::shared_ptr<KeypointSet> set) { setSet(std::move(set)); }
		std::shared_ptr<KeypointSet> keypoints() const { return sharedSet(); }

		ElementType type() const override { return ElementType::Keypoint; }
		/// 3 when some point leaves the z = 0 plane or there are no points, else 2; 0 without content.
		int dimension() const override;
	};
} // namespace Quorvane::ML
