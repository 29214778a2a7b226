#pragma once

#include <Eigen/Core>

#include <memory>

namespace Quorvane
{
	/// A non-linear change of where an image's content lies, attached to an image. At every world point the
	/// deformed image shows the content that the undeformed image holds at `sourceOf` of that point; baking
	/// writes this into the pixels. `mapPoint` goes the other way: where content (an annotation) at a point
	/// of the undeformed image lies after the deformation.
	class Deformation
	{
	public:
		virtual ~Deformation();
		virtual std::unique_ptr<Deformation> clone() const = 0;

		/// The world point whose content appears at the world point `p`.
		virtual Eigen::Vector3d sourceOf(const Eigen::Vector3d& p) const = 0;
		/// The world point where the content of the world point `p` appears; the inverse of sourceOf.
		virtual Eigen::Vector3d mapPoint(const Eigen::Vector3d& p) const = 0;
		/// sourceOf for the n points start + k·step, k = 0 … n − 1 (rows of a grid, for baking), each result mapped
		/// by the affine `into` (for instance into the pixel coordinates of the image read).
		virtual void sourceRow(const Eigen::Vector3d& start, const Eigen::Vector3d& step, int n, const Eigen::Matrix4d& into,
		                       Eigen::Vector3d* out) const;
	};
} // namespace Quorvane
