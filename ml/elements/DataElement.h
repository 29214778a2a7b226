#pragma once

#include "host/imaging/Data.h"
#include "host/imaging/DataComponent.h"
#include "ml/elements/ElementType.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace Quorvane::ML
{
	/// One field of a DataItem: wraps one piece of host data (its content), shared with every other holder.
	///
	/// The content's frames are the batch. An element is a target exactly when its content carries a TargetTag,
	/// so the status travels with the host data and is shared by every element holding the same content.
	class DataElement : public Utils::NotCopyable
	{
	public:
		/// Option of clone, for elements and items alike.
		enum class CloneOptions : int
		{
			DeepCopy = 0,
			EmptyCopy = 1,
			ContainerOnly = 2
		};

		virtual ~DataElement();

		virtual ElementType type() const = 0;
		virtual std::shared_ptr<Data> content() const { return m_content; }
		/// Replaces the content; null or another host type throws DataElementException.
		virtual void setContent(std::shared_ptr<Data> content) = 0;
		virtual int dimension() const = 0;
		/// Number of frames of the content.
		virtual std::size_t batchSize() const = 0;
		/// One element of the same class per frame, in frame order.
		virtual std::vector<std::shared_ptr<DataElement>> split() = 0;
		virtual std::unique_ptr<DataElement> clone(CloneOptions options) const = 0;

		/// The content's data components.
		DataComponentList& components() { return m_content->components(); }
		const DataComponentList& components() const { return m_content->components(); }

		bool isTarget() const;
		/// Adds a TargetTag unless one is present.
		void tagAsTarget();
		/// Removes the TargetTag; false when there was none.
		bool untagAsTarget();

		/// Joins elements of one kind through their class's stack; null for an empty list or mixed kinds.
		static std::unique_ptr<DataElement> stack(const std::vector<std::shared_ptr<DataElement>>& elements);

	protected:
		DataElement() = default;

		std::shared_ptr<Data> m_content;
	};
} // namespace Quorvane::ML
