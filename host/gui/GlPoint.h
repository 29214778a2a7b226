#pragma once

#include "host/gui/GlObject.h"

#include <Eigen/Core>

#include <optional>

namespace Quorvane
{
	/// A point the user places in a view: no position until it is placed, then one in world coordinates.
	class GlPoint : public GlObject
	{
	public:
		const std::optional<Eigen::Vector3d>& position() const { return m_position; }
		void setPosition(const Eigen::Vector3d& world) { m_position = world; }
		void clearPosition() { m_position.reset(); }

		const Eigen::Vector3d& color() const { return m_color; }
		void setColor(const Eigen::Vector3d& rgb) { m_color = rgb; }
		/// Whether the point's coordinates are written beside it.
		bool showsLabel() const { return m_showLabel; }
		void setShowLabel(bool show) { m_showLabel = show; }

	private:
		std::optional<Eigen::Vector3d> m_position;
		Eigen::Vector3d m_color{1.0, 1.0, 0.0};
		bool m_showLabel = true;
	};
} // namespace Quorvane
