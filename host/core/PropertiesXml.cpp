/*
 * Writes a property tree as XML text and reads it back. Writing is a recursive walk that escapes
 * names and values. Reading uses a recursive descent parser with a single cursor into the text:
 * each helper starts at the cursor and leaves it just behind what it consumed, and any mismatch
 * throws. The root's type numbering is noted on the way and applied once the tree is complete.
 * fromXml turns exceptions into a log entry and a null result, so no partly read tree gets out.
 */
#include "host/core/Properties.h"

#include "host/core/Log.h"
#include "host/core/StringUtils.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace Quorvane
{
	// The small XML subset property files use: reading, writing, loading and saving.
	namespace
	{
		/// The root's "typeCodes" attribute names the numbering of the parameter type codes; files without it were
		/// written in the first one (PropertiesDetail::legacyParamType).
		constexpr int LegacyTypeCodes = 1;
		// Written into each file's root; the reader rejects numberings other than these two.
		constexpr int CurrentTypeCodes = 2;

		std::string xmlEscape(const std::string& s)
		{
			std::string out;
			out.reserve(s.size());
			for (char c : s)
			{
				switch (c)
				{
				case '<': out += "&lt;"; break;
				case '>': out += "&gt;"; break;
				case '&': out += "&amp;"; break;
				case '"': out += "&quot;"; break;
				case '\'': out += "&apos;"; break;
				// Line breaks and tabs are written as references because XML parsers normalise raw
				// ones in attribute values to blanks. Names and defaults are stored in attributes,
				// so they would change there.
				case '\n': out += "&#10;"; break;
				case '\r': out += "&#13;"; break;
				case '\t': out += "&#9;"; break;
				default: out += c;
				}
			}
			return out;
		}

		void writeXml(const Properties& p, std::string& out, int level)
		{
			const std::string indent(static_cast<size_t>(level) * 2, ' ');
			out += indent + "<property name=\"" + xmlEscape(p.name()) + "\"";
			if (level == 0)
				out += " typeCodes=\"" + std::to_string(CurrentTypeCodes) + "\"";
			out += ">\n";
			for (const auto& [key, param] : p.params())
			{
				out += indent + "  <param name=\"" + xmlEscape(key) + "\" type=\"" + std::to_string(param.type) + "\"";
				if (param.defaultValue)
					out += " default=\"" + xmlEscape(*param.defaultValue) + "\"";
				// The index keeps the XML attribute names distinct, as in attr.0="hidden:1". The
				// reader goes by their order in the file and not by the number.
				for (size_t a = 0; a < param.attributes.size(); ++a)
					out += " attr." + std::to_string(a) + "=\"" + xmlEscape(param.attributes[a].first) + ":" + xmlEscape(param.attributes[a].second) + "\"";
				if (param.isList())
				{
					out += ">";
					for (const auto& item : param.items)
						out += "<item>" + xmlEscape(item) + "</item>";
					out += "</param>\n";
				}
				else
					out += ">" + xmlEscape(param.value) + "</param>\n";
			}
			for (const auto* c : p.subProperties())
				writeXml(*c, out, level + 1);
			out += indent + "</property>\n";
		}

		// Encodes one code point in one to four bytes: 0xE9 becomes C3 A9, and 0x20AC becomes E2
		// 82 AC. The caller has already ruled out surrogates and values above 0x10FFFF.
		void appendUtf8(std::string& out, unsigned long c)
		{
			if (c < 0x80)
				out += static_cast<char>(c);
			else if (c < 0x800)
			{
				out += static_cast<char>(0xC0 | (c >> 6));
				out += static_cast<char>(0x80 | (c & 0x3F));
			}
			else if (c < 0x10000)
			{
				out += static_cast<char>(0xE0 | (c >> 12));
				out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
				out += static_cast<char>(0x80 | (c & 0x3F));
			}
			else
			{
				out += static_cast<char>(0xF0 | (c >> 18));
				out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
				out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
				out += static_cast<char>(0x80 | (c & 0x3F));
			}
		}

		struct XmlError : std::runtime_error
		{
			using std::runtime_error::runtime_error;
		};

		/// A strict reader of the small XML subset the property files use.
		class XmlReader
		{
		public:
			// Holds a reference only, so the text must outlive the reader.
			explicit XmlReader(const std::string& t)
				: s(t)
			{
			}

			std::unique_ptr<Properties> document()
			{
				skipProlog();
				auto root = std::make_unique<Properties>();
				readProperty(*root, 0);
				skipMisc();
				if (i != s.size())
					fail("unexpected content after the root element");
				// Done after the whole tree is read, since the renumbering walks down from the
				// root by itself.
				if (typeCodes == LegacyTypeCodes)
					root->renumberLegacyParamTypes();
				return root;
			}

		private:
			const std::string& s;
			size_t i = 0;
			long long typeCodes = LegacyTypeCodes;

			[[noreturn]] void fail(const std::string& what) const
			{
				// The line is one plus the newlines before the cursor, so it names where parsing
				// stopped. Errors thrown by decode carry no line.
				size_t line = 1 + static_cast<size_t>(std::count(s.begin(), s.begin() + static_cast<long>(std::min(i, s.size())), '\n'));
				throw XmlError(fmt::format("{} (line {})", what, line));
			}
			void ws()
			{
				while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
					++i;
			}
			// Near the end of the text compare sees a shorter piece and simply reports a mismatch.
			// It throws if the cursor lies beyond the end, so i must never exceed s.size().
			bool lookingAt(const char* t) const { return s.compare(i, std::strlen(t), t) == 0; }
			void expect(const char* t)
			{
				if (!lookingAt(t))
					fail(fmt::format("expected '{}'", t));
				i += std::strlen(t);
			}
			void skipMisc()
			{
				while (true)
				{
					ws();
					if (lookingAt("<!--"))
					{
						// The search starts behind the opening "<!--" so that its own dashes
						// cannot serve as the end, as they would in "<!-->".
						const size_t e = s.find("-->", i + 4);
						if (e == std::string::npos)
							fail("unterminated comment");
						i = e + 3;
					}
					else
						return;
				}
			}
			void skipProlog()
			{
				ws();
				if (lookingAt("<?xml"))
				{
					const size_t e = s.find("?>", i);
					if (e == std::string::npos)
						fail("unterminated XML declaration");
					i = e + 2;
				}
				skipMisc();
			}
			std::string name()
			{
				const size_t b = i;
				while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '.' || s[i] == '-' || s[i] == ':'))
					++i;
				if (b == i)
					fail("expected a name");
				return s.substr(b, i - b);
			}
			// Resolves the five named entities and numeric references: "&#x41;" and "&#65;" both
			// give A. Anything else after an ampersand is an error.
			std::string decode(const std::string& raw) const
			{
				std::string out;
				for (size_t k = 0; k < raw.size(); ++k)
				{
					if (raw[k] != '&')
					{
						out += raw[k];
						continue;
					}
					const size_t e = raw.find(';', k);
					if (e == std::string::npos)
						throw XmlError("unterminated entity");
					const std::string ent = raw.substr(k + 1, e - k - 1);
					if (ent == "lt") out += '<';
					else if (ent == "gt") out += '>';
					else if (ent == "amp") out += '&';
					else if (ent == "quot") out += '"';
					else if (ent == "apos") out += '\'';
					else if (ent.size() > 1 && ent[0] == '#')
					{
						const bool hex = ent[1] == 'x';
						char* end = nullptr;
						const char* digits = ent.c_str() + (hex ? 2 : 1);
						// strtoul would skip blanks and accept a sign, so the first character must
						// be a digit. If it is not, end stays null and the test below rejects the
						// reference.
						const unsigned long c = std::isxdigit(static_cast<unsigned char>(*digits)) ? std::strtoul(digits, &end, hex ? 16 : 10) : 0;
						if (end != ent.c_str() + ent.size() || c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
							throw XmlError("unsupported character reference &" + ent + ";");
						appendUtf8(out, c);
					}
					else
						throw XmlError("unknown entity &" + ent + ";");
					// Moves to the semicolon; the loop's own increment then steps past it.
					k = e;
				}
				return out;
			}
			std::vector<std::pair<std::string, std::string>> attributes()
			{
				std::vector<std::pair<std::string, std::string>> out;
				while (true)
				{
					ws();
					if (i >= s.size())
						fail("unexpected end of file in a tag");
					// The closing '>' or '/' is left unread so that the caller can tell an opening
					// tag from a self-closing one.
					if (s[i] == '>' || s[i] == '/')
						return out;
					std::string n = name();
					ws();
					expect("=");
					ws();
					if (i >= s.size() || (s[i] != '"' && s[i] != '\''))
						fail("expected a quoted attribute value");
					const char q = s[i++];
					const size_t e = s.find(q, i);
					if (e == std::string::npos)
						fail("unterminated attribute value");
					// Decoded only after the closing quote is found, so an escaped quote inside
					// the value does not end it.
					out.emplace_back(std::move(n), decode(s.substr(i, e - i)));
					i = e + 1;
				}
			}
			// Takes everything up to the next '<' and stops on it, blanks and line breaks
			// included.
			std::string text()
			{
				const size_t e = s.find('<', i);
				if (e == std::string::npos)
					fail("unexpected end of file");
				std::string t = decode(s.substr(i, e - i));
				i = e;
				return t;
			}
			void readProperty(Properties& p, int depth)
			{
				// Each level of nesting is a recursive call, so the limit keeps a deeply nested
				// file from exhausting the stack.
				if (depth > 256)
					fail("nesting too deep");
				skipMisc();
				expect("<property");
				for (auto& [k, v] : attributes())
				{
					if (k == "name")
						p.setName(v);
					else if (k == "typeCodes" && depth == 0)
					{
						// Only the root may set the numbering; on a nested block the attribute is
						// ignored like any unknown one.
						if (!PropertiesDetail::parseInt64(v, typeCodes) || (typeCodes != LegacyTypeCodes && typeCodes != CurrentTypeCodes))
							fail("unknown numbering of parameter types '" + v + "'");
					}
				}
				if (lookingAt("/>"))
				{
					i += 2;
					return;
				}
				expect(">");
				while (true)
				{
					skipMisc();
					if (lookingAt("</property"))
					{
						i += 10;
						ws();
						expect(">");
						return;
					}
					// The child is attached to its parent first and filled in place. If reading it
					// throws, the root's unique_ptr releases the whole tree.
					if (lookingAt("<property"))
						readProperty(*p.addSubProperties(std::string()), depth + 1);
					else if (lookingAt("<param"))
						readParam(p);
					else
						fail("expected <param> or <property>");
				}
			}
			void readParam(Properties& p)
			{
				expect("<param");
				std::string key;
				std::optional<std::string> def;
				long long type = PropertiesDetail::String;
				bool hasName = false;
				std::vector<std::pair<std::string, std::string>> attrs;
				// XML attributes may come in any order, so all are gathered before the parameter
				// is created. Without a type the parameter counts as a string.
				for (auto& [k, v] : attributes())
				{
					if (k == "name")
					{
						key = v;
						hasName = true;
					}
					else if (k == "type")
					{
						// The bounds also make the later cast from long long to int lossless.
						if (!PropertiesDetail::parseInt64(v, type) || type < 0 || type > 0xFFFF)
							fail("invalid parameter type");
					}
					else if (k == "default")
						def = v;
					else if (String::startsWith(k, "attr."))
					{
						const size_t c = v.find(':');
						// Splits at the first colon, so a value may contain further ones:
						// "range:0:5" gives "range" and "0:5". Without a colon the whole text is
						// the name.
						attrs.emplace_back(v.substr(0, c), c == std::string::npos ? std::string() : v.substr(c + 1));
					}
				}
				if (!hasName)
					fail("parameter without a name");
				std::string value;
				std::vector<std::string> items;
				if (lookingAt("/>"))
					i += 2;
				else
				{
					expect(">");
					while (true)
					{
						if (lookingAt("</param"))
						{
							i += 7;
							ws();
							expect(">");
							break;
						}
						if (lookingAt("<item"))
						{
							expect("<item");
							attributes();
							if (lookingAt("/>"))
							{
								i += 2;
								// A self-closing item is an empty entry, which must still be
								// counted to keep the list's length.
								items.emplace_back();
								continue;
							}
							expect(">");
							items.push_back(text());
							expect("</item>");
						}
						else if (lookingAt("<!--"))
							skipMisc();
						else if (i < s.size() && s[i] != '<')
							value += text();
						else
							fail("unexpected element in a parameter");
					}
				}
				if (type == PropertiesDetail::StringList || (type & PropertiesDetail::ListFlag))
				{
					// setParam stores the entries under the plain string list code, then
					// setParamType puts the file's own code in place. Both are list codes, so the
					// entries survive. Text found between the items is dropped.
					p.setParam(key, items);
					p.setParamType(key, static_cast<int>(type));
				}
				else
					p.setParamText(key, value, static_cast<int>(type));
				// These two have to follow the value, as they do nothing for a key that does not
				// exist yet. When a file repeats a name, the later parameter also replaces the
				// earlier default and attributes.
				p.setParamDefault(key, def);
				p.setParamAttributes(key, attrs);
			}
		};
	}

	std::string Properties::toXml() const
	{
		std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
		writeXml(*this, out, 0);
		return out;
	}

	std::unique_ptr<Properties> Properties::fromXml(const std::string& text)
	{
		try
		{
			return XmlReader(text).document();
		}
		catch (const std::exception& e)
		{
			QV_LOG_ERROR("Core.Properties", "Invalid property file: {}", e.what());
			return nullptr;
		}
	}
}
