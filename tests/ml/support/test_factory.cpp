/*
 * Checks how objects are created by name and how creators and items are stored under names. A
 * factory maps a name to a creator; an unknown name or a constructor that throws gives null and a
 * log entry instead of an exception. A registry owns its items and hands out plain pointers to
 * them. Sub-factories and singletons are reached by type and not through an object, so their state
 * is shared by whatever uses the same type, and the tests declare local types to keep theirs
 * apart. The small classes at the top make the effects visible: which type was built, where
 * ownership went and how many objects are alive.
 */
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "ml/fixtures/CreationTestUtils.h"
#include "ml/support/Factory.h"
#include "ml/support/Registry.h"
#include "ml/support/Singleton.h"
#include "ml/support/SubFactory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

using namespace Quorvane;
using namespace Quorvane::ML;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

namespace
{
	// Base of the products; the virtual destructor is needed because the factory hands them out as
	// std::unique_ptr<Shape>.
	struct Shape
	{
		virtual ~Shape() = default;
		virtual std::string kind() const = 0;
	};

	struct Circle : Shape
	{
		// The radius falls back to 1.0, so a different value proves that the properties given to
		// create reached this constructor.
		explicit Circle(const Properties& p)
		    : radius(p.getParam<double>("radius", 1.0))
		{
		}
		std::string kind() const override { return "circle"; }
		double radius;
	};

	struct Square : Shape
	{
		explicit Square(const Properties&) {}
		std::string kind() const override { return "square"; }
	};

	struct Broken : Shape
	{
		// Fails in two ways: with a std::exception, whose text can be logged, or, if the
		// properties hold "int", with an int that has no text. The factory has to cope with both.
		explicit Broken(const Properties& p)
		{
			if (p.contains("int"))
				throw 42;
			throw std::runtime_error("no corners");
		}
		std::string kind() const override { return "broken"; }
	};

	using ShapeFactory = Factory<Shape, const Properties&>;

	// A pipeline-like stage that takes ownership of its sources.
	struct Stage
	{
		// Taking the sources as an rvalue reference means that they are moved when this
		// constructor runs and not before, so a creation that never gets here leaves the caller's
		// vector alone.
		Stage(std::vector<std::unique_ptr<Stage>>&& sources, const Properties&)
		    : sources(std::move(sources))
		{
		}
		virtual ~Stage() = default;
		std::vector<std::unique_ptr<Stage>> sources;
	};
	using StageFactory = Factory<Stage, std::vector<std::unique_ptr<Stage>>, const Properties&>;

	struct Counted
	{
		// Keeps a reference to the caller's counter, which must therefore outlive the object. The
		// tests declare the counter before the registry, so the registry and its items are
		// destroyed first.
		explicit Counted(int& c)
		    : counter(c)
		{
			++counter;
		}
		~Counted() { --counter; }
		int& counter;
	};
} // namespace

// A miss in create logs one error, while hasType logs nothing. That is why three wrong names leave
// three entries although each is asked for twice.
TEST(Factory, CreatesRegisteredTypesByExactName)
{
	ShapeFactory f;
	EXPECT_TRUE(f.availableTypes().empty());
	f.registerType<Circle>("Circle");
	// The second form supplies a builder; without one, the factory constructs the type from the
	// arguments itself.
	f.registerType<Square>("", [](const Properties& p) { return std::make_unique<Square>(p); });

	Properties p;
	p.setParam("radius", 2.5);
	auto circle = f.create("Circle", p);
	ASSERT_TRUE(circle);
	EXPECT_EQ(circle->kind(), "circle");
	EXPECT_DOUBLE_EQ(static_cast<Circle&>(*circle).radius, 2.5);
	ASSERT_TRUE(f.create("", p)); // the empty name is an ordinary name
	EXPECT_EQ(f.create("", p)->kind(), "square");
	EXPECT_TRUE(f.hasType("Circle"));
	// This is the order of registration; sorted, the empty name would come first.
	EXPECT_THAT(f.availableTypes(), ElementsAre("Circle", ""));

	Log::ScopedCapture capture;
	for (const char* other : {"circle", "CIRCLE", "Circle "})
	{
		EXPECT_FALSE(f.hasType(other));
		EXPECT_EQ(f.create(other, p), nullptr);
	}
	const auto entries = capture->entries();
	ASSERT_EQ(entries.size(), 3u);
	EXPECT_EQ(entries[0].level, Log::Error);
	EXPECT_EQ(entries[0].category, "ML.Factory");
	EXPECT_EQ(entries[0].message, "circle is not a registered type.");
}

// The first registration of a name wins, and both later forms, with and without a builder, are
// skipped with a log entry. setAllowReplacement(true) reverses this for the registrations that
// follow it.
TEST(Factory, TakenNamesKeepTheFirstUnlessReplacementIsAllowed)
{
	ShapeFactory f;
	Log::ScopedCapture capture;
	f.registerType<Circle>("Shape");
	f.registerType<Square>("Shape");
	f.registerType<Square>("Shape", [](const Properties& p) { return std::make_unique<Square>(p); });
	EXPECT_EQ(f.create("Shape", Properties())->kind(), "circle");
	EXPECT_EQ(capture->count("Skipping type registration: 'Shape' is already registered"), 2);

	f.setAllowReplacement(true);
	f.registerType<Square>("Shape");
	EXPECT_EQ(f.create("Shape", Properties())->kind(), "square");
	EXPECT_EQ(capture->count("Re-registration: 'Shape' is already registered"), 1);
	EXPECT_EQ(f.availableTypes().size(), 1u);
}

// Destroying a creator can run foreign code, here code that calls back into the same factory. The
// new creator must be in the table by then, or the callback would find the old one or nothing.
TEST(Factory, AReplacedCreatorGoesOnlyOnceItsSuccessorIsInPlace)
{
	ShapeFactory f;
	f.setAllowReplacement(true);
	// Held by the first creator's builder; once armed, it records what the table answers when it is destroyed.
	struct Probe
	{
		ShapeFactory* factory;
		// Shared, because the builder that holds the probe may be copied on its way into the
		// table, and the copies have to see one state.
		std::shared_ptr<bool> armed;
		std::shared_ptr<std::string> seen;
		// Does nothing until armed, so copies destroyed during registration leave no record. It
		// disarms itself before calling create, so just the first destruction after arming is
		// recorded.
		~Probe()
		{
			if (!*armed)
				return;
			*armed = false;
			const auto made = factory->create("Shape", Properties());
			*seen = made ? made->kind() : "nothing";
		}
	};
	auto armed = std::make_shared<bool>(false);
	auto seen = std::make_shared<std::string>("not destroyed");
	{
		// The inner scope destroys this local probe before arming; from then on only the one held
		// by the registered builder is left to report.
		const Probe probe{&f, armed, seen};
		f.registerType<Circle>("Shape", [probe](const Properties& p) { return std::make_unique<Circle>(p); });
	}
	*armed = true;
	Log::ScopedCapture capture;
	f.registerType<Square>("Shape");
	// "circle" would mean that the old creator still answered, "nothing" that the name was gone,
	// and "not destroyed" that the old creator was kept.
	EXPECT_EQ(*seen, "square");
	EXPECT_EQ(capture->count("Re-registration: 'Shape' is already registered"), 1);
}

TEST(Factory, AFailingLogNeverTurnsAFailedCreationIntoAnException)
{
	ShapeFactory f;
	f.registerType<Broken>("Broken");
	ML::TestSupport::ScopedFailingLog failingLog;
	Properties withInt;
	withInt.setParam("int", 1);
	// One round for each way Broken throws: empty properties lead to the runtime error, the others
	// to the int.
	for (const Properties& p : {Properties(), withInt})
	{
		std::unique_ptr<Shape> made;
		EXPECT_NO_THROW(made = f.create("Broken", p));
		EXPECT_EQ(made, nullptr);
	}
	EXPECT_NO_THROW(EXPECT_EQ(f.create("missing", Properties()), nullptr));
}

// The plain form stays silent even in verbose mode, so the log is no full list of the registered
// types.
TEST(Factory, VerboseLogsOnlyRegistrationsWithABuilder)
{
	ShapeFactory f;
	f.setVerbose(true);
	Log::ScopedCapture capture;
	f.registerType<Circle>("A");
	f.registerType<Circle>("B", [](const Properties& p) { return std::make_unique<Circle>(p); });
	const auto entries = capture->entries();
	ASSERT_EQ(entries.size(), 1u);
	EXPECT_EQ(entries[0].level, Log::Info);
	EXPECT_EQ(entries[0].message, "Registering type: B");
}

// Three failures with three results: a throwing constructor that the factory calls itself is
// caught and logged, a builder's null is passed on without a log entry, and a builder's exception
// reaches the caller of create.
TEST(Factory, BuilderFailures)
{
	ShapeFactory f;
	f.registerType<Broken>("Broken");
	f.registerType<Circle>("Null", [](const Properties&) { return nullptr; });
	f.registerType<Circle>("Throws", [](const Properties&) -> std::unique_ptr<Circle> { throw std::logic_error("builder"); });

	Log::ScopedCapture capture;
	EXPECT_EQ(f.create("Broken", Properties()), nullptr);
	Properties withInt;
	withInt.setParam("int", 1);
	EXPECT_EQ(f.create("Broken", withInt), nullptr);
	// Users read the class name as they write it, not its mangled form.
	const std::string typeName = "Broken";
	const auto entries = capture->entries();
	ASSERT_EQ(entries.size(), 2u);
	// The text of a std::exception is added in brackets; a thrown int has none, so the second
	// message ends after the type name.
	EXPECT_EQ(entries[0].message, "Failed to create " + typeName + " (no corners)");
	EXPECT_EQ(entries[1].message, "Failed to create " + typeName);

	capture->clear();
	EXPECT_EQ(f.create("Null", Properties()), nullptr);
	EXPECT_TRUE(capture->entries().empty());
	EXPECT_THROW(f.create("Throws", Properties()), std::logic_error); // builders' exceptions pass through
}

TEST(Factory, SourcesStayWithTheCallerUnlessConsumed)
{
	StageFactory f;
	f.registerType<Stage>("stage");
	std::vector<std::unique_ptr<Stage>> sources;
	sources.push_back(std::make_unique<Stage>(std::vector<std::unique_ptr<Stage>>(), Properties()));

	Log::ScopedCapture capture;
	// std::move only offers the vector. An unknown name returns before anything is taken from it,
	// so reading sources afterwards is intended.
	EXPECT_EQ(f.create("missing", std::move(sources), Properties()), nullptr);
	ASSERT_EQ(sources.size(), 1u);
	EXPECT_TRUE(sources[0]);

	auto stage = f.create("stage", std::move(sources), Properties());
	ASSERT_TRUE(stage);
	EXPECT_EQ(stage->sources.size(), 1u);
}

TEST(Factory, OptionalPropertiesArgument)
{
	Factory<Shape, std::optional<const Properties>> f;
	// The builder receives the argument as an rvalue of the declared type. For std::nullopt it
	// passes empty properties on, which give the default radius of 1.0.
	f.registerType<Circle>("Circle", [](std::optional<const Properties>&& p) { return std::make_unique<Circle>(p ? *p : Properties()); });
	EXPECT_DOUBLE_EQ(static_cast<Circle&>(*f.create("Circle", std::nullopt)).radius, 1.0);
	Properties p;
	p.setParam("radius", 4.0);
	EXPECT_DOUBLE_EQ(static_cast<Circle&>(*f.create("Circle", std::optional<const Properties>(p))).radius, 4.0);
}

// The counter follows the ownership: 2 after two registrations, 1 once "a" is unregistered, 0
// after the rest are.
TEST(Registry, RegisterLookUpAndUnregister)
{
	int alive = 0;
	Registry<Counted> r;
	EXPECT_TRUE(r.registerItem("a", std::make_unique<Counted>(alive)));
	EXPECT_TRUE(r.registerItem("b", std::make_unique<Counted>(alive)));
	// Kept to prove that a refused duplicate leaves the very same object in place, not just one
	// under the same name.
	const Counted* first = r.getItem("a");

	Log::ScopedCapture capture;
	EXPECT_FALSE(r.registerItem("a", std::make_unique<Counted>(alive)));
	EXPECT_EQ(alive, 2); // the offered item is gone, the registered one stays
	EXPECT_EQ(r.getItem("a"), first);
	EXPECT_TRUE(capture->contains("Item 'a' already registered", Log::Error));

	EXPECT_EQ(r.getItem("A"), nullptr);
	// The cast sends the lookup through a const registry, which must miss and log in the same way.
	EXPECT_EQ(static_cast<const Registry<Counted>&>(r).getItem("x"), nullptr);
	EXPECT_EQ(capture->count("A is not a registered item."), 1);
	EXPECT_EQ(capture->count("x is not a registered item."), 1);

	EXPECT_THAT(r.availableItems(), ElementsAre("a", "b"));
	const auto all = static_cast<const Registry<Counted>&>(r).getAllItems();
	EXPECT_EQ(all.size(), 2u);
	EXPECT_EQ(all.at("a"), first);

	capture->clear();
	// An unknown name has no effect here beyond a Debug entry, whereas a refused duplicate is
	// logged as an error.
	r.unregisterItem("nothing");
	const auto entries = capture->entries();
	ASSERT_EQ(entries.size(), 1u);
	EXPECT_EQ(entries[0].level, Log::Debug);
	EXPECT_EQ(entries[0].category, "ML.Registry");
	EXPECT_EQ(entries[0].message, "Item 'nothing' not registered");

	r.unregisterItem("a");
	EXPECT_EQ(alive, 1);
	EXPECT_FALSE(r.hasItem("a"));
	r.unregisterAllItems();
	EXPECT_EQ(alive, 0);
	EXPECT_TRUE(r.availableItems().empty());
	EXPECT_FALSE(r.hasItem("b"));
}

TEST(Registry, HoldsFactoriesAndFunctions)
{
	Registry<ShapeFactory> factories;
	factories.registerItem("CppShapeFactory", std::make_unique<ShapeFactory>());
	factories.getItem("CppShapeFactory")->registerType<Circle>("Circle");
	EXPECT_TRUE(factories.getItem("CppShapeFactory")->hasType("Circle"));

	Registry<std::function<bool(const int&)>> predicates;
	predicates.registerItem("is_zero", std::make_unique<std::function<bool(const int&)>>([](const int& v) { return v == 0; }));
	EXPECT_TRUE((*predicates.getItem("is_zero"))(0));
}

TEST(Factory, ListsNamesInRegistrationOrderWhateverTheirHashes)
{
	// Enough names that a hash table would scramble them; a replaced creator keeps its place.
	ShapeFactory f;
	// 7919 and 1000 share no factor, so the 200 numbers are all different and scattered: 0, 919,
	// 838, 757 and so on. No name is refused as a duplicate, and sorting would not give this
	// order.
	std::vector<std::string> names;
	for (int i = 0; i < 200; ++i)
		names.push_back("Shape" + std::to_string((i * 7919) % 1000));
	for (const std::string& n : names)
		f.registerType<Circle>(n);
	EXPECT_EQ(f.availableTypes(), names);
	f.setAllowReplacement(true);
	{
		Log::ScopedCapture capture;
		f.registerType<Square>(names[3]);
	}
	EXPECT_EQ(f.availableTypes(), names);
	EXPECT_EQ(f.create(names[3], Properties())->kind(), "square");
}

TEST(Registry, IteratesInRegistrationOrderAndClosesGaps)
{
	int alive = 0;
	Registry<Counted> r;
	std::vector<std::string> names;
	for (int i = 0; i < 97; ++i)
	{
		// 97 is prime, so i * 31 modulo 97 meets each of 0 to 96 once: 0x, 31x, 62x, 93x, 27x and
		// so on.
		names.push_back(std::to_string((i * 31) % 97) + "x");
		r.registerItem(names.back(), std::make_unique<Counted>(alive));
	}
	EXPECT_EQ(r.availableItems(), names);
	r.unregisterItem(names[10]);
	names.erase(names.begin() + 10);
	EXPECT_EQ(r.availableItems(), names);
	std::vector<std::string> iterated;
	for (const auto& [name, item] : r.getAllItems())
	{
		iterated.push_back(name);
		EXPECT_EQ(item, r.getItem(name));
	}
	EXPECT_EQ(iterated, names);
	// After the erase, names[10] is the name that followed the removed one. Looking it up, and the
	// last name too, shows that items behind the gap are still found under their names.
	EXPECT_TRUE(r.hasItem(names[10]));
	EXPECT_NE(r.getItem(names.back()), nullptr);
}

TEST(SubFactory, TheFirstRegisteredFactoryThatKnowsANameAnswers)
{
	// A local type gives this test a table of sub-factories of its own, since the table is chosen
	// by the template argument.
	struct LocalFactory : ShapeFactory
	{
	};
	// Registered in an order no hash would keep: "Z" first, then "A".
	LocalFactory* z = getSubFactory<LocalFactory>("ZFactory");
	LocalFactory* a = getSubFactory<LocalFactory>("AFactory");
	ASSERT_NE(z, nullptr);
	EXPECT_EQ(getSubFactory<LocalFactory>("ZFactory"), z); // created once
	EXPECT_THAT(subFactories<LocalFactory>().availableItems(), ElementsAre("ZFactory", "AFactory"));

	a->registerType<Square>("Shared");
	// While a alone knows the name, it answers. Once z knows it too, z wins, because z was
	// registered first, even though its "Shared" was added later.
	EXPECT_EQ(findSubFactoryFor<LocalFactory>("Shared"), a);
	z->registerType<Circle>("Shared");
	EXPECT_EQ(findSubFactoryFor<LocalFactory>("Shared"), z);
	EXPECT_EQ(findSubFactoryFor<LocalFactory>("Other"), nullptr);
}

TEST(Singleton, OneInstancePerTypeEvenUnderConcurrentFirstUse)
{
	// Local, so that no other code can have made the instance earlier and the first use really
	// happens in the threads.
	struct Tag
	{
		int value = 0;
	};
	// Sized before the threads start: each writes its own element and none moves the storage. The
	// joins make the writes visible to the comparison.
	std::vector<Tag*> seen(8);
	std::vector<std::thread> threads;
	for (size_t i = 0; i < seen.size(); ++i)
		threads.emplace_back([&seen, i] { seen[i] = &Singleton<Tag>::instance(); });
	for (auto& t : threads)
		t.join();
	for (auto* p : seen)
		EXPECT_EQ(p, &Singleton<Tag>::instance());
	// Cast to void*, as pointers to unrelated types can't be compared directly.
	EXPECT_NE(static_cast<void*>(&Singleton<Registry<int>>::instance()), static_cast<void*>(&Singleton<Tag>::instance()));
	EXPECT_TRUE(Singleton<Registry<int>>::instance().availableItems().empty());
}
