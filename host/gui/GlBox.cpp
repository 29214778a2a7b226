/*
 * Turns a centre, an extent and a rotation into a box mesh that the base class owns. createMesh()
 * and updateMesh() replace the whole mesh, so a Mesh pointer obtained earlier dangles afterwards.
 */
#include "host/gui/GlBox.h"

#include "host/imaging/Mesh.h"

namespace Quorvane
{
	GlBox::GlBox()
	{
		updateMesh();
	}

	void GlBox::createMesh(const Eigen::Vector3d& lower, const Eigen::Vector3d& upper, const Eigen::Matrix3d& rotation)
	{
		m_center = 0.5 * (lower + upper);
		m_extent = upper - lower;
		m_rotation = rotation;
		updateMesh();
	}

	void GlBox::setColor(const Eigen::Vector3d& rgb)
	{
		setColor(Eigen::Vector4f(static_cast<float>(rgb.x()), static_cast<float>(rgb.y()), static_cast<float>(rgb.z()), color().w()));
	}

	std::vector<Eigen::Vector3d> GlBox::corners() const
	{
		std::vector<Eigen::Vector3d> out;
		out.reserve(8);
		const Eigen::Vector3d half = 0.5 * m_extent;
		for (int i = 0; i < 8; ++i)
		{
			// The bit order must match the indices in updateMesh(). For example, a box from
			// (0,0,0) to (4,2,2) has half (2,1,1) and centre (2,1,1); index 5 sets bits 0 and 2,
			// giving local (2,-1,1) and, unrotated, the corner (4,0,2).
			const Eigen::Vector3d local((i & 1) ? half.x() : -half.x(), (i & 2) ? half.y() : -half.y(), (i & 4) ? half.z() : -half.z());
			out.push_back(m_center + m_rotation * local);
		}
		return out;
	}

	void GlBox::updateMesh()
	{
		// Two triangles per side, wound so that the normals point outwards for a proper rotation.
		static const int faces[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
		                                 {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
		std::vector<Eigen::Vector3i> f;
		f.reserve(12);
		for (const auto& t : faces)
			f.emplace_back(t[0], t[1], t[2]);
		setMesh(std::make_unique<Mesh>(corners(), std::move(f)));
	}
} // namespace Quorvane
