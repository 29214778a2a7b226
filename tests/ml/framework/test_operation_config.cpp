/*
 * Checks how an operation is set up from a Properties block and written back to one, and what it
 * logs or refuses on the way. configure() handles the device first, and its check for unknown keys
 * can stop it before the registered parameters are read. Refused values make it return false and
 * log an error, while milder problems are logged as warnings unless the operation is told to treat
 * unexpected behaviour as an error. Most tests drive the AddOperation fixture, whose registered
 * parameters are \"offset\" and \"throw\", and read the messages through a scoped log capture.
 */
#include "ml/fixtures/OperationTestUtils.h"

#include "host/core/Log.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;
using Policy = Operation::ProcessingPolicy;

namespace
{
	// The exact wording logged for a key nobody reads, shared by the warning and the error case
	// below.
	const std::string unknownKeyText(const std::string& key)
	{
		return "Parameter '" + key + "' was specified but not used during the configuration of the operation.";
	}
} // namespace

TEST(OperationConfiguration, FreshOperationWritesCommonKeysWithTypesAndAttributes)
{
	AddOperation op(Policy::OnlyLabels);
	const Properties p = op.configuration();

	EXPECT_EQ(p.paramText("device"), "GPUIfOpenGl");
	EXPECT_EQ(p.paramType("device"), PropertiesDetail::EnumString);
	// Both sides are compared in parsed form, so the test does not depend on how the attribute
	// text is laid out.
	EXPECT_EQ(p.paramAttributes("device"), Properties::parseAttributes("values: 'ForceCPU, GPUIfGlImage, GPUIfOpenGl, ForceGPU'"));
	// Number 2 is the position of OnlyLabels in the value list checked next, counted from 0;
	// reordering that list would change the meaning of stored numbers.
	EXPECT_EQ(p.getParam<int>("processing_policy"), 2);
	EXPECT_EQ(p.paramType("processing_policy"), PropertiesDetail::EnumNumber);
	EXPECT_EQ(p.paramAttributes("processing_policy"),
	          Properties::parseAttributes("values: 'EverythingButLabels, Everything, OnlyLabels'"));
	// The fallback is true, so a missing key would fail here rather than pass as false.
	EXPECT_FALSE(p.getParam<bool>("error_on_unexpected_behaviour", true));
	EXPECT_EQ(p.paramText("record_identifier"), "");
	// The identifier is marked hidden while it is unset; the round trip below shows the mark going
	// to 0 once one is given.
	EXPECT_EQ(p.paramAttributes("record_identifier"), Properties::parseAttributes("hidden: 1"));
	// Optional settings that were never made are left out, so reading the block back cannot set a
	// seed or restrict the fields by accident.
	EXPECT_FALSE(p.contains("seed"));
	EXPECT_FALSE(p.contains("apply_to"));
	EXPECT_FALSE(p.contains("phase"));
	// Registered parameters follow, with their own attributes.
	EXPECT_EQ(p.getParam<int>("offset"), 1);
	EXPECT_TRUE(p.contains("throw"));
}

TEST(OperationConfiguration, ConfigurationRoundTripReproducesState)
{
	AddOperation source;
	Properties in;
	// Device names are accepted in this spelling too, although the operation writes the form seen
	// in the test above.
	in.setParam("device", "force_cpu");
	in.setParam("seed", 42);
	// Unsorted and with a duplicate on purpose: the active fields are kept as a set, so \"b, a,
	// b\" is written back as \"a, b\".
	in.setParam("apply_to", std::vector<std::string>{"b", "a", "b"});
	in.setParam("processing_policy", 1);
	in.setParam("error_on_unexpected_behaviour", true);
	in.setParam("record_identifier", "pad1");
	in.setParam("offset", 7);
	ASSERT_TRUE(source.configure(in));

	const Properties written = source.configuration();
	EXPECT_EQ(written.paramAttributes("record_identifier"), Properties::parseAttributes("hidden: 0"));
	EXPECT_EQ(written.getParam<std::vector<std::string>>("apply_to"), (std::vector<std::string>{"a", "b"}));

	AddOperation copy;
	// The copy sees only the written block, so whatever it ends up with must have survived being
	// written.
	ASSERT_TRUE(copy.configure(written));
	EXPECT_EQ(copy.computingDevice(), ComputingDevice::ForceCPU);
	EXPECT_EQ(copy.seed(), 42u);
	EXPECT_EQ(copy.activeFields(), (std::set<std::string>{"a", "b"}));
	EXPECT_EQ(copy.processingPolicy(), Policy::Everything);
	EXPECT_TRUE(copy.errorOnUnexpectedBehaviour());
	EXPECT_EQ(copy.recordIdentifier(), "pad1");
	EXPECT_EQ(copy.p_offset.value(), 7);
	EXPECT_TRUE(copy.configuration() == written);
	// A written seed restarts the engine: both operations draw the same numbers.
	EXPECT_EQ(copy.randomEngine()(), source.randomEngine()());
}

TEST(OperationConfiguration, AbsentKeysKeepValuesAndEmptyBlockSucceeds)
{
	AddOperation op;
	Properties first;
	first.setParam("apply_to", std::vector<std::string>{"image"});
	first.setParam("offset", 3);
	ASSERT_TRUE(op.configure(first));
	// An empty block is not a reset: keys that are absent leave the values of the first call in
	// place.
	ASSERT_TRUE(op.configure(Properties()));
	EXPECT_EQ(op.activeFields(), (std::set<std::string>{"image"}));
	EXPECT_EQ(op.p_offset.value(), 3);
}

TEST(OperationConfiguration, BadDeviceStopsBeforeAnythingElse)
{
	Log::ScopedCapture capture;
	AddOperation op;
	Properties p;
	p.setParam("device", "quantum");
	p.setParam("seed", 3);
	EXPECT_FALSE(op.configure(p));
	// The seed in the block is valid, yet it must not be taken over once the device has been
	// refused.
	EXPECT_FALSE(op.seed().has_value());
	EXPECT_TRUE(capture->contains("Unknown computing device 'quantum'", Log::Error));
}

TEST(OperationConfiguration, SeedsOutsideThe32BitRangeAreRefused)
{
	// Wrapping (2^32 became 0), truncation and silently dropping a seed that reads as no integer (1e30) made
	// runs unreproducible without a word.
	const struct
	{
		std::string text;
		// The largest accepted seed is 2^32 - 1 = 4294967295; one more is refused, as are signs
		// below zero, fractions and exponents. A row without a seed is one that must fail.
		std::optional<unsigned> seed;
	} rows[] = {{"0", 0u},           {"4294967295", 4294967295u}, {"+7", 7u},   {"4294967296", std::nullopt}, {"1e30", std::nullopt},
	            {"-1", std::nullopt}, {"2.5", std::nullopt},       {"", std::nullopt}, {"seven", std::nullopt}};
	for (const auto& row : rows)
	{
		SCOPED_TRACE("seed '" + row.text + "'");
		Log::ScopedCapture capture;
		AddOperation op;
		Properties p;
		// Set as plain text, so that the operation itself has to judge the spelling instead of
		// getting a number already converted.
		p.setParamText("seed", row.text, PropertiesDetail::String);
		EXPECT_EQ(op.configure(p), row.seed.has_value());
		// After a refusal the seed stays unset, so no half-read value is left behind.
		EXPECT_EQ(op.seed(), row.seed);
		if (!row.seed)
		{
			EXPECT_TRUE(capture->contains("the seed must be a whole number from 0 to 4294967295, got '" + row.text + "'", Log::Error));
		}
	}
}

TEST(OperationConfiguration, ProcessingPolicyFromNumberTextOrDeprecatedKey)
{
	struct Row
	{
		// Either the current key or the deprecated \"process_label\", which uses the same numbers.
		std::string key;
		std::string value;
		// Used only by the accepted rows; the refused rows leave it at its default and never
		// compare it.
		Policy expected;
	};
	// Texts were silently ignored before: they are read through the text form now.
	const std::vector<Row> rows = {
	    {"processing_policy", "2", Policy::OnlyLabels},           {"processing_policy", "EverythingButLabels", Policy::EverythingButLabels},
	    {"processing_policy", "Everything", Policy::Everything},  {"processing_policy", "OnlyLabels", Policy::OnlyLabels},
	    {"processing_policy", "ONLY_LABELS", Policy::OnlyLabels}, {"process_label", "1", Policy::Everything},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.key + "=" + row.value);
		// Starts from a policy other than the expected one, so a value that is silently ignored
		// cannot pass.
		AddOperation op(row.expected == Policy::Everything ? Policy::OnlyLabels : Policy::Everything);
		Properties p;
		p.setParamText(row.key, row.value, PropertiesDetail::String);
		EXPECT_TRUE(op.configure(p));
		EXPECT_EQ(op.processingPolicy(), row.expected);
	}

	// A text or a number that names no policy fails with one error naming the key, as a bad device does.
	const std::vector<std::pair<Row, std::string>> refused = {
	    {{"processing_policy", "sometimes", {}},
	     "Parameter 'processing_policy': Unknown processing_policy 'sometimes', supported are ['EVERYTHING', 'EVERYTHING_BUT_LABELS', "
	     "'ONLY_LABELS']"},
	    {{"processing_policy", "7", {}},
	     "Parameter 'processing_policy': 7 is not one of 0 (EverythingButLabels), 1 (Everything), 2 (OnlyLabels)"},
	    {{"process_label", "-1", {}}, "Parameter 'process_label': -1 is not one of 0 (EverythingButLabels), 1 (Everything), 2 (OnlyLabels)"},
	};
	// The same message must be kept in rejectedValues() and logged exactly once, and the policy
	// must stay as constructed.
	for (const auto& [row, message] : refused)
	{
		SCOPED_TRACE(row.key + "=" + row.value);
		Log::ScopedCapture capture;
		AddOperation op(Policy::Everything);
		Properties bad;
		bad.setParamText(row.key, row.value, PropertiesDetail::String);
		EXPECT_FALSE(op.configure(bad));
		EXPECT_EQ(op.processingPolicy(), Policy::Everything);
		EXPECT_EQ(op.rejectedValues(), std::vector<std::string>{message});
		ASSERT_EQ(countOf(capture.sink(), "", Log::Error), 1);
		EXPECT_TRUE(capture->contains(message, Log::Error));
	}
}

TEST(OperationConfiguration, DeprecatedProcessLabelWarnsOncePerOperation)
{
	Log::ScopedCapture capture;
	AddOperation op;
	Properties p;
	p.setParam("process_label", 1);
	ASSERT_TRUE(op.configure(p));
	ASSERT_TRUE(op.configure(p));
	// Two configure() calls on one operation give one warning: the operation remembers what it has
	// already warned about.
	EXPECT_EQ(countOf(capture.sink(), "'process_label' is deprecated. Please use 'processing_policy'", Log::Warning), 1);
	// Log categories are \"ML.\" followed by the operation's name.
	EXPECT_EQ(capture->entries().front().category, "ML.AddOperation");
}

TEST(OperationConfiguration, UnknownKeysWarnOnceOrFailUnderErrorSetting)
{
	{
		Log::ScopedCapture capture;
		AddOperation op;
		Properties p;
		p.setParam("colour", "red");
		// These three keys must not count as unknown, although AddOperation has no registered
		// parameter of that name.
		p.setParam("phase", "training");    // read by sequences
		p.setParam("apply_to_label", true); // read by a few operations themselves
		p.setParam("old_offset", 4);        // a deprecated name of a registered parameter
		EXPECT_TRUE(op.configure(p));
		EXPECT_TRUE(op.configure(p));
		EXPECT_EQ(countOf(capture.sink(), unknownKeyText("colour"), Log::Warning), 1);
		// Counts the warning for all keys together, so it also proves that the three other keys
		// stayed quiet.
		EXPECT_EQ(capture->count("was specified but not used"), 1);
		// The value given under the deprecated name reaches the parameter that replaced it.
		EXPECT_EQ(op.p_offset.value(), 4);
	}
	{
		Log::ScopedCapture capture;
		AddOperation op;
		op.setErrorOnUnexpectedBehaviour(true);
		Properties p;
		p.setParam("colour", "red");
		p.setParam("offset", 9);
		// The failure comes back as false and a log line; configure() does not let the exception
		// out.
		EXPECT_FALSE(op.configure(p));
		EXPECT_TRUE(capture->contains("Could not configure operation: [ML.AddOperation] " + unknownKeyText("colour"), Log::Error));
		EXPECT_EQ(op.p_offset.value(), 1) << "registered parameters are not configured after the failure";
	}
}

TEST(OperationConfiguration, EveryBadParameterIsReportedAndFails)
{
	Log::ScopedCapture capture;
	AddOperation op;
	Properties p;
	p.setParam("offset", "many");
	p.setParam("throw", "perhaps");
	// A first bad parameter does not end the pass: the second one is still parsed and reported, so
	// a user sees all problems at once.
	EXPECT_FALSE(op.configure(p));
	EXPECT_TRUE(capture->contains("Parameter 'offset' could not be parsed", Log::Error));
	EXPECT_TRUE(capture->contains("Parameter 'throw' could not be parsed", Log::Error));
}

TEST(OperationConfiguration, TypedParametersReportUnderTheOperationName)
{
	// Parameters attach themselves to the operation through the \"this\" they are given, so
	// declaring them as members is enough to have configure() fill them.
	struct ClipLike : Operation
	{
		ClipLike()
		    : Operation("ClipOperation", ProcessingPolicy::EverythingButLabels)
		{
		}
		// Required, and left out of the block below on purpose, so its default of 0.0 does not
		// rescue the call.
		OperationParameter<double> p_min{"min", 0.0, this, ParamRequired::Yes};
		OperationParameter<Eigen::Vector3i> p_size{"size", Eigen::Vector3i::Constant(1), this};
		OperationParameter<std::vector<int>> p_channels{"channels", {}, this};
	};
	Log::ScopedCapture capture;
	ClipLike op;
	Properties p;
	// Only two of three numbers are given; the third component keeps the 1 of the default, which
	// makes (2, 3, 1).
	p.setParam("size", "2 3");
	p.setParam("channels", "4 5");
	EXPECT_FALSE(op.configure(p));
	const auto entries = capture->entries();
	// One entry in all: the missing parameter is the sole complaint, and the other two are still
	// set although the call fails.
	ASSERT_EQ(entries.size(), 1u);
	EXPECT_EQ(entries[0].category, "ML.ClipOperation");
	EXPECT_EQ(entries[0].message, "Missing required configure parameter 'min'");
	EXPECT_EQ(op.p_size.value(), Eigen::Vector3i(2, 3, 1));
	EXPECT_EQ(op.p_channels.value(), (std::vector<int>{4, 5}));
}

TEST(OperationConfiguration, ManuallyConfiguredParametersAreKnownButSkipped)
{
	AddOperation op;
	// The operation promises to read this parameter itself. Its key stays known, so no warning
	// appears, but the general pass leaves the value alone.
	op.setManuallyConfiguredParameters({&op.p_offset});
	Properties p;
	p.setParam("offset", 5);
	p.setParam("throw", true);
	Log::ScopedCapture capture;
	EXPECT_TRUE(op.configure(p));
	EXPECT_EQ(op.p_offset.value(), 1);
	EXPECT_TRUE(op.p_throw.value());
	EXPECT_EQ(capture->count("was specified but not used"), 0);
	// Naming the parameter explicitly does not override the exclusion: offset still has its
	// default of 1 afterwards.
	EXPECT_TRUE(op.configureOnly(p, {&op.p_offset, &op.p_throw}));
	EXPECT_EQ(op.p_offset.value(), 1);
}

TEST(OperationConfiguration, WarningsAreLoggedOncePerTextAndThrowEveryTimeUnderErrorSetting)
{
	Log::ScopedCapture capture;
	AddOperation op;
	op.warnOperationUnexpectedBehaviour("odd");
	op.warnOperationUnexpectedBehaviour("odd");
	op.warnOperationUnexpectedBehaviour("odder");
	// The count goes by substring: \"odd\" is logged once despite two calls, and \"odder\" matches
	// as well, which makes 2.
	EXPECT_EQ(capture->count("odd"), 2);
	op.setErrorOnUnexpectedBehaviour(true);
	// Runs twice with a text that was already logged, to show that the once-per-text memory does
	// not swallow the exception.
	for (int i = 0; i < 2; ++i)
	{
		try
		{
			op.warnOperationUnexpectedBehaviour("odd");
			FAIL() << "expected an exception";
		}
		catch (const OperationException& e)
		{
			EXPECT_STREQ(e.what(), "[ML.AddOperation] odd");
		}
	}
	// Still 2: under the error setting the text travels in the exception and is not logged by this
	// call.
	EXPECT_EQ(capture->count("odd"), 2);
}

TEST(OperationConfiguration, ReportingHelpersUseTheOperationCategory)
{
	Log::ScopedCapture capture;
	AddOperation op;
	// These two helpers only log and return; throwOperationError() at the end is the one that
	// throws.
	op.configFailed("size");
	op.logDeprecatedParam("old", "new");
	const auto entries = capture->entries();
	ASSERT_EQ(entries.size(), 2u);
	EXPECT_EQ(entries[0].category, "ML.AddOperation");
	EXPECT_EQ(entries[0].level, Log::Error);
	EXPECT_EQ(entries[0].message,
	          "Wrong value for parameter 'size' - either it was missing while required, or it was present but wrongly formatted.");
	EXPECT_EQ(entries[1].level, Log::Warning);
	EXPECT_EQ(entries[1].message, "Using deprecated parameter 'old'. Please use: 'new' instead.");
	EXPECT_THROW(op.throwOperationError("x"), OperationException);
}

TEST(OperationConfiguration, ProcessingPolicyTextForms)
{
	EXPECT_EQ(Operation::processingPolicyToString(Policy::EverythingButLabels), "EVERYTHING_BUT_LABELS");
	EXPECT_EQ(Operation::processingPolicyToString(Policy::Everything), "EVERYTHING");
	EXPECT_EQ(Operation::processingPolicyToString(Policy::OnlyLabels), "ONLY_LABELS");
	// A number outside the enum does not throw in this direction, whereas an unknown text does in
	// the other.
	EXPECT_EQ(Operation::processingPolicyToString(static_cast<Policy>(5)), "");

	// Case and underscores do not matter when reading a text, and the digits 0 and 1 are accepted
	// beside the names.
	const std::vector<std::pair<std::string, Policy>> accepted = {{"EVERYTHING_BUT_LABELS", Policy::EverythingButLabels},
	                                                              {"everythingbutlabels", Policy::EverythingButLabels},
	                                                              {"0", Policy::EverythingButLabels},
	                                                              {"Everything", Policy::Everything},
	                                                              {"1", Policy::Everything},
	                                                              {"only_labels", Policy::OnlyLabels},
	                                                              {"OnlyLabels", Policy::OnlyLabels}};
	for (const auto& [text, policy] : accepted)
		EXPECT_EQ(Operation::stringToProcessingPolicy(text), policy) << text;
	try
	{
		// The digit 2 is refused here, although configure() takes it as OnlyLabels: numbers in a
		// block are handled separately from this text form.
		Operation::stringToProcessingPolicy("2");
		FAIL() << "expected an exception";
	}
	catch (const std::runtime_error& e)
	{
		EXPECT_STREQ(e.what(), "Unknown processing_policy '2', supported are ['EVERYTHING', 'EVERYTHING_BUT_LABELS', 'ONLY_LABELS']");
	}
}

TEST(OperationConfiguration, SettersAndSeedingEngine)
{
	AddOperation a, b;
	EXPECT_EQ(a.computingDevice(), ComputingDevice::GPUIfOpenGl);
	EXPECT_TRUE(a.supportsInversion());
	a.seedRandomEngine(9);
	b.seedRandomEngine(9);
	// Seeding the engine also records the seed, so it can be written out with the configuration.
	EXPECT_EQ(a.seed(), 9u);
	// Two separate engines with the same seed must agree on the first number drawn; the wide range
	// makes a chance match unlikely.
	EXPECT_EQ(a.randomGenerator().getUniformInteger(0, 1000000), b.randomGenerator().getUniformInteger(0, 1000000));
	a.setRecordIdentifier("r");
	EXPECT_EQ(a.recordIdentifier(), "r");
	a.setComputingDevice(ComputingDevice::ForceGPU);
	EXPECT_EQ(a.computingDevice(), ComputingDevice::ForceGPU);
	// Parameters are registered in member order.
	ASSERT_EQ(a.parameters().size(), 2u);
	EXPECT_EQ(a.parameters()[0]->name(), "offset");
	EXPECT_EQ(a.parameters()[1]->name(), "throw");
}
