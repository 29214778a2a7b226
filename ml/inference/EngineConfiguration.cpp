/*
 * Reads an engine's configuration block and writes it back without losing the path as written or
 * the keys it does not know. The configure step splits the input into registered parameters and
 * leftover entries, and configuration joins them again.
 */
#include "ml/inference/EngineConfiguration.h"

#include "ml/inference/ModelPaths.h"
#include "ml/support/Exceptions.h"

namespace Quorvane::ML
{
	EngineConfiguration::EngineConfiguration()
	    : NamedConfigurable("EngineConfiguration")
	{
	}

	EngineConfiguration& EngineConfiguration::operator=(EngineConfiguration&& other)
	{
		// Values go through setValue instead of replacing the parameter objects, so connections
		// made to this block's signals stay in place.
		p_name.setValue(other.p_name.value());
		p_modelFile.setValue(other.p_modelFile.value());
		p_forceCPU.setValue(other.p_forceCPU.value());
		p_inputFields.setValue(other.p_inputFields.value());
		p_outputFields.setValue(other.p_outputFields.value());
		p_outputFieldsToIgnore.setValue(other.p_outputFieldsToIgnore.value());
		p_version.setValue(other.p_version.value());
		p_verbose.setValue(other.p_verbose.value());
		p_yamlConfigPath.setValue(other.p_yamlConfigPath.value());
		engineSpecificProperties = std::move(other.engineSpecificProperties);
		modelFileAsGiven = std::move(other.modelFileAsGiven);
		return *this;
	}

	void EngineConfiguration::configure(const Properties* properties)
	{
		if (!properties)
			throw ParamException("Invalid Engine properties");
		NamedConfigurable::configure(properties);

		// Copy everything, then strip the registered names: a block with Name, ModelFile and
		// Threads leaves only Threads.
		engineSpecificProperties.copyFrom(*properties);
		for (const ParameterBase* parameter : parameters())
			engineSpecificProperties.removeParam(parameter->name());

		modelFileAsGiven = p_modelFile.value();
		p_modelFile.setValue(modelPathToAbsoluteIfNotResource(p_modelFile.value(), p_yamlConfigPath.value()));
	}

	void EngineConfiguration::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		NamedConfigurable::configuration(properties);
		// Replaces the absolute path that the base call has just written under the same key.
		properties->setParam(p_modelFile.name(), modelFileAsGiven);
		properties->copyFrom(engineSpecificProperties);
	}

	Properties EngineConfiguration::toProperties() const
	{
		Properties properties;
		configuration(&properties);
		return properties;
	}
} // namespace Quorvane::ML
