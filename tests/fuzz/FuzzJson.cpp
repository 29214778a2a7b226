// JSON texts as every JSON reader takes them (Json::parse): read strictly, a text gives a document or a refusal, never
// a crash or a walk beyond the depth bound; what reads writes to a text that reads back the same, and reading with
// cuts gives the same document wherever nothing is cut.
#include "FuzzSupport.h"

#include "host/core/Json.h"

#include <nlohmann/json.hpp>

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using namespace Quorvane;
	const std::string_view text(reinterpret_cast<const char*>(data), size);
	std::vector<Json::Cut> cuts;
	std::optional<nlohmann::json> cut;
	try
	{
		cut = Json::parse(text, cuts);
	}
	catch (const std::exception&)
	{
	}
	std::optional<nlohmann::json> strict;
	try
	{
		strict = Json::parse(text);
	}
	catch (const Json::Refused&)
	{
	}
	catch (const nlohmann::json::exception&)
	{
	}
	if (!strict)
		return 0;
	QV_FUZZ_CHECK(cut && cuts.empty() && *cut == *strict && !Json::cutIn(*strict), "a text read whole reads the same with cuts");
	// Written out, invalid UTF-8 the parser took becomes replacement characters; the same text then reads back.
	const std::string written = strict->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
	const nlohmann::json back = Json::parse(written);
	QV_FUZZ_CHECK(back.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) == written,
	              "what reads writes to a text that reads back");
	return 0;
}
