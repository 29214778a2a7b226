#pragma once

#include "host/core/Parameter.h"
#include "host/core/Progress.h"
#include "host/imaging/DeviceStrategy.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Quorvane
{
	class SharedImageSet;
} // namespace Quorvane

namespace Quorvane::ML
{
	class MachineLearningModel;
	class OperationsSequence;

	/// Removes the bias field (the smooth, multiplicative variation of intensity) of MR images (registered as
	/// "MRIBiasFieldCorrection"). A network, a preset of the model repository or a custom model file, predicts the
	/// field of the focus frame on its fixed grid, the field dimensions; with more iterations the frame is divided
	/// by each prediction and predicted again, the field being the product of the predictions. The field is brought
	/// back to the input's grid (for a 2-D frame: the middle of three slices), optionally smoothed and rescaled so
	/// that the corrected images keep the input's mean intensity; the output is the field, or every frame divided
	/// by it as float images.
	///
	/// The model works on a float copy of the frame, so that integer inputs are not rounded between iterations.
	/// The model is set up by configure and, when none is held, by compute; a set-up that fails leaves none, and a
	/// change of the preset, the custom model path or the field dimensions drops the model, so that compute never
	/// runs a model set up for other settings. A run that fails leaves no output.
	class MRIBiasFieldCorrectionAlgorithm : public Algorithm
	{
	public:
		enum ModelPreset : int
		{
			Custom = 0,    ///< the model file named by "configPath"
			Generic2D = 1, ///< "Generic96x96x8"
			Generic3D = 2  ///< "Generic128x128x128"
		};

		explicit MRIBiasFieldCorrectionAlgorithm(SharedImageSet* input = nullptr);
		~MRIBiasFieldCorrectionAlgorithm() override;

		/// One image set of two- or three-dimensional single-channel frames, of modality MRI or none.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// Reads the parameters, then sets the model up (its outcome is logged, not reported).
		void configure(const Properties* p) override;
		/// Status Success with a new output; otherwise (after logging why) IncompatibleInput without input,
		/// InvalidParameters for negative field dimensions or an empty custom model path, Canceled when the
		/// progress was canceled, Error for everything else; no output then.
		void compute() override;
		/// The output of the last run, handed over (nothing when there is none).
		OwningDataList takeOutput() override;

		/// (Re)creates the model for the current parameters and sets the field dimensions; false (after logging
		/// why, and with no model held) when it cannot.
		bool setupModel();
		void resetModel();

		/// The set to correct, not owned; may be replaced between runs.
		void setInput(SharedImageSet* input) { m_input = input; }
		SharedImageSet* input() const { return m_input; }
		const MachineLearningModel* model() const { return m_model.get(); }
		/// The grid of the model, set by setupModel.
		const Eigen::Vector3i& fieldDimensions() const { return m_fieldDimensions; }
		const OperationsSequence* preprocessing() const { return m_preprocessing.get(); }

		Parameter<bool> p_forceCPU{"forceCPU", false, this};
		Parameter<std::optional<int>> p_fieldSmoothingHalfKernel{"fieldSmoothingHalfKernel", std::nullopt, this};
		Parameter<bool> p_outputIsField{"outputIsField", false, this};
		Parameter<bool> p_preserveMeanIntensity{"preserveMeanIntensity", true, this};
		Parameter<ModelPreset> p_modelPreset{"modelPreset", Generic3D, this};
		Parameter<std::string> p_configPath{"configPath", "", this};
		Parameter<Eigen::Vector3i> p_fieldDimensions{"fieldDimensions", Eigen::Vector3i::Zero(), this};
		Parameter<uint64_t> p_iterations{"iterations", 1, this};

	private:
		/// The steps of compute; false after logging why (and setting the status when it is not Error).
		bool correct();
		/// The model's field for the working set: one float frame of the working frame's grid and channels, else
		/// null after "Model prediction failed" (or, canceled, silently).
		/// The working frame on the field grid, its NaN and infinite voxels left out of the resampling.
		std::shared_ptr<SharedImageSet> preprocessFinite(std::shared_ptr<SharedImageSet> working, ImageMath::DeviceStrategy cap);
		std::unique_ptr<SharedImageSet> predictField(const SharedImageSet& working, const Progress::Task& task);
		/// The set after one operation of the catalogue (ForceCPU with "forceCPU"), or null after the operation's
		/// sequence logged why.
		std::shared_ptr<SharedImageSet> runOperation(const std::string& name, const Properties& properties,
		                                             std::shared_ptr<SharedImageSet> images) const;

		SharedImageSet* m_input;
		std::unique_ptr<MachineLearningModel> m_model;
		std::unique_ptr<OperationsSequence> m_preprocessing;
		std::unique_ptr<SharedImageSet> m_output;
		Eigen::Vector3i m_fieldDimensions = Eigen::Vector3i::Zero();
		Eigen::Vector3i m_inputDimensions = Eigen::Vector3i::Zero();
		const int m_minimumFieldDimension = 8;
	};
} // namespace Quorvane::ML
