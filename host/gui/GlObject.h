#pragma once

#include <string>
#include <vector>

namespace Quorvane
{
	class GlView;

	/// Something a view draws. Views hold objects without owning them; an object knows the views that
	/// hold it and leaves them when destroyed, so no view is left with a dangling object.
	class GlObject
	{
	public:
		GlObject() = default;
		GlObject(const GlObject&) = delete;
		GlObject& operator=(const GlObject&) = delete;
		virtual ~GlObject();

		bool isVisible() const { return m_visible; }
		void setVisible(bool visible) { m_visible = visible; }

		const std::string& name() const { return m_name; }
		void setName(const std::string& name) { m_name = name; }

		/// The views that currently hold this object, in the order it joined them.
		const std::vector<GlView*>& views() const { return m_views; }
		/// Leaves every view that holds it.
		void removeFromViews();

	private:
		friend class GlView;
		std::vector<GlView*> m_views;
		bool m_visible = true;
		std::string m_name;
	};
} // namespace Quorvane
