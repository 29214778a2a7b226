#include "ml/support/PropertiesYAML.h"

#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/Resource.h"
#include "host/core/StringUtils.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <locale>
#include <map>
#include <sstream>
#include <stdexcept>

namespace Quorvane::PropertiesYAML
{
	namespace
	{
		const char* const category = "ML.PropertiesYAML";
		const char* const subPropsKey = "__subProps__";
		constexpr size_t MaxKeyLength = 1024;

		class ConversionError : public std::runtime_error
		{
		public:
			using std::runtime_error::runtime_error;
		};

		/// A text refused for a reason its message says in full.
		class RefusedText : public std::runtime_error
		{
		public:
			using std::runtime_error::runtime_error;
		};

		/// A key given twice in one map; the message names the text it stands in.
		class RepeatedKey : public RefusedText
		{
		public:
			RepeatedKey(std::string key, std::string places)
			    : RefusedText("The key '" + key + "' is given twice" + places)
			    , key(std::move(key))
			    , places(std::move(places))
			{
			}
			std::string key, places;
		};

		/// A configuration beyond the `Limits`: refused as a whole, with the bound in the message.
		class LimitError : public RefusedText
		{
		public:
			using RefusedText::RefusedText;
		};

		std::string where(const YAML::Mark& mark)
		{
			return mark.is_null() ? std::string() : fmt::format(" (line {}, column {})", mark.line + 1, mark.column + 1);
		}

		std::string where(const YAML::Node& node)
		{
			return where(node.Mark());
		}

		std::string keyText(const YAML::Node& key)
		{
			if (!key.IsScalar() && !key.IsNull())
				throw ConversionError("map key is not a scalar" + where(key));
			return key.as<std::string>();
		}

		/// A parameter's value: a scalar, a null, or a list of such values at any depth. Its layout does not
		/// matter, so a block list below its key reads as the flow list on the key's line; a map makes a child.
		bool isSimple(const YAML::Node& node)
		{
			if (node.IsScalar() || node.IsNull())
				return true;
			if (!node.IsSequence())
				return false;
			for (const auto& e : node)
				if (!isSimple(e))
					return false;
			return true;
		}

		const char* const aliasNote = " (an alias counts as all it stands for)";

		std::string tooManyNodes()
		{
			return fmt::format("The configuration holds more than {} YAML nodes, the most a configuration may have", Limits::MaxNodes);
		}

		/// Nesting beyond the bound, at `mark`: the same words whether the parser meets it or a walk of aliases does.
		LimitError tooDeep(const char* note, const YAML::Mark& mark)
		{
			return LimitError(
			    fmt::format("The configuration nests lists and maps deeper than {} levels, the most a configuration may have{}{}",
			                Limits::MaxDepth, note, where(mark)));
		}

		/// Walks a node graph as the conversion does, each alias as often as it is used, and stops at the first
		/// bound crossed. Every walk of the conversion is linear in what this one counts, so aliases cannot make
		/// any of them run away; an alias inside its own anchor (a cycle) ends at the depth bound.
		class LimitCheck
		{
		public:
			void visit(const YAML::Node& node, size_t depth = 1)
			{
				if (++m_nodes > Limits::MaxNodes)
					throw LimitError(tooManyNodes() + aliasNote);
				if (node.IsScalar())
				{
					m_bytes += node.Scalar().size();
					if (m_bytes > Limits::MaxScalarBytes)
						throw LimitError(fmt::format("The configuration holds more than {} bytes of keys and values, the most a "
						                             "configuration may have{}",
						                             Limits::MaxScalarBytes, aliasNote));
					return;
				}
				if (!node.IsSequence() && !node.IsMap())
					return;
				if (depth > Limits::MaxDepth)
					throw tooDeep(aliasNote, node.Mark());
				if (node.IsSequence())
					for (const auto& e : node)
						visit(e, depth + 1);
				else
					for (const auto& entry : node)
					{
						visit(entry.first, depth + 1);
						visit(entry.second, depth + 1);
					}
			}

		private:
			size_t m_nodes = 0;
			size_t m_bytes = 0;
		};

		/// Counts the nodes of a text's first document as the parser meets them, and the levels of lists and maps
		/// it is in, before any tree is built: the tree of a text of the largest size can take a few hundred MB, the
		/// count a few bytes; and the parser's own guard against deep nesting would refuse only from some 500 levels
		/// on, in words of its own ("bad file"). It also adds up what the aliases stand for, the size of each anchored
		/// node once it is complete: an alias within its own anchor counts as one node (the depth bound ends it).
		class NodeCounter : public YAML::EventHandler
		{
		public:
			void OnDocumentStart(const YAML::Mark&) override {}
			void OnDocumentEnd() override {}
			void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { leaf(anchor, 0); }
			void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override
			{
				count();
				const auto known = m_anchored.find(anchor);
				if (known == m_anchored.end())
					return add({1, 0});
				const Size size = known->second;
				m_aliased.nodes += size.nodes;
				m_aliased.bytes += size.bytes;
				if (m_aliased.nodes > Limits::MaxAliasNodes)
					throw LimitError(fmt::format("The configuration's aliases expand to more than {} YAML nodes, the most a configuration "
					                             "may have{}",
					                             Limits::MaxAliasNodes, where(mark)));
				if (m_aliased.bytes > Limits::MaxAliasBytes)
					throw LimitError(fmt::format("The configuration's aliases expand to more than {} bytes of keys and values, the most "
					                             "a configuration may have{}",
					                             Limits::MaxAliasBytes, where(mark)));
				add(size);
			}
			void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, const std::string& value) override
			{
				leaf(anchor, value.size());
			}
			void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override
			{
				open(mark, anchor);
			}
			void OnSequenceEnd() override { close(); }
			void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override
			{
				open(mark, anchor);
			}
			void OnMapEnd() override { close(); }

		private:
			/// Nodes and scalar bytes of a node, aliases in it counted as all they stand for.
			struct Size
			{
				size_t nodes = 0;
				size_t bytes = 0;
			};

			void count()
			{
				if (++m_nodes > Limits::MaxNodes)
					throw LimitError(tooManyNodes());
			}
			void add(const Size& size)
			{
				if (m_open.empty())
					return;
				m_open.back().second.nodes += size.nodes;
				m_open.back().second.bytes += size.bytes;
			}
			void leaf(YAML::anchor_t anchor, size_t bytes)
			{
				count();
				const Size size{1, bytes};
				if (anchor != YAML::NullAnchor)
					m_anchored[anchor] = size;
				add(size);
			}
			void open(const YAML::Mark& mark, YAML::anchor_t anchor)
			{
				count();
				if (m_open.size() + 1 > Limits::MaxDepth)
					throw tooDeep("", mark);
				m_open.emplace_back(anchor, Size{1, 0});
			}
			void close()
			{
				const auto [anchor, size] = m_open.back();
				m_open.pop_back();
				if (anchor != YAML::NullAnchor)
					m_anchored[anchor] = size;
				add(size);
			}

			size_t m_nodes = 0;
			/// The lists and maps the parser is in, with their anchors and their sizes so far.
			std::vector<std::pair<YAML::anchor_t, Size>> m_open;
			std::map<YAML::anchor_t, Size> m_anchored;
			Size m_aliased;
		};

		/// Whole text read as doubles separated by white space; an empty text counts as numeric.
		bool isNumericText(const std::string& text)
		{
			std::istringstream in(text);
			in.imbue(std::locale::classic());
			double d;
			while (in >> d)
			{
			}
			return in.eof();
		}

		bool isNumeric(const YAML::Node& node)
		{
			// A quoted scalar, or one tagged "!!str", is text as written, also when it looks like a number. A blank
			// entry (only a tag gives one) is no number either: among numbers it would vanish.
			if (node.IsScalar())
				return node.Tag() != "!" && node.Tag() != "tag:yaml.org,2002:str" &&
				       node.Scalar().find_first_not_of(" \t\n\r\f\v") != std::string::npos && isNumericText(node.Scalar());
			if (!node.IsSequence())
				return false;
			for (const auto& e : node)
				if (!isNumeric(e))
					return false;
			return true;
		}

		void numericPieces(const YAML::Node& node, bool nested, std::vector<std::string>& pieces)
		{
			if (node.IsScalar())
			{
				// Words of one entry stay apart: "[1 2, 3]" holds three numbers, not "12" and 3.
				bool firstWord = true;
				for (auto& word : String::split(node.Scalar(), " \t\n\r\f\v"))
				{
					if (!firstWord)
						pieces.emplace_back(" ");
					firstWord = false;
					pieces.push_back(std::move(word));
				}
				return;
			}
			if (nested)
				pieces.emplace_back("[");
			bool first = true;
			for (const auto& e : node)
			{
				if (!first)
					pieces.emplace_back(nested ? ", " : " ");
				first = false;
				numericPieces(e, nested, pieces);
			}
			if (nested)
				pieces.emplace_back("]");
		}

		void flattenTexts(const YAML::Node& node, std::vector<std::string>& out)
		{
			if (node.IsScalar())
				out.push_back(node.Scalar());
			else if (node.IsSequence())
				for (const auto& e : node)
					flattenTexts(e, out);
		}

		void setListParam(Properties& target, const std::string& key, const YAML::Node& list)
		{
			if (isNumeric(list))
			{
				const bool nested = list.size() > 0 && (*list.begin()).IsSequence();
				std::vector<std::string> pieces;
				numericPieces(list, nested, pieces);
				// A flat list is stored as numbers of a list, so that a list of one is not taken for a number; a nested
				// one keeps its brackets, which say as much, as a text that the writer quotes.
				target.setParamText(key, String::join(pieces, ""), nested ? PropertiesDetail::String : PropertiesDetail::Vector);
				return;
			}
			std::vector<std::string> entries;
			flattenTexts(list, entries);
			target.setParam(key, entries);
		}

		/// String::twoPlaces of the marks; empty where the parser knows neither.
		std::string places(const YAML::Mark& first, const YAML::Mark& second)
		{
			if (first.is_null() || second.is_null())
				return {};
			return String::twoPlaces(size_t(first.line + 1), size_t(first.column + 1), size_t(second.line + 1), size_t(second.column + 1));
		}

		/// YAML keeps every entry of a map whose key is repeated, and a walk would take one value and a lookup another:
		/// a key may stand once in a map.
		void refuseRepeatedKeys(const YAML::Node& map)
		{
			if (map.size() < 2)
				return;
			std::map<std::string, YAML::Mark> seen;
			for (const auto& entry : map)
			{
				const std::string key = keyText(entry.first);
				const auto [first, fresh] = seen.emplace(key, entry.first.Mark());
				if (!fresh)
					throw RepeatedKey(String::printable(key), places(first->second, entry.first.Mark()));
			}
		}

		void insertPropertiesHelper(const YAML::Node& node, Properties& target, bool sequenceElement)
		{
			if (node.IsSequence())
			{
				for (const auto& e : node)
					insertPropertiesHelper(e, *target.addSubProperties(std::string()), true);
				return;
			}
			if (node.IsMap())
			{
				refuseRepeatedKeys(node);
				if (node.size() == 1)
				{
					const auto entry = *node.begin();
					if (!isSimple(entry.second))
					{
						const std::string key = keyText(entry.first);
						if (key == subPropsKey)
							insertPropertiesHelper(entry.second, target, false);
						else if (target.name().empty())
						{
							target.setName(key);
							insertPropertiesHelper(entry.second, target, false);
						}
						else
							insertPropertiesHelper(entry.second, *target.addSubProperties(key), false);
						return;
					}
				}
				for (const auto& entry : node)
				{
					const std::string key = keyText(entry.first);
					const YAML::Node& value = entry.second;
					if (key == subPropsKey)
					{
						insertPropertiesHelper(value, target, false);
						continue;
					}
					if (sequenceElement && target.name().empty())
						target.setName(key);
					if (!isSimple(value))
						insertPropertiesHelper(value, *target.addSubProperties(key), false);
					else if (value.IsNull())
						continue;
					else if (value.IsScalar())
						target.setParam(key, value.Scalar());
					else
						setListParam(target, key, value);
				}
				return;
			}
			if (node.IsScalar())
			{
				// "__subProps__" never names a block, written as a key or as an entry alike.
				if (node.Scalar() != subPropsKey)
					target.setName(node.Scalar());
				return;
			}
			throw ConversionError((node.IsNull() ? "null node" : "undefined node") + where(node));
		}

		// ---- writing ------------------------------------------------------------------------------------

		bool isNullWord(const std::string& s)
		{
			return s == "~" || s == "null" || s == "Null" || s == "NULL";
		}

		/// Whether a text surely reads back unchanged when written without quotes. Deliberately narrow: letters,
		/// digits and a few marks that YAML gives no meaning where they stand, so that anything unusual is quoted
		/// instead of being misread or refused (a "?" ends a plain text in a flow list, a ": " starts a mapping, ...).
		bool isPlainSafe(const std::string& s)
		{
			if (s.empty() || isNullWord(s) || s.back() == ' ')
				return false;
			auto word = [](unsigned char c)
			{ return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
			auto inner = [&](unsigned char c) { return word(c) || (c != '\0' && std::strchr(" ./+-()=<>^$;~", c)); };
			// "-" and "." lead only when a letter or digit follows: "- x" is a list entry, "---" and "..." mark documents.
			const unsigned char first = static_cast<unsigned char>(s.front());
			const bool leadsWell =
			    word(first) || first == '/' || first == '(' ||
			    ((first == '-' || first == '+' || first == '.') && s.size() > 1 && word(static_cast<unsigned char>(s[1])));
			return leadsWell && std::all_of(s.begin(), s.end(), [&](char c) { return inner(static_cast<unsigned char>(c)); });
		}

		/// Texts that plain YAML would misread (or not read at all) are double-quoted, so a write and a read
		/// give back what was stored; the empty text becomes "".
		std::string scalarText(const std::string& s, bool forceQuotes = false)
		{
			if (!forceQuotes && isPlainSafe(s))
				return s;
			std::string out = "\"";
			for (unsigned char c : s)
			{
				switch (c)
				{
				case '"':
					out += "\\\"";
					break;
				case '\\':
					out += "\\\\";
					break;
				case '\n':
					out += "\\n";
					break;
				case '\r':
					out += "\\r";
					break;
				case '\t':
					out += "\\t";
					break;
				default:
					if (c < 0x20 || c == 0x7f)
						out += fmt::format("\\x{:02x}", c);
					else
						out += static_cast<char>(c);
				}
			}
			return out + "\"";
		}

		/// The text being written. A bounded one only measures: it stops at the first line beyond its bound, and
		/// reports nothing, since nobody reads it.
		struct Writer
		{
			std::string out;
			size_t bound = std::string::npos;

			void checkBound() const
			{
				if (out.size() > bound)
					throw LimitError(fmt::format("Written out, the configuration would take more than {} bytes, the most a "
					                             "configuration may have{}",
					                             bound, aliasNote));
			}

			/// A name written as a mapping key. YAML reads keys of at most 1024 characters: a longer one is written
			/// all the same, but reported, since the text will not read back.
			std::string key(const std::string& name) const
			{
				std::string text = scalarText(name);
				if (text.size() > MaxKeyLength && bound == std::string::npos)
					QV_LOG_ERROR(category, "The name '{}...' is too long for a YAML key ({} characters written, at most {} read back)",
					             name.substr(0, 40), text.size(), MaxKeyLength);
				return text;
			}
		};

		/// `listEntry`: p is written as an entry of its parent's list of children (it has siblings, or nothing to
		/// merge into the parent). `emptyAsMap`: an empty p is written as an empty map, for a list of bare names
		/// would read back as a list of texts.
		void writeProperties(const Properties& p, int level, Writer& writer, bool listEntry = false, bool emptyAsMap = false)
		{
			std::string& out = writer.out;
			auto indent = [&out](int l) { out.append(static_cast<size_t>(l) * 4, ' '); };
			if (listEntry && p.name().empty())
			{
				// Bare among named siblings, its keys would break the list; as "- k: v" its first key would read
				// back as its name.
				indent(level);
				if (!p.hasParams() && p.numSubProperties() == 0)
				{
					out += emptyAsMap ? std::string("- ") + subPropsKey + ": {}\n" : std::string("- \"\"\n");
					return;
				}
				out += std::string("- ") + subPropsKey + ":\n";
				++level;
			}
			else if (!p.name().empty())
			{
				indent(level);
				out += "- " + writer.key(p.name());
				if (p.hasParams() || p.numSubProperties() > 0)
					out += ":";
				else if (emptyAsMap)
					out += ": {}";
				out += "\n";
				++level;
			}
			for (const auto& [name, param] : p.params())
			{
				indent(level);
				out += writer.key(name);
				const int type = param.type;
				if (type == PropertiesDetail::StringList || (type & PropertiesDetail::ListFlag))
				{
					std::vector<std::string> entries;
					p.param(name, entries);
					out += ": " + quoteList(entries);
				}
				else if (type == PropertiesDetail::Vector)
				{
					const std::string& text = param.value;
					const size_t first = text.find('[');
					const std::vector<std::string> words = String::split(text, " \t\n\r\f\v");
					if (first == std::string::npos && words.size() < 2 && isNumericText(text))
						// A list of one number, or of none, reads back as a list only in brackets. Longer ones stay
						// one text: as a flow list every number would be a YAML node of its own.
						out += ": [" + (words.empty() ? std::string() : words.front()) + "]";
					else if (text.empty())
						out += ": \"\""; // a bare colon would read back as no parameter at all
					else if (first == std::string::npos)
						out += ": " + text;
					else if (text.find('[', first + 1) == std::string::npos)
						out += ": " + text; // a single bracket pair is a flow list as it stands; dropping it would lose the values
					else
					{
						out += ":";
						for (size_t open = text.find('[', first + 1); open != std::string::npos; open = text.find('[', open + 1))
						{
							const size_t close = text.find(']', open + 1);
							out += " " + text.substr(open + 1, (close == std::string::npos ? text.size() : close) - open - 1);
						}
					}
				}
				else
					out += ": " + scalarText(param.value);
				out += "\n";
				writer.checkBound();
			}
			const auto children = p.subProperties();
			if (p.hasParams() && !children.empty())
			{
				indent(level);
				out += std::string(subPropsKey) + ":\n";
				++level;
			}
			const bool allEmpty = std::all_of(children.begin(), children.end(), [](const Properties* c) { return c->empty(); });
			for (const Properties* child : children)
				// An empty unnamed child has nothing to merge into its parent: it is kept as an entry of its own.
			{
				writer.checkBound();
				writeProperties(*child, level, writer, children.size() > 1 || child->empty(), allEmpty);
			}
		}

		/// The first document of a text, its nodes counted before it becomes a tree: a text of the largest size can
		/// make a tree of a few hundred MB, the count takes a few bytes. Throws YAML::Exception and LimitError.
		YAML::Node load(const std::string& text)
		{
			std::string cleaned = text;
			std::replace(cleaned.begin(), cleaned.end(), '\t', ' ');
			std::istringstream in(cleaned);
			YAML::Parser parser(in);
			NodeCounter counter;
			parser.HandleNextDocument(counter);
			return YAML::Load(cleaned);
		}

		/// The tree of a document within the limits. Throws LimitError, ConversionError and yaml-cpp's exceptions.
		std::unique_ptr<Properties> convert(const YAML::Node& node)
		{
			LimitCheck().visit(node);
			auto properties = std::make_unique<Properties>();
			insertPropertiesHelper(node, *properties, false);
			return properties;
		}

		/// What reads must write to a text that reads back, and the written text can be the larger and the deeper
		/// one: aliases are written out in full, a terse flow layout at length, a block as a list entry. It is
		/// written (up to the bound of a text) and read like any text; LimitError says why not.
		void requireWrittenTextReads(const Properties& properties)
		{
			Writer measure;
			measure.bound = Limits::MaxTextBytes;
			writeProperties(properties, 0, measure);
			measure.checkBound();
			if (measure.out.empty())
				return; // an empty tree writes no text
			try
			{
				convert(load(measure.out));
			}
			catch (const std::exception& e)
			{
				throw LimitError(std::string("Written out, the configuration would not read back: ") + e.what());
			}
		}

		/// The tree of a document, from the file `file` (empty for a text of no file); a document without any node
		/// (an empty text, or one of comments alone) is refused as empty.
		std::unique_ptr<Properties> fromNode(const YAML::Node& node, const std::string& file)
		{
			if (!node.IsDefined())
			{
				QV_LOG_ERROR(category, "YAML node is not defined");
				return nullptr;
			}
			if (node.IsNull())
			{
				if (file.empty())
					QV_LOG_ERROR(category, "The configuration is empty");
				else
					QV_LOG_ERROR(category, "The configuration file {} is empty", file);
				return nullptr;
			}
			try
			{
				std::unique_ptr<Properties> properties = convert(node);
				requireWrittenTextReads(*properties);
				return properties;
			}
			catch (const RepeatedKey& e)
			{
				QV_LOG_ERROR(category, "The key '{}' is given twice{}{}", e.key, file.empty() ? "" : " in " + file, e.places);
			}
			catch (const RefusedText& e)
			{
				QV_LOG_ERROR(category, "{}", e.what());
			}
			catch (const std::exception& e)
			{
				// A half-converted tree would pass for a complete configuration: give nothing instead.
				QV_LOG_ERROR(category, "Failed to create Properties from YAML:{}", e.what());
			}
			return nullptr;
		}

		std::unique_ptr<Properties> fromText(const std::string& text, const std::string& file)
		{
			if (text.size() > Limits::MaxTextBytes)
			{
				QV_LOG_ERROR(category, "The configuration text is {} bytes long, more than the {} bytes a configuration may have", text.size(),
				             Limits::MaxTextBytes);
				return nullptr;
			}
			YAML::Node node;
			try
			{
				node = load(text);
			}
			catch (const YAML::Exception& e)
			{
				QV_LOG_ERROR(category, "Yaml Parse error: {}", e.what());
				return nullptr;
			}
			catch (const LimitError& e)
			{
				QV_LOG_ERROR(category, "{}", e.what());
				return nullptr;
			}
			return fromNode(node, file);
		}
	} // namespace

	std::unique_ptr<Properties> createFromString(const std::string& text)
	{
		return fromText(text, {});
	}

	std::unique_ptr<Properties> createFromNode(const YAML::Node& node)
	{
		return fromNode(node, {});
	}

	std::unique_ptr<Properties> createFromFile(const std::string& path)
	{
		const Filesystem::Path file(path);
		std::ifstream in;
		std::string why;
		if (file.exists())
		{
			QV_LOG_DEBUG(category, "Loading from File");
			Filesystem::File(file).openForReading(in, &why);
		}
		if (!in.is_open())
		{
			// What is there but cannot be read (a folder, a FIFO) says what it is.
			if (why.empty())
				QV_LOG_ERROR(category, "Couldn't open file {}\n", path);
			else
				QV_LOG_ERROR(category, "Couldn't open file {}: {}\n", path, why);
			return nullptr;
		}
		// At most one byte past the bound is read, also from a file that grows meanwhile.
		std::string text(Limits::MaxTextBytes + 1, '\0');
		in.read(text.data(), std::streamsize(text.size()));
		if (in.bad())
		{
			QV_LOG_ERROR(category, "Couldn't open file {}\n", path);
			return nullptr;
		}
		text.resize(size_t(in.gcount()));
		if (text.size() > Limits::MaxTextBytes)
		{
			QV_LOG_ERROR(category, "The configuration file {} is {} bytes long, more than the {} bytes a configuration may have", path,
			             Filesystem::File(file).size(), Limits::MaxTextBytes);
			return nullptr;
		}
		return fromText(text, path);
	}

	std::unique_ptr<Properties> createFromResource(const std::string& path, bool silent)
	{
		auto bytes = Resource::query(std::string_view(), path);
		if (!bytes)
		{
			if (!silent)
				QV_LOG_ERROR(category, "Couldn't open file Resource {}\n", path);
			return nullptr;
		}
		QV_LOG_DEBUG(category, "Loading from Resource");
		return createFromString(bytes->toString());
	}

	std::unique_ptr<Properties> createFromResourceOrFile(const std::string& path)
	{
		if (!Filesystem::Path(path).isAbsolute())
			if (auto fromResource = createFromResource(path, true))
				return fromResource;
		return createFromFile(path);
	}

	std::optional<Properties> entryList(const Properties& parent, const std::string& key)
	{
		if (const Properties* block = parent.subProperties(key))
			return *block;
		// "[]" reads as an empty text.
		const Properties::Param* names = parent.paramEntry(key);
		if (!names || !(names->isList() || names->value.empty()))
			return std::nullopt;
		Properties block(key);
		for (const std::string& name : names->items)
			block.addSubProperties(name);
		return block;
	}

	std::optional<Properties> fileSection(const Properties& file, const std::string& key)
	{
		if (file.name() == key)
			return file;
		return entryList(file, key);
	}

	std::string keysBesideName(const Properties& entry)
	{
		const Properties* block = entry.subProperties(entry.name());
		if (entry.name().empty() || !block)
			return {};
		std::vector<std::string> beside;
		for (const std::string& key : entry.paramNames())
			beside.push_back("'" + key + "'");
		for (const Properties* child : entry.subProperties())
			if (child != block)
				beside.push_back("'" + child->name() + "'");
		if (beside.empty())
			return {};
		const std::string keys = beside.size() == 1 ? beside.front()
		                                            : String::join(std::vector<std::string>(beside.begin(), beside.end() - 1), ", ") +
		                                                  " and " + beside.back();
		return fmt::format("{} {} written beside '{}' instead of inside its block: indent {} below '{}:', with its other keys", keys,
		                   beside.size() == 1 ? "is" : "are", entry.name(), beside.size() == 1 ? "it" : "them", entry.name());
	}

	std::string saveToString(const Properties& properties)
	{
		Writer writer;
		writeProperties(properties, 0, writer);
		return std::move(writer.out);
	}

	std::string quoteScalar(const std::string& text)
	{
		return scalarText(text);
	}

	std::string quoteList(const std::vector<std::string>& entries)
	{
		// Plain entries that all read as numbers would come back as a number list (splitting an entry such as
		// "1 2" in two); quoted, they stay texts.
		const bool numbersOnly = std::all_of(entries.begin(), entries.end(), isNumericText);
		std::vector<std::string> written;
		written.reserve(entries.size());
		for (const auto& e : entries)
			written.push_back(scalarText(e, numbersOnly));
		return "[" + String::join(written, ", ") + "]";
	}

	bool saveToFile(const Properties& properties, const std::string& path)
	{
		return Filesystem::File::writeText(Filesystem::Path(path), saveToString(properties));
	}
} // namespace Quorvane::PropertiesYAML
