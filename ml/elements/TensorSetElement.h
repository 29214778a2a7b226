#pragma once

#include "ml/data/TensorSet.h"
#include "ml/elements/DataElement.h"

namespace Quorvane::ML
{
	/// Wraps a TensorSet; each tensor is one frame of the batch. Tensors are shared, never copied, by split,
	/// clone and stack, and a tensor-set element always holds a set.
	class TensorSetElement : public DataElement
	{
	public:
		/// Owns a new empty set.
		TensorSetElement();
		/// Shares the set.
		explicit TensorSetElement(std::shared_ptr<TensorSet> set);
		/// Owns a new set holding the tensor (shared).
		explicit TensorSetElement(std::shared_ptr<Tensor> tensor);

		void setContent(std::shared_ptr<Data> content) override;
		void setTensorSet(std::shared_ptr<TensorSet> set);
		std::shared_ptr<TensorSet> tensorSet() const;
		/// The tensor at the index, or null (with an error) when out of range.
		std::shared_ptr<Tensor> tensor(std::size_t index) const;

		ElementType type() const override { return ElementType::Tensor; }
		/// Order of the first tensor, 0 for an empty set.
		int dimension() const override;
		std::size_t batchSize() const override;
		/// One element per tensor, sharing it and carrying copies of the set's components; the element stays whole.
		std::vector<std::shared_ptr<DataElement>> split() override;
		/// A copy of the set sharing the tensors; components are added only for CloneOptions::DeepCopy.
		std::unique_ptr<DataElement> clone(CloneOptions options) const override;

		/// Joins sets of exactly one tensor each, with the first element's components; null (with an error)
		/// when some set holds another number of tensors, and for an empty list.
		static std::unique_ptr<TensorSetElement> stack(const std::vector<std::shared_ptr<TensorSetElement>>& elements);

	private:
		TensorSet* m_set = nullptr;
	};
} // namespace Quorvane::ML
