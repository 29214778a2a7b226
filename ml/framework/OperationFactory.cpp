#include "ml/framework/OperationFactory.h"

#include "host/core/StringUtils.h"
#include "ml/support/PropertiesYAML.h"
#include "ml/support/SubFactory.h"

namespace Quorvane::ML
{
	OperationFactory* getSubOperationFactory(const std::string& name)
	{
		return getSubFactory<OperationFactory>(name);
	}

	OperationFactory* getCppOperationFactory()
	{
		return getSubOperationFactory("CppOperationFactory");
	}

	namespace
	{
		/// A failure whose text names no key, neither one given nor one of the operation's, gets the values given
		/// after it, so that the key and the value at fault are there to read ("Scales must all be strictly
		/// positive. (given scales: '-7 1 1')").
		std::string withGivenValues(std::string error, const Operation& operation, const Properties& properties)
		{
			// Quoted, as messages name keys: a bare "mode" would be found in "model".
			const auto named = [&](const std::string& key)
			{ return error.find("'" + key + "'") != std::string::npos || error.find("`" + key + "`") != std::string::npos; };
			for (const ParameterBase* parameter : operation.parameters())
				if (named(parameter->name()))
					return error;
			std::vector<std::string> values;
			for (const std::string& key : properties.paramNames())
			{
				if (named(key))
					return error;
				values.push_back(key + ": '" + properties.paramText(key) + "'");
			}
			return values.empty() ? error : error + " (given " + String::join(values, ", ") + ")";
		}
	} // namespace

	bool configureOperation(Operation& operation, const Properties& properties, std::string& error)
	{
		// Keys written beside the operation's name would be read as the operation's, and its own keys lost.
		if (std::string misplaced = PropertiesYAML::keysBesideName(properties); !misplaced.empty())
		{
			error = std::move(misplaced);
			return false;
		}
		Log::ErrorTrail trail;
		try
		{
			// A value that a parameter refused fails the configuration, also of an operation that goes on after it.
			if (operation.configure(properties) && operation.rejectedValues().empty())
				return true;
			std::string cause = trail.first();
			if (cause.empty() && !operation.rejectedValues().empty())
				cause = operation.rejectedValues().front();
			error = "Failed to configure operation with the given properties" + (cause.empty() ? std::string() : ": " + cause);
		}
		catch (const OperationException& e)
		{
			error = e.what();
		}
		error = withGivenValues(std::move(error), operation, properties);
		return false;
	}

	std::unique_ptr<Operation> createOperationSafely(const OperationFactory& factory, const std::string& name,
	                                                 std::optional<const Properties> properties)
	{
		try
		{
			return factory.create(name, std::move(properties));
		}
		catch (const std::exception& e)
		{
			logCreationFailure([&] { QV_LOG_ERROR("ML.Operation", "Could not create operation {}: {}", name, e.what()); });
		}
		catch (...)
		{
			logCreationFailure([&] { QV_LOG_ERROR("ML.Operation", "Could not create operation {}", name); });
		}
		return nullptr;
	}

	std::unique_ptr<Operation> Operation::createFromFactories(const Specs& specs)
	{
		// The first factory that knows the name decides, also when its creator fails.
		if (OperationFactory* factory = findSubFactoryFor<OperationFactory>(specs.name))
			return createOperationSafely(*factory, specs.name, std::optional<const Properties>(specs.properties));
		QV_LOG_ERROR("ML.Operation", "{} is not a registered operation", specs.name);
		return nullptr;
	}
} // namespace Quorvane::ML
