#pragma once

#include "host/core/Properties.h"
#include "host/imaging/DataComponent.h"
// Source and license records travel together; users of one mostly need the other.
#include "host/imaging/DatasetLicenseComponent.h"

#include <string>
#include <vector>

namespace Quorvane
{
	/// Where the frames of some data were loaded from: one record per source (usually per frame); saved with the data.
	class DataSourceComponent : public DataComponent<DataSourceComponent>
	{
	public:
		struct DataSourceInfo
		{
			DataSourceInfo() = default;
			DataSourceInfo(std::string filename, std::string ioAlgorithm, int indexInFile = 0, Properties ioAlgorithmConfig = Properties())
			    : filename(std::move(filename))
			    , ioAlgorithm(std::move(ioAlgorithm))
			    , indexInFile(indexInFile)
			    , ioAlgorithmConfig(std::move(ioAlgorithmConfig))
			{
			}

			std::string filename;
			std::string ioAlgorithm; ///< identifier of the IO algorithm that loaded it
			int indexInFile = 0;     ///< which datum of a file holding several
			Properties ioAlgorithmConfig;
			std::string summary; ///< free text, e.g. patient or series description

			bool operator==(const DataSourceInfo& o) const;
			bool operator!=(const DataSourceInfo& o) const { return !(*this == o); }
		};

		DataSourceComponent() = default;
		explicit DataSourceComponent(std::vector<DataSourceInfo> sources)
		    : m_sources(std::move(sources))
		{
		}

		std::string id() const override { return "DataSourceComponent"; }

		const std::vector<DataSourceInfo>& sources() const { return m_sources; }
		void setSources(std::vector<DataSourceInfo> s) { m_sources = std::move(s); }
		void addSource(DataSourceInfo s) { m_sources.push_back(std::move(s)); }
		/// Appends the records of another component.
		DataSourceComponent& operator+=(const DataSourceComponent& other);

		/// One sub-block "DataSource" per record.
		void configure(const Properties* p) override;
		void configuration(Properties* p) const override;

	private:
		std::vector<DataSourceInfo> m_sources;
	};
} // namespace Quorvane
