/*
 * Maps component ids to functions that create the components. The single instance registers the
 * built-in types while it is constructed, on the first call of get(), and later callers can add or
 * remove entries. Access to the map after that goes through one mutex, which is released before a
 * creator runs.
 */
#include "host/imaging/DataComponentFactory.h"

#include "host/imaging/ChannelKindComponent.h"
#include "host/imaging/DataSourceComponent.h"
#include "host/imaging/DatasetLicenseComponent.h"
#include "host/imaging/LabelDataComponent.h"
#include "host/imaging/DisplayOptions.h"

namespace Quorvane
{
	DataComponentFactory::DataComponentFactory()
	{
		// Registers on this object rather than through get(), whose static instance is still being
		// initialised at this point.
		registerComponent<DataSourceComponent>("DataSourceComponent");
		registerComponent<DatasetLicenseComponent>("DatasetLicenseComponent");
		registerComponent<LabelDataComponent>("LabelDataComponent");
		registerComponent<DisplayOptions2d>("DisplayOptions2d");
		registerComponent<DisplayOptions3d>("DisplayOptions3d");
		registerComponent<ChannelKindComponent>("ChannelKindComponent");
	}

	DataComponentFactory& DataComponentFactory::get()
	{
		static DataComponentFactory instance;
		return instance;
	}

	bool DataComponentFactory::registerComponent(const std::string& id, Creator creator)
	{
		if (id.empty() || !creator)
			return false;
		std::lock_guard<std::mutex> lock(m_mutex);
		// emplace leaves an existing entry alone, so the first registration of an id wins until it
		// is unregistered.
		return m_creators.emplace(id, std::move(creator)).second;
	}

	bool DataComponentFactory::unregisterComponent(const std::string& id)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_creators.erase(id) > 0;
	}

	bool DataComponentFactory::hasComponent(const std::string& id) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_creators.count(id) > 0;
	}

	std::unique_ptr<DataComponentBase> DataComponentFactory::create(const std::string& id) const
	{
		// Copying the creator keeps it callable even if another thread unregisters the id once the
		// lock is released.
		Creator creator;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			auto it = m_creators.find(id);
			if (it == m_creators.end())
				return nullptr;
			creator = it->second;
		}
		// Called outside the lock: a creator may itself consult the factory.
		return creator();
	}

	std::vector<std::string> DataComponentFactory::ids() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		std::vector<std::string> out;
		for (const auto& [id, c] : m_creators)
			out.push_back(id);
		return out;
	}
} // namespace Quorvane
