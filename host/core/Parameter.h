#pragma once

#include "host/core/Configurable.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/core/Signal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Quorvane
{
	/// A configured value that does not read as its parameter's type, or that lies outside what the parameter
	/// declares (its range, its list of values, finite numbers); the text names the key, the value and why.
	class ParameterValueError : public std::invalid_argument
	{
	public:
		using std::invalid_argument::invalid_argument;
	};

	namespace ParameterCheck
	{
		template <typename T> struct IsOptional : std::false_type
		{
		};
		template <typename T> struct IsOptional<std::optional<T>> : std::true_type
		{
		};
		template <typename T> struct IsVector : std::false_type
		{
		};
		template <typename T, typename A> struct IsVector<std::vector<T, A>> : std::true_type
		{
		};

		/// The type of the numbers that a value of T holds: T itself, or the element of a list or matrix; void for
		/// values that hold no numbers.
		template <typename T, typename = void> struct NumberType
		{
			using type = std::conditional_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, T, void>;
		};
		template <typename T> struct NumberType<std::optional<T>>
		{
			using type = typename NumberType<T>::type;
		};
		template <typename T, typename A> struct NumberType<std::vector<T, A>>
		{
			using type = typename NumberType<T>::type;
		};
		template <typename T> struct NumberType<T, std::enable_if_t<std::is_base_of_v<Eigen::MatrixBase<T>, T>>>
		{
			using type = typename T::Scalar;
		};
		/// Whether the numbers of T are whole numbers.
		template <typename T> constexpr bool holdsWholeNumbers()
		{
			using N = typename NumberType<T>::type;
			return std::is_integral_v<N>;
		}

		/// "numbers", or "whole numbers" for values of whole numbers.
		template <typename T> std::string numbersWord()
		{
			return holdsWholeNumbers<T>() ? "whole numbers" : "numbers";
		}

		/// Why a number of the text keeps it from reading as whole numbers between lo and hi: ": 1e30 is too large
		/// (...)", or, when `list`, ": 12.5 is not whole"; empty when every word that is a number fits.
		std::string wholeNumberProblem(const std::string& text, long double lo, long double hi, bool list);

		/// The cause that wholeNumberProblem finds in a text that does not read as T; empty for other values.
		template <typename T> std::string wholeNumberCause(const std::string& text)
		{
			using N = typename NumberType<T>::type;
			if constexpr (IsOptional<T>::value)
				return wholeNumberCause<typename T::value_type>(text);
			else if constexpr (std::is_integral_v<N>)
				return wholeNumberProblem(text, static_cast<long double>(std::numeric_limits<N>::min()),
				                          static_cast<long double>(std::numeric_limits<N>::max()), !std::is_arithmetic_v<T>);
			else
				return {};
		}

		/// What a text must be to read as T, as the end of "'abc' is not ...".
		template <typename T> std::string typeName()
		{
			if constexpr (IsOptional<T>::value)
				return typeName<typename T::value_type>() + " (or nothing)";
			else if constexpr (std::is_same_v<T, bool>)
				return "a boolean (true or false)";
			else if constexpr (std::is_enum_v<T>)
				return "an enumeration number";
			else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>)
				return "a non-negative integer";
			else if constexpr (std::is_integral_v<T>)
				return "an integer";
			else if constexpr (std::is_floating_point_v<T>)
				return "a number";
			else if constexpr (IsVector<T>::value)
			{
				using E = typename T::value_type;
				if constexpr (std::is_arithmetic_v<E>)
					return "a list of " + numbersWord<T>();
				else if constexpr (std::is_base_of_v<Eigen::MatrixBase<E>, E>)
					return "a list of points of " + std::to_string(E::RowsAtCompileTime) + " " + numbersWord<T>();
				else
					return "a list";
			}
			else if constexpr (std::is_base_of_v<Eigen::MatrixBase<T>, T>)
				return "a list of " + std::to_string(T::RowsAtCompileTime * T::ColsAtCompileTime) + " " + numbersWord<T>();
			else
				return "a valid value";
		}

		/// Whether every floating-point number in the value is finite (values without any are).
		template <typename T> bool isFinite(const T& v)
		{
			if constexpr (IsOptional<T>::value)
				return !v || isFinite(*v);
			else if constexpr (std::is_floating_point_v<T>)
				return std::isfinite(v);
			else if constexpr (IsVector<T>::value)
			{
				if constexpr (std::is_arithmetic_v<typename T::value_type> || std::is_base_of_v<Eigen::MatrixBase<typename T::value_type>, typename T::value_type>)
					return std::all_of(v.begin(), v.end(), [](const auto& e) { return isFinite(e); });
				else
					return true;
			}
			else if constexpr (std::is_base_of_v<Eigen::MatrixBase<T>, T>)
			{
				if constexpr (std::is_floating_point_v<typename T::Scalar>)
					return v.allFinite();
				else
					return true;
			}
			else
				return true;
		}

		/// The single number of a scalar value, for range and list checks; nothing for other values.
		template <typename T> std::optional<double> scalarOf(const T& v)
		{
			if constexpr (IsOptional<T>::value)
				return v ? scalarOf(*v) : std::nullopt;
			else if constexpr (std::is_enum_v<T>)
				return static_cast<double>(static_cast<long long>(v));
			else if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
				return static_cast<double>(v);
			else
				return std::nullopt;
		}

		template <typename T, typename = void> struct HasText : std::false_type
		{
		};
		template <typename T> struct HasText<T, std::void_t<decltype(ParamTraits<T>::toText(std::declval<const T&>()))>> : std::true_type
		{
		};

		/// The value as a configuration writes it, for messages.
		template <typename T> std::string shown(const T& v)
		{
			if constexpr (HasText<T>::value)
				return ParamTraits<T>::toText(v);
			else
				return "the value";
		}

		/// "0 (Zero), 1 (Mirror), 2 (Clamp)": each number with the name of its value.
		std::string numberedValues(const std::vector<std::pair<long long, std::string>>& values);
		/// "0 (Zero)", "1 (Mirror)", "2 (Clamp)": each name of a "values" list with the number of its place.
		std::vector<std::string> numberedNames(const std::vector<std::string>& names);
		/// "42 is not one of 0 (Zero), 1 (Mirror), 2 (Clamp)": a number that names no value of an enumeration.
		std::string notOneOf(const std::string& shown, const std::vector<std::pair<long long, std::string>>& values);

		/// The names the "values" attribute lists (none without one).
		std::vector<std::string> listedValues(const std::map<std::string, std::string>& attributes);
		/// The position of the text (letter case and surrounding blanks ignored) among the names of the "values"
		/// attribute; nothing when it lists none of the text. Enumerations stored as numbers read their names so.
		std::optional<long long> listedIndex(const std::string& text, const std::map<std::string, std::string>& attributes);
		/// The message for a value that does not read as T.
		std::string unreadable(const std::string& key, const std::string& text, const std::string& type, bool listed,
		                       const std::map<std::string, std::string>& attributes);
		/// Its reason alone: "'abc' is not a number", or for `listed` values "is not one of" the listed ones.
		std::string unreadableValue(const std::string& text, const std::string& type, bool listed,
		                            const std::map<std::string, std::string>& attributes);
		/// The reason for a block given where a value belongs (a YAML map, or a list holding one, becomes a block of
		/// its key): "the map {x: 1} is not a number", worded as unreadableValue.
		std::string blockValue(const Properties& block, const std::string& type, bool listed,
		                       const std::map<std::string, std::string>& attributes);
		/// The reason for a list given in a shape the value cannot take (see misshapenList): "the list [1] is not an
		/// integer", worded as unreadableValue.
		std::string listValue(const std::string& written, const std::string& type, bool listed,
		                      const std::map<std::string, std::string>& attributes);

		/// The list, as written, of a stored value that was given as a list where one value belongs: a YAML list
		/// (of numbers or of texts, even of one entry) or, unless the value is a text, a text in brackets as a
		/// command line gives one. Nothing for a value given as one.
		std::optional<std::string> listWhereOneValueBelongs(const Properties::Param& param, bool text);
		/// For a key read by hand as one value (`holds` says what it holds): the reason when its value is a list, "the
		/// list [1] is not an integer"; empty when it is none or not given.
		std::string listGivenForOneValue(const Properties& properties, const std::string& key, const std::string& holds, bool text);
		/// The list, as written, of a stored value that holds a list within a list ("[[2], 2]"); nothing otherwise.
		std::optional<std::string> nestedList(const Properties::Param& param);

		/// Whether a value of T is one value (a number, a boolean, an enumeration or a text) or a flat list of
		/// numbers (a list of numbers, a vector).
		template <typename T> struct Shape
		{
			static constexpr bool one = (std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string>);
			static constexpr bool text = std::is_same_v<T, std::string>;
			static constexpr bool flatNumbers = false;
		};
		template <typename T> struct Shape<std::optional<T>> : Shape<T>
		{
		};
		template <typename T, typename A> struct Shape<std::vector<T, A>>
		{
			static constexpr bool one = false;
			static constexpr bool text = false;
			static constexpr bool flatNumbers = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;
		};
		template <typename S, int R, int C, int O, int MR, int MC> struct Shape<Eigen::Matrix<S, R, C, O, MR, MC>>
		{
			static constexpr bool one = false;
			static constexpr bool text = false;
			static constexpr bool flatNumbers = R == 1 || C == 1;
		};

		/// The list, as written, that a stored value was given as when T cannot take that shape: a list (even of one)
		/// where one value belongs, a list within a list where a flat list of numbers belongs. Nothing when T takes
		/// the shape it was given in: a flat list may take one number, and lists of points and matrices nest.
		template <typename T> std::optional<std::string> misshapenList(const Properties::Param& param)
		{
			if constexpr (Shape<T>::one)
				return listWhereOneValueBelongs(param, Shape<T>::text);
			else if constexpr (Shape<T>::flatNumbers)
				return nestedList(param);
			else
				return std::nullopt;
		}

		/// The name among `known` that a key not among them likely misspells: the same but for letter case, or
		/// within a small edit distance (a letter left out, added, changed or two swapped). Nothing when none is near.
		std::optional<std::string> likelyMeant(const std::string& key, const std::vector<std::string>& known);

		/// Orders attributes by name, keeping the order of those of the same name, as a configuration writes them.
		/// (One function for every parameter type: the sort is much code.)
		void sortByName(std::vector<std::pair<std::string, std::string>>& attributes);

		/// Empty when the number fits the "min"/"max" attributes and, for `listed` values, is a position in the
		/// "values" list; otherwise why it does not.
		std::string numberProblem(const std::string& key, double value, const std::string& shown, bool listed,
		                          const std::map<std::string, std::string>& attributes);
	}

	class ParameterBase;

	namespace ParameterCheck
	{
		/// The keys among `keys` that no parameter reads, by its name or a deprecated one, and that `known` does
		/// not name either, in their order.
		std::vector<std::string> unusedKeys(const std::vector<std::string>& keys, const std::vector<ParameterBase*>& parameters,
		                                    const std::set<std::string>& known);
		/// The warning for such a key: "Parameter 'k' was specified but not used during the configuration of the <what>."
		std::string unusedKeyMessage(const std::string& key, const std::string& what);
	}

	/// A named setting of a Configurable, with deprecated names, attributes, a type code and a display label.
	class ParameterBase
	{
	public:
		explicit ParameterBase(std::string name, Configurable* parent = nullptr);
		ParameterBase(const ParameterBase& other);
		ParameterBase& operator=(const ParameterBase& other);
		virtual ~ParameterBase();

		const std::string& name() const { return m_name; }
		/// What a user interface shows in place of the name; empty shows the name. Never written to a file.
		const std::string& label() const { return m_label; }
		void setLabel(std::string label) { m_label = std::move(label); }
		virtual void configure(const Properties* p) = 0;
		virtual void configuration(Properties* p) const = 0;
		virtual void resetToDefault() {}
		/// Whether a configuration must give the parameter (hosts show it when they describe the owner).
		virtual bool isRequired() const { return false; }

		void addDeprecatedName(const std::string& name);
		const std::vector<std::string>& deprecatedNames() const { return m_deprecatedNames; }

		void setAttribute(const std::string& name, const std::string& value) { m_attributes[name] = value; }
		const std::map<std::string, std::string>& attributes() const { return m_attributes; }

		int type() const { return m_type; }
		/// A type code of PropertiesDetail (listOf() for lists), never a bare number: hosts show it to users.
		void setType(PropertiesDetail::ParamType t) { m_type = t; }

		Configurable* parent() const { return m_parent; }
		/// Registers with a new parent (and leaves the old one).
		void setParent(Configurable* parent);
		/// A copy is registered nowhere; the copying owner registers it if it wants to.
		void setParentFromCopy(const ParameterBase&) { m_parent = nullptr; }

		/// Emitted when the value changes.
		Signal<> signalValueChanged;

	protected:
		std::string m_name;
		std::string m_label;
		std::vector<std::string> m_deprecatedNames;
		std::map<std::string, std::string> m_attributes;
		int m_type = 0;

	private:
		friend class Configurable;
		Configurable* m_parent = nullptr;
	};

	/// A typed parameter.
	template <typename T>
	class Parameter : public ParameterBase
	{
	public:
		Parameter(std::string name, T value, Configurable* parent = nullptr)
			: ParameterBase(std::move(name), parent)
			, m_value(value)
			, m_default(std::move(value))
		{
		}
		Parameter(const Parameter&) = default;
		/// Copies the settings and the value and signals once, changed or not: listeners of a copied-into
		/// parameter (a display option taken over from another) see every assignment.
		Parameter& operator=(const Parameter& other)
		{
			if (this == &other)
				return *this;
			ParameterBase::operator=(other);
			m_value = other.m_value;
			m_default = other.m_default;
			signalValueChanged.emitSignal();
			return *this;
		}

		const T& value() const { return m_value; }
		operator const T&() const { return m_value; }
		const T* operator->() const { return &m_value; }
		Parameter& operator=(const T& v)
		{
			setValue(v);
			return *this;
		}

		/// Stores the value; the change signal fires only when it differs from the old one.
		void setValue(T v)
		{
			const bool changed = !(v == m_value);
			// GCC 12 wrongly reports the payload of a moved std::optional<small type> as uninitialised here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
			m_value = std::move(v);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
			if (changed)
				signalValueChanged.emitSignal();
		}

		const std::optional<T>& defaultValue() const { return m_default; }
		void setDefault(std::optional<T> d) { m_default = std::move(d); }
		void resetToDefault() override
		{
			if (m_default)
				setValue(*m_default);
		}

		/// Reads the key first, then the deprecated names. A value that does not read as T or that problem()
		/// refuses changes nothing and throws ParameterValueError naming the key, the text and the reason.
		void configure(const Properties* p) override
		{
			if (!p)
				return;
			if (p->hasParam(m_name))
			{
				setValue(readChecked(*p, m_name));
				return;
			}
			for (const auto& old : m_deprecatedNames)
				if (p->hasParam(old))
				{
					T v = readChecked(*p, old);
					QV_LOG_WARN("Core.Parameter", "Using deprecated parameter name '{}'. Please use: '{}' instead.", old, m_name);
					setValue(std::move(v));
					return;
				}
		}

		/// Empty when the value may be stored; otherwise why not, naming the key: non-finite numbers (unless the
		/// default is one, or the attribute "nonFinite" is "allowed"), numbers outside the "min"/"max"
		/// attributes and, for `listed` values, numbers that are no position in the "values" list.
		static constexpr bool listedByDefault = std::is_enum_v<T> || (std::is_integral_v<T> && !std::is_same_v<T, bool>);
		std::string problem(const T& v, bool listed = listedByDefault) const
		{
			const auto allowed = m_attributes.find("nonFinite");
			if (!ParameterCheck::isFinite(v) && (!m_default || ParameterCheck::isFinite(*m_default)) &&
			    (allowed == m_attributes.end() || allowed->second != "allowed"))
				return "Parameter '" + m_name + "': " + ParameterCheck::shown(v) + " is not a finite number";
			if (const std::optional<double> number = ParameterCheck::scalarOf(v))
				return ParameterCheck::numberProblem(m_name, *number, ParameterCheck::shown(v), listed, m_attributes);
			return {};
		}

		/// Writes value (with its default), label, type and attributes, in this order.
		void configuration(Properties* p) const override
		{
			if (!p)
				return;
			if (m_default)
				p->setParam(m_name, m_value, *m_default);
			else
				p->setParam(m_name, m_value);
			p->setParamLabel(m_name, m_label);
			if (m_type != 0)
				p->setParamType(m_name, m_type);
			std::vector<std::pair<std::string, std::string>> attrs(m_attributes.begin(), m_attributes.end());
			for (const auto& d : m_deprecatedNames)
				attrs.emplace_back("deprecatedName", d);
			ParameterCheck::sortByName(attrs);
			p->setParamAttributes(m_name, attrs);
		}

	protected:
		/// The value of `key` in p, checked by problem(); throws ParameterValueError when it is refused.
		T readChecked(const Properties& p, const std::string& key) const
		{
			if (const std::optional<std::string> written = ParameterCheck::misshapenList<T>(*p.paramEntry(key)))
				throw ParameterValueError("Parameter '" + key + "': " +
				                          ParameterCheck::listValue(*written, ParameterCheck::typeName<T>(), listedByDefault, m_attributes));
			T v = m_value;
			const bool read = p.param(key, v);
			if constexpr (listedByDefault)
				if (!read)
					if (const std::optional<long long> index = ParameterCheck::listedIndex(p.paramText(key), m_attributes))
						return static_cast<T>(*index);
			if (!read)
				throw ParameterValueError(ParameterCheck::unreadable(
				    key, p.paramText(key), ParameterCheck::typeName<T>() + ParameterCheck::wholeNumberCause<T>(p.paramText(key)), listedByDefault,
				    m_attributes));
			std::string why = problem(v);
			if (!why.empty())
				throw ParameterValueError(why);
			return v;
		}

		T m_value;
		std::optional<T> m_default;
	};

	// The parameters of the common value types are compiled once, in Parameter.cpp, instead of in every source
	// that declares one: their reading, checking and writing is most of what a source of settings compiles.
#define QV_PARAMETER_TYPES(X)                                                                                                              \
	X(bool)                                                                                                                                \
	X(int)                                                                                                                                 \
	X(unsigned long)                                                                                                                       \
	X(float)                                                                                                                               \
	X(double)                                                                                                                              \
	X(std::string)                                                                                                                         \
	X(std::vector<int>)                                                                                                                    \
	X(std::vector<float>)                                                                                                                  \
	X(std::vector<double>)                                                                                                                 \
	X(std::vector<std::string>)                                                                                                            \
	X(std::optional<int>)                                                                                                                  \
	X(std::optional<double>)                                                                                                               \
	X(std::optional<std::string>)                                                                                                          \
	X(Eigen::Vector2i)                                                                                                                     \
	X(Eigen::Vector3i)                                                                                                                     \
	X(Eigen::Vector2d)                                                                                                                     \
	X(Eigen::Vector3d)                                                                                                                     \
	X(Eigen::Vector4d)                                                                                                                     \
	X(Eigen::Vector4f)                                                                                                                     \
	X(std::vector<Eigen::Vector3d>)
#define QV_PARAMETER_EXTERN(T) extern template class Parameter<T>;
	QV_PARAMETER_TYPES(QV_PARAMETER_EXTERN)
#undef QV_PARAMETER_EXTERN
}
