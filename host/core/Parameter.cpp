#include "host/core/Parameter.h"

#include <algorithm>

namespace Quorvane
{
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
		for (size_t i = 0; i < m_parameters.size(); ++i)
			m_parameters[i]->configure(p);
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
