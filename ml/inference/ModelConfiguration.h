#pragma once

#include "host/core/Properties.h"
#include "ml/Operation.h"
#include "ml/inference/EngineConfiguration.h"
#include "ml/inference/SamplingConfiguration.h"
#include "ml/support/Enums.h"
#include "ml/support/NamedConfigurable.h"
#include "ml/support/Status.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// A model configuration file in memory: engine block, input and output fields, pre- and post-processing
	/// operations, sampling settings and the meaning of the outputs. The constructor reads a YAML file, brings
	/// older format versions forward step by step and records the outcome in `status` instead of throwing;
	/// callers check `status` before using anything else. `save` writes the configuration as a version-8 file.
	class ModelConfiguration : public NamedConfigurable
	{
	public:
		static constexpr const char* p_defaultInputName = EngineConfiguration::p_defaultInputName;
		static constexpr const char* p_defaultOutputName = EngineConfiguration::p_defaultOutputName;
		/// The newest format version and the newest one reached without "UpgradeToMLModelV2".
		static constexpr int LatestVersion = 8;
		static constexpr int DefaultTargetVersion = 7;

		/// `output` is assumed when the file names no "PredictionOutput". `readElsewhere` names the keys of the file
		/// that its reader reads itself, as "Block/key" (or "key" at the top): a key nothing reads is warned of.
		ModelConfiguration(const std::string& path, PredictionOutput output, const std::vector<std::string>& readElsewhere = {});
		~ModelConfiguration() override;
		ModelConfiguration(const ModelConfiguration&) = delete;
		ModelConfiguration& operator=(const ModelConfiguration&) = delete;

		/// Loads `filePath` (a ".yaml" file or resource) into the properties.
		Status parseConfigFile(Properties& properties) const;
		/// Reads every key and block; failures end in `status`.
		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;
		/// Writes the configuration as a version-8 file; false (previous file untouched) on failure.
		bool save(const std::string& path) const;
		/// The lines of the YAML text that save writes for this configuration (at `targetVersion`).
		std::vector<std::string> text() const;

		/// Whether the two configure the same, as their files would say it: parameters are compared as the writer
		/// writes them, so one read from "128 128 64" equals one read from "[128, 128, 64]".
		bool compareWith(const ModelConfiguration& other, bool ignoreVersion) const;
		bool operator==(const ModelConfiguration& other) const { return compareWith(other, false); }
		bool operator!=(const ModelConfiguration& other) const { return !(*this == other); }

		// ---- accessors ---------------------------------------------------------------------------------
		int version() const { return p_version.value(); }
		const std::string& name() const { return p_name.value(); }
		const std::string& description() const { return p_description.value(); }
		ModelType modelType() const { return p_type.value(); }
		bool verbose() const { return p_verbose.value(); }
		int maxBatchSize() const { return p_maxBatchSize.value(); }
		bool mustCloneInputContainer() const { return p_cloneInputContainer.value(); }
		std::optional<int> ringBufferSize() const { return p_ringBufferSize.value(); }
		bool commercialUseAllowed() const { return p_commercialUseAllowed.value(); }
		const std::vector<std::string>& preprocessingInputFields() const { return p_preprocessingInputFields.value(); }
		const std::vector<PredictionType>& predictionTypes() const { return m_predictionTypes; }
		const std::vector<PredictionOutput>& predictionOutputTypes() const { return m_predictionOutputs; }
		const std::map<std::string, std::vector<std::string>>& labelNames() const { return m_labelNames; }
		const std::vector<Operation::Specs>& getPreProcessingOptions() const { return m_preProcessing; }
		std::vector<Operation::Specs>& getPreProcessingOptions() { return m_preProcessing; }
		const std::vector<Operation::Specs>& getPostProcessingOptions() const { return m_postProcessing; }
		std::vector<Operation::Specs>& getPostProcessingOptions() { return m_postProcessing; }
		/// The operations configure appended to set the label names of output fields, in order.
		std::vector<Operation::Specs> labelNameOperations() const;

		const std::string& engine() const { return m_engine->p_name.value(); }
		const std::string& modelPath() const { return m_engine->p_modelFile.value(); }
		const std::vector<std::string>& engineInputFields() const { return m_engine->p_inputFields.value(); }
		const std::vector<std::string>& engineOutputFields() const { return m_engine->p_outputFields.value(); }
		const std::vector<std::string>& engineOutputFieldsToIgnore() const { return m_engine->p_outputFieldsToIgnore.value(); }
		bool forceCPU() const { return m_engine->p_forceCPU.value(); }
		void setForceCPU(bool forceCPU) { m_engine->p_forceCPU.setValue(forceCPU); }
		Properties getEngineProperties() const { return m_engine->toProperties(); }
		const EngineConfiguration& engineConfiguration() const { return *m_engine; }

		bool skipUnpadding() const { return m_sampling->p_skipUnpadding.value(); }
		const SamplingConfiguration& samplingConfiguration() const { return *m_sampling; }
		/// Some output is an image and the sampling block asks for patches on every axis.
		bool mustSplitImage() const;

		// ---- top-level keys ----------------------------------------------------------------------------
		BlockParameter<int> p_version{"Version", 1, this, ParamRequired::Yes};
		BlockParameter<std::string> p_name{"Name", "", this};
		BlockParameter<std::string> p_description{"Description", "", this};
		BlockParameter<ModelType> p_type{"Type",
		                                 ModelType::NeuralNetwork,
		                                 this,
		                                 ParamRequired::Yes,
		                                 &modelTypeToString,
		                                 &stringToModelType,
		                                 {"RandomForest", "NeuralNetwork"}};
		BlockParameter<bool> p_verbose{"Verbose", false, this};
		BlockParameter<int> p_maxBatchSize{"MaxBatchSize", 1, this};
		BlockParameter<bool> p_cloneInputContainer{"CloneInputContainer", false, this};
		BlockParameter<std::optional<int>> p_ringBufferSize{"RingBufferSize", std::nullopt, this};
		BlockParameter<bool> p_commercialUseAllowed{"CommercialUseAllowed", true, this};
		BlockParameter<bool> p_upgradeToMLModelV2{"UpgradeToMLModelV2", false, this};

	private:
		std::vector<PredictionType> m_predictionTypes;
		std::vector<PredictionOutput> m_predictionOutputs;

	public:
		BlockParameter<std::vector<std::string>> p_preprocessingInputFields{
		    "PreprocessingInputFields", {std::string(p_defaultInputName)}, this};

		/// Read from the file, written back unchanged.
		Properties acknowledgments;
		/// The configuration file as resolved by the constructor.
		std::string filePath;
		/// Outcome of reading: -1 before, 0 usable, otherwise the reason in the message.
		Status status{-1, std::nullopt};
		/// The version the file was brought to (7 or 8); -1 until chosen.
		int targetVersion = -1;

	private:
		explicit ModelConfiguration(PredictionOutput output);
		struct FromText
		{
		};
		/// The configuration of the YAML text, as if read from a file at `path` (relative model paths, messages).
		ModelConfiguration(FromText, const std::string& text, const std::string& path);
		/// Reads the tree: brings it to the target version and configures from it; failures end in `status`.
		void read(Properties& tree, const std::vector<std::string>& readElsewhere);
		/// Every parameter of the tree, at any depth, as its value text in the file (valueText), of one type: what a
		/// file says, without the type codes that reading a number list or a blank-separated text leaves.
		static void toWrittenForm(Properties& tree);
		/// Runs the upgrade steps from `version()` to `targetVersion` on the tree; false (status set) on failure.
		bool upgrade(Properties& tree);
		/// Warns of every key of the configured tree that nothing reads (a misspelt "PostProcesing" would leave the
		/// model without its post-processing), naming the file and the key it likely misspells.
		void warnOfUnreadKeys(const Properties& tree, const std::vector<std::string>& readElsewhere) const;

		std::map<std::string, std::vector<std::string>> m_labelNames;
		std::vector<Operation::Specs> m_preProcessing;
		std::vector<Operation::Specs> m_postProcessing;
		std::unique_ptr<EngineConfiguration> m_engine;
		std::unique_ptr<SamplingConfiguration> m_sampling;
	};
} // namespace Quorvane::ML
