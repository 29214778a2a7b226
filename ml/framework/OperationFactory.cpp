#include "ml/framework/OperationFactory.h"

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

	bool configureOperation(Operation& operation, const Properties& properties, std::string& error)
	{
		Log::ErrorTrail trail;
		try
		{
			if (operation.configure(properties))
				return true;
			const std::string cause = trail.first();
			error = cause.empty() ? "Failed to configure operation with the given properties."
			                      : "Failed to configure operation with the given properties: " + cause;
		}
		catch (const OperationException& e)
		{
			error = e.what();
		}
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
