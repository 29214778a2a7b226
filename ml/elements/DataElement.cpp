#include "ml/elements/DataElement.h"

#include "host/core/Log.h"
#include "ml/support/Exceptions.h"
#include "ml/components/TargetTag.h"
#include "ml/elements/BoundingBoxElement.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/elements/TensorSetElement.h"
#include "ml/elements/VectorElement.h"

#include <fmt/core.h>

namespace Quorvane::ML
{
	DataElement::~DataElement() = default;

	bool DataElement::isTarget() const
	{
		return components().get<TargetTag>() != nullptr;
	}

	void DataElement::tagAsTarget()
	{
		components().getOrCreate<TargetTag>();
	}

	bool DataElement::untagAsTarget()
	{
		return components().erase<TargetTag>();
	}

	namespace
	{
		template <typename T> std::unique_ptr<DataElement> stackAs(const std::vector<std::shared_ptr<DataElement>>& elements)
		{
			std::vector<std::shared_ptr<T>> typed;
			typed.reserve(elements.size());
			for (const auto& e : elements)
			{
				// A class of its own that reports a known kind cannot be joined by that kind's stack.
				auto t = std::dynamic_pointer_cast<T>(e);
				if (!t)
					throw DataItemException(fmt::format("Elements of type {} cannot be stacked!", static_cast<int>(e->type())));
				typed.push_back(std::move(t));
			}
			return T::stack(typed);
		}
	} // namespace

	std::unique_ptr<DataElement> DataElement::stack(const std::vector<std::shared_ptr<DataElement>>& elements)
	{
		if (elements.empty())
			return nullptr;
		const ElementType kind = elements.front()->type();
		for (const auto& e : elements)
			if (e->type() != kind)
			{
				QV_LOG_ERROR("ML.DataElement", "Cannot stack elements of different types");
				return nullptr;
			}
		switch (kind)
		{
		case ElementType::Image:
			return stackAs<ImageElement>(elements);
		case ElementType::BoundingBox:
			return stackAs<BoundingBoxElement>(elements);
		case ElementType::Keypoint:
			return stackAs<KeypointsElement>(elements);
		case ElementType::Vector:
			return stackAs<VectorElement>(elements);
		case ElementType::Tensor:
			return stackAs<TensorSetElement>(elements);
		}
		throw DataItemException(fmt::format("Elements of type {} cannot be stacked!", static_cast<int>(kind)));
	}
} // namespace Quorvane::ML
