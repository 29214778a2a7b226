/*
 * Checks how Properties trees are read from YAML and written back: how text turns into parameters,
 * lists and children, which layout the writer picks so that a tree survives the trip, and what is
 * refused. The usual path is createFromString to a tree and saveToString back to text, with the
 * tree, the exact text or both compared. A failed read gives null and puts its reason in the log,
 * so failing cases run under a Log::ScopedCapture set up before the call. Tests of files and
 * resources share a fixture with a temporary folder and an in-memory repository. Inputs for the
 * size tests are mostly computed from Yaml::Limits, so they move along when a limit changes.
 */
#include "ml/fixtures/TempFolder.h"
#include "ml/fixtures/YamlTestUtils.h"
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/Resource.h"
#include "ml/support/PropertiesYAML.h"

#include <Eigen/Core>
#include <yaml-cpp/yaml.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <tuple>

#include <sys/stat.h>

using namespace Quorvane;
using Quorvane::ML::TestSupport::aliasBomb;
namespace Yaml = Quorvane::PropertiesYAML;

namespace
{
	// Gives the direct children in their order. An unnamed child appears as an empty text, so the
	// size of the result is the number of children.
	std::vector<std::string> childNames(const Properties& p)
	{
		std::vector<std::string> names;
		for (const auto* c : p.subProperties())
			names.push_back(c->name());
		return names;
	}

	std::vector<std::string> listParam(const Properties& p, const std::string& key)
	{
		std::vector<std::string> v;
		// A failed read is reported here with its key but doesn't stop the test; the caller goes
		// on with the list as param left it.
		EXPECT_TRUE(p.param(key, v)) << key;
		return v;
	}

	// Serves texts from a map, so that resources can be tested without files on disk.
	class MemoryRepository : public Resource::Repository
	{
	public:
		explicit MemoryRepository(std::map<std::string, std::string> files)
		    : m_files(std::move(files))
		{
		}
		std::string name() const override { return "YamlTestRepository"; }
		// The map is keyed by std::string with the default comparison, which can't look up a
		// string_view; hence the copy, here and in query.
		bool contains(const std::string_view& path) const override { return m_files.count(std::string(path)) > 0; }
		std::optional<ByteBuffer> query(const std::string_view& path) const override
		{
			auto it = m_files.find(std::string(path));
			if (it == m_files.end())
				return std::nullopt;
			return ByteBuffer::fromString(it->second);
		}
		std::vector<std::string> entries() const override
		{
			std::vector<std::string> names;
			for (const auto& kv : m_files)
				names.push_back(kv.first);
			return names;
		}

	private:
		std::map<std::string, std::string> m_files;
	};

	// Messages are compared by their beginning, so whatever follows the colon is left open.
	const char* const failedConversion = "Failed to create Properties from YAML:";
} // namespace

// The layout in small: parameters come first, ordered by name although beta was set before alpha,
// then the children in the order they were added, as a list below __subProps__. A child without
// content is written as its bare name.
TEST(PropertiesYAML, WorkedExampleWritesSixLinesAndReadsBack)
{
	Properties p;
	p.setParam("beta", std::string("2"));
	p.setParam("alpha", std::string("1"));
	p.addSubProperties("First")->setParam("k", std::string("v"));
	p.addSubProperties("Second");

	const std::string text = Yaml::saveToString(p);
	EXPECT_EQ(text, "alpha: 1\n"
	                "beta: 2\n"
	                "__subProps__:\n"
	                "    - First:\n"
	                "        k: v\n"
	                "    - Second\n");
	auto back = Yaml::createFromString(text);
	ASSERT_TRUE(back);
	EXPECT_TRUE(*back == p);
	// Writing what was read must give the same text again, so a file that is loaded and saved does
	// not drift.
	EXPECT_EQ(Yaml::saveToString(*back), text);
}

TEST(PropertiesYAML, ScalarsNullsAndTabs)
{
	// A null, written as nothing or as ~, leaves no parameter at all, while a quoted empty text
	// makes an empty one; contains tells the two apart.
	auto p = Yaml::createFromString("a:\nb: ~\nc: \"\"\nd: 1.0\ne:\t7\nf: \"x\ty\"\n");
	ASSERT_TRUE(p);
	EXPECT_TRUE(p->name().empty());
	EXPECT_FALSE(p->contains("a"));
	EXPECT_FALSE(p->contains("b"));
	ASSERT_TRUE(p->contains("c"));
	EXPECT_EQ(p->paramText("c"), "");
	EXPECT_EQ(p->paramType("c"), PropertiesDetail::String);
	EXPECT_EQ(p->paramText("d"), "1.0"); // kept as written
	EXPECT_EQ(p->paramText("e"), "7");
	EXPECT_EQ(p->paramText("f"), "x y"); // tabs are spaces, quoted or not

	// A document that is a single bare word names the top level and gives it no content.
	auto scalar = Yaml::createFromString("Algo");
	ASSERT_TRUE(scalar);
	EXPECT_EQ(scalar->name(), "Algo");
	EXPECT_TRUE(scalar->empty());
}

// The entries decide how a list is stored: a flat list of numbers becomes a Vector with its
// numbers parted by blanks, nested numbers a String with brackets, and a list with words or nulls
// in it a StringList.
TEST(PropertiesYAML, ListRule)
{
	auto p = Yaml::createFromString("flat: [1, 2.5, 3]\n"
	                                "nested: [[1, 2], [3, 4]]\n"
	                                "ragged: [[1,2],[3]]\n"
	                                "empty: []\n"
	                                "words: [image, label]\n"
	                                "nestedWords: [[a, b], [c]]\n"
	                                "withNull: [1, ~]\n"
	                                "pair: [1, 2]\n");
	ASSERT_TRUE(p);
	// A flat list is stored as numbers of a list, so that a list of one is not taken for a number; a nested one keeps
	// its brackets.
	const std::tuple<const char*, const char*, int> numeric[] = {
	    {"flat", "1 2.5 3", PropertiesDetail::Vector},
	    {"nested", "[[1, 2], [3, 4]]", PropertiesDetail::String},
	    {"ragged", "[[1, 2], [3]]", PropertiesDetail::String},
	    {"empty", "", PropertiesDetail::Vector},
	    {"pair", "1 2", PropertiesDetail::Vector},
	};
	for (const auto& [key, text, type] : numeric)
	{
		EXPECT_EQ(p->paramText(key), text) << key;
		EXPECT_EQ(p->paramType(key), type) << key;
	}
	EXPECT_EQ(p->paramType("words"), PropertiesDetail::StringList);
	EXPECT_EQ(listParam(*p, "words"), (std::vector<std::string>{"image", "label"}));
	// Lists of texts lose their nesting, so [[a, b], [c]] reads as a, b, c. A null entry is
	// dropped, which leaves just "1" of [1, ~].
	EXPECT_EQ(listParam(*p, "nestedWords"), (std::vector<std::string>{"a", "b", "c"}));
	EXPECT_EQ(listParam(*p, "withNull"), (std::vector<std::string>{"1"}));
	EXPECT_TRUE(p->numSubProperties() == 0);
}

// Each row holds the same content in both layouts. The two readings must be equal as trees, so it
// is enough to check the content of one.
TEST(PropertiesYAML, ListsReadAlikeInBlockAndFlowLayout)
{
	struct Row
	{
		const char* block;
		const char* flow;
		std::function<void(const Properties&)> check; ///< what the text says, checked on the flow reading
	};
	// Makes a check for a list of numbers. The expected type follows from the expected text: a
	// bracket at its start means nested lists kept as a String, anything else a flat Vector. The
	// captured pointers refer to string literals, which outlive the rows.
	auto numbers = [](const char* key, const char* value)
	{
		return [=](const Properties& p)
		{
			EXPECT_EQ(p.paramText(key), value);
			EXPECT_EQ(p.paramType(key), value[0] == '[' ? PropertiesDetail::String : PropertiesDetail::Vector);
		};
	};
	// Makes a check for a list of texts. The values are captured by copy, because the parameter is
	// gone by the time the check runs.
	auto texts = [](const char* key, std::vector<std::string> values)
	{
		return [=](const Properties& p)
		{
			EXPECT_EQ(p.paramType(key), PropertiesDetail::StringList);
			EXPECT_EQ(listParam(p, key), values);
		};
	};
	const Row rows[] = {
	    // numbers
	    {"k:\n  - 1\n  - 2.5\n  - 3\n", "k: [1, 2.5, 3]\n", numbers("k", "1 2.5 3")},
	    {"k:\n- -4\n", "k: [-4]\n", numbers("k", "-4")},
	    {"k: [1,\n  2]\n", "k: [1, 2]\n", numbers("k", "1 2")},
	    {"k:\n  [1, 2]\n", "k: [1, 2]\n", numbers("k", "1 2")},
	    // texts, quoted numbers among them
	    {"axes:\n  - z\n", "axes: [z]\n", texts("axes", {"z"})},
	    {"k:\n  - image\n  - \"2\"\n", "k: [image, \"2\"]\n", texts("k", {"image", "2"})},
	    {"k:\n  - 1\n  -\n", "k: [1, ~]\n", texts("k", {"1"})},
	    {"k:\n  -\n  - ~\n", "k: [~, ~]\n", texts("k", {})},
	    // a tag "!!str" makes a text as quotes do; a blank entry (a tag alone gives one) is a text among numbers
	    {"k:\n  - 16\n  - !!str 17\n", "k: [16, !!str 17]\n", texts("k", {"16", "17"})},
	    {"k:\n  - 16\n  - !!str \"\"\n", "k: [16, !!str \"\"]\n", texts("k", {"16", ""})},
	    {"k:\n  - 16\n  - !!str\n", "k: [16, !!str]\n", texts("k", {"16", ""})},
	    {"k:\n  - 16\n  - !unknown\n", "k: [16, !unknown ]\n", texts("k", {"16", ""})},
	    {"k:\n  - !!str \"\"\n", "k: [!!str \"\"]\n", texts("k", {""})},
	    // nested lists
	    {"k:\n  - [1, 2]\n  - [3, 4]\n", "k: [[1, 2], [3, 4]]\n", numbers("k", "[[1, 2], [3, 4]]")},
	    {"k:\n  - - 1\n    - 2\n  - - 3\n", "k: [[1, 2], [3]]\n", numbers("k", "[[1, 2], [3]]")},
	    {"k:\n  - - a\n    - b\n  - [c]\n", "k: [[a, b], [c]]\n", texts("k", {"a", "b", "c"})},
	    // lists inside an operation of a sequence, and a document of one key
	    {"v: 1\nprocessing:\n  - Flip:\n      axes:\n        - z\n      order:\n        - 1\n        - 0\n",
	     "v: 1\nprocessing:\n  - Flip:\n      axes: [z]\n      order: [1, 0]\n",
	     [&](const Properties& p)
	     {
		     // A failed ASSERT leaves just this lambda, so the loop still goes on to the next row.
		     ASSERT_EQ(childNames(*p.subProperties("processing")), std::vector<std::string>{"Flip"});
		     // texts and numbers return a check, which the second pair of brackets runs at once on
		     // the child.
		     texts("axes", {"z"})(*p.subProperties("processing")->subProperties("Flip"));
		     numbers("order", "1 0")(*p.subProperties("processing")->subProperties("Flip"));
	     }},
	    {"- threshold:\n    - 1\n    - 2\n", "- threshold: [1, 2]\n",
	     [&](const Properties& p)
	     {
		     ASSERT_EQ(childNames(p), std::vector<std::string>{"threshold"});
		     // A value directly below an entry's name is stored under that same name: the child
		     // threshold has a parameter threshold with the text "1 2".
		     numbers("threshold", "1 2")(*p.subProperties()[0]);
	     }},
	    {"Algo:\n  - a\n  - b\n", "Algo: [a, b]\n", texts("Algo", {"a", "b"})},
	    // lists of maps: one child per entry (the first key keeps a document of one key from naming the top level)
	    {"v: 1\nops:\n  - A:\n      x: 1\n  - B\n", "v: 1\nops: [{A: {x: 1}}, B]\n",
	     [&](const Properties& p)
	     {
		     // A list with a map in it becomes a child, so ops is missing from the parameters, and
		     // its bare entry B becomes an empty child beside A.
		     EXPECT_EQ(p.paramNames(), std::vector<std::string>{"v"});
		     ASSERT_EQ(childNames(*p.subProperties("ops")), (std::vector<std::string>{"A", "B"}));
		     EXPECT_EQ(p.subProperties("ops")->subProperties("A")->paramText("x"), "1");
	     }},
	    {"v: 1\nops:\n  - - A: 1\n", "v: 1\nops: [[{A: 1}]]\n",
	     [&](const Properties& p) { ASSERT_EQ(childNames(*p.subProperties("ops")), std::vector<std::string>{""}); }},
	    // a list of bare names is a list of texts, which reads as entries where entries are meant
	    {"ops:\n  - A\n  - B\n", "ops: [A, B]\n",
	     [&](const Properties& p)
	     {
		     texts("ops", {"A", "B"})(p);
		     const std::optional<Properties> entries = Yaml::entryList(p, "ops");
		     ASSERT_TRUE(entries);
		     EXPECT_EQ(childNames(*entries), (std::vector<std::string>{"A", "B"}));
		     EXPECT_TRUE(entries->subProperties("A")->empty());
	     }},
	};
	for (const Row& row : rows)
	{
		// The failure lines inside the helpers are the same for many rows; the trace tells which
		// row they belong to.
		SCOPED_TRACE(row.block);
		const auto block = Yaml::createFromString(row.block);
		const auto flow = Yaml::createFromString(row.flow);
		ASSERT_TRUE(block && flow);
		EXPECT_TRUE(*block == *flow) << Yaml::saveToString(*block) << "--\n" << Yaml::saveToString(*flow);
		row.check(*flow);
	}
	// Texts among numbers are written as texts, and read back as the same list.
	for (const char* text : {"k: [16, !!str 17]\n", "k: [16, !!str \"\"]\n", "k: [16, !unknown ]\n", "k: [!!str \"\"]\n"})
	{
		SCOPED_TRACE(text);
		const auto read = Yaml::createFromString(text);
		ASSERT_TRUE(read);
		const auto back = Yaml::createFromString(Yaml::saveToString(*read));
		ASSERT_TRUE(back);
		EXPECT_EQ(back->paramType("k"), PropertiesDetail::StringList);
		EXPECT_EQ(listParam(*back, "k"), listParam(*read, "k"));
	}

	// Maps below their key stay blocks; a document made of one key with a map below names the top level itself.
	auto map = Yaml::createFromString("x: 0\nmap:\n  k: v\n");
	ASSERT_TRUE(map);
	EXPECT_EQ(map->paramNames(), std::vector<std::string>{"x"});
	EXPECT_EQ(map->subProperties("map")->paramText("k"), "v");
	auto algo = Yaml::createFromString("Algo:\n  a: 1\n  sub:\n    b: 2\n");
	ASSERT_TRUE(algo);
	EXPECT_EQ(algo->name(), "Algo");
	EXPECT_EQ(algo->paramText("a"), "1");
	EXPECT_EQ(algo->subProperties("sub")->paramText("b"), "2");

	// A key without a value is a null and names nothing, so the top level stays unnamed, unlike
	// the bare word "Algo" without a colon.
	auto bare = Yaml::createFromString("Algo:\n");
	ASSERT_TRUE(bare);
	EXPECT_TRUE(bare->name().empty());
	EXPECT_TRUE(bare->empty());
}

// Code that wants entries need not know how they were written. A block of children comes back as
// it is, a list of names becomes empty children, and an empty list gives empty properties. nullopt
// is kept for a missing key, a plain value or a list of numbers, so "no entries" and "not a list
// of entries" stay apart.
TEST(PropertiesYAML, EntryListGivesEntriesInEveryForm)
{
	auto p = Yaml::createFromString("blocks:\n  - A:\n      x: 1\n  - B\nnames: [A, B]\nnone: []\nscalar: A\nnumbers: [1, 2]\n");
	ASSERT_TRUE(p);
	const std::optional<Properties> blocks = Yaml::entryList(*p, "blocks");
	ASSERT_TRUE(blocks);
	EXPECT_TRUE(*blocks == *p->subProperties("blocks"));
	const std::optional<Properties> names = Yaml::entryList(*p, "names");
	ASSERT_TRUE(names);
	EXPECT_EQ(names->name(), "names");
	EXPECT_EQ(childNames(*names), (std::vector<std::string>{"A", "B"}));
	const std::optional<Properties> none = Yaml::entryList(*p, "none");
	ASSERT_TRUE(none);
	EXPECT_TRUE(none->empty());
	// Neither a list nor a block: no entries.
	for (const char* key : {"scalar", "numbers", "missing"})
		EXPECT_FALSE(Yaml::entryList(*p, key)) << key;
}

// In YAML, indentation alone decides whether a key lies in an entry's block or beside its name.
// keysBesideName works on the tree already read and gives a message ready for the user, or an
// empty text if nothing is misplaced.
TEST(PropertiesYAML, KeysBesideAnEntrysNameAreNamedWithWhereTheyBelong)
{
	const struct
	{
		const char* list;
		// Empty when no key is misplaced. Keys with plain values are listed before those with
		// blocks, not in the order written: phase, extra, seed in the text become 'phase', 'seed'
		// and 'extra' here.
		std::string message;
	} cases[] = {
	    {"- AxisFlip: {axes: [x]}\n  phase: training\n",
	     "'phase' is written beside 'AxisFlip' instead of inside its block: indent it below 'AxisFlip:', with its other keys"},
	    {"- AxisFlip:\n    axes: [x]\n  phase: training\n  extra: {a: 1}\n  seed: 3\n",
	     "'phase', 'seed' and 'extra' are written beside 'AxisFlip' instead of inside its block: indent them below 'AxisFlip:', with "
	     "its other keys"},
	    // Inside the block, or beside a name that has no block, every key is the entry's own.
	    {"- AxisFlip:\n    axes: [x]\n    phase: training\n", ""},
	    {"- AxisFlip: {axes: [x], phase: training}\n", ""},
	    {"- AxisFlip:\n  phase: training\n", ""},
	    {"- AxisFlip: {AxisFlip: {axes: [x]}}\n", ""},
	};
	for (const auto& c : cases)
	{
		const auto list = Yaml::createFromString(c.list);
		ASSERT_TRUE(list) << c.list;
		// An ASSERT, since the next line indexes the first child.
		ASSERT_EQ(list->numSubProperties(), 1u) << c.list;
		EXPECT_EQ(Yaml::keysBesideName(*list->subProperties()[0]), c.message) << c.list;
	}
}

// One document with the forms a list element can take: a map below its name, a single value, a
// bare name, a name with nothing below it, a map that starts with __subProps__, and a nested list.
// Each becomes one child, in the order written.
TEST(PropertiesYAML, OperationListElements)
{
	auto p = Yaml::createFromString("version: 1\n"
	                                "processing:\n"
	                                "  - Resample:\n"
	                                "      size: [2, 3]\n"
	                                "      mode: linear\n"
	                                "  - threshold: 0.5\n"
	                                "  - Bare\n"
	                                "  - Named:\n"
	                                "  - __subProps__:\n"
	                                "      - Inner\n"
	                                "    name: first\n"
	                                "    other: 2\n"
	                                "  - Nested:\n"
	                                "      - A\n"
	                                "      - B: 1\n");
	ASSERT_TRUE(p);
	const Properties* processing = p->subProperties("processing");
	ASSERT_TRUE(processing);
	const auto ops = processing->subProperties();
	ASSERT_EQ(ops.size(), 6u);
	EXPECT_EQ(ops[0]->name(), "Resample");
	EXPECT_EQ(ops[0]->paramText("size"), "2 3");
	EXPECT_EQ(ops[0]->paramText("mode"), "linear");
	// The value belongs to no key of its own, so it is stored under the entry's name: the child
	// threshold holds threshold = 0.5.
	EXPECT_EQ(ops[1]->name(), "threshold");
	EXPECT_EQ(ops[1]->paramText("threshold"), "0.5");
	EXPECT_EQ(ops[2]->name(), "Bare");
	EXPECT_TRUE(ops[2]->empty());
	// Within a list, a name with nothing below it still names its entry and reads like the bare
	// name before it. At the top level, the same form leaves the name empty.
	EXPECT_EQ(ops[3]->name(), "Named");
	EXPECT_TRUE(ops[3]->empty());
	// Named after the first key other than __subProps__, whose elements become its children.
	EXPECT_EQ(ops[4]->name(), "name");
	EXPECT_EQ(ops[4]->paramText("name"), "first");
	EXPECT_EQ(ops[4]->paramText("other"), "2");
	EXPECT_EQ(childNames(*ops[4]), std::vector<std::string>{"Inner"});
	EXPECT_FALSE(ops[4]->contains("__subProps__"));
	EXPECT_EQ(ops[5]->name(), "Nested");
	EXPECT_EQ(childNames(*ops[5]), (std::vector<std::string>{"A", "B"}));
	EXPECT_EQ(ops[5]->subProperties("B")->paramText("B"), "1");
}

// Each text must give null and exactly one error, so that a user sees the reason once and not a
// chain of follow-up messages.
TEST(PropertiesYAML, FailuresGiveNullWithTheirMessage)
{
	struct Row
	{
		const char* text;
		// The beginning the logged message must have. Positions count from 1: the two x of the Pad
		// row share a line and are told apart by columns 9 and 15, while keys on different lines
		// are given by line alone.
		const char* message;
	};
	// A conversion that fails part-way gives nothing rather than a half-filled tree.
	const Row rows[] = {
	    {"", "The configuration is empty"},
	    {"# a note\n---\n", "The configuration is empty"},
	    // YAML keeps both entries of a repeated key; one of them would be dropped without a word.
	    {"a: 1\nb: 2\na: 3\n", "The key 'a' is given twice (lines 1 and 3)"},
	    {"- Pad: {x: 1, x: [2]}\n", "The key 'x' is given twice (line 1, columns 9 and 15)"},
	    {"s:\n  - A\ns:\n  k: 1\n", "The key 's' is given twice (lines 1 and 3)"},
	    {"list:\n  - a: 1\n  -\n  - b\n", failedConversion},
	    {"- a\n- ~\n", failedConversion},
	    {"? [a, b]\n: 1\n", failedConversion},
	    {"a: [1, 2\n", "Yaml Parse error: "},
	    {"a: b: c\n", "Yaml Parse error: "},
	};
	for (const auto& row : rows)
	{
		Log::ScopedCapture capture;
		EXPECT_EQ(Yaml::createFromString(row.text), nullptr) << row.text;
		const auto entries = capture->entries();
		ASSERT_EQ(entries.size(), 1u) << row.text;
		EXPECT_EQ(entries[0].level, Log::Error);
		EXPECT_EQ(entries[0].category, "ML.PropertiesYAML");
		// rfind with position 0 can match at the very start only, so this tests for a prefix
		// without searching the rest.
		EXPECT_EQ(entries[0].message.rfind(row.message, 0), 0u) << entries[0].message;
	}

	Log::ScopedCapture capture;
	// Indexing a const node with a missing key gives an undefined node and leaves root unchanged,
	// which is the input wanted below.
	const YAML::Node root = YAML::Load("a: 1");
	EXPECT_EQ(Yaml::createFromNode(root["missing"]), nullptr);
	EXPECT_TRUE(capture->contains("YAML node is not defined", Log::Error));
}

// Pins the exact text where the layout depends on the content, because the reader tells names,
// lists and children apart by layout alone. A tree with nothing but children needs no __subProps__
// key and is written as a plain list.
TEST(PropertiesYAML, WriterLayout)
{
	Properties childrenOnly;
	childrenOnly.addSubProperties("A")->setParam("k", std::string("1"));
	childrenOnly.addSubProperties("B");
	EXPECT_EQ(Yaml::saveToString(childrenOnly), "- A:\n    k: 1\n- B\n");

	Properties paramsOnly;
	paramsOnly.setParam("alpha", std::string("x"));
	paramsOnly.setParam("Zeta", std::string("y"));
	paramsOnly.setParam("empty", std::string());
	// Names are ordered by character code, where capitals come before small letters, so Zeta
	// precedes alpha. The empty text needs its quotes: without them it would read back as a null
	// and the parameter would be lost.
	EXPECT_EQ(Yaml::saveToString(paramsOnly), "Zeta: y\nalpha: x\nempty: \"\"\n");

	Properties named("Top");
	named.setParam("a", std::string("1"));
	// A named tree is written as a list with one entry. Its name therefore comes back on a child,
	// below a top level that has no name.
	EXPECT_EQ(Yaml::saveToString(named), "- Top:\n    a: 1\n");
	auto back = Yaml::createFromString(Yaml::saveToString(named));
	ASSERT_TRUE(back);
	EXPECT_TRUE(back->name().empty());
	ASSERT_EQ(back->numSubProperties(), 1u);
	EXPECT_TRUE(*back->subProperties("Top") == named);

	// An unnamed child has no line of its own: its parameters come back as the parent's.
	Properties withUnnamed;
	withUnnamed.setParam("p", std::string("1"));
	withUnnamed.addSubProperties(std::string())->setParam("q", std::string("2"));
	EXPECT_EQ(Yaml::saveToString(withUnnamed), "p: 1\n__subProps__:\n    q: 2\n");
	auto merged = Yaml::createFromString(Yaml::saveToString(withUnnamed));
	ASSERT_TRUE(merged);
	EXPECT_EQ(merged->paramNames(), (std::vector<std::string>{"p", "q"}));
	EXPECT_EQ(merged->numSubProperties(), 0u);

	// Among named siblings an unnamed child is an entry of their list, and stays a child of its own.
	Properties mixed;
	mixed.addSubProperties("A");
	mixed.addSubProperties(std::string())->setParam("q", std::string("2"));
	mixed.addSubProperties(std::string());
	// Three forms in one list: the bare name A, a map for the unnamed child with content, and ""
	// for the empty unnamed one. Bare names are possible here because the map in the middle keeps
	// the list from being read as a list of texts.
	EXPECT_EQ(Yaml::saveToString(mixed), "- A\n- __subProps__:\n    q: 2\n- \"\"\n");
	auto kept = Yaml::createFromString(Yaml::saveToString(mixed));
	ASSERT_TRUE(kept);
	EXPECT_EQ(childNames(*kept), (std::vector<std::string>{"A", "", ""}));
	EXPECT_EQ(kept->subProperties()[1]->paramText("q"), "2");
	// An empty unnamed only child too: bare, it would leave its parent's line pointing at nothing.
	Properties lone("P");
	lone.addSubProperties(std::string());
	EXPECT_EQ(Yaml::saveToString(lone), "- P:\n    - __subProps__: {}\n");
	// Entries that are all empty are written as empty maps: as bare names they would read back as a list of texts.
	Properties emptyEntries("P");
	emptyEntries.addSubProperties("A");
	emptyEntries.addSubProperties(std::string());
	EXPECT_EQ(Yaml::saveToString(emptyEntries), "- P:\n    - A: {}\n    - __subProps__: {}\n");
	// "__subProps__" names no entry, as it names no block: an entry of that name could not be written back.
	auto unnamedEntry = Yaml::createFromString("- __subProps__\n- A\n");
	ASSERT_TRUE(unnamedEntry);
	EXPECT_EQ(childNames(*unnamedEntry), (std::vector<std::string>{"", "A"}));
	EXPECT_EQ(Yaml::saveToString(*unnamedEntry), "- __subProps__: {}\n- A: {}\n");
	auto unnamedBack = Yaml::createFromString(Yaml::saveToString(*unnamedEntry));
	ASSERT_TRUE(unnamedBack);
	EXPECT_TRUE(*unnamedBack == *unnamedEntry);
	// Both trees are named, so each comes back as the one child of an unnamed top level, and that
	// child is what gets compared.
	for (const Properties* written : {&lone, &emptyEntries})
	{
		auto read = Yaml::createFromString(Yaml::saveToString(*written));
		ASSERT_TRUE(read);
		ASSERT_EQ(read->numSubProperties(), 1u);
		EXPECT_TRUE(*read->subProperties()[0] == *written) << Yaml::saveToString(*written);
	}

	// An empty tree gives an empty text, which the reader refuses as an empty configuration: this
	// is one tree that has no round trip.
	EXPECT_EQ(Yaml::saveToString(Properties()), "");
}

// The stored type decides the form, not the look of the text. Lists are written in brackets even
// with one entry or none, so that [7] is not read back as the number 7.
TEST(PropertiesYAML, WriterParameterTypes)
{
	Properties p;
	p.setParam("list", std::vector<std::string>{"image", "label"});
	p.setParam("noList", std::vector<std::string>{});
	p.setParam("flagged", std::vector<std::string>{"a b"});
	// The list flag turns a String parameter into a list with one entry. It is written as [a b],
	// where the blank belongs to the entry and parts nothing.
	p.setParamType("flagged", PropertiesDetail::String | PropertiesDetail::ListFlag);
	p.setParam("vec", Eigen::Vector3d(1, 2, 3));
	p.setParam("vecs", std::vector<Eigen::Vector2d>{Eigen::Vector2d(1, 2), Eigen::Vector2d(3, 4)});
	// The text already has its brackets, and the writer must not add a second pair, which would
	// make it a nested list.
	p.setParamText("single", "[1, 2, 3]", PropertiesDetail::Vector);
	p.setParamText("emptyVec", "", PropertiesDetail::Vector);
	p.setParam("oneVec", std::vector<int>{7});
	p.setParam("number", 0.5);
	p.setParam("flag", true);
	EXPECT_EQ(Yaml::saveToString(p), "emptyVec: []\n"
	                                 "flag: true\n"
	                                 "flagged: [a b]\n"
	                                 "list: [image, label]\n"
	                                 "noList: []\n"
	                                 "number: 0.5\n"
	                                 "oneVec: [7]\n"
	                                 "single: [1, 2, 3]\n"
	                                 "vec: 1 2 3\n"
	                                 "vecs: 1, 2 3, 4\n");

	// Every value still reads back as the numbers or texts that were stored.
	auto back = Yaml::createFromString(Yaml::saveToString(p));
	ASSERT_TRUE(back);
	EXPECT_EQ(listParam(*back, "list"), (std::vector<std::string>{"image", "label"}));
	EXPECT_EQ(back->getParam<Eigen::Vector3d>("vec"), Eigen::Vector3d(1, 2, 3));
	EXPECT_EQ(back->getParam<Eigen::Vector3d>("single"), Eigen::Vector3d(1, 2, 3));
	// In "1, 2 3, 4" a comma parts the components and a blank the vectors, which gives (1, 2) and
	// (3, 4).
	const auto vecs = back->getParam<std::vector<Eigen::Vector2d>>("vecs");
	ASSERT_EQ(vecs.size(), 2u);
	EXPECT_EQ(vecs[1], Eigen::Vector2d(3, 4));
	ASSERT_TRUE(back->contains("emptyVec"));
	// The default {9.0} would come back if the parameter could not be read, so an empty result
	// proves that the stored empty list was found.
	EXPECT_TRUE(back->getParam<std::vector<double>>("emptyVec", {9.0}).empty());
	// A list of one, or of none, stays a list.
	EXPECT_EQ(back->paramType("oneVec"), PropertiesDetail::Vector);
	EXPECT_EQ(back->paramType("emptyVec"), PropertiesDetail::Vector);
	EXPECT_DOUBLE_EQ(back->getParam<double>("number"), 0.5);
	EXPECT_TRUE(back->getParam<bool>("flag"));
}

// Written bare, many of these texts would mean something else: a mapping, a comment, a null, a
// list or a document marker. The writer has to quote or escape them so that the reader gives back
// the characters and not their meaning.
TEST(PropertiesYAML, TextsThatPlainYamlWouldMisreadRoundTrip)
{
	// "tab\there" survives only if the writer escapes the tab: a raw tab is read as a blank, even
	// inside quotes.
	const std::vector<std::string> texts = {
	    "a: b",        "#comment",     "null", "~",      " lead", "trail ",   "x\ny",     "tab\there", "quote\"d",
	    "back\\slash", "[not a list]", "{x}",  "- item", "ends:", "& anchor", "'single'", "---",       "...",
	};
	Properties p;
	for (size_t i = 0; i < texts.size(); ++i)
		p.setParam("v" + std::to_string(i), texts[i]);
	p.setParam("list", texts);
	// Names need the same care as values: a child's name with a colon, a key that spells null and,
	// below, a key that looks like a document marker.
	p.addSubProperties("key: with colon")->setParam("null", std::string("plain"));
	p.setParam("---", std::string("marker"));

	auto back = Yaml::createFromString(Yaml::saveToString(p));
	ASSERT_TRUE(back) << Yaml::saveToString(p);
	for (size_t i = 0; i < texts.size(); ++i)
		EXPECT_EQ(back->paramText("v" + std::to_string(i)), texts[i]) << i;
	EXPECT_EQ(listParam(*back, "list"), texts);
	ASSERT_TRUE(back->subProperties("key: with colon"));
	EXPECT_EQ(back->subProperties("key: with colon")->paramText("null"), "plain");
	EXPECT_EQ(back->paramText("---"), "marker");
}

class PropertiesYAMLFiles : public ::testing::Test
{
protected:
	// Runs after a failed test too. Resource was handed the address of a member that ends with the
	// fixture, so the repository has to be taken out before that.
	void TearDown() override { Resource::removeRepository(&m_repository); }

	ML::TestSupport::TempFolder m_folder;
	// The first text parses; the second has an open bracket and does not, which the fallback from
	// resource to file needs.
	MemoryRepository m_repository{{{"cfg/good.yaml", "Algo:\n  a: 1\n"}, {"cfg/bad.yaml", "a: [1\n"}}};
};

TEST_F(PropertiesYAMLFiles, FileRoundTripAndMissingFile)
{
	Properties p("Model");
	p.setParam("Version", std::string("8"));
	p.addSubProperties("Engine")->setParam("Name", std::string("torch"));
	const std::string path = m_folder.file("model.yaml");
	ASSERT_TRUE(Yaml::saveToFile(p, path));

	Log::ScopedCapture capture;
	auto back = Yaml::createFromFile(path);
	ASSERT_TRUE(back);
	// The named tree was written as a list entry, so it is compared with the child "Model" and not
	// with the top level.
	EXPECT_TRUE(*back->subProperties("Model") == p);
	EXPECT_TRUE(capture->contains("Loading from File", Log::Debug));

	const std::string missing = m_folder.file("missing.yaml");
	EXPECT_EQ(Yaml::createFromFile(missing), nullptr);
	EXPECT_TRUE(capture->contains("Couldn't open file " + missing + "\n", Log::Error));
	EXPECT_EQ(Yaml::createFromResourceOrFile(missing), nullptr); // absolute: a file only
	// saveToFile doesn't create missing folders; it reports the failure through its result.
	EXPECT_FALSE(Yaml::saveToFile(p, m_folder.file("no/such/dir.yaml")));

	// Sequence, pipeline and model files alike: a FIFO is not waited on, a folder is not a file.
	const std::string fifo = m_folder.file("pipe.yaml");
	// Opening a FIFO for reading normally blocks until something opens it for writing. Nothing
	// does here, so code that opened the path without looking at its type would hang the test.
	ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
	const std::string folder = m_folder.file("folder.yaml");
	Filesystem::createDirectories(folder);
	for (const auto& [path, reason] : {std::make_pair(fifo, "it is a FIFO, not a regular file"), std::make_pair(folder, "it is a folder")})
	{
		EXPECT_EQ(Yaml::createFromResourceOrFile(path), nullptr);
		EXPECT_TRUE(capture->contains("Couldn't open file " + path + ": " + reason + "\n", Log::Error)) << path;
	}
}

TEST_F(PropertiesYAMLFiles, Resources)
{
	// Resources are found through the added repositories, so this has to come before the first
	// lookup.
	Resource::addRepository(&m_repository);
	Log::ScopedCapture capture;
	auto good = Yaml::createFromResource("cfg/good.yaml");
	ASSERT_TRUE(good);
	EXPECT_EQ(good->name(), "Algo");
	EXPECT_TRUE(capture->contains("Loading from Resource", Log::Debug));

	capture->clear();
	// The second argument turns the message off: the result is null as below, but the log stays
	// empty.
	EXPECT_EQ(Yaml::createFromResource("cfg/none.yaml", true), nullptr);
	EXPECT_TRUE(capture->entries().empty());
	EXPECT_EQ(Yaml::createFromResource("cfg/none.yaml"), nullptr);
	EXPECT_TRUE(capture->contains("Couldn't open file Resource cfg/none.yaml\n", Log::Error));

	// A relative resource that does not parse is then tried as a file of the working directory.
	const auto previous = std::filesystem::current_path();
	std::filesystem::current_path(m_folder.path().str());
	ASSERT_TRUE(Filesystem::createDirectories(m_folder.file("cfg")));
	// The file has the same relative name as the broken resource but content that parses; the key
	// fromFile tells which of the two was read.
	ASSERT_TRUE(Filesystem::File::writeText(m_folder.file("cfg/bad.yaml"), "fromFile: 1\n"));
	auto fallback = Yaml::createFromResourceOrFile("cfg/bad.yaml");
	// The folder holds no file of this name, so only the resource can answer.
	auto relativeResource = Yaml::createFromResourceOrFile("cfg/good.yaml");
	// The working directory belongs to the whole process. It is put back before the two results
	// are checked, so a failed check of them doesn't leave it changed for the tests that follow.
	std::filesystem::current_path(previous);
	ASSERT_TRUE(fallback);
	EXPECT_EQ(fallback->paramText("fromFile"), "1");
	ASSERT_TRUE(relativeResource);
	EXPECT_EQ(relativeResource->name(), "Algo");
}

// Tries thousands of texts in the places where a text can stand, because YAML's rules for bare
// words differ between a value, a list entry and a key, and a rule missed in one place might go
// unnoticed with hand-picked examples.
TEST(PropertiesYAML, AwkwardTextsRoundTripAsParametersListsAndNames)
{
	// Texts built from the pieces that YAML gives a meaning: indicators, comment and mapping marks, quotes,
	// blanks at either end, words it reads as null or booleans, and numbers.
	const std::vector<std::string> pieces = {"?", ":", "#", "-", "'", "\"", " ", "  ", "null", "true", "No", "~", "1", "-2.5", "0x1F",
	                                         "1e3", ".inf", ",", "[", "]", "{", "}", "!", "&", "*", "|", ">", "%", "@", "`", "a", "b c",
	                                         "what", "\\", "\t", "=", "<<", ".", "---", "...", "\xc3\xa9", "\xe2\x80\xa8", "/"};
	// The seed is fixed, and the C++ standard defines the sequence of std::mt19937, so the same
	// texts are tried in each run and a failure can be repeated.
	std::mt19937 random(7);
	std::vector<std::string> texts = pieces;
	texts.push_back("what?");
	for (int i = 0; i < 3000; ++i)
	{
		// Joins one to four pieces, as random() % 4 gives 0 to 3. The pieces alone are already in
		// the list, so they are tried as well.
		std::string t;
		for (int n = 1 + int(random() % 4); n > 0; --n)
			t += pieces[random() % pieces.size()];
		texts.push_back(t);
	}
	for (const std::string& text : texts)
	{
		SCOPED_TRACE("text [" + text + "]");
		Properties p;
		p.setParam("value", text);
		p.setParam("list", std::vector<std::string>{text, "b"});
		p.setParam("alone", std::vector<std::string>{text});
		// The text itself serves as a key. No piece contains a v or an s, and none starts with an
		// l, so the text can't equal value, list or alone and overwrite one of them.
		p.setParam(text, std::string("keyed"));
		p.addSubProperties(text)->setParam("k", 1);
		// This child is empty and is written as a bare name, while the one before heads a map, so
		// a name is tried in both places.
		p.addSubProperties(text + "x");
		const std::string written = Yaml::saveToString(p);
		Log::ScopedCapture log;
		auto back = Yaml::createFromString(written);
		ASSERT_TRUE(back) << written;
		EXPECT_EQ(back->paramText("value"), text) << written;
		EXPECT_EQ(listParam(*back, "list"), (std::vector<std::string>{text, "b"})) << written;
		EXPECT_EQ(listParam(*back, "alone"), (std::vector<std::string>{text})) << written;
		EXPECT_EQ(back->paramText(text), "keyed") << written;
		EXPECT_EQ(childNames(*back), (std::vector<std::string>{text, text + "x"})) << written;
	}
	// A list of texts that all look like numbers stays a list of texts.
	Properties digits;
	digits.setParam("d", std::vector<std::string>{"1", "-2.5"});
	// Without the quotes, the list would read back as numbers of type Vector.
	EXPECT_EQ(Yaml::saveToString(digits), "d: [\"1\", \"-2.5\"]\n");
	auto digitsBack = Yaml::createFromString(Yaml::saveToString(digits));
	ASSERT_TRUE(digitsBack);
	EXPECT_EQ(digitsBack->paramType("d"), PropertiesDetail::StringList);
	EXPECT_EQ(listParam(*digitsBack, "d"), (std::vector<std::string>{"1", "-2.5"}));

	// YAML reads keys of at most 1024 characters: a longer name is still written, but reported.
	Properties longName;
	// Each of the 700 quotes is escaped to two characters, and the enclosing pair adds two more: 2
	// * 700 + 2 = 1402, beyond the 1024 that can be read back. What counts is the written length,
	// not that of the name.
	longName.setParam(std::string(700, '"'), 1);
	{
		Log::ScopedCapture log;
		Yaml::saveToString(longName);
		EXPECT_TRUE(log->contains("too long for a YAML key (1402 characters written, at most 1024 read back)", Log::Error));
	}

	// Words of one list entry stay separate numbers.
	auto numbers = Yaml::createFromString("v: [1 2, 3]\nw: [\"1 2\"]\n");
	ASSERT_TRUE(numbers);
	// An unquoted entry with a blank counts as two numbers, so [1 2, 3] gives three values.
	EXPECT_EQ(numbers->getParam<std::vector<double>>("v"), (std::vector<double>{1, 2, 3}));
	// The quotes make this entry a text, which is kept whole.
	EXPECT_EQ(listParam(*numbers, "w"), std::vector<std::string>{"1 2"});
}

namespace
{
	/// "k: [1, 1, ...]" with n entries: a map, its key and the list make three nodes more.
	std::string numberList(size_t n)
	{
		std::string text = "k: [";
		for (size_t i = 0; i < n; ++i)
			text += i ? ", 1" : "1";
		return text + "]\n";
	}

	/// "k: " and `levels` lists within each other: with the map, one level more.
	std::string nestedLists(size_t levels)
	{
		return "k: " + std::string(levels, '[') + "1" + std::string(levels, ']') + "\n";
	}

	/// Five levels of maps and lists, each naming the one before six times: 279 bytes, written out 1.5 MB.
	const char* const aliasedBeyondWrittenBound = "a: &a {a0: vvvvvv, a1: vvvvvv, a2: vvvvvv, a3: vvvvvv}\n"
	                                              "b: &b [*a, *a, *a, *a, *a, *a]\n"
	                                              "c: &c {c0: *b, c1: *b, c2: *b, c3: *b, c4: *b, c5: *b}\n"
	                                              "d: &d [*c, *c, *c, *c, *c, *c]\n"
	                                              "e: &e {e0: *d, e1: *d, e2: *d, e3: *d, e4: *d, e5: *d}\n"
	                                              "f: {f0: *e, f1: *e, f2: *e, f3: *e, f4: *e, f5: *e}\n";

	/// `count` maps nested `depth` deep in flow layout: a few bytes a level, written a line indented by level.
	std::string terseNestedMaps(int count, int depth)
	{
		// A level costs five bytes here, "{a: " and its closing brace. Written as blocks, it takes
		// a line whose indent grows with the depth, so the written size grows roughly with the
		// square of the depth.
		std::string text;
		for (int i = 0; i < count; ++i)
		{
			text += "k" + std::to_string(i) + ": ";
			for (int level = 0; level < depth; ++level)
				text += "{a: ";
			text += "1" + std::string(size_t(depth), '}') + "\n";
		}
		return text;
	}
} // namespace

// A short text can stand for a huge tree, through aliases or terse nesting, so several bounds
// apply: text length, nodes, depth, alias expansion and the size when written out. Each refusal
// has to name its own bound, so that a user knows what to cut down.
TEST(PropertiesYAML, RefusesConfigurationsBeyondItsLimitsAndSaysWhichBound)
{
	namespace Limits = Yaml::Limits;
	// One text of 1000 bytes used 5000 times: about 21 KB of source that stand for 5,000,000 bytes
	// of values. The nodes stay few, so it is the bound on bytes that has to catch it.
	std::string wide = "a: &a \"" + std::string(1000, 'w') + "\"\nb: [*a";
	for (int i = 1; i < 5000; ++i)
		wide += ", *a";
	wide += "]\n";
	const std::string nodes = "more than " + std::to_string(Limits::MaxNodes) + " YAML nodes";
	const std::string writtenBeyond = "Written out, the configuration would take more than " + std::to_string(Limits::MaxTextBytes) +
	                                  " bytes, the most a configuration may have (an alias counts as all it stands for)";
	const std::string aliasNodes = "The configuration's aliases expand to more than " + std::to_string(Limits::MaxAliasNodes) +
	                               " YAML nodes, the most a configuration may have";
	const std::string wideBytes = "more than " + std::to_string(Limits::MaxScalarBytes) + " bytes of keys and values";
	// The rows for nodes, depth and length go one beyond their limit. numberList(n) makes n + 3
	// nodes, so MaxNodes - 2 gives MaxNodes + 1. nestedLists counts the map as a level, so
	// MaxDepth lists are one too many. The long text has six bytes around its x's, so MaxTextBytes
	// - 5 of them give MaxTextBytes + 1.
	const struct
	{
		const char* what;
		std::string text;
		std::string message;
	} rows[] = {
	    // Aliases are counted as the parser meets them, before any tree is built.
	    {"alias bomb", aliasBomb(), aliasNodes + " (line 4, column 36)"},
	    {"a long text used many times", wide,
	     "The configuration's aliases expand to more than " + std::to_string(Limits::MaxAliasBytes) +
	         " bytes of keys and values, the most a configuration may have (line 2, column "},
	    {"aliases written out beyond the bound", aliasedBeyondWrittenBound, aliasNodes},
	    {"an alias inside its own anchor", "a: &a [1, *a]\n", "deeper than " + std::to_string(Limits::MaxDepth) + " levels"},
	    {"lists too deep", nestedLists(Limits::MaxDepth), "deeper than " + std::to_string(Limits::MaxDepth) + " levels"},
	    {"too many nodes", numberList(Limits::MaxNodes - 2), nodes + ", the most a configuration may have"},
	    {"too long a text", "k: \"" + std::string(Limits::MaxTextBytes - 5, 'x') + "\"\n",
	     "The configuration text is " + std::to_string(Limits::MaxTextBytes + 1) + " bytes long, more than the " +
	         std::to_string(Limits::MaxTextBytes) + " bytes a configuration may have"},
	    // What reads must write to a text that reads back.
	    {"a terse layout written out beyond the bound", terseNestedMaps(400, 40), writtenBeyond},
	    // A block is written as a list entry, two levels a block.
	    {"blocks written deeper than the bound", terseNestedMaps(1, 64),
	     "Written out, the configuration would not read back: The configuration nests lists and maps deeper than " +
	         std::to_string(Limits::MaxDepth) + " levels"},
	};
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row.what);
		Log::ScopedCapture capture;
		EXPECT_EQ(Yaml::createFromString(row.text), nullptr);
		ASSERT_EQ(capture->entries().size(), 1u);
		EXPECT_EQ(capture->entries()[0].level, Log::Error);
		// The message is searched for as a part, since some rows leave out the words before it or
		// the position after it.
		EXPECT_NE(capture->entries()[0].message.find(row.message), std::string::npos) << capture->entries()[0].message;
	}

	// A node graph made elsewhere, whose aliases are no longer told apart, is held to the other bounds, an alias
	// counting as all it stands for.
	for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
	         {aliasBomb(), "The configuration holds " + nodes}, {wide, wideBytes}, {aliasedBeyondWrittenBound, writtenBeyond}})
	{
		// The same three texts are refused above for their aliases. Read by YAML::Load first, they
		// run into the bounds on nodes, on bytes of keys and values, and on the written size
		// instead.
		Log::ScopedCapture capture;
		EXPECT_EQ(Yaml::createFromNode(YAML::Load(text)), nullptr);
		EXPECT_TRUE(capture->contains(message, Log::Error)) << message;
	}

	// Up to each bound, everything is read.
	auto atBound = Yaml::createFromString(numberList(Limits::MaxNodes - 3));
	ASSERT_TRUE(atBound);
	// With the map, the key and the list, this makes exactly MaxNodes nodes. n one-digit numbers
	// with n - 1 blanks between them give a text of 2n - 1 characters.
	EXPECT_EQ(atBound->paramText("k").size(), 2 * (Limits::MaxNodes - 3) - 1);
	// One list fewer than in the refused row: together with the map, this is exactly MaxDepth
	// levels.
	auto deepest = Yaml::createFromString(nestedLists(Limits::MaxDepth - 1));
	ASSERT_TRUE(deepest);
	EXPECT_EQ(deepest->paramText("k"), std::string(Limits::MaxDepth - 1, '[') + "1" + std::string(Limits::MaxDepth - 1, ']'));
	auto longest = Yaml::createFromString("k: \"" + std::string(Limits::MaxTextBytes - 6, 'x') + "\"\n");
	ASSERT_TRUE(longest);
	EXPECT_EQ(longest->paramText("k").size(), Limits::MaxTextBytes - 6);
	auto fewAliases = Yaml::createFromString("a: &a [1, 2]\nb: *a\nc: [*a, *a]\n");
	ASSERT_TRUE(fewAliases);
	EXPECT_EQ(fewAliases->paramText("b"), "1 2");
	EXPECT_EQ(fewAliases->paramText("c"), "[[1, 2], [1, 2]]");
	// Aliases and a terse layout that stay within the bound when written out read, and what they write reads back.
	const std::string aliases = aliasedBeyondWrittenBound;
	// Cutting before "e:" leaves the lines a to d, with two levels of sixfold use fewer than the
	// refused text. A single chain of 63 maps reads, while the one of 64 is refused above.
	for (const std::string& text : {aliases.substr(0, aliases.find("e:")), terseNestedMaps(200, 40), terseNestedMaps(1, 63)})
	{
		const auto read = Yaml::createFromString(text);
		ASSERT_TRUE(read);
		const std::string written = Yaml::saveToString(*read);
		// Growth of more than ten times shows that these texts really do expand when written, so
		// that staying within the bound below means something.
		EXPECT_GT(written.size(), 10 * text.size());
		EXPECT_LE(written.size(), Limits::MaxTextBytes);
		EXPECT_TRUE(Yaml::createFromString(written));
	}
}

TEST_F(PropertiesYAMLFiles, RefusesAFileBeyondTheSizeBoundWithoutReadingIt)
{
	const std::string path = m_folder.file("big.yaml");
	// Four characters before the x's and two after them make the file MaxTextBytes + 6 bytes long,
	// the size that the message must give.
	ASSERT_TRUE(Filesystem::File::writeText(path, "k: \"" + std::string(Yaml::Limits::MaxTextBytes, 'x') + "\"\n"));
	Log::ScopedCapture capture;
	EXPECT_EQ(Yaml::createFromFile(path), nullptr);
	// The combined lookup must refuse the file as well, and not just the direct one.
	EXPECT_EQ(Yaml::createFromResourceOrFile(path), nullptr);
	EXPECT_TRUE(capture->contains("The configuration file " + path + " is " + std::to_string(Yaml::Limits::MaxTextBytes + 6) +
	                                  " bytes long, more than the " + std::to_string(Yaml::Limits::MaxTextBytes) +
	                                  " bytes a configuration may have",
	                              Log::Error));
}
