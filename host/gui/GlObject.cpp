#include "host/gui/GlObject.h"

#include "host/gui/GlView.h"

namespace Quorvane
{
	GlObject::~GlObject()
	{
		removeFromViews();
	}

	void GlObject::removeFromViews()
	{
		// removeObject edits m_views, so work on a copy
		const std::vector<GlView*> views = m_views;
		for (GlView* v : views)
			v->removeObject(this);
	}
} // namespace Quorvane
