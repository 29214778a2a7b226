/*
 * A small plug-in with one algorithm, one controller and one annotation factory is run against the
 * shared FactoryRegistry. Its init() hands the factories over, and the registry then answers
 * queries by asking them for algorithms, controllers, descriptions and copies. The tests check
 * which factory is asked first, what is returned when none fits, and how long a plug-in's
 * factories stay registered. As the registry is one object for the whole process, the fixture
 * empties it after each test.
 */
#include "TestAlgorithms.h"

#include "host/gui/DefaultAlgorithmController.h"
#include "host/gui/IoController.h"
#include "host/imaging/FactoryRegistry.h"
#include "host/imaging/QuorvaneLibPlugin.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Quorvane;
using QuorvaneTest::CountingAlgorithm;
using QuorvaneTest::RecordingIoAlgorithm;

namespace
{
	// A data type unknown to the host, so descriptions and copies of it can only come from the
	// factory below.
	struct Note : Data
	{
		std::string text;
	};

	class TestAlgorithmFactory : public AlgorithmFactory
	{
	public:
		TestAlgorithmFactory()
		    : AlgorithmFactory("Test")
		{
			// The first argument is joined to the factory's name to form the id "Test.Counting".
			// The descriptor keeps the second text whole, while a created algorithm reports only
			// the part after the semicolon, "Count Things".
			registerAlgorithm<CountingAlgorithm>("Counting", "Testing;Count Things", Descriptor::LongRunning);
		}
	};

	/// Gives counting algorithms the generic controller and IO algorithms the IO controller.
	class TestControllerFactory : public AlgorithmControllerFactory
	{
	public:
		explicit TestControllerFactory(std::string name = "Test", bool preferred = false)
		    : AlgorithmControllerFactory(std::move(name), preferred)
		{
		}
		// The caller takes ownership of the result. A null algorithm fails both casts, so it gives
		// null just like a type that is not handled.
		AlgorithmController* create(Algorithm* algorithm) const override
		{
			if (auto* io = dynamic_cast<IoAlgorithm*>(algorithm))
				return new IoController(*io, false, false);
			if (auto* counting = dynamic_cast<CountingAlgorithm*>(algorithm))
				return new DefaultAlgorithmController(*counting, "", true, false);
			return nullptr;
		}
	};

	/// Claims every algorithm; registered as preferred to check the order of consultation.
	class GreedyControllerFactory : public AlgorithmControllerFactory
	{
	public:
		GreedyControllerFactory()
		    : AlgorithmControllerFactory("Greedy", true)
		{
		}
		AlgorithmController* create(Algorithm* algorithm) const override
		{
			// The title marks controllers made here, so a test can tell which factory was asked.
			return algorithm ? new DefaultAlgorithmController(*algorithm, "greedy") : nullptr;
		}
	};

	class TestAnnotationFactory : public DataAnnotationFactory
	{
	public:
		TestAnnotationFactory()
		    : DataAnnotationFactory("DataAnnotation", false)
		{
		}
		std::unique_ptr<DataAnnotation> createDataAnnotation(const std::string&, Data&) const override { return nullptr; }
		std::vector<std::string> compatibleDataAnnotations(const Data&) const override { return {}; }
		// An empty text stands for data this factory does not know, which is how the point cloud
		// in the first test gets no description.
		std::string dataDescription(const Data& data) const override { return dynamic_cast<const Note*>(&data) ? "Note" : ""; }
		std::string dataIconPath(const Data& data) const override { return dynamic_cast<const Note*>(&data) ? ":/Note.svg" : ""; }
		std::unique_ptr<Data> cloneData(const Data* data) const override
		{
			// The cast gives null both for a null pointer and for foreign data, so one check
			// covers the two.
			auto* note = dynamic_cast<const Note*>(data);
			return note ? std::make_unique<Note>(*note) : nullptr;
		}
	};

	class TestLibPlugin : public QuorvaneLibPlugin
	{
	public:
		std::string author() const override { return "tests"; }
		std::string description() const override { return "factories for the tests"; }
		// Each call makes new factories and hands over their ownership. Zero reports success.
		int init() override
		{
			registerFactories(std::make_unique<TestAlgorithmFactory>(), std::make_unique<TestControllerFactory>(),
			                  std::make_unique<TestAnnotationFactory>());
			return 0;
		}
	};

	class PluginFactoriesTest : public ::testing::Test
	{
	protected:
		// Runs even when an assertion ends a test early, and after the test's local plug-ins are
		// gone, so their destructors still find the registry as the test left it.
		void TearDown() override { FactoryRegistry::instance().clear(); }
	};
} // namespace

TEST_F(PluginFactoriesTest, TheHostKeepsWhatAPluginRegisters)
{
	TestLibPlugin plugin;
	EXPECT_TRUE(plugin.dependencies().empty());
	ASSERT_EQ(plugin.init(), 0);
	auto& registry = FactoryRegistry::instance();
	ASSERT_EQ(registry.algorithmFactories().size(), 1u);
	ASSERT_EQ(registry.controllerFactories().size(), 1u);
	ASSERT_EQ(registry.annotationFactories().size(), 1u);
	EXPECT_EQ(registry.controllerFactories()[0]->name(), "Test");
	EXPECT_FALSE(registry.controllerFactories()[0]->isPreferred());
	EXPECT_EQ(registry.annotationFactories()[0]->name(), "DataAnnotation");

	// The catalogue.
	const auto* descriptor = registry.algorithmDescriptor("Test.Counting");
	ASSERT_NE(descriptor, nullptr);
	EXPECT_EQ(descriptor->name, "Testing;Count Things");
	// The id without the factory's name is not found.
	EXPECT_EQ(registry.algorithmDescriptor("Counting"), nullptr);
	EXPECT_EQ(registry.algorithmDescriptors().size(), 1u);
	Note a, b;
	EXPECT_EQ(registry.compatibleDescriptors(DataList{&a}).size(), 1u);
	// The algorithm fits a single piece of data only. createAlgorithm() applies the same rule and
	// returns null for two, rather than creating an algorithm that cannot use them.
	EXPECT_TRUE(registry.compatibleDescriptors(DataList{&a, &b}).empty());
	auto algorithm = registry.createAlgorithm("Test.Counting", DataList{&a});
	ASSERT_NE(algorithm, nullptr);
	EXPECT_EQ(algorithm->factoryInfo().name, "Count Things");
	EXPECT_EQ(registry.createAlgorithm("Test.Counting", DataList{&a, &b}), nullptr);
	EXPECT_EQ(registry.createAlgorithm("Test.Unknown", DataList{}), nullptr);

	// Controllers.
	std::unique_ptr<AlgorithmController> controller(registry.createController(algorithm.get()));
	auto* generic = dynamic_cast<DefaultAlgorithmController*>(controller.get());
	ASSERT_NE(generic, nullptr);
	// The true passed by TestControllerFactory comes back here, which shows that its settings
	// reached the controller.
	EXPECT_TRUE(generic->isScrollable());
	EXPECT_EQ(&generic->algorithm(), algorithm.get());
	RecordingIoAlgorithm io;
	std::unique_ptr<AlgorithmController> ioController(registry.createController(&io));
	// The IO algorithm goes to the other branch of the same factory, which picks the controller by
	// the algorithm's type.
	EXPECT_NE(dynamic_cast<IoController*>(ioController.get()), nullptr);
	EXPECT_EQ(registry.createController(nullptr), nullptr);

	// Presentation and copies of data.
	Note note;
	note.text = "remember";
	EXPECT_EQ(registry.dataDescription(note), "Note");
	EXPECT_EQ(registry.dataIconPath(note), ":/Note.svg");
	auto copy = registry.cloneData(&note);
	ASSERT_NE(dynamic_cast<Note*>(copy.get()), nullptr);
	// The static cast relies on the assertion just above, which has established the type.
	EXPECT_EQ(static_cast<Note*>(copy.get())->text, "remember");
	PointCloud cloud;
	EXPECT_EQ(registry.dataDescription(cloud), "");
	EXPECT_EQ(registry.cloneData(&cloud), nullptr);
	EXPECT_EQ(registry.cloneData(nullptr), nullptr);
	// TestAnnotationFactory does not override dataAttributes(), so this checks the inherited
	// default.
	EXPECT_TRUE(registry.annotationFactories()[0]->dataAttributes(note).empty());
}

TEST_F(PluginFactoriesTest, NullFactoriesAreSkippedAndPreferredOnesAskedFirst)
{
	TestLibPlugin plugin;
	plugin.registerFactories(nullptr, nullptr, nullptr);
	auto& registry = FactoryRegistry::instance();
	EXPECT_TRUE(registry.algorithmFactories().empty());
	EXPECT_TRUE(registry.controllerFactories().empty());
	EXPECT_TRUE(registry.annotationFactories().empty());

	plugin.init();
	registry.addControllerFactory(std::make_unique<TestControllerFactory>("Later"));
	// Registered last but preferred, so it has to come out first. The other two keep their order
	// of registration.
	registry.addControllerFactory(std::make_unique<GreedyControllerFactory>());
	std::vector<std::string> names;
	for (auto* f : registry.controllerFactories())
		names.push_back(f->name());
	EXPECT_EQ(names, (std::vector<std::string>{"Greedy", "Test", "Later"}));

	CountingAlgorithm algorithm;
	std::unique_ptr<AlgorithmController> controller(registry.createController(&algorithm));
	auto* generic = dynamic_cast<DefaultAlgorithmController*>(controller.get());
	ASSERT_NE(generic, nullptr);
	// Test would accept this algorithm as well, so the title proves that the preferred factory was
	// asked before it.
	EXPECT_EQ(generic->title(), "greedy");

	// The plug-in is still alive here and is destroyed later, so its clean-up has to cope with
	// factories that have already left the registry.
	registry.clear();
	EXPECT_TRUE(registry.controllerFactories().empty());
	EXPECT_EQ(registry.createController(&algorithm), nullptr);
}

TEST_F(PluginFactoriesTest, APluginsFactoriesLiveAsLongAsThePluginOnce)
{
	auto& registry = FactoryRegistry::instance();
	// This factory is added directly, with no plug-in behind it, and counts as one controller
	// factory in every size below.
	registry.addControllerFactory(std::make_unique<TestControllerFactory>("Other"));
	const auto sizes = [&]
	{
		return std::vector<size_t>{registry.algorithmFactories().size(), registry.controllerFactories().size(),
		                           registry.annotationFactories().size()};
	};
	{
		TestLibPlugin plugin;
		ASSERT_EQ(plugin.init(), 0);
		ASSERT_EQ(plugin.init(), 0);
		// The middle number is Other plus the plug-in's own factory. Without the replacement it
		// would be 3 after two calls.
		EXPECT_EQ(sizes(), (std::vector<size_t>{1, 2, 1})) << "a second init replaces the factories of the first";
		TestLibPlugin another;
		another.init();
		// A second plug-in object of the same class adds its own set, so replacement goes by
		// object and not by class or factory name.
		EXPECT_EQ(sizes(), (std::vector<size_t>{2, 3, 2}));
	}
	// Only the factory that no plug-in object handed over stays.
	EXPECT_EQ(sizes(), (std::vector<size_t>{0, 1, 0}));
	// Checking the name makes sure that the one left is the right one and not a leftover of a
	// plug-in.
	EXPECT_EQ(registry.controllerFactories()[0]->name(), "Other");
}
