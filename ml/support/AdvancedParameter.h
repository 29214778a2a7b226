#pragma once

#include "host/core/Log.h"
#include "host/core/Parameter.h"
#include "host/core/Properties.h"
#include "host/core/StringUtils.h"
#include "host/imaging/PaddingMode.h"
#include "ml/support/Enums.h"
#include "ml/support/Exceptions.h"

#include <Eigen/Core>

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quorvane::ML
{
	namespace detail
	{
		/// Three numbers set all components, two set x and y (z from the fallback), one sets all three.
		/// False, with out untouched, when the key reads as none of these.
		bool readVec3iOrVec2iOrScalar(const Properties& properties, const std::string& key, Eigen::Vector3i& out,
		                              const Eigen::Vector3i& fallback);
		bool readVec3OrVec2OrScalar(const Properties& properties, const std::string& key, Eigen::Vector3d& out,
		                            const Eigen::Vector3d& fallback);

		/// Error logged when an enumeration stored as text cannot be converted for lack of a converter.
		void logEnumWithoutConverter(const std::string& name);

		/// The refusal of a value that does not read: "Parameter 'key' could not be parsed, please check the syntax: "
		/// followed by the reason (ParameterCheck::unreadableValue, blockValue).
		std::string unparsedMessage(const std::string& key, const std::string& reason);
	} // namespace detail

	/// How an AdvancedParameter reaches its owner: a registration call and a name for log categories.
	/// Specialise for owners that offer these differently.
	template <typename Owner> struct AdvancedParameterOwner
	{
		static void registerParameter(Owner& owner, ParameterBase* parameter) { owner.registerParameter(parameter); }
		static std::string name(const Owner& owner) { return owner.name(); }
	};

	/// Enumerations whose text converters and allowed names are fixed, whatever a constructor is given.
	template <typename T> struct FixedEnumConverters : std::false_type
	{
	};

	template <> struct FixedEnumConverters<ParamUnit> : std::true_type
	{
		static std::string toString(ParamUnit unit) { return paramUnitToString(unit); }
		static ParamUnit fromString(const std::string& text) { return stringToParamUnit(text); }
		static std::vector<std::string> names() { return paramUnitNames(); }
	};

	template <> struct FixedEnumConverters<PaddingMode> : std::true_type
	{
		static std::string toString(PaddingMode mode) { return paddingModeToString(mode); }
		static PaddingMode fromString(const std::string& text) { return stringToPaddingMode(text); }
		static std::vector<std::string> names() { return paddingModeNames(); }
	};

	/// A typed, named configuration value of an owner (an operation, a loader, a configuration block):
	/// required or optional, with deprecated aliases, text forms for enumerations and tolerant 3-vectors.
	/// The owner needs registerParameter(ParameterBase*) and name() (see AdvancedParameterOwner).
	template <typename T, typename Owner> class AdvancedParameter : public Parameter<T>
	{
	public:
		using ToString = std::function<std::string(T)>;
		using FromString = std::function<T(const std::string&)>;

		AdvancedParameter(std::string name, T defaultValue, Owner* owner, ParamRequired required = ParamRequired::No,
		                  const std::string& deprecatedName = {})
		    : AdvancedParameter(std::move(name), std::move(defaultValue), owner, required, deprecatedName, {}, {}, {}, false)
		{
		}

		AdvancedParameter(std::string name, T defaultValue, Owner* owner, ParamRequired required, const std::string& deprecatedName,
		                  ToString toString, FromString fromString, std::vector<std::string> allowedNames)
		    : AdvancedParameter(std::move(name), std::move(defaultValue), owner, required, deprecatedName, std::move(toString),
		                        std::move(fromString), std::move(allowedNames), true)
		{
		}

		AdvancedParameter(std::string name, T defaultValue, Owner* owner, ParamRequired required, ToString toString, FromString fromString,
		                  std::vector<std::string> allowedNames)
		    : AdvancedParameter(std::move(name), std::move(defaultValue), owner, required, std::string(), std::move(toString),
		                        std::move(fromString), std::move(allowedNames), true)
		{
		}

		// Copies keep pointing to the source's owner and register nowhere.
		AdvancedParameter(const AdvancedParameter&) = default;
		AdvancedParameter& operator=(const AdvancedParameter&) = default;

		AdvancedParameter& operator=(const T& value)
		{
			this->setValue(value);
			return *this;
		}

		ParamRequired required() const { return m_required; }
		bool isRequired() const override { return m_required == ParamRequired::Yes; }
		void setRequired(ParamRequired required) { m_required = required; }
		Owner* owner() const { return m_owner; }
		const std::vector<std::string>& allowedNames() const { return m_allowedNames; }
		const ToString& toStringConverter() const { return m_toString; }
		const FromString& fromStringConverter() const { return m_fromString; }

		/// Reads the value: deprecated names first, then the own name. Throws ParamException for a missing
		/// required key, a key that does not parse or a value outside what the parameter declares; an absent
		/// optional key keeps the value. An enumeration text that the converter refuses is never passed over:
		/// the converter's message, after the key, is logged once and thrown as ParamException like the others.
		void configure(const Properties* properties) override { configureValue(properties); }

	private:
		void configureValue(const Properties* properties)
		{
			if (!properties)
				return;
			const std::string& key = this->m_name;
			for (const auto& [attribute, text] : properties->paramAttributes(key))
				if (attribute == "required")
					m_required = text == "false" ? ParamRequired::No : ParamRequired::Yes;

			std::vector<std::string> names = this->m_deprecatedNames;
			names.push_back(key);
			for (const std::string& name : names)
			{
				if (!properties->contains(name))
				{
					// A map, or a list holding one, where the value belongs reads as a block of that name: given,
					// though in a shape the parameter cannot take.
					if (const Properties* block = properties->subProperties(name))
						refuse(unparsed(name, *properties, block));
					continue;
				}
				if (const std::optional<std::string> written = ParameterCheck::misshapenList<T>(*properties->paramEntry(name)))
					refuse(detail::unparsedMessage(name, ParameterCheck::listValue(*written, expected(), Parameter<T>::listedByDefault,
					                                                               this->m_attributes)));
				T value = this->m_value;
				if (!readValue(name, *properties, value))
					refuse(unparsed(name, *properties));
				if (name != key)
					QV_LOG_WARN(category(), "Using deprecated parameter '{}'. Please use: '{}' instead.", name, key);
				// GCC 12 wrongly reports the payload of a read std::optional<small type> as uninitialised here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
				check(value);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
				this->setValue(std::move(value));
				return;
			}
			if (m_required == ParamRequired::Yes)
				refuse("Missing required configure parameter '" + key + "'");
		}

		/// What the value must be, as the end of "... is not ".
		static std::string expected()
		{
			if constexpr (std::is_same_v<T, Eigen::Vector3i> || std::is_same_v<T, Eigen::Vector3d>)
				return "one, two or three " + ParameterCheck::numbersWord<T>();
			else
				return ParameterCheck::typeName<T>();
		}

		/// What a value that does not read is, with the text (or the block given in its place) and what it should be.
		std::string unparsed(const std::string& key, const Properties& properties, const Properties* block = nullptr) const
		{
			const std::string text = properties.paramText(key);
			constexpr bool listed = Parameter<T>::listedByDefault;
			return detail::unparsedMessage(key, block ? ParameterCheck::blockValue(*block, expected(), listed, this->m_attributes)
			                                          : ParameterCheck::unreadableValue(text, expected() + ParameterCheck::wholeNumberCause<T>(text),
			                                                                            listed, this->m_attributes));
		}

		[[noreturn]] void refuse(const std::string& message) const
		{
			if (m_owner)
				QV_LOG_ERROR(category(), "{}", message);
			throw ParamException(message);
		}

	public:
		/// Writes the value under the own name; enumerations with a converter are written as text.
		void configuration(Properties* properties) const override
		{
			if (!properties)
				return;
			if constexpr (std::is_enum_v<T>)
			{
				if (m_toString)
				{
					const std::string& key = this->m_name;
					if (this->m_default)
						properties->setParam(key, m_toString(this->m_value), m_toString(*this->m_default));
					else
						properties->setParam(key, m_toString(this->m_value));
					properties->setParamLabel(key, this->m_label);
					properties->setParamType(key, PropertiesDetail::EnumString);
					// Deprecated names stay listed so that an owner still recognises them as known keys.
					std::vector<std::pair<std::string, std::string>> attributes;
					for (const auto& attribute : this->m_attributes)
						if (attribute.first != "values")
							attributes.push_back(attribute);
					attributes.emplace_back("values", String::join(m_allowedNames, ","));
					for (const auto& alias : this->m_deprecatedNames)
						attributes.emplace_back("deprecatedName", alias);
					ParameterCheck::sortByName(attributes);
					properties->setParamAttributes(key, attributes);
					return;
				}
			}
			Parameter<T>::configuration(properties);
		}

		/// Enumerations only: an integer is taken as the enumerator number (no range check), a text goes
		/// through the from-string converter, whose exceptions pass through. (A template, so that parameters of
		/// other types can be instantiated whole, see Operation.h.)
		template <typename U = T> bool readParam(const std::string& key, const Properties* properties, T& out) const
		{
			static_assert(std::is_enum_v<U>, "readParam reads enumeration parameters");
			if (!properties)
				return false;
			int number = 0;
			if (properties->param(key, number))
			{
				out = static_cast<T>(number);
				return true;
			}
			std::string text;
			if (!properties->param(key, text))
				return false;
			if (m_fromString)
			{
				out = m_fromString(text);
				return true;
			}
			if (lists())
				return readListed(text, out);
			detail::logEnumWithoutConverter(this->m_name);
			return false;
		}

	private:
		AdvancedParameter(std::string name, T defaultValue, Owner* owner, ParamRequired required, const std::string& deprecatedName,
		                  ToString toString, FromString fromString, std::vector<std::string> allowedNames, bool enumerationForm)
		    : Parameter<T>(std::move(name), std::move(defaultValue), nullptr)
		    , m_required(required)
		    , m_owner(owner)
		    , m_toString(std::move(toString))
		    , m_fromString(std::move(fromString))
		    , m_allowedNames(std::move(allowedNames))
		{
			if constexpr (FixedEnumConverters<T>::value)
			{
				m_toString = [](T v) { return FixedEnumConverters<T>::toString(v); };
				m_fromString = [](const std::string& s) { return FixedEnumConverters<T>::fromString(s); };
				m_allowedNames = FixedEnumConverters<T>::names();
				enumerationForm = true;
			}
			if (m_owner)
				AdvancedParameterOwner<Owner>::registerParameter(*m_owner, this);
			if (!deprecatedName.empty())
				this->addDeprecatedName(deprecatedName);
			if (enumerationForm && !m_allowedNames.empty())
			{
				this->setType(PropertiesDetail::EnumString);
				this->setAttribute("values", String::join(m_allowedNames, ","));
			}
		}

		/// The values of an enumeration with a converter that a number may name, those its allowed names read as,
		/// each with its first name, in the order of their numbers.
		template <typename U = T> std::vector<std::pair<long long, std::string>> numberedNames() const
		{
			static_assert(std::is_enum_v<U>, "numberedNames lists enumeration values");
			std::vector<std::pair<long long, std::string>> values;
			for (const std::string& name : m_allowedNames)
				try
				{
					const long long number = static_cast<long long>(m_fromString(name));
					if (std::none_of(values.begin(), values.end(), [&](const auto& e) { return e.first == number; }))
						values.emplace_back(number, name);
				}
				catch (const std::exception&)
				{
				}
			std::sort(values.begin(), values.end());
			return values;
		}

		/// Nothing when the parameter may hold the value; otherwise logs why and throws ParamException. Numbers must
		/// lie in the "min"/"max" attributes and, when a "values" list names them, be a position in it (an
		/// enumeration with a converter is checked when it is read). The other checks are the owner's, each with its
		/// own message.
		void check(const T& value) const
		{
			// Finiteness is the owner's to check, with its own message. The "values" of an enumeration with a
			// converter are its names, not in the order of its numbers.
			if (const std::optional<double> number = ParameterCheck::scalarOf(value))
				if (const std::string why = ParameterCheck::numberProblem(this->m_name, *number, ParameterCheck::shown(value),
				                                                          Parameter<T>::listedByDefault && !m_toString, this->m_attributes);
				    !why.empty())
					refuse(why);
		}

		std::string category() const
		{
			return m_owner ? "ML." + AdvancedParameterOwner<Owner>::name(*m_owner) : std::string("ML.AdvancedParameter");
		}

		bool readValue(const std::string& key, const Properties& properties, T& out) const
		{
			if constexpr (std::is_enum_v<T>)
			{
				bool read = false;
				try
				{
					read = readParam(key, &properties, out);
				}
				catch (const std::exception& e)
				{
					refuse("Parameter '" + key + "': " + e.what());
				}
				// readParam takes a number as it stands; configured, a number must name one of the values, as its
				// names do. Without a converter the "values" list says which (see check).
				int number = 0;
				if (read && m_fromString && !m_allowedNames.empty() && properties.param(key, number))
				{
					const std::vector<std::pair<long long, std::string>> values = numberedNames();
					if (std::none_of(values.begin(), values.end(), [&](const auto& v) { return v.first == number; }))
						refuse("Parameter '" + key + "': " + ParameterCheck::notOneOf(std::to_string(number), values));
				}
				return read;
			}
			else if constexpr (std::is_same_v<T, Eigen::Vector3i>)
				return detail::readVec3iOrVec2iOrScalar(properties, key, out, this->m_default.value_or(Eigen::Vector3i::Zero()));
			else if constexpr (std::is_same_v<T, Eigen::Vector3d>)
				return detail::readVec3OrVec2OrScalar(properties, key, out, this->m_default.value_or(Eigen::Vector3d::Zero()));
			else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
				return properties.param(key, out) || (lists() && properties.contains(key) && readListed(properties.paramText(key), out));
			else
				return properties.param(key, out);
		}

		/// Whether the value is a number that names one of a "values" list (an enumeration stored as its number).
		bool lists() const { return !m_toString && this->m_attributes.count("values"); }
		/// The position of the text in the "values" list; false when it is not there. (For numbers and
		/// enumerations, which a template leaves out of the others.)
		template <typename U = T> bool readListed(const std::string& text, T& out) const
		{
			const std::optional<long long> index = ParameterCheck::listedIndex(text, this->m_attributes);
			if (index)
				out = static_cast<T>(*index);
			return index.has_value();
		}

		ParamRequired m_required;
		Owner* m_owner;
		ToString m_toString;
		FromString m_fromString;
		std::vector<std::string> m_allowedNames;
	};
} // namespace Quorvane::ML
