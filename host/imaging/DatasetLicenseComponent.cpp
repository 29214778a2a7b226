/*
 * Compares, loads and saves the records about datasets and their terms of use. configure() and
 * configuration() must use the same block name and the same six keys, or saved terms are lost on
 * loading.
 */
#include "host/imaging/DatasetLicenseComponent.h"

#include "host/core/Properties.h"

namespace Quorvane
{
	bool DatasetLicenseComponent::DatasetInfo::operator==(const DatasetInfo& o) const
	{
		return name == o.name && authors == o.authors && website == o.website && license == o.license &&
		       attributionRequired == o.attributionRequired && commercialUseAllowed == o.commercialUseAllowed;
	}

	void DatasetLicenseComponent::configure(const Properties* p)
	{
		if (!p)
			return;
		// Loading replaces the earlier records, so a block without any "Dataset" entry leaves the
		// list empty. Null returns before this point and keeps them.
		m_datasets.clear();
		for (const Properties* sub : p->subPropertiesAll("Dataset"))
		{
			DatasetInfo d;
			sub->param("name", d.name);
			sub->param("authors", d.authors);
			sub->param("website", d.website);
			sub->param("license", d.license);
			sub->param("attributionRequired", d.attributionRequired);
			sub->param("commercialUseAllowed", d.commercialUseAllowed);
			m_datasets.push_back(std::move(d));
		}
		// Emitted after the loop, so that listeners see the complete list.
		signalConfigured.emitSignal();
	}

	void DatasetLicenseComponent::configuration(Properties* p) const
	{
		if (!p)
			return;
		for (const DatasetInfo& d : m_datasets)
		{
			Properties* sub = p->addSubProperties("Dataset");
			sub->setParam("name", d.name);
			sub->setParam("authors", d.authors);
			sub->setParam("website", d.website);
			sub->setParam("license", d.license);
			sub->setParam("attributionRequired", d.attributionRequired);
			sub->setParam("commercialUseAllowed", d.commercialUseAllowed);
		}
	}
} // namespace Quorvane
