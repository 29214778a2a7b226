#include "host/core/Parameter.h"

#include "host/core/ParamTraits.h"
#include "host/core/ParameterDescription.h"
#include "host/core/Properties.h"
#include "host/core/StringUtils.h"

#include <algorithm>
#include <cmath>

namespace Quorvane
{
	namespace ParameterCheck
	{
		void sortByName(std::vector<std::pair<std::string, std::string>>& attributes)
		{
			std::stable_sort(attributes.begin(), attributes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
		}

		std::vector<std::string> listedValues(const std::map<std::string, std::string>& attributes)
		{
			const auto it = attributes.find("values");
			return it == attributes.end() ? std::vector<std::string>{} : Properties::listedValues(it->second);
		}

		namespace
		{
			/// "1 (Mirror)": how messages and descriptions show a value of an enumeration stored as a number.
			std::string numbered(long long number, const std::string& name)
			{
				return std::to_string(number) + " (" + name + ")";
			}
		} // namespace

		std::string numberedValues(const std::vector<std::pair<long long, std::string>>& values)
		{
			std::string text;
			for (const auto& [number, name] : values)
				text += (text.empty() ? "" : ", ") + numbered(number, name);
			return text;
		}

		std::vector<std::string> numberedNames(const std::vector<std::string>& names)
		{
			std::vector<std::string> out;
			for (size_t i = 0; i < names.size(); ++i)
				out.push_back(numbered(static_cast<long long>(i), names[i]));
			return out;
		}

		std::string notOneOf(const std::string& shown, const std::vector<std::pair<long long, std::string>>& values)
		{
			return shown + " is not one of " + numberedValues(values);
		}

		namespace
		{
			/// The names of a "values" list with their positions, the numbers that name them.
			std::vector<std::pair<long long, std::string>> positions(const std::vector<std::string>& names)
			{
				std::vector<std::pair<long long, std::string>> values;
				for (size_t i = 0; i < names.size(); ++i)
					values.emplace_back(static_cast<long long>(i), names[i]);
				return values;
			}

			/// "0 (Max), 1 (Mean), 2 (Local Max)".
			std::string numberedValues(const std::vector<std::string>& names)
			{
				return ParameterCheck::numberedValues(positions(names));
			}

			std::optional<double> bound(const std::map<std::string, std::string>& attributes, const char* name)
			{
				double v = 0;
				const auto it = attributes.find(name);
				if (it == attributes.end() || !PropertiesDetail::parseDouble(it->second, v))
					return std::nullopt;
				return v;
			}
		} // namespace

		std::optional<long long> listedIndex(const std::string& text, const std::map<std::string, std::string>& attributes)
		{
			const std::string wanted = String::toLower(String::trim(text));
			const std::vector<std::string> names = listedValues(attributes);
			for (size_t i = 0; i < names.size(); ++i)
				if (String::toLower(names[i]) == wanted)
					return static_cast<long long>(i);
			return std::nullopt;
		}

		std::string unreadable(const std::string& key, const std::string& text, const std::string& type, bool listed,
		                       const std::map<std::string, std::string>& attributes)
		{
			return "Parameter '" + key + "': " + unreadableValue(text, type, listed, attributes);
		}

		namespace
		{
			/// What a value must be: its type, or for `listed` values the names listed.
			std::string expected(const std::string& type, bool listed, const std::map<std::string, std::string>& attributes)
			{
				const std::vector<std::string> names = listedValues(attributes);
				return listed && !names.empty() ? "one of " + numberedValues(names) : type;
			}

			/// Whether the block reads as the entries of a list: every child unnamed, a bare name, or named after a
			/// key it holds (a map in a list is named after its first key).
			bool isList(const Properties& block)
			{
				const auto children = block.subProperties();
				return !block.hasParams() && !children.empty() &&
				       std::all_of(children.begin(), children.end(),
				                   [](const Properties* c) { return c->name().empty() || c->empty() || c->contains(c->name()); });
			}

			/// The block as YAML's flow form would show it, near enough for a message.
			std::string flowText(const Properties& block)
			{
				std::vector<std::string> parts;
				for (const auto& [key, param] : block.params())
					parts.push_back(key + ": " + (param.isList() ? "[" + String::join(param.items, ", ") + "]" : param.value));
				const bool list = isList(block);
				for (const Properties* child : block.subProperties())
				{
					if (!child->name().empty() && child->empty())
						parts.push_back(child->name());
					else if (list || child->name().empty())
						parts.push_back(flowText(*child));
					else
						parts.push_back(child->name() + ": " + flowText(*child));
				}
				return (list ? "[" : "{") + String::join(parts, ", ") + (list ? "]" : "}");
			}
		} // namespace

		std::string unreadableValue(const std::string& text, const std::string& type, bool listed,
		                            const std::map<std::string, std::string>& attributes)
		{
			return "'" + text + "' is not " + expected(type, listed, attributes);
		}

		std::string blockValue(const Properties& block, const std::string& type, bool listed,
		                       const std::map<std::string, std::string>& attributes)
		{
			constexpr size_t shown = 60;
			std::string text = flowText(block);
			if (text.size() > shown)
				text = text.substr(0, shown - 3) + "...";
			return (isList(block) ? "the list " : "the map ") + text + " is not " + expected(type, listed, attributes);
		}

		std::string wholeNumberProblem(const std::string& text, long double lo, long double hi, bool list)
		{
			for (const std::string& word : PropertiesDetail::splitNumberList(text))
			{
				double x = 0;
				if (!PropertiesDetail::parseDouble(word, x))
					continue;
				// A single negative number where none may be is said by "a non-negative integer" already.
				if ((x < lo && (list || lo < 0)) || x > hi)
				{
					// Bounds of 64-bit types are not doubles: printed from the integers they are.
					auto bound = [](long double b)
					{ return b < 0 ? std::to_string(static_cast<long long>(b)) : std::to_string(static_cast<unsigned long long>(b)); };
					return ": " + word + " is too " + (x > hi ? "large" : "small") + " (whole numbers here lie from " + bound(lo) + " to " +
					       bound(hi) + ")";
				}
				if (list && std::trunc(x) != x)
					return ": " + word + " is not whole";
			}
			return {};
		}

		std::string numberProblem(const std::string& key, double value, const std::string& shown, bool listed,
		                          const std::map<std::string, std::string>& attributes)
		{
			const std::optional<double> lo = bound(attributes, "min");
			const std::optional<double> hi = bound(attributes, "max");
			if ((lo || hi) && !((!lo || value >= *lo) && (!hi || value <= *hi)))
				return "Parameter '" + key + "': " + shown + " is outside its range [" +
				       (lo ? PropertiesDetail::formatDouble(*lo) : std::string("-inf")) + ", " +
				       (hi ? PropertiesDetail::formatDouble(*hi) : std::string("inf")) + "]";
			const std::vector<std::string> names = listedValues(attributes);
			if (listed && !names.empty() && !(value >= 0 && value < double(names.size()) && value == std::floor(value)))
				return "Parameter '" + key + "': " + notOneOf(shown, positions(names));
			return {};
		}

		std::string listValue(const std::string& written, const std::string& type, bool listed,
		                      const std::map<std::string, std::string>& attributes)
		{
			return "the list " + written + " is not " + expected(type, listed, attributes);
		}

		namespace
		{
			/// Whether a bracket opens inside another: "[[2], 2]", "[1, [2]]".
			bool nests(const std::string& text)
			{
				int depth = 0;
				for (char c : text)
					if (c == '[' && ++depth > 1)
						return true;
					else if (c == ']' && depth > 0)
						--depth;
				return false;
			}

			/// A stored list as a flow list: a text that holds its brackets as it stands, the entries of a list of
			/// texts or the words of a list of numbers in brackets.
			std::string asWritten(const Properties::Param& param)
			{
				const std::string text = String::trim(param.value);
				if (!text.empty() && text.front() == '[')
					return text;
				const std::vector<std::string> entries = param.isList() ? param.items : PropertiesDetail::splitNumberList(text);
				return "[" + String::join(entries, ", ") + "]";
			}
		} // namespace

		std::optional<std::string> listWhereOneValueBelongs(const Properties::Param& param, bool text)
		{
			// A YAML list is stored as a list of texts or as numbers of the vector type; a command line's text keeps
			// its brackets.
			const std::string trimmed = String::trim(param.value);
			const bool bracketed = !text && !trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']';
			if (param.isList() || param.type == PropertiesDetail::Vector || bracketed)
				return asWritten(param);
			return std::nullopt;
		}

		std::string listGivenForOneValue(const Properties& properties, const std::string& key, const std::string& holds, bool text)
		{
			const Properties::Param* param = properties.paramEntry(key);
			const std::optional<std::string> written = param ? listWhereOneValueBelongs(*param, text) : std::nullopt;
			return written ? listValue(*written, holds, false, {}) : std::string();
		}

		std::optional<std::string> nestedList(const Properties::Param& param)
		{
			if (nests(param.value))
				return asWritten(param);
			return std::nullopt;
		}

		std::optional<std::string> likelyMeant(const std::string& key, const std::vector<std::string>& known)
		{
			// Edit distance with swaps of neighbours (optimal string alignment), letter case ignored. A name of n
			// letters is taken within n / 4 edits, at least 1 and at most 2: short names differ by little anyway.
			const std::string a = String::toLower(key);
			std::optional<std::string> best;
			size_t bestDistance = 0;
			for (const std::string& name : known)
			{
				const std::string b = String::toLower(name);
				std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
				for (size_t i = 0; i <= a.size(); ++i)
					d[i][0] = i;
				for (size_t j = 0; j <= b.size(); ++j)
					d[0][j] = j;
				for (size_t i = 1; i <= a.size(); ++i)
					for (size_t j = 1; j <= b.size(); ++j)
					{
						d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
						if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
							d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
					}
				const size_t distance = d[a.size()][b.size()];
				const size_t allowed = std::clamp<size_t>(b.size() / 4, 1, 2);
				if (distance <= allowed && (!best || distance < bestDistance))
				{
					best = name;
					bestDistance = distance;
				}
			}
			return best;
		}

		std::vector<std::string> unusedKeys(const std::vector<std::string>& keys, const std::vector<ParameterBase*>& parameters,
		                                    const std::set<std::string>& known)
		{
			std::set<std::string> read = known;
			for (const ParameterBase* parameter : parameters)
			{
				read.insert(parameter->name());
				read.insert(parameter->deprecatedNames().begin(), parameter->deprecatedNames().end());
			}
			std::vector<std::string> unused;
			for (const std::string& key : keys)
				if (!read.count(key))
					unused.push_back(key);
			return unused;
		}

		std::string unusedKeyMessage(const std::string& key, const std::string& what)
		{
			return "Parameter '" + key + "' was specified but not used during the configuration of the " + what + ".";
		}
	} // namespace ParameterCheck

	ParameterBase::ParameterBase(std::string name, Configurable* parent)
		: m_name(std::move(name))
	{
		if (parent)
			parent->registerParameter(this);
	}

	ParameterBase::ParameterBase(const ParameterBase& other)
		: m_name(other.m_name)
		, m_label(other.m_label)
		, m_deprecatedNames(other.m_deprecatedNames)
		, m_attributes(other.m_attributes)
		, m_type(other.m_type)
	{
		setParentFromCopy(other);
	}

	ParameterBase& ParameterBase::operator=(const ParameterBase& other)
	{
		// The name and its label stay: assignment copies settings between two parameters of the same role.
		m_deprecatedNames = other.m_deprecatedNames;
		m_attributes = other.m_attributes;
		m_type = other.m_type;
		return *this;
	}

	ParameterBase::~ParameterBase()
	{
		if (m_parent)
			m_parent->unregisterParameter(this);
	}

	void ParameterBase::addDeprecatedName(const std::string& name)
	{
		if (std::find(m_deprecatedNames.begin(), m_deprecatedNames.end(), name) == m_deprecatedNames.end())
			m_deprecatedNames.push_back(name);
	}

	void ParameterBase::setParent(Configurable* parent)
	{
		if (m_parent == parent)
			return;
		if (m_parent)
			m_parent->unregisterParameter(this);
		if (parent)
			parent->registerParameter(this);
	}

	Configurable::~Configurable()
	{
		for (auto* p : m_parameters)
			p->m_parent = nullptr;
	}

	void Configurable::registerParameter(ParameterBase* p)
	{
		if (!p || std::find(m_parameters.begin(), m_parameters.end(), p) != m_parameters.end())
			return;
		if (p->m_parent && p->m_parent != this)
			p->m_parent->unregisterParameter(p);
		p->m_parent = this;
		m_parameters.push_back(p);
	}

	void Configurable::unregisterParameter(ParameterBase* p)
	{
		auto it = std::find(m_parameters.begin(), m_parameters.end(), p);
		if (it == m_parameters.end())
			return;
		m_parameters.erase(it);
		if (p->m_parent == this)
			p->m_parent = nullptr;
	}

	ParameterBase* Configurable::parameter(const std::string& name) const
	{
		for (auto* p : m_parameters)
			if (p->name() == name)
				return p;
		return nullptr;
	}

	void Configurable::configure(const Properties* p)
	{
		if (!p)
			return;
		// By index: a change signal may register further parameters, which would invalidate an iterator.
		// A refused value does not stop the others: every problem is reported at once, and nothing is
		// announced as configured.
		std::string problems;
		for (size_t i = 0; i < m_parameters.size(); ++i)
			try
			{
				m_parameters[i]->configure(p);
			}
			catch (const ParameterValueError& e)
			{
				problems += (problems.empty() ? "" : "; ") + std::string(e.what());
			}
		if (!problems.empty())
			throw ParameterValueError(problems);
		signalConfigured.emitSignal();
	}

	void Configurable::configuration(Properties* p) const
	{
		if (!p)
			return;
		for (auto* param : m_parameters)
			param->configuration(p);
	}

	void Configurable::configureDefaults()
	{
		for (size_t i = 0; i < m_parameters.size(); ++i)
			m_parameters[i]->resetToDefault();
	}
}

namespace Quorvane
{
	namespace
	{
		void describeBlock(const Properties& block, const std::string& prefix, const std::vector<ParameterBase*>& parameters,
		                   std::vector<ParameterDescription>& out)
		{
			for (const auto& [key, param] : block.params())
			{
				ParameterDescription d;
				d.key = prefix + key;
				d.type = parameterTypeName(param.type);
				d.defaultValue = param.defaultValue.value_or(std::string());
				d.label = block.paramLabel(key);
				const auto attributes = block.paramAttributes(key);
				// Of attributes given twice, the last counts.
				const std::vector<std::string> names = ParameterCheck::listedValues({attributes.rbegin(), attributes.rend()});
				const bool numbered = param.type == PropertiesDetail::EnumNumber && !names.empty();
				// An enumeration stored as its number takes the numbers too: each name is shown with its number, as a
				// refused value lists them, and the default by its name, as the user writes it.
				d.values = String::join(numbered ? ParameterCheck::numberedNames(names) : names, ",");
				long long index = -1;
				if (numbered && PropertiesDetail::parseInt64(d.defaultValue, index) && index >= 0 && index < (long long)names.size())
					d.defaultValue = names[size_t(index)];
				if (prefix.empty())
					for (const ParameterBase* p : parameters)
						if (p && p->name() == key)
							d.required = p->isRequired();
				// A required key is the user's to give: a default beside it would only mislead.
				if (d.required)
					d.defaultValue.clear();
				out.push_back(std::move(d));
			}
			for (const Properties* child : block.subProperties())
				if (child && !child->name().empty())
					describeBlock(*child, prefix + child->name() + "/", {}, out);
		}
	} // namespace

	std::vector<ParameterDescription> describeParameters(const Properties& configuration, const std::vector<ParameterBase*>& parameters)
	{
		std::vector<ParameterDescription> out;
		describeBlock(configuration, "", parameters, out);
		return out;
	}

	std::string parameterTypeName(int type)
	{
		namespace D = PropertiesDetail;
		if (type == D::listOf(D::Path))
			return "list of paths";
		if (type != D::StringList && (type & D::ListFlag))
			return "list of " + parameterTypeName(type & ~D::ListFlag);
		switch (type)
		{
		case D::Bool: return "bool";
		case D::Int: return "int";
		case D::Int64: return "int64";
		case D::Double: return "double";
		case D::Float: return "float";
		case D::Vector: return "numbers";
		case D::Path: return "path";
		case D::EnumNumber:
		case D::EnumString: return "enumeration";
		case D::StringList: return "list of texts";
		default: return "text";
		}
	}

#define QV_PARAMETER_INSTANCE(T) template class Parameter<T>;
	QV_PARAMETER_TYPES(QV_PARAMETER_INSTANCE)
#undef QV_PARAMETER_INSTANCE
} // namespace Quorvane
