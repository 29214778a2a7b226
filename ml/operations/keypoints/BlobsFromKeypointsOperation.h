#pragma once

#include "ml/framework/ItemLevelOperation.h"

#include <memory>
#include <string>

namespace Quorvane::ML
{
	class KeypointsElement;

	/// Draws the keypoints of an item as blobs into a new image field with the geometry of an image field of
	/// the item (registered as "BlobsFromKeypoints"): per frame one channel per keypoint channel (a Gaussian of
	/// the blob radius, or a disc with sharp_blobs), or one label per keypoint channel in label-map mode. The
	/// radius is in millimetres or, with blob_radius_units Voxel, in voxels of each frame.
	class BlobsFromKeypointsOperation : public ItemLevelOperation
	{
	public:
		BlobsFromKeypointsOperation(double blobRadius = 5.0, std::string imageFieldName = "data", std::string blobsFieldName = "label",
		                            bool labelMapMode = false, bool sharpBlobs = false, ParamUnit blobRadiusUnits = ParamUnit::MM);

		/// The base's configuration; blob_radius_units Fraction is refused here, before anything runs.
		bool configure(const Properties& properties) override;
		using ItemLevelOperation::process;
		void process(DataItem& item) override;
		bool doesNotModifyInput() const override { return true; }

		/// One blob frame per frame of the image set, with its spacing and placement; null (after logging why)
		/// when a frame cannot be drawn.
		std::unique_ptr<SharedImageSet> createBlobs(const SharedImageSet& images, const KeypointsElement& keypoints) const;

		OperationParameter<double> p_blobRadius;
		OperationParameter<std::string> p_imageFieldName;
		OperationParameter<std::string> p_blobsFieldName;
		OperationParameter<bool> p_labelMapMode;
		OperationParameter<bool> p_sharpBlobs;
		OperationParameter<ParamUnit> p_blobRadiusUnits;
	};
} // namespace Quorvane::ML
