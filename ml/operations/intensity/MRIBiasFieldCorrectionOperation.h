#pragma once

#include "ml/Operation.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <string>

namespace Quorvane::ML
{
	class MRIBiasFieldCorrectionAlgorithm;

	/// Runs the MRI bias-field correction algorithm as a step of a sequence (registered as
	/// "MRIBiasFieldCorrection"). "config_path" names a preset ("GENERIC3D", "GENERIC2D", exactly so) or a model
	/// file; the other keys, and a ForceCPU device, are handed to the algorithm, whose model is set up at
	/// construction and at every successful configuration. Each set processed gives a new set, the corrected
	/// images or the field; the input is not changed.
	class MRIBiasFieldCorrectionOperation : public Operation
	{
	public:
		explicit MRIBiasFieldCorrectionOperation(uint64_t iterations = 1, std::string configPath = "GENERIC3D",
		                                         int fieldSmoothingHalfKernel = -1, bool preserveMeanIntensity = true,
		                                         bool outputIsField = false,
		                                         const Eigen::Vector3i& fieldDimensions = Eigen::Vector3i::Zero());
		~MRIBiasFieldCorrectionOperation() override;

		bool configure(const Properties& properties) override;
		bool doesNotModifyInput() const override { return true; }
		/// Throws "Error in MRIBiasFieldCorrectionOperation" when the algorithm fails.
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		/// Hands the settings to the algorithm and has it set up its model (a failure is logged by the algorithm and
		/// surfaces when images are processed).
		void propagateParametersToAlgorithm();
		const MRIBiasFieldCorrectionAlgorithm& algorithm() const { return *m_algorithm; }

		OperationParameter<int> p_fieldSmoothingHalfKernel{"field_smoothing_half_kernel", -1, this};
		OperationParameter<bool> p_preserveMeanIntensity{"preserve_mean_intensity", true, this};
		OperationParameter<bool> p_outputIsField{"output_is_field", false, this};
		OperationParameter<Eigen::Vector3i> p_fieldDimensions{"field_dimensions", Eigen::Vector3i::Zero(), this};
		OperationParameter<uint64_t> p_iterations{"iterations", 1, this};
		OperationParameter<std::string> p_configPath{"config_path", "GENERIC3D", this};

	private:
		std::unique_ptr<MRIBiasFieldCorrectionAlgorithm> m_algorithm;
	};
} // namespace Quorvane::ML
