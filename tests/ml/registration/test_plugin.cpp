/*
 * Tests the plug-in both as a library file that the host's loader inspects and opens, and as an
 * object created and initialised in this process. Init writes into state shared by the whole
 * process: the factory registry, the resource repositories and the command registry. Tests that
 * run init again therefore take their counts first and check differences, since earlier plug-in
 * objects may have left entries of their own. The remaining tests hold the descriptor's formats
 * against the extensions of the file algorithms, and the exported catalogue against the
 * registration tables.
 */
#include "QvPaths.h"
#include "host/core/CommandRegistry.h"
#include "host/gui/ApplicationController.h"
#include "host/core/Log.h"
#include "host/core/PluginAutoRegistrationGuard.h"
#include "host/core/PluginLoader.h"
#include "host/core/Resource.h"
#include "host/imaging/FactoryRegistry.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/IoAlgorithm.h"
#include "host/imaging/io/QuorvaneFile.h"
#include "ml/DataItem.h"
#include "ml/data/BoundingBoxSet.h"
#include "ml/data/KeypointSet.h"
#include "ml/data/TensorSet.h"
#include "ml/MLPlugin.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/registration/MLAlgorithmControllerFactory.h"
#include "ml/registration/MLAlgorithmFactory.h"
#include "ml/registration/MLAnnotationFactory.h"
#include "ml/registration/Registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace Quorvane;
using ::testing::ElementsAre;

namespace
{
	// The exported descriptor equals this text exactly, with build flags and plug-in version left
	// blank. The descriptor found in the library file has the formats appended to it.
	const char* const Marker = "__QUORVANE_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.4|buildflags=|pluginversion=";

	// Counts repetitions of a name instead of asking whether it exists, because several plug-in
	// objects can each have a repository of the same name registered at once.
	int registeredRepositories(const std::string& name)
	{
		const auto names = Resource::repositoryNames();
		return static_cast<int>(std::count(names.begin(), names.end(), name));
	}

	// T is named by the caller and F is deduced from the list. The cast matches by dynamic type,
	// so factories of other classes in the same list are skipped.
	template <typename T, typename F> int countOf(const std::vector<F*>& factories)
	{
		return static_cast<int>(std::count_if(factories.begin(), factories.end(), [](F* f) { return dynamic_cast<T*>(f) != nullptr; }));
	}
} // namespace

TEST(MLPlugin, LoadsThroughItsExportedEntryPoints)
{
	// The descriptor as its text stands, with the formats the plug-in names beside it.
	EXPECT_EQ(PluginLoader::findDescriptorInFile(QV_ML_PLUGIN_FILE), std::optional<std::string>(std::string(Marker) + "|formats=json,qvx,txt"));

	PluginLoader loader;
	std::string error;
	// The error text is filled by load and shown only when no plug-in came back.
	const PluginLoader::LoadedPlugin* loaded = loader.load(QV_ML_PLUGIN_FILE, &error);
	ASSERT_NE(loaded, nullptr) << error;
	EXPECT_EQ(loaded->id, "Quorvane.ML");
	EXPECT_EQ(loaded->description, "Plugin for executing machine learning models on medical images");
	EXPECT_THAT(loaded->dependencies, ElementsAre("Quorvane.Stream", "Quorvane.Graph"));
	EXPECT_FALSE(loaded->author.empty());
	EXPECT_EQ(loaded->descriptor.hostVersion, "4.4.4");
	// A field with nothing after its equals sign is parsed as an empty string.
	EXPECT_EQ(loaded->descriptor.buildFlags, "");
	EXPECT_EQ(loaded->descriptor.pluginVersion, "");

	// The loader ran init: the plug-in holds its shader repository and the host holds its factories.
	const auto* plugin = dynamic_cast<const MLPlugin*>(loaded->plugin.get());
	ASSERT_NE(plugin, nullptr);
	ASSERT_NE(plugin->shaderRepository(), nullptr);
	EXPECT_EQ(plugin->shaderRepository()->name(), "QuorvaneML");
	// At least one and not exactly one, since another plug-in object in this process may have
	// registered the same name.
	EXPECT_GE(registeredRepositories("QuorvaneML"), 1);
	EXPECT_GE(countOf<ML::MLAlgorithmFactory>(FactoryRegistry::instance().algorithmFactories()), 1);
}

// Gathers the extensions of the file algorithms that can be created from some sample input and
// looks each one up in the formats of the descriptor. A new reader or writer with another
// extension fails here until the descriptor names it.
TEST(MLPlugin, DescriptorNamesEveryFormatItsRegistrationsTakePartIn)
{
	// A host opens the library only for files of these formats when files are all a command asks of it: a reader or
	// writer of another extension, or one of folders, would leave such files unreadable.
	const std::optional<std::string> found = PluginLoader::findDescriptorInFile(QV_ML_PLUGIN_FILE);
	ASSERT_TRUE(found);
	const std::optional<PluginDescriptor> descriptor = PluginDescriptor::parse(*found);
	// Both the descriptor and its formats are optional, and both are dereferenced on the next
	// line.
	ASSERT_TRUE(descriptor && descriptor->formats);
	const std::set<std::string> formats(descriptor->formats->begin(), descriptor->formats->end());

	std::vector<std::unique_ptr<Data>> samples;
	samples.push_back(std::make_unique<ML::KeypointSet>());
	samples.push_back(std::make_unique<ML::BoundingBoxSet>());
	samples.push_back(std::make_unique<ML::TensorSet>());
	samples.push_back(std::make_unique<ML::DataItem>());
	samples.push_back(std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 2, 2, 1))));
	// The lists hold plain pointers into samples, which must outlive them. The empty list comes
	// first for algorithms that need no input, which makes six inputs with the five samples.
	std::vector<DataList> inputs{DataList()};
	for (const auto& sample : samples)
		inputs.emplace_back(sample.get());

	ML::MLAlgorithmFactory factory;
	int ioAlgorithms = 0;
	for (const auto& d : factory.descriptors())
		for (const DataList& input : inputs)
		{
			// Descriptors that are not for files, or that have no creation function, are passed
			// over.
			if (!d.isIo || !d.create)
				continue;
			// An input that does not suit the algorithm may give null; the cast of null is null
			// too, so such pairs are skipped without a failure.
			const std::unique_ptr<Algorithm> algorithm = d.create(input);
			const auto* io = dynamic_cast<const IoAlgorithm*>(algorithm.get());
			if (!io)
				continue;
			++ioAlgorithms;
			for (const std::string& extension : io->supportedFileExtensions())
				EXPECT_TRUE(formats.count(extension)) << d.id << " reads or writes ." << extension;
			// The locations are bit flags, so this tests the folder bit alone and leaves the
			// others free.
			EXPECT_EQ(io->supportedLocations() & IoAlgorithm::FolderLocation, 0) << d.id << " reads folders";
		}
	// Without a lower bound the loops would also pass if no algorithm had been created. Each
	// successful pair of descriptor and input counts.
	EXPECT_GE(ioAlgorithms, 4); // keypoint and box files, each read and written

	// Its blocks and components are written into native files.
	ML::TestSupport::initialisedPlugin();
	for (const auto& sample : samples)
	{
		// Image sets are the host's own type and are left out; each of the plug-in's types must
		// have a save type other than 0.
		if (!dynamic_cast<const SharedImageSet*>(sample.get()))
			EXPECT_NE(QuorvaneFile::saveType(sample.get()), 0u) << sample->describe();
	}
	EXPECT_TRUE(formats.count("qvx"));
}

// Calls the exported functions directly, without the loader, and checks what a plug-in answers
// before its init has run.
TEST(MLPlugin, EntryPointsAndAnswers)
{
	EXPECT_EQ(quorvanePluginId(), MLPlugin::id()); // one constant, compared as pointers
	EXPECT_STREQ(MLPlugin::id(), "Quorvane.ML");
	EXPECT_STREQ(quorvanePluginDescriptor, Marker);
	EXPECT_TRUE(PluginAutoRegistrationGuard::isRegistered("Quorvane.ML"));

	// The entry point returns a plain pointer whose ownership passes to the caller, so it is
	// wrapped at once.
	std::unique_ptr<PluginBase> created(quorvaneCreatePlugin());
	auto* plugin = dynamic_cast<MLPlugin*>(created.get());
	ASSERT_NE(plugin, nullptr);
	EXPECT_EQ(plugin->shaderRepository(), nullptr);

	const std::string description = plugin->description();
	// The description spelled out in the loading test has 62 characters and ends without a full
	// stop.
	EXPECT_EQ(description.size(), 62u);
	EXPECT_NE(description.back(), '.');
	EXPECT_THAT(plugin->dependencies(), ElementsAre("Quorvane.Stream", "Quorvane.Graph"));

	ApplicationController application;
	plugin->setApplicationController(application);
	// Receiving the application controller does not create the repository; that is left to init.
	EXPECT_EQ(plugin->shaderRepository(), nullptr);

	// Destroying a plug-in whose init never ran deletes nothing.
	const int repositories = registeredRepositories("QuorvaneML");
	created.reset();
	EXPECT_EQ(registeredRepositories("QuorvaneML"), repositories);
}

// Follows one plug-in through init, a second init and destruction, comparing the shared registries
// with the counts taken at the start.
TEST(MLPlugin, InitHandsOverItsFactoriesAndShaderRepository)
{
	// Runs before the counts are taken, so that what it registers belongs to the baseline and not
	// to the differences below.
	ML::TestSupport::initialisedPlugin();
	const auto& registry = FactoryRegistry::instance();
	const int algorithmFactories = countOf<ML::MLAlgorithmFactory>(registry.algorithmFactories());
	const int controllerFactories = countOf<ML::MLAlgorithmControllerFactory>(registry.controllerFactories());
	const int annotationFactories = countOf<ML::MLAnnotationFactory>(registry.annotationFactories());
	const int repositories = registeredRepositories("QuorvaneML");
	// The model repository is there from the moment the library is loaded.
	EXPECT_EQ(registeredRepositories("MLModels"), 1);

	auto plugin = std::make_unique<MLPlugin>();
	EXPECT_EQ(plugin->init(), 0);
	EXPECT_EQ(countOf<ML::MLAlgorithmFactory>(registry.algorithmFactories()), algorithmFactories + 1);
	EXPECT_EQ(countOf<ML::MLAlgorithmControllerFactory>(registry.controllerFactories()), controllerFactories + 1);
	EXPECT_EQ(countOf<ML::MLAnnotationFactory>(registry.annotationFactories()), annotationFactories + 1);
	// New factories are appended, so the last annotation factory is the one this init has just
	// added.
	EXPECT_EQ(registry.annotationFactories().back()->name(), "DataAnnotation");
	EXPECT_EQ(registeredRepositories("QuorvaneML"), repositories + 1);

	// A second init replaces the repository (the old one leaves the resource system) and meets its own names.
	{
		Log::ScopedCapture capture(Log::Warning);
		EXPECT_EQ(plugin->init(), 0);
		int skipped = 0;
		int predicateErrors = 0;
		for (const Log::Entry& e : capture->entries())
		{
			// Each comparison adds 0 or 1. Searching backwards from position 0 can only match at
			// the start, so rfind serves as a test for the prefix.
			skipped += e.category == "ML.Factory" && e.message.rfind("Skipping type registration: '", 0) == 0;
			predicateErrors += e.category == "ML.Registry" && e.message.find("already registered") != std::string::npos;
		}
		namespace R = ML::Registration;
		// Every name in these four tables is already taken, so each gives one skipped
		// registration; the loaders alone account for 15. Predicates live in a registry that
		// reports under another category and are counted apart, 3 in all.
		EXPECT_EQ(skipped, static_cast<int>(R::operationNames().size() + R::readerNames().size() + R::loaderNames().size() +
		                                    R::metricNames().size()));
		EXPECT_EQ(predicateErrors, static_cast<int>(R::predicateNames().size()));
	}
	EXPECT_NE(plugin->shaderRepository(), nullptr);
	// Still one more than at the start and not two, for the repository as for each kind of
	// factory.
	EXPECT_EQ(registeredRepositories("QuorvaneML"), repositories + 1);
	EXPECT_EQ(countOf<ML::MLAlgorithmFactory>(registry.algorithmFactories()), algorithmFactories + 1);
	EXPECT_EQ(countOf<ML::MLAlgorithmControllerFactory>(registry.controllerFactories()), controllerFactories + 1);
	EXPECT_EQ(countOf<ML::MLAnnotationFactory>(registry.annotationFactories()), annotationFactories + 1);

	// Destruction withdraws the shader repository and the factories; the model repository stays.
	plugin.reset();
	// Back to the baseline and not to zero, as the entries of other plug-in objects must survive
	// this one.
	EXPECT_EQ(registeredRepositories("QuorvaneML"), repositories);
	EXPECT_EQ(countOf<ML::MLAlgorithmFactory>(registry.algorithmFactories()), algorithmFactories);
	EXPECT_EQ(countOf<ML::MLAlgorithmControllerFactory>(registry.controllerFactories()), controllerFactories);
	EXPECT_EQ(countOf<ML::MLAnnotationFactory>(registry.annotationFactories()), annotationFactories);
	EXPECT_EQ(registeredRepositories("MLModels"), 1);
}

TEST(MLPlugin, InitBringsItsCommandsToTheHost)
{
	ML::TestSupport::initialisedPlugin();
	HostCommand command;
	// Asserted because find fills in the command only when the name is known, and the checks below
	// read its fields.
	ASSERT_TRUE(CommandRegistry::instance().find("run-sequence", command));
	EXPECT_EQ(command.owner, "Quorvane.ML");
	EXPECT_EQ(command.summary, "run an operation sequence on files");
	EXPECT_EQ(command.help.rfind("usage: qvhost run-sequence SEQUENCE.yaml", 0), 0u);

	// A second init replaces its own commands instead of adding them twice.
	const size_t count = CommandRegistry::instance().commands().size();
	// The temporary plug-in is destroyed at the end of this statement, before the commands are
	// counted again, so they also outlast the object that registered them.
	MLPlugin().init();
	EXPECT_EQ(CommandRegistry::instance().commands().size(), count);
}

namespace
{
	// Collects what the catalogue reports: the kinds in the order they appear, and one line of
	// text for each entry.
	struct Visited
	{
		std::vector<std::string> kinds;
		std::vector<std::string> lines;
	};

	// Callback for the exported catalogue, which passes plain C strings and hands the context
	// pointer back untouched.
	void visit(void* context, const char* kind, const char* name, const char* detail)
	{
		auto& v = *static_cast<Visited*>(context);
		// A kind is noted only when it differs from the one before, compared by content. A table
		// reported in two separate runs would thus appear twice and break the comparison with the
		// expected kinds.
		if (v.kinds.empty() || v.kinds.back() != kind)
			v.kinds.emplace_back(kind);
		// An empty detail drops the separator as well: "operations Crop" stands alone, while
		// run-sequence is followed by " | " and its summary.
		v.lines.push_back(std::string(kind) + " " + name + (*detail ? std::string(" | ") + detail : std::string()));
	}
} // namespace

TEST(MLPlugin, ExportedCatalogueListsEveryTableInOrder)
{
	Visited visited;
	const int count = quorvanePluginCatalogue(&visit, &visited);
	EXPECT_EQ(count, static_cast<int>(visited.lines.size()));
	// Without a visitor the entries are only counted, so a caller can learn the number first.
	EXPECT_EQ(quorvanePluginCatalogue(nullptr, nullptr), count);

	std::vector<std::string> expected;
	std::vector<std::string> kinds;
	for (const auto& kind : ML::Registration::catalogue())
	{
		// The visitor is called once per entry and never hears of an empty table, so its kind is
		// not expected either.
		if (!kind.entries.empty())
			kinds.push_back(kind.kind);
		for (const auto& e : kind.entries)
			expected.push_back(kind.kind + " " + e.name + (e.detail.empty() ? std::string() : " | " + e.detail));
	}
	EXPECT_EQ(visited.lines, expected);
	EXPECT_EQ(visited.kinds, kinds);
	// The comparisons above would also agree if both sides were empty, so a few entries are looked
	// up by their full text.
	EXPECT_NE(std::find(visited.lines.begin(), visited.lines.end(), "algorithms ML.KeypointSetIo | IO;Machine Learning;KeypointSet File"),
	          visited.lines.end());
	EXPECT_NE(std::find(visited.lines.begin(), visited.lines.end(), "operations Crop"), visited.lines.end());
	EXPECT_NE(std::find(visited.lines.begin(), visited.lines.end(), "commands run-sequence | run an operation sequence on files"),
	          visited.lines.end());
}
