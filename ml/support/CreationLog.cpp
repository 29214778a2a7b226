#include "ml/support/CreationLog.h"

namespace Quorvane::ML
{
	namespace
	{
		bool startsWith(std::string_view text, std::string_view prefix)
		{
			return text.substr(0, prefix.size()) == prefix;
		}
	} // namespace

	std::string typeCategory(std::string_view rawTypeName)
	{
		std::string_view name = rawTypeName;
		bool qualified = false;
		for (std::string_view keyword : {"class ", "struct ", "union ", "enum "})
			if (startsWith(name, keyword))
			{
				name.remove_prefix(keyword.size());
				qualified = true;
				break;
			}
		if (!qualified)
			return std::string(rawTypeName);

		// "A::B::C" -> "N1A1B1CE"; a name outside any namespace is just its length and text.
		std::string out;
		size_t parts = 0;
		while (!name.empty())
		{
			const size_t end = name.find("::");
			const std::string_view part = name.substr(0, end);
			out += std::to_string(part.size());
			out += part;
			++parts;
			if (end == std::string_view::npos)
				break;
			name.remove_prefix(end + 2);
		}
		return parts > 1 ? "N" + out + "E" : out;
	}
} // namespace Quorvane::ML
