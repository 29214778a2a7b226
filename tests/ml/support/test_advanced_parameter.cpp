/*
 * Checks how a typed parameter takes its value from a property set, refuses bad input and writes
 * itself back out. Most tests build an owner first, attach parameters to it by pointer, feed them
 * key and text pairs through configure, then compare the value, the exception text, the captured
 * log entries or the set produced by configuration. Owners come in two forms: plain structs that
 * supply just a name and a registration hook, and a real Configurable that configures and writes
 * its parameters as a group. A parameter keeps its value and its required flag between configure
 * calls, so the order of steps inside a test matters. Log captures are opened before the calls
 * whose messages they count.
 */
#include "host/core/Configurable.h"
#include "host/core/Log.h"
#include "ml/support/AdvancedParameter.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	/// Stands in for an operation: keeps its own list and answers its name.
	struct TestOwner
	{
		// The name ends up in the log category: a parameter owned by this struct logs under
		// "ML.TestOp".
		std::string name() const { return "TestOp"; }
		void registerParameter(ParameterBase* p) { registered.push_back(p); }
		// Holds plain pointers and owns nothing. An entry stays after its parameter has gone out
		// of scope, so tests compare addresses or sizes here and must not dereference an entry
		// whose parameter may be gone.
		std::vector<ParameterBase*> registered;
	};

	/// A host Configurable owner, like the model configuration blocks.
	class TestConfiguration : public Configurable
	{
	public:
		std::string name() const { return "TestConfiguration"; }
		// Members are initialised in declaration order and register themselves as they are built,
		// so p_size takes index 0 in parameters() and p_mode follows. Swapping the two
		// declarations would break the registration test.
		AdvancedParameter<int, TestConfiguration> p_size = {"size", 3, this, ParamRequired::Yes};
		AdvancedParameter<std::string, TestConfiguration> p_mode = {"mode", "fast", this, ParamRequired::No, "old_mode"};
	};

	// The numbers matter, because several tests configure a colour by number: "0" must give Red
	// and "2" must give Blue.
	enum class Colour : int
	{
		Red = 0,
		Green = 1,
		Blue = 2
	};

	std::string colourToString(Colour c)
	{
		switch (c)
		{
		case Colour::Red:
			return "Red";
		case Colour::Green:
			return "Green";
		case Colour::Blue:
			return "Blue";
		}
		// Reached when an integer outside the enumeration, such as 17, has been cast to Colour.
		return "?";
	}

	// Accepts the capitalised and the all-lower-case spelling of a colour and throws for
	// everything else. Configure puts the parameter's key in front of the thrown text, so "mauve"
	// is reported as "Parameter 'colour': no colour mauve".
	Colour stringToColour(const std::string& s)
	{
		if (s == "Red" || s == "red")
			return Colour::Red;
		if (s == "Green" || s == "green")
			return Colour::Green;
		if (s == "Blue" || s == "blue")
			return Colour::Blue;
		throw ParamException("no colour " + s);
	}

	// Builds a property set from key and text pairs. Values go in as std::string, so numbers
	// arrive as text and the parameter under test has to parse them itself.
	Properties props(std::initializer_list<std::pair<const char*, const char*>> values)
	{
		Properties p;
		for (const auto& [k, v] : values)
			p.setParam(k, std::string(v));
		return p;
	}

	// Runs the callable and returns the message of the ParamException it throws. If nothing is
	// thrown, the marker text comes back and fails the comparison with an expected message.
	// Exceptions of other types pass through to the test framework.
	template <typename F> std::string paramError(F&& f)
	{
		try
		{
			f();
		}
		catch (const ParamException& e)
		{
			return e.what();
		}
		return "<no ParamException>";
	}
} // namespace

TEST(AdvancedParameter, RegistersWithItsOwnerInOrder)
{
	TestOwner owner;
	AdvancedParameter<int, TestOwner> a{"a", 1, &owner};
	AdvancedParameter<double, TestOwner> b{"b", 2.0, &owner, ParamRequired::Yes};
	// A null owner is allowed: the parameter works without registering anywhere, which is why the
	// owner's list still holds two entries.
	AdvancedParameter<bool, TestOwner> none{"none", true, nullptr};
	ASSERT_EQ(owner.registered.size(), 2u);
	EXPECT_EQ(owner.registered[0], &a);
	EXPECT_EQ(owner.registered[1], &b);
	EXPECT_EQ(a.name(), "a");
	EXPECT_EQ(int(a), 1);
	EXPECT_TRUE(a.defaultValue().has_value());

	AdvancedParameter<int, TestOwner> copy(a);
	EXPECT_EQ(owner.registered.size(), 2u); // a copy is not registered again
	EXPECT_EQ(copy.owner(), &owner);
	// The fourth constructor argument was left out for the source parameter, so this also pins the
	// default: a parameter is optional unless stated otherwise.
	EXPECT_EQ(copy.required(), ParamRequired::No);

	TestConfiguration config;
	ASSERT_EQ(config.parameters().size(), 2u);
	EXPECT_EQ(config.parameters()[0], &config.p_size);
	// Lookup goes by the parameter's current key, here "mode", and returns the address of the
	// member itself.
	EXPECT_EQ(config.parameter("mode"), &config.p_mode);
}

// A null property set is different from an empty one. Even a required parameter accepts null
// without throwing and keeps its value, whereas an empty set would be refused as missing the key.
TEST(AdvancedParameter, NullPropertiesChangeNothing)
{
	TestOwner owner;
	AdvancedParameter<int, TestOwner> a{"a", 5, &owner, ParamRequired::Yes};
	a.configure(nullptr);
	a.configuration(nullptr);
	EXPECT_EQ(a.value(), 5);
}

TEST(AdvancedParameter, MissingAndUnparsableKeys)
{
	TestOwner owner;
	// The pair differs in the required flag, which decides what a missing key does: the required
	// one throws, the optional one keeps its 7. Text that cannot be parsed is refused by both.
	AdvancedParameter<int, TestOwner> required{"count", 5, &owner, ParamRequired::Yes};
	AdvancedParameter<int, TestOwner> optional{"limit", 7, &owner, ParamRequired::No};

	Log::ScopedCapture capture;
	const Properties empty;
	EXPECT_EQ(paramError([&] { required.configure(&empty); }), "Missing required configure parameter 'count'");
	EXPECT_EQ(required.value(), 5);
	optional.configure(&empty);
	EXPECT_EQ(optional.value(), 7);

	// "1.5" is refused for an integer rather than cut to 1, so a fractional setting cannot slip in
	// unnoticed.
	const Properties bad = props({{"count", "x"}, {"limit", "1.5"}});
	EXPECT_EQ(paramError([&] { required.configure(&bad); }),
	          "Parameter 'count' could not be parsed, please check the syntax: 'x' is not an integer");
	EXPECT_EQ(paramError([&] { optional.configure(&bad); }),
	          "Parameter 'limit' could not be parsed, please check the syntax: '1.5' is not an integer");
	EXPECT_EQ(optional.value(), 7);

	const auto entries = capture->entries();
	// Four configure calls failed or fell back, but just three are logged: one missing key and two
	// parse errors. The optional parameter with the absent key stays silent.
	ASSERT_EQ(entries.size(), 3u);
	for (const auto& e : entries)
	{
		EXPECT_EQ(e.level, Log::Error);
		EXPECT_EQ(e.category, "ML.TestOp");
	}
	EXPECT_EQ(entries[0].message, "Missing required configure parameter 'count'");

	// Without an owner the failures are thrown but not logged.
	capture->clear();
	AdvancedParameter<int, TestOwner> orphan{"count", 5, nullptr, ParamRequired::Yes};
	EXPECT_EQ(paramError([&] { orphan.configure(&empty); }), "Missing required configure parameter 'count'");
	EXPECT_TRUE(capture->entries().empty());
}

TEST(AdvancedParameter, DeprecatedAliases)
{
	TestOwner owner;
	AdvancedParameter<int, TestOwner> p{"new_key", 0, &owner, ParamRequired::Yes, "old_key"};
	EXPECT_EQ(p.deprecatedNames(), std::vector<std::string>{"old_key"});

	Log::ScopedCapture capture;
	// Both keys are present with different values, so the result shows which was read: 1 comes
	// from the alias, 2 would have come from the new key.
	const Properties both = props({{"old_key", "1"}, {"new_key", "2"}});
	p.configure(&both);
	EXPECT_EQ(p.value(), 1); // the alias wins
	const auto entries = capture->entries();
	ASSERT_EQ(entries.size(), 1u);
	EXPECT_EQ(entries[0].level, Log::Warning);
	EXPECT_EQ(entries[0].category, "ML.TestOp");
	EXPECT_EQ(entries[0].message, "Using deprecated parameter 'old_key'. Please use: 'new_key' instead.");

	// An unreadable alias is refused under its own name, also beside a readable new key and when optional.
	const std::string unreadable = "Parameter 'old_key' could not be parsed, please check the syntax: 'zz' is not an integer";
	// With the alias present but unreadable, there is no fallback to the new key. In the next set
	// a valid "3" stands beside it and is still not used, and the value remains 1 from the earlier
	// call.
	const Properties unreadableAlias = props({{"old_key", "zz"}});
	EXPECT_EQ(paramError([&] { p.configure(&unreadableAlias); }), unreadable);
	const Properties besideNewKey = props({{"old_key", "zz"}, {"new_key", "3"}});
	EXPECT_EQ(paramError([&] { p.configure(&besideNewKey); }), unreadable);
	AdvancedParameter<int, TestOwner> optional{"new_key", 9, &owner, ParamRequired::No, "old_key"};
	EXPECT_EQ(paramError([&] { optional.configure(&unreadableAlias); }), unreadable);
	EXPECT_EQ(optional.value(), 9);
	EXPECT_EQ(p.value(), 1);

	// Without an owner the deprecation warning is still logged, unlike the errors of an ownerless
	// parameter, and it goes to the general category "ML.AdvancedParameter" because there is no
	// owner name to use.
	AdvancedParameter<int, TestOwner> orphan{"new_key", 0, nullptr, ParamRequired::No, "old_key"};
	orphan.configure(&both);
	EXPECT_EQ(orphan.value(), 1);
	EXPECT_TRUE(capture->contains("Using deprecated parameter 'old_key'. Please use: 'new_key' instead."));
	EXPECT_EQ(capture->entries().back().category, "ML.AdvancedParameter");

	// Written under the own name, with the alias listed as an attribute.
	Properties written;
	p.configuration(&written);
	EXPECT_TRUE(written.contains("new_key"));
	EXPECT_FALSE(written.contains("old_key"));
	const auto attributes = written.paramAttributes("new_key");
	ASSERT_EQ(attributes.size(), 1u);
	EXPECT_EQ(attributes[0], (std::pair<std::string, std::string>("deprecatedName", "old_key")));
}

// A "required" attribute stored with the key in the property set overrides the flag given at
// construction, and the new flag outlives the call that delivered it.
TEST(AdvancedParameter, RequiredAttributeChangesTheFlagForGood)
{
	TestOwner owner;
	AdvancedParameter<int, TestOwner> p{"k", 4, &owner, ParamRequired::Yes};
	Properties attributeOnly = props({{"k", "6"}});
	// The exact text 'false' makes the parameter optional. The value 6 is read in the same call.
	attributeOnly.setParamAttributes("k", "required: 'false'");
	p.configure(&attributeOnly);
	EXPECT_EQ(p.value(), 6);
	EXPECT_EQ(p.required(), ParamRequired::No);
	// This set would have been refused before the attribute was seen. Now it is accepted, and the
	// value stays at the last configured 6 instead of returning to the default 4.
	const Properties empty;
	EXPECT_NO_THROW(p.configure(&empty));
	EXPECT_EQ(p.value(), 6);

	// Each of these texts makes an optional parameter required, including "False" and "no": the
	// comparison is case sensitive and does not interpret other words as a negative.
	for (const char* text : {"true", "False", "no"})
	{
		// Built anew for each text, since the flag persists and a parameter reused from the
		// previous round would already be required.
		AdvancedParameter<int, TestOwner> optional{"k", 1, &owner, ParamRequired::No};
		Properties withAttribute = props({{"k", "2"}});
		withAttribute.setParamAttributes("k", std::string("required: '") + text + "'");
		optional.configure(&withAttribute);
		EXPECT_EQ(optional.required(), ParamRequired::Yes) << text;
		EXPECT_THROW(optional.configure(&empty), ParamException) << text;
	}
}

// The signal follows a comparison of old and new value, not the act of configuring. Reading "a"
// over "a" leaves the count at 0, "b" raises it to 1, and direct assignment of "c" takes the same
// path and raises it to 2.
TEST(AdvancedParameter, ChangeSignalOnlyOnRealChanges)
{
	TestOwner owner;
	AdvancedParameter<std::string, TestOwner> p{"s", "a", &owner};
	int changes = 0;
	p.signalValueChanged.connect([&changes] { ++changes; });
	const Properties same = props({{"s", "a"}});
	const Properties other = props({{"s", "b"}});
	p.configure(&same);
	EXPECT_EQ(changes, 0);
	p.configure(&other);
	EXPECT_EQ(changes, 1);
	EXPECT_EQ(p.value(), "b");
	p = std::string("c");
	EXPECT_EQ(changes, 2);
}

TEST(AdvancedParameter, ThreeVectorsFromOneTwoOrThreeNumbers)
{
	TestOwner owner;
	// The two defaults have different last components, 3 and 2, so the expected values below show
	// that each parameter fills gaps from its own default.
	AdvancedParameter<Eigen::Vector3i, TestOwner> vi{"roi_size", Eigen::Vector3i(1, 2, 3), &owner};
	AdvancedParameter<Eigen::Vector3d, TestOwner> vd{"spacing", Eigen::Vector3d(0.5, 0.5, 2.0), &owner};
	const struct
	{
		const char* text;
		Eigen::Vector3i expectedI;
		Eigen::Vector3d expectedD;
	} rows[] = {
	    {"7", Eigen::Vector3i(7, 7, 7), Eigen::Vector3d(7, 7, 7)},
	    {"4 5", Eigen::Vector3i(4, 5, 3), Eigen::Vector3d(4, 5, 2)},
	    {"[4, 5]", Eigen::Vector3i(4, 5, 3), Eigen::Vector3d(4, 5, 2)},
	    {"4 5 6", Eigen::Vector3i(4, 5, 6), Eigen::Vector3d(4, 5, 6)},
	};
	// Both parameters are reused from row to row to show where missing components come from. After
	// "7" the integer vector is (7, 7, 7), yet "4 5" then gives (4, 5, 3): the third number is the
	// default's, not the previous value's.
	for (const auto& row : rows)
	{
		const Properties p = props({{"roi_size", row.text}, {"spacing", row.text}});
		vi.configure(&p);
		vd.configure(&p);
		EXPECT_EQ(vi.value(), row.expectedI) << row.text;
		EXPECT_EQ(vd.value(), row.expectedD) << row.text;
	}
	// The same text is an error for the integer vector and valid for the double one. The latter
	// held 6 as its last component after the final row, so the expected 2 again comes from the
	// default.
	const Properties fraction = props({{"roi_size", "1.5 2"}, {"spacing", "1.5 2"}});
	EXPECT_THROW(vi.configure(&fraction), ParamException);
	vd.configure(&fraction);
	EXPECT_EQ(vd.value(), Eigen::Vector3d(1.5, 2, 2));

	// The reader returns false both for four numbers and for an absent key, and leaves the output
	// alone in both cases. The nines would reveal a partial write or a copied fallback.
	Eigen::Vector3i out(9, 9, 9);
	const Properties four = props({{"k", "1 2 3 4"}});
	EXPECT_FALSE(detail::readVec3iOrVec2iOrScalar(four, "k", out, Eigen::Vector3i::Zero()));
	EXPECT_FALSE(detail::readVec3iOrVec2iOrScalar(four, "absent", out, Eigen::Vector3i::Zero()));
	EXPECT_EQ(out, Eigen::Vector3i(9, 9, 9));
	// Starts without set components, so a successful read has to fill all three: 1 and 2 from the
	// text and 8 from the fallback argument.
	Eigen::Vector3d outD;
	EXPECT_TRUE(detail::readVec3OrVec2OrScalar(props({{"k", "1 2"}}), "k", outD, Eigen::Vector3d(0, 0, 8)));
	EXPECT_EQ(outD, Eigen::Vector3d(1, 2, 8));
}

TEST(AdvancedParameter, OtherValueTypes)
{
	TestOwner owner;
	AdvancedParameter<std::optional<double>, TestOwner> od{"threshold", std::nullopt, &owner};
	AdvancedParameter<std::uint64_t, TestOwner> seed{"seed", 42, &owner};
	AdvancedParameter<std::vector<std::string>, TestOwner> fields{"apply_to", std::vector<std::string>{}, &owner};
	AdvancedParameter<std::vector<Eigen::Vector3d>, TestOwner> points{"points", std::vector<Eigen::Vector3d>{}, &owner};

	// The seed is the largest 64-bit unsigned value. It does not fit a signed 64-bit integer and a
	// double cannot hold it exactly, so reading or writing it through either would change the
	// digits.
	Properties p = props({{"threshold", "2.5"}, {"seed", "18446744073709551615"}, {"points", "[[1, 2, 3], [4, 5, 6]]"}});
	p.setParam("apply_to", std::vector<std::string>{"image", "label"});
	od.configure(&p);
	seed.configure(&p);
	fields.configure(&p);
	points.configure(&p);
	EXPECT_EQ(od.value(), 2.5);
	EXPECT_EQ(seed.value(), 18446744073709551615ull);
	EXPECT_EQ(fields.value(), (std::vector<std::string>{"image", "label"}));
	ASSERT_EQ(points.value().size(), 2u);
	EXPECT_EQ(points.value()[1], Eigen::Vector3d(4, 5, 6));

	// For an optional number, empty text is a valid setting that means no value. The parameter
	// holds 2.5 at this point, so the call has to clear it rather than leave it as it was.
	const Properties emptyText = props({{"threshold", ""}});
	od.configure(&emptyText);
	EXPECT_FALSE(od.value().has_value());

	Properties written;
	seed.configuration(&written);
	EXPECT_EQ(written.paramText("seed"), "18446744073709551615");
	// The written default stays the constructor's 42 even though the current value has changed.
	EXPECT_EQ(written.paramDefault("seed"), std::optional<std::string>("42"));
}

TEST(AdvancedParameter, EnumerationsWithConverters)
{
	TestOwner owner;
	// The list of names becomes the "values" attribute, joined by commas without spaces, and the
	// parameter reports its type as EnumString.
	AdvancedParameter<Colour, TestOwner> c{"colour",       Colour::Green,           &owner, ParamRequired::No, colourToString,
	                                       stringToColour, {"Red", "Green", "Blue"}};
	EXPECT_EQ(c.type(), PropertiesDetail::EnumString);
	EXPECT_EQ(c.attributes().at("values"), "Red,Green,Blue");

	const Properties text = props({{"colour", "blue"}});
	c.configure(&text);
	EXPECT_EQ(c.value(), Colour::Blue);
	// readParam takes integers as they are; configured, a number must name a value.
	const Properties outOfRange = props({{"colour", "17"}});
	Colour read = Colour::Red;
	EXPECT_TRUE(c.readParam("colour", &outOfRange, read));
	EXPECT_EQ(static_cast<int>(read), 17);
	EXPECT_EQ(paramError([&] { c.configure(&outOfRange); }), "Parameter 'colour': 17 is not one of 0 (Red), 1 (Green), 2 (Blue)");
	EXPECT_EQ(c.value(), Colour::Blue);
	// A number is accepted even though converters are given, as long as it names a value; 0 is
	// Red.
	const Properties number = props({{"colour", "0"}});
	c.configure(&number);
	EXPECT_EQ(c.value(), Colour::Red);
	const Properties unknown = props({{"colour", "mauve"}});
	EXPECT_EQ(paramError([&] { c.configure(&unknown); }), "Parameter 'colour': no colour mauve"); // the converter's message, after the key

	// Red differs from the default Green, so the text and the default written below cannot be
	// mistaken for one another.
	c = Colour::Red;
	Properties written;
	c.configuration(&written);
	EXPECT_EQ(written.paramText("colour"), "Red");
	EXPECT_EQ(written.paramDefault("colour"), std::optional<std::string>("Green"));
	EXPECT_EQ(written.paramType("colour"), PropertiesDetail::EnumString);
	EXPECT_EQ(written.paramAttributes("colour"), (std::vector<std::pair<std::string, std::string>>{{"values", "Red,Green,Blue"}}));

	// Starts at Blue, so ending at Red shows that the value was read back from the written text.
	AdvancedParameter<Colour, TestOwner> back{
	    "colour", Colour::Blue, &owner, ParamRequired::Yes, colourToString, stringToColour, {"Red", "Green", "Blue"}};
	back.configure(&written);
	EXPECT_EQ(back.value(), Colour::Red);

	// With an alias the written attributes keep listing it, so the key stays known to the owner.
	AdvancedParameter<Colour, TestOwner> aliased{"colour", Colour::Blue,   &owner,         ParamRequired::No,
	                                             "color",  colourToString, stringToColour, {"Red"}};
	aliased.setLabel("Outline Colour");
	Properties aliasedWritten;
	aliased.configuration(&aliasedWritten);
	EXPECT_EQ(aliasedWritten.paramAttributes("colour"),
	          (std::vector<std::pair<std::string, std::string>>{{"deprecatedName", "color"}, {"values", "Red"}}));
	// The label travels with the text form as with the number form.
	EXPECT_EQ(aliasedWritten.paramLabel("colour"), "Outline Colour");
	EXPECT_EQ(written.paramLabel("colour"), "");
}

TEST(AdvancedParameter, EnumerationWithoutConverter)
{
	TestOwner owner;
	// Without converters the number is the sole form that can be read or written: "2" gives Blue,
	// and Blue is later written as "2" again.
	AdvancedParameter<Colour, TestOwner> c{"colour", Colour::Green, &owner};
	const Properties number = props({{"colour", "2"}});
	c.configure(&number);
	EXPECT_EQ(c.value(), Colour::Blue);

	Log::ScopedCapture capture;
	const Properties text = props({{"colour", "Blue"}});
	EXPECT_EQ(paramError([&] { c.configure(&text); }),
	          "Parameter 'colour' could not be parsed, please check the syntax: 'Blue' is not an enumeration number");
	const auto entries = capture->entries();
	// One failed call leaves two entries. The first carries an empty category and explains how to
	// supply converters.
	ASSERT_EQ(entries.size(), 2u);
	EXPECT_EQ(entries[0].level, Log::Error);
	EXPECT_EQ(entries[0].category, "");
	EXPECT_EQ(entries[0].message,
	          "Enum Parameter `colour` is stored as string, but no string to enum function was given. Please instantiate your Enum "
	          "Parameter as e.g. `AdvancedParameter<MyEnumClass, MyParentClass> p_myParam = {\"name\", MyEnumClass::FirstValue, this, "
	          "ParamRequired::No, myEnumToStringLambda, myStringToEnumLambda, {\"FirstValue\", \"SecondValue\", \"ThirdValue\"}};");

	Properties written;
	c.configuration(&written); // written as its number
	EXPECT_EQ(written.paramText("colour"), "2");
}

TEST(AdvancedParameter, ParamUnitAlwaysUsesItsOwnConverters)
{
	TestOwner owner;
	// These converters would give themselves away: the first writes "x" for everything and the
	// second reads everything as Voxel. Reading Fraction below is possible only if they are
	// ignored, and the names "a" and "b" are dropped likewise.
	auto wrongTo = [](ParamUnit) { return std::string("x"); };
	auto wrongFrom = [](const std::string&) { return ParamUnit::Voxel; };
	AdvancedParameter<ParamUnit, TestOwner> unit{"unit", ParamUnit::MM, &owner, ParamRequired::No, wrongTo, wrongFrom, {"a", "b"}};
	EXPECT_EQ(unit.allowedNames(), (std::vector<std::string>{"MM", "Fraction", "Voxel"}));

	const Properties fraction = props({{"unit", "fraction"}});
	unit.configure(&fraction);
	EXPECT_EQ(unit.value(), ParamUnit::Fraction);
	const Properties bad = props({{"unit", "inch"}});
	EXPECT_EQ(paramError([&] { unit.configure(&bad); }), "Parameter 'unit': Unknown param unit 'inch', supported are ['MM', 'Fraction', 'Voxel']");

	// Passing no converters at all still gives named text and the full list of values, unlike an
	// ordinary enumeration.
	AdvancedParameter<ParamUnit, TestOwner> plain{"unit", ParamUnit::Voxel, &owner};
	Properties written;
	plain.configuration(&written);
	EXPECT_EQ(written.paramText("unit"), "Voxel");
	EXPECT_EQ(written.paramAttributes("unit"), (std::vector<std::pair<std::string, std::string>>{{"values", "MM,Fraction,Voxel"}}));
}

TEST(AdvancedParameter, PaddingModeAlwaysUsesTheHostConverters)
{
	TestOwner owner;
	auto wrongTo = [](PaddingMode) { return std::string("x"); };
	// Would turn "Mirror" into Zero, so the Mirror read below has to come from the host's own
	// conversion.
	auto wrongFrom = [](const std::string&) { return PaddingMode::Zero; };
	AdvancedParameter<PaddingMode, TestOwner> mode{"padding_mode", PaddingMode::Zero, &owner, ParamRequired::No, wrongTo, wrongFrom, {"a"}};
	EXPECT_EQ(mode.allowedNames(), (std::vector<std::string>{"Zero", "Mirror", "Clamp"}));
	EXPECT_EQ(mode.attributes().at("values"), "Zero,Mirror,Clamp");
	const Properties mirror = props({{"padding_mode", "Mirror"}});
	mode.configure(&mirror);
	EXPECT_EQ(mode.value(), PaddingMode::Mirror);

	// The copy carries over the value, names, default and attributes and can be written by itself.
	// It does not register, which the list size of 1 confirms before the next parameter is added.
	AdvancedParameter<PaddingMode, TestOwner> copy(mode);
	EXPECT_EQ(copy.allowedNames(), mode.allowedNames());
	EXPECT_EQ(copy.value(), PaddingMode::Mirror);
	Properties written;
	copy.configuration(&written);
	EXPECT_EQ(written.paramText("padding_mode"), paddingModeToString(PaddingMode::Mirror));
	EXPECT_EQ(written.paramDefault("padding_mode"), std::optional<std::string>(paddingModeToString(PaddingMode::Zero)));
	EXPECT_EQ(written.paramAttributes("padding_mode"), (std::vector<std::pair<std::string, std::string>>{{"values", "Zero,Mirror,Clamp"}}));
	EXPECT_EQ(owner.registered.size(), 1u);

	AdvancedParameter<PaddingMode, TestOwner> back{"padding_mode", PaddingMode::Zero, &owner};
	back.configure(&written);
	EXPECT_EQ(back.value(), PaddingMode::Mirror);
}

// Drives the parameters through their Configurable owner: one configure call reaches both members,
// and one configuration call writes both.
TEST(AdvancedParameter, ConfigurableOwnerConfiguresAndWritesAll)
{
	TestConfiguration config;
	Log::ScopedCapture capture;
	const Properties p = props({{"size", "8"}, {"old_mode", "slow"}});
	config.configure(&p);
	EXPECT_EQ(config.p_size.value(), 8);
	EXPECT_EQ(config.p_mode.value(), "slow");
	// The last entry is the warning about "old_mode", logged under the name of the owning
	// configuration.
	EXPECT_EQ(capture->entries().back().category, "ML.TestConfiguration");

	// The required "size" makes the whole call throw. Both members still hold their earlier
	// values, as the set written next shows with 8 and "slow".
	const Properties missing;
	EXPECT_THROW(config.configure(&missing), ParamException);
	EXPECT_TRUE(capture->contains("Missing required configure parameter 'size'", Log::Error));

	Properties written;
	config.configuration(&written);
	EXPECT_EQ(written.paramText("size"), "8");
	EXPECT_EQ(written.paramText("mode"), "slow");

	{
		// Registers from outside the class in the same way as a member does. The owner has to
		// outlive it, because its destruction removes it from the owner's list.
		AdvancedParameter<int, TestConfiguration> temporary{"temporary", 0, &config};
		EXPECT_EQ(config.parameters().size(), 3u);
	}
	EXPECT_EQ(config.parameters().size(), 2u); // a destroyed parameter leaves its Configurable
}

namespace
{
	struct NamedOwner
	{
		std::string name() const { return "Named"; }
		// Registration is ignored here; the tests using this owner need just its name for the log
		// category "ML.Named".
		void registerParameter(ParameterBase*) {}
	};
} // namespace

TEST(AdvancedParameter, AnUnknownEnumerationTextIsLoggedOnceAndNeverReplacedByTheDefault)
{
	NamedOwner owner;
	// The default is Mirror and not the first name, Zero, so a silent fallback to either would be
	// caught: the call has to throw and the value has to remain Mirror.
	AdvancedParameter<PaddingMode, NamedOwner> mode{"padding_mode", PaddingMode::Mirror, &owner};
	const std::string message = "Parameter 'padding_mode': Unknown padding mode 'reflect', supported are ['Zero', 'Mirror', 'Clamp']";

	// Refused as every other value, with the converter's message after the key it was given under, logged once.
	Log::ScopedCapture capture;
	Properties p;
	p.setParam("padding_mode", "reflect");
	EXPECT_EQ(paramError([&] { mode.configure(&p); }), message);
	const auto entries = capture->entries();
	ASSERT_EQ(entries.size(), 1u);
	EXPECT_EQ(entries[0].level, Log::Error);
	EXPECT_EQ(entries[0].category, "ML.Named");
	EXPECT_EQ(entries[0].message, message);
	EXPECT_EQ(mode.value(), PaddingMode::Mirror);

	// The same through a deprecated name; a known text is quietly taken.
	AdvancedParameter<PaddingMode, NamedOwner> aliased{"padding_mode", PaddingMode::Mirror, &owner, ParamRequired::No, "mode"};
	Properties old;
	// The error names "mode", the key the user actually wrote, so the faulty entry can be found in
	// the configuration.
	old.setParam("mode", "wrap");
	EXPECT_EQ(paramError([&] { aliased.configure(&old); }),
	          "Parameter 'mode': Unknown padding mode 'wrap', supported are ['Zero', 'Mirror', 'Clamp']");
	capture->clear();
	// Replaces "reflect" in the same set. Padding mode names are matched without regard to this
	// difference in case, so "CLAMP" reads as Clamp and logs nothing.
	p.setParam("padding_mode", "CLAMP");
	mode.configure(&p);
	EXPECT_EQ(mode.value(), PaddingMode::Clamp);
	EXPECT_TRUE(capture->entries().empty());
}

TEST(AdvancedParameter, PointListsReadAndWriteAsBracketedTriples)
{
	using Points = std::vector<Eigen::Vector3d>;
	TestOwner owner;
	// An empty default is written as "[]", the same form that is later accepted as input.
	AdvancedParameter<Points, TestOwner> points{"blob_coordinates", Points{}, &owner, ParamRequired::Yes};
	int changes = 0;
	points.signalValueChanged.connect([&changes] { ++changes; });

	// Written as "[[x, y, z], ...]" and read back point by point; reading the same list again changes nothing.
	points = Points{{1, 2, 3}, {4.5, -5, 0.25}};
	EXPECT_EQ(changes, 1);
	Properties written;
	points.configuration(&written);
	EXPECT_EQ(written.paramText("blob_coordinates"), "[[1, 2, 3], [4.5, -5, 0.25]]");
	EXPECT_EQ(written.paramDefault("blob_coordinates"), std::optional<std::string>("[]"));
	AdvancedParameter<Points, TestOwner> reread{"blob_coordinates", Points{}, &owner, ParamRequired::Yes};
	reread.configure(&written);
	EXPECT_EQ(reread.value(), points.value());
	// Every component here has an exact binary form, so the parsed list compares equal to the
	// current one and the count stays at 1.
	points.configure(&written);
	EXPECT_EQ(changes, 1);

	// An empty list is a value like any other.
	const Properties empty = props({{"blob_coordinates", "[]"}});
	points.configure(&empty);
	EXPECT_TRUE(points.value().empty());
	EXPECT_EQ(changes, 2);

	// A NaN never equals itself: every assignment of a list holding one is a change.
	const Points withNaN{{0, std::numeric_limits<double>::quiet_NaN(), 0}};
	points = withNaN;
	points = withNaN;
	EXPECT_EQ(changes, 4);

	// Lists that are no lists of three-number points are refused, also when optional; a missing key is an
	// error while the parameter is required.
	Log::ScopedCapture capture;
	points = Points{{7, 8, 9}};
	// The first text holds six numbers, enough for two points if the brackets were ignored, so it
	// shows that each inner list must have three itself. The second has one short point, the third
	// a component that is no number.
	for (const char* text : {"[[1, 2], [3, 4, 5, 6]]", "[[1, 2, 3], [4, 5]]", "[[1, 2, x]]"})
	{
		const Properties bad = props({{"blob_coordinates", text}});
		EXPECT_EQ(paramError([&] { points.configure(&bad); }),
		          "Parameter 'blob_coordinates' could not be parsed, please check the syntax: '" + std::string(text) +
		              "' is not a list of points of 3 numbers");
	}
	const Properties none;
	EXPECT_EQ(paramError([&] { points.configure(&none); }), "Missing required configure parameter 'blob_coordinates'");
	EXPECT_TRUE(capture->contains("Missing required configure parameter 'blob_coordinates'", Log::Error));
	EXPECT_EQ(capture->entries().back().category, "ML.TestOp");
	// The last good assignment survives all the refused texts and the missing key.
	EXPECT_EQ(points.value(), (Points{{7, 8, 9}}));
}

namespace
{
	/// The value text a required parameter of type T, key "key" and alias "alias", writes after reading `given`.
	template <typename T> std::string configuredText(const Properties& given, T initial)
	{
		TestOwner owner;
		AdvancedParameter<T, TestOwner> p{"key", std::move(initial), &owner, ParamRequired::Yes, "alias"};
		p.configure(&given);
		Properties written;
		p.configuration(&written);
		return written.paramText("key");
	}
} // namespace

TEST(AdvancedParameter, TheAliasIsReadBeforeTheKeyForEveryValueType)
{
	// Each row hides its value type behind a plain function pointer, which a lambda without
	// captures converts to, so different types can share one loop. The texts are in the form the
	// parameter writes, which allows comparing output with input directly.
	const struct
	{
		const char* type;
		const char* aliasText;
		const char* keyText;
		std::string (*read)(const Properties&);
	} rows[] = {
	    {"int", "1", "2", [](const Properties& p) { return configuredText<int>(p, 0); }},
	    {"float", "1.5", "2.5", [](const Properties& p) { return configuredText<float>(p, 0.0f); }},
	    {"bool", "true", "false", [](const Properties& p) { return configuredText<bool>(p, false); }},
	    {"3-int vector", "1 2 3", "4 5 6", [](const Properties& p) { return configuredText<Eigen::Vector3i>(p, Eigen::Vector3i::Zero()); }},
	    {"int list", "1 2", "3", [](const Properties& p) { return configuredText<std::vector<int>>(p, {}); }},
	    {"double list", "0.5 1.5", "2.5", [](const Properties& p) { return configuredText<std::vector<double>>(p, {}); }},
	};
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row.type);
		Log::ScopedCapture capture;
		EXPECT_EQ(row.read(props({{"alias", row.aliasText}, {"key", row.keyText}})), row.aliasText);
		// The warning appears once per reading of the alias, and the presence of the new key does
		// not add another.
		EXPECT_EQ(capture->count("Using deprecated parameter 'alias'. Please use: 'key' instead."), 1);
		// The alias alone satisfies a required parameter; the missing new key is not an error.
		EXPECT_EQ(row.read(props({{"alias", row.aliasText}})), row.aliasText);
		// Drops the alias warnings collected so far, so that the check after reading the new key
		// alone can demand an empty log.
		capture->clear();
		EXPECT_EQ(row.read(props({{"key", row.keyText}})), row.keyText);
		EXPECT_TRUE(capture->entries().empty());
	}
}
