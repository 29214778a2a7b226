#include "host/imaging/io/detail/DicomValues.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace Quorvane::ImageIo
{
	namespace DicomDecimal
	{
		namespace
		{
			/// Whether the text is a decimal number as DS defines it: [+-] (digits [. digits] | . digits) [(e|E) [+-] digits].
			bool isDecimal(const std::string& s)
			{
				size_t i = 0;
				auto digits = [&]
				{
					const size_t from = i;
					while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
						++i;
					return i - from;
				};
				if (i < s.size() && (s[i] == '+' || s[i] == '-'))
					++i;
				size_t mantissa = digits();
				if (i < s.size() && s[i] == '.')
				{
					++i;
					mantissa += digits();
				}
				if (mantissa == 0)
					return false;
				if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
				{
					++i;
					if (i < s.size() && (s[i] == '+' || s[i] == '-'))
						++i;
					if (digits() == 0)
						return false;
				}
				return i == s.size();
			}

			/// The number the text gives in the C locale, whatever locale the process has; nothing when it does not
			/// read whole.
			std::optional<double> cNumber(const std::string& s)
			{
				static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
				if (s.empty())
					return std::nullopt;
				char* end = nullptr;
				const double v = strtod_l(s.c_str(), &end, c);
				return end == s.c_str() + s.size() ? std::optional<double>(v) : std::nullopt;
			}
		} // namespace
	}     // namespace DicomDecimal
	using namespace DicomDecimal;

	DecimalValue decimalValue(const std::string& text)
	{
		std::string s = text;
		const size_t last = s.find_last_not_of(std::string(" \0", 2));
		s.erase(last == std::string::npos ? 0 : last + 1);
		s.erase(0, std::min(s.size(), s.find_first_not_of(' ')));

		if (isDecimal(s))
		{
			const double v = *cNumber(s);
			return std::isfinite(v) ? DecimalValue{DecimalValue::Kind::Number, v} : DecimalValue{DecimalValue::Kind::NotFinite};
		}
		const size_t comma = s.find(',');
		if (comma != std::string::npos && s.find(',', comma + 1) == std::string::npos && s.find('.') == std::string::npos)
		{
			std::string point = s;
			point[comma] = '.';
			const bool digitsAround = comma > 0 && std::isdigit(static_cast<unsigned char>(s[comma - 1])) && comma + 1 < s.size() &&
			                          std::isdigit(static_cast<unsigned char>(s[comma + 1]));
			if (digitsAround && isDecimal(point))
			{
				// Thousands are marked only in whole numbers of 1 to 3 leading digits, not starting with 0, and
				// groups of 3.
				const size_t sign = s[0] == '+' || s[0] == '-' ? 1 : 0;
				const std::string lead = s.substr(sign, comma - sign), rest = s.substr(comma + 1);
				const bool thousands = !lead.empty() && lead.size() <= 3 && lead[0] != '0' && rest.size() == 3 &&
				                       rest.find_first_not_of("0123456789") == std::string::npos;
				if (thousands)
					return {DecimalValue::Kind::AmbiguousComma};
				const double v = *cNumber(point);
				return std::isfinite(v) ? DecimalValue{DecimalValue::Kind::CommaForPoint, v} : DecimalValue{DecimalValue::Kind::NotFinite};
			}
		}
		// What strtod reads as no finite number ("nan", "inf") is named so.
		if (const auto v = cNumber(s); v && !std::isfinite(*v))
			return {DecimalValue::Kind::NotFinite};
		return {};
	}
} // namespace Quorvane::ImageIo
