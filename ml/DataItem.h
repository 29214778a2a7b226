#pragma once

#include "host/imaging/Data.h"
#include "host/imaging/DataList.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/data/BoundingBoxSet.h"
#include "ml/data/KeypointSet.h"
#include "ml/support/OrderedMap.h"
#include "ml/support/Status.h"
#include "ml/data/Tensor.h"
#include "ml/data/TensorSet.h"
#include "ml/elements/DataElement.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace Quorvane::ML
{
	class ImageElement;

	/// The unit that flows through the plug-in: an insertion-ordered map from field name to a shared DataElement.
	/// All elements are meant to share one batch size (number of frames). Items share their elements and the
	/// elements share their host data; copies are made only by clone() and the set() overloads taking a reference.
	///
	/// It is host data itself (its children are the contents of its elements), movable but not copyable.
	class DataItem : public Data, public CompoundData, public Utils::NotCopyable
	{
	public:
		using ElementMap = OrderedMap<std::string, std::shared_ptr<DataElement>>;

		/// Every entry goes through set(), with its checks, warning and signal.
		explicit DataItem(ElementMap elements = {});
		DataItem(DataItem&& other) noexcept;
		/// Exchanges contents: the former elements of this item end up in the source.
		DataItem& operator=(DataItem&& other) noexcept;
		~DataItem() override;
		void swapWith(DataItem& other) noexcept;

		// ---- adding ------------------------------------------------------------------------------------
		/// Adds or replaces (in place) the field. A null element throws DataItemException; another batch size
		/// than the first field's only warns.
		void set(std::string key, std::shared_ptr<DataElement> element);
		/// A VectorElement when the focus image is at most 1×1×1, otherwise an ImageElement; a null or empty
		/// set logs an error and adds nothing.
		void set(std::string key, std::shared_ptr<SharedImageSet> images);
		/// The element that set() makes of a non-empty image set: Vector or Image.
		static ElementType elementTypeOf(const SharedImageSet& images);
		/// The shared sets are the caller's; a set passed by value is copied, or moved from a temporary.
		void set(std::string key, std::shared_ptr<KeypointSet> keypoints);
		void set(std::string key, KeypointSet keypoints);
		void set(std::string key, std::shared_ptr<BoundingBoxSet> boxes);
		void set(std::string key, BoundingBoxSet boxes);
		void set(std::string key, std::shared_ptr<TensorSet> tensors);
		/// The new set is the item's own but shares the caller's tensors.
		void set(std::string key, TensorSet tensors);
		/// A tensor-set element holding the tensor (shared).
		void set(std::string key, std::shared_ptr<Tensor> tensor);
		/// Copies the tensor, from a temporary as well: the caller's tensor is left as it was.
		void set(std::string key, const Tensor& tensor);

		// ---- lookup and removal ------------------------------------------------------------------------
		/// Null when absent.
		DataElement* get(const std::string& key);
		const DataElement* get(const std::string& key) const;
		/// Null when absent or of another class (get<SISBasedElement> finds images and vectors).
		template <typename T> T* get(const std::string& key) { return dynamic_cast<T*>(get(key)); }
		template <typename T> const T* get(const std::string& key) const { return dynamic_cast<const T*>(get(key)); }
		/// The one distinct element of class T (the same object under two keys counts once), else null.
		template <typename T = ImageElement> T* getIfOnly() const
		{
			T* found = nullptr;
			for (const auto& [key, element] : *m_elements)
				if (auto* t = dynamic_cast<T*>(element.get()))
				{
					if (found && found != t)
						return nullptr;
					found = t;
				}
			return found;
		}
		bool contains(const std::string& key) const { return m_elements->count(key) > 0; }
		/// Removes the field and hands its element to the caller; null when absent.
		std::shared_ptr<DataElement> pop(const std::string& key);
		/// Removes every field without a signal.
		void clear() { m_elements->clear(); }
		bool empty() const { return m_elements->empty(); }
		/// The map itself; writes through it bypass the checks and signal of set().
		ElementMap& elements() { return *m_elements; }
		const ElementMap& elements() const { return *m_elements; }
		std::unordered_set<std::string> fields() const;

		// ---- aggregates --------------------------------------------------------------------------------
		/// The common frame count (0 for an empty item); none when elements disagree. An element following
		/// one with 0 frames is not compared.
		std::optional<std::size_t> batchSize() const;
		/// The common spatial dimension of elements of dimension 2 or more; 0 when none or when they disagree.
		int dimension() const;
		/// Content equality per field, in any field order; names, components and placement are not compared.
		bool operator==(const DataItem& other) const;
		bool operator!=(const DataItem& other) const { return !(*this == other); }
		/// Same name and item components; elements deep-copied only for CloneOptions::DeepCopy.
		DataItem clone(DataElement::CloneOptions options) const;

		// ---- batch layout --------------------------------------------------------------------------------
		/// Joins items with the same fields frame-wise; the first item's components.
		static DataItem stack(std::vector<DataItem>&& items);
		/// One item per frame, each with copies of the item's components. Consumes the item's elements.
		static std::vector<DataItem> split(DataItem&& item);
		/// The fields of all items in order; a name present twice throws.
		static DataItem merge(std::vector<DataItem>&& items);
		/// Appends every frame of the source to the same-named elements; false at the first failure.
		bool append(const DataItem& source);
		/// Appends one frame of the source to every element of this item; false (with an error) when a field
		/// is missing, of another kind or the index is out of range, in which case nothing changed.
		bool appendFrame(const DataItem& source, int frameIndex);

		// ---- files -------------------------------------------------------------------------------------
		/// Writes the item alone to a native data file; the item block's nested file is compressed on request.
		/// Code 1 when the folder is missing (nothing written), 2 when the host could not write the file.
		Status save(const std::string& path, bool compress) const;
		static Status save(const DataItem& item, const std::string& path, bool compress) { return item.save(path, compress); }
		/// The first item of the native data file, or an empty item (with an error logged).
		static DataItem load(const std::string& path);

		// ---- host data ---------------------------------------------------------------------------------
		Kind kind() const override { return UNKNOWN; }
		int matrixConvention() const override { return 1; }
		/// Moves every content along with the item.
		void setMatrix(const Eigen::Matrix4d& m) override;
		Geometry::AlignedBox bounds() const override;
		std::string describe() const override { return "ML.DataItem"; }
		/// The contents of the elements, in field order.
		DataList children() const override;
		/// The field names.
		std::vector<std::string> childNames() const override;

	private:
		std::unique_ptr<ElementMap> m_elements;
	};
} // namespace Quorvane::ML
