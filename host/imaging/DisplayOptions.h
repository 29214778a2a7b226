#pragma once

#include "host/core/Properties.h"
#include "host/imaging/DataComponent.h"

#include <string>

namespace Quorvane
{
	/// The intensity window of an image's display: intensities from level − window/2 to level + window/2 span
	/// the grey range, from black to white or, inverted (an inverted photometric interpretation), from white to
	/// black. Saved with the data under "window", "level" and "invert".
	template <typename Derived> class WindowLevelOptions : public DataComponent<Derived>
	{
	public:
		double window() const { return m_window; }
		double level() const { return m_level; }
		void setWindowLevel(double window, double level)
		{
			m_window = window;
			m_level = level;
		}
		bool invert() const { return m_invert; }
		void setInvert(bool invert) { m_invert = invert; }

		void configure(const Properties* p) override
		{
			if (!p)
				return;
			p->param("window", m_window);
			p->param("level", m_level);
			p->param("invert", m_invert);
		}
		void configuration(Properties* p) const override
		{
			if (!p)
				return;
			p->setParam("window", m_window);
			p->setParam("level", m_level);
			p->setParam("invert", m_invert);
		}

	private:
		double m_window = 1.0;
		double m_level = 0.5;
		bool m_invert = false;
	};

	/// Display options of an image in slice views.
	class DisplayOptions2d : public WindowLevelOptions<DisplayOptions2d>
	{
	public:
		std::string id() const override { return "DisplayOptions2d"; }
	};

	/// Display options of an image in volume views.
	class DisplayOptions3d : public WindowLevelOptions<DisplayOptions3d>
	{
	public:
		std::string id() const override { return "DisplayOptions3d"; }
	};
} // namespace Quorvane
