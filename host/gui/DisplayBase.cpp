/*
 * Keeps a display's views and its lazily created handlers, both owned here through unique_ptr, so
 * the raw pointers it hands out stay valid while the vectors grow. Looking up a handler for data
 * asks the factory for names and creates instances by name on the way. Views have to go before
 * handlers, because viewDeleted() passes a view to every existing handler.
 */
#include "host/gui/DisplayBase.h"

#include "host/gui/DataDisplayHandler.h"
#include "host/gui/DataDisplayHandlerFactory.h"
#include "host/gui/GlView.h"
#include "host/gui/View.h"

#include <algorithm>

namespace Quorvane::GUI
{
	DisplayBase::DisplayBase() = default;

	DisplayBase::~DisplayBase()
	{
		while (!m_views.empty())
			removeView(*m_views.back());
		while (!m_handlers.empty())
			m_handlers.pop_back();
	}

	View& DisplayBase::addView(std::unique_ptr<GlView> glView, const std::string& name)
	{
		m_views.push_back(std::unique_ptr<View>(new View(*this, std::move(glView), name)));
		return *m_views.back();
	}

	bool DisplayBase::removeView(View& view)
	{
		auto it = std::find_if(m_views.begin(), m_views.end(), [&](const auto& v) { return v.get() == &view; });
		if (it == m_views.end())
			return false;
		// The view leaves the list before it is destroyed, so views() and hideEverywhere() no
		// longer reach it while its destructor runs.
		std::unique_ptr<View> doomed = std::move(*it);
		m_views.erase(it);
		doomed.reset();
		return true;
	}

	std::vector<View*> DisplayBase::views() const
	{
		std::vector<View*> out;
		for (const auto& v : m_views)
			out.push_back(v.get());
		return out;
	}

	DataDisplayHandler* DisplayBase::handler(const std::string& name)
	{
		for (const auto& h : m_handlers)
			if (h.first == name)
				return h.second.get();
		// A failed creation is not remembered, so an unknown name goes to the factory again on
		// each call.
		auto created = DataDisplayHandlerFactory::create(name);
		if (!created)
			return nullptr;
		m_handlers.emplace_back(name, std::move(created));
		return m_handlers.back().second.get();
	}

	DataDisplayHandler* DisplayBase::handlerFor(const Data* data)
	{
		if (!data)
			return nullptr;
		// Names are tried in factory order, and each one tried is created if needed. If only the
		// third accepts the data, the first two exist afterwards as well.
		for (const std::string& name : DataDisplayHandlerFactory::names())
			if (DataDisplayHandler* h = handler(name); h && h->handlesType(data))
				return h;
		return nullptr;
	}

	std::vector<DataDisplayHandler*> DisplayBase::handlers() const
	{
		std::vector<DataDisplayHandler*> out;
		for (const auto& h : m_handlers)
			out.push_back(h.second.get());
		return out;
	}

	void DisplayBase::hideEverywhere(const Data* data)
	{
		for (const auto& v : m_views)
			v->hideData(data);
	}

	void DisplayBase::viewDeleted(View& view)
	{
		for (const auto& h : m_handlers)
			h.second->onViewDeleted(view);
	}
} // namespace Quorvane::GUI
