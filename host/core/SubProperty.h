#pragma once

#include "host/core/Configurable.h"
#include "host/core/Parameter.h"
#include "host/core/Properties.h"
#include "host/core/Signal.h"

#include <string>
#include <utility>
#include <vector>

namespace Quorvane
{
	/// A parameter whose value is a whole Configurable, written as a sub-block of Properties named after the key.
	/// A change of any parameter inside the value reaches the sub-property's own change signal; an assignment
	/// reaches it exactly once, however many parameters inside the value change.
	template <typename T>
	class SubProperty : public ParameterBase, public SignalReceiver
	{
	public:
		SubProperty(const std::string& name, T&& value, Configurable* parent = nullptr)
		    : ParameterBase(name, parent)
		    , m_value(std::move(value))
		{
			connectRelay();
		}
		SubProperty(const SubProperty& other)
		    : ParameterBase(other.name())
		{
			setParentFromCopy(other);
			connectRelay();
			*this = other;
		}
		SubProperty(SubProperty&& other)
		    : ParameterBase(other.name())
		{
			setParentFromCopy(other);
			connectRelay();
			*this = std::move(other);
		}
		~SubProperty() override { disconnectRelay(); }

		SubProperty& operator=(const SubProperty& other)
		{
			if (this != &other)
				assign([&] { m_value = other.m_value; }, other);
			return *this;
		}
		SubProperty& operator=(SubProperty&& other)
		{
			if (this == &other)
				return *this;
			// The source's value no longer speaks for the source.
			other.disconnectRelay();
			assign([&] { m_value = std::move(other.m_value); }, other);
			return *this;
		}

		T& value() { return m_value; }
		const T& value() const { return m_value; }
		T* operator->() { return &m_value; }
		const T* operator->() const { return &m_value; }

		/// Configures the value from the sub-block named after the key; without one nothing changes.
		void configure(const Properties* p) override
		{
			if (!p)
				return;
			if (const Properties* block = p->subProperties(m_name))
				m_value.configure(block);
		}
		/// Writes the value into the sub-block named after the key, made when missing.
		void configuration(Properties* p) const override
		{
			if (!p)
				return;
			Properties* block = p->subProperties(m_name);
			if (!block)
				block = p->addSubProperties(m_name);
			m_value.configuration(block);
			block->setName(m_name);
		}

	private:
		/// One connection per parameter of the value, each relaying to this sub-property's change signal.
		void connectRelay()
		{
			for (ParameterBase* p : m_value.parameters())
				m_relays.emplace_back(p, p->signalValueChanged.connect([this] { signalValueChanged.emitSignal(); }));
		}
		void disconnectRelay()
		{
			for (auto& [p, id] : m_relays)
				p->signalValueChanged.disconnect(id);
			m_relays.clear();
		}
		/// Changes the value with this sub-property's own signal held back, then signals once.
		template <typename F> void assign(F&& change, const SubProperty& other)
		{
			const bool blocked = signalValueChanged.isBlocked();
			signalValueChanged.setBlocked(true);
			change();
			m_attributes = other.m_attributes;
			signalValueChanged.setBlocked(blocked);
			signalValueChanged.emitSignal();
		}

		T m_value;
		std::vector<std::pair<ParameterBase*, int>> m_relays;
	};
} // namespace Quorvane
