#pragma once

#include "ml/support/Registry.h"
#include "ml/support/Singleton.h"

#include <memory>
#include <string>

namespace Quorvane::ML
{
	/// Factories of one kind that several plug-ins fill side by side sit in one process-wide Registry, each under
	/// a factory name: the plug-in's own ("CppOperationFactory", "CppEngineFactory", ...) and those that other
	/// plug-ins add. F is the factory type (Factory<Operation, ...>, Factory<Engine, ...>, ...); operations,
	/// engines and loaders all look their factories up through these three functions.
	template <typename F> Registry<F>& subFactories()
	{
		return Singleton<Registry<F>>::instance();
	}

	/// The factory of the name; an empty one is created and registered on the first request.
	template <typename F> F* getSubFactory(const std::string& factoryName)
	{
		Registry<F>& registry = subFactories<F>();
		if (!registry.hasItem(factoryName))
			registry.registerItem(factoryName, std::make_unique<F>());
		return registry.getItem(factoryName);
	}

	/// The first factory, in the order the factories were registered, that knows the type name; null when none
	/// does. Which factory answers a name that several know therefore never depends on hashing.
	template <typename F> F* findSubFactoryFor(const std::string& typeName)
	{
		for (const auto& [factoryName, factory] : subFactories<F>().getAllItems())
			if (factory->hasType(typeName))
				return factory;
		return nullptr;
	}
} // namespace Quorvane::ML
