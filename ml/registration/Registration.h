#pragma once

#include <string>
#include <vector>

/// The registration tables of the plug-in: each table lists, in registration order, the names and classes it
/// registers, and MLPlugin::init runs them in a fixed order. A class joins the plug-in by a row in its table;
/// the names of every table are also what `quorvanePluginCatalogue` reports.
namespace Quorvane::ML::Registration
{
	/// Operations and samplers in the factory "CppOperationFactory" (OperationRegistration.cpp).
	void registerOperations();
	std::vector<std::string> operationNames();

	/// Data readers and loaders in their factories (LoaderRegistration.cpp).
	void registerReaders();
	std::vector<std::string> readerNames();
	void registerLoaders();
	std::vector<std::string> loaderNames();

	/// Item filter predicates in the predicate registry (LoaderRegistration.cpp).
	void registerPredicates();
	std::vector<std::string> predicateNames();

	/// Metrics in the metric factory (MetricRegistration.cpp).
	void registerMetrics();
	std::vector<std::string> metricNames();

	/// Creators of the plug-in's data components in the host's DataComponentFactory (HostRegistration.cpp).
	void registerDataComponents();
	std::vector<std::string> dataComponentNames();

	/// Creators of the display handlers in the host's DataDisplayHandlerFactory (HostRegistration.cpp).
	void registerDisplayHandlers();
	std::vector<std::string> displayHandlerNames();

	/// The native-data-file blocks that init adds itself (HostRegistration.cpp); the algorithm factory adds the others.
	void registerFileBlocks();
} // namespace Quorvane::ML::Registration
