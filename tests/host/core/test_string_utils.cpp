#include "host/core/StringUtils.h"

#include <gtest/gtest.h>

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
