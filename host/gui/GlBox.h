#pragma once

#include "host/gui/GlMesh.h"

#include <Eigen/Core>

namespace Quorvane
{
	/// An oriented box drawn as a mesh of 8 corners and 12 triangles that it owns.
	class GlBox : public GlMesh
	{
	public:
		/// A unit box at the origin.
		GlBox();

		/// Builds the box spanning lower to upper (in the box's own axes), turned by rotation about its centre.
		void createMesh(const Eigen::Vector3d& lower, const Eigen::Vector3d& upper, const Eigen::Matrix3d& rotation);

		const Eigen::Vector3d& center() const { return m_center; }
		const Eigen::Vector3d& extent() const { return m_extent; }
		const Eigen::Matrix3d& rotation() const { return m_rotation; }
		/// The setters change the box's parameters only; updateMesh() rebuilds the mesh from them.
		void setCenter(const Eigen::Vector3d& center) { m_center = center; }
		void setExtent(const Eigen::Vector3d& extent) { m_extent = extent; }
		void setRotation(const Eigen::Matrix3d& rotation) { m_rotation = rotation; }
		void updateMesh();

		using GlMesh::setColor;
		/// Sets the colour from RGB, keeping the alpha.
		void setColor(const Eigen::Vector3d& rgb);

		/// The 8 corners in mesh vertex order: bit 0, 1, 2 of the index select the upper x, y, z side.
		std::vector<Eigen::Vector3d> corners() const;

	private:
		Eigen::Vector3d m_center = Eigen::Vector3d::Zero();
		Eigen::Vector3d m_extent = Eigen::Vector3d::Ones();
		Eigen::Matrix3d m_rotation = Eigen::Matrix3d::Identity();
	};
} // namespace Quorvane
