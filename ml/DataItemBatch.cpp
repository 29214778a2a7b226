// Stacking, splitting, merging and appending of data items: the operations that change the batch layout.
#include "ml/DataItem.h"

#include "host/core/Log.h"
#include "ml/support/Exceptions.h"
#include "ml/elements/BoundingBoxElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/elements/TensorSetElement.h"

#include <fmt/core.h>

#include <unordered_map>

namespace Quorvane::ML
{
	namespace
	{
		// Same text as the category in DataItem.cpp, so the messages of both carry one name.
		const char* const kDataItemBatchCategory = "ML.DataItem";
	}

	// Checks all items first and then moves their elements out, field by field. The batch size has
	// to agree within an item, not between items: one item of 2 frames and one of 3 pass the
	// checks.
	DataItem DataItem::stack(std::vector<DataItem>&& items)
	{
		if (items.empty())
			return DataItem();
		if (items.size() == 1)
		{
			// Only the elements are carried over: no components, a fresh host data state.
			DataItem result;
			*result.m_elements = std::move(*items.front().m_elements);
			// Makes sure the source ends up empty, whatever state the move left its map in.
			items.front().m_elements->clear();
			return result;
		}

		for (const auto& item : items)
			if (!item.batchSize())
				throw DataItemException("Cannot stack items with an inconsistent batch size.");
		// The names are compared as unordered sets, so items may hold the same fields in different
		// orders.
		const auto firstFields = items.front().fields();
		for (const auto& item : items)
			if (item.fields() != firstFields)
				throw DataItemException("Cannot stack items with different fields");

		DataItem result;
		result.components().assign(items.front().components());
		// The first item's field order is kept.
		std::vector<std::string> keys;
		for (const auto& [key, element] : *items.front().m_elements)
			keys.push_back(key);
		for (const auto& key : keys)
		{
			std::vector<std::shared_ptr<DataElement>> elements;
			elements.reserve(items.size());
			// Uses up the sources: their map entries stay behind as null pointers, and a failure
			// in a later field does not put back what was moved. Looking up by key pairs the right
			// elements even when the field orders differ.
			for (auto& item : items)
				elements.push_back(std::move(item.m_elements->at(key)));
			std::unique_ptr<DataElement> stacked = DataElement::stack(elements);
			// Every field of an item must hold an element; the reason was logged by DataElement::stack.
			if (!stacked)
				throw DataItemException("Cannot stack the elements of field '" + key + "'");
			result.m_elements->insert({key, std::shared_ptr<DataElement>(std::move(stacked))});
		}
		return result;
	}

	std::vector<DataItem> DataItem::split(DataItem&& item)
	{
		if (item.empty())
			return {};
		const auto batch = item.batchSize();
		if (!batch)
			throw DataItemException("Cannot split data item whose elements have an inconsistent batch size.");
		const std::size_t b = *batch;
		std::vector<DataItem> out;
		// A single frame needs no splitting: the item itself becomes the only part, with its
		// elements and components.
		if (b == 1)
		{
			out.push_back(std::move(item));
			return out;
		}
		// When no element has any frames b is 0, and the result is an empty vector.
		out.resize(b);

		std::vector<std::pair<std::string, std::vector<std::shared_ptr<DataElement>>>> pieces;
		// The pieces are kept in field order, so the parts receive their fields in the order of
		// the source.
		for (auto& [key, element] : *item.m_elements)
			pieces.emplace_back(key, element->split());
		for (auto& [key, parts] : pieces)
		{
			// Only a leading element without frames passes the batch check with fewer parts; it has nothing
			// to hand out, so its field is left out of the parts.
			if (parts.size() < b)
				continue;
			for (std::size_t i = 0; i < b; ++i)
				out[i].set(key, std::move(parts[i]));
		}
		for (auto& part : out)
			part.components().assign(item.components());
		return out;
	}

	DataItem DataItem::merge(std::vector<DataItem>&& items)
	{
		if (items.empty())
			return DataItem();
		if (items.size() == 1)
			return std::move(items.front());

		for (const auto& item : items)
			if (!item.batchSize())
			{
				// One warning covers all such items, and the merge goes on.
				QV_LOG_WARN(kDataItemBatchCategory, "Merging items with an inconsistent batch sizes.");
				break;
			}
		// Items that disagree within themselves have no size to compare and are passed over here.
		// If the first item is one of them, the whole comparison is left out. Sizes 4, 4, 2 warn
		// once, at the third item.
		if (const auto first = items.front().batchSize())
			for (size_t i = 1; i < items.size(); ++i)
			{
				const auto b = items[i].batchSize();
				if (b && *b != *first)
				{
					QV_LOG_WARN(kDataItemBatchCategory, "Merging items with different batch sizes.");
					break;
				}
			}

		DataItem result;
		for (auto& item : items)
		{
			for (auto& [key, element] : *item.m_elements)
			{
				if (result.contains(key))
					throw DataItemException("Key '" + key + "' already present");
				// Inserted directly rather than through set(), which would add its own batch size
				// warning and emit a signal for each field.
				result.m_elements->insert({key, std::move(element)});
			}
			result.components().assign(item.components());
		}
		return result;
	}

	bool DataItem::append(const DataItem& source)
	{
		const auto batch = source.batchSize();
		// Tests whether there is a common size, not whether it is above zero: a source without
		// frames passes, appends nothing and returns true.
		if (!batch)
		{
			QV_LOG_ERROR(kDataItemBatchCategory, "Source item has inconsistent batch size.");
			return false;
		}
		for (std::size_t i = 0; i < *batch; ++i)
			if (!appendFrame(source, static_cast<int>(i)))
				return false;
		return true;
	}

	// Goes over the fields of this item three times: for presence and type, for the index range,
	// and only then to append. A refusal thus comes before the first change. Fields that only the
	// source has are ignored.
	bool DataItem::appendFrame(const DataItem& source, int frameIndex)
	{
		for (const auto& [key, element] : *m_elements)
		{
			const DataElement* theirs = source.get(key);
			if (!theirs)
			{
				QV_LOG_ERROR(kDataItemBatchCategory, "Source item doesn't contain field `{}`", key);
				return false;
			}
			if (theirs->type() != element->type())
			{
				QV_LOG_ERROR(kDataItemBatchCategory, "Source element `{}` is of type `{}`, while target element is of type `{}`", key,
				             elementTypeToString(theirs->type()), elementTypeToString(element->type()));
				return false;
			}
		}
		// A negative index, taken as unsigned, is larger than any batch size.
		const uint64_t index = static_cast<uint64_t>(static_cast<int64_t>(frameIndex));
		for (const auto& [key, element] : *m_elements)
		{
			// Tested per field, because the elements of the source may differ in size: index 2
			// fits a field of 4 frames but is refused if another has only 2.
			const std::size_t size = source.get(key)->batchSize();
			if (index >= size)
			{
				QV_LOG_ERROR(kDataItemBatchCategory, "Frame index {} is greater or equal than the `{}` element size: {}", frameIndex, key, size);
				return false;
			}
		}
		// Shared frames and tensors are the source's own; keypoint and box frames are copied.
		for (auto& [key, element] : *m_elements)
		{
			// The first pass has shown that this element exists and has the same type, which is
			// why the casts of it below are used without a null test.
			const DataElement* theirs = source.get(key);
			if (auto* images = dynamic_cast<SISBasedElement*>(element.get()))
			{
				// Image and vector elements share this base class, so one branch serves both.
				auto from = dynamic_cast<const SISBasedElement*>(theirs)->sis();
				if (auto to = images->sis())
					to->add(from->getShared(frameIndex));
			}
			else if (auto* keypoints = dynamic_cast<KeypointsElement*>(element.get()))
			{
				auto from = dynamic_cast<const KeypointsElement*>(theirs)->keypoints();
				if (auto to = keypoints->keypoints())
					to->points.push_back(from->points[index]);
			}
			else if (auto* boxes = dynamic_cast<BoundingBoxElement*>(element.get()))
			{
				auto from = dynamic_cast<const BoundingBoxElement*>(theirs)->boxes();
				if (auto to = boxes->boxes())
					to->boxes.push_back(from->boxes[index]);
			}
			else if (auto* tensors = dynamic_cast<TensorSetElement*>(element.get()))
				tensors->tensorSet()->add(dynamic_cast<const TensorSetElement*>(theirs)->tensor(index));
		}
		return true;
	}
} // namespace Quorvane::ML
