#pragma once

#include "host/core/Configurable.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/core/Signal.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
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
		void setType(int t) { m_type = t; }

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

		/// Reads the key first, then the deprecated names; an unreadable value changes nothing.
		void configure(const Properties* p) override
		{
			if (!p)
				return;
			T v = m_value;
			if (p->param(m_name, v))
			{
				setValue(std::move(v));
				return;
			}
			for (const auto& old : m_deprecatedNames)
				if (p->param(old, v))
				{
					QV_LOG_WARN("Core.Parameter", "Using deprecated parameter name '{}'. Please use: '{}' instead.", old, m_name);
					setValue(std::move(v));
					return;
				}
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
			std::stable_sort(attrs.begin(), attrs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
			p->setParamAttributes(m_name, attrs);
		}

	protected:
		T m_value;
		std::optional<T> m_default;
	};
}
