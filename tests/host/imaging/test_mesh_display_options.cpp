/*
 * Checks how nested display options are stored, configured, copied and announced, from single
 * parameters up to a list of components. Values travel through Properties blocks named after the
 * sub-properties, while change signals travel upwards from a parameter to the blocks around it.
 * Many tests therefore count signals as well as compare values: one operation should be announced
 * once, however many values it touches. The parameter test also captures the log to check the
 * warnings about old names.
 */
#include "host/core/Log.h"
#include "host/core/SubProperty.h"
#include "host/imaging/DataComponent.h"
#include "host/imaging/MeshDisplayOptions.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using Material = GlMeshRendererSurface::DisplayOptions::Material;

namespace
{
	std::vector<std::string> paramNames(const Properties& p)
	{
		std::vector<std::string> out;
		for (const auto& [name, param] : p.params())
			out.push_back(name);
		return out;
	}

	// Keeps the order in which the blocks are held, so the comparisons below also fix the order of
	// writing.
	std::vector<std::string> blockNames(const Properties& p)
	{
		std::vector<std::string> out;
		for (const Properties* c : p.subProperties())
			out.push_back(c->name());
		return out;
	}

	/// A Configurable with two parameters, the value of the sub-properties below.
	struct Pair : Configurable
	{
		Pair() = default;
		// The members are built by their own initialisers, which register them with this object,
		// and only then take over the other's values.
		Pair(const Pair& o)
		    : Configurable(o)
		{
			*this = o;
		}
		// Assigns the values alone, so a and b keep the owner they were constructed with.
		Pair& operator=(const Pair& o)
		{
			a = o.a;
			b = o.b;
			return *this;
		}
		Parameter<int> a{"a", 1, this};
		Parameter<int> b{"b", 2, this};
	};
} // namespace

TEST(MeshDisplayOptions, DefaultsWriteTheLayout)
{
	MeshDisplayOptions options;
	Properties p;
	options.configuration(&p);
	EXPECT_EQ(blockNames(p), (std::vector<std::string>{"intersectionRendering", "surfaceRendering", "contourRendering", "normalsRendering"}));
	EXPECT_EQ(p.params().size(), 4u); // renderMode2d and the three show switches
	int mode2d = -1;
	EXPECT_TRUE(p.param("renderMode2d", mode2d));
	EXPECT_EQ(mode2d, 0);
	bool showSurface = false;
	EXPECT_TRUE(p.param("showSurface", showSurface));
	EXPECT_TRUE(showSurface);

	const Properties* surface = p.subProperties("surfaceRendering");
	ASSERT_NE(surface, nullptr);
	EXPECT_EQ(blockNames(*surface), (std::vector<std::string>{"materialFront", "materialBack", "clipOptions"}));
	EXPECT_EQ(surface->params().size(), 8u);
	EXPECT_EQ(surface->subProperties("materialFront")->params().size(), 6u);
	EXPECT_EQ(surface->subProperties("clipOptions")->params().size(), 4u);
	// The clipping plane is empty and carries no default.
	ASSERT_TRUE(surface->params().count("clipPlaneCVNF"));
	EXPECT_EQ(surface->params().at("clipPlaneCVNF").value, "");
	EXPECT_FALSE(surface->params().at("clipPlaneCVNF").defaultValue.has_value());

	int colorMode = -1;
	EXPECT_TRUE(p.subProperties("contourRendering")->param("colorMode", colorMode));
	EXPECT_EQ(colorMode, 3);
	// The expected 65535 has all sixteen bits set, the largest value this type can hold.
	unsigned short stipple = 0;
	EXPECT_TRUE(p.subProperties("intersectionRendering")->param("stipplePattern", stipple));
	EXPECT_EQ(stipple, 65535);
	EXPECT_EQ(paramNames(*p.subProperties("normalsRendering")), (std::vector<std::string>{"lineColor", "lineLength", "lineWidth", "useFaceNormals"}));
}

TEST(MeshDisplayOptions, ConfiguringOneNestedValueSignalsItOnce)
{
	MeshDisplayOptions options;
	int modeChanges = 0, surfaceChanges = 0;
	options.surfaceRendering->materialFront->mode.signalValueChanged.connect([&] { ++modeChanges; });
	// The counter sits two levels above the changed parameter, so it shows both that the signal is
	// passed up and that it is not repeated on the way.
	options.surfaceRendering.signalValueChanged.connect([&] { ++surfaceChanges; });
	Properties p;
	// Only one value is given. The back material and the opacity are absent from the block and
	// must keep their defaults.
	p.addSubProperties("surfaceRendering")->addSubProperties("materialFront")->setParam("mode", 4);
	options.configure(&p);
	EXPECT_EQ(options.surfaceRendering->materialFront->mode.value(), Material::Mode::FaceLabels);
	EXPECT_EQ(modeChanges, 1);
	EXPECT_EQ(surfaceChanges, 1);
	EXPECT_EQ(options.surfaceRendering->materialBack->mode.value(), Material::Mode::Material);
	EXPECT_DOUBLE_EQ(options.surfaceRendering->opacity.value(), 1.0);
}

TEST(MeshDisplayOptions, CloneAssignAndEqualsCheckTheType)
{
	MeshDisplayOptions a;
	a.showNormals = true;
	std::unique_ptr<DataComponentBase> b = a.clone();
	EXPECT_TRUE(a.equals(*b));
	// The cast relies on clone() returning the same concrete type, which the successful equals()
	// has just confirmed.
	static_cast<MeshDisplayOptions&>(*b).surfaceRendering->opacity = 0.25;
	EXPECT_FALSE(a.equals(*b));
	// The nested block was cloned too, so editing the clone leaves the original opaque.
	EXPECT_DOUBLE_EQ(a.surfaceRendering->opacity.value(), 1.0);
	EXPECT_TRUE(a.assign(*b));
	EXPECT_DOUBLE_EQ(a.surfaceRendering->opacity.value(), 0.25);

	// Another kind of component is neither assigned nor equal.
	struct Other : DataComponent<Other>
	{
		// The id is the same as that of the real options, so only a check of the type can tell the
		// two apart.
		std::string id() const override { return "MeshDisplayOptions"; }
	} other;
	EXPECT_FALSE(a.assign(other));
	EXPECT_FALSE(a.equals(other));
	EXPECT_DOUBLE_EQ(a.surfaceRendering->opacity.value(), 0.25);
}

TEST(MeshDisplayOptions, ListKeepsOneComponentAndAssignsOntoIt)
{
	DataComponentList list;
	int changes = 0;
	list.signalChanged.connect([&] { ++changes; });
	auto first = std::make_unique<MeshDisplayOptions>();
	// Ownership moves into the list on the next line; this pointer is kept to recognise the stored
	// object later.
	MeshDisplayOptions* stored = first.get();
	EXPECT_EQ(list.add(std::move(first)), stored);
	EXPECT_EQ(changes, 1);
	auto second = std::make_unique<MeshDisplayOptions>();
	second->showContours = true;
	// The list already has a component of this kind, so the new one's values are assigned onto it.
	// Its address stays the same, and the list does not signal a change because its membership has
	// not changed.
	EXPECT_EQ(list.add(std::move(second)), stored);
	EXPECT_EQ(changes, 1);
	EXPECT_EQ(list.size(), 1u);
	EXPECT_TRUE(stored->showContours.value());
	EXPECT_EQ(&list.getOrCreate<MeshDisplayOptions>(), stored);
	EXPECT_EQ(list.add(nullptr), nullptr);
}

TEST(SubProperty, AssignmentsSignalExactlyOnceAndKeepTheRelay)
{
	struct Case
	{
		const char* name;
		bool move;
		bool equal; // both sides already equal
	};
	for (const Case& c : {Case{"copy of a different value", false, false}, Case{"copy of an equal value", false, true},
	                      Case{"move of a different value", true, false}, Case{"move of an equal value", true, true}})
	{
		SCOPED_TRACE(c.name);
		SubProperty<Pair> target("pair", Pair());
		SubProperty<Pair> source("other", Pair());
		if (!c.equal)
		{
			source->a = 10;
			source->b = 20;
		}
		// The counters are connected after the source has been filled, so they see only the
		// assignment and what follows.
		int targetSignals = 0, sourceSignals = 0;
		target.signalValueChanged.connect([&] { ++targetSignals; });
		source.signalValueChanged.connect([&] { ++sourceSignals; });
		if (c.move)
			target = std::move(source);
		else
			target = source;
		// One signal is expected when both values differ, and also when none does.
		EXPECT_EQ(targetSignals, 1);
		EXPECT_EQ(target->a.value(), c.equal ? 1 : 10);
		// Assignment takes over the value but not the name, which is the key used when reading and
		// writing Properties.
		EXPECT_EQ(target.name(), "pair");
		// A change inside the value still reaches the target; after a move, no longer the source.
		target->b = 99;
		EXPECT_EQ(targetSignals, 2);
		source->b = 77;
		EXPECT_EQ(sourceSignals, c.move ? 0 : 1);
	}
}

TEST(SubProperty, ConfigureReadsOnlyItsOwnBlock)
{
	SubProperty<Pair> pair("pair", Pair());
	int signals = 0;
	pair.signalValueChanged.connect([&] { ++signals; });
	Properties without;
	// This entry has a matching name but lies outside the "pair" block, so it must be ignored
	// without a signal.
	without.setParam("a", 5);
	pair.configure(&without);
	EXPECT_EQ(pair->a.value(), 1);
	EXPECT_EQ(signals, 0);

	Properties with;
	with.addSubProperties("pair")->setParam("b", 6);
	pair.configure(&with);
	EXPECT_EQ(pair->b.value(), 6);
	EXPECT_EQ(signals, 1);

	Properties out;
	pair.configuration(&out);
	ASSERT_NE(out.subProperties("pair"), nullptr);
	EXPECT_EQ(out.subProperties("pair")->name(), "pair");
	EXPECT_EQ(paramNames(*out.subProperties("pair")), (std::vector<std::string>{"a", "b"}));
}

TEST(Parameter, KeyComesBeforeDeprecatedNames)
{
	struct Case
	{
		std::vector<std::pair<std::string, int>> entries;
		int expected;
		const char* warning; // empty: none
	};
	// In the second case both old names are present. The result is 2, from old1, because it is
	// registered first below; the order of the entries does not matter. An unrelated name leaves
	// the default 0 and logs nothing.
	const std::vector<Case> cases = {
	    {{{"key", 1}, {"old1", 2}}, 1, ""},
	    {{{"old2", 3}, {"old1", 2}}, 2, "Using deprecated parameter name 'old1'. Please use: 'key' instead."},
	    {{{"old2", 3}}, 3, "Using deprecated parameter name 'old2'. Please use: 'key' instead."},
	    {{{"other", 4}}, 0, ""},
	};
	for (const Case& c : cases)
	{
		// Each case has its own capture, opened before configure(), so entries from earlier cases
		// cannot affect the counts.
		Log::ScopedCapture log;
		Parameter<int> p("key", 0);
		p.addDeprecatedName("old1");
		p.addDeprecatedName("old2");
		Properties props;
		for (const auto& [k, v] : c.entries)
			props.setParam(k, v);
		p.configure(&props);
		EXPECT_EQ(p.value(), c.expected);
		const auto entries = log->entries();
		if (std::string(c.warning).empty())
			EXPECT_TRUE(entries.empty());
		else
		{
			ASSERT_EQ(entries.size(), 1u);
			EXPECT_EQ(entries[0].message, c.warning);
			EXPECT_EQ(entries[0].category, "Core.Parameter");
			EXPECT_EQ(entries[0].level, Log::Warning);
		}
	}
}
