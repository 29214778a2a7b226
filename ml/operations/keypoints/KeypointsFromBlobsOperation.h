#pragma once

#include "ml/framework/ItemLevelOperation.h"

#include <memory>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	class KeypointExtractionAlgorithm;

	/// Turns a blob image field into a keypoint field (registered as "KeypointsFromBlobs"): every frame goes
	/// through a KeypointExtractionAlgorithm, whose settings are this operation's keys, and the keypoints of all
	/// frames are stored under keypoints_field_name (replacing a field of that name in place).
	class KeypointsFromBlobsOperation : public ItemLevelOperation
	{
	public:
		KeypointsFromBlobsOperation(std::string keypointsFieldName = "keypoints", int keypointExtractionMode = 0,
		                            double blobIntensityCutoff = 0.02, double minClusterDistance = 10.0, double minClusterWeight = 0.1,
		                            int maxInternalClusters = 1000, bool runSmoothing = false, int smoothingHalfKernel = 2,
		                            bool runIntensityBasedRefinement = false, const std::vector<std::string>& applyTo = {});
		~KeypointsFromBlobsOperation() override;

		using ItemLevelOperation::process;
		void process(DataItem& item) override;
		bool doesNotModifyInput() const override { return true; }

		OperationParameter<std::string> p_keypointsFieldName;
		OperationParameter<int> p_keypointExtractionMode;
		OperationParameter<double> p_blobIntensityCutoff;
		OperationParameter<double> p_minClusterDistance;
		OperationParameter<double> p_minClusterWeight;
		OperationParameter<int> p_maxInternalClusters;
		OperationParameter<bool> p_runSmoothing;
		OperationParameter<int> p_smoothingHalfKernel;
		OperationParameter<bool> p_runIntensityBasedRefinement;

	private:
		/// Created on first use; handed the current settings on every call.
		std::unique_ptr<KeypointExtractionAlgorithm> m_extractor;
	};
} // namespace Quorvane::ML
