#pragma once

#include "ml/Operation.h"

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImage;
}

namespace Quorvane::ML
{
	/// Gives every image field of an item but its label map one more channel, a degraded copy of the label map
	/// (registered as "AddDegradedLabelAsChannel"): around the points of "blob_coordinates" the host rasteriser
	/// draws blobs of "blob_radius"; inside them (outside them with "invert") the channel is 1 where the label
	/// (channel 0) is 1 and -1 elsewhere (0 with "only_positive"); everywhere else it is 0. The points are shared
	/// out over the frames in list order. A non-zero "label_dilation" first dilates (> 0) or erodes (< 0) the label
	/// map, binarised to its value 1, by that many pixels. The other channels hold the field's intensities in
	/// float. The label map is the one target among the image fields that "apply_to" selects; the item's sets are
	/// not written into, and no field changes unless every field gets its channel.
	class AddDegradedLabelAsChannelOperation : public Operation
	{
	public:
		AddDegradedLabelAsChannelOperation(float blobRadius = 5.0f, bool invert = false,
		                                   const std::vector<Eigen::Vector3d>& blobCoordinates = {}, bool onlyPositive = false,
		                                   float labelDilation = 0.0f);

		using Operation::process;
		void process(DataItem& item) override;
		bool doesNotModifyInput() const override { return true; }

		/// The points of frame `frame` of `frames`: those with indices from frame·n / frames up to (frame + 1)·n /
		/// frames (exclusive, rounded down) of the n points.
		static std::vector<Eigen::Vector3d> framePoints(const std::vector<Eigen::Vector3d>& points, int frame, int frames);

		OperationParameter<std::vector<Eigen::Vector3d>> p_blobCoordinates{"blob_coordinates", {}, this, ParamRequired::Yes};
		OperationParameter<float> p_blobRadius{"blob_radius", 5.0f, this, ParamRequired::Yes};
		OperationParameter<bool> p_invert{"invert", false, this};
		OperationParameter<bool> p_onlyPositive{"only_positive", false, this};
		OperationParameter<float> p_labelDilation{"label_dilation", 0.0f, this};

	private:
		/// The label map the channel is made from: the item's, or its binarised copy dilated or eroded.
		std::shared_ptr<SharedImageSet> filteredLabels(const std::shared_ptr<SharedImageSet>& labels) const;
		/// The field's frames in float with the degraded label channel appended.
		std::shared_ptr<SharedImageSet> withDegradedChannel(SharedImageSet& images, const SharedImageSet& labels) const;
		/// The blobs of one frame's points on the frame's grid (8-bit, positive inside).
		std::shared_ptr<SharedImage> blobs(const SharedImage& frame, std::vector<Eigen::Vector3d> points) const;
	};
} // namespace Quorvane::ML
