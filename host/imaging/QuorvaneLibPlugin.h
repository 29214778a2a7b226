#pragma once

#include "host/core/PluginBase.h"

#include <memory>

namespace Quorvane
{
	class AlgorithmFactory;
	class AlgorithmControllerFactory;
	class DataAnnotationFactory;

	/// Base of plug-ins that contribute algorithms: they hand their factories to the host from init().
	/// The factories stay with the host while the plug-in object lives: a second registration (a second init)
	/// replaces them, and destroying the object withdraws them, so the host never holds one plug-in's factories twice.
	class QuorvaneLibPlugin : public PluginBase
	{
	public:
		QuorvaneLibPlugin();
		~QuorvaneLibPlugin() override;

		/// Passes the factories to the FactoryRegistry after withdrawing those this object passed before;
		/// null factories are skipped.
		void registerFactories(std::unique_ptr<AlgorithmFactory> algorithmFactory,
		                       std::unique_ptr<AlgorithmControllerFactory> controllerFactory,
		                       std::unique_ptr<DataAnnotationFactory> annotationFactory);

	private:
		void withdrawFactories();

		const AlgorithmFactory* m_algorithmFactory = nullptr;
		const AlgorithmControllerFactory* m_controllerFactory = nullptr;
		const DataAnnotationFactory* m_annotationFactory = nullptr;
	};
} // namespace Quorvane
