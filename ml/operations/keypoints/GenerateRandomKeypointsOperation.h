#pragma once

#include "ml/Operation.h"

#include <string>

namespace Quorvane::ML
{
	/// Adds a field of random keypoints (registered as "GenerateRandomKeypoints"): for every frame of the item's
	/// image (or, without one, of its label map) num_channels channels of num_points world positions, drawn
	/// uniformly over the frame's extent or, with sample_from_label, at the centres of randomly chosen non-zero
	/// label elements of the same frame (uniformly when a frame has none). Both modes place pixel i at the
	/// centre of its extent [i − ½, i + ½], and every point goes through the frame's full matrix (points of a
	/// 2-D frame lie in its plane).
	class GenerateRandomKeypointsOperation : public Operation
	{
	public:
		GenerateRandomKeypointsOperation(int numPoints = 1, int numChannels = 1, bool sampleFromLabel = false,
		                                 std::string outputFieldName = "keypoints");

		/// Also refuses fewer than one channel or a negative number of points, with which no item could be processed.
		bool configure(const Properties& properties) override;
		using Operation::process;
		/// Changes the item only at the end, so a failure leaves it as it was.
		void process(DataItem& item) override;

		OperationParameter<int> p_numPoints;
		OperationParameter<int> p_numChannels;
		OperationParameter<std::string> p_outputFieldName;
		OperationParameter<bool> p_sampleFromLabel;
	};
} // namespace Quorvane::ML
