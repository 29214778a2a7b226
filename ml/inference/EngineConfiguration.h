#pragma once

#include "host/core/Properties.h"
#include "ml/support/NamedConfigurable.h"

#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// The "Engine" block of a model configuration file: the engine to create, the model file it runs, the fields
	/// it reads and writes, and every further key that only the concrete engine understands
	/// (engineSpecificProperties). A relative model path is resolved against the configuration file's folder;
	/// the path as written is kept (modelFileAsGiven) so that writing the block back keeps the relative form.
	class EngineConfiguration : public NamedConfigurable
	{
	public:
		static constexpr const char* p_defaultInputName = "Input";
		static constexpr const char* p_defaultOutputName = "Prediction";

		EngineConfiguration();
		EngineConfiguration(const EngineConfiguration&) = delete;
		/// Takes over the values of another block; the parameters stay registered with this object.
		EngineConfiguration& operator=(EngineConfiguration&& other);

		/// Throws ParamException for a null block, a missing "ModelFile" or a value that does not parse.
		void configure(const Properties* properties) override;
		/// Writes the nine keys (the model path as given), then the engine-specific entries.
		void configuration(Properties* properties) const override;
		Properties toProperties() const;

		BlockParameter<std::string> p_name{"Name", "", this};
		BlockParameter<std::string> p_modelFile{"ModelFile", "", this, ParamRequired::Yes};
		BlockParameter<bool> p_forceCPU{"ForceCPU", false, this};
		BlockParameter<std::vector<std::string>> p_inputFields{
		    "InputFields", {std::string(p_defaultInputName)}, this, ParamRequired::No, "EngineInputFields"};
		BlockParameter<std::vector<std::string>> p_outputFields{
		    "OutputFields", {std::string(p_defaultOutputName)}, this, ParamRequired::No, "EngineOutputFields"};
		BlockParameter<std::vector<std::string>> p_outputFieldsToIgnore{
		    "OutputFieldsToIgnore", {}, this, ParamRequired::No, "EngineOutputFieldsToIgnore"};
		BlockParameter<std::string> p_version{"Version", "", this, ParamRequired::No, "EngineVersion"};
		BlockParameter<bool> p_verbose{"Verbose", false, this};
		BlockParameter<std::string> p_yamlConfigPath{"YamlConfigPath", "", this};

		/// Every entry of the configured block that is not one of the nine keys.
		Properties engineSpecificProperties;
		/// "ModelFile" as read by the last configure, before it was made absolute.
		std::string modelFileAsGiven;
	};
} // namespace Quorvane::ML
