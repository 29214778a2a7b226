/*
 * Checks how operations are created by type, by name through factories and inside sequences, and
 * what becomes of failures on each of these ways. makeUniqueOperation() builds and configures an
 * object and turns a refusal into a null pointer and one log line. Factories map names to such
 * creators, and Operation::createFromFactories() looks a name up across the registered factories.
 * Exceptions that a factory lets through are caught one level higher, so clients get null or a
 * failed status. Factories fetched by name are shared by the whole process, so what one test
 * registers there can be seen by the next.
 */
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/fixtures/CreationTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"

#include "host/core/Log.h"
#include "ml/support/Exceptions.h"
#include "ml/framework/OperationFactory.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/support/Singleton.h"
#include "ml/framework/InverseOperation.h"

#include <gtest/gtest.h>

#include <typeinfo>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// Fails its configuration in the way "mode" asks.
	class PickyOperation : public Operation
	{
	public:
		PickyOperation()
		    : Operation("PickyOperation", ProcessingPolicy::Everything)
		{
		}
		bool configure(const Properties& p) override
		{
			// Read straight from the block, because p_mode is only filled by the base class call
			// at the end.
			const std::string mode = p.getParam<std::string>("mode");
			if (mode == "operation")
				throwOperationError("picky");
			if (mode == "model")
				throwOperationError("no model here");
			// Not an OperationException, so it stands for errors that makeUniqueOperation() does
			// not turn into null.
			if (mode == "other")
				throw std::logic_error("other");
			// The base class runs first, so with mode \"false\" the parameters are valid and set
			// and the call still reports failure without logging a reason.
			return Operation::configure(p) && mode != "false";
		}
		// Registering the parameter also makes \"mode\" a known key; otherwise the base class
		// would warn about it and add a log line.
		OperationParameter<std::string> p_mode{"mode", "", this};
	};

	Properties withOffset(int offset)
	{
		Properties p;
		p.setParam("offset", offset);
		return p;
	}
} // namespace

TEST(OperationCreation, MakeUniqueOperationConfiguresOnlyWhenGivenProperties)
{
	Log::ScopedCapture capture;
	// With nullopt configure() is not called at all, so the defaults stay.
	const auto plain = makeUniqueOperation<AddOperation>(std::nullopt);
	ASSERT_NE(plain, nullptr);
	EXPECT_EQ(plain->p_offset.value(), 1);
	const auto configured = makeUniqueOperation<AddOperation>(withOffset(5));
	ASSERT_NE(configured, nullptr);
	EXPECT_EQ(configured->p_offset.value(), 5);
	// Neither way may log anything when it succeeds.
	EXPECT_TRUE(capture->entries().empty());
}

TEST(OperationCreation, MakeUniqueOperationTurnsFailuresIntoOneLogLineAndNull)
{
	// The creator's line is logged under the type's name, not under \"ML.PickyOperation\", which
	// appears only inside the messages.
	const std::string category = typeid(PickyOperation).name();
	// Operations of the plug-in log under names like this one.
	EXPECT_STREQ(typeid(InverseOperation).name(), "N8Quorvane2ML16InverseOperationE");

	struct Row
	{
		const char* mode;
		const char* message;
	};
	for (const Row& row :
	     // A failure that names no key given is followed by the values given.
	     {Row{"false", "Failed to configure operation with the given properties (given mode: 'false')"},
	      Row{"operation", "[ML.PickyOperation] picky (given mode: 'operation')"},
	      // A key counts as named only when quoted: "model" does not name "mode".
	      Row{"model", "[ML.PickyOperation] no model here (given mode: 'model')"}})
	{
		Log::ScopedCapture capture;
		Properties p;
		p.setParam("mode", row.mode);
		EXPECT_EQ(makeUniqueOperation<PickyOperation>(p), nullptr);
		const auto entries = capture->entries();
		// Exactly one line per failure, whether configure() returned false or threw.
		ASSERT_EQ(entries.size(), 1u) << row.mode;
		EXPECT_EQ(entries[0].level, Log::Error);
		EXPECT_EQ(entries[0].category, category);
		EXPECT_EQ(entries[0].message, row.message);
	}

	Properties other;
	other.setParam("mode", "other");
	// Other exception types pass through to the caller; createOperationSafely() is what catches
	// them further down.
	EXPECT_THROW(makeUniqueOperation<PickyOperation>(other), std::logic_error);
}

TEST(OperationCreation, SubFactoriesAreMadeOnceAndTheCppFactoryExists)
{
	OperationFactory* a = getSubOperationFactory("EmptyTestFactory");
	// The first call makes the factory and later calls return the same pointer, so callers may
	// look it up again at any time.
	EXPECT_EQ(getSubOperationFactory("EmptyTestFactory"), a);
	// Holds only as long as no test registers an operation under this factory name.
	EXPECT_TRUE(a->availableTypes().empty());
	EXPECT_EQ(getCppOperationFactory(), getSubOperationFactory("CppOperationFactory"));
	EXPECT_TRUE(Singleton<OperationFactoryRegistry>::instance().hasItem("CppOperationFactory"));
}

TEST(OperationCreation, CreateFromFactoriesFindsTheNameInAnyFactory)
{
	registerTestOperations();
	// Makes sure that a factory without the name exists, so the search must go on past it.
	getSubOperationFactory("EmptyTestFactory");
	Operation::Specs specs{"TestAdd", withOffset(4), Phase::Training};
	// Kept for comparison: creating an operation must leave the caller's specs untouched so that
	// they can be used again.
	const Properties original = specs.properties;

	const auto op = Operation::createFromFactories(specs);
	ASSERT_NE(op, nullptr);
	EXPECT_EQ(op->name(), "AddOperation");
	EXPECT_EQ(op->configuration().getParam<int>("offset"), 4);
	EXPECT_TRUE(specs.properties == original);
	EXPECT_EQ(specs.phase, Phase::Training);

	Log::ScopedCapture capture;
	// An unknown name is no exception: the result is null and the error is logged under
	// \"ML.Operation\".
	EXPECT_EQ(Operation::createFromFactories({"NoSuchThing", Properties(), Phase::Always}), nullptr);
	EXPECT_TRUE(capture->contains("NoSuchThing is not a registered operation", Log::Error));
	EXPECT_EQ(capture->entries().back().category, "ML.Operation");

	Properties bad;
	bad.setParam("offset", "lots");
	// A known name with a value that does not parse gives null as well.
	EXPECT_EQ(Operation::createFromFactories({"TestAdd", bad, Phase::Always}), nullptr);
}

TEST(OperationCreation, FactoryCreatorsCopyTheOptionalProperties)
{
	OperationFactory factory;
	registerOperation<AddOperation>(factory, "Add");
	// The const inside the optional means that moving it copies the Properties, since a const
	// value cannot be moved from.
	std::optional<const Properties> properties(withOffset(2));
	auto copy = properties;
	const auto op = factory.create("Add", std::move(copy));
	ASSERT_NE(op, nullptr);
	ASSERT_TRUE(properties.has_value());
	EXPECT_EQ(properties->getParam<int>("offset"), 2);

	// A taken name keeps its first creator.
	Log::ScopedCapture capture;
	registerOperation<PickyOperation>(factory, "Add");
	EXPECT_TRUE(capture->contains("Skipping type registration: 'Add' is already registered", Log::Warning));
	// A second registration is skipped with a warning, so the name still creates an AddOperation
	// and not a PickyOperation.
	EXPECT_EQ(factory.create("Add", std::nullopt)->name(), "AddOperation");
}

TEST(OperationCreation, InverseNeedsATargetIdentifier)
{
	Log::ScopedCapture capture;
	EXPECT_EQ(makeUniqueOperation<InverseOperation>(Properties()), nullptr);
	EXPECT_TRUE(capture->contains(
	    "Wrong value for parameter 'target_identifier' - either it was missing while required, or it was present but wrongly formatted.",
	    Log::Error));
	// The reason from configure() is repeated in the creator's own line, so that line is enough to
	// understand the failure.
	EXPECT_TRUE(capture->contains("Failed to configure operation with the given properties: Wrong value for parameter 'target_identifier'"));

	Properties p;
	p.setParam("target_identifier", "pad");
	const auto inverse = makeUniqueOperation<InverseOperation>(p);
	ASSERT_NE(inverse, nullptr);
	EXPECT_EQ(inverse->configuration().paramText("target_identifier"), "pad");
	EXPECT_EQ(inverse->processingPolicy(), Operation::ProcessingPolicy::Everything);
	EXPECT_TRUE(inverse->doesNotModifyInput());
}

TEST(OperationCreation, LogCategoriesAreTheMangledNestedNameWhateverTheCompiler)
{
	// Two spellings of a type name lead to one category. In the mangled form each part carries its
	// length: Quorvane has 8 letters, ML 2 and ClipOperation 13, wrapped in N and E, which gives
	// N8Quorvane2ML13ClipOperationE. A name outside any namespace has no wrapper, as in 5Plain.
	// For a template the shown name drops the arguments, and a length that runs past the end, such
	// as 99 before \"Short\", leaves the text unchanged.
	const struct
	{
		const char* raw;
		const char* category;
		const char* shown; ///< the name messages give users
	} rows[] = {
	    {"N8Quorvane2ML13ClipOperationE", "N8Quorvane2ML13ClipOperationE", "ClipOperation"},
	    {"class Quorvane::ML::ClipOperation", "N8Quorvane2ML13ClipOperationE", "ClipOperation"},
	    {"struct Quorvane::ML::ResampleDimsOperation", "N8Quorvane2ML21ResampleDimsOperationE", "ResampleDimsOperation"},
	    {"class Quorvane::ML::OrientedROISampler", "N8Quorvane2ML18OrientedROISamplerE", "OrientedROISampler"},
	    {"class Plain", "5Plain", "Plain"},
	    {"5Plain", "5Plain", "Plain"},
	    {"N8Quorvane2ML5SliceIiEE", "N8Quorvane2ML5SliceIiEE", "Slice"},
	    // What is no plain class name stays as it is.
	    {"i", "i", "i"},
	    {"N8Quorvane2ML99ShortE", "N8Quorvane2ML99ShortE", "N8Quorvane2ML99ShortE"},
	};
	for (const auto& row : rows)
	{
		EXPECT_EQ(typeCategory(row.raw), row.category) << row.raw;
		EXPECT_EQ(typeDisplayName(row.raw), row.shown) << row.raw;
	}
	// The template forms take the name from the type itself and must agree with the text forms
	// above.
	EXPECT_EQ(typeCategory<InverseOperation>(), "N8Quorvane2ML16InverseOperationE");
	EXPECT_EQ(typeDisplayName<InverseOperation>(), "InverseOperation");
}

TEST(OperationCreation, AFailingLogStillGivesNull)
{
	Properties p;
	p.setParam("mode", "false");
	// From here to the end of the test logging fails, so reporting the refusal must not replace
	// the null result with an exception.
	ScopedFailingLog failingLog;
	// Declared outside the macro so that the result can still be checked after it.
	std::unique_ptr<PickyOperation> made;
	EXPECT_NO_THROW(made = makeUniqueOperation<PickyOperation>(p));
	EXPECT_EQ(made, nullptr);
}

TEST(OperationCreation, ClientsGetNullAndTheMessageWhereTheCreatorThrows)
{
	OperationFactory& factory = *getSubOperationFactory("TestOperationFactory");
	// Provides the two throwing operations in this factory while the test runs.
	ScopedThrowingOperations throwing(factory);
	// The factory itself lets these through, as its contract says.
	EXPECT_THROW(factory.create("TestThrowsOnConstruction", std::nullopt), std::runtime_error);
	EXPECT_THROW(factory.create("TestThrowsOnConfigure", Properties()), std::logic_error);

	const struct
	{
		const char* name;
		const char* message;
	} rows[] = {{"TestThrowsOnConstruction", "Could not create operation TestThrowsOnConstruction: constructor failed"},
	            {"TestThrowsOnConfigure", "Could not create operation TestThrowsOnConfigure: configure failed"}};
	for (const auto& row : rows)
	{
		Log::ScopedCapture capture;
		EXPECT_EQ(createOperationSafely(factory, row.name, Properties()), nullptr);
		EXPECT_EQ(Operation::createFromFactories({row.name, Properties(), Phase::Always}), nullptr);
		OperationsSequence sequence;
		EXPECT_FALSE(sequence.addOperation(Operation::Specs{row.name, Properties(), Phase::Always}).ok());
		// A failed operation is not added, so the sequence stays empty instead of holding a null
		// entry.
		EXPECT_TRUE(sequence.getOperationNames().empty());
		// One line for each of the three ways tried above: the safe helper, the lookup across
		// factories and the sequence.
		EXPECT_EQ(countOf(capture.sink(), row.message, Log::Error), 3) << row.name;
		EXPECT_EQ(capture->entries().front().category, "ML.Operation");
	}
}

TEST(OperationCreation, ConfigurationFailuresCarryTheirCauseToEveryRoad)
{
	// Called for its effect alone: the operations named below must be registered before they can
	// be looked up.
	initialisedPlugin();
	// Builds a block from key and value texts, the way values arrive from a file, so each
	// operation has to parse them itself.
	const auto entry = [](std::initializer_list<std::pair<const char*, const char*>> keys)
	{
		Properties p;
		for (const auto& [key, value] : keys)
			p.setParam(key, value);
		return p;
	};
	const struct
	{
		const char* name;
		Properties properties;
		// The part of the message that has to turn up unchanged both in the creator's log line and
		// in the sequence's status.
		std::string cause;
	} cases[] = {
	    // The exception of a parameter's change handler.
	    {"StandardizeImageAxes", entry({{"coordinate_system", "LPI"}}),
	     "Could not configure operation: Parameter 'coordinate_system': [ML.StandardizeImageAxesOperation] Invalid coordinate "
	     "system: LPI"},
	    {"MRIBiasFieldGeneration", entry({{"field_amplitude", "0.4"}}), "Missing required configure parameter 'length_scale_mm'"},
	    {"Pad", entry({{"padding_mode", "reflect"}}), "Parameter 'padding_mode': Unknown padding mode 'reflect'"},
	    // A value that does not parse, also where the operation would go on without it.
	    {"Pad", entry({{"pad_size_x", "3"}}), "Parameter 'pad_size_x' could not be parsed, please check the syntax: '3' is not a list of 2 whole numbers"},
	    // The operations' own checks name the key and the value too.
	    {"AxisFlip", entry({{"axes", "q"}}), "Parameter 'axes': 'q' is not an axis (x, y or z)"},
	    {"AxisRotation", entry({{"axes", "x"}, {"angles", "90 180"}}),
	     "Parameters 'axes' and 'angles' must hold one angle per axis, got axes [x] and angles [90, 180]"},
	};
	// Each case takes three ways: direct creation, a sequence built from specs, and a RandomChoice
	// that holds the operation as a candidate.
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		Log::ScopedCapture capture;
		// The creator's one line, under the operation's type name.
		EXPECT_EQ(Operation::createFromFactories({c.name, c.properties, Phase::Always}), nullptr);
		EXPECT_TRUE(capture->contains("Failed to configure operation with the given properties: " + c.cause, Log::Error));
		// A sequence, a model file's pre-processing: the status says it, with the operation's name.
		OperationsSequence sequence({{c.name, c.properties, Phase::Always}});
		// An absent message becomes an empty text, so the checks below fail with a readable result
		// instead of throwing.
		const std::string status = sequence.status().message.value_or("");
		// rfind() with position 0 matches only at the very start, so this tests for a prefix.
		EXPECT_EQ(status.rfind("Cannot add invalid Operation instance: ", 0), 0u) << status;
		EXPECT_NE(status.find(c.cause), std::string::npos) << status;
		// A random choice among such operations.
		Properties choices;
		// Candidates are nested by name, as \"operations\", then the operation, then its own
		// parameters.
		choices.addSubProperties("operations")->addSubProperties(c.name)->copyFrom(c.properties);
		// One candidate that cannot be created is enough to refuse the whole choice.
		EXPECT_EQ(Operation::createFromFactories({"RandomChoice", choices, Phase::Always}), nullptr);
		EXPECT_TRUE(capture->contains(std::string("Could not create operation ") + c.name + ": ", Log::Error));
	}
}
