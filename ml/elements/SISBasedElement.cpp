#include "ml/elements/SISBasedElement.h"

#include "host/imaging/DataSourceComponent.h"
#include "ml/support/Exceptions.h"

namespace Quorvane::ML
{
	SISBasedElement::SISBasedElement(std::shared_ptr<SharedImageSet> images)
	{
		setSis(std::move(images));
	}

	void SISBasedElement::setContent(std::shared_ptr<Data> content)
	{
		auto images = std::dynamic_pointer_cast<SharedImageSet>(content);
		if (!images)
			throw DataElementException("Can only set content of type SharedImageSet");
		setSis(std::move(images));
	}

	void SISBasedElement::setSis(std::shared_ptr<SharedImageSet> images)
	{
		if (!images)
			throw DataElementException("Input SharedImageSet must be valid.");
		m_sis = images.get();
		m_content = std::move(images);
	}

	std::shared_ptr<SharedImageSet> SISBasedElement::sis() const
	{
		if (!m_sis)
			return nullptr;
		return std::shared_ptr<SharedImageSet>(m_content, m_sis);
	}

	int SISBasedElement::dimension() const
	{
		const SharedImage* img = m_sis ? m_sis->img(-1) : nullptr;
		if (!img)
			return 0;
		const ImageDescriptor& d = img->descriptor();
		if (d.slices > 1)
			return 3;
		return d.height > 1 ? 2 : 1;
	}

	std::size_t SISBasedElement::batchSize() const
	{
		return m_sis ? static_cast<std::size_t>(m_sis->size()) : 0;
	}

	std::unique_ptr<SharedImageSet> SISBasedElement::cloneToSIS(CloneOptions options) const
	{
		if (!m_sis)
			return nullptr;
		return m_sis->clone(options == CloneOptions::DeepCopy ? SharedImageSet::CloneDeep : SharedImageSet::CloneWithoutFrames);
	}

	std::vector<std::shared_ptr<SharedImageSet>> SISBasedElement::splitToSIS()
	{
		const std::size_t n = batchSize();
		if (n == 0)
			return {};
		const auto* sources = m_sis->components().get<DataSourceComponent>();
		const auto* licenses = m_sis->components().get<DatasetLicenseComponent>();

		std::vector<std::shared_ptr<SharedImageSet>> parts;
		parts.reserve(n);
		for (std::size_t i = 0; i < n; ++i)
		{
			std::shared_ptr<SharedImageSet> part = m_sis->clone(SharedImageSet::CloneWithoutFrames);
			part->add(m_sis->getShared(static_cast<int>(i)));
			// Records kept per frame are cut to their frame; the add assigns onto the copied component.
			if (sources && sources->sources().size() == n)
				part->components().add(
				    std::make_unique<DataSourceComponent>(std::vector<DataSourceComponent::DataSourceInfo>{sources->sources()[i]}));
			if (licenses && licenses->datasets().size() == n)
				part->components().add(
				    std::make_unique<DatasetLicenseComponent>(std::vector<DatasetLicenseComponent::DatasetInfo>{licenses->datasets()[i]}));
			parts.push_back(std::move(part));
		}
		m_content.reset();
		m_sis = nullptr;
		return parts;
	}

	std::unique_ptr<SharedImageSet> SISBasedElement::stackToSIS(const std::vector<std::shared_ptr<SISBasedElement>>& elements)
	{
		if (elements.empty())
			return nullptr;
		for (const auto& element : elements)
			if (!element || !element->m_sis)
				throw DataElementException("Input SharedImageSet must be valid.");
		std::unique_ptr<SharedImageSet> result = elements.front()->m_sis->clone(SharedImageSet::CloneWithoutFrames);
		DataSourceComponent mergedSources;
		std::vector<DatasetLicenseComponent::DatasetInfo> datasets;
		for (const auto& element : elements)
		{
			const SharedImageSet& set = *element->m_sis;
			for (const auto& img : set.images())
				result->add(img);
			if (const auto* s = set.components().get<DataSourceComponent>())
				mergedSources += *s;
			if (const auto* l = set.components().get<DatasetLicenseComponent>())
				datasets.insert(datasets.end(), l->datasets().begin(), l->datasets().end());
		}
		result->components().add(std::make_unique<DataSourceComponent>(std::move(mergedSources)));
		if (!datasets.empty())
			result->components().add(std::make_unique<DatasetLicenseComponent>(std::move(datasets)));
		return result;
	}
} // namespace Quorvane::ML
