#pragma once

#include "host/core/PluginBase.h"

#include <memory>

namespace Quorvane
{
	class AlgorithmFactory;
	class AlgorithmControllerFactory;
	class DataAnnotationFactory;

	/// Base of plug-ins that contribute algorithms: they hand their factories to the host from init().
	class QuorvaneLibPlugin : public PluginBase
	{
	public:
		/// Passes the factories to the FactoryRegistry, which keeps them for the rest of the process;
		/// null factories are skipped.
		void registerFactories(std::unique_ptr<AlgorithmFactory> algorithmFactory,
		                       std::unique_ptr<AlgorithmControllerFactory> controllerFactory,
		                       std::unique_ptr<DataAnnotationFactory> annotationFactory);
	};
} // namespace Quorvane
