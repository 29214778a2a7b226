/*
 * Keeps the list of records telling where data was loaded from and carries it through saving and
 * loading. configuration() writes a "DataSource" block per record and configure() reads such
 * blocks back, replacing the list and then emitting signalConfigured. A null Properties pointer
 * leaves the records as they are and emits nothing.
 */
#include "host/imaging/DataSourceComponent.h"

namespace Quorvane
{
	bool DataSourceComponent::DataSourceInfo::operator==(const DataSourceInfo& o) const
	{
		return filename == o.filename && ioAlgorithm == o.ioAlgorithm && indexInFile == o.indexInFile && summary == o.summary &&
		       ioAlgorithmConfig == o.ioAlgorithmConfig;
	}

	DataSourceComponent& DataSourceComponent::operator+=(const DataSourceComponent& other)
	{
		if (&other == this)
		{
			// Inserting a vector's own range into itself would use iterators that the growth
			// invalidates, hence the copy. Two records become four.
			const auto copy = m_sources;
			m_sources.insert(m_sources.end(), copy.begin(), copy.end());
		}
		else
			m_sources.insert(m_sources.end(), other.m_sources.begin(), other.m_sources.end());
		return *this;
	}

	void DataSourceComponent::configure(const Properties* p)
	{
		if (!p)
			return;
		m_sources.clear();
		for (const Properties* sub : p->subPropertiesAll("DataSource"))
		{
			DataSourceInfo s;
			sub->param("filename", s.filename);
			sub->param("ioAlgorithm", s.ioAlgorithm);
			sub->param("indexInFile", s.indexInFile);
			sub->param("summary", s.summary);
			if (const Properties* cfg = sub->subProperties("ioAlgorithmConfig"))
			{
				s.ioAlgorithmConfig = *cfg;
				// The name is just the key in the saved block. configuration() sets it again on a
				// copy, so the stored record stays unchanged.
				s.ioAlgorithmConfig.setName("");
			}
			m_sources.push_back(std::move(s));
		}
		signalConfigured.emitSignal();
	}

	void DataSourceComponent::configuration(Properties* p) const
	{
		if (!p)
			return;
		for (const DataSourceInfo& s : m_sources)
		{
			Properties* sub = p->addSubProperties("DataSource");
			sub->setParam("filename", s.filename);
			sub->setParam("ioAlgorithm", s.ioAlgorithm);
			sub->setParam("indexInFile", s.indexInFile);
			if (!s.summary.empty())
				sub->setParam("summary", s.summary);
			if (!s.ioAlgorithmConfig.empty())
			{
				Properties cfg = s.ioAlgorithmConfig;
				cfg.setName("ioAlgorithmConfig");
				sub->addSubProperties(cfg);
			}
		}
	}
} // namespace Quorvane
