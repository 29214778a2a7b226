#include "host/imagemath/GlExpr.h"

#include <cctype>

namespace Quorvane
{
	namespace ImageMath
	{
		namespace internal
		{
			void GlName::assign(const void* key, GlNames& names, GlCounters& counters, std::type_index kind, const std::string& prefix_,
			                    const std::string& base)
			{
				prefix = prefix_;
				auto it = names.find(key);
				if (it != names.end())
				{
					name = *it->second;
					declares = false;
					return;
				}
				declares = true;
				int& count = counters[kind];
				name = prefix_ + base + std::to_string(count);
				++count;
				names.emplace(key, &name);
			}

			std::string GlName::argumentName(const std::string& p) const
			{
				return prefix.empty() ? p + name : replaceAll(name, prefix, p);
			}

			std::string typeLetters(const std::type_info& t)
			{
				std::string out;
				for (const char* c = t.name(); *c; ++c)
					if (!std::isspace(static_cast<unsigned char>(*c)))
						out += *c;
				return out;
			}

			std::string replaceAll(std::string text, const std::string& from, const std::string& to)
			{
				if (from.empty())
					return text;
				size_t pos = 0;
				while ((pos = text.find(from, pos)) != std::string::npos)
				{
					text.replace(pos, from.size(), to);
					pos += to.size();
				}
				return text;
			}
		} // namespace internal
	}     // namespace ImageMath
} // namespace Quorvane
