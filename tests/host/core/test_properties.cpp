/*
 * Checks a tree of named parameters from typed reads and writes up to XML files on disk. Values go
 * in through setParam, are held as text with a type code, and are parsed again by param or
 * getParam, so the typed tests compare the stored text as well as the value read back. Later tests
 * cover lists, defaults, attributes, labels, child order, copying and comparison, then the XML
 * reader and writer with intact, damaged and unreachable input. Tests that feed broken input on
 * purpose silence the console and look at a log capture instead. File tests write to a folder
 * named after the process id and delete it at the end.
 */
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/files/PropertiesFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// GCC 12 wrongly reports the optional copies of the round-trip helper as maybe uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

using namespace Quorvane;
namespace PD = Quorvane::PropertiesDetail;

namespace
{
	/// Writes a value, checks its stored text and type code, and reads it back into a different start value.
	template <typename T> void expectRoundTrip(const T& value, const std::string& text, int type, const T& other)
	{
		Properties p;
		p.setParam("k", value);
		EXPECT_EQ(p.paramText("k"), text);
		EXPECT_EQ(p.paramType("k"), type);
		// The start value has to differ from the written one: a read that reports true but assigns
		// nothing would otherwise pass.
		T back = other;
		ASSERT_TRUE(p.param("k", back));
		EXPECT_TRUE(back == value) << "reading back \"" << text << '"';
		// The other value serves as the fallback here, so a failed read returns it and breaks the
		// comparison.
		EXPECT_TRUE(p.getParam<T>("k", other) == value);
	}

	/// Reads a hand-written text.
	template <typename T> void expectReads(const std::string& text, const T& expected)
	{
		Properties p;
		// The text is stored as a plain string parameter, so whether it can be read depends on the
		// requested type T and not on the stored type code.
		p.setParam("k", text);
		T out{};
		ASSERT_TRUE(p.param("k", out)) << '"' << text << '"';
		EXPECT_TRUE(out == expected) << '"' << text << "\" read as " << ParamTraits<T>::toText(out);
	}

	/// An unreadable text reports false and leaves the output exactly as it was; getParam falls back.
	template <typename T> void expectRejected(const std::string& text, const T& sentinel)
	{
		Properties p;
		p.setParam("k", text);
		T out = sentinel;
		EXPECT_FALSE(p.param("k", out)) << '"' << text << '"';
		EXPECT_TRUE(out == sentinel) << '"' << text << "\" changed the output";
		EXPECT_TRUE(p.getParam<T>("k", sentinel) == sentinel);
	}

	/// Keeps error messages of deliberately broken input off the console.
	struct QuietConsole
	{
		// One level above Error puts even errors below the console threshold. Log captures still
		// receive them, which the tests on broken input rely on.
		QuietConsole() { Log::setConsoleLevel(Log::Error + 1); }
		// The level afterwards is Warning, whatever it was before the guard was created.
		~QuietConsole() { Log::setConsoleLevel(Log::Warning); }
	};

	std::string tempPath(const std::string& leaf)
	{
		// The process id keeps test runs that happen at the same time out of each other's folder.
		const auto dir = std::filesystem::temp_directory_path() / ("qv_props_" + std::to_string(::getpid()));
		// An existing folder is no error here, so a test can ask for several paths in turn.
		std::filesystem::create_directories(dir);
		return (dir / leaf).string();
	}
} // namespace

TEST(PropertiesTypedValues, WriteTextTypeAndRoundTrip)
{
	using Eigen::Vector2d, Eigen::Vector2f, Eigen::Vector2i, Eigen::Vector3d, Eigen::Vector3f, Eigen::Vector3i, Eigen::Vector4d;
	Eigen::Matrix4d m;
	// Eigen's comma initialiser fills row by row, so the stored text lists the numbers in the
	// order typed here.
	m << 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16.5;

	expectRoundTrip(true, "true", PD::Bool, false);
	expectRoundTrip(false, "false", PD::Bool, true);
	expectRoundTrip(-42, "-42", PD::Int, 0);
	// The limits of the integer types catch a detour through a narrower type or through double.
	expectRoundTrip(std::numeric_limits<int>::min(), "-2147483648", PD::Int, 0);
	// 4000000000 is above the largest int, 2147483647, so it must be formatted as unsigned
	// although its type code is the same Int as for signed values.
	expectRoundTrip(4000000000u, "4000000000", PD::Int, 0u);
	expectRoundTrip(std::numeric_limits<int64_t>::min(), "-9223372036854775808", PD::Int64, int64_t{0});
	expectRoundTrip(std::numeric_limits<uint64_t>::max(), "18446744073709551615", PD::Int64, uint64_t{0});
	// The text is the short decimal that reads back to the same float. Widening 0.1f to double
	// before formatting would give 0.10000000149011612 instead.
	expectRoundTrip(0.1f, "0.1", PD::Float, 0.f);
	expectRoundTrip(1.0, "1", PD::Double, 0.0);
	expectRoundTrip(0.1, "0.1", PD::Double, 0.0);
	expectRoundTrip(-2.5, "-2.5", PD::Double, 0.0);
	// One third has no finite decimal form; these sixteen digits are enough to get the identical
	// double back.
	expectRoundTrip(1.0 / 3.0, "0.3333333333333333", PD::Double, 0.0);
	expectRoundTrip(1e-300, "1e-300", PD::Double, 0.0);
	expectRoundTrip(5e-324, "5e-324", PD::Double, 0.0); // smallest subnormal survives
	expectRoundTrip(std::numeric_limits<double>::infinity(), "inf", PD::Double, 0.0);
	expectRoundTrip(std::string("hello world"), "hello world", PD::String, std::string("x"));
	expectRoundTrip(std::string(), "", PD::String, std::string("x"));
	expectRoundTrip(std::vector<int>{1, -2, 3}, "1 -2 3", PD::Vector, std::vector<int>{9});
	// This number is 2^53 + 1, which a double cannot hold: parsing list entries as double would
	// return 9007199254740992.
	expectRoundTrip(std::vector<int64_t>{9007199254740993LL}, "9007199254740993", PD::Vector, std::vector<int64_t>{});
	expectRoundTrip(std::vector<float>{0.5f, 0.1f}, "0.5 0.1", PD::Vector, std::vector<float>{});
	expectRoundTrip(std::vector<double>{1.0, 0.25}, "1 0.25", PD::Vector, std::vector<double>{});
	// An empty number list is stored as empty text, an empty point list further down as "[]". Both
	// must clear the non-empty start value when read.
	expectRoundTrip(std::vector<double>{}, "", PD::Vector, std::vector<double>{7.0});
	expectRoundTrip(std::vector<Vector3d>{{1, 2, 3}, {4.5, 5, 0.1}}, "[[1, 2, 3], [4.5, 5, 0.1]]", PD::Vector, std::vector<Vector3d>{});
	expectRoundTrip(std::vector<Vector3f>{{0.1f, 2, 3}}, "[[0.1, 2, 3]]", PD::Vector, std::vector<Vector3f>{});
	expectRoundTrip(std::vector<Vector3d>{}, "[]", PD::Vector, std::vector<Vector3d>{Vector3d::Ones()});
	// eval() turns the Zero() expression into a plain vector; without it the two arguments would
	// deduce different types for T and the call would not compile.
	expectRoundTrip(Vector2i(1, -2), "1 -2", PD::Vector, Vector2i::Zero().eval());
	expectRoundTrip(Vector2f(0.1f, 2.5f), "0.1 2.5", PD::Vector, Vector2f::Zero().eval());
	expectRoundTrip(Vector2d(0.1, -1), "0.1 -1", PD::Vector, Vector2d::Zero().eval());
	expectRoundTrip(Vector3i(7, 8, 9), "7 8 9", PD::Vector, Vector3i::Zero().eval());
	expectRoundTrip(Vector3f(1, 0.1f, 3), "1 0.1 3", PD::Vector, Vector3f::Zero().eval());
	expectRoundTrip(Vector3d(1, 2, 0.3), "1 2 0.3", PD::Vector, Vector3d::Zero().eval());
	expectRoundTrip(Vector4d(1, 2, 3, 4), "1 2 3 4", PD::Vector, Vector4d::Zero().eval());
	expectRoundTrip(m, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16.5", PD::Vector, Eigen::Matrix4d::Zero().eval());
	expectRoundTrip(std::optional<int>(5), "5", PD::Int, std::optional<int>());
	// An empty optional keeps the type code of its value type and is stored as empty text. Reading
	// that back must reset the start value 3.
	expectRoundTrip(std::optional<int>(), "", PD::Int, std::optional<int>(3));
	expectRoundTrip(std::optional<double>(0.1), "0.1", PD::Double, std::optional<double>());
	expectRoundTrip(std::optional<std::string>("a b"), "a b", PD::String, std::optional<std::string>());
	expectRoundTrip(std::optional<Vector2d>(Vector2d(1.5, 2)), "1.5 2", PD::Vector, std::optional<Vector2d>());
	expectRoundTrip(std::optional<Vector2d>(), "", PD::Vector, std::optional<Vector2d>(Vector2d::Ones()));
}

TEST(PropertiesTypedValues, MatrixTextIsRowMajor)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Zero();
	m(0, 3) = 5; // a translation entry: fourth number of the first row
	Properties p;
	p.setParam("m", m);
	// Eigen keeps a Matrix4d column by column by default, so writing its memory in sequence would
	// put entry (0, 3) at index 0 + 4 * 3 = 12 instead of index 3.
	EXPECT_EQ(p.paramText("m"), "0 0 0 5 0 0 0 0 0 0 0 0 0 0 0 0");
}

TEST(PropertiesTypedValues, AcceptedHandWrittenForms)
{
	using Eigen::Vector2i, Eigen::Vector3d, Eigen::Vector3i;
	expectReads<bool>("TRUE", true);
	expectReads<bool>(" yes ", true);
	expectReads<bool>("on", true);
	expectReads<bool>("1", true);
	expectReads<bool>("off", false);
	expectReads<bool>("No", false);
	expectReads<int>(" 7 ", 7);
	expectReads<int>("+7", 7);
	// An unsigned char is read as a number up to 255 and not as a single character.
	expectReads<unsigned char>("255", 255);
	expectReads<double>("1e3", 1000.0);
	expectReads<double>("+.5", 0.5);
	expectReads<double>("-0.25", -0.25);
	// 3.4e38 lies just under the largest float, about 3.4028e38. The next test refuses 1e39, which
	// lies above it.
	expectReads<float>("3.4e38", 3.4e38f);
	expectReads<std::vector<double>>("[1, 2, 3]", {1, 2, 3});
	expectReads<std::vector<double>>("1,2,3", {1, 2, 3});
	// A flat number list ignores the grouping, so unequal groups are fine here. Lists of points,
	// in contrast, take the inner brackets as point borders.
	expectReads<std::vector<double>>("[[1, 2], [3]]", {1, 2, 3});
	expectReads<std::vector<int>>("[4,\t5]", {4, 5});
	expectReads<std::vector<int>>("2.0 1e3", {2, 1000}); // integral decimals count as integers
	// Entries of 64-bit lists have to be read as integers first: as a double this value would
	// round up to 2^64, which no longer fits.
	expectReads<std::vector<uint64_t>>("18446744073709551615", {std::numeric_limits<uint64_t>::max()});
	expectReads<Vector3d>("1,2,3", Vector3d(1, 2, 3));
	expectReads<Vector3d>("[1 2 3]", Vector3d(1, 2, 3));
	expectReads<Vector2i>("2.0 -3", Vector2i(2, -3));
	// Without brackets the numbers are taken in threes, so six of them make two points. A count
	// that is no multiple of three, such as four, is refused.
	expectReads<std::vector<Vector3d>>("1 2 3 4 5 6", {Vector3d(1, 2, 3), Vector3d(4, 5, 6)});
	expectReads<std::vector<Vector3i>>("[[1, 2, 3]]", {Vector3i(1, 2, 3)});
	expectReads<std::vector<Vector3d>>("[[1, 2, 3], [4, 5, 6]]", {Vector3d(1, 2, 3), Vector3d(4, 5, 6)});
	expectReads<std::vector<Vector3d>>("[[1 2 3],[4 5 6]]", {Vector3d(1, 2, 3), Vector3d(4, 5, 6)});
	expectReads<std::vector<Vector3d>>("[]", {});
	// For an optional, empty text is a valid way to say "no value", whereas a plain int refuses
	// the same text.
	expectReads<std::optional<int>>("", std::nullopt);
	expectReads<std::optional<int>>(" 12 ", 12);
}

TEST(PropertiesTypedValues, UnreadableTextsLeaveOutputUntouched)
{
	using Eigen::Vector2i, Eigen::Vector3d, Eigen::Vector3i;
	// "1" counts as true, but other numbers such as "2" do not, and neither does a word that
	// merely starts with "true".
	for (const char* t : {"maybe", "", "2", "truex"})
		expectRejected<bool>(t, true);
	// The whole text must be one decimal integer in range: 2147483648 and -2147483649 lie one step
	// outside int, and "0x10" shows that hexadecimal is not accepted.
	for (const char* t : {"1.5", "abc", "12abc", "", "0x10", "1 2", "2147483648", "-2147483649", "99999999999999999999"})
		expectRejected<int>(t, 77);
	// Even "-0" is refused: for unsigned types the minus sign itself is an error, whatever the
	// value. 4294967296 is 2^32, one above the largest unsigned.
	for (const char* t : {"-1", "4294967296", " -0"})
		expectRejected<unsigned>(t, 77u);
	// One step beyond each end of the range -128 to 127. A plain cast would wrap 128 to -128 and
	// hide the error.
	for (const char* t : {"128", "-129"})
		expectRejected<int8_t>(t, int8_t{5});
	for (const char* t : {"256", "-1"})
		expectRejected<uint8_t>(t, uint8_t{5});
	for (const char* t : {"9223372036854775808", "-9223372036854775809"})
		expectRejected<int64_t>(t, int64_t{5});
	for (const char* t : {"18446744073709551616", "-1"})
		expectRejected<uint64_t>(t, uint64_t{5});
	// 1e39 is a valid double but too large for a float, so it is refused rather than read as
	// infinity. The comma is no decimal separator.
	for (const char* t : {"abc", "1e39", "-1e39", "1,5"})
		expectRejected<float>(t, 2.5f);
	// 1e400 is too large and 1e-400 too small for a double. The small one is refused, not rounded
	// to 0, while the subnormal 5e-324 above is still accepted.
	for (const char* t : {"", "abc", "1.0.0", "1e400", "1e-400", "1,5", "+-1", "--1", "1 2"})
		expectRejected<double>(t, 2.5);
	// One bad entry refuses the whole list, and the readable 1 before it must not reach the
	// output. This calls for parsing into a temporary list and assigning at the end.
	for (const char* t : {"1 2.5", "1 x", "1 3000000000", "1 1e20", "nan"})
		expectRejected<std::vector<int>>(t, std::vector<int>{42});
	expectRejected<std::vector<double>>("1 2 x", std::vector<double>{42});
	// Fixed-size vectors need exactly their number of entries: two are too few for a Vector3d, and
	// a fourth is an error, not ignored.
	for (const char* t : {"1 2", "1 2 3 4", "a b c", ""})
		expectRejected<Vector3d>(t, Vector3d(9, 9, 9));
	for (const char* t : {"1 2.5", "1e20 1", "1"})
		expectRejected<Vector2i>(t, Vector2i(9, 9));
	// Fifteen numbers, one short of the sixteen a 4x4 matrix needs.
	expectRejected<Eigen::Matrix4d>("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15", Eigen::Matrix4d::Identity().eval());
	expectRejected<std::vector<Vector3d>>("1 2 3 4", std::vector<Vector3d>{Vector3d::Ones()});
	expectRejected<std::vector<Vector3i>>("[[1, 2, 3.5]]", std::vector<Vector3i>{Vector3i::Ones()});
	// Nested lists are read point by point: six numbers in groups of other sizes are no two points.
	for (const char* t : {"[[1, 2], [3, 4, 5, 6]]", "[[1, 2, 3], 4, 5, 6]", "[[1, 2, 3], [4, 5, 6]", "[[1, 2, 3]], [4, 5, 6]]", "[[]]"})
		expectRejected<std::vector<Vector3d>>(t, std::vector<Vector3d>{Vector3d::Ones()});
	// Unreadable text keeps the old content of an optional; a reset takes empty text.
	expectRejected<std::optional<int>>("x", std::optional<int>(9));
	expectRejected<std::optional<Eigen::Vector2d>>("1", std::optional<Eigen::Vector2d>(Eigen::Vector2d(3, 4)));

	Properties p;
	int absent = 3;
	EXPECT_FALSE(p.param("missing", absent));
	EXPECT_EQ(absent, 3);
	EXPECT_EQ(p.getParam<int>("missing", 7), 7);
	// An absent name gives empty text just like a stored empty string. The type code tells them
	// apart: Unknown here, String there.
	EXPECT_EQ(p.paramText("missing"), "");
	EXPECT_EQ(p.paramType("missing"), PD::Unknown);
}

TEST(PropertiesTypedValues, OptionalResetsOnEmptyText)
{
	Properties p;
	// This is stored with the type code String, yet it reads as an empty optional<double>: the
	// text decides, not the stored type.
	p.setParam("k", std::string());
	std::optional<double> v = 4.0;
	ASSERT_TRUE(p.param("k", v));
	EXPECT_FALSE(v.has_value());
}

TEST(PropertiesTypedValues, EnumerationsAreStoredAsNumbers)
{
	enum class Mode : int8_t
	{
		A = 1,
		B = 7
	};
	Properties p;
	p.setParam("mode", Mode::B);
	// int8_t is a character type in C++, so streaming the underlying value directly would write
	// the byte 7 instead of the digit "7".
	EXPECT_EQ(p.paramText("mode"), "7");
	EXPECT_EQ(p.paramType("mode"), PD::EnumNumber);
	Mode m = Mode::A;
	ASSERT_TRUE(p.param("mode", m));
	EXPECT_EQ(m, Mode::B);
	p.setParam("mode", "300"); // does not fit the underlying type
	// Casting 300 to int8_t without a check would give 300 - 256 = 44, a value that is no Mode.
	// The range has to be checked before the cast, and m keeps its old value.
	EXPECT_FALSE(p.param("mode", m));
	EXPECT_EQ(m, Mode::B);
}

TEST(PropertiesStringLists, ListParamsKeepTheirEntries)
{
	Properties p;
	const std::vector<std::string> items{"a b", "", "c"};
	p.setParam("list", items, std::vector<std::string>{"x", "y"});
	EXPECT_EQ(p.paramType("list"), PD::StringList);
	EXPECT_TRUE(p.paramEntry("list")->isList());
	// The joined text has two blanks around the empty entry. It cannot be split back into three
	// entries, which is why the entries are held separately as well.
	EXPECT_EQ(p.paramText("list"), "a b  c");
	// The default of a list is handed out as joined text, without its entries.
	EXPECT_EQ(p.paramDefault("list"), std::optional<std::string>("x y"));
	std::vector<std::string> back{"old"};
	ASSERT_TRUE(p.param("list", back));
	EXPECT_EQ(back, items);
	std::optional<std::vector<std::string>> opt;
	ASSERT_TRUE(p.param("list", opt));
	EXPECT_EQ(opt, items);

	// Scalars read as lists of one entry (none when empty).
	p.setParam("one", "single value");
	p.setParam("none", "");
	EXPECT_EQ(p.getParam<std::vector<std::string>>("one"), std::vector<std::string>{"single value"});
	// The parameter exists, so its empty text counts as a list without entries and the fallback is
	// not used.
	EXPECT_TRUE(p.getParam<std::vector<std::string>>("none", {"fallback"}).empty());
	std::vector<std::string> untouched{"u"};
	EXPECT_FALSE(p.param("missing", untouched));
	EXPECT_EQ(untouched, std::vector<std::string>{"u"});

	// Numeric lists stored as text entries read through the joined text.
	p.setParam("nums", std::vector<std::string>{"1", "2", "3"});
	EXPECT_EQ(p.getParam<std::vector<int>>("nums"), (std::vector<int>{1, 2, 3}));

	// Changing between list and scalar type keeps text and entries consistent.
	p.setParamType("one", PD::StringList);
	EXPECT_EQ(p.getParam<std::vector<std::string>>("one"), std::vector<std::string>{"single value"});
	p.setParamType("list", PD::String);
	EXPECT_FALSE(p.paramEntry("list")->isList());
	EXPECT_TRUE(p.paramEntry("list")->items.empty());
	// Turning the list into a scalar drops the entries and keeps the joined text. The borders
	// between entries are lost, so reading it as a list gives one entry, not three.
	EXPECT_EQ(p.getParam<std::vector<std::string>>("list"), std::vector<std::string>{"a b  c"});
}

TEST(PropertiesParams, ByteWiseNameOrder)
{
	Properties p;
	for (const char* n : {"beta", "alpha", "Zeta", "_x", "9", "10", "Alpha"})
		p.setParam(n, 1);
	// Names are compared byte by byte: digits come first, then capitals, the underscore and small
	// letters. "10" stands before "9" because the first bytes decide, and '1' is smaller than '9'.
	EXPECT_EQ(p.paramNames(), (std::vector<std::string>{"10", "9", "Alpha", "Zeta", "_x", "alpha", "beta"}));
	std::vector<std::string> viaMap;
	for (const auto& kv : p.params())
		viaMap.push_back(kv.first);
	EXPECT_EQ(viaMap, p.paramNames());
}

TEST(PropertiesParams, DefaultsAttributesAndOverwrites)
{
	Properties p;
	// The third argument is the default. It is turned into text the same way as the value, so 1.0
	// is reported as "1".
	p.setParam("gain", 0.5, 1.0);
	EXPECT_EQ(p.paramDefault("gain"), std::optional<std::string>("1"));
	p.setParam("name", "v", "d");
	EXPECT_EQ(p.paramDefault("name"), std::optional<std::string>("d"));
	EXPECT_EQ(p.paramDefault("missing"), std::nullopt);

	// The quotes keep "a, b" together as one value; an unquoted comma would start the next
	// attribute.
	p.setParamAttributes("gain", "values: 'a, b', hidden: 1");
	p.setParamAttribute("gain", "hidden", "0"); // replaces in place
	p.setParamAttribute("gain", "extra", "e");  // appends
	using Attrs = std::vector<std::pair<std::string, std::string>>;
	// Attributes keep the order in which they were added: "hidden" stays second after its value is
	// replaced, and "extra" comes last.
	EXPECT_EQ(p.paramAttributes("gain"), (Attrs{{"values", "a, b"}, {"hidden", "0"}, {"extra", "e"}}));

	// A new value keeps type-independent extras (attributes, default) of the existing parameter.
	p.setParam("gain", 2);
	// The type follows the new value: 0.5 was a Double, 2 is an Int.
	EXPECT_EQ(p.paramType("gain"), PD::Int);
	EXPECT_EQ(p.paramAttributes("gain").size(), 3u);
	EXPECT_EQ(p.paramDefault("gain"), std::optional<std::string>("1"));

	// Setters on absent keys create nothing.
	p.setParamAttributes("ghost", "hidden: 1");
	p.setParamAttribute("ghost", "a", "b");
	// This needs a std::string because the function takes an optional text; passing std::nullopt,
	// as further down, removes the default.
	p.setParamDefault("ghost", std::string("x"));
	p.setParamType("ghost", PD::Int);
	EXPECT_FALSE(p.contains("ghost"));
	EXPECT_TRUE(p.paramAttributes("ghost").empty());

	p.setParamDefault("gain", std::nullopt);
	EXPECT_EQ(p.paramDefault("gain"), std::nullopt);
}

TEST(PropertiesParams, LabelsAreForDisplayOnly)
{
	Properties p("block");
	p.setParam("cutoff", 0.02, 0.02);
	p.setParamAttributes("cutoff", "hidden: 0");
	// Copied before a label is set, to serve as the reference for the comparisons and the XML text
	// below.
	const Properties unlabelled = p;

	p.setParamLabel("cutoff", "Blob Intensity Cutoff");
	p.setParamLabel("ghost", "Ghost"); // a label alone makes no parameter
	EXPECT_FALSE(p.contains("ghost"));
	EXPECT_EQ(p.paramLabel("ghost"), "");
	EXPECT_EQ(p.paramLabel("cutoff"), "Blob Intensity Cutoff");
	EXPECT_EQ(unlabelled.paramLabel("cutoff"), "");

	// A new value, a copy, a rename and copyFrom keep it.
	p.setParam("cutoff", 0.5);
	EXPECT_EQ(p.paramLabel("cutoff"), "Blob Intensity Cutoff");
	// Back to the first value, so that the label is the one difference between p and the
	// unlabelled copy when they are compared below.
	p.setParam("cutoff", 0.02);
	// The rename is done on a copy, because p must keep the name "cutoff" for the checks that
	// follow.
	Properties moved(p);
	EXPECT_TRUE(moved.renameParam("cutoff", "threshold"));
	EXPECT_EQ(moved.paramLabel("threshold"), "Blob Intensity Cutoff");
	Properties copied;
	copied.copyFrom(p);
	EXPECT_EQ(copied.paramLabel("cutoff"), "Blob Intensity Cutoff");

	// Comparisons and the file ignore it: the text is the one written without it, and reads back unlabelled.
	EXPECT_TRUE(p == unlabelled);
	EXPECT_TRUE(p.compareWith(unlabelled, Properties::CompareAll));
	const std::string xml = p.toXml();
	EXPECT_EQ(xml, unlabelled.toXml());
	EXPECT_EQ(xml.find("Blob Intensity Cutoff"), std::string::npos);
	const auto loaded = Properties::fromXml(xml);
	ASSERT_TRUE(loaded);
	EXPECT_EQ(loaded->paramLabel("cutoff"), "");
}

TEST(PropertiesParams, AttributeTextParsing)
{
	using Attrs = std::vector<std::pair<std::string, std::string>>;
	// Quotes protect commas and colons, and a missing closing quote lets the value run to the end
	// of the text. Blanks around names and unquoted values are trimmed, pieces that are empty
	// between commas are dropped, and a name without a colon gets an empty value.
	const std::vector<std::pair<std::string, Attrs>> table{
	    {"values: 'a, b', hidden: 1", {{"values", "a, b"}, {"hidden", "1"}}},
	    {"values:'zero,mirror,clamp'", {{"values", "zero,mirror,clamp"}}},
	    {"values: 'ForceCPU, GPUIfGlImage, GPUIfOpenGl, ForceGPU'", {{"values", "ForceCPU, GPUIfGlImage, GPUIfOpenGl, ForceGPU"}}},
	    {"hidden: 0", {{"hidden", "0"}}},
	    {"", {}},
	    {"  ,  ", {}},
	    {"flag", {{"flag", ""}}},
	    {"a: 1, b: 'x:y', c: ''", {{"a", "1"}, {"b", "x:y"}, {"c", ""}}},
	    {"  a :  spaced value , b:2", {{"a", "spaced value"}, {"b", "2"}}},
	    {"a: 'open", {{"a", "open"}}},
	    {"a:", {{"a", ""}}},
	};
	for (const auto& [text, expected] : table)
		EXPECT_EQ(Properties::parseAttributes(text), expected) << '"' << text << '"';
}

TEST(PropertiesParams, RenameAndRemove)
{
	Properties p;
	p.setParam("old", 3, 1);
	p.setParamAttributes("old", "hidden: 1");
	p.setParamType("old", PD::EnumNumber);
	p.setParam("other", "x");
	// This copies the entry itself, not the pointer, since the entry under "old" is gone after the
	// rename.
	const Properties::Param before = *p.paramEntry("old");

	EXPECT_TRUE(p.renameParam("old", "new"));
	EXPECT_FALSE(p.contains("old"));
	ASSERT_TRUE(p.contains("new"));
	EXPECT_EQ(*p.paramEntry("new"), before); // value, type, default and attributes move along

	EXPECT_TRUE(p.renameParam("new", "other")); // replaces the parameter there
	EXPECT_EQ(p.paramNames(), std::vector<std::string>{"other"});
	// The value 3 has come along from "old", and the text "x" that "other" held before is gone.
	EXPECT_EQ(p.getParam<int>("other"), 3);

	// Renaming to the same name succeeds and changes nothing. Code that first erases the target
	// would delete the parameter itself here.
	EXPECT_TRUE(p.renameParam("other", "other"));
	EXPECT_EQ(p.getParam<int>("other"), 3);
	// A rename without a source must fail without creating an empty parameter under the new name.
	EXPECT_FALSE(p.renameParam("missing", "x"));
	EXPECT_FALSE(p.contains("x"));

	EXPECT_TRUE(p.removeParam("other"));
	EXPECT_FALSE(p.removeParam("other"));
	EXPECT_FALSE(p.hasParams());
}

TEST(PropertiesChildren, OrderedDuplicateAndUnnamedChildren)
{
	Properties root("root");
	// The returned pointers must stay valid while more children are added, since the test uses
	// them after the list has grown to four.
	Properties* a1 = root.addSubProperties("a");
	Properties* unnamed = root.addSubProperties("");
	Properties* b = root.addSubProperties("b");
	Properties* a2 = root.addSubProperties("a");
	a1->setParam("i", 1);
	a2->setParam("i", 2);

	EXPECT_EQ(root.numSubProperties(), 4u);
	EXPECT_EQ(root.subProperties(), (std::vector<Properties*>{a1, unnamed, b, a2}));
	// With duplicate names the lookup by name gives the earliest child; subPropertiesAll is needed
	// to reach the later ones.
	EXPECT_EQ(root.subProperties("a"), a1); // first child of that name
	EXPECT_EQ(root.subProperties(""), unnamed);
	EXPECT_EQ(root.subProperties("missing"), nullptr);
	EXPECT_EQ(root.subPropertiesAll("a"), (std::vector<Properties*>{a1, a2}));
	EXPECT_TRUE(root.subPropertiesAll("missing").empty());

	EXPECT_TRUE(root.removeSubProperties(a1));
	// The pointer no longer belongs to the list, so the second call has to find this out by
	// comparing addresses, without following it.
	EXPECT_FALSE(root.removeSubProperties(a1));
	// With the first "a" removed, the lookup by name moves on to the second one.
	EXPECT_EQ(root.subProperties("a"), a2);
	EXPECT_EQ(root.subProperties("a")->getParam<int>("i"), 2);
	// A null child is not added: the result is null and the count stays at the three left after
	// the removal.
	EXPECT_EQ(root.addSubProperties(std::unique_ptr<Properties>()), nullptr);
	EXPECT_EQ(root.numSubProperties(), 3u);

	root.setParam("p", 1);
	root.clear();
	EXPECT_TRUE(root.empty());
	// Clearing drops parameters and children but keeps the name, and empty() does not take the
	// name into account.
	EXPECT_EQ(root.name(), "root");
}

TEST(PropertiesChildren, CopiesAreDeepAndIndependent)
{
	Properties src("src");
	src.setParam("x", 1);
	src.addSubProperties("child")->setParam("y", 2);

	Properties copy(src);
	Properties assigned;
	assigned = src;
	Properties root;
	// Passing a reference stores a copy of the whole tree; the returned pointer leads to that
	// copy, not to src.
	Properties* added = root.addSubProperties(src);
	for (Properties* p : {&copy, &assigned, added})
	{
		EXPECT_TRUE(*p == src);
		// Equal content would also hold if the copies shared their children with src. Different
		// addresses show that they do not.
		EXPECT_NE(p->subProperties("child"), src.subProperties("child"));
	}
	src.subProperties("child")->setParam("y", 3);
	for (Properties* p : {&copy, &assigned, added})
		EXPECT_EQ(p->subProperties("child")->getParam<int>("y"), 2);

	// Self-assignment keeps everything (through a reference, which compilers do not flag as a mistake).
	const Properties& self = assigned;
	// An assignment that clears its target before reading the source would lose the child here.
	assigned = self;
	EXPECT_EQ(assigned.subProperties("child")->getParam<int>("y"), 2);
}

TEST(PropertiesCopy, CopyFromOptions)
{
	Properties src;
	src.setParam("a", 1);
	src.setParam("b", 2);
	src.setParamAttributes("b", "hidden: 1");
	src.addSubProperties("child");

	struct Row
	{
		const char* label;
		int options;
		std::vector<std::string> filter;
		// Expected values after the copy. The check reads with the fallback -1, so a missing
		// parameter shows up as -1.
		int expectA, expectB, expectKeep;
		// The target's own child counts as one; a copy that includes children adds the one from
		// src.
		size_t expectChildren;
	};
	// The target starts with a = 10 and keep = 9, the source has a = 1 and b = 2. An expected 10
	// thus means that the target's value survived. In the filter row "a" is not listed, and "keep"
	// is listed but absent from the source, so both stay as they are.
	const std::vector<Row> table{
	    {"everything", Properties::CopyEverything, {}, 1, 2, 9, 2},
	    {"params only", Properties::CopyParamsOnly, {}, 1, 2, 9, 1},
	    {"keep existing", Properties::CopyKeepExistingParams, {}, 10, 2, 9, 2},
	    {"keep existing, params only", Properties::CopyKeepExistingParams | Properties::CopyParamsOnly, {}, 10, 2, 9, 1},
	    {"filter", Properties::CopyParamsOnly, {"b", "keep"}, 10, 2, 9, 1},
	};
	for (const auto& row : table)
	{
		SCOPED_TRACE(row.label);
		Properties dst;
		dst.setParam("a", 10);
		dst.setParam("keep", 9);
		dst.addSubProperties("own");
		// A null filter stands for all parameters, so rows without a filter must pass null and not
		// a pointer to their empty list.
		dst.copyFrom(src, row.options, row.filter.empty() ? nullptr : &row.filter);
		EXPECT_EQ(dst.getParam<int>("a", -1), row.expectA);
		EXPECT_EQ(dst.getParam<int>("b", -1), row.expectB);
		EXPECT_EQ(dst.getParam<int>("keep", -1), row.expectKeep);
		EXPECT_EQ(dst.numSubProperties(), row.expectChildren);
		EXPECT_EQ(dst.subProperties()[0]->name(), "own"); // copied children are appended
		if (dst.contains("b"))
		{
			// The attribute set on "b" in the source must travel along with its value.
			EXPECT_EQ(dst.paramAttributes("b").size(), 1u);
		}
	}

	Properties self;
	self.setParam("a", 1);
	self.addSubProperties("c");
	// Copying a tree onto itself has to change nothing; appending its own children would leave two
	// here.
	self.copyFrom(self);
	EXPECT_EQ(self.numSubProperties(), 1u);
}

TEST(PropertiesCompare, EachFlagSeesOnlyItsDifference)
{
	// Builds a fresh tree on every call, so a row can alter its own one without touching the
	// reference tree or later rows.
	auto base = []
	{
		Properties p("root");
		p.setParam("x", 1, 0);
		p.setParamAttributes("x", "hidden: 1");
		p.addSubProperties("child")->setParam("c", "v");
		return p;
	};
	struct Row
	{
		const char* label;
		std::function<void(Properties&)> change;
		int detectedBy; ///< flags any of which notices the change
		int needs;      ///< flags that must accompany them (children are compared under the same flags)
	};
	// A missing or renamed parameter is noticed by CompareParamSet and by CompareValues, each on
	// its own. A child's name counts under CompareSubProperties even without CompareName, but a
	// changed value inside a child needs CompareValues as well.
	const std::vector<Row> table{
	    {"name", [](Properties& p) { p.setName("other"); }, Properties::CompareName, 0},
	    {"value", [](Properties& p) { p.setParamText("x", "2", PD::Int); }, Properties::CompareValues, 0},
	    {"type", [](Properties& p) { p.setParamType("x", PD::EnumNumber); }, Properties::CompareTypes, 0},
	    {"attribute", [](Properties& p) { p.setParamAttribute("x", "hidden", "0"); }, Properties::CompareAttributes, 0},
	    {"default", [](Properties& p) { p.setParamDefault("x", std::string("5")); }, Properties::CompareDefaults, 0},
	    {"param set", [](Properties& p) { p.setParam("y", 1); }, Properties::CompareParamSet | Properties::CompareValues, 0},
	    {"renamed param", [](Properties& p) { p.renameParam("x", "z"); }, Properties::CompareParamSet | Properties::CompareValues, 0},
	    {"child added", [](Properties& p) { p.addSubProperties("more"); }, Properties::CompareSubProperties, 0},
	    {"child renamed", [](Properties& p) { p.subProperties("child")->setName("kid"); }, Properties::CompareSubProperties, 0},
	    {"child value", [](Properties& p) { p.subProperties("child")->setParam("c", "w"); }, Properties::CompareSubProperties,
	     Properties::CompareValues},
	};
	const Properties a = base();
	EXPECT_TRUE(a.compareWith(base(), Properties::CompareAll));
	EXPECT_TRUE(a == base());
	for (const auto& row : table)
	{
		SCOPED_TRACE(row.label);
		Properties b = base();
		row.change(b);
		EXPECT_FALSE(a.compareWith(b, Properties::CompareAll));
		// Both directions matter: an added parameter or child is an extra on one side and a gap on
		// the other, and a comparison that walks just one side would miss one of the two.
		EXPECT_FALSE(b.compareWith(a, Properties::CompareAll));
		EXPECT_TRUE(a != b);
		// With the detecting flags removed the trees must count as equal, which shows that no
		// other flag reacts to this change.
		EXPECT_TRUE(a.compareWith(b, Properties::CompareAll & ~row.detectedBy));
		EXPECT_TRUE(b.compareWith(a, Properties::CompareAll & ~row.detectedBy));
		// Visits the single bits 1, 2, 4 up to 128 and tries each detecting flag without the
		// others, so a row that names two flags proves that either is enough.
		for (int flag = 1; flag < 256; flag <<= 1)
			if (row.detectedBy & flag)
			{
				EXPECT_FALSE(a.compareWith(b, flag | row.needs)) << "flag " << flag;
			}
	}
}

TEST(PropertiesXml, RoundTripKeepsEverything)
{
	// The name holds markup characters and quotes because it is written as an XML attribute, where
	// they must be escaped.
	Properties root("root & <co> \"q\"");
	root.setParam("Zeta", 1);
	root.setParam("alpha", 0.1, 1.0);
	// XML line-end handling turns a raw \r\n into \n, and outer blanks are easily trimmed. Both
	// must come back byte for byte, so the writer has to protect them.
	root.setParam("a\"b'<&>", std::string(" lead\ttab\nline\r\n & trail "));
	// The literal is split because \x takes in all hex digits that follow: an 'e' directly after
	// \x9F would become part of the escape.
	root.setParam("utf8", "Gr\xC3\xBC\xC3\x9F"
	                      "e \xE2\x82\xAC");
	root.setParam("empty", "");
	root.setParam("list", std::vector<std::string>{"x y", "", "<&>", "a:b"}, std::vector<std::string>{"d"});
	// A list without entries has the same text as an empty string, so the type code must survive
	// to tell the two apart.
	root.setParam("emptyList", std::vector<std::string>{});
	root.setParam("mode", "GPUIfOpenGl", "ForceCPU");
	root.setParamType("mode", PD::EnumString);
	root.setParamAttributes("mode", "values: 'ForceCPU, GPUIfGlImage', hidden: 0");
	// Set on its own because the quotes, comma and colon inside this value would be taken as
	// syntax in a combined attribute text.
	root.setParamAttribute("mode", "note", "a:b, 'c' <d>");
	root.setParam("matrix", Eigen::Matrix4d::Identity().eval());
	root.setParam("points", std::vector<Eigen::Vector3d>{{1, 2, 3}, {4, 5, 6}});
	Properties* child = root.addSubProperties("child");
	child->setParam("c", 2);
	root.addSubProperties("")->setParam("unnamed", true);
	root.addSubProperties("child")->addSubProperties("grandchild")->addSubProperties("")->setParam("deep", -7);
	root.addSubProperties("emptyChild");

	const std::string xml = root.toXml();
	EXPECT_LT(xml.find("\"Zeta\""), xml.find("\"alpha\"")); // byte-wise order in the file too
	const auto loaded = Properties::fromXml(xml);
	ASSERT_TRUE(loaded);
	EXPECT_TRUE(*loaded == root);
	// Writing the loaded tree once more gives identical text, so loading and saving without a
	// change leaves a file as it was.
	EXPECT_EQ(loaded->toXml(), xml);
	EXPECT_EQ(loaded->getParam<std::string>("a\"b'<&>"), " lead\ttab\nline\r\n & trail ");
	EXPECT_EQ(loaded->getParam<std::vector<std::string>>("list"), (std::vector<std::string>{"x y", "", "<&>", "a:b"}));
	EXPECT_EQ(loaded->subPropertiesAll("child").size(), 2u);
	// There are two children named "child". The lookup finds the first, which has no grandchild;
	// the nested one belongs to the second.
	EXPECT_EQ(loaded->subProperties("child")->subProperties("grandchild"), nullptr);
	EXPECT_EQ(loaded->subPropertiesAll("child")[1]->subProperties("grandchild")->subProperties("")->getParam<int>("deep"), -7);

	const std::string path = tempPath("roundtrip.xml");
	ASSERT_TRUE(PropertiesFile::save(root, path));
	// A successful save must not leave a ".tmp" file next to the target.
	EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
	const auto fromFile = PropertiesFile::load(path);
	ASSERT_TRUE(fromFile);
	EXPECT_TRUE(*fromFile == root);
	std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

TEST(PropertiesXml, ReadsHandWrittenFiles)
{
	// Uses forms a person may type: comments around and inside the root, single quotes,
	// self-closing tags, missing types and names, and no typeCodes attribute. The codes 2 and 11
	// stand for Int and StringList with or without it.
	const std::string xml = R"(<?xml version="1.0"?>
<!-- a comment before the root -->
<property name='top'>
	<!-- a comment inside -->
	<param name="plain">text</param>
	<param name="n" type="2">  42  </param>
	<param name="self"/>
	<param name="refs">&#65;&#x42;&#233;&#x20AC;&lt;&amp;</param>
	<param name="l" type="11"><item>one</item>
		<item/><item>three</item></param>
	<property name="leaf"/>
	<property>
		<param name="inner" default="d" attr.0="hidden:1">v</param>
	</property>
</property>
<!-- and after it -->
)";
	const auto p = Properties::fromXml(xml);
	ASSERT_TRUE(p);
	EXPECT_EQ(p->name(), "top");
	EXPECT_EQ(p->paramText("plain"), "text");
	EXPECT_EQ(p->paramType("plain"), PD::String); // no type given
	EXPECT_EQ(p->getParam<int>("n"), 42);
	EXPECT_TRUE(p->contains("self"));
	EXPECT_EQ(p->paramText("self"), "");
	// The references 65 and 0x42 are A and B. 233 becomes the two UTF-8 bytes C3 A9, and 0x20AC
	// the three bytes E2 82 AC.
	EXPECT_EQ(p->paramText("refs"), "AB\xC3\xA9\xE2\x82\xAC<&");
	// An empty item element is an entry of its own, while the line break and tabs between the
	// items are not.
	EXPECT_EQ(p->getParam<std::vector<std::string>>("l"), (std::vector<std::string>{"one", "", "three"}));
	ASSERT_EQ(p->numSubProperties(), 2u);
	EXPECT_EQ(p->subProperties()[0]->name(), "leaf");
	EXPECT_TRUE(p->subProperties()[0]->empty());
	// A property element without a name attribute is found under the empty name.
	const Properties* unnamed = p->subProperties("");
	ASSERT_TRUE(unnamed);
	EXPECT_EQ(unnamed->paramDefault("inner"), std::optional<std::string>("d"));
	using Attrs = std::vector<std::pair<std::string, std::string>>;
	// The attr.0 text is split at the colon into name and value, as in parseAttributes.
	EXPECT_EQ(unnamed->paramAttributes("inner"), (Attrs{{"hidden", "1"}}));
}

TEST(PropertiesXml, TypeCodesOfTheFirstNumberingAreRenumberedOnReading)
{
	// Written now: the root names the numbering, paths are 10, floats 12.
	Properties written("w");
	// The text alone would be stored as a String, so the Path code is given explicitly.
	written.setParamText("config", "model.yaml", PD::Path);
	written.setParam("gain", 0.5f);
	const std::string xml = written.toXml();
	EXPECT_NE(xml.find("<property name=\"w\" typeCodes=\"2\">"), std::string::npos) << xml;
	EXPECT_NE(xml.find("name=\"config\" type=\"10\""), std::string::npos) << xml;
	EXPECT_NE(xml.find("name=\"gain\" type=\"12\""), std::string::npos) << xml;
	const auto back = Properties::fromXml(xml);
	ASSERT_TRUE(back);
	EXPECT_TRUE(*back == written);

	// Files without the attribute (or with the first numbering named) had paths at 7 and floats at 10, lists
	// with the list flag; other codes are the same in both.
	const struct
	{
		const char* root;
		// Expected type codes of the parameters p, f, lp and lf after reading.
		int path, floating, paths, floats;
	} cases[] = {
	    {"<property name='old'>", 10, 12, 10 | 0x40, 12 | 0x40},
	    {"<property name='old' typeCodes='1'>", 10, 12, 10 | 0x40, 12 | 0x40},
	    {"<property name='old' typeCodes='2'>", 7, 10, 7 | 0x40, 10 | 0x40},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.root);
		// 71 is 7 | 0x40 and 74 is 10 | 0x40: in the first numbering a list of paths and a list of
		// floats, with the same base codes as the scalars p and f.
		const std::string text = std::string(c.root) +
		                         "<param name='p' type='7'>a.cfg</param><param name='f' type='10'>0.5</param>"
		                         "<param name='lp' type='71'><item>a</item><item>b</item></param>"
		                         "<param name='lf' type='74'><item>1</item></param>"
		                         "<param name='n' type='2'>3</param><param name='w' type='11'><item>x</item></param>"
		                         "<property name='child'><param name='p' type='7'>b.cfg</param></property></property>";
		const auto p = Properties::fromXml(text);
		ASSERT_TRUE(p);
		// Each code must be mapped once, from its value in the file. Applying 7 to 10 and then 10
		// to 12 one after the other would turn paths into floats.
		EXPECT_EQ(p->paramType("p"), c.path);
		EXPECT_EQ(p->paramType("f"), c.floating);
		EXPECT_EQ(p->paramType("lp"), c.paths);
		EXPECT_EQ(p->paramType("lf"), c.floats);
		EXPECT_EQ(p->paramType("n"), PD::Int);
		EXPECT_EQ(p->paramType("w"), PD::StringList);
		ASSERT_TRUE(p->subProperties("child"));
		// The child names no numbering itself; the one given at the root holds for the whole tree.
		EXPECT_EQ(p->subProperties("child")->paramType("p"), c.path);
		// Values and list entries are untouched.
		EXPECT_EQ(p->paramText("p"), "a.cfg");
		EXPECT_EQ(p->getParam<float>("f"), 0.5f);
		EXPECT_EQ(p->getParam<std::vector<std::string>>("lp"), (std::vector<std::string>{"a", "b"}));
	}
}

TEST(PropertiesXml, MalformedInputReturnsNullWithError)
{
	QuietConsole quiet;
	// The rows cover text that is no XML, cut-off elements, bad references, wrong nesting, unknown
	// elements, extra content after the root, bad type codes and broken quoting. The references to
	// 0, to the surrogate D800 and to 99999999999 name no permitted character. The row with zero
	// bytes gives its length, because a C string would end at the first of them.
	const std::vector<std::string> table{
	    "",
	    "garbage",
	    std::string("\0\x01\xFF<", 4),
	    "<property name=\"a\">",
	    "<property name=\"a\"><param name=\"x\">1</param>",
	    "<property name=\"a\"><param name=\"x\">1",
	    "<property name=\"a\"><param name=\"x\">a &bogus; b</param></property>",
	    "<property><param name=\"x\">a &amp b</param></property>",
	    "<property><param name=\"x\">&#0;</param></property>",
	    "<property><param name=\"x\">&#xD800;</param></property>",
	    "<property><param name=\"x\">&#x;</param></property>",
	    "<property><param name=\"x\">&#99999999999;</param></property>",
	    "<property><param name=\"x\"></property></param>",
	    "<property><param name=\"x\"><item>1</param></property>",
	    "<property><child/></property>",
	    "<param name=\"x\">1</param>",
	    "<property/><property/>",
	    "<property/>trailing",
	    "<property><param>1</param></property>",
	    "<property><param name=\"x\" type=\"abc\">1</param></property>",
	    "<property><param name=\"x\" type=\"-1\">1</param></property>",
	    "<property typeCodes=\"3\"><param name=\"x\" type=\"2\">1</param></property>",
	    "<property typeCodes=\"two\"/>",
	    "<property name=\"a></property>",
	    "<property name=a></property>",
	    "<property><!-- open</property>",
	    "<?xml version=\"1.0\"",
	    "<property></propertyx>",
	};
	for (const auto& text : table)
	{
		// A new capture for each text, so that the entries counted below belong to this input
		// alone.
		Log::ScopedCapture log;
		EXPECT_EQ(Properties::fromXml(text), nullptr) << text;
		const auto entries = log->entries();
		// Exactly one message per input: the reader has to stop at the first error and not report
		// others that follow from it.
		ASSERT_EQ(entries.size(), 1u) << text;
		EXPECT_EQ(entries[0].level, Log::Error);
		EXPECT_EQ(entries[0].category, "Core.Properties");
		EXPECT_NE(entries[0].message.find("Invalid property file"), std::string::npos);
	}

	// Nesting far beyond any real file is refused instead of exhausting the stack.
	std::string deep;
	for (int i = 0; i < 100000; ++i)
		deep += "<property>";
	Log::ScopedCapture log;
	EXPECT_EQ(Properties::fromXml(deep), nullptr);
	// None of the elements is closed, so a null result alone could also come from the missing end
	// tags. The message shows that the depth limit stopped the reading.
	EXPECT_TRUE(log->contains("nesting too deep", Log::Error));
}

TEST(PropertiesXml, EveryTruncationAndByteDamageIsHandled)
{
	QuietConsole quiet;
	Log::ScopedCapture log;
	Properties p("r");
	p.setParam("a", 1, 2);
	p.setParamAttributes("a", "hidden: 1");
	p.setParam("l", std::vector<std::string>{"x", "y&z"});
	p.addSubProperties("c")->setParam("s", "<v>");
	const std::string xml = p.toXml();
	// One past the last '>'. Anything after it, such as a final line break, is not needed for a
	// complete document, so the loop stops short of this length and each prefix must fail.
	const size_t end = xml.rfind('>') + 1;
	for (size_t n = 0; n < end; ++n)
		EXPECT_EQ(Properties::fromXml(xml.substr(0, n)), nullptr) << "prefix of " << n << " bytes";
	EXPECT_TRUE(Properties::fromXml(xml.substr(0, end)));

	// Single damaged bytes may or may not leave a readable file, but never crash.
	for (size_t i = 0; i < xml.size(); ++i)
		for (char c : {'<', '>', '&', '"', '/', '\0', ' '})
		{
			// Starts from the intact text each time, so no more than one byte is damaged at once.
			std::string damaged = xml;
			damaged[i] = c;
			const auto r = Properties::fromXml(damaged);
			(void)r;
		}
}

TEST(PropertiesXml, FileErrors)
{
	QuietConsole quiet;
	Log::ScopedCapture log;
	EXPECT_EQ(PropertiesFile::load("/nonexistent/dir/file.xml"), nullptr);
	EXPECT_TRUE(log->contains("Could not open property file '/nonexistent/dir/file.xml'", Log::Error));
	EXPECT_FALSE(PropertiesFile::save(Properties("x"), "/nonexistent/dir/file.xml"));
	EXPECT_TRUE(log->contains("Could not write property file '/nonexistent/dir/file.xml'", Log::Error));

	// A failed save leaves the previous file as it was.
	const std::string path = tempPath("keep.xml");
	// The file must exist with known content first, so that a damaged or replaced one can be told
	// from it afterwards.
	Properties original("original");
	ASSERT_TRUE(PropertiesFile::save(original, path));
	{
		// A file size limit makes the write itself fail part-way, even for root.
		const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
		// Writing beyond the limit raises SIGXFSZ, which ends the process by default. With the
		// signal ignored, the write returns an error that save can report.
		rlimit previous{};
		getrlimit(RLIMIT_FSIZE, &previous);
		rlimit small = previous;
		// 16 bytes are less than the XML of even an empty tree. Just the soft limit is lowered,
		// because an ordinary user can raise it again up to the unchanged hard limit.
		small.rlim_cur = 16;
		setrlimit(RLIMIT_FSIZE, &small);
		EXPECT_FALSE(PropertiesFile::save(Properties("replacement"), path));
		// The limit goes back first and the handler second, so the default action is not active
		// while the small limit still applies.
		setrlimit(RLIMIT_FSIZE, &previous);
		std::signal(SIGXFSZ, previousHandler);
	}
	const auto kept = PropertiesFile::load(path);
	ASSERT_TRUE(kept);
	EXPECT_EQ(kept->name(), "original");

	// A FIFO or a folder is refused before it is opened (a FIFO would wait for a writer), with the reason.
	const std::string fifo = tempPath("pipe.xml");
	// Checked with ASSERT because the reason expected below can be given only if the FIFO really
	// exists.
	ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
	const std::string folder = tempPath("folder.xml");
	std::filesystem::create_directory(folder);
	for (const auto& [file, reason] : {std::make_pair(fifo, "it is a FIFO, not a regular file"), std::make_pair(folder, "it is a folder")})
	{
		EXPECT_EQ(PropertiesFile::load(file), nullptr);
		EXPECT_TRUE(log->contains("Could not open property file '" + file + "': " + reason, Log::Error)) << file;
	}
	std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
