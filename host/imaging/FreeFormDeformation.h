#pragma once

#include "host/imaging/Deformation.h"
#include "host/imaging/ImageDescriptor.h"

#include <vector>

namespace Quorvane
{
	class SharedImage;

	/// Free-form deformation after Sederberg and Parry: a lattice of (s + 1) control points per axis spans the
	/// extent of an image (s subdivisions per axis), and the displacement at a point is the tensor-product
	/// Bernstein blend of the control points' displacements, u(p) = Σ B_i^sx(t_x) B_j^sy(t_y) B_k^sz(t_z) d_ijk,
	/// with t the point's position along the lattice in [0, 1] (clamped beyond the image). Displacements are
	/// in millimetres along the image's axes; the deformed image shows at p the content at p + u(p).
	/// Zero subdivisions along an axis make the blend constant along it (a 2-D image has sz = 0).
	class FreeFormDeformation : public Deformation
	{
	public:
		/// A lattice over the image's extent, placed where the image is; one subdivision per axis
		/// (none along z for a single-slice image), all displacements zero.
		explicit FreeFormDeformation(const SharedImage& image);
		FreeFormDeformation(const ImageDescriptor& descriptor, const Eigen::Matrix4d& worldToImage);

		std::unique_ptr<Deformation> clone() const override;

		/// Subdivisions per axis (each at least 0). With `resetDisplacements` every control point starts at
		/// zero; otherwise the displacements of control points that exist in both lattices are kept.
		void setSubdivisions(const Eigen::Vector3i& subdivisions, bool resetDisplacements = true);
		const Eigen::Vector3i& subdivisions() const { return m_subdivisions; }
		/// Control points per axis: subdivisions + 1.
		Eigen::Vector3i gridSize() const { return m_subdivisions + Eigen::Vector3i::Ones(); }
		/// Throws std::out_of_range for an index outside the lattice.
		void setDisplacement(const Eigen::Vector3i& index, const Eigen::Vector3d& displacement);
		const Eigen::Vector3d& displacement(const Eigen::Vector3i& index) const;

		/// The displacement at a point in image coordinates (millimetres about the image centre).
		Eigen::Vector3d displacementAt(const Eigen::Vector3d& imagePoint) const;
		/// The displacement and its derivative along the image axes.
		Eigen::Vector3d displacementAt(const Eigen::Vector3d& imagePoint, Eigen::Matrix3d* jacobian) const;

		Eigen::Vector3d sourceOf(const Eigen::Vector3d& p) const override;
		/// Newton's method on p + u(p) = q in image coordinates; exact to well below a micrometre while the
		/// deformation does not fold space over itself (|∂u/∂p| < 1).
		Eigen::Vector3d mapPoint(const Eigen::Vector3d& p) const override;
		void sourceRow(const Eigen::Vector3d& start, const Eigen::Vector3d& step, int n, const Eigen::Matrix4d& into,
		               Eigen::Vector3d* out) const override;

		const Eigen::Matrix4d& worldToImage() const { return m_worldToImage; }
		const Eigen::Vector3d& extent() const { return m_extent; }

	private:
		size_t offsetOf(int ix, int iy, int iz) const;
		Eigen::Vector3d lattice(const Eigen::Vector3d& imagePoint) const;

		Eigen::Vector3d m_extent;
		Eigen::Matrix4d m_worldToImage;
		Eigen::Matrix4d m_imageToWorld;
		Eigen::Vector3i m_subdivisions = Eigen::Vector3i::Ones();
		std::vector<Eigen::Vector3d> m_displacements;
	};
} // namespace Quorvane
