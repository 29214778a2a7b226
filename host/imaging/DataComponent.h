#pragma once

#include "host/core/Configurable.h"
#include "host/core/Properties.h"
#include "host/core/Signal.h"

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace Quorvane
{
	/// Extra information that travels with host data and is saved with it (unless temporary).
	class DataComponentBase : public Configurable
	{
	public:
		~DataComponentBase() override = default;
		/// The registered name of the component type.
		virtual std::string id() const = 0;
		virtual std::unique_ptr<DataComponentBase> clone() const = 0;
		/// Takes over the content of another component of the same type; false for another type.
		virtual bool assign(const DataComponentBase& other) = 0;
		/// Content equality, by default through the written configuration.
		virtual bool equals(const DataComponentBase& other) const;
		/// Temporary components are never saved.
		virtual bool isTemporary() const { return false; }

		void configure(const Properties* p) override { Configurable::configure(p); }
		void configuration(Properties* p) const override { Configurable::configuration(p); }
	};

	/// CRTP helper: clone and assign through the derived type's copy operations.
	template <typename Derived, typename Base = DataComponentBase> class DataComponent : public Base
	{
	public:
		std::unique_ptr<DataComponentBase> clone() const override { return std::make_unique<Derived>(static_cast<const Derived&>(*this)); }
		bool assign(const DataComponentBase& other) override
		{
			if (typeid(other) != typeid(Derived))
				return false;
			static_cast<Derived&>(*this) = static_cast<const Derived&>(other);
			return true;
		}
	};

	/// Base of components that are never saved.
	class TemporaryDataComponent : public DataComponentBase
	{
	public:
		bool isTemporary() const override { return true; }
	};

	/// The components of one data object; at most one per dynamic type.
	class DataComponentList
	{
	public:
		DataComponentList() = default;
		/// Deep copy of every component.
		DataComponentList(const DataComponentList& other);
		DataComponentList& operator=(const DataComponentList& other);
		DataComponentList(DataComponentList&&) noexcept = default;
		DataComponentList& operator=(DataComponentList&&) noexcept = default;

		/// The component of exactly type T (not a subclass of it), or null.
		template <typename T> T* get() const
		{
			for (const auto& c : m_components)
				if (typeid(*c) == typeid(T))
					return static_cast<T*>(c.get());
			return nullptr;
		}
		template <typename T> T& getOrCreate()
		{
			if (T* c = get<T>())
				return *c;
			return static_cast<T&>(*add(std::make_unique<T>()));
		}
		/// The component with the given id, or null.
		DataComponentBase* getById(const std::string& id) const;

		/// Appends the component, or assigns it onto an existing one of the same type. Returns the stored one.
		DataComponentBase* add(std::unique_ptr<DataComponentBase> c);
		/// Adds copies of every component of another list.
		void assign(const DataComponentList& other);
		bool erase(const DataComponentBase* c);
		template <typename T> bool erase() { return erase(get<T>()); }
		void clear();
		/// Exchanges the components (not the signal connections) with another list.
		void swap(DataComponentList& other);

		std::vector<DataComponentBase*> components() const;
		size_t size() const { return m_components.size(); }
		bool empty() const { return m_components.empty(); }

		/// Emitted after a component was appended or erased.
		Signal<> signalChanged;

	private:
		std::vector<std::unique_ptr<DataComponentBase>> m_components;
	};
} // namespace Quorvane
