#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	/// Computes dense feature descriptors of every image of a set with a trained network, run block-wise by a
	/// DescriptorsModel (registered as "DenseFeatures"). The model is a preset of the plug-in's model repository,
	/// whose configuration is chosen by the registered engines ("torch" before "onnx"), or a custom configuration
	/// file. The outputs are the descriptor images and the input as the network saw it.
	class DenseFeaturesAlgorithm : public Algorithm
	{
	public:
		/// A preset: display name and the base path of its configurations in the model repository.
		using Preset = std::pair<std::string, std::string>;

		explicit DenseFeaturesAlgorithm(SharedImageSet& input);
		~DenseFeaturesAlgorithm() override;

		/// Exactly one datum, holding an image set.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// The parameters, with "modelPath" hidden unless the custom entry is selected.
		void configuration(Properties* p) const override;

		/// The model configuration to load; empty (after logging why, for a preset) when there is none.
		std::string modelPath() const;
		/// Selects the custom entry with the given configuration path.
		void setCustomModel(const std::string& path);

		/// The process-wide preset table; its last entry is always the custom one (empty base path).
		static const std::vector<Preset>& models();
		/// Adds a preset first or just before the custom entry. Meant for start-up code: algorithms made before keep
		/// their list of names, and the table is not guarded against concurrent readers.
		static void addModel(std::string name, std::string path, bool atFront);

		/// Status Success when both outputs were made; Canceled when the progress was canceled; Error otherwise,
		/// after logging why. Only a successful run leaves outputs.
		void compute() override;
		/// The descriptors, then the pre-processed input; the algorithm holds neither afterwards.
		OwningDataList takeOutput() override;
		/// Two image sets, as every successful run hands out.
		OwningDataList outputPreview() const override;

		Parameter<int> p_model{"model", 0, this};
		Parameter<std::string> p_modelPath{"modelPath", "", this};

	private:
		SharedImageSet& m_input;
		std::unique_ptr<SharedImageSet> m_descriptors;
		std::unique_ptr<SharedImageSet> m_preprocessed;
	};
} // namespace Quorvane
