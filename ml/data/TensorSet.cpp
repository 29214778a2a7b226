#include "ml/data/TensorSet.h"

#include "host/core/Log.h"

namespace Quorvane::ML
{
	TensorSet::TensorSet(std::vector<std::shared_ptr<Tensor>> t)
	    : tensors(std::move(t))
	{
	}

	TensorSet::TensorSet(std::shared_ptr<Tensor> tensor)
	{
		tensors.push_back(std::move(tensor));
	}

	TensorSet::TensorSet(const TensorSet& other) = default;

	TensorSet& TensorSet::operator=(const TensorSet& other) = default;

	TensorSet::TensorSet(TensorSet&& other) noexcept = default;

	std::shared_ptr<Tensor> TensorSet::getShared(size_t index) const
	{
		if (index < tensors.size())
			return tensors[index];
		QV_LOG_ERROR("ML.TensorSet", "Accessing TensorSet out of bounds: {}/{}", index, tensors.size());
		return nullptr;
	}

	int TensorSet::dimension() const
	{
		return tensors.empty() ? 0 : static_cast<int>(tensors.front()->order());
	}

	bool TensorSet::operator==(const TensorSet& other) const
	{
		if (tensors.size() != other.tensors.size())
			return false;
		for (size_t i = 0; i < tensors.size(); ++i)
			if (!(*tensors[i] == *other.tensors[i]))
				return false;
		return true;
	}
} // namespace Quorvane::ML
