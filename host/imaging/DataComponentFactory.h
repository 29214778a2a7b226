#pragma once

#include "host/imaging/DataComponent.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quorvane
{
	/// Process-wide catalogue of data component types by id, used to rebuild saved components.
	/// create() gives a default-constructed component; the caller configures it from its saved block.
	class DataComponentFactory
	{
	public:
		using Creator = std::function<std::unique_ptr<DataComponentBase>()>;

		/// The one factory; the built-in components of this library are registered on first use.
		static DataComponentFactory& get();

		/// False (nothing changes) for an empty id, an empty creator or an id already registered.
		bool registerComponent(const std::string& id, Creator creator);
		template <typename T> bool registerComponent(const std::string& id)
		{
			return registerComponent(id, [] { return std::make_unique<T>(); });
		}
		bool unregisterComponent(const std::string& id);
		bool hasComponent(const std::string& id) const;
		/// A new component of the type registered under the id; null for an unknown id.
		std::unique_ptr<DataComponentBase> create(const std::string& id) const;
		/// Registered ids in ascending order.
		std::vector<std::string> ids() const;

	private:
		DataComponentFactory();
		mutable std::mutex m_mutex;
		std::map<std::string, Creator> m_creators;
	};
} // namespace Quorvane
