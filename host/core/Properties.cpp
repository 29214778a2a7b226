/*
 * Converts between text and typed values, and keeps a tree of named blocks whose parameters are
 * stored as text with a type code. The parsers write their output only on success, which is what
 * lets typed reads leave a caller's fallback in place. Parameters sit in a sorted map, children in
 * an ordered vector of owning pointers, so copies are deep and pointers to children survive growth
 * of the vector. A list parameter holds its entries and also their joined text, and the setters
 * here keep the two in step. Setters for defaults, labels and attributes change existing
 * parameters only, so the value has to be stored first.
 */
#include "host/core/Properties.h"

#include "host/core/Log.h"
#include "host/core/StringUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Quorvane
{
	namespace PropertiesDetail
	{
		bool parseBool(const std::string& text, bool& out)
		{
			const std::string t = String::toLower(String::trim(text));
			if (t == "true" || t == "1" || t == "yes" || t == "on")
				out = true;
			else if (t == "false" || t == "0" || t == "no" || t == "off")
				out = false;
			else
				return false;
			return true;
		}

		bool parseInt64(const std::string& text, long long& out)
		{
			const std::string t = String::trim(text);
			if (t.empty())
				return false;
			// strtoll reports overflow only through errno and never resets it, so a stale ERANGE
			// would reject a good number. Comparing end with the end of the text rejects trailing
			// characters such as the x in "12x".
			errno = 0;
			char* end = nullptr;
			const long long v = std::strtoll(t.c_str(), &end, 10);
			if (errno == ERANGE || end != t.c_str() + t.size())
				return false;
			out = v;
			return true;
		}

		bool parseUInt64(const std::string& text, unsigned long long& out)
		{
			const std::string t = String::trim(text);
			// strtoull accepts a minus sign and wraps the result, so "-1" would read as the
			// largest value; it is refused beforehand.
			if (t.empty() || t[0] == '-')
				return false;
			errno = 0;
			char* end = nullptr;
			const unsigned long long v = std::strtoull(t.c_str(), &end, 10);
			if (errno == ERANGE || end != t.c_str() + t.size())
				return false;
			out = v;
			return true;
		}

		namespace
		{
			// from_chars rather than strtod: a host that switches the C locale (Qt does) must not turn "0.1" into 0.
			template <typename F>
			bool parseFloating(const std::string& text, F& out)
			{
				const std::string t = String::trim(text);
				const char* b = t.data();
				const char* e = b + t.size();
				if (b != e && *b == '+')
				{
					// from_chars does not take a leading plus, so it is stepped over here. The
					// second sign check keeps "+-1" from passing as -1.
					++b;
					if (b != e && *b == '-')
						return false;
				}
				if (b == e)
					return false;
				F v;
				const auto r = std::from_chars(b, e, v);
				// Out-of-range numbers come back in ec, and a ptr short of the end means trailing
				// characters; both leave out unchanged.
				if (r.ec != std::errc() || r.ptr != e)
					return false;
				out = v;
				return true;
			}
		}

		bool parseDouble(const std::string& text, double& out) { return parseFloating(text, out); }
		bool parseFloat(const std::string& text, float& out) { return parseFloating(text, out); }

		std::vector<std::string> splitNumberList(const std::string& text) { return String::split(text, " \t\r\n,[]"); }

		// Checks that brackets balance and, when they nest, that each innermost group holds
		// exactly count numbers with none outside a group. With count 2, "[[1,2],[3,4]]" passes
		// since 2 + 2 grouped numbers make up all 4, while "[[1,2],3]" fails with 2 grouped out of
		// 3. Flat text such as "[1,2,3]" has no groups to check and passes whatever count is.
		bool pointGroupsHold(const std::string& text, size_t count)
		{
			int depth = 0, deepest = 0;
			for (char c : text)
				if (c == '[')
					deepest = std::max(deepest, ++depth);
				else if (c == ']' && --depth < 0)
					return false;
			if (depth != 0)
				return false;
			if (deepest < 2)
				return true;
			size_t grouped = 0, groups = 0, open = std::string::npos;
			// Each '[' overwrites open, so a ']' pairs with the innermost bracket. Resetting open
			// afterwards makes the outer ']' skip the test.
			for (size_t i = 0; i < text.size(); ++i)
				if (text[i] == '[')
					open = i;
				else if (text[i] == ']' && open != std::string::npos)
				{
					if (splitNumberList(text.substr(open + 1, i - open - 1)).size() != count)
						return false;
					grouped += count;
					++groups;
					open = std::string::npos;
				}
			return groups > 0 && grouped == splitNumberList(text).size();
		}

		bool parseNumberList(const std::string& text, std::vector<double>& out)
		{
			// Collected in a local first, so one unreadable word leaves out as it was.
			std::vector<double> values;
			for (const auto& word : splitNumberList(text))
			{
				double v;
				if (!parseDouble(word, v))
					return false;
				values.push_back(v);
			}
			out = std::move(values);
			return true;
		}

		// "{}" yields the shortest digits that read back to the same value and ignores the C
		// locale, matching the from_chars parser above.
		std::string formatDouble(double v) { return fmt::format("{}", v); }
		std::string formatFloat(float v) { return fmt::format("{}", v); }
	}

	bool Properties::Param::operator==(const Param& o) const
	{
		return value == o.value && items == o.items && defaultValue == o.defaultValue && type == o.type && attributes == o.attributes;
	}

	Properties::Properties(std::string name)
		: m_name(std::move(name))
	{
	}

	Properties::Properties(const Properties& other)
		: m_name(other.m_name)
		, m_params(other.m_params)
	{
		m_children.reserve(other.m_children.size());
		// Children are held by unique_ptr, so each is cloned through this same constructor, which
		// recurses down the whole subtree.
		for (const auto& c : other.m_children)
			m_children.push_back(std::make_unique<Properties>(*c));
	}

	Properties& Properties::operator=(const Properties& other)
	{
		if (this != &other)
		{
			// The full copy is made before anything of this block is released. That keeps the
			// block intact if copying throws, and makes it possible to assign one of its own
			// descendants to it.
			Properties copy(other);
			*this = std::move(copy);
		}
		return *this;
	}

	Properties::~Properties() = default;

	std::vector<std::string> Properties::paramNames() const
	{
		std::vector<std::string> names;
		names.reserve(m_params.size());
		for (const auto& kv : m_params)
			names.push_back(kv.first);
		return names;
	}

	// The pointer leads into the map and stays valid while other keys are added, but not after
	// this key is removed or renamed.
	const Properties::Param* Properties::paramEntry(const std::string& key) const
	{
		auto it = m_params.find(key);
		return it == m_params.end() ? nullptr : &it->second;
	}

	// Reads a scalar as a list too: its text becomes a single entry, unsplit, and an empty text
	// becomes no entries.
	bool Properties::param(const std::string& key, std::vector<std::string>& out) const
	{
		const Param* p = paramEntry(key);
		if (!p)
			return false;
		if (p->isList())
			out = p->items;
		else if (p->value.empty())
			out.clear();
		else
			out = {p->value};
		return true;
	}

	bool Properties::param(const std::string& key, std::optional<std::vector<std::string>>& out) const
	{
		std::vector<std::string> v;
		if (!param(key, v))
			return false;
		out = std::move(v);
		return true;
	}

	std::string Properties::paramText(const std::string& key) const
	{
		const Param* p = paramEntry(key);
		return p ? p->value : std::string();
	}

	// Default, attributes and label of an existing entry are kept. The joined text cannot be split
	// back reliably, since {"a b", "c"} and {"a", "b", "c"} both give "a b c"; items is what tells
	// them apart.
	void Properties::setParam(const std::string& key, const std::vector<std::string>& value)
	{
		Param& p = m_params[key];
		p.items = value;
		p.value = String::join(value, " ");
		p.type = PropertiesDetail::StringList;
	}

	void Properties::setParam(const std::string& key, const std::vector<std::string>& value, const std::vector<std::string>& defaultValue)
	{
		setParam(key, value);
		m_params[key].defaultValue = String::join(defaultValue, " ");
	}

	void Properties::setParamText(const std::string& key, const std::string& text, int type)
	{
		Param& p = m_params[key];
		p.value = text;
		// Without this a parameter that used to be a list would keep stale entries beside its new
		// text.
		p.items.clear();
		p.type = type;
	}

	int Properties::paramType(const std::string& key) const
	{
		const Param* p = paramEntry(key);
		return p ? p->type : PropertiesDetail::Unknown;
	}

	void Properties::setParamType(const std::string& key, int type)
	{
		auto it = m_params.find(key);
		if (it == m_params.end())
			return;
		Param& p = it->second;
		// Must be read before type is overwritten, as isList() is derived from it. A scalar "a b"
		// turned into a list becomes the one entry "a b"; a list turned into a scalar keeps its
		// joined text.
		const bool wasList = p.isList();
		p.type = type;
		// Keep the list entries and the text consistent when a parameter changes between list and scalar.
		if (p.isList() && !wasList)
			p.items = p.value.empty() ? std::vector<std::string>{} : std::vector<std::string>{p.value};
		else if (!p.isList() && wasList)
			p.items.clear();
	}

	// Nothing in the tree records that the codes were converted, so a reader calls this once, on
	// the root, after loading.
	void Properties::renumberLegacyParamTypes()
	{
		// List and scalar codes map onto list and scalar codes, so entries and texts stay as they are.
		for (auto& [key, param] : m_params)
			param.type = PropertiesDetail::legacyParamType(param.type);
		for (auto& child : m_children)
			child->renumberLegacyParamTypes();
	}

	// An empty optional means either that the key is absent or that it has no default.
	std::optional<std::string> Properties::paramDefault(const std::string& key) const
	{
		const Param* p = paramEntry(key);
		return p ? p->defaultValue : std::nullopt;
	}

	void Properties::setParamDefault(const std::string& key, const std::optional<std::string>& text)
	{
		auto it = m_params.find(key);
		if (it != m_params.end())
			it->second.defaultValue = text;
	}

	std::vector<std::pair<std::string, std::string>> Properties::paramAttributes(const std::string& key) const
	{
		const Param* p = paramEntry(key);
		return p ? p->attributes : std::vector<std::pair<std::string, std::string>>{};
	}

	std::vector<std::string> Properties::listedValues(const std::string& text)
	{
		std::vector<std::string> names;
		for (const std::string& name : String::split(text, ","))
			if (std::string trimmed = String::trim(name); !trimmed.empty())
				names.push_back(std::move(trimmed));
		return names;
	}

	std::string Properties::paramLabel(const std::string& key) const
	{
		const Param* p = paramEntry(key);
		return p ? p->label : std::string();
	}

	void Properties::setParamLabel(const std::string& key, const std::string& label)
	{
		auto it = m_params.find(key);
		if (it != m_params.end())
			it->second.label = label;
	}

	// Each pass takes one pair, so "values: 'a, b', hidden: 1" gives ("values", "a, b") and
	// ("hidden", "1"). Order and repeated names are kept.
	std::vector<std::pair<std::string, std::string>> Properties::parseAttributes(const std::string& text)
	{
		// name: value pairs, values optionally in single quotes (which may hold commas), separated by commas.
		std::vector<std::pair<std::string, std::string>> out;
		size_t i = 0;
		const size_t n = text.size();
		auto skip = [&](const char* chars) {
			while (i < n && std::strchr(chars, text[i]))
				++i;
		};
		while (true)
		{
			skip(" \t\r\n,");
			if (i >= n)
				break;
			const size_t colon = text.find(':', i);
			if (colon == std::string::npos)
			{
				// With no colon left, the whole remainder becomes one name with an empty value.
				out.emplace_back(String::trim(text.substr(i)), std::string());
				break;
			}
			std::string name = String::trim(text.substr(i, colon - i));
			i = colon + 1;
			skip(" \t");
			std::string value;
			if (i < n && text[i] == '\'')
			{
				const size_t close = text.find('\'', i + 1);
				// An unclosed quote takes everything up to the end of the text. Quoted values are
				// not trimmed, unlike the plain ones below.
				value = text.substr(i + 1, (close == std::string::npos ? n : close) - i - 1);
				i = close == std::string::npos ? n : close + 1;
			}
			else
			{
				const size_t comma = text.find(',', i);
				value = String::trim(text.substr(i, (comma == std::string::npos ? n : comma) - i));
				i = comma == std::string::npos ? n : comma;
			}
			out.emplace_back(std::move(name), std::move(value));
		}
		return out;
	}

	void Properties::setParamAttributes(const std::string& key, const std::string& text)
	{
		setParamAttributes(key, parseAttributes(text));
	}

	void Properties::setParamAttributes(const std::string& key, const std::vector<std::pair<std::string, std::string>>& attributes)
	{
		auto it = m_params.find(key);
		if (it != m_params.end())
			it->second.attributes = attributes;
	}

	// Overwrites the first attribute of that name in place, or appends a new one, so the order of
	// the others is preserved.
	void Properties::setParamAttribute(const std::string& key, const std::string& name, const std::string& value)
	{
		auto it = m_params.find(key);
		if (it == m_params.end())
			return;
		for (auto& a : it->second.attributes)
			if (a.first == name)
			{
				a.second = value;
				return;
			}
		it->second.attributes.emplace_back(name, value);
	}

	bool Properties::removeParam(const std::string& key) { return m_params.erase(key) > 0; }

	bool Properties::renameParam(const std::string& oldKey, const std::string& newKey)
	{
		auto it = m_params.find(oldKey);
		if (it == m_params.end())
			return false;
		if (oldKey == newKey)
			return true;
		// Moved out before the erase, which destroys the node it refers to. Type, default,
		// attributes and label travel along, and an entry already under newKey is replaced as a
		// whole.
		Param p = std::move(it->second);
		m_params.erase(it);
		m_params[newKey] = std::move(p);
		return true;
	}

	// The block keeps ownership. The returned pointer stays valid as siblings are added, until the
	// child is removed or the block is cleared, assigned to or destroyed.
	Properties* Properties::addSubProperties(const std::string& name)
	{
		m_children.push_back(std::make_unique<Properties>(name));
		return m_children.back().get();
	}

	Properties* Properties::addSubProperties(std::unique_ptr<Properties> child)
	{
		if (!child)
			return nullptr;
		m_children.push_back(std::move(child));
		return m_children.back().get();
	}

	Properties* Properties::addSubProperties(const Properties& child) { return addSubProperties(std::make_unique<Properties>(child)); }

	std::vector<Properties*> Properties::subProperties() const
	{
		std::vector<Properties*> out;
		out.reserve(m_children.size());
		for (const auto& c : m_children)
			out.push_back(c.get());
		return out;
	}

	Properties* Properties::subProperties(const std::string& name) const
	{
		for (const auto& c : m_children)
			if (c->name() == name)
				return c.get();
		return nullptr;
	}

	std::vector<Properties*> Properties::subPropertiesAll(const std::string& name) const
	{
		std::vector<Properties*> out;
		for (const auto& c : m_children)
			if (c->name() == name)
				out.push_back(c.get());
		return out;
	}

	// Matches by address, not by name or content, and looks at direct children only. The child is
	// destroyed, so the caller's pointer dangles after a true result.
	bool Properties::removeSubProperties(const Properties* child)
	{
		for (auto it = m_children.begin(); it != m_children.end(); ++it)
			if (it->get() == child)
			{
				m_children.erase(it);
				return true;
			}
		return false;
	}

	void Properties::clear()
	{
		m_params.clear();
		m_children.clear();
	}

	void Properties::copyFrom(const Properties& other, int options, const std::vector<std::string>* filter)
	{
		// Copying a block onto itself would append to m_children while iterating over it,
		// invalidating the loop.
		if (&other == this)
			return;
		for (const auto& kv : other.m_params)
		{
			if (filter && std::find(filter->begin(), filter->end(), kv.first) == filter->end())
				continue;
			if ((options & CopyKeepExistingParams) && contains(kv.first))
				continue;
			// Replaces the entry whole, including its default, attributes and label.
			m_params[kv.first] = kv.second;
		}
		// Children are appended, never merged by name, so copying twice yields them twice. The
		// filter has no effect on them.
		if (!(options & CopyParamsOnly))
			for (const auto& c : other.m_children)
				m_children.push_back(std::make_unique<Properties>(*c));
	}

	bool Properties::compareWith(const Properties& other, int flags) const
	{
		if ((flags & CompareName) && m_name != other.m_name)
			return false;
		// Both maps are sorted, so equal key sets line up pair by pair. The size test must come
		// first, because this form of std::equal assumes the second range is long enough.
		const bool sameSet = m_params.size() == other.m_params.size() &&
							 std::equal(m_params.begin(), m_params.end(), other.m_params.begin(),
										[](const auto& a, const auto& b) { return a.first == b.first; });
		if ((flags & (CompareParamSet | CompareValues)) && !sameSet)
			return false;
		for (const auto& kv : m_params)
		{
			const Param* o = other.paramEntry(kv.first);
			// Reached only when neither the key set nor values are compared; keys held by one side
			// alone are then ignored.
			if (!o)
				continue;
			const Param& p = kv.second;
			// Both forms are compared because the lists {"a b"} and {"a", "b"} share the text "a
			// b".
			if ((flags & CompareValues) && (p.value != o->value || p.items != o->items))
				return false;
			if ((flags & CompareTypes) && p.type != o->type)
				return false;
			if ((flags & CompareAttributes) && p.attributes != o->attributes)
				return false;
			if ((flags & CompareDefaults) && p.defaultValue != o->defaultValue)
				return false;
		}
		if (flags & CompareSubProperties)
		{
			if (m_children.size() != other.m_children.size())
				return false;
			// Children are matched by position, so the same blocks in another order count as
			// different. Their names are compared even if the caller left CompareName out for the
			// top block.
			for (size_t i = 0; i < m_children.size(); ++i)
				if (!m_children[i]->compareWith(*other.m_children[i], flags | CompareName))
					return false;
		}
		return true;
	}
}
