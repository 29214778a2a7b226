/*
 * Keeps named elements in a map and presents their contents to the host as child data. The typed
 * set() overloads wrap their argument in a matching element and end in the generic set(), which
 * checks, warns, stores and signals. Lookups, aggregates, comparison and the host data methods
 * walk or search that same map. Moving an item swaps map pointers, so the pointer stays non-null
 * and a moved-from item can still be used.
 */
#include "ml/DataItem.h"

#include "host/core/Log.h"
#include "ml/support/Exceptions.h"
#include "ml/elements/BoundingBoxElement.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/elements/TensorSetElement.h"
#include "ml/elements/VectorElement.h"

#include <Eigen/LU>

#include <cstring>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kDataItemCategory = "ML.DataItem";

		/// The element of kind E around the content, as the generic set() takes it.
		template <typename E, typename Content> std::shared_ptr<DataElement> elementOf(Content&& content)
		{
			return std::make_shared<E>(std::forward<Content>(content));
		}

		// Compares the number of images, then descriptors and raw bytes pair by pair. Because the
		// bytes decide, floating-point pixels 0.0 and -0.0 differ, while NaNs with the same bits
		// are equal.
		bool sameImages(const SharedImageSet& a, const SharedImageSet& b)
		{
			if (a.size() != b.size())
				return false;
			for (int i = 0; i < a.size(); ++i)
			{
				const SharedImage* x = a.get(i);
				const SharedImage* y = b.get(i);
				if (x->descriptor() != y->descriptor())
					return false;
				const uint64_t bytes = x->descriptor().byteSize();
				// Images of zero bytes are equal once their descriptors are; their memory is not
				// touched.
				if (bytes && std::memcmp(x->mem()->data(), y->mem()->data(), bytes) != 0)
					return false;
			}
			return true;
		}

		// Both elements must have the same type: b is cast without a check according to the type
		// of a, and operator== compares the types first.
		bool sameContent(const DataElement& a, const DataElement& b)
		{
			switch (a.type())
			{
			case ElementType::Image:
			case ElementType::Vector:
			{
				auto x = static_cast<const SISBasedElement&>(a).sis();
				auto y = static_cast<const SISBasedElement&>(b).sis();
				// With a null on either side the pointers are compared, so two missing contents
				// are equal and a missing one never equals a present one. The cases below follow
				// the same rule.
				return x && y ? sameImages(*x, *y) : x == y;
			}
			case ElementType::BoundingBox:
			{
				auto x = static_cast<const BoundingBoxElement&>(a).boxes();
				auto y = static_cast<const BoundingBoxElement&>(b).boxes();
				return x && y ? !(*x != *y) : x == y;
			}
			case ElementType::Keypoint:
			{
				auto x = static_cast<const KeypointsElement&>(a).keypoints();
				auto y = static_cast<const KeypointsElement&>(b).keypoints();
				return x && y ? !(*x != *y) : x == y;
			}
			case ElementType::Tensor:
			{
				auto x = static_cast<const TensorSetElement&>(a).tensorSet();
				auto y = static_cast<const TensorSetElement&>(b).tensorSet();
				return x && y ? *x == *y : x == y;
			}
			}
			return true;
		}
	} // namespace

	DataItem::DataItem(ElementMap elements)
	    : m_elements(std::make_unique<ElementMap>())
	{
		setName("ML.DataItem");
		for (auto& [key, element] : elements)
			set(std::move(key), std::move(element));
	}

	// The delegated constructor first makes an empty map for this item; the swap then leaves that
	// map in the source.
	DataItem::DataItem(DataItem&& other) noexcept
	    : DataItem()
	{
		swapWith(other);
	}

	DataItem& DataItem::operator=(DataItem&& other) noexcept
	{
		swapWith(other);
		return *this;
	}

	DataItem::~DataItem() = default;

	void DataItem::swapWith(DataItem& other) noexcept
	{
		// Only the pointers change hands, so a reference obtained earlier from elements() now
		// refers to the map of the other item.
		m_elements.swap(other.m_elements);
		Data::swapWith(other);
	}

	// ---- adding ------------------------------------------------------------------------------------------------

	void DataItem::set(std::string key, std::shared_ptr<DataElement> element)
	{
		if (!element)
			throw DataItemException("Can not add invalid Element.");
		// Replacing the only field cannot clash with another one, so the comparison is skipped.
		// With just "a" of batch size 4 present, a new "a" of size 8 is stored silently, while a
		// "b" of size 8 warns.
		const bool onlyThisKey = m_elements->size() == 1 && m_elements->count(key) == 1;
		if (!m_elements->empty() && !onlyThisKey)
		{
			const auto& first = m_elements->begin()->second;
			if (first && first->batchSize() != element->batchSize())
				QV_LOG_WARN(
				    kDataItemCategory,
				    "Adding Element '{}' with a different batch size than the present elements, which may lead to unexpected behavior.",
				    key);
		}
		// Fetched before the element is moved into the map, and held until the signal is done, so
		// the pointer given to the listeners stays valid even if one of them removes the field.
		std::shared_ptr<Data> content = element->content();
		(*m_elements)[key] = std::move(element);
		signalDataAdded.emitSignal(content.get());
	}

	void DataItem::set(std::string key, std::shared_ptr<SharedImageSet> images)
	{
		// This test also protects elementTypeOf(), which reads a descriptor and therefore needs at
		// least one image.
		if (!images || images->empty())
		{
			QV_LOG_ERROR("DataItem", "SharedImageSet is invalid or empty");
			return;
		}
		std::shared_ptr<DataElement> element;
		if (elementTypeOf(*images) == ElementType::Vector)
			element = std::make_shared<VectorElement>(std::move(images));
		else
			element = std::make_shared<ImageElement>(std::move(images));
		set(std::move(key), std::move(element));
	}

	ElementType DataItem::elementTypeOf(const SharedImageSet& images)
	{
		// Only the extents of this one image decide, and an extent of 0 counts like 1. So 1×1×1
		// gives a vector, whereas 128×1×1 or 1×1×2 gives an image.
		const ImageDescriptor& d = images.img(-1)->descriptor();
		return d.width < 2 && d.height < 2 && d.slices < 2 ? ElementType::Vector : ElementType::Image;
	}

	void DataItem::set(std::string key, std::shared_ptr<KeypointSet> keypoints)
	{
		set(std::move(key), elementOf<KeypointsElement>(std::move(keypoints)));
	}

	void DataItem::set(std::string key, KeypointSet keypoints)
	{
		set(std::move(key), elementOf<KeypointsElement>(std::move(keypoints)));
	}

	void DataItem::set(std::string key, std::shared_ptr<BoundingBoxSet> boxes)
	{
		set(std::move(key), elementOf<BoundingBoxElement>(std::move(boxes)));
	}

	void DataItem::set(std::string key, BoundingBoxSet boxes)
	{
		set(std::move(key), elementOf<BoundingBoxElement>(std::move(boxes)));
	}

	void DataItem::set(std::string key, std::shared_ptr<TensorSet> tensors)
	{
		set(std::move(key), elementOf<TensorSetElement>(std::move(tensors)));
	}

	void DataItem::set(std::string key, TensorSet tensors)
	{
		set(std::move(key), std::make_shared<TensorSet>(std::move(tensors)));
	}

	void DataItem::set(std::string key, std::shared_ptr<Tensor> tensor)
	{
		set(std::move(key), elementOf<TensorSetElement>(std::move(tensor)));
	}

	void DataItem::set(std::string key, const Tensor& tensor)
	{
		set(std::move(key), std::make_shared<Tensor>(tensor));
	}

	// ---- lookup and removal ------------------------------------------------------------------------------------

	DataElement* DataItem::get(const std::string& key)
	{
		auto it = m_elements->find(key);
		return it == m_elements->end() ? nullptr : it->second.get();
	}

	const DataElement* DataItem::get(const std::string& key) const
	{
		// Casting const away does no harm here: the other overload only searches the map, and the
		// result is const again.
		return const_cast<DataItem*>(this)->get(key);
	}

	std::shared_ptr<DataElement> DataItem::pop(const std::string& key)
	{
		auto it = m_elements->find(key);
		if (it == m_elements->end())
			return nullptr;
		std::shared_ptr<DataElement> element = std::move(it->second);
		std::shared_ptr<Data> content = element ? element->content() : nullptr;
		signalDataRemoved.emitSignal(content.get());
		m_elements->erase(key);
		return element;
	}

	std::unordered_set<std::string> DataItem::fields() const
	{
		std::unordered_set<std::string> out;
		for (const auto& [key, element] : *m_elements)
			out.insert(key);
		return out;
	}

	// ---- aggregates --------------------------------------------------------------------------------------------

	std::optional<std::size_t> DataItem::batchSize() const
	{
		// Zero also means that there is nothing to compare with yet. Batch sizes 4, 4 give 4 and
		// 4, 2 give none; 0, 4 give 4, but 4, 0 give none.
		std::size_t running = 0;
		for (const auto& [key, element] : *m_elements)
		{
			const std::size_t b = element->batchSize();
			if (running != 0 && running != b)
				return std::nullopt;
			running = b;
		}
		return running;
	}

	int DataItem::dimension() const
	{
		int result = 0;
		for (const auto& [key, element] : *m_elements)
		{
			const int d = element->dimension();
			// Elements below dimension 2 neither set nor contradict the result: dimensions 0, 3, 3
			// give 3, while 2, 3 give 0.
			if (d < 2)
				continue;
			if (result == 0)
				result = d;
			else if (result != d)
				return 0;
		}
		return result;
	}

	bool DataItem::operator==(const DataItem& other) const
	{
		// With equal field counts, finding each key of this item in the other one proves that the
		// key sets match, so no pass in the other direction is needed.
		if (m_elements->size() != other.m_elements->size())
			return false;
		for (const auto& [key, element] : *m_elements)
		{
			if (other.m_elements->count(key) == 0)
				return false;
			const auto& theirs = other.m_elements->at(key);
			if (element->type() != theirs->type() || !sameContent(*element, *theirs))
				return false;
		}
		return true;
	}

	DataItem DataItem::clone(DataElement::CloneOptions options) const
	{
		DataItem copy;
		copy.setName(name());
		if (!components().empty())
			copy.components().assign(components());
		// The copies go straight into the new map, so cloning emits no signalDataAdded and repeats
		// no batch size warning.
		if (options == DataElement::CloneOptions::DeepCopy)
			for (const auto& [key, element] : *m_elements)
				copy.m_elements->insert({key, std::shared_ptr<DataElement>(element->clone(DataElement::CloneOptions::DeepCopy))});
		return copy;
	}

	// ---- host data ---------------------------------------------------------------------------------------------

	void DataItem::setMatrix(const Eigen::Matrix4d& m)
	{
		// Has to be computed before Data::setMatrix() below replaces the former matrix, which must
		// be invertible.
		const Eigen::Matrix4d t = matrix().inverse() * m;
		for (Data* child : children())
			if (child)
				child->setMatrixToWorld(t * child->matrixToWorld());
		Data::setMatrix(m);
	}

	Geometry::AlignedBox DataItem::bounds() const
	{
		// An item without contents returns the box as it was constructed.
		Geometry::AlignedBox box;
		for (Data* child : children())
			if (child)
				box.addBox(child->bounds());
		return box;
	}

	DataList DataItem::children() const
	{
		DataList list;
		for (const auto& [key, element] : *m_elements)
			list.add(element->content().get());
		return list;
	}

	std::vector<std::string> DataItem::childNames() const
	{
		std::vector<std::string> names;
		// Follows the same field order as children().
		for (const auto& [key, element] : *m_elements)
			names.push_back(key);
		return names;
	}
} // namespace Quorvane::ML
