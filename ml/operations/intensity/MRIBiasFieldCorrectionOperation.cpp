#include "ml/operations/intensity/MRIBiasFieldCorrectionOperation.h"

#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/MRIBiasFieldCorrectionAlgorithm.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	MRIBiasFieldCorrectionOperation::MRIBiasFieldCorrectionOperation(uint64_t iterations, std::string configPath,
	                                                                 int fieldSmoothingHalfKernel, bool preserveMeanIntensity,
	                                                                 bool outputIsField, const Eigen::Vector3i& fieldDimensions)
	    : Operation("MRIBiasFieldCorrectionOperation", ProcessingPolicy::EverythingButLabels)
	    , m_algorithm(std::make_unique<MRIBiasFieldCorrectionAlgorithm>(nullptr))
	{
		p_iterations = iterations;
		p_configPath.setType(PropertiesDetail::Path);
		p_configPath = std::move(configPath);
		p_fieldSmoothingHalfKernel = fieldSmoothingHalfKernel;
		p_preserveMeanIntensity = preserveMeanIntensity;
		p_outputIsField = outputIsField;
		p_fieldDimensions = fieldDimensions;
		propagateParametersToAlgorithm();
	}

	MRIBiasFieldCorrectionOperation::~MRIBiasFieldCorrectionOperation() = default;

	bool MRIBiasFieldCorrectionOperation::configure(const Properties& properties)
	{
		const bool configured = Operation::configure(properties);
		if (configured)
			propagateParametersToAlgorithm();
		return configured;
	}

	void MRIBiasFieldCorrectionOperation::propagateParametersToAlgorithm()
	{
		MRIBiasFieldCorrectionAlgorithm& a = *m_algorithm;
		a.p_forceCPU = computingDevice() == ComputingDevice::ForceCPU;
		a.p_outputIsField = p_outputIsField.value();
		a.p_preserveMeanIntensity = p_preserveMeanIntensity.value();
		a.p_iterations = p_iterations.value();
		// 0 and below mean no extra smoothing.
		a.p_fieldSmoothingHalfKernel =
		    p_fieldSmoothingHalfKernel.value() > 0 ? std::optional<int>(p_fieldSmoothingHalfKernel.value()) : std::nullopt;
		a.p_fieldDimensions = p_fieldDimensions.value();
		a.p_configPath = std::string();
		const std::string& path = p_configPath.value();
		if (path == "GENERIC3D")
			a.p_modelPreset = MRIBiasFieldCorrectionAlgorithm::Generic3D;
		else if (path == "GENERIC2D")
			a.p_modelPreset = MRIBiasFieldCorrectionAlgorithm::Generic2D;
		else
		{
			a.p_modelPreset = MRIBiasFieldCorrectionAlgorithm::Custom;
			a.p_configPath = path;
		}
		// Settings change before the operation runs (constructed with the defaults, then configured): a model the
		// settings of the moment cannot give is the run's error only when it runs so, and the algorithm then tries
		// again and says why. Until then its messages are debug output.
		std::vector<Log::Entry> setup;
		{
			Log::HeldMessages held;
			a.setupModel();
			setup = held.take();
		}
		Log::pass(setup, Log::Debug);
	}

	std::shared_ptr<SharedImageSet> MRIBiasFieldCorrectionOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		// The algorithm keeps no pointer to the caller's set beyond the run, also when the run throws.
		struct InputScope
		{
			MRIBiasFieldCorrectionAlgorithm& algorithm;
			~InputScope() { algorithm.setInput(nullptr); }
		};
		Log::ErrorTrail trail;
		{
			m_algorithm->setInput(images.get());
			const InputScope scope{*m_algorithm};
			m_algorithm->compute();
		}
		if (m_algorithm->status() != Algorithm::Success)
			throwOperationError("Error in MRIBiasFieldCorrectionOperation" + trail.cause());
		std::unique_ptr<SharedImageSet> result = m_algorithm->takeOutput().extractFirstImage(Data::UNKNOWN, Data::NA);
		if (!result)
			throwOperationError("Got invalid result (nullptr).");
		return std::shared_ptr<SharedImageSet>(std::move(result));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(MRIBiasFieldCorrectionOperation);
