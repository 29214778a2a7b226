/*
 * Forwards showing and hiding of a data item to the contents of its elements, picking those to
 * show by comparing each element's dimension with the one the view's kind asks for. It keeps no
 * state of its own, so show works out the wanted dimension anew on each call.
 */
#include "ml/gui/DataItemDisplayHandler.h"

#include "ml/DataItem.h"
#include "ml/gui/ViewKind.h"

#include <algorithm>

namespace Quorvane::ML
{
	namespace
	{
		/// The element dimension a view shows; 0 for a view of no kind.
		int wantedDimension(const GUI::View& view)
		{
			switch (viewKind(view))
			{
			case ViewKind::Slice2D:
				return 2;
			case ViewKind::Slice3D:
			case ViewKind::Volume:
				return 3;
			case ViewKind::None:
				break;
			}
			return 0;
		}
	} // namespace

	DataItemDisplayHandler::DataItemDisplayHandler() = default;
	DataItemDisplayHandler::~DataItemDisplayHandler() = default;

	bool DataItemDisplayHandler::handlesType(const Data* data) const
	{
		return dynamic_cast<const DataItem*>(data) != nullptr;
	}

	bool DataItemDisplayHandler::canBeShownInView(const Data* data, const GUI::View& view) const
	{
		const auto* item = dynamic_cast<const DataItem*>(data);
		const int wanted = wantedDimension(view);
		// 0 means a view of no kind, which is refused here although show would accept it and pass
		// on every non-null element.
		if (!item || wanted == 0)
			return false;
		const auto& elements = item->elements();
		return std::any_of(elements.begin(), elements.end(),
		                   [wanted](const auto& e) { return e.second && e.second->dimension() == wanted; });
	}

	void DataItemDisplayHandler::show(Data* data, GUI::View& view)
	{
		auto* item = dynamic_cast<DataItem*>(data);
		if (!item)
			return;
		const int wanted = wantedDimension(view);
		for (const auto& [field, element] : item->elements())
			if (element && (wanted == 0 || element->dimension() == wanted))
				view.showData(element->content().get());
	}

	void DataItemDisplayHandler::hide(Data* data, GUI::View& view)
	{
		auto* item = dynamic_cast<DataItem*>(data);
		if (!item)
			return;
		// There is no filter by dimension, so contents shown while the view was of another kind
		// are hidden as well.
		for (const auto& [field, element] : item->elements())
			if (element)
				view.hideData(element->content().get());
	}
} // namespace Quorvane::ML
