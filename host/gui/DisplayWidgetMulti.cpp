/*
 * Builds four named views at construction and tracks which are hidden. The base class owns the
 * views; the two vectors only borrow them for lookup by index. Hiding records the pointer in a set
 * and leaves the view itself untouched, so drawing code has to ask isViewVisible().
 */
#include "host/gui/DisplayWidgetMulti.h"

#include "host/gui/GlView.h"
#include "host/gui/View.h"

namespace Quorvane
{
	DisplayWidgetMulti::DisplayWidgetMulti()
	{
		for (const char* name : {"axial", "sagittal", "coronal"})
			m_sliceViews.push_back(&addView(std::make_unique<GlSliceView>(), name));
		m_volumeViews.push_back(&addView(std::make_unique<GlVolumeView>(), "3D"));
	}

	GUI::View* DisplayWidgetMulti::view2D(int index) const
	{
		return index >= 0 && index < int(m_sliceViews.size()) ? m_sliceViews[size_t(index)] : nullptr;
	}

	GUI::View* DisplayWidgetMulti::view3D(int index) const
	{
		return index >= 0 && index < int(m_volumeViews.size()) ? m_volumeViews[size_t(index)] : nullptr;
	}

	void DisplayWidgetMulti::hideView(const GUI::View* view)
	{
		// Null is never stored.
		if (view)
			m_hidden.insert(view);
	}

	void DisplayWidgetMulti::showView(const GUI::View* view)
	{
		m_hidden.erase(view);
	}

	bool DisplayWidgetMulti::isViewVisible(const GUI::View* view) const
	{
		return view && !m_hidden.count(view);
	}
} // namespace Quorvane
