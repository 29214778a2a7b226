/*
 * Turns the text of typeid(T).name() into a log category and a short display name. typeCategory
 * brings the keyword form of a name into the length-prefixed form; typeDisplayName starts from
 * that result, so it has one grammar to read, and walks the components to the last one.
 */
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
		// The trailing space is part of the keyword, so a name like "classic" is not cut.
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

	std::string typeDisplayName(std::string_view rawTypeName)
	{
		const std::string category = typeCategory(rawTypeName);
		std::string_view rest = category;
		const bool nested = !rest.empty() && rest.front() == 'N';
		if (nested)
			rest.remove_prefix(1);
		// The components are <length><text>; the last one read before the end (or template arguments) is the name.
		std::string_view last;
		while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9')
		{
			size_t length = 0, digits = 0;
			while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
				length = length * 10 + size_t(rest[digits++] - '0');
			// A length of 0 or one past the end, as in "5AB", means the text is not in this form,
			// so it goes back whole.
			if (length == 0 || digits + length > rest.size())
				return category;
			last = rest.substr(digits, length);
			rest.remove_prefix(digits + length);
		}
		const bool complete = nested ? !rest.empty() && (rest.front() == 'E' || rest.front() == 'I') : rest.empty();
		return last.empty() || !complete ? category : std::string(last);
	}
} // namespace Quorvane::ML
