#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <memory>
#include <string>

namespace Quorvane::ML
{
	class MachineLearningModel;

	/// Runs a model conditioned on the voxel spacing of its input: the one frame of a volume is resampled to
	/// ("spacingX", "spacingY", "spacingZ"), and the model gets the resampled image as "image" and the spacing
	/// as a three-channel vector "spacing"; its only image output, resampled back onto the input's geometry
	/// with "resampleToOriginal", is the result. The model is loaded from "modelPath" and kept until that path
	/// changes. Messages are logged without a category; exceptions of the model reach the caller.
	class HyperSpaceAlgorithm : public Algorithm
	{
	public:
		explicit HyperSpaceAlgorithm(SharedImageSet* input);
		~HyperSpaceAlgorithm() override;

		/// Exactly one entry, a volume.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// Status IncompatibleInput without input or without exactly one frame, Error when a later step fails;
		/// the output of an earlier run then stays.
		void compute() override;
		OwningDataList takeOutput() override;
		/// A copy of the output; null (logged) without one.
		std::unique_ptr<SharedImageSet> outputImage() const;

		/// The model of the last run, kept for the next one with the same "modelPath"; null before.
		const MachineLearningModel* model() const { return m_model.get(); }

		Parameter<double> p_spacingX{"spacingX", 1.5, this};
		Parameter<double> p_spacingY{"spacingY", 1.5, this};
		Parameter<double> p_spacingZ{"spacingZ", 1.5, this};
		Parameter<bool> p_resampleToOriginal{"resampleToOriginal", false, this};
		Parameter<std::string> p_modelPath{"modelPath", "", this};

	private:
		SharedImageSet* m_input;
		std::unique_ptr<SharedImageSet> m_output;
		std::unique_ptr<MachineLearningModel> m_model;
		std::string m_modelLoadedFrom;
	};
} // namespace Quorvane::ML
