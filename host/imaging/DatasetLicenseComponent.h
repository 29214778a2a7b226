/*
 * Holds dataset records as plain values in a vector, which callers replace, extend or read in
 * insertion order. Loading through configure() also ends in that vector.
 */
#pragma once

#include "host/imaging/DataComponent.h"

#include <string>
#include <vector>

namespace Quorvane
{
	/// The datasets some data comes from and their terms of use; saved with the data.
	class DatasetLicenseComponent : public DataComponent<DatasetLicenseComponent>
	{
	public:
		struct DatasetInfo
		{
			std::string name;
			std::string authors;
			std::string website;
			std::string license;
			// Both flags start out false, so a record that nobody filled in claims no permission
			// for commercial use.
			bool attributionRequired = false;
			bool commercialUseAllowed = false;

			bool operator==(const DatasetInfo& o) const;
			bool operator!=(const DatasetInfo& o) const { return !(*this == o); }
		};

		DatasetLicenseComponent() = default;
		explicit DatasetLicenseComponent(std::vector<DatasetInfo> datasets)
		    : m_datasets(std::move(datasets))
		{
		}

		std::string id() const override { return "DatasetLicenseComponent"; }

		// Refers to the live list: adding or replacing records can invalidate iterators and
		// element references taken from it.
		const std::vector<DatasetInfo>& datasets() const { return m_datasets; }
		void setDatasets(std::vector<DatasetInfo> d) { m_datasets = std::move(d); }
		void addDataset(DatasetInfo d) { m_datasets.push_back(std::move(d)); }

		/// One sub-block "Dataset" per record.
		void configure(const Properties* p) override;
		void configuration(Properties* p) const override;

	private:
		std::vector<DatasetInfo> m_datasets;
	};
} // namespace Quorvane
