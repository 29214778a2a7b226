/*
 * Orders slices by their projection on the normal, takes the mean gap as the spacing, and refuses
 * stacks that do not fit it. The checks run from coarse to fine: finite positions, coinciding
 * neighbours, each gap against the mean, then each slice against its ideal place. The caller's
 * positions stay untouched; the result refers to them by index.
 */
#include "host/imaging/io/detail/SliceStack.h"

#include <fmt/core.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace Quorvane::ImageIo
{
	namespace
	{
		/// The gaps between slices as a series has them, smallest first, those within `tolerance` of a smaller one
		/// counted with it: "2.5 and 5".
		std::string distinctGaps(std::vector<double> gaps, double tolerance)
		{
			std::sort(gaps.begin(), gaps.end());
			std::vector<double> distinct;
			// Each gap is compared with the last one kept, not with its neighbour: with a
			// tolerance of 0.03, gaps 2.5, 2.51 and 5 give "2.5 and 5".
			for (double gap : gaps)
				if (distinct.empty() || gap - distinct.back() > tolerance)
					distinct.push_back(gap);
			// A line, not a list of every slice of a jittered series.
			constexpr size_t shown = 8;
			const size_t listed = std::min(distinct.size(), shown);
			std::string text;
			for (size_t i = 0; i < listed; ++i)
			{
				// The closing " and " is kept for a complete list; a cut one ends in "and N more".
				if (i > 0)
					text += i + 1 == listed && listed == distinct.size() ? " and " : ", ";
				text += fmt::format("{:g}", distinct[i]);
			}
			if (listed < distinct.size())
				text += fmt::format(" and {} more", distinct.size() - listed);
			return text;
		}
	} // namespace

	double sliceStackTolerance(double spacing)
	{
		return std::max(1e-3, 1e-2 * std::abs(spacing));
	}

	SliceStack stackSlices(const std::vector<Eigen::Vector3d>& positions, const Eigen::Vector3d& normal, const std::string& noun,
	                       const std::vector<std::string>& names)
	{
		const size_t n = positions.size();
		SliceStack stack;
		stack.order.resize(n);
		std::iota(stack.order.begin(), stack.order.end(), size_t(0));
		std::vector<double> along(n);
		// Checked before the sort, because a NaN would break the strict ordering its comparison
		// needs.
		for (size_t i = 0; i < n; ++i)
			if (!std::isfinite(along[i] = positions[i].dot(normal)))
				throw std::invalid_argument("its slice positions lie beyond the range of finite coordinates");
		std::stable_sort(stack.order.begin(), stack.order.end(), [&](size_t a, size_t b) { return along[a] < along[b]; });
		if (n < 2)
			return stack;

		const size_t first = stack.order.front(), last = stack.order.back();
		const double total = along[last] - along[first];
		// Two finite ends can still be so far apart that their difference overflows.
		if (!std::isfinite(total))
			throw std::invalid_argument("its slice positions do not give a finite slice spacing");
		stack.spacing = total / double(n - 1);
		const double tolerance = sliceStackTolerance(stack.spacing);
		std::vector<double> gaps;
		for (size_t k = 1; k < n; ++k)
		{
			const size_t a = stack.order[k - 1], b = stack.order[k];
			gaps.push_back(along[b] - along[a]);
			if (gaps.back() <= 1e-6)
				throw std::invalid_argument(
				    fmt::format("its {}s {} and {} lie at the same position ({:g} mm along the normal of their plane)", noun,
				                names[std::min(a, b)], names[std::max(a, b)], along[b]));
		}
		// Positions 0, 2.5, 5 and 10 have a mean gap of 3.33 and a tolerance of 0.033, so the
		// first gap already fails.
		for (double gap : gaps)
			if (std::abs(gap - stack.spacing) > tolerance)
				throw std::invalid_argument(fmt::format("its slices are not evenly spaced (gaps of {} mm)", distinctGaps(gaps, tolerance)));

		// Each gap may be near the mean while the slices drift from their places (gaps that grow, a stack that leans): each
		// slice is set against where the stack it is read as puts it.
		size_t beside = first, offAlong = first;
		double besideBy = 0.0, alongBy = 0.0;
		for (size_t k = 0; k < n; ++k)
		{
			const size_t i = stack.order[k];
			// The offset from the ideal place catches what single gaps hide: fifty gaps of 0.995
			// followed by fifty of 1.005 each pass at a mean of 1, yet slice 50 lies at 49.75,
			// 0.25 off.
			const Eigen::Vector3d off = positions[i] - positions[first] - double(k) * stack.spacing * normal;
			// Splits the offset into its signed part along the normal and the length of the rest;
			// this holds only for a normal of unit length.
			const double a = off.dot(normal), b = (off - a * normal).norm();
			if (b > besideBy)
				besideBy = b, beside = i;
			if (std::abs(a) > alongBy)
				alongBy = std::abs(a), offAlong = i;
		}
		if (besideBy > tolerance)
			throw std::invalid_argument(
			    fmt::format("its slices are not stacked along their normal (a tilted acquisition), which is not supported: "
			                "its {0} {1} lies {2:g} mm beside the line along the normal through its {0} {3}, more than "
			                "{4:g} mm (a hundredth of the slice spacing)",
			                noun, names[beside], besideBy, names[first], tolerance));
		if (alongBy > tolerance)
			throw std::invalid_argument(fmt::format(
			    "its slices are not evenly spaced: their gaps of {0} mm add up, so that its {1} {2} lies {3:g} "
			    "mm from its place in the stack of {4:g} mm spacing from its {1} {5} to {6}, more than {7:g} mm "
			    "(a hundredth of the slice spacing)",
			    fmt::format("{:g} to {:g}", *std::min_element(gaps.begin(), gaps.end()), *std::max_element(gaps.begin(), gaps.end())), noun,
			    names[offAlong], alongBy, stack.spacing, names[first], names[last], tolerance));
		return stack;
	}
} // namespace Quorvane::ImageIo
