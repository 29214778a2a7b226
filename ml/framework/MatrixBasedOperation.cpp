/*
 * Applies an operation matrix to the world-to-image matrices of an item and moves keypoints and
 * boxes to match. The old matrices are collected before the base processing starts, because the
 * images' own are overwritten during it. Images, points and boxes all derive their change from
 * newImageMatrix, so they stay aligned whatever order the fields are handled in.
 */
#include "ml/framework/MatrixBasedOperation.h"

#include "host/imaging/GridComparison.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/data/BoundingBoxSet.h"
#include "ml/data/KeypointSet.h"
#include "ml/elements/ImageElement.h"

#include <Eigen/LU>

#include <algorithm>

namespace Quorvane::ML
{
	namespace
	{
		Eigen::Vector3d transformPoint(const Eigen::Matrix4d& t, const Eigen::Vector3d& p)
		{
			return t.topLeftCorner<3, 3>() * p + t.topRightCorner<3, 1>();
		}
	} // namespace

	MatrixBasedOperation::MatrixBasedOperation(std::string name)
	    : Operation(std::move(name), ProcessingPolicy::Everything)
	{
	}

	void MatrixBasedOperation::process(DataItem& item)
	{
		collectMatrices(item);
		try
		{
			Operation::process(item);
		}
		catch (...)
		{
			m_matrices.clear();
			m_dimensions.clear();
			throw;
		}
		m_matrices.clear();
		m_dimensions.clear();
	}

	void MatrixBasedOperation::collectMatrices(const DataItem& item)
	{
		m_matrices.clear();
		m_dimensions.clear();
		// The grids of the collected matrices: placements are compared within a fraction of their spacing.
		std::vector<ImageDescriptor> grids;
		for (const auto& [name, element] : item.elements())
		{
			const auto* image = dynamic_cast<const ImageElement*>(element.get());
			if (!image)
				continue;
			const std::shared_ptr<SharedImageSet> set = image->sis();
			if (!set)
				continue;
			if (const auto* tracked = dynamic_cast<const TrackedSharedImageSet*>(set.get());
			    tracked && !tracked->hasOneToOneMatrixMapping())
				throwOperationError("Cannot set matrices individually to this image set (the input set does not have a one-to-one "
				                    "image/matrix mapping - please check your data or execute the operation "
				                    "EnsureOneToOneMatrixMappingOperation before.");
			const size_t frames = static_cast<size_t>(set->size());
			const bool first = m_matrices.empty();
			for (size_t i = 0; i < frames; ++i)
			{
				const Eigen::Matrix4d matrix = set->matrix(static_cast<int>(i));
				const ImageDescriptor& grid = set->get(static_cast<int>(i))->descriptor();
				if (first || i >= m_matrices.size())
				{
					// A later element with more frames than those seen so far: its extra frames have nothing to be
					// compared with, so their own matrices become the reference.
					m_matrices.push_back(matrix);
					// The three lists grow together, so index i means the same frame in each.
					m_dimensions.push_back(grid.dimension());
					grids.push_back(grid);
					continue;
				}
				if (!Grids::samePlacement(matrix, grid, m_matrices[i], grids[i]))
					warnOperationUnexpectedBehaviour("The images in the current DataItem have different matrices, which is not well "
					                                 "supported yet by operations changing the matrices.");
			}
		}
	}

	Eigen::Matrix4d MatrixBasedOperation::newImageMatrix(int index, const Eigen::Matrix4d& opMatrix, bool relative) const
	{
		// Without a collected matrix, as for an item with points only, the operation matrix is
		// returned whole, translation included, for relative too.
		if (index < 0 || static_cast<size_t>(index) >= m_matrices.size())
			return opMatrix;
		const Eigen::Matrix4d& a = m_matrices[static_cast<size_t>(index)];
		Eigen::Matrix4d n = a * opMatrix;
		if (keepSameCenter())
		{
			const Eigen::Matrix4d aInverse = a.inverse();
			// Chooses the translation so that the world point at image coordinate 0 stays there.
			// In one dimension, scale 2 with shift 10 puts that point at -5; an operation scale of
			// 3 gives scale 6 and shift 6 * 0.5 * 10 = 30, and 6 * -5 + 30 is again 0.
			n.topRightCorner<3, 1>() = n.topLeftCorner<3, 3>() * aInverse.topLeftCorner<3, 3>() * a.topRightCorner<3, 1>();
		}
		return relative ? Eigen::Matrix4d(a.inverse() * n) : n;
	}

	// newImageMatrix multiplies from the right, so A times this result is G times A: the grid
	// operation after the world-to-image step. If A turns by 90 degrees about z, a flip of the
	// image's x axis comes out as a flip of world y.
	Eigen::Matrix4d MatrixBasedOperation::gridOperationInWorld(int index, const Eigen::Matrix3d& gridOperation) const
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		if (index < 0 || static_cast<size_t>(index) >= m_matrices.size())
		{
			m.topLeftCorner<3, 3>() = gridOperation;
			return m;
		}
		// World to image is x_i = A·x_w + t: the grid operation G on x_i is A⁻¹·G·A on the world axes.
		const Eigen::Matrix3d a = m_matrices[static_cast<size_t>(index)].topLeftCorner<3, 3>();
		m.topLeftCorner<3, 3>() = a.inverse() * gridOperation * a;
		return m;
	}

	void MatrixBasedOperation::setNewImageMatrices(SharedImageSet& images) const
	{
		// Each matrix is derived from the collected one, not the set's current one, so a repeated
		// call does not apply the operation twice.
		for (int i = 0; i < images.size(); ++i)
			images.setMatrix(newImageMatrix(i, opMatrix(i), false), i);
	}

	std::shared_ptr<KeypointSet> MatrixBasedOperation::processPoints(std::shared_ptr<KeypointSet> points) const
	{
		if (!points)
			return nullptr;
		for (size_t frame = 0; frame < points->points.size(); ++frame)
		{
			const int i = static_cast<int>(frame);
			// Inverted because a point must keep its image coordinate. With an old matrix of scale
			// 2 and shift 10 and a new one of scale 6 and shift 30, the point -2 has image
			// coordinate 6 and moves to -4, as 6 * -4 + 30 = 6.
			const Eigen::Matrix4d t = newImageMatrix(i, opMatrix(i), true).inverse();
			for (auto& channel : points->points[frame])
				for (auto& p : channel)
					p = transformPoint(t, p);
		}
		return points;
	}

	std::shared_ptr<BoundingBoxSet> MatrixBasedOperation::processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const
	{
		if (!boxes)
			return nullptr;
		for (size_t frame = 0; frame < boxes->boxes.size(); ++frame)
		{
			const int i = static_cast<int>(frame);
			// The same matrix as for points, so a box and the keypoints in it move together.
			const Eigen::Matrix4d t = newImageMatrix(i, opMatrix(i), true).inverse();
			for (auto& channel : boxes->boxes[frame])
				for (Box& box : channel)
					box = mapBox(box, [&t](const Eigen::Vector3d& p) { return transformPoint(t, p); });
		}
		return boxes;
	}
} // namespace Quorvane::ML
