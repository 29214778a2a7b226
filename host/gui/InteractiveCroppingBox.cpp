/*
 * Clamps crop amounts on construction and on every change, then derives the remaining box from
 * them. Listeners are signalled after the new amounts are stored, even when they equal the old
 * ones.
 */
#include "host/gui/InteractiveCroppingBox.h"

#include <algorithm>

namespace Quorvane
{
	namespace
	{
		/// Amounts of at least 0 that leave a pixel of every axis.
		InteractiveCroppingBox::Offsets fitted(const Eigen::Vector3i& size, Eigen::Vector3i lower, Eigen::Vector3i upper)
		{
			for (int a = 0; a < 3; ++a)
			{
				// The lower side is settled first and limits the upper: size 10 with amounts 12
				// and 5 gives 9 and 0. The inner max keeps the clamp bounds valid for an empty
				// axis.
				lower[a] = std::clamp(lower[a], 0, std::max(size[a] - 1, 0));
				upper[a] = std::clamp(upper[a], 0, std::max(size[a] - 1 - lower[a], 0));
			}
			return {lower, upper};
		}
	} // namespace

	InteractiveCroppingBox::InteractiveCroppingBox(const Eigen::Vector3i& imageSize, const Eigen::Vector3i& lower,
	                                               const Eigen::Vector3i& upper)
	    : m_imageSize(imageSize)
	    , m_offsets(fitted(imageSize, lower, upper))
	{
	}

	void InteractiveCroppingBox::setCropOffsets(const Eigen::Vector3i& lower, const Eigen::Vector3i& upper)
	{
		m_offsets = fitted(m_imageSize, lower, upper);
		signalChanged.emitSignal();
	}

	std::pair<Eigen::Vector3i, Eigen::Vector3d> InteractiveCroppingBox::cropBox(const Offsets& offsets, const Eigen::Vector3i& imageSize)
	{
		const Eigen::Vector3i size = (imageSize - offsets.first - offsets.second).cwiseMax(Eigen::Vector3i::Ones());
		// Pixel centres lie at whole coordinates, hence the minus one: 10 pixels cut by 2 and 3
		// leave pixels 2 to 6, size 5, centre 4.
		const Eigen::Vector3d centre = offsets.first.cast<double>() + (size.cast<double>() - Eigen::Vector3d::Ones()) / 2.0;
		return {size, centre};
	}
} // namespace Quorvane
