#include "ml/elements/TensorSetElement.h"

#include "host/core/Log.h"
#include "ml/support/Exceptions.h"

namespace Quorvane::ML
{
	TensorSetElement::TensorSetElement()
	{
		setTensorSet(std::make_shared<TensorSet>());
	}

	TensorSetElement::TensorSetElement(std::shared_ptr<TensorSet> set)
	{
		setTensorSet(std::move(set));
	}

	TensorSetElement::TensorSetElement(std::shared_ptr<Tensor> tensor)
	{
		// A null tensor would break the set's rule that every entry refers to a tensor.
		if (!tensor)
			throw DataElementException("Input Tensor must be valid.");
		setTensorSet(std::make_shared<TensorSet>(std::move(tensor)));
	}

	void TensorSetElement::setContent(std::shared_ptr<Data> content)
	{
		auto set = std::dynamic_pointer_cast<TensorSet>(content);
		if (!set)
			throw DataElementException("Can only set content of type Tensor");
		setTensorSet(std::move(set));
	}

	void TensorSetElement::setTensorSet(std::shared_ptr<TensorSet> set)
	{
		if (!set)
			throw DataElementException("Input Tensor must be valid.");
		m_set = set.get();
		m_content = std::move(set);
	}

	std::shared_ptr<TensorSet> TensorSetElement::tensorSet() const
	{
		return m_set ? std::shared_ptr<TensorSet>(m_content, m_set) : nullptr;
	}

	std::shared_ptr<Tensor> TensorSetElement::tensor(std::size_t index) const
	{
		return m_set->getShared(index);
	}

	int TensorSetElement::dimension() const
	{
		return m_set ? m_set->dimension() : 0;
	}

	std::size_t TensorSetElement::batchSize() const
	{
		return m_set ? m_set->tensors.size() : 0;
	}

	std::vector<std::shared_ptr<DataElement>> TensorSetElement::split()
	{
		std::vector<std::shared_ptr<DataElement>> parts;
		parts.reserve(batchSize());
		for (std::size_t i = 0; i < batchSize(); ++i)
		{
			auto part = std::make_shared<TensorSetElement>(m_set->getShared(i));
			part->components().assign(components());
			parts.push_back(std::move(part));
		}
		return parts;
	}

	std::unique_ptr<DataElement> TensorSetElement::clone(CloneOptions options) const
	{
		auto copy = std::make_shared<TensorSet>(*m_set);
		if (options == CloneOptions::DeepCopy)
			copy->components().assign(components());
		return std::make_unique<TensorSetElement>(std::move(copy));
	}

	std::unique_ptr<TensorSetElement> TensorSetElement::stack(const std::vector<std::shared_ptr<TensorSetElement>>& elements)
	{
		if (elements.empty())
			return nullptr;
		for (const auto& element : elements)
			if (element->batchSize() != 1)
			{
				QV_LOG_ERROR("ML", "Stack not possible when sets have multiple elements");
				return nullptr;
			}
		auto stacked = std::make_unique<TensorSetElement>();
		for (const auto& element : elements)
			stacked->m_set->add(element->m_set->getShared(0));
		stacked->components().assign(elements.front()->components());
		return stacked;
	}
} // namespace Quorvane::ML
