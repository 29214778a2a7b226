/*
 * Ends the wait for a point once: place() and cancel() both leave Placing, so the first to arrive
 * wins and later calls do nothing.
 */
#include "host/gui/PointBasedAnnotationManipulator.h"

#include "host/gui/GlPoint.h"

namespace Quorvane
{
	PointBasedAnnotationManipulator::PointBasedAnnotationManipulator(GlPoint& point)
	    : m_point(point)
	{
	}

	void PointBasedAnnotationManipulator::place(const Eigen::Vector3d& world)
	{
		if (m_mode != Placing)
			return;
		m_point.setPosition(world);
		// Set before the signal, so a slot that calls place() or cancel() again is ignored.
		m_mode = Idle;
		signalPlaced.emitSignal(world);
	}

	void PointBasedAnnotationManipulator::cancel()
	{
		if (m_mode != Placing)
			return;
		m_mode = Idle;
		signalCanceled.emitSignal();
	}
} // namespace Quorvane
