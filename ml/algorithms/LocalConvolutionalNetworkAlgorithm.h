#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane::ML
{
	class MachineLearningModelAlgorithm;

	/// Runs a model on an oriented local crop of an image set ("Machine Learning;Advanced;Local Convolutional
	/// Network"): the input is resampled onto a box centred on "Center" whose axes follow the forward and up
	/// vectors (first axis forward × up, second up made orthogonal to forward, third against forward), with
	/// "Target Spacing" and/or "Enforce Size" pixels or, without them, the input's spacing over "ROI". The Run
	/// Model algorithm predicts on that crop with "Model Config File"; the output is its first image set, in the
	/// crop's geometry. Messages go to "ML.LocalConvolutionalNetworkAlgorithm"; exceptions of the model reach
	/// the caller.
	class LocalConvolutionalNetworkAlgorithm : public Algorithm
	{
	public:
		explicit LocalConvolutionalNetworkAlgorithm(SharedImageSet* input);
		~LocalConvolutionalNetworkAlgorithm() override;

		/// Exactly one image set, whatever else the list holds.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// The settings; "Model Config File" is emptied when the block does not name one.
		void configure(const Properties* p) override;

		/// Status Error until the model yields an image set (the reason is logged), then Success.
		void compute() override;
		OwningDataList takeOutput() override;
		/// The image set it crops.
		DataList inputsRead() override;

		/// The input's focus frame resampled onto the crop (a new set); null when there is no region, the
		/// orientation or size is unusable, or the resampling fails.
		std::unique_ptr<SharedImageSet> cropImage();

		SharedImageSet* input() const { return m_input; }

		Parameter<Eigen::Vector3d> p_center{"Center", Eigen::Vector3d::Zero(), this};
		Parameter<Eigen::Vector3d> p_roi{"ROI", Eigen::Vector3d::Zero(), this};
		Parameter<Eigen::Vector3i> p_enforceSize{"Enforce Size", Eigen::Vector3i::Zero(), this};
		Parameter<Eigen::Vector3d> p_targetSpacing{"Target Spacing", Eigen::Vector3d::Zero(), this};
		Parameter<Eigen::Vector3d> p_forwardVector{"Forward Vector", Eigen::Vector3d(0, -1, 0), this};
		Parameter<Eigen::Vector3d> p_upVector{"Up Vector", Eigen::Vector3d(0, 0, 1), this};
		Parameter<std::string> p_modelConfigFile{"Model Config File", "", this};

	private:
		SharedImageSet* m_input;
		std::unique_ptr<SharedImageSet> m_output;
		/// The model runner's input: it holds the current crop's frame.
		std::unique_ptr<SharedImageSet> m_holder;
		std::unique_ptr<MachineLearningModelAlgorithm> m_runner;
	};
} // namespace Quorvane::ML
