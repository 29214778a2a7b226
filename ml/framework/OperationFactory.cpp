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

	std::unique_ptr<Operation> Operation::createFromFactories(const Specs& specs)
	{
		// The first factory that knows the name decides, also when its creator fails.
		if (OperationFactory* factory = findSubFactoryFor<OperationFactory>(specs.name))
			return factory->create(specs.name, std::optional<const Properties>(specs.properties));
		QV_LOG_ERROR("ML.Operation", "{} is not a registered operation", specs.name);
		return nullptr;
	}
} // namespace Quorvane::ML
