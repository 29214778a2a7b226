/*
 * Hands a plug-in's factories to the FactoryRegistry and withdraws them when they are replaced or
 * the plug-in object is destroyed. Ownership goes to the registry; the raw pointers kept here only
 * name the factories for their later removal.
 */
#include "host/imaging/QuorvaneLibPlugin.h"

#include "host/imaging/FactoryRegistry.h"

namespace Quorvane
{
	QuorvaneLibPlugin::QuorvaneLibPlugin()
	{
		// Made before the object, the registry is destroyed after it, so the destructor always finds it.
		FactoryRegistry::instance();
	}

	QuorvaneLibPlugin::~QuorvaneLibPlugin()
	{
		withdrawFactories();
	}

	void QuorvaneLibPlugin::withdrawFactories()
	{
		auto& registry = FactoryRegistry::instance();
		registry.removeAlgorithmFactory(m_algorithmFactory);
		registry.removeControllerFactory(m_controllerFactory);
		registry.removeAnnotationFactory(m_annotationFactory);
		// Cleared so that a later withdrawal does not pass pointers to factories already removed.
		m_algorithmFactory = nullptr;
		m_controllerFactory = nullptr;
		m_annotationFactory = nullptr;
	}

	void QuorvaneLibPlugin::registerFactories(std::unique_ptr<AlgorithmFactory> algorithmFactory,
	                                          std::unique_ptr<AlgorithmControllerFactory> controllerFactory,
	                                          std::unique_ptr<DataAnnotationFactory> annotationFactory)
	{
		// Has to run before the members are overwritten, or the earlier factories could no longer
		// be named for removal.
		withdrawFactories();
		auto& registry = FactoryRegistry::instance();
		// The addresses are read before the moves below, which leave the unique_ptr parameters
		// null.
		m_algorithmFactory = algorithmFactory.get();
		m_controllerFactory = controllerFactory.get();
		m_annotationFactory = annotationFactory.get();
		registry.addAlgorithmFactory(std::move(algorithmFactory));
		registry.addControllerFactory(std::move(controllerFactory));
		registry.addAnnotationFactory(std::move(annotationFactory));
	}
} // namespace Quorvane
