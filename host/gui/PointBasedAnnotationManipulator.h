#pragma once

#include "host/core/Signal.h"

#include <Eigen/Core>

namespace Quorvane
{
	class GlPoint;

	/// Lets the user place a point: it waits (interaction mode Placing) until a click in a view places the point
	/// (place(), then signalPlaced) or the user gives up (cancel(), then signalCanceled). Nothing blocks while it
	/// waits; whoever needs the point listens to the signals. The point must outlive the manipulator.
	class PointBasedAnnotationManipulator
	{
	public:
		enum InteractionMode : int
		{
			Idle = 0,
			Placing = 1
		};

		explicit PointBasedAnnotationManipulator(GlPoint& point);

		GlPoint& point() const { return m_point; }
		int interactionMode() const { return m_mode; }

		/// A click at the world position: the point is placed there. Ignored unless it is waiting.
		void place(const Eigen::Vector3d& world);
		/// Stops waiting without a point. Ignored unless it is waiting.
		void cancel();

		Signal<const Eigen::Vector3d&> signalPlaced;
		Signal<> signalCanceled;

	private:
		GlPoint& m_point;
		int m_mode = Placing;
	};
} // namespace Quorvane
