#include "ml/framework/OperationFactory.h"

#include "ml/support/Singleton.h"

namespace Quorvane::ML
{
	OperationFactory* getSubOperationFactory(const std::string& name)
	{
		auto& registry = Singleton<OperationFactoryRegistry>::instance();
		if (!registry.hasItem(name))
			registry.registerItem(name, std::make_unique<OperationFactory>());
		return registry.getItem(name);
	}

	OperationFactory* getCppOperationFactory()
	{
		return getSubOperationFactory("CppOperationFactory");
	}

	std::unique_ptr<Operation> Operation::createFromFactories(const Specs& specs)
	{
		for (const auto& [factoryName, factory] : Singleton<OperationFactoryRegistry>::instance().getAllItems())
		{
			if (!factory->hasType(specs.name))
				continue;
			// The first factory that knows the name decides, also when its creator fails.
			return factory->create(specs.name, std::optional<const Properties>(specs.properties));
		}
		QV_LOG_ERROR("ML.Operation", "{} is not a registered operation", specs.name);
		return nullptr;
	}
} // namespace Quorvane::ML
