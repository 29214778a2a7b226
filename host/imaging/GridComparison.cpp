/*
 * Compares the grids of two images and puts each difference into words. A single tolerance in
 * world units, taken from the smallest spacing, governs spacing, origin and axes alike: spacing
 * and direction errors are first multiplied by the grid's length, so that they count as a shift of
 * its far edge. The yes-or-no test is the list of differences being empty, so the two cannot
 * disagree. Placement can also be compared from bare world-to-image matrices, by carrying the
 * corners of both grids into the world.
 */
#include "host/imaging/GridComparison.h"

#include "host/imaging/ImageDescriptor.h"
#include "host/imaging/SharedImage.h"

#include <fmt/core.h>

#include <Eigen/LU>

#include <algorithm>

namespace Quorvane::Grids
{
	namespace
	{
		/// A hundredth of the smallest spacing of both grids.
		double toleranceOf(const ImageDescriptor& a, const ImageDescriptor& b)
		{
			const double smallest = std::min(a.spacing.cwiseAbs().minCoeff(), b.spacing.cwiseAbs().minCoeff());
			// Spacings of 0.8 and 1 give 0.008. The floor keeps the tolerance above zero when a
			// spacing is zero.
			return std::max(0.01 * smallest, 1e-12);
		}

		/// A number as a user reads it: six significant digits, no negative zero.
		std::string number(double v)
		{
			// Negative zero compares equal to 0.0, so it is replaced by plain zero and never
			// printed as "-0".
			return fmt::format("{:g}", v == 0.0 ? 0.0 : v);
		}

		std::string triple(const Eigen::Vector3d& v, const char* separator)
		{
			return number(v.x()) + separator + number(v.y()) + separator + number(v.z());
		}

		/// The unit vector along which index `axis` grows, in world coordinates.
		Eigen::Vector3d direction(const SharedImage& frame, int axis)
		{
			const Eigen::Vector3d column = frame.matrixToWorld().topLeftCorner<3, 3>().col(axis);
			const double length = column.norm();
			// A zero column has no direction and is returned as it is, which avoids a division by
			// zero.
			return length > 0.0 ? Eigen::Vector3d(column / length) : column;
		}

		/// The anatomical directions in which the indices grow ("RAS"), by the largest part of each axis in the
		/// host's world (x towards the left, y towards the back, z up).
		std::string axisLetters(const SharedImage& frame)
		{
			static const char* const towards[3] = {"RL", "AP", "IS"};
			std::string letters;
			for (int a = 0; a < 3; ++a)
			{
				const Eigen::Vector3d d = direction(frame, a);
				int largest = 0;
				d.cwiseAbs().maxCoeff(&largest);
				// The second letter of each pair stands for the positive world direction, so an
				// identity matrix reads "LPS" and a first column of (-1, 0, 0) starts with "R".
				letters += towards[largest][d[largest] > 0.0 ? 1 : 0];
			}
			return letters;
		}

		std::string axisVectors(const SharedImage& frame)
		{
			std::vector<std::string> axes;
			for (int a = 0; a < 3; ++a)
			{
				const Eigen::Vector3d d = direction(frame, a);
				axes.push_back(fmt::format("({:.4g}, {:.4g}, {:.4g})", d.x() == 0.0 ? 0.0 : d.x(), d.y() == 0.0 ? 0.0 : d.y(),
				                           d.z() == 0.0 ? 0.0 : d.z()));
			}
			return axes[0] + ", " + axes[1] + ", " + axes[2];
		}
	} // namespace

	std::vector<std::string> differences(const SharedImage& first, const SharedImage& second)
	{
		const ImageDescriptor &a = first.descriptor(), &b = second.descriptor();
		const double tolerance = toleranceOf(a, b);
		const Eigen::Vector3i dimsA = a.dimensions(), dimsB = b.dimensions();
		std::vector<std::string> out;
		if (dimsA != dimsB)
			out.push_back(
			    fmt::format("size {} x {} x {} against {} x {} x {}", dimsA.x(), dimsA.y(), dimsA.z(), dimsB.x(), dimsB.y(), dimsB.z()));

		// A spacing counts by how far it carries the far edge of the grid.
		const Eigen::Vector3d longest = dimsA.cwiseMax(dimsB).cast<double>();
		// With 1 mm spacing the tolerance is 0.01 mm: a deviation of 0.001 mm over 512 pixels
		// moves the far edge by 0.512 mm and is reported, over 4 pixels it is not.
		if (a.isMetric != b.isMetric || ((a.spacing - b.spacing).cwiseAbs().cwiseProduct(longest).array() > tolerance).any())
			out.push_back("spacing " + triple(a.spacing, " x ") + (a.isMetric ? " mm" : "") + " against " + triple(b.spacing, " x ") +
			              (b.isMetric ? " mm" : ""));

		const Eigen::Vector3d originA = first.pixelToWorld(Eigen::Vector3d::Zero()), originB = second.pixelToWorld(Eigen::Vector3d::Zero());
		if ((originA - originB).norm() > tolerance)
			out.push_back("origin (" + triple(originA, ", ") + ") against (" + triple(originB, ", ") + ")");

		// The longer physical length of the two grids per axis. Multiplied by the distance between
		// two unit directions it gives the drift at the far end: 0.001 over 200 mm is 0.2 mm.
		const Eigen::Vector3d extent =
		    a.spacing.cwiseAbs().cwiseProduct(dimsA.cast<double>()).cwiseMax(b.spacing.cwiseAbs().cwiseProduct(dimsB.cast<double>()));
		bool axesDiffer = false;
		for (int axis = 0; axis < 3; ++axis)
			axesDiffer = axesDiffer || (direction(first, axis) - direction(second, axis)).norm() * extent[axis] > tolerance;
		if (axesDiffer)
		{
			const std::string lettersA = axisLetters(first), lettersB = axisLetters(second);
			// Slightly tilted axes often keep the same letters, which would read as no difference,
			// so the vectors are shown instead.
			out.push_back(lettersA != lettersB ? "axes " + lettersA + " against " + lettersB
			                                   : "axes " + axisVectors(first) + " against " + axisVectors(second));
		}
		return out;
	}

	bool same(const SharedImage& first, const SharedImage& second)
	{
		return differences(first, second).empty();
	}

	bool samePlacement(const Eigen::Matrix4d& first, const ImageDescriptor& firstGrid, const Eigen::Matrix4d& second,
	                   const ImageDescriptor& secondGrid)
	{
		const Eigen::Matrix4d toWorldA = first.inverse(), toWorldB = second.inverse();
		const double tolerance = toleranceOf(firstGrid, secondGrid);
		// The difference of two affine maps is affine, so its length over a box is greatest at a
		// corner; eight corners therefore bound the whole grid. Sizes and spacings are not
		// compared with each other here.
		for (const ImageDescriptor* grid : {&firstGrid, &secondGrid})
		{
			const Eigen::Vector3d half = 0.5 * grid->spacing.cwiseProduct(grid->dimensions().cast<double>());
			for (int corner = 0; corner < 8; ++corner)
			{
				// Bits 0, 1 and 2 of the corner number choose the sign along x, y and z: corner 5
				// is (+x, -y, +z).
				Eigen::Vector4d p(corner & 1 ? half.x() : -half.x(), corner & 2 ? half.y() : -half.y(), corner & 4 ? half.z() : -half.z(),
				                  1.0);
				if ((toWorldA * p - toWorldB * p).head<3>().norm() > tolerance)
					return false;
			}
		}
		return true;
	}
} // namespace Quorvane::Grids
