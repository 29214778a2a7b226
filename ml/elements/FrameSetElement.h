#pragma once

#include "ml/support/Exceptions.h"
#include "ml/elements/DataElement.h"

#include <memory>
#include <numeric>
#include <vector>

namespace Quorvane::ML
{
	/// The shared behaviour of the keypoints and box elements, which wrap a set of frames[frame][channel][index]
	/// held in `Traits::frames(set)`. Parts and stacks carry no data components; clones carry the source's.
	template <typename Set, typename Derived, typename Traits> class FrameSetElement : public DataElement
	{
	public:
		void setContent(std::shared_ptr<Data> content) override
		{
			auto set = std::dynamic_pointer_cast<Set>(content);
			if (!set)
				throw DataElementException(Traits::contentError);
			setSet(std::move(set));
		}

		std::size_t batchSize() const override { return m_set ? Traits::frames(*m_set).size() : 0; }

		std::vector<std::shared_ptr<DataElement>> split() override
		{
			const std::size_t n = batchSize();
			if (n == 0)
				return {};
			// Frames are moved only out of a set nobody else holds: another holder must keep its points.
			const bool shared = m_content.use_count() > 1;
			auto& frames = Traits::frames(*m_set);
			std::vector<std::shared_ptr<DataElement>> parts;
			parts.reserve(n);
			for (std::size_t i = 0; i < n; ++i)
			{
				Set part;
				if (shared)
					Traits::frames(part).push_back(frames[i]);
				else
				{
					Traits::frames(part).push_back(std::move(frames[i]));
					frames[i].clear();
				}
				parts.push_back(std::make_shared<Derived>(std::move(part)));
			}
			m_content.reset();
			m_set = nullptr;
			return parts;
		}

		std::unique_ptr<DataElement> clone(CloneOptions options) const override
		{
			const Set& source = checkedSet();
			auto copy = options == CloneOptions::EmptyCopy ? std::make_shared<Set>() : std::make_shared<Set>(source);
			copy->components().assign(source.components());
			return std::make_unique<Derived>(std::move(copy));
		}

		/// One element with the frames of all elements in list order; the inputs are unchanged. Null for an empty list.
		static std::unique_ptr<Derived> stack(const std::vector<std::shared_ptr<Derived>>& elements)
		{
			if (elements.empty())
				return nullptr;
			const std::size_t total = std::accumulate(elements.begin(), elements.end(), std::size_t(0),
			                                          [](std::size_t sum, const auto& e) { return sum + e->batchSize(); });
			Set stacked;
			auto& frames = Traits::frames(stacked);
			frames.reserve(total);
			for (const auto& element : elements)
			{
				const auto& source = Traits::frames(element->checkedSet());
				frames.insert(frames.end(), source.begin(), source.end());
			}
			return std::make_unique<Derived>(std::move(stacked));
		}

	protected:
		FrameSetElement() = default;

		void setSet(std::shared_ptr<Set> set)
		{
			if (!set)
				throw DataElementException(Traits::nullError);
			m_set = set.get();
			m_content = std::move(set);
		}

		std::shared_ptr<Set> sharedSet() const { return m_set ? std::shared_ptr<Set>(m_content, m_set) : nullptr; }

		/// The set; an element emptied by split() must be given new content first.
		const Set& checkedSet() const
		{
			if (!m_set)
				throw DataElementException(Traits::nullError);
			return *m_set;
		}

		Set* m_set = nullptr;
	};
} // namespace Quorvane::ML
