/*
 * Parses a seed through the unsigned ParamTraits, whose verdict alone decides, and words the
 * refusal quoting the rejected text unchanged.
 */
#include "ml/support/Seed.h"

#include "host/core/ParamTraits.h"

namespace Quorvane::ML
{
	std::optional<unsigned> seedFromText(const std::string& text)
	{
		unsigned seed = 0;
		if (!ParamTraits<unsigned>::fromText(text, seed))
			return std::nullopt;
		return seed;
	}

	std::string seedRefusal(const std::string& text)
	{
		return "the seed must be a whole number from 0 to 4294967295, got '" + text + "'";
	}
} // namespace Quorvane::ML
