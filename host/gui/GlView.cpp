/*
 * Maintains the link between views and objects from the view's side: each membership is recorded
 * in both lists, and adding, removing and destroying update the two together.
 */
#include "host/gui/GlView.h"

#include "host/gui/GlObject.h"

#include <algorithm>

namespace Quorvane
{
	GlView::~GlView()
	{
		// Without this, a surviving object would later call removeObject() on a destroyed view
		// from its own destructor.
		for (GlObject* o : m_objects)
			o->m_views.erase(std::remove(o->m_views.begin(), o->m_views.end(), this), o->m_views.end());
	}

	bool GlView::addObject(GlObject* object)
	{
		if (!object || contains(object))
			return false;
		m_objects.push_back(object);
		object->m_views.push_back(this);
		return true;
	}

	bool GlView::removeObject(const GlObject* object)
	{
		auto it = std::find(m_objects.begin(), m_objects.end(), object);
		if (it == m_objects.end())
			return false;
		// Taken before the erase invalidates the iterator; it also gives non-const access, which
		// the parameter does not.
		GlObject* o = *it;
		m_objects.erase(it);
		o->m_views.erase(std::remove(o->m_views.begin(), o->m_views.end(), this), o->m_views.end());
		return true;
	}

	bool GlView::contains(const GlObject* object) const
	{
		return object && std::find(m_objects.begin(), m_objects.end(), object) != m_objects.end();
	}

	std::vector<GlObject*> GlView::visibleObjects() const
	{
		std::vector<GlObject*> out;
		for (GlObject* o : m_objects)
			if (o->isVisible())
				out.push_back(o);
		return out;
	}
} // namespace Quorvane
