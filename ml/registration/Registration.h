#pragma once

#include "host/core/ParameterDescription.h"

#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class AlgorithmFactory;
}

/// The registration tables of the plug-in, one per kind, each a plain list with one row per entry in
/// registration order. Every table is read in three places: MLPlugin::init registers its rows, the exported
/// catalogue (`quorvanePluginCatalogue`) lists them, and `qvhost catalogue` prints that list. A class joins the
/// plug-in by one row in its table.
namespace Quorvane::ML::Registration
{
	/// One catalogue line: the registered name and, for algorithms, the menu path, for commands the summary.
	struct CatalogueEntry
	{
		std::string name;
		std::string detail;
	};

	/// One kind of the catalogue ("operations", ...) with its entries in registration order.
	struct CatalogueKind
	{
		std::string kind;
		std::vector<CatalogueEntry> entries;
	};

	/// Every table, in the order: algorithms, operations, readers, loaders, predicates, metrics, components,
	/// display-handlers, commands. Kinds without rows yet are listed with no entries.
	std::vector<CatalogueKind> catalogue();

	/// What a registered name takes: its kind ("operation" for operations and samplers, "reader", "loader",
	/// "predicate", "metric", "component", "display handler", "command") and its parameters; described is false
	/// when no instance could be made to read them from.
	struct Description
	{
		std::string kind;
		std::vector<ParameterDescription> parameters;
		bool described = true;
	};
	/// The description of any name of the catalogue but an algorithm; nothing when the plug-in registered none of
	/// the name. Readers and loaders need no working configuration (DataLoader::describe). Algorithms are the
	/// host's to describe: they are made on data.
	std::optional<Description> describe(const std::string& name);

	/// The prefix of the plug-in's algorithm identifiers ("ML" gives "ML.<identifier>").
	inline constexpr const char* AlgorithmFactoryName = "ML";

	/// Algorithms in the plug-in's algorithm factory (AlgorithmRegistration.cpp); entries are the full
	/// identifiers with their menu paths.
	void registerAlgorithms(AlgorithmFactory& factory);
	std::vector<CatalogueEntry> algorithmEntries();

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

	/// Host commands (qvhost and other command-line hosts) in the host's CommandRegistry
	/// (CommandRegistration.cpp) under the plug-in's identifier, which init passes; entries are the names with
	/// their one-line summaries.
	void registerCommands(const char* pluginId);
	std::vector<CatalogueEntry> commandEntries();

	/// The native-data-file blocks that init adds itself (HostRegistration.cpp); the algorithm factory adds the others.
	void registerFileBlocks();
} // namespace Quorvane::ML::Registration
