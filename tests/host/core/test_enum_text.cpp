/*
 * Checks the two-way mapping between enum values and texts that EnumText keeps. Two constant
 * tables serve the tests: one reads exactly the names it writes, the other has separate lists for
 * writing, reading and naming the supported texts. Values or texts outside a table must give a
 * fallback, an empty optional or an exception, depending on the call.
 */
#include "host/core/EnumText.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	enum class Colour
	{
		Red = 0,
		Green = 1,
		Blue = 2
	};

	const EnumText<Colour> Plain("colour", {{Colour::Red, "Red"}, {Colour::Green, "Green"}, {Colour::Blue, "Blue"}});

	// Reads more forms than it writes, and lists them in its own way.
	const EnumText<Colour> Forms("colour", {{Colour::Red, "Red"}, {Colour::Green, "Green"}},
	                             {{Colour::Red, "red"}, {Colour::Red, "r"}, {Colour::Red, "0"}, {Colour::Green, "green_ish"}},
	                             {"r", "green_ish"});
} // namespace

TEST(EnumText, WritesTheNameOfEachValueAndTheFallbackOutsideTheTable)
{
	EXPECT_EQ(Plain.toText(Colour::Red), "Red");
	EXPECT_EQ(Plain.toText(Colour::Blue), "Blue");
	// Values outside the table never index anything: the fallback answers.
	for (int outside : {-1, 3, 1000, -1000})
	{
		// The enum's underlying type is int, so casting a number without an enumerator, such as -1
		// or 1000, is well defined.
		EXPECT_EQ(Plain.toText(static_cast<Colour>(outside)), "") << outside;
		EXPECT_EQ(Plain.toText(static_cast<Colour>(outside), "Unknown"), "Unknown") << outside;
		EXPECT_FALSE(Plain.contains(static_cast<Colour>(outside)));
	}
	// Blue is a proper enumerator, but this table has no row for it, so the fallback answers here
	// too.
	EXPECT_EQ(Forms.toText(Colour::Blue, "none"), "none");
	EXPECT_EQ(Plain.names(), (std::vector<std::string>{"Red", "Green", "Blue"}));
}

TEST(EnumText, ReadsWithoutRegardToCaseAndNothingElse)
{
	EXPECT_EQ(Plain.find("green"), Colour::Green);
	EXPECT_EQ(Plain.find("BLUE"), Colour::Blue);
	EXPECT_EQ(Plain.find(" Blue"), std::nullopt); // nothing is trimmed
	EXPECT_EQ(Plain.find(""), std::nullopt);
	EXPECT_EQ(Forms.find("R"), Colour::Red);
	EXPECT_EQ(Forms.find("0"), Colour::Red);
	EXPECT_EQ(Forms.find("Green_Ish"), Colour::Green);
	EXPECT_EQ(Forms.find("Green"), std::nullopt); // reads replace the names
}

TEST(EnumText, UnknownTextsFailWithOneMessage)
{
	EXPECT_EQ(Plain.unknownMessage("Mauve"), "Unknown colour 'Mauve', supported are ['Red', 'Green', 'Blue']");
	// The message lists the table's own supported texts, so "red" and "0" are read but not named.
	EXPECT_EQ(Forms.unknownMessage(""), "Unknown colour '', supported are ['r', 'green_ish']");
	try
	{
		Plain.fromText("mauve");
		FAIL() << "no exception";
	}
	catch (const std::runtime_error& e)
	{
		EXPECT_STREQ(e.what(), "Unknown colour 'mauve', supported are ['Red', 'Green', 'Blue']");
	}
	// The template argument chooses the exception type; without it a std::runtime_error is caught
	// above.
	EXPECT_THROW(Plain.fromText<std::invalid_argument>("x"), std::invalid_argument);
	EXPECT_EQ(Plain.fromText("RED"), Colour::Red);
}

TEST(EnumText, ReadsANameOrTheNumberOfAValue)
{
	EXPECT_EQ(Plain.fromNameOrNumber("green"), Colour::Green);
	// Blanks around the text are ignored here, unlike in find(), which refuses " Blue".
	EXPECT_EQ(Plain.fromNameOrNumber(" BLUE "), Colour::Blue);
	EXPECT_EQ(Plain.fromNameOrNumber("0"), Colour::Red);
	EXPECT_EQ(Plain.fromNameOrNumber(" 2"), Colour::Blue);
	// Only the number as written: no other spelling of it, and none outside the table.
	for (const char* text : {"02", "3", "-1", "1.0", ""})
		EXPECT_THROW(Plain.fromNameOrNumber(text), std::runtime_error) << text;
	try
	{
		Plain.fromNameOrNumber(" purple");
		FAIL();
	}
	catch (const std::runtime_error& e)
	{
		// The message quotes the text as given, with its leading blank.
		EXPECT_STREQ(e.what(), "Unknown colour ' purple', supported are ['Red', 'Green', 'Blue']");
	}
}
