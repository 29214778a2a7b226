/*
 * Exercises typed parameters and the owner object that registers them, checking values, change
 * signals, text conversion and refusals. Most tests follow one path: a parameter or its owner
 * writes itself into a Properties block, or reads its value back from one, by the key first and
 * then by deprecated names. A value that does not fit raises ParameterValueError, and the tests
 * compare its full message, so changing that wording breaks them. Signals are counted by slots
 * connected after construction. Ownership runs both ways: parameter and owner each drop the link
 * when the other is destroyed.
 */
#include "host/core/Configurable.h"
#include "host/core/Log.h"
#include "host/core/Parameter.h"
#include "host/core/ParameterDescription.h"
#include "host/core/Properties.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Quorvane;
namespace PD = Quorvane::PropertiesDetail;
using Attrs = std::vector<std::pair<std::string, std::string>>;

namespace
{
	/// Counts change signals of a parameter.
	template <typename T> struct Watched
	{
		Parameter<T> p;
		int changes = 0;
		explicit Watched(T v)
		    : p("p", std::move(v))
		{
			// The slot keeps `this`, so a Watched has to stay where it was built. Connecting after
			// `p` has its first value keeps that value out of the count.
			p.signalValueChanged.connect([this] { ++changes; });
		}
	};

	// The members register with `this` in declaration order. Tests rely on that order for
	// parameters()[0], for the written names and for the order of joined refusals, so reordering
	// or adding members changes their expectations.
	struct ParameterSettings : Configurable
	{
		Parameter<int> count{"count", 3, this};
		Parameter<std::string> label{"label", "none", this};
		Parameter<Eigen::Vector3d> spacing{"spacing", Eigen::Vector3d(1, 1, 1), this};
	};
} // namespace

TEST(Parameter, ChangeSignalFiresOnlyOnChange)
{
	{
		// From 1: setting 1 gives no signal, 2 gives the first, 2 again none, and the reset to 1
		// gives the second. The second reset finds 1 already there, so the count ends at 2.
		Watched<int> w(1);
		w.p.setValue(1);
		EXPECT_EQ(w.changes, 0);
		w.p = 2;
		w.p.setValue(2);
		EXPECT_EQ(w.changes, 1);
		EXPECT_EQ(w.p.value(), 2);
		EXPECT_EQ(static_cast<const int&>(w.p), 2);
		w.p.resetToDefault(); // back to 1: a change
		w.p.resetToDefault();
		EXPECT_EQ(w.changes, 2);
		EXPECT_EQ(w.p.value(), 1);
	}
	{
		Watched<std::string> w("a");
		w.p = std::string("a");
		w.p = std::string("b");
		EXPECT_EQ(w.changes, 1);
		EXPECT_EQ(w.p->size(), 1u);
	}
	{
		// Vectors compare by their elements: an equal vector built anew is no change, while 3
		// becoming 4 in one element is.
		Watched<Eigen::Vector3d> w(Eigen::Vector3d(1, 2, 3));
		w.p = Eigen::Vector3d(1, 2, 3);
		w.p = Eigen::Vector3d(1, 2, 4);
		EXPECT_EQ(w.changes, 1);
	}
	{
		// An empty optional and one holding 0.0 are different values. Empty to empty is silent,
		// empty to 0.0 signals, 0.0 to 0.0 is silent, and 0.0 to empty signals: two changes.
		Watched<std::optional<double>> w(std::nullopt);
		w.p = std::optional<double>();
		w.p = std::optional<double>(0.0);
		w.p = std::optional<double>(0.0);
		w.p = std::optional<double>();
		EXPECT_EQ(w.changes, 2);
	}
	{
		Watched<int> w(5);
		w.p.setDefault(std::nullopt);
		w.p = 6;
		w.p.resetToDefault(); // no default: stays
		EXPECT_EQ(w.p.value(), 6);
		EXPECT_EQ(w.changes, 1);
	}
}

TEST(Parameter, ConfigurationWritesValueDefaultTypeAndAttributes)
{
	Parameter<double> gain("gain", 0.5);
	// Assignment changes the value and leaves the default at the constructor's 0.5, so the two
	// texts checked below must differ.
	gain = 0.1;
	gain.setType(PD::EnumNumber);
	gain.setAttribute("values", "a,b");
	gain.setAttribute("hidden", "1");
	gain.addDeprecatedName("oldGain");
	gain.addDeprecatedName("gain_old");
	gain.addDeprecatedName("oldGain"); // once only
	EXPECT_EQ(gain.deprecatedNames(), (std::vector<std::string>{"oldGain", "gain_old"}));

	Properties p;
	gain.configuration(&p);
	// The text is the short form that reads back as the same double, not a long expansion of its
	// binary value.
	EXPECT_EQ(p.paramText("gain"), "0.1");
	EXPECT_EQ(p.paramDefault("gain"), std::optional<std::string>("0.5"));
	EXPECT_EQ(p.paramType("gain"), PD::EnumNumber);
	// Deprecated names are written as attributes too, repeated under one key and in the order they
	// were added. The others follow in name order: "hidden" comes before "values" although it was
	// set later.
	EXPECT_EQ(p.paramAttributes("gain"),
	          (Attrs{{"deprecatedName", "oldGain"}, {"deprecatedName", "gain_old"}, {"hidden", "1"}, {"values", "a,b"}}));

	// Type 0 leaves the value's own type code; no default writes none; an empty attribute map clears old attributes.
	Parameter<int> plain("plain", 4);
	plain.setDefault(std::nullopt);
	plain.configuration(&p);
	EXPECT_EQ(p.paramText("plain"), "4");
	EXPECT_EQ(p.paramType("plain"), PD::Int);
	EXPECT_EQ(p.paramDefault("plain"), std::nullopt);
	p.setParamAttributes("plain", "hidden: 1");
	plain.configuration(&p);
	EXPECT_TRUE(p.paramAttributes("plain").empty());

	plain.configuration(nullptr); // harmless
}

TEST(Parameter, LabelGoesWithTheConfigurationButNotIntoItsFile)
{
	// Declared before its parameters, so it is destroyed after them.
	Configurable owner;
	Parameter<double> cutoff("blobIntensityCutoff", 0.02, &owner);
	Parameter<int> merging("Cluster Merging Mode", 0, &owner);
	EXPECT_EQ(cutoff.label(), "");
	Properties unlabelled("settings");
	// Written before the label is set, so its XML can serve as the reference for the labelled
	// block below.
	owner.configuration(&unlabelled);
	EXPECT_EQ(unlabelled.paramLabel("blobIntensityCutoff"), "");

	cutoff.setLabel("Blob Intensity Cutoff");
	Properties labelled("settings");
	owner.configuration(&labelled);
	EXPECT_EQ(labelled.paramLabel("blobIntensityCutoff"), "Blob Intensity Cutoff");
	EXPECT_EQ(labelled.paramLabel("Cluster Merging Mode"), "");
	const std::string xml = labelled.toXml();
	// The label is available from the block in memory, yet both XML texts are equal: setting a
	// label does not alter a saved file.
	EXPECT_EQ(xml, unlabelled.toXml());

	// Reading the file back sets the value; the label stays the parameter's own.
	cutoff = 0.5;
	// The block from fromXml lives until the end of this statement, which covers the whole
	// configure call; the pointer must not be kept beyond it.
	owner.configure(Properties::fromXml(xml).get());
	// The XML was written while the value was still 0.02, so reading it undoes the 0.5.
	EXPECT_EQ(cutoff.value(), 0.02);
	EXPECT_EQ(cutoff.label(), "Blob Intensity Cutoff");
}

TEST(Parameter, ConfigureReadsKeyThenDeprecatedNames)
{
	struct Row
	{
		const char* label;
		std::vector<std::pair<std::string, std::string>> block;
		int expected;
		std::string warnedName; ///< deprecated name reported, or empty
	};
	// Every parameter in the loop starts at 1, so a row that supplies a value must use another
	// number; the check on `changes` takes 1 to mean that nothing was read.
	const std::vector<Row> table{
	    {"key", {{"count", "5"}}, 5, ""},
	    {"deprecated", {{"old", "6"}}, 6, "old"},
	    {"key wins", {{"count", "5"}, {"old", "6"}}, 5, ""},
	    {"second deprecated name", {{"older", "7"}}, 7, "older"},
	    {"absent", {{"other", "2"}}, 1, ""},
	};
	for (const auto& row : table)
	{
		SCOPED_TRACE(row.label);
		Properties block;
		for (const auto& [k, v] : row.block)
			block.setParam(k, v);
		Parameter<int> count("count", 1);
		count.addDeprecatedName("old");
		count.addDeprecatedName("older");
		int changes = 0;
		count.signalValueChanged.connect([&] { ++changes; });

		// Has to exist before configure runs, since it collects what is logged during its life.
		Log::ScopedCapture log;
		count.configure(&block);
		EXPECT_EQ(count.value(), row.expected);
		// A value read under a deprecated name signals once, just like one read under the key; an
		// absent key signals nothing.
		EXPECT_EQ(changes, row.expected != 1 ? 1 : 0);
		const auto entries = log->entries();
		if (row.warnedName.empty())
			EXPECT_TRUE(entries.empty());
		else
		{
			// Stops the test here if nothing was logged, because the next lines index entries[0].
			ASSERT_EQ(entries.size(), 1u);
			EXPECT_EQ(entries[0].level, Log::Warning);
			EXPECT_EQ(entries[0].category, "Core.Parameter");
			EXPECT_EQ(entries[0].message, "Using deprecated parameter name '" + row.warnedName + "'. Please use: 'count' instead.");
		}
	}

	Parameter<int> p("count", 1);
	// A null block is accepted and leaves the value alone.
	p.configure(nullptr);
	EXPECT_EQ(p.value(), 1);
}

namespace
{
	/// Configures a fresh parameter "p" holding `initial` from the text; the refusal's message, or empty when the
	/// value was taken. A refused value leaves the parameter as it was.
	template <typename T>
	std::string refusalOf(T initial, const std::string& text, const std::map<std::string, std::string>& attributes = {})
	{
		Parameter<T> p("p", initial);
		// Attributes must be set before configure, as the range, the names and the permission for
		// infinities are read from them when the text is checked.
		for (const auto& [name, value] : attributes)
			p.setAttribute(name, value);
		Properties block;
		block.setParam("p", text);
		try
		{
			// Only ParameterValueError counts as a refusal. Another exception type leaves this
			// function and fails the calling test.
			p.configure(&block);
		}
		catch (const ParameterValueError& e)
		{
			// Checks that refusal happens before the value is stored, so a bad text cannot leave a
			// half-read value behind.
			EXPECT_TRUE(p.value() == initial) << text;
			return e.what();
		}
		return {};
	}

	enum class Mode
	{
		// The enumerators' numbers must match the positions in the "values" attribute: First is 0
		// and Second is 1.
		First,
		Second
	};
} // namespace

TEST(Parameter, RefusesValuesThatDoNotFitNamingKeyValueAndWhy)
{
	const std::map<std::string, std::string> unit = {{"min", "0"}, {"max", "1"}};
	// The blank after the comma is not part of the name, as the refusals list "1 (Second)".
	const std::map<std::string, std::string> modes = {{"values", "First, Second"}};
	const double inf = std::numeric_limits<double>::infinity();
	const struct
	{
		// The refusals are computed while the table is being built. Float refuses "1e39" because
		// its largest value is about 3.4e38, though a double would hold it. With a range of [0,
		// 1], "nan" is reported as not finite rather than as outside the range, so the finite
		// check speaks first.
		std::string refusal;
		// The whole message, or empty where the value must be taken.
		std::string expected;
	} cases[] = {
	    {refusalOf(1.0, "abc"), "Parameter 'p': 'abc' is not a number"},
	    {refusalOf(1.0, "nan"), "Parameter 'p': nan is not a finite number"},
	    {refusalOf(1.0, "-inf"), "Parameter 'p': -inf is not a finite number"},
	    {refusalOf(1.0f, "1e39"), "Parameter 'p': '1e39' is not a number"},
	    {refusalOf(0.5, "1.5", unit), "Parameter 'p': 1.5 is outside its range [0, 1]"},
	    {refusalOf(0.5, "nan", unit), "Parameter 'p': nan is not a finite number"},
	    {refusalOf(uint64_t(1), "-1"), "Parameter 'p': '-1' is not a non-negative integer"},
	    {refusalOf(1, "2.5"), "Parameter 'p': '2.5' is not an integer"},
	    {refusalOf(true, "maybe"), "Parameter 'p': 'maybe' is not a boolean (true or false)"},
	    {refusalOf(Mode::First, "foo", modes), "Parameter 'p': 'foo' is not one of 0 (First), 1 (Second)"},
	    {refusalOf(Mode::First, "2", modes), "Parameter 'p': 2 is not one of 0 (First), 1 (Second)"},
	    {refusalOf(0, "-1", modes), "Parameter 'p': -1 is not one of 0 (First), 1 (Second)"},
	    {refusalOf(Eigen::Vector3d(1, 1, 1), "1 2"), "Parameter 'p': '1 2' is not a list of 3 numbers"},
	    {refusalOf(Eigen::Vector3d(1, 1, 1), "1 nan 2"), "Parameter 'p': 1 nan 2 is not a finite number"},
	    {refusalOf(std::vector<double>{1}, "1 x"), "Parameter 'p': '1 x' is not a list of numbers"},
	    // A number that whole numbers cannot hold is named, with why.
	    {refusalOf(Eigen::Vector3i(1, 1, 1), "12.5,12,8"), "Parameter 'p': '12.5,12,8' is not a list of 3 whole numbers: 12.5 is not whole"},
	    {refusalOf(Eigen::Vector3i(1, 1, 1), "1 1e30 1"),
	     "Parameter 'p': '1 1e30 1' is not a list of 3 whole numbers: 1e30 is too large (whole numbers here lie from -2147483648 to "
	     "2147483647)"},
	    {refusalOf(std::vector<uint8_t>{1}, "1 -2"),
	     "Parameter 'p': '1 -2' is not a list of whole numbers: -2 is too small (whole numbers here lie from 0 to 255)"},
	    {refusalOf(1, "99999999999"),
	     "Parameter 'p': '99999999999' is not an integer: 99999999999 is too large (whole numbers here lie from -2147483648 to 2147483647)"},
	    // What fits is taken: the values of the list, the bounds themselves, infinities where the parameter
	    // allows them or its default is one.
	    {refusalOf(Mode::First, "1", modes), ""},
	    {refusalOf(0.5, "1", unit), ""},
	    {refusalOf(1.0, "inf", {{"nonFinite", "allowed"}}), ""},
	    {refusalOf(inf, "-inf"), ""},
	    {refusalOf(std::optional<double>(1.0), ""), ""},
	    {refusalOf(std::string("a"), "anything"), ""},
	};
	for (const auto& c : cases)
		EXPECT_EQ(c.refusal, c.expected);
}

TEST(Configurable, ConfigureReportsEveryRefusedValueAndAnnouncesNothing)
{
	ParameterSettings s;
	int configured = 0;
	s.signalConfigured.connect([&] { ++configured; });
	Properties in;
	// Bad, good, bad: the second refusal can be reported only if configure goes on after the first
	// one.
	in.setParam("count", "many");
	in.setParam("label", "kept");
	in.setParam("spacing", "1 2");
	try
	{
		// Refusals are gathered over all parameters and thrown once at the end, joined by "; " in
		// registration order.
		s.configure(&in);
		ADD_FAILURE() << "no refusal";
	}
	catch (const ParameterValueError& e)
	{
		EXPECT_STREQ(e.what(), "Parameter 'count': 'many' is not an integer; Parameter 'spacing': '1 2' is not a list of 3 numbers");
	}
	// The configured signal is withheld when any value was refused, so its listeners do not take a
	// partly applied block for a complete one.
	EXPECT_EQ(configured, 0);
	EXPECT_EQ(s.count.value(), 3);
	EXPECT_EQ(s.spacing.value(), Eigen::Vector3d(1, 1, 1));
}

TEST(Parameter, ConfigureRoundTripsEveryKindOfValue)
{
	Parameter<std::vector<std::string>> list("list", {"a", "b"});
	Parameter<std::optional<std::string>> opt("opt", std::nullopt);
	Parameter<Eigen::Vector3d> vec("vec", Eigen::Vector3d::Zero());
	Properties p;
	// "x y" holds a blank, so the written list must keep it as one element instead of splitting it
	// in two.
	list = std::vector<std::string>{"x y", "z"};
	opt = std::optional<std::string>("set");
	vec = Eigen::Vector3d(1, 0.1, 3);
	list.configuration(&p);
	opt.configuration(&p);
	vec.configuration(&p);
	EXPECT_EQ(p.paramType("list"), PD::StringList);

	// The readers start from values other than the stored ones, so equality below can come only
	// from reading the block.
	Parameter<std::vector<std::string>> list2("list", {});
	Parameter<std::optional<std::string>> opt2("opt", std::nullopt);
	Parameter<Eigen::Vector3d> vec2("vec", Eigen::Vector3d::Zero());
	list2.configure(&p);
	opt2.configure(&p);
	vec2.configure(&p);
	EXPECT_EQ(list2.value(), list.value());
	EXPECT_EQ(opt2.value(), opt.value());
	// The comparison is exact, so the text for 0.1 has to carry enough digits to give the same
	// double again.
	EXPECT_EQ(vec2.value(), vec.value());
}

TEST(Parameter, CopiesAreUnregisteredAndAssignmentKeepsTheName)
{
	Configurable owner;
	Parameter<int> a("a", 1, &owner);
	a.setLabel("First");
	a.setAttribute("hidden", "1");
	a.addDeprecatedName("oldA");
	a = 2;
	int changes = 0;
	// Connected after `a = 2`, so the count covers only what the copy does later.
	a.signalValueChanged.connect([&] { ++changes; });

	Parameter<int> copy(a);
	EXPECT_EQ(copy.parent(), nullptr);
	EXPECT_EQ(copy.name(), "a");
	EXPECT_EQ(copy.label(), "First");
	EXPECT_EQ(copy.value(), 2);
	// The copy takes the original's default of 1, not its current value of 2.
	EXPECT_EQ(copy.defaultValue(), std::optional<int>(1));
	EXPECT_EQ(copy.attributes(), a.attributes());
	EXPECT_EQ(copy.deprecatedNames(), a.deprecatedNames());
	// Copying carries the settings over but not the registration; otherwise the owner would hold
	// two parameters named "a".
	EXPECT_EQ(owner.parameters().size(), 1u);
	copy = 5;
	EXPECT_EQ(changes, 0); // connections stay with the original

	Parameter<int> b("b", 0, &owner);
	b.setLabel("Second");
	int bChanges = 0;
	b.signalValueChanged.connect([&] { ++bChanges; });
	// Takes the value, attributes and deprecated names from the source, while name, label, parent
	// and connections stay those of `b`. The value goes from 0 to 5 with one signal for the whole
	// assignment.
	b = copy;
	EXPECT_EQ(bChanges, 1);
	// Assigning a parameter signals once even when the value stays the same; a value alone only on change.
	b = copy;
	EXPECT_EQ(bChanges, 2);
	b = 5;
	EXPECT_EQ(bChanges, 2);
	// A reference to `b` itself, so the next line is a self-assignment. It must do nothing, unlike
	// assignment from another parameter, which signals even for an equal value.
	const Parameter<int>& same = b;
	b = same;
	EXPECT_EQ(bChanges, 2);
	EXPECT_EQ(b.name(), "b");
	EXPECT_EQ(b.label(), "Second"); // the label names the parameter, as its name does
	EXPECT_EQ(b.value(), 5);
	EXPECT_EQ(b.parent(), &owner);
	EXPECT_EQ(b.deprecatedNames(), a.deprecatedNames());
}

TEST(Configurable, RegistrationFollowsLifetimes)
{
	ParameterSettings s;
	// Stops the test if registration failed, as the next line indexes the list.
	ASSERT_EQ(s.parameters().size(), 3u);
	EXPECT_EQ(s.parameters()[0], &s.count); // construction order
	EXPECT_EQ(s.parameter("label"), &s.label);
	EXPECT_EQ(s.parameter("missing"), nullptr);
	EXPECT_EQ(s.count.parent(), &s);

	s.registerParameter(&s.count); // no duplicates
	// Null is ignored, so the count stays at 3.
	s.registerParameter(nullptr);
	EXPECT_EQ(s.parameters().size(), 3u);

	// A parameter destroyed before its parent leaves it.
	auto extra = std::make_unique<Parameter<int>>("extra", 0, &s);
	EXPECT_EQ(s.parameters().size(), 4u);
	// The parameter's destructor takes it out of the owner's list; without that the list would
	// keep a dangling pointer.
	extra.reset();
	EXPECT_EQ(s.parameters().size(), 3u);

	// Moving to another parent, and leaving any.
	Configurable other;
	s.label.setParent(&other);
	EXPECT_EQ(s.label.parent(), &other);
	EXPECT_EQ(s.parameter("label"), nullptr);
	EXPECT_EQ(other.parameters().size(), 1u);
	// Works like setParent from the owner's side. `s` had count and spacing left and keeps only
	// spacing, while `other` now holds label and count until the next step detaches count.
	other.registerParameter(&s.count); // registering elsewhere leaves the old parent too
	EXPECT_EQ(s.count.parent(), &other);
	EXPECT_EQ(s.parameters().size(), 1u);
	s.count.setParent(nullptr);
	EXPECT_EQ(s.count.parent(), nullptr);
	EXPECT_EQ(other.parameters().size(), 1u);
	other.unregisterParameter(&s.count); // not registered: nothing happens
	// Brings label back to its own object, which leaves `other` empty before it goes out of scope.
	s.label.setParent(&s);

	// A parent destroyed first releases its parameters.
	auto parent = std::make_unique<Configurable>();
	Parameter<int> orphan("orphan", 0, parent.get());
	parent.reset();
	// The owner clears the link as it is destroyed. Otherwise the parameter's own destructor would
	// later reach for an owner that is gone.
	EXPECT_EQ(orphan.parent(), nullptr);
}

TEST(Configurable, ConfigureConfigurationAndDefaults)
{
	ParameterSettings s;
	int configured = 0;
	s.signalConfigured.connect([&] { ++configured; });

	Properties in;
	in.setParam("count", 7);
	in.setParam("label", "set");
	in.setParam("spacing", "0.5 0.5 2");
	// A key that matches no parameter is passed over without a refusal, so one block may carry
	// settings for several objects.
	in.setParam("unrelated", 1);
	s.configure(&in);
	EXPECT_EQ(configured, 1);
	EXPECT_EQ(s.count.value(), 7);
	EXPECT_EQ(s.label.value(), "set");
	EXPECT_EQ(s.spacing.value(), Eigen::Vector3d(0.5, 0.5, 2));
	s.configure(nullptr);
	// A null block is no configuration: the signal is not sent again.
	EXPECT_EQ(configured, 1);

	Properties out;
	s.configuration(&out);
	// Only the object's own parameters are written, in construction order; "unrelated" from the
	// input does not come through.
	EXPECT_EQ(out.paramNames(), (std::vector<std::string>{"count", "label", "spacing"}));
	EXPECT_EQ(out.paramText("spacing"), "0.5 0.5 2");
	EXPECT_EQ(out.paramDefault("count"), std::optional<std::string>("3"));

	// Resets the parameters but not `out`, which still holds 7 as the value and 3 as the default.
	// The fresh object below therefore ends at 7.
	s.configureDefaults();
	EXPECT_EQ(s.count.value(), 3);
	EXPECT_EQ(s.label.value(), "none");
	ParameterSettings fresh;
	fresh.configure(&out);
	EXPECT_EQ(fresh.count.value(), 7);
}

TEST(Configurable, ChangeSlotsMayAddParametersDuringConfigure)
{
	Configurable owner;
	Parameter<int> trigger("trigger", 0, &owner);
	// Declared after the owner, so the added parameters are destroyed first and unregister from a
	// living owner.
	std::vector<std::unique_ptr<Parameter<int>>> added;
	trigger.signalValueChanged.connect(
	    [&]
	    {
		    // The slot runs once, when trigger goes from 0 to 1, and registers 64 parameters while
		    // configure is still walking the list. With trigger that makes 65.
		    for (int i = 0; i < 64; ++i) // enough to move the parameter list in memory
			    added.push_back(std::make_unique<Parameter<int>>("added" + std::to_string(i), 0, &owner));
	    });
	Properties p;
	p.setParam("trigger", 1);
	p.setParam("added5", 5);
	// "added5" does not exist when this call begins. To reach it, configure may not rely on
	// iterators or on a list size taken at the start, since growth can invalidate the former and
	// outdate the latter.
	owner.configure(&p);
	EXPECT_EQ(owner.parameters().size(), 65u);
	EXPECT_EQ(added[5]->value(), 5); // parameters added on the way are configured too
}

namespace
{
	/// The value text a list parameter named "key" with the deprecated name "old" writes after reading `given`.
	template <typename T> std::string listText(const Properties& given)
	{
		Parameter<T> p("key", T{});
		p.addDeprecatedName("old");
		p.configure(&given);
		// Writing the value back as text gives every list type the same result type, so one table
		// of function pointers can serve them all.
		Properties written;
		p.configuration(&written);
		return written.paramText("key");
	}
} // namespace

TEST(Parameter, ListsReadTheKeyBeforeTheDeprecatedName)
{
	const struct
	{
		const char* type;
		const char* keyText;
		const char* oldText;
		std::string (*read)(const Properties&);
	} rows[] = {
	    {"int list", "1 2", "3", &listText<std::vector<int>>},
	    {"double list", "0.5 1.5", "2.5", &listText<std::vector<double>>},
	};
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row.type);
		Properties both, oldOnly;
		both.setParam("key", std::string(row.keyText));
		both.setParam("old", std::string(row.oldText));
		oldOnly.setParam("old", std::string(row.oldText));
		Log::ScopedCapture capture;
		EXPECT_EQ(row.read(both), row.keyText);
		// Checked before the second read, which logs the warning on purpose. With the key present,
		// the deprecated name is neither used nor reported.
		EXPECT_TRUE(capture->entries().empty());
		EXPECT_EQ(row.read(oldOnly), row.oldText);
		EXPECT_EQ(capture->count("Using deprecated parameter name 'old'. Please use: 'key' instead."), 1);
	}
}

TEST(Parameter, AnEnumerationStoredAsItsNumberReadsAndDescribesItsNames)
{
	ParameterSettings owner;
	// The default of 2 is the position of "Local Max" in the attribute set below.
	Parameter<int> mode("mode", 2, &owner);
	mode.setType(PD::EnumNumber);
	// Names are separated by commas alone: "Local Max" keeps its inner blank, and the blanks after
	// the commas are dropped.
	mode.setAttribute("values", "Max, Mean, Local Max");
	// The name, in any letter case and with blanks around it, or the number; anything else is refused with both.
	for (const auto& [text, value] : std::vector<std::pair<std::string, int>>{{"Mean", 1}, {" local max ", 2}, {"0", 0}})
	{
		Properties p;
		p.setParam("mode", text);
		// The value goes from 2 to 1, 2 and then 0, changing at each step, so a text that was
		// silently ignored would show up.
		mode.configure(&p);
		EXPECT_EQ(mode.value(), value) << text;
	}
	Properties bad;
	bad.setParam("mode", std::string("Median"));
	try
	{
		mode.configure(&bad);
		ADD_FAILURE() << "Median was taken";
	}
	catch (const ParameterValueError& e)
	{
		EXPECT_STREQ(e.what(), "Parameter 'mode': 'Median' is not one of 0 (Max), 1 (Mean), 2 (Local Max)");
	}
	// Described with its default by name and its names as a list, each with its number as the refusal lists them.
	Properties written;
	owner.configuration(&written);
	for (const ParameterDescription& d : describeParameters(written, owner.parameters()))
		if (d.key == "mode")
		{
			EXPECT_EQ(d.type, "enumeration");
			// Comes from the default of 2, not from the current value, which is 0 after the loop
			// and was left alone by the refused "Median".
			EXPECT_EQ(d.defaultValue, "Local Max");
			EXPECT_EQ(d.values, "0 (Max),1 (Mean),2 (Local Max)");
		}
}

TEST(ParameterCheck, LikelyMeantNamesTheKnownNameAKeyMisspells)
{
	const std::vector<std::string> known = {"PostProcessing", "PreProcessing", "MaxBatchSize", "Name", "Type", "ForceCPU"};
	// A null second entry means that no name may be suggested. "PostProc" is the beginning of a
	// known name but six letters short of it, so a shared beginning is not enough. "Size" differs
	// from "Type" and "Name" in three of its four letters.
	const std::pair<const char*, const char*> rows[] = {
	    {"PostProcesing", "PostProcessing"}, // a letter left out
	    {"MaxBtachSize", "MaxBatchSize"},    // two letters swapped
	    {"ForceCPUU", "ForceCPU"},           // one added
	    {"maxbatchsize", "MaxBatchSize"},    // letter case
	    {"Nmae", "Name"},
	    {"Typo", "Type"},
	    // Too far from every name, short names allowing less.
	    {"PostProc", nullptr},
	    {"Size", nullptr},
	    {"Licence", nullptr},
	};
	for (const auto& [key, meant] : rows)
	{
		const std::optional<std::string> found = ParameterCheck::likelyMeant(key, known);
		// Tested first because a std::string must not be built from a null pointer.
		if (meant)
			EXPECT_EQ(found, std::optional<std::string>(meant)) << key;
		else
			EXPECT_EQ(found, std::nullopt) << key << " -> " << found.value_or("");
	}
}
