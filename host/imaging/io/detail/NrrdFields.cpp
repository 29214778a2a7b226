/*
 * Takes a NRRD header already split into named fields, refuses what does not hold together, and
 * turns the rest into a layout, a placement in space and pixel values. `checkNrrdFields` goes
 * through the fields in dependency order and reports the header line at fault. `nrrdLayout` then
 * sorts the axes into image axes and at most one component axis, and the functions for placement,
 * spacing, time axis and pixels take that layout, so it has to be made first and from the same
 * header. No state is kept between calls: each function looks its fields up in the header's text
 * again. Refusals are thrown as `std::runtime_error` and a fallback is returned as an empty
 * optional.
 */
#include "host/imaging/io/detail/NrrdFields.h"

#include "host/core/ParamTraits.h"
#include "host/core/StringUtils.h"
#include "host/imaging/io/ImageIoUtils.h"
#include "host/imaging/io/ZlibStream.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace Quorvane::ImageIo
{
	namespace
	{
		// Marked noreturn so that a function such as `nrrdSpace` may end in a refusal without
		// returning a value.
		[[noreturn]] void refuseNrrd(const std::string& why)
		{
			throw std::runtime_error(why);
		}

		// Nothing means the header does not give the field, which differs from a field given with
		// empty text. Callers to whom both are the same add `value_or("")`.
		std::optional<std::string> nrrdField(const NrrdHeader& header, const std::string& name)
		{
			const auto it = header.fields.find(name);
			return it == header.fields.end() ? std::nullopt : std::optional<std::string>(it->second);
		}

		std::vector<std::string> nrrdWords(const std::string& text)
		{
			return String::split(text, " \t");
		}

		/// The spaces a NRRD header names, by their names and abbreviations as the NRRD library takes them (in any
		/// case, the blanks and dashes of the long names left out), and which of x and y differ from LPS.
		struct NrrdSpace
		{
			const char* name;
			// Empty where the space has no short form. `findNrrdSpace` tests for that before
			// comparing, as an empty name in a header would otherwise match the first such entry.
			const char* abbreviation;
			int dimension;
			// Set where the axis runs against LPS: to the right for x, to the front for y. The z
			// of the anatomical spaces points up in LPS too, so it needs no flag.
			bool flipX, flipY;
			/// Whether the space names patient directions; the others are taken as LPS, as ITK takes them.
			bool anatomical;
		};
		// The flips become signs in `nrrdPlacement`: the RAS point (10,20,5) is (-10,-20,5) in
		// LPS. The time variants differ from their plain forms in the dimension alone, the fourth
		// coordinate being time.
		constexpr NrrdSpace kNrrdSpaces[] = {
		    {"right-anterior-superior", "ras", 3, true, true, true},
		    {"left-anterior-superior", "las", 3, false, true, true},
		    {"left-posterior-superior", "lps", 3, false, false, true},
		    {"right-anterior-superior-time", "rast", 4, true, true, true},
		    {"left-anterior-superior-time", "last", 4, false, true, true},
		    {"left-posterior-superior-time", "lpst", 4, false, false, true},
		    {"scanner-xyz", "", 3, false, false, false},
		    {"scanner-xyz-time", "", 4, false, false, false},
		    {"3D-right-handed", "", 3, false, false, false},
		    {"3D-left-handed", "", 3, false, false, false},
		    {"3D-right-handed-time", "", 4, false, false, false},
		    {"3D-left-handed-time", "", 4, false, false, false},
		};

		// Both sides lose case, blanks and dashes before they are compared, so "Right Anterior
		// Superior" and "right-anterior-superior" meet as "rightanteriorsuperior". The result
		// points into the constant table and stays valid; null lets `checkNrrdSpace` refuse with
		// the header's line.
		const NrrdSpace* findNrrdSpace(const std::string& written)
		{
			auto squeezed = [](const std::string& s)
			{
				std::string out;
				for (char c : String::toLower(s))
					if (c != '-' && c != ' ')
						out += c;
				return out;
			};
			const std::string name = squeezed(written);
			for (const NrrdSpace& s : kNrrdSpaces)
				if (name == squeezed(s.name) || (*s.abbreviation && name == s.abbreviation))
					return &s;
			return nullptr;
		}

		// The throwing form of the lookup, for `nrrdPlacement`, which has no header line to
		// report.
		const NrrdSpace& nrrdSpace(const std::string& written)
		{
			if (const NrrdSpace* s = findNrrdSpace(written))
				return *s;
			refuseNrrd(fmt::format("the space '{}' is none the NRRD format names", String::printable(written, 60)));
		}

		/// Millimetres per unit of a space axis, seconds per unit of a time axis; an empty unit is none given, taken
		/// as millimetres or seconds.
		struct NrrdUnit
		{
			const char* name;
			double factor;
		};
		// Compared exactly, case included: "mm" is taken and "MM" is refused. The factor
		// multiplies directions and origin alike, so 2.5 in "cm" becomes 25.
		constexpr NrrdUnit kNrrdLengthUnits[] = {
		    {"", 1.0},           {"mm", 1.0},         {"cm", 10.0},     {"m", 1000.0},     {"um", 1e-3},
		    {"\xc2\xb5m", 1e-3}, {"\xce\xbcm", 1e-3}, {"micron", 1e-3}, {"microns", 1e-3},
		};
		// Used for coordinates from the fourth on, so 500 in "ms" becomes 0.5.
		constexpr NrrdUnit kNrrdTimeUnits[] = {
		    {"", 1.0},    {"s", 1.0},     {"sec", 1.0},        {"ms", 1e-3},        {"msec", 1e-3},
		    {"us", 1e-6}, {"usec", 1e-6}, {"\xc2\xb5s", 1e-6}, {"\xce\xbcs", 1e-6},
		};

		/// The strings of a field of quoted strings ("mm" "mm" "mm"), a backslash taking the character after it.
		std::vector<std::string> quotedStrings(const std::string& text, const std::string& field)
		{
			std::vector<std::string> out;
			for (size_t i = 0; i < text.size();)
			{
				if (text[i] == ' ' || text[i] == '\t')
				{
					++i;
					continue;
				}
				if (text[i] != '"')
					refuseNrrd(fmt::format("the {} '{}' are no quoted strings", field, String::printable(text, 80)));
				// A backslash escapes a quote or itself; before anything else it stays, as the NRRD library keeps it, so
				// that "\m" is no metre.
				std::string s;
				// The inner `++i` steps onto the escaped character, so an escaped quote is added
				// to the string and does not end it: "a\"b" is read as a"b.
				for (++i; i < text.size() && text[i] != '"'; ++i)
					s += text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\') ? text[++i] : text[i];
				// The text ran out before a closing quote, which a lone quote at the end does too.
				if (i == text.size())
					refuseNrrd(fmt::format("the {} '{}' are no quoted strings", field, String::printable(text, 80)));
				out.push_back(s);
				// Steps over the closing quote. No blank is needed before the next string, since
				// the loop takes a quote wherever it stands.
				++i;
			}
			return out;
		}

		/// The vectors of a field of vectors ("(1,0,0) none (0,0,2.5)"): nothing for "none".
		std::vector<std::optional<std::vector<double>>> spaceVectors(const std::string& text, const std::string& field)
		{
			// Does not return, as it ends in `refuseNrrd`, though its type is void. The code after
			// a call relies on that, for one when it uses `close`.
			auto unreadable = [&](const std::string& what)
			{ refuseNrrd(fmt::format("the {} '{}' {}", field, String::printable(text, 120), what)); };
			// How many vectors there are and how long they are is not checked here;
			// `nrrdPlacement` sets both against the image axes and the space.
			std::vector<std::optional<std::vector<double>>> out;
			for (size_t i = 0; i < text.size();)
			{
				if (text[i] == ' ' || text[i] == '\t')
					++i;
				else if (String::toLower(text.substr(i, 4)) == "none")
				{
					// An empty entry keeps the positions in step with the header's axes: in
					// "(1,0,0) none (0,0,2.5)" the third vector stays at index 2.
					out.emplace_back();
					i += 4;
				}
				else if (text[i] == '(')
				{
					const size_t close = text.find(')', i);
					if (close == std::string::npos)
						unreadable("hold a vector without its ')'");
					std::vector<double> v;
					for (const std::string& word : String::split(text.substr(i + 1, close - i - 1), ",", true))
					{
						double x = 0.0;
						if (!PropertiesDetail::parseDouble(String::trim(word), x))
							unreadable(fmt::format("hold '{}', which is no number", String::printable(String::trim(word))));
						v.push_back(x);
					}
					out.emplace_back(std::move(v));
					i = close + 1;
				}
				else
					unreadable("are no vectors");
			}
			return out;
		}

		// Writes a parsed vector back in the header's form, with parentheses and commas, for
		// messages.
		std::string vectorText(const std::vector<double>& v)
		{
			std::vector<std::string> parts;
			for (double x : v)
				parts.push_back(numberText(x));
			return "(" + String::join(parts, ",") + ")";
		}

		// True for an empty vector as well, so callers check the length apart from this.
		bool allFinite(const std::vector<double>& v)
		{
			return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
		}

		// --- text pixels ---------------------------------------------------------------------------------------

		/// A number as decimal text writes it: digits × 10^exponent, the digits without zeros at either end (none
		/// for 0). Nothing for text that is no decimal number: "0x10", "1,5", "inf", "1e".
		struct Decimal
		{
			// Kept for zero too, so that "-0" can become a negative zero in a floating-point type.
			bool negative = false;
			std::string digits;
			// As the digits end in no zero, a negative exponent means that a fraction is left:
			// "2.50" is 25 × 10^-1, while "2.0" is 2 × 10^0 and so a whole number.
			int64_t exponent = 0;
		};
		// Gathers the digits on both sides of the point, counting the exponent down for those
		// after it, then adds the written exponent and strips zeros. "-12.50e3" goes from digits
		// 1250 with exponent -2, to exponent 1, to digits 125 with exponent 2, which is -12500. No
		// rounding takes place, so large integers stay exact.
		std::optional<Decimal> decimal(const std::string& t)
		{
			// False past the end, so the loops below need no bounds check of their own. Comparing
			// with '0' and '9' keeps the locale out of it.
			const auto digit = [&](size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; };
			Decimal d;
			size_t i = 0;
			if (i < t.size() && (t[i] == '+' || t[i] == '-'))
				d.negative = t[i++] == '-';
			// At least one digit must stand before or after the point: "5." and ".5" are numbers,
			// while ".", "+" and "e5" are not.
			bool any = false;
			for (; digit(i); ++i, any = true)
				d.digits += t[i];
			if (i < t.size() && t[i] == '.')
				for (++i; digit(i); ++i, any = true, --d.exponent)
					d.digits += t[i];
			if (!any)
				return std::nullopt;
			if (i < t.size() && (t[i] == 'e' || t[i] == 'E'))
			{
				++i;
				bool negative = false;
				if (i < t.size() && (t[i] == '+' || t[i] == '-'))
					negative = t[i++] == '-';
				if (!digit(i))
					return std::nullopt;
				int64_t e = 0;
				// The exponent stops growing at 2^40, so a long run of exponent digits cannot
				// overflow. A number that large or small is beyond the pixel types anyway.
				for (; digit(i); ++i)
					e = std::min<int64_t>(e * 10 + (t[i] - '0'), int64_t(1) << 40);
				d.exponent += negative ? -e : e;
			}
			// Text left over makes the whole no number: "0x10" stops at the x, after a valid 0.
			if (i != t.size())
				return std::nullopt;
			// For digits that are all zeros the search finds nothing and the minimum erases them
			// all. The exponent then keeps what the point gave it, -2 for "0.00", so users must
			// test for empty digits before they look at the exponent.
			d.digits.erase(0, std::min(d.digits.find_first_not_of('0'), d.digits.size()));
			while (!d.digits.empty() && d.digits.back() == '0')
			{
				d.digits.pop_back();
				++d.exponent;
			}
			return d;
		}

		/// Where a value stands, for messages: "pixel value 3 ('0x10', line 6 of the file)".
		struct TextPlace
		{
			// Both belong to one source: the index starts at 0 in each data file, and lines are
			// counted from the file's start, skipped parts included.
			uint64_t index = 0, line = 1;
			// Not owned; points to the source's name held by the caller of `readTextSource`.
			const std::string* which = nullptr;
		};

		/// The value a text writes, as a `T`; throws naming it where it is none or the type cannot hold it.
		template <typename T> T textValue(const std::string& text, const TextPlace& place, const std::string& typeName)
		{
			// Throws through `refuseNrrd` although it is a void lambda, so nothing after a call to
			// it runs.
			auto refuseValue = [&](const std::string& why)
			{
				refuseNrrd(fmt::format("pixel value {} ('{}', line {} of {}) {}", place.index, String::printable(text), place.line,
				                       *place.which, why));
			};
			const std::optional<Decimal> d = decimal(text);
			if constexpr (std::is_floating_point_v<T>)
			{
				// Takes off one sign, so that "+inf", "-Infinity" and "-nan" are recognised in any
				// case. The sign of a nan is dropped.
				const std::string word = String::toLower(text.substr(text[0] == '+' || text[0] == '-' ? 1 : 0));
				if (!d)
				{
					if (word == "nan")
						return std::numeric_limits<T>::quiet_NaN();
					if (word == "inf" || word == "infinity")
						return text[0] == '-' ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
					refuseValue("is not a decimal number");
				}
				// Read from the digits and exponent, whatever the text's form ("1.", ".5"): what lies below the
				// smallest magnitude rounds to 0, what lies above the largest is out of range.
				double v = d->negative ? -0.0 : 0.0;
				// Where `parseDouble` does not take the number, the place of its decimal point
				// decides which end of the range it missed. "1e-400" has 1 digit and exponent
				// -400, a sum of at most 0, and becomes a zero with its sign; "1e400" sums to 401,
				// becomes HUGE_VAL and is refused below.
				if (!d->digits.empty() &&
				    !PropertiesDetail::parseDouble(fmt::format("{}{}e{}", d->negative ? "-" : "", d->digits, d->exponent), v))
					v = int64_t(d->digits.size()) + d->exponent <= 0 ? (d->negative ? -0.0 : 0.0) : HUGE_VAL;
				const T stored = T(v);
				// Tested after the conversion, since a value can fit a double and still overflow a
				// float, as 1e39 does. A written "inf" has returned above and is not refused here.
				if (std::isinf(stored))
					refuseValue(fmt::format("is out of the range of the type {} (magnitudes up to {:g})", typeName,
					                        double(std::numeric_limits<T>::max())));
				return stored;
			}
			else
			{
				if (!d)
					refuseValue("is not a decimal number");
				// Must come before the exponent is tested, because "0.00" leaves a negative
				// exponent with no digits and would be refused as a fraction.
				if (d->digits.empty())
					return T(0);
				// With trailing zeros stripped, "3.0" has exponent 0 and is taken as 3, while
				// "2.5" has exponent -1 and is refused.
				if (d->exponent < 0)
					refuseValue(fmt::format("is not a whole number, as the type {} needs", typeName));
				const auto outOfRange = [&]
				{
					refuseValue(fmt::format("is out of the range of the type {} ({} to {})", typeName,
					                        int64_t(std::numeric_limits<T>::min()), uint64_t(std::numeric_limits<T>::max())));
				};
				// The largest 64-bit value has 20 digits, so anything longer is out of range.
				// Leaving here also keeps the sums below within 128 bits and the multiplying loop
				// short, as the exponent may be as large as 2^40.
				if (int64_t(d->digits.size()) + d->exponent > 20)
					outOfRange();
				unsigned __int128 magnitude = 0;
				for (char c : d->digits)
					magnitude = magnitude * 10 + unsigned(c - '0');
				for (int64_t e = 0; e < d->exponent; ++e)
					magnitude *= 10;
				const auto highest = (unsigned __int128)(std::numeric_limits<T>::max());
				// The magnitude of the smallest value, negated in 128 bits because the type itself
				// may not hold it: 128 for an 8-bit signed type, so "-128" passes and "128" does
				// not. It is 0 for unsigned types, which refuses every negative number but zero.
				const auto lowest = (unsigned __int128)(-(__int128)(std::numeric_limits<T>::min()));
				if (d->negative ? magnitude > lowest : magnitude > highest)
					outOfRange();
				// Negated in 128 bits before narrowing, so that the type's smallest value comes
				// out without overflow.
				return d->negative ? T(-(__int128)magnitude) : T(magnitude);
			}
		}

		/// Reads `size` pixel bytes of a binary source as the NRRD library does: from its stream's start (after the lines
		/// it skips) past its byte skip, through gzip for gzip data, or, for a negative skip, as the last bytes of the
		/// stream but those the skip leaves after them.
		void readBinarySource(const PixelSource& s, uint64_t size, uint8_t* out, const std::string& which)
		{
			const uint64_t start = streamStart(s);
			// A skip of -1 means the last bytes of the stream, and -5 leaves 4 bytes after them.
			// Adding 1 before negating keeps the most negative skip from overflowing.
			const uint64_t after = s.byteSkip < 0 ? uint64_t(-(s.byteSkip + 1)) : 0;
			uint64_t found = 0;
			if (s.gzip)
			{
				const uint64_t held = Zlib::countGzipFile(s.path, start).bytes;
				// A negative skip is counted back from the end of the data that gzip holds: with
				// 1000 bytes held, 600 wanted and 4 after them, 396 are skipped. Comparing before
				// subtracting keeps the unsigned difference from wrapping; a stream no longer than
				// needed is read from its start.
				const uint64_t skip = s.byteSkip >= 0 ? uint64_t(s.byteSkip) : held > size + after ? held - size - after : 0;
				found = Zlib::readGzipFile(s.path, start, skip, out, size);
			}
			else
			{
				std::ifstream in(s.path, std::ios::binary);
				in.seekg(0, std::ios::end);
				// `tellg` gives -1 for a file that did not open. Taken as 0, it leads to the
				// message below with 0 bytes found.
				const uint64_t end = uint64_t(std::max<std::streamoff>(in.tellg(), 0));
				// The raw counterpart of the gzip skip, with positions in the file: for an end at
				// 1100, 600 bytes wanted and none after them, reading starts at 500. It does not
				// go back before `start`, where the pixel data begins.
				const uint64_t from = s.byteSkip >= 0              ? start + uint64_t(s.byteSkip)
				                      : end > start + size + after ? end - size - after
				                                                   : start;
				in.seekg(std::streamoff(from));
				in.read(reinterpret_cast<char*>(out), std::streamsize(size));
				found = uint64_t(std::max<std::streamsize>(in.gcount(), 0));
			}
			// Bytes beyond `size` pass without a word, unlike surplus text values, which are
			// counted and reported.
			if (found < size)
				refuseNrrd(fmt::format("{} is cut short: {} bytes of pixel data expected, {} found", which, size, found));
		}

		/// Reads `count` values of one source into `out` (file order); what follows them is counted into `after`.
		template <typename T>
		void readTextSource(const PixelSource& s, uint64_t count, T* out, const std::string& which, const std::string& typeName,
		                    uint64_t& after)
		{
			// Opened as binary so that carriage returns arrive unchanged and the line count holds
			// on each platform.
			std::ifstream in(s.path, std::ios::binary);
			std::streambuf* buffer = in.rdbuf();
			// A negative skip counts as none for text, as there is no fixed number of bytes to
			// count back by.
			const uint64_t start = streamStart(s) + uint64_t(std::max<int64_t>(s.byteSkip, 0));
			TextPlace place;
			place.which = &which;
			// Lines end as the NRRD library ends them: "\n", "\r" or "\r\n".
			bool afterCr = false;
			// A "\r" counts the line and a "\n" right after it does not, so "\r\n" is one line
			// end. All reading goes through here, or the line numbers in messages would drift.
			auto next = [&]() -> int
			{
				const int c = buffer->sbumpc();
				if (c == '\r' || (c == '\n' && !afterCr))
					++place.line;
				afterCr = c == '\r';
				return c;
			};
			// The skipped bytes are read one by one rather than sought past, so that their lines
			// are counted too.
			for (uint64_t i = 0; i < start && next() != std::char_traits<char>::eof(); ++i)
			{
			}
			std::string word;
			// The line the current word began on. By the time a word is taken, the separator that
			// ended it may have moved `place.line` on.
			uint64_t wordLine = place.line;
			// Called at each separator and once at the end. Empty words are passed over, so a run
			// of separators acts as one and "1,,2" holds two values.
			auto take = [&]
			{
				if (word.empty())
					return;
				if (place.index < count)
				{
					const uint64_t line = place.line;
					// Lends the word's own line to the message in case `textValue` throws; the
					// running count is put back afterwards.
					place.line = wordLine;
					out[place.index] = textValue<T>(word, place, typeName);
					place.line = line;
					++place.index;
				}
				else
					++after;
				// Cleared for surplus words too. Those are counted without being parsed, so text
				// after the declared values is not refused for being no number.
				word.clear();
			};
			for (int c; (c = next()) != std::char_traits<char>::eof();)
			{
				// The range from tab to carriage return covers the line ends and the vertical
				// whitespace. A comma separates values, so "1,5" is read as the two values 1 and
				// 5.
				if (c == ',' || c == ' ' || (c >= '\t' && c <= '\r'))
					take();
				else
				{
					if (word.empty())
						wordLine = place.line;
					word += char(c);
				}
			}
			// The last word may be ended by the end of the file instead of a separator.
			take();
			if (place.index < count)
				refuseNrrd(fmt::format("{} is cut short: {} pixel values expected, {} found", which, count, place.index));
		}
	} // namespace

	// Counts components as well as pixels: sizes of 3, 256 and 256 give 196608. Without axes it is
	// 1, and an axis of 0 makes it 0.
	uint64_t NrrdLayout::fileValues() const
	{
		uint64_t n = 1;
		for (uint64_t s : sizes)
			n *= s;
		return n;
	}

	// 1 where no axis holds components, so callers can multiply or divide by it without a special
	// case, unless the header gives that axis a size of 0.
	uint64_t NrrdLayout::components() const
	{
		return componentAxis ? sizes[*componentAxis] : 1;
	}

	// Axis numbers in the result are positions in the header's order, and `imageAxes` keeps that
	// order. With kinds "vector domain domain domain" the component axis is 0 and the image axes
	// are 1, 2 and 3.
	NrrdLayout nrrdLayout(const NrrdHeader& header)
	{
		NrrdLayout layout;
		for (const std::string& word : nrrdWords(nrrdField(header, "sizes").value_or("")))
		{
			const std::optional<String::WholeNumber> n = String::wholeNumber(word);
			if (!n || n->negative)
				refuseNrrd(fmt::format("the size '{}' is not written in digits alone", String::printable(word)));
			layout.sizes.push_back(n->magnitude);
		}
		const std::vector<std::string> kinds = nrrdWords(nrrdField(header, "kinds").value_or(""));
		// Kinds may be left out altogether, but a list that is given must cover all axes, as it is
		// indexed by axis below.
		if (!kinds.empty() && kinds.size() != layout.sizes.size())
			refuseNrrd(fmt::format("the header has {} kinds for {} axes", kinds.size(), layout.sizes.size()));
		for (size_t axis = 0; axis < layout.sizes.size(); ++axis)
		{
			// The NRRD library's domain kinds; an unknown kind is one too.
			static const char* const domain[] = {"domain", "space", "time", "???", "none", "(unknown_kind)"};
			const std::string kind = kinds.empty() ? "???" : String::toLower(kinds[axis]);
			// Any kind outside this list makes a component axis, even one of a single value such
			// as "scalar".
			if (std::find(std::begin(domain), std::end(domain), kind) != std::end(domain))
				layout.imageAxes.push_back(axis);
			else if (layout.componentAxis)
				refuseNrrd(fmt::format("axes {} and {} both hold components of a pixel (kinds '{}' and '{}'); one axis may",
				                       *layout.componentAxis, axis, String::printable(kinds[*layout.componentAxis]),
				                       String::printable(kinds[axis])));
			else
			{
				layout.componentAxis = axis;
				layout.masked = kind == "3d-masked-symmetric-matrix";
			}
		}
		return layout;
	}

	namespace
	{
		// --- the fields as the NRRD library parses and checks them -------------------------------------------

		/// The kinds the NRRD library names (in any case), with the number of values each needs along its axis (0 for
		/// any).
		struct NrrdKindName
		{
			const char* name;
			// 0 stands for any number of values, which `checkNrrdAxisFields` tests before it
			// compares sizes.
			uint64_t size;
		};
		// clang-format off
		constexpr NrrdKindName kNrrdKinds[] = {
		    {"domain", 0}, {"space", 0}, {"time", 0}, {"list", 0}, {"point", 0}, {"vector", 0}, {"contravariant-vector", 0},
		    {"covariant-vector", 0}, {"normal", 0}, {"stub", 1}, {"scalar", 1}, {"complex", 2}, {"2-vector", 2}, {"3-color", 3},
		    {"rgb-color", 3}, {"rgbcolor", 3}, {"rgb", 3}, {"hsv-color", 3}, {"hsvcolor", 3}, {"hsv", 3}, {"xyz-color", 3},
		    {"4-color", 4}, {"rgba-color", 4}, {"rgbacolor", 4}, {"rgba", 4}, {"3-vector", 3}, {"3-gradient", 3}, {"3-normal", 3},
		    {"4-vector", 4}, {"quaternion", 4}, {"???", 0}, {"none", 0},
		};
		// clang-format on
		/// The matrix kinds, each under its four names ("3D-symmetric-matrix", "3D-sym-matrix", "3D-symmetric-tensor",
		/// "3D-sym-tensor"): the values they need.
		constexpr NrrdKindName kNrrdMatrixKinds[] = {
		    {"2d-symmetric", 3}, {"2d-masked-symmetric", 4}, {"2d-", 4}, {"2d-masked-", 5},
		    {"3d-symmetric", 6}, {"3d-masked-symmetric", 7}, {"3d-", 9}, {"3d-masked-", 10},
		};

		// Nothing means that the kind is unknown, which differs from 0. Matrix names are put
		// together from a stem and a tail: "3D-Sym-Tensor" matches the entry "3d-symmetric",
		// shortened to "3d-sym" and joined with "-" and "tensor", and needs 6 values.
		std::optional<uint64_t> nrrdKindSize(const std::string& written)
		{
			const std::string kind = String::toLower(written);
			for (const NrrdKindName& k : kNrrdKinds)
				if (kind == k.name)
					return k.size;
			for (const NrrdKindName& k : kNrrdMatrixKinds)
			{
				// Takes off the 9 letters of "symmetric" to make the short stem. Entries without
				// that ending get an empty one, which the loop passes over.
				const std::string base = k.name,
				                  symmetric = String::endsWith(base, "symmetric") ? base.substr(0, base.size() - 9) + "sym" : "";
				for (const std::string& stem : {base, symmetric})
					if (!stem.empty())
						for (const char* tail : {"matrix", "tensor"})
							if (kind == (String::endsWith(stem, "-") ? stem : stem + "-") + tail)
								return k.size;
			}
			return std::nullopt;
		}

		/// A number as the NRRD library reads one (C's strtod, nan and inf among them); nothing for other text.
		std::optional<double> nrrdNumber(const std::string& word)
		{
			const char* text = word.c_str();
			char* end = nullptr;
			const double v = std::strtod(text, &end);
			// The first test refuses text with no number at all, the second refuses anything after
			// it, such as "1.5mm". Unlike `decimal`, this takes hexadecimal forms. A number too
			// large for a double comes back infinite and falls to the callers' tests for infinity.
			return end != text && *end == '\0' ? std::optional<double>(v) : std::nullopt;
		}

		/// Counts the quoted strings of a field ("mm" "mm"); nothing where the text holds something else.
		std::optional<size_t> quotedCount(const std::string& text)
		{
			size_t count = 0;
			for (size_t i = 0; i < text.size();)
			{
				if (text[i] == ' ' || text[i] == '\t')
				{
					++i;
					continue;
				}
				if (text[i] != '"')
					return std::nullopt;
				// Stepping over whatever follows a backslash ends each string where
				// `quotedStrings` ends it, since the characters that make a difference are the
				// quote and the backslash, and both are escaped there too.
				for (++i; i < text.size() && text[i] != '"'; ++i)
					if (text[i] == '\\' && i + 1 < text.size())
						++i;
				if (i == text.size())
					return std::nullopt;
				++i;
				++count;
			}
			return count;
		}

		/// The checks of a header's fields, each refusal naming the field's line.
		class NrrdFieldCheck
		{
		public:
			explicit NrrdFieldCheck(const NrrdHeader& header)
			    : m_header(header)
			{
			}

			// Null where the header does not give the field, so it also serves as the test for
			// presence. The pointer leads into the header.
			const NrrdFieldLine* line(const std::string& key) const
			{
				const auto it = m_header.lines.find(key);
				return it == m_header.lines.end() ? nullptr : &it->second;
			}
			// The field must be in the header, since its line is read without a test. Callers
			// establish that first, through `line` or `checkNrrdRequiredFields`.
			[[noreturn]] void refuseAt(const std::string& key, const std::string& why) const
			{
				const NrrdFieldLine& l = *line(key);
				refuseNrrd(fmt::format("line {} of the header ('{}'): {}", l.number, String::printable(l.text, 80), why));
			}
			/// A field that counts or places axes must come after the one that says how many there are.
			void after(const std::string& key, const std::string& first, const std::string& what) const
			{
				if (line(key) && (!line(first) || line(first)->number > line(key)->number))
					refuseAt(key, fmt::format("it comes before {}, which the NRRD library reads first", what));
			}
			std::string value(const std::string& key) const { return nrrdField(m_header, key).value_or(""); }

			/// A field of one word per axis: as many as the header's axes.
			std::vector<std::string> perAxis(const std::string& key, size_t axes) const
			{
				const std::vector<std::string> words = nrrdWords(value(key));
				if (words.size() != axes)
					refuseAt(key, fmt::format("it gives {} value{} for the header's {} ax{}", words.size(), words.size() == 1 ? "" : "s",
					                          axes, axes == 1 ? "is" : "es"));
				return words;
			}
			/// A field of one number per axis, each one that `valid` takes.
			void numbers(const std::string& key, size_t axes, const char* rule, bool (*valid)(double)) const
			{
				const std::vector<std::string> words = perAxis(key, axes);
				for (size_t axis = 0; axis < words.size(); ++axis)
				{
					// Whether nan or infinity is acceptable is left to `valid`, since both read as
					// numbers here.
					const std::optional<double> v = nrrdNumber(words[axis]);
					if (!v)
						refuseAt(key, fmt::format("the value '{}' of axis {} is no number", String::printable(words[axis], 40), axis));
					if (!valid(*v))
						refuseAt(key, fmt::format("the value {} of axis {} is {}", words[axis], axis, rule));
				}
			}
			/// Whether each vector of a field of vectors exists ("none" and vectors of nan do not), refusing one that does
			/// not read as the library reads it: `count` of them, of `coordinates` numbers each, none infinite, the numbers
			/// of each all nan or none.
			std::vector<bool> vectors(const std::string& key, size_t count, size_t coordinates, bool noneAllowed) const
			{
				const std::string text = value(key);
				std::vector<bool> exist;
				for (size_t i = 0; i < text.size();)
				{
					if (text[i] == ' ' || text[i] == '\t')
					{
						++i;
						continue;
					}
					// Tested before the next vector is read, so surplus text is reported as one
					// vector too many, whatever it holds.
					if (exist.size() == count)
						refuseAt(key, fmt::format("it gives more than {} vector{}", count, count == 1 ? "" : "s"));
					if (noneAllowed && String::toLower(text.substr(i, 4)) == "none")
					{
						exist.push_back(false);
						i += 4;
						continue;
					}
					const size_t close = text[i] == '(' ? text.find(')', i) : std::string::npos;
					if (close == std::string::npos)
						refuseAt(key, fmt::format("vector {} is no list of numbers in parentheses{}", exist.size(),
						                          noneAllowed ? " nor 'none'" : ""));
					const std::vector<std::string> parts = String::split(text.substr(i + 1, close - i - 1), ",", true);
					if (parts.size() != coordinates)
						refuseAt(key, fmt::format("vector {} has {} coordinates, where the space has {}", exist.size(), parts.size(),
						                          coordinates));
					// A vector of nothing but nan counts as unknown, like "none", and gives false.
					// "(nan,0,0)" is neither known nor unknown and is refused.
					size_t nans = 0;
					for (const std::string& part : parts)
					{
						const std::optional<double> v = nrrdNumber(String::trim(part));
						if (!v)
							refuseAt(key, fmt::format("vector {} holds '{}', which is no number", exist.size(),
							                          String::printable(String::trim(part), 40)));
						if (std::isinf(*v))
							refuseAt(key, fmt::format("vector {} holds {}, which is not finite", exist.size(), String::trim(part)));
						nans += std::isnan(*v) ? 1 : 0;
					}
					if (nans != 0 && nans != coordinates)
						refuseAt(key,
						         fmt::format("vector {} holds nan beside numbers: its coordinates are all known or none", exist.size()));
					exist.push_back(nans == 0);
					i = close + 1;
				}
				if (exist.size() < count)
					refuseAt(key,
					         fmt::format("it gives {} vector{}, where {} are needed", exist.size(), exist.size() == 1 ? "" : "s", count));
				return exist;
			}

		private:
			// Held by reference, so the header must outlive the check.
			const NrrdHeader& m_header;
		};
	} // namespace

	namespace
	{
		/// The fields every header gives, and its pixels' type; the number of axes.
		size_t checkNrrdRequiredFields(const NrrdFieldCheck& check)
		{
			for (const char* required : {"type", "dimension", "sizes", "encoding"})
				if (!check.line(required))
					refuseNrrd(fmt::format("the header has no '{}' field, which every NRRD header gives", required));
			if (String::toLower(String::trim(check.value("type"))) == "block")
				check.refuseAt("type", "pixels of the type 'block' are not supported");
			if (check.line("blocksize"))
				check.refuseAt("blocksize", "a block size is given only for pixels of the type 'block'");
			const std::string dimension = check.value("dimension");
			// `strtoull` below would take leading blanks and a minus sign, hence the test of the
			// first character. The cast is needed because `isdigit` is undefined for negative
			// chars.
			if (dimension.empty() || !std::isdigit(static_cast<unsigned char>(dimension[0])))
				check.refuseAt("dimension", "the dimension is not a whole number");
			return size_t(std::strtoull(dimension.c_str(), nullptr, 10));
		}

		/// The fields of one value per axis, after the dimension: sizes, spacings, thicknesses, axis mins and maxs,
		/// centers, kinds (each holding the values its kind needs), labels and units.
		void checkNrrdAxisFields(const NrrdFieldCheck& check, size_t axes)
		{
			// Order is settled for all of these before any is counted, since counting relies on
			// the dimension. Fields the header leaves out pass.
			for (const char* key : {"sizes", "spacings", "thicknesses", "axismins", "axismaxs", "centers", "kinds", "labels", "units"})
				check.after(key, "dimension", "the dimension");
			check.perAxis("sizes", axes);
			// nan is let through by this rule and by those for thicknesses, mins and maxs, as it
			// marks a value that is not known.
			if (check.line("spacings"))
				check.numbers("spacings", axes, "no spacing (0 and infinities are none)",
				              [](double v) { return !std::isinf(v) && v != 0.0; });
			if (check.line("thicknesses"))
				check.numbers("thicknesses", axes, "no thickness (one is above 0)",
				              [](double v) { return std::isnan(v) || (v > 0.0 && !std::isinf(v)); });
			for (const char* key : {"axismins", "axismaxs"})
				if (check.line(key))
					check.numbers(key, axes, "not finite", [](double v) { return !std::isinf(v); });
			if (check.line("centers"))
				for (const std::string& word : check.perAxis("centers", axes))
					if (const std::string c = String::toLower(word); c != "cell" && c != "node" && c != "???" && c != "none")
						check.refuseAt("centers",
						               fmt::format("'{}' is no centering (cell, node, ??? or none)", String::printable(word, 40)));
			if (check.line("kinds"))
			{
				const std::vector<std::string> kinds = check.perAxis("kinds", axes);
				const std::vector<std::string> sizes = nrrdWords(check.value("sizes"));
				for (size_t axis = 0; axis < kinds.size(); ++axis)
				{
					const std::optional<uint64_t> size = nrrdKindSize(kinds[axis]);
					if (!size)
						check.refuseAt("kinds", fmt::format("'{}' is no kind the NRRD format names", String::printable(kinds[axis], 40)));
					// The sizes are still text at this point, so the needed number is turned into
					// text to compare. An "rgb-color" axis of size 4 is refused, as that kind
					// needs 3.
					if (*size != 0 && std::to_string(*size) != sizes[axis])
						check.refuseAt("kinds", fmt::format("axis {} of kind '{}' holds {} values, where the kind needs {}", axis,
						                                    kinds[axis], sizes[axis], *size));
				}
			}
			// One condition covers two failures: `n` is empty when the text is not all quoted
			// strings and differs from `axes` when the count is wrong. The message picks between
			// them.
			for (const char* key : {"labels", "units"})
				if (check.line(key))
					if (const std::optional<size_t> n = quotedCount(check.value(key)); !n || *n != axes)
						check.refuseAt(key, n ? fmt::format("it gives {} quoted {} for the header's {} axes", *n, key, axes)
						                      : fmt::format("its {} are no quoted strings (\"...\")", key));
		}

		/// The fields of one value: old min and max, byte order, line and byte skips.
		void checkNrrdValueFields(const NrrdFieldCheck& check)
		{
			for (const char* key : {"oldmin", "oldmax"})
				if (check.line(key))
					if (const std::optional<double> v = nrrdNumber(String::trim(check.value(key))); !v || std::isinf(*v))
						check.refuseAt(key, v ? "the value is not finite" : "the value is no number");
			if (check.line("endian"))
				if (const std::string e = String::toLower(String::trim(check.value("endian"))); e != "little" && e != "big")
					check.refuseAt("endian", "the byte order is neither 'little' nor 'big'");
			for (const char* key : {"lineskip", "byteskip"})
				if (check.line(key))
				{
					const std::string text = String::trim(check.value(key));
					const bool lines = String::endsWith(key, "lineskip");
					// The search starts after a leading minus for the byte skip, where "-1" is
					// meaningful; a line skip may have none. A lone "-" would leave nothing to
					// find, so it is tested apart.
					const size_t digits = text.find_first_not_of("0123456789", !lines && !text.empty() && text[0] == '-' ? 1 : 0);
					if (text.empty() || digits != std::string::npos || text == "-")
						check.refuseAt(key, lines ? "the lines to skip are no whole number of 0 or more"
						                          : "the bytes to skip are no whole number");
				}
		}

		/// The space, named or given by its dimension (not both), before what lies in it; its dimension.
		size_t checkNrrdSpace(const NrrdFieldCheck& check)
		{
			const NrrdSpace* space = nullptr;
			if (check.line("space"))
			{
				// The message goes to whichever of the two fields comes second in the header.
				if (check.line("spacedimension"))
					check.refuseAt(check.line("space")->number > check.line("spacedimension")->number ? "space" : "spacedimension",
					               "the header gives both a space and a space dimension, where the NRRD format takes one of them");
				space = findNrrdSpace(check.value("space"));
				if (!space)
					check.refuseAt("space", "the space is none the NRRD format names");
			}
			size_t dimension = space ? size_t(space->dimension) : 0;
			if (check.line("spacedimension"))
			{
				const std::string text = String::trim(check.value("spacedimension"));
				// The length is tested before `stoul` runs, which would throw its own exception on
				// a very long run of digits.
				if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 2 || std::stoul(text) > 8)
					check.refuseAt("spacedimension", "the space dimension is no whole number from 0 to 8");
				dimension = std::stoul(text);
			}
			// A dimension of 0 refuses all of these, whether no space is given or "space
			// dimension" is 0. Past that test the field that gave the dimension is present, so its
			// line can be read.
			for (const char* key : {"spaceunits", "spaceorigin", "spacedirections", "measurementframe"})
				if (check.line(key) &&
				    (dimension == 0 || (space ? check.line("space") : check.line("spacedimension"))->number > check.line(key)->number))
					check.refuseAt(key, "it comes before the space (or its dimension), which the NRRD library reads first");
			// 0 tells the caller that the header places nothing in a space.
			return dimension;
		}

		/// What lies in the space: its units, origin and measurement frame, each of its coordinates; the space directions
		/// of the axes, an axis placed by one taking no spacing, min, max or unit beside it.
		void checkNrrdSpaceFields(const NrrdFieldCheck& check, size_t axes, size_t spaceDimension)
		{
			check.after("spacedirections", "dimension", "the dimension");
			if (check.line("spaceunits"))
				if (const std::optional<size_t> n = quotedCount(check.value("spaceunits")); !n || *n != spaceDimension)
					check.refuseAt("spaceunits",
					               n ? fmt::format("it gives {} quoted units for the space's {} coordinates", *n, spaceDimension)
					                 : std::string("its units are no quoted strings (\"...\")"));
			// An origin written as "none" or as all nan passes here. `nrrdPlacement`, which needs
			// the numbers, refuses it.
			if (check.line("spaceorigin"))
				check.vectors("spaceorigin", 1, spaceDimension, true);
			if (check.line("measurementframe"))
			{
				const std::vector<bool> given = check.vectors("measurementframe", spaceDimension, spaceDimension, true);
				// Looks for an entry unlike the first. There is a first one, because
				// `checkNrrdSpace` refuses a measurement frame in a space of dimension 0.
				if (std::find(given.begin(), given.end(), !given.front()) != given.end())
					check.refuseAt("measurementframe", "some of its vectors are known and some not: all are, or none");
			}
			if (!check.line("spacedirections"))
				return;
			const std::vector<bool> placed = check.vectors("spacedirections", axes, spaceDimension, true);
			// Whichever of the two fields comes second is the one the library refuses.
			auto later = [&](const char* key)
			{ return check.line(key)->number > check.line("spacedirections")->number ? key : "spacedirections"; };
			const std::vector<std::string> units = nrrdWords(check.value("units"));
			for (size_t axis = 0; axis < axes; ++axis)
			{
				// An axis without a direction, such as one of components, may keep its spacing,
				// min, max and unit.
				if (!placed[axis])
					continue;
				// nan stands for no value, so "nan nan nan" as spacings can stand beside space
				// directions while "1 1 1" cannot.
				for (const auto& [key, what] : {std::pair<const char*, const char*>{"spacings", "a spacing"},
				                                {"axismins", "an axis min"},
				                                {"axismaxs", "an axis max"}})
					if (const std::vector<std::string> words = nrrdWords(check.value(key)); axis < words.size())
						if (const std::optional<double> v = nrrdNumber(words[axis]); v && !std::isnan(*v))
							check.refuseAt(later(key), fmt::format("axis {} has a space direction and {} ({}): the NRRD format places an "
							                                       "axis by one or the other",
							                                       axis, what, words[axis]));
				// A pair of empty quotes is how a units field leaves one axis without a unit.
				if (axis < units.size() && units[axis] != "\"\"")
					check.refuseAt(later("units"), fmt::format("axis {} has a space direction and a unit ({}): the NRRD format gives the "
					                                           "units of a space in 'space units'",
					                                           axis, units[axis]));
			}
		}
	} // namespace

	// The order matters: the required fields come first because later checks read them without
	// asking, the axis count feeds the axis checks, and the space's dimension is needed for what
	// lies in it. The first failure ends the check.
	void checkNrrdFields(const NrrdHeader& header)
	{
		const NrrdFieldCheck check(header);
		const size_t axes = checkNrrdRequiredFields(check);
		checkNrrdAxisFields(check, axes);
		checkNrrdValueFields(check);
		const size_t spaceDimension = checkNrrdSpace(check);
		checkNrrdSpaceFields(check, axes, spaceDimension);
		// One axis of pixel components at the most; ITK's reader places the others in the space, one a coordinate.
		const NrrdLayout layout = nrrdLayout(header);
		// A header in RAS with four axes and no kinds has 4 image axes for 3 coordinates and is
		// refused. Naming one of them "vector" makes it the component axis, and the header passes.
		if (spaceDimension > 0 && layout.imageAxes.size() != spaceDimension)
			check.refuseAt(check.line("space") ? "space" : "spacedimension",
			               fmt::format("the space has {} coordinates, where the header has {} image ax{}: ITK's NRRD reader places "
			                           "as many axes as the space has coordinates",
			                           spaceDimension, layout.imageAxes.size(), layout.imageAxes.size() == 1 ? "is" : "es"));
	}

	// Gives one spacing and one unit direction per image axis, in LPS and in millimetres or
	// seconds. Nothing is returned where the header names no space, which leaves the spacings to
	// place the image.
	std::optional<AxesPlacement> nrrdPlacement(const NrrdHeader& header, const NrrdLayout& layout)
	{
		const std::optional<std::string> spaceName = nrrdField(header, "space");
		const NrrdSpace* space = spaceName ? &nrrdSpace(*spaceName) : nullptr;
		size_t dimension = space ? size_t(space->dimension) : 0;
		if (const std::optional<std::string> written = nrrdField(header, "spacedimension"); written && !space)
			if (const std::optional<String::WholeNumber> n = String::wholeNumber(*written); n && !n->negative && n->magnitude <= 16)
				dimension = size_t(n->magnitude);
		// The spacings are checked here but not returned. Only image axes are looked at, so the
		// component axis may hold nan.
		if (dimension == 0)
		{
			// Without a space, the spacings place the axes: nan, which the library takes for a spacing not known,
			// places none (ITK would take 1).
			const std::vector<std::string> spacings = nrrdWords(nrrdField(header, "spacings").value_or(""));
			for (size_t axis : layout.imageAxes)
				if (axis < spacings.size())
					if (double v = 0.0; !PropertiesDetail::parseDouble(spacings[axis], v) || !std::isfinite(v))
						refuseNrrd(
						    fmt::format("the spacing '{}' of axis {} is not a finite number", String::printable(spacings[axis]), axis));
			return std::nullopt;
		}

		AxesPlacement placement;
		const auto directions = spaceVectors(nrrdField(header, "spacedirections").value_or(""), "space directions");
		// A header without an origin places the image at zero.
		std::vector<double> origin(dimension, 0.0);
		if (const std::optional<std::string> written = nrrdField(header, "spaceorigin"))
		{
			const auto vectors = spaceVectors(*written, "space origin");
			if (vectors.size() != 1 || !vectors[0] || vectors[0]->size() != dimension)
				refuseNrrd(
				    fmt::format("the space origin '{}' is no vector of {} coordinates", String::printable(*written, 120), dimension));
			if (!allFinite(*vectors[0]))
				refuseNrrd(fmt::format("the space origin {} is not finite", vectorText(*vectors[0])));
			origin = *vectors[0];
		}
		// Each coordinate turned to LPS and into millimetres (seconds for time, the fourth).
		std::vector<double> scale(dimension, 1.0);
		if (const std::optional<std::string> written = nrrdField(header, "spaceunits"))
		{
			const std::vector<std::string> units = quotedStrings(*written, "space units");
			if (units.size() != dimension)
				refuseNrrd(fmt::format("the space units '{}' name {} units for {} coordinates", String::printable(*written, 120),
				                       units.size(), dimension));
			for (size_t j = 0; j < dimension; ++j)
			{
				// The first three coordinates are lengths and those after them times, whatever the
				// space is called.
				const bool time = j >= 3;
				const auto& known = time ? kNrrdTimeUnits : kNrrdLengthUnits;
				const auto unit = std::find_if(std::begin(known), std::end(known), [&](const NrrdUnit& u) { return units[j] == u.name; });
				if (unit == std::end(known))
					refuseNrrd(fmt::format("the space unit '{}' of coordinate {} is not one the reader knows ({})",
					                       String::printable(units[j]), j, time ? "s, ms, us or \xc2\xb5s" : "mm, cm, m, um or \xc2\xb5m"));
				scale[j] = unit->factor;
			}
		}
		// The flip goes into the same factor as the unit, so one multiplication below does both:
		// RAS in cm gives -10, -10 and 10.
		if (space && space->flipX)
			scale[0] = -scale[0];
		if (space && space->flipY)
			scale[1] = -scale[1];
		for (size_t axis : layout.imageAxes)
		{
			// Directions are indexed by the header's axis number, not by the place among the image
			// axes, because the field has an entry for the component axis too.
			if (axis >= directions.size() || !directions[axis])
				refuseNrrd(fmt::format("axis {} has no space direction ({}), though the header places the image in a space", axis,
				                       axis >= directions.size() ? "none given" : "'none'"));
			std::vector<double> v = *directions[axis];
			if (!allFinite(v))
				refuseNrrd(fmt::format("the space direction {} of axis {} is not finite", vectorText(v), axis));
			// Needed before the loop below, which runs over the space's coordinates and would read
			// past a shorter vector.
			if (v.size() != dimension)
				refuseNrrd(
				    fmt::format("the space direction {} of axis {} has not the space's {} coordinates", vectorText(v), axis, dimension));
			double length = 0.0;
			for (size_t j = 0; j < dimension; ++j)
			{
				v[j] *= scale[j];
				length += v[j] * v[j];
			}
			// The length after scaling is the spacing. In RAS and mm, (0,-2.5,0) becomes
			// (0,2.5,0), which gives spacing 2.5 and direction (0,1,0).
			length = std::sqrt(length);
			// A zero vector is kept as it is, with spacing 0, instead of being divided into nan.
			if (length > 0.0)
				for (double& x : v)
					x /= length;
			// Spacings and directions grow together, so entry i of both belongs to `imageAxes[i]`;
			// `nrrdTimeAxis` relies on it.
			placement.spacings.push_back(length);
			placement.directions.push_back(std::move(v));
		}
		// The origin takes the same factors as the directions, or the image would move against its
		// own axes.
		for (size_t j = 0; j < dimension; ++j)
			origin[j] *= scale[j];
		placement.origin = std::move(origin);
		if (space && !space->anatomical)
			placement.notes.push_back(fmt::format("the space '{}' names no patient directions: its coordinates are taken as LPS (x to the "
			                                      "left, y to the back, z up)",
			                                      space->name));
		return placement;
	}

	// Nothing is returned where there is no component axis or its kind is neither of the two
	// matrices below; this is not a refusal.
	std::optional<ChannelKindComponent::Kind> nrrdChannelKind(const NrrdHeader& header, const NrrdLayout& layout)
	{
		const std::vector<std::string> kinds = nrrdWords(nrrdField(header, "kinds").value_or(""));
		if (!layout.componentAxis || *layout.componentAxis >= kinds.size())
			return std::nullopt;
		const std::string kind = String::toLower(kinds[*layout.componentAxis]);
		if (kind == "3d-symmetric-matrix")
			return ChannelKindComponent::Kind::SymmetricMatrix;
		if (kind == "3d-masked-symmetric-matrix")
			return ChannelKindComponent::Kind::MaskedSymmetricMatrix;
		return std::nullopt;
	}

	// Gives one entry per image axis, empty where no spacing follows from the axis mins and maxs.
	std::vector<std::optional<double>> nrrdMinMaxSpacings(const NrrdHeader& header, const NrrdLayout& layout)
	{
		std::vector<std::optional<double>> spacings(layout.imageAxes.size());
		// A space or written spacings take precedence, so the mins and maxs are not consulted
		// beside them.
		if (nrrdField(header, "space") || nrrdField(header, "spacedimension") || nrrdField(header, "spacings"))
			return spacings;
		const std::vector<std::string> mins = nrrdWords(nrrdField(header, "axismins").value_or(""));
		const std::vector<std::string> maxs = nrrdWords(nrrdField(header, "axismaxs").value_or(""));
		const std::vector<std::string> centers = nrrdWords(nrrdField(header, "centers").value_or(""));
		for (size_t i = 0; i < layout.imageAxes.size(); ++i)
		{
			const size_t axis = layout.imageAxes[i];
			double min = 0.0, max = 0.0;
			if (axis >= mins.size() || axis >= maxs.size() || !PropertiesDetail::parseDouble(mins[axis], min) ||
			    !PropertiesDetail::parseDouble(maxs[axis], max) || !std::isfinite(min) || !std::isfinite(max))
				continue;
			// Node samples lie on the two ends, cell samples fill the range. From 0 to 10 with 5
			// samples, node centering has 4 intervals of 2.5 and cell centering 5 of 2. Any
			// centering but node counts as cell.
			const bool node = axis < centers.size() && String::toLower(centers[axis]) == "node";
			const double intervals = double(layout.sizes[axis]) - (node ? 1.0 : 0.0);
			// A node axis of one sample has no interval to divide by, and equal ends would give a
			// spacing of 0. A max below the min gives a negative spacing.
			if (intervals > 0.0 && max != min)
				spacings[i] = (max - min) / intervals;
		}
		return spacings;
	}

	// Returns a position among the four image axes, not an axis number of the header. The
	// placement must come from the same layout, as its directions are indexed by that position.
	std::optional<size_t> nrrdTimeAxis(const NrrdHeader& header, const NrrdLayout& layout, const std::optional<AxesPlacement>& placement)
	{
		if (layout.imageAxes.size() != 4)
			return std::nullopt;
		std::vector<size_t> found;
		const std::vector<std::string> kinds = nrrdWords(nrrdField(header, "kinds").value_or(""));
		for (size_t i = 0; i < 4; ++i)
			if (placement)
			{
				// With a placement the direction decides and the kinds are ignored. Comparing
				// exactly with 0 works because scaling and dividing leave a written zero at zero.
				const std::vector<double>& v = placement->directions[i];
				if (v.size() == 4 && v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0 && v[3] != 0.0)
					found.push_back(i);
			}
			else if (layout.imageAxes[i] < kinds.size() && String::toLower(kinds[layout.imageAxes[i]]) == "time")
				found.push_back(i);
		// Nothing is returned when time is already last, since no reordering is needed, nor when
		// no axis or more than one qualifies.
		if (found.size() != 1 || found[0] == 3)
			return std::nullopt;
		return found[0];
	}

	bool nrrdOtherByteOrder(const NrrdHeader& header)
	{
		// The first byte in memory of a 16-bit 1 is 1 on a little-endian host and 0 on a
		// big-endian one.
		const uint16_t one = 1;
		const bool littleHere = *reinterpret_cast<const uint8_t*>(&one) == 1;
		// Without an "endian" field the text is empty, matches neither order, and the values are
		// taken as the host's.
		return String::toLower(String::trim(nrrdField(header, "endian").value_or(""))) == (littleHere ? "big" : "little");
	}

	// `out` must have room for `fileValues()` values of `type`. What comes back are notes on
	// surplus text values, not errors; data that is cut short throws.
	std::vector<std::string> readNrrdPixels(const NrrdHeader& header, const NrrdLayout& layout, PixelType type, void* out,
	                                        const std::string& headerPath)
	{
		const uint64_t values = layout.fileValues();
		// The test for no sources must come first, as it keeps the remainder from dividing by 0.
		if (header.sources.empty() || values % header.sources.size() != 0)
			refuseNrrd("the header's values do not divide among its data files");
		// The data files hold equal shares, in order: 4 files for 4000 values give 1000 each, and
		// the second starts at value 1000.
		const uint64_t perSource = values / header.sources.size();
		const std::string typeName = String::printable(String::trim(nrrdField(header, "type").value_or("")));
		// Binary values in the other byte order than ours are turned.
		const bool swapped = nrrdOtherByteOrder(header);
		std::vector<std::string> beyond;
		dispatchPixelType(type,
		                  [&](auto zero)
		                  {
			                  using T = decltype(zero);
			                  // ITK's order is the file's unless the components come from an axis other than the first.
			                  const bool asHeld = !layout.componentAxis || *layout.componentAxis == 0;
			                  // A second buffer for all values is taken only when they must be
			                  // reordered; otherwise the files are read straight into `out`.
			                  std::vector<T> held(asHeld ? 0 : size_t(values));
			                  T* file = asHeld ? static_cast<T*>(out) : held.data();
			                  for (size_t i = 0; i < header.sources.size(); ++i)
			                  {
				                  const PixelSource& s = header.sources[i];
				                  const std::string which = sourceName(s, headerPath);
				                  T* part = file + i * perSource;
				                  // Refused before the binary branch, which would take the hex
				                  // digits themselves for pixel bytes.
				                  if (s.text && !s.ascii)
					                  refuseNrrd(fmt::format("{} holds hex text, which is read only by ITK, and ITK leaves out the mask of "
					                                         "a 3D-masked-symmetric-matrix",
					                                         which));
				                  if (!s.ascii)
				                  {
					                  readBinarySource(s, perSource * sizeof(T), reinterpret_cast<uint8_t*>(part), which);
					                  // Single bytes have no order to turn. Text values skip this,
					                  // as parsing already gives them in the host's order.
					                  if (swapped && sizeof(T) > 1)
						                  swapBytes(part, perSource, sizeof(T));
					                  continue;
				                  }
				                  uint64_t after = 0;
				                  readTextSource<T>(s, perSource, part, which, typeName, after);
				                  if (after > 0)
					                  beyond.push_back(fmt::format("{} holds {} pixel values, {} more than the header declares ({}); they "
					                                               "are not read",
					                                               which, perSource + after, after, perSource));
			                  }
			                  if (asHeld)
				                  return;
			                  const size_t axis = *layout.componentAxis;
			                  // Axes before the component axis run faster than it in the file,
			                  // those after it slower. Their products are the run length within
			                  // one component and the number of such blocks.
			                  uint64_t inner = 1, outer = 1;
			                  for (size_t a = 0; a < axis; ++a)
				                  inner *= layout.sizes[a];
			                  for (size_t a = axis + 1; a < layout.sizes.size(); ++a)
				                  outer *= layout.sizes[a];
			                  const uint64_t components = layout.sizes[axis];
			                  T* image = static_cast<T*>(out);
			                  // Brings the components of each pixel together. For sizes 4 and 3
			                  // with components on axis 1, `inner` is 4 and `outer` 1, so
			                  // component 2 of pixel 1 moves from file position 2 × 4 + 1 = 9 to 1
			                  // × 3 + 2 = 5.
			                  for (uint64_t o = 0; o < outer; ++o)
				                  for (uint64_t i = 0; i < inner; ++i)
					                  for (uint64_t c = 0; c < components; ++c)
						                  image[(o * inner + i) * components + c] = file[(o * components + c) * inner + i];
		                  });
		return beyond;
	}
} // namespace Quorvane::ImageIo
