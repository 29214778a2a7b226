#pragma once

#include "host/core/Log.h"
#include "ml/support/CreationLog.h"
#include "ml/support/Exceptions.h"
#include "ml/Operation.h"
#include "ml/framework/OperationRegistrar.h"
#include "ml/support/Registry.h"

#include <memory>
#include <optional>
#include <string>

namespace Quorvane::ML
{
	/// The process-wide registry of operation factories, keyed by factory name.
	using OperationFactoryRegistry = Registry<OperationFactory>;

	/// Configures the operation: true, or false with the reason in `error` (the OperationException's text, or
	/// the notice for a configuration that returned false or refused a value, followed by the first error it
	/// logged, which names the key or value at fault, or else by the values it was given). Keys written beside the
	/// operation's name (PropertiesYAML::keysBesideName) fail it before anything is read. Other exceptions pass
	/// through.
	bool configureOperation(Operation& operation, const Properties& properties, std::string& error);

	/// Constructs T with its construction defaults and configures it: the operation, or null with the reason in
	/// `error` (see configureOperation).
	template <typename T> std::unique_ptr<T> makeConfiguredOperation(const Properties& properties, std::string& error)
	{
		auto operation = std::make_unique<T>();
		if (configureOperation(*operation, properties, error))
			return operation;
		return nullptr;
	}

	/// The creator behind every registered operation name: constructs T with its construction defaults and,
	/// when properties are given, configures it. A configuration that fails or throws OperationException is
	/// logged once (level 4, category: T's mangled type name) and gives null; other exceptions pass through.
	template <typename T> std::unique_ptr<T> makeOperationFrom(const std::optional<const Properties>& properties)
	{
		if (!properties)
			return std::make_unique<T>();
		std::string error;
		std::unique_ptr<T> operation = makeConfiguredOperation<T>(*properties, error);
		if (operation)
			return operation;
		logCreationFailure(
		    [&]
		    {
			    const std::string category = typeCategory<T>();
			    if (Log::isAccepted(Log::Error, category))
				    Log::log(Log::Error, category, error);
		    });
		return nullptr;
	}

	template <typename T> std::unique_ptr<T> makeUniqueOperation(std::optional<const Properties> properties)
	{
		return makeOperationFrom<T>(properties);
	}

	/// Creation by name for the framework's own clients (sequences, pipelines, the model driver, controllers): what
	/// the creator lets through (a throwing constructor, a non-operation exception from configure) is logged with
	/// its message under "ML.Operation" and gives null, so the caller reports a failed status instead of crashing.
	std::unique_ptr<Operation> createOperationSafely(const OperationFactory& factory, const std::string& name,
	                                                 std::optional<const Properties> properties);

	/// The builder takes the creator's properties by reference: makeUniqueOperation's by-value parameter would
	/// copy them once more on every creation by name.
	template <typename T> void registerOperation(OperationFactory& factory, const std::string& name)
	{
		factory.registerType<T>(name, [](std::optional<const Properties>&& properties) { return makeOperationFrom<T>(properties); });
	}
} // namespace Quorvane::ML
