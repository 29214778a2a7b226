#include "host/core/Json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
	/// Arrays `levels` deep around the number 1.
	std::string arrays(size_t levels)
	{
		return std::string(levels, '[') + "1" + std::string(levels, ']');
	}

	std::string refusal(const std::string& text)
	{
		try
		{
			Json::parse(text);
		}
		catch (const Json::Refused& e)
		{
			return e.what();
		}
		return "read";
	}
} // namespace

TEST(Json, AKeyGivenTwiceInOneObjectIsRefusedNamingItAndBothPlaces)
{
	const struct
	{
		std::string text, message;
	} cases[] = {
	    {R"({"frames": 1, "frames": 2})", "The key 'frames' is given twice (line 1, columns 2 and 15)"},
	    {"{\"0\": 1,\n \"1\": 2,\n \"1\": 3}", "The key '1' is given twice (lines 2 and 3)"},
	    // Keys as the parser reads them: escapes written two ways are one key, and a quote escaped in it is no end.
	    {R"({"a\"b": 1, "a\u0022b": 2})", "The key 'a\"b' is given twice (line 1, columns 2 and 13)"},
	    {R"({"a\\": 1, "a\\": 2})", "The key 'a\\' is given twice (line 1, columns 2 and 12)"},
	    // Within an object of a list; objects side by side, and one inside another, may each hold the same key.
	    {R"([{"k": 1}, {"k": 2, "o": {"k": 3}, "k": 4}])", "The key 'k' is given twice (line 1, columns 13 and 36)"},
	    {R"([{"k": 1}, {"k": 2, "o": {"k": 3}}])", "read"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(refusal(c.text), c.message) << c.text;
}

TEST(Json, NestingBeyondTheBoundIsRefusedOrCutWithoutBeingBuilt)
{
	EXPECT_EQ(refusal(arrays(Json::MaxDepth)), "read");
	auto beyond = [](size_t levels)
	{
		return "The document nests arrays and objects " + std::to_string(levels) +
		       " levels deep, more than the 16 a JSON document may have (line 1, column 17)";
	};
	EXPECT_EQ(refusal(arrays(Json::MaxDepth + 1)), beyond(17));
	// Far beyond what the recursive walks of the library take: named with its whole depth.
	EXPECT_EQ(refusal(arrays(200000)), beyond(200000));
	std::string objects;
	for (int k = 0; k < 100000; ++k)
		objects += R"({"a":)";
	objects += "1" + std::string(100000, '}');
	EXPECT_EQ(refusal(objects),
	          "The document nests arrays and objects 100000 levels deep, more than the 16 a JSON document may have (line 1, "
	          "column 81)");

	// Cut, each deep part is a marker in place, and the rest of the document is whole.
	const std::string text =
	    "{\"deep\": [" + arrays(100000) + ", 2],\n \"also\": {\"x\": " + arrays(20) + "}, \"flat\": " + arrays(3) + "}";
	std::vector<Json::Cut> cuts;
	const nlohmann::json document = Json::parse(text, cuts);
	ASSERT_EQ(cuts.size(), 2u);
	EXPECT_EQ(cuts[0].what(), "nests arrays and objects 100002 levels deep, more than the 16 a JSON document may have (line 1, column 25)");
	EXPECT_EQ(cuts[1].what(), "nests arrays and objects 22 levels deep, more than the 16 a JSON document may have (line 2, column 30)");
	EXPECT_EQ(Json::cutIn(document["deep"]), std::optional<size_t>(0));
	EXPECT_EQ(Json::cutIn(document["also"]), std::optional<size_t>(1));
	EXPECT_EQ(Json::cutIn(document["flat"]), std::nullopt);
	EXPECT_EQ(document["deep"][1], 2);
	EXPECT_EQ(document["flat"].dump(), "[[[1]]]");
	// A key given twice beyond the bound is within a part left unread.
	EXPECT_NO_THROW(Json::parse("[" + std::string(20, '[') + R"({"k": 1, "k": 2})" + std::string(21, ']'), cuts));
}
