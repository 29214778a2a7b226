#pragma once

#include "ml/data/ExchangingSet.h"
#include "ml/data/Tensor.h"

#include <memory>
#include <vector>

namespace Quorvane::ML
{
	/// Host data holding a list of shared tensors; copies share the tensors.
	class TensorSet : public ExchangingSet<TensorSet>
	{
	public:
		explicit TensorSet(std::vector<std::shared_ptr<Tensor>> tensors = {});
		explicit TensorSet(std::shared_ptr<Tensor> tensor);
		TensorSet(const TensorSet& other);
		TensorSet& operator=(const TensorSet& other);
		TensorSet(TensorSet&& other) noexcept;
		TensorSet& operator=(TensorSet&& other) noexcept { return exchange(other); }

		/// Appends the tensor, shared; it must not be null.
		void add(std::shared_ptr<Tensor> tensor) { tensors.push_back(std::move(tensor)); }
		/// The tensor at the index, or null (with an error) when out of range.
		std::shared_ptr<Tensor> getShared(size_t index) const;
		/// Order of the first tensor, 0 when empty.
		int dimension() const;

		Kind kind() const override { return UNKNOWN; }
		int matrixConvention() const override { return 1; }
		Geometry::AlignedBox bounds() const override { return {}; }
		std::string describe() const override { return "TensorSet"; }
		/// Number of tensors.
		int size() const override { return static_cast<int>(tensors.size()); }

		/// Element-wise by value, not by pointer.
		bool operator==(const TensorSet& other) const;
		bool operator!=(const TensorSet& other) const { return !(*this == other); }

		std::vector<std::shared_ptr<Tensor>> tensors;

	private:
		friend class ExchangingSet<TensorSet>;
		static auto& content(TensorSet& set) { return set.tensors; }
	};
} // namespace Quorvane::ML
