#include "host/imaging/QuorvaneLibPlugin.h"

#include "host/imaging/FactoryRegistry.h"

namespace Quorvane
{
	void QuorvaneLibPlugin::registerFactories(std::unique_ptr<AlgorithmFactory> algorithmFactory,
	                                          std::unique_ptr<AlgorithmControllerFactory> controllerFactory,
	                                          std::unique_ptr<DataAnnotationFactory> annotationFactory)
	{
		auto& registry = FactoryRegistry::instance();
		registry.addAlgorithmFactory(std::move(algorithmFactory));
		registry.addControllerFactory(std::move(controllerFactory));
		registry.addAnnotationFactory(std::move(annotationFactory));
	}
} // namespace Quorvane
