/*
 * Keeps the list of data a view shows, each paired with the handler found when it was shown, so
 * hideData() uses that same handler. Both showData() and hideData() update the list before they
 * call the handler, so a handler that calls back into the view sees the new state.
 */
#include "host/gui/View.h"

#include "host/gui/DataDisplayHandler.h"
#include "host/gui/DisplayBase.h"
#include "host/gui/GlView.h"

#include <algorithm>
#include <stdexcept>

namespace Quorvane::GUI
{
	View::View(DisplayBase& display, std::unique_ptr<GlView> glView, std::string name)
	    : m_display(display)
	    , m_glView(std::move(glView))
	    , m_name(std::move(name))
	{
		// Throwing here means the destructor does not run, so the display gets no viewDeleted()
		// for this view.
		if (!m_glView)
			throw std::invalid_argument("A view needs a GL view");
	}

	View::~View()
	{
		// Runs before the members are destroyed, so the display can still use the GL view and the
		// list.
		m_display.viewDeleted(*this);
	}

	bool View::showData(Data* data)
	{
		if (!data || isShown(data))
			return false;
		DataDisplayHandler* handler = m_display.handlerFor(data);
		// Listed before the handler runs: a handler may show further data (the parts of the data) here.
		m_shown.emplace_back(data, handler);
		if (handler)
		{
			try
			{
				handler->show(data, *this);
			}
			catch (...)
			{
				// Searched anew, because data shown by the handler may have grown the vector and
				// moved its entries.
				m_shown.erase(std::find_if(m_shown.begin(), m_shown.end(), [data](const auto& e) { return e.first == data; }));
				throw;
			}
		}
		return true;
	}

	bool View::hideData(const Data* data)
	{
		auto it = std::find_if(m_shown.begin(), m_shown.end(), [data](const auto& e) { return e.first == data; });
		if (!data || it == m_shown.end())
			return false;
		// Copied because the erase invalidates the iterator, and the handler is called after it.
		const auto entry = *it;
		m_shown.erase(it);
		if (entry.second)
			entry.second->hide(entry.first, *this);
		return true;
	}

	bool View::isShown(const Data* data) const
	{
		return std::any_of(m_shown.begin(), m_shown.end(), [data](const auto& e) { return e.first == data; });
	}

	std::vector<Data*> View::shownData() const
	{
		std::vector<Data*> out;
		out.reserve(m_shown.size());
		for (const auto& e : m_shown)
			out.push_back(e.first);
		return out;
	}

	bool View::canShowData(const Data* data) const
	{
		DataDisplayHandler* handler = data ? m_display.handlerFor(data) : nullptr;
		return handler && handler->canBeShownInView(data, *this);
	}
} // namespace Quorvane::GUI
