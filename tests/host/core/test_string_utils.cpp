#include "host/core/StringUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Quorvane;

TEST(StringUtils, SplitTable)
{
	struct Row
	{
		std::string text, delimiters;
		bool keepEmpty;
		std::vector<std::string> expected;
	};
	const std::vector<Row> table{
	    {"a,b,,c", ",", false, {"a", "b", "c"}},
	    {"a,b,,c", ",", true, {"a", "b", "", "c"}},
	    {",a,", ",", true, {"", "a", ""}},
	    {",a,", ",", false, {"a"}},
	    {"", ",", false, {}},
	    {"", ",", true, {""}},
	    {"a b\tc", " \t", false, {"a", "b", "c"}},
	    {"abc", "", false, {"abc"}},
	};
	for (const auto& r : table)
		EXPECT_EQ(String::split(r.text, r.delimiters, r.keepEmpty), r.expected) << '"' << r.text << "\" keepEmpty " << r.keepEmpty;
}

TEST(StringUtils, JoinTrimCaseAffixesReplace)
{
	EXPECT_EQ(String::join({"a", "", "b"}, ", "), "a, , b");
	EXPECT_EQ(String::join({}, ","), "");
	EXPECT_EQ(String::trim(" \t\r\n\f\vx y\n "), "x y");
	EXPECT_EQ(String::trim("   "), "");
	EXPECT_EQ(String::trim("--x--", "-"), "x");
	EXPECT_EQ(String::toLower("AbC-\xC3\x84"), "abc-\xC3\x84"); // bytes beyond ASCII stay as they are
	EXPECT_EQ(String::toUpper("aBc1"), "ABC1");
	EXPECT_TRUE(String::startsWith("prefix.rest", "prefix"));
	EXPECT_TRUE(String::startsWith("x", ""));
	EXPECT_FALSE(String::startsWith("pre", "prefix"));
	EXPECT_TRUE(String::endsWith("file.xml", ".xml"));
	EXPECT_FALSE(String::endsWith("xml", "file.xml"));
	EXPECT_EQ(String::replaceAll("aaa", "a", "aa"), "aaaaaa"); // replacement is not rescanned
	EXPECT_EQ(String::replaceAll("a.b.c", ".", ""), "abc");
	EXPECT_EQ(String::replaceAll("abc", "", "x"), "abc");
}

TEST(StringUtils, PrintableShowsOtherBytesAndCuts)
{
	EXPECT_EQ(String::printable("ASCII"), "ASCII");
	EXPECT_EQ(String::printable(std::string("\x01" "A\n\xff", 4)), "\\x01A\\x0a\\xff");
	EXPECT_EQ(String::printable(std::string(1, '\0')), "\\x00");
	EXPECT_EQ(String::printable("abcdef", 3), "abc...");
	EXPECT_EQ(String::printable("abc", 3), "abc");
}

TEST(StringUtils, OneLineShowsControlsAndBrokenUtf8EscapedAndKeepsTheRest)
{
	const struct
	{
		std::string text, shown;
	} cases[] = {
	    {"plain words", "plain words"},
	    {"two\nlines\r\n", "two lines"},
	    {"Pad\x1b]0;pwned\a\x1b[2J", "Pad\\x1b]0;pwned\\x07\\x1b[2J"},
	    {"tab\tand del\x7f", "tab\\x09and del\\x7f"},
	    {std::string("nul\0end", 7), "nul\\x00end"},
	    // Letters beyond ASCII stay; a byte that is no part of well-formed UTF-8 does not.
	    {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"},
	    {"lone \xff and \xc3", "lone \\xff and \\xc3"},
	    {"cut \xe2\x82 x", "cut \\xe2\\x82 x"},
	    {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
	    {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
	    {"beyond \xf4\x90\x80\x80", "beyond \\xf4\\x90\\x80\\x80"},
	    // C1 controls, U+009B among them, start sequences on some terminals; U+00A0 is a letter-like space.
	    {"c1 \xc2\x9b\x32J \xc2\xa0", "c1 \\xc2\\x9b2J \xc2\xa0"},
	    // Shown once, a name reads the same when the message is shown again.
	    {"already \\x1b shown", "already \\x1b shown"},
	};
	for (const auto& c : cases)
	{
		EXPECT_EQ(String::oneLine(c.text), c.shown) << String::printable(c.text, 80);
		EXPECT_EQ(String::oneLine(String::oneLine(c.text)), c.shown) << String::printable(c.text, 80);
	}
}

TEST(StringUtils, WholeNumbersAreReadAsWrittenOrNotAtAll)
{
	const struct
	{
		const char* text;
		bool read, negative;
		uint64_t magnitude;
	} cases[] = {
	    {"0", true, false, 0},
	    {"+42", true, false, 42},
	    {"-0", true, true, 0},
	    {"-4", true, true, 4},
	    {"4294967297", true, false, 4294967297u},
	    {"18446744073709551615", true, false, UINT64_MAX},
	    {"18446744073709551616", true, false, UINT64_MAX}, // stops at the most 64 bits hold
	    {"99999999999999999999999999", true, false, UINT64_MAX},
	    {"", false, false, 0},
	    {"-", false, false, 0},
	    {"1e3", false, false, 0},
	    {"3.5", false, false, 0},
	    {" 3", false, false, 0},
	    {"3x", false, false, 0},
	    {"--3", false, false, 0},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.text);
		const auto n = Quorvane::String::wholeNumber(c.text);
		ASSERT_EQ(n.has_value(), c.read);
		if (n)
		{
			EXPECT_EQ(n->negative, c.negative);
			EXPECT_EQ(n->magnitude, c.magnitude);
		}
	}
}

TEST(StringUtils, NumberOrderReadsRunsOfDigitsAsNumbers)
{
	// Each list in the order it must sort to; sorting every permutation's reverse gives it back.
	const std::vector<std::vector<std::string>> orders = {
	    {"f_0.mha", "f_1.mha", "f_2.mha", "f_9.mha", "f_10.mha", "f_11.mha", "f_19.mha", "f_100.mha"},
	    // Leading zeros: the number decides, then byte order keeps "7" and "007" apart.
	    {"f_007.mha", "f_7.mha", "f_08.mha", "f_9.mha"},
	    // Mixed names: the text before the number first, then the number.
	    {"a_2.mha", "a_10.mha", "b_1.mha", "frame.mha", "frame_1.mha", "frame_1a.mha", "frame_1b.mha", "frame_2.mha"},
	    // Numbers longer than 64 bits hold compare by their digits.
	    {"s_99999999999999999999", "s_100000000000000000000", "s_100000000000000000001"},
	    // A digit against another byte is byte order ('0' to '9' come before letters and '_').
	    {"1", "9", "10", "A", "_", "a"},
	};
	for (const auto& order : orders)
	{
		std::vector<std::string> sorted(order.rbegin(), order.rend());
		std::sort(sorted.begin(), sorted.end(), Quorvane::String::lessInNumberOrder);
		EXPECT_EQ(sorted, order);
		for (const std::string& name : order)
			EXPECT_FALSE(Quorvane::String::lessInNumberOrder(name, name)) << name;
	}
}
