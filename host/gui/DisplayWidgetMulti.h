#pragma once

#include "host/gui/DisplayBase.h"

#include <set>

namespace Quorvane
{
	/// The application's main display: three slice views (axial, sagittal, coronal) and one volume view,
	/// each of which can be hidden.
	class DisplayWidgetMulti : public GUI::DisplayBase
	{
	public:
		DisplayWidgetMulti();

		/// The slice view, or the volume view, of the index; null when there is none.
		GUI::View* view2D(int index) const;
		GUI::View* view3D(int index) const;
		void hideView(const GUI::View* view);
		void showView(const GUI::View* view);
		bool isViewVisible(const GUI::View* view) const;

	private:
		std::vector<GUI::View*> m_sliceViews;
		std::vector<GUI::View*> m_volumeViews;
		std::set<const GUI::View*> m_hidden;
	};
} // namespace Quorvane
