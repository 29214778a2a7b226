#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <limits>

namespace Quorvane
{
	namespace Geometry
	{
		/// An axis-aligned box in 3-D. A default box is empty (lower corner +inf, upper corner -inf) and
		/// grows with every point or box added to it.
		class AlignedBox
		{
		public:
			AlignedBox() = default;
			/// The box between two corners; each axis is ordered, so the corners may come in any order.
			AlignedBox(const Eigen::Vector3d& lower, const Eigen::Vector3d& upper)
			    : m_min(lower.cwiseMin(upper))
			    , m_max(lower.cwiseMax(upper))
			{
			}

			const Eigen::Vector3d& min() const { return m_min; }
			const Eigen::Vector3d& max() const { return m_max; }
			/// True until something was added.
			bool isEmpty() const { return (m_min.array() > m_max.array()).any(); }
			bool isValid() const { return !isEmpty(); }

			void addPoint(const Eigen::Vector3d& p)
			{
				m_min = m_min.cwiseMin(p);
				m_max = m_max.cwiseMax(p);
			}
			/// Grows to include another box; an empty box changes nothing.
			void addBox(const AlignedBox& b)
			{
				if (b.isEmpty())
					return;
				m_min = m_min.cwiseMin(b.m_min);
				m_max = m_max.cwiseMax(b.m_max);
			}
			void extend(const Eigen::Vector3d& p) { addPoint(p); }
			void extend(const AlignedBox& b) { addBox(b); }

			bool contains(const Eigen::Vector3d& p) const
			{
				return (p.array() >= m_min.array()).all() && (p.array() <= m_max.array()).all();
			}
			bool contains(const AlignedBox& b) const { return !b.isEmpty() && contains(b.m_min) && contains(b.m_max); }
			bool intersects(const AlignedBox& b) const
			{
				return !isEmpty() && !b.isEmpty() && (m_min.array() <= b.m_max.array()).all() && (b.m_min.array() <= m_max.array()).all();
			}

			/// Centre and size; zero for an empty box.
			Eigen::Vector3d center() const { return isEmpty() ? Eigen::Vector3d::Zero() : Eigen::Vector3d(0.5 * (m_min + m_max)); }
			Eigen::Vector3d size() const { return isEmpty() ? Eigen::Vector3d::Zero() : Eigen::Vector3d(m_max - m_min); }
			Eigen::Vector3d extent() const { return size(); }
			double volume() const { return size().prod(); }

			/// The box around the eight transformed corners.
			AlignedBox transformed(const Eigen::Matrix4d& m) const
			{
				AlignedBox out;
				if (isEmpty())
					return out;
				for (int i = 0; i < 8; ++i)
				{
					const Eigen::Vector3d c((i & 1) ? m_max.x() : m_min.x(), (i & 2) ? m_max.y() : m_min.y(),
					                        (i & 4) ? m_max.z() : m_min.z());
					out.addPoint((m * c.homogeneous()).hnormalized());
				}
				return out;
			}

			bool operator==(const AlignedBox& o) const { return m_min == o.m_min && m_max == o.m_max; }
			bool operator!=(const AlignedBox& o) const { return !(*this == o); }

		private:
			Eigen::Vector3d m_min = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
			Eigen::Vector3d m_max = Eigen::Vector3d::Constant(-std::numeric_limits<double>::infinity());
		};
	} // namespace Geometry
} // namespace Quorvane
