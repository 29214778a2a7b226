#pragma once

#include "host/core/Signal.h"
#include "host/gui/GlObject.h"

#include <Eigen/Core>

#include <utility>

namespace Quorvane
{
	/// A box the user drags over an image to crop it: how many pixels it cuts off the image on the lower and
	/// the upper side of each axis. Every change tells signalChanged.
	class InteractiveCroppingBox : public GlObject
	{
	public:
		/// Pixels cut off below and above, per axis.
		using Offsets = std::pair<Eigen::Vector3i, Eigen::Vector3i>;

		/// A box over an image of `imageSize` pixels; negative amounts count as 0.
		InteractiveCroppingBox(const Eigen::Vector3i& imageSize, const Eigen::Vector3i& lower, const Eigen::Vector3i& upper);

		const Eigen::Vector3i& imageSize() const { return m_imageSize; }
		const Offsets& cropOffsets() const { return m_offsets; }
		/// What a drag does: new amounts, kept such that at least a pixel stays on every axis.
		void setCropOffsets(const Eigen::Vector3i& lower, const Eigen::Vector3i& upper);

		/// The pixel size of the box the offsets leave of an image of `imageSize` pixels (at least 1 per axis),
		/// and its centre in pixel coordinates.
		static std::pair<Eigen::Vector3i, Eigen::Vector3d> cropBox(const Offsets& offsets, const Eigen::Vector3i& imageSize);

		double lineWidth() const { return m_lineWidth; }
		void setLineWidth(double width) { m_lineWidth = width; }

		Signal<> signalChanged;

	private:
		Eigen::Vector3i m_imageSize;
		Offsets m_offsets;
		double m_lineWidth = 1.0;
	};
} // namespace Quorvane
