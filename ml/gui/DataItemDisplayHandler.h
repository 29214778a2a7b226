#pragma once

#include "host/core/Signal.h"
#include "host/gui/DataDisplayHandler.h"

namespace Quorvane::ML
{
	/// Shows a DataItem by showing the contents of its elements in the view, where the host passes each to the
	/// handler of its type. Slice views in 2-D mode get the 2-D elements, 3-D slice and volume views the 3-D ones.
	class DataItemDisplayHandler : public DataDisplayHandler, public SignalReceiver
	{
	public:
		DataItemDisplayHandler();
		~DataItemDisplayHandler() override;

		bool handlesType(const Data* data) const override;
		/// Whether some element has the dimension the view shows (2 or 3); false for other views and empty items.
		bool canBeShownInView(const Data* data, const GUI::View& view) const override;
		/// Shows the contents of the elements of the view's dimension (every element in other views).
		void show(Data* data, GUI::View& view) override;
		/// Hides the contents of every element.
		void hide(Data* data, GUI::View& view) override;
	};
} // namespace Quorvane::ML
