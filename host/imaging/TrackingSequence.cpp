/*
 * Stores matrices with times held for all entries or none, and looks them up by index or nearest
 * time.
 */
#include "host/imaging/TrackingSequence.h"

#include <algorithm>
#include <cmath>

namespace Quorvane
{
	void TrackingSequence::add(const Eigen::Matrix4d& matrix)
	{
		m_matrices.push_back(matrix);
		m_timestamps.clear();
	}

	void TrackingSequence::add(const Eigen::Matrix4d& matrix, double timestamp)
	{
		// After an untimed add the sizes differ (0 against 1 or more), so later times are dropped
		// rather than paired with the wrong matrix.
		if (m_timestamps.size() == m_matrices.size())
			m_timestamps.push_back(timestamp);
		m_matrices.push_back(matrix);
	}

	Eigen::Matrix4d TrackingSequence::matrix(int i) const
	{
		if (m_matrices.empty())
			return Eigen::Matrix4d::Identity();
		return m_matrices[size_t(std::clamp(i, 0, size() - 1))];
	}

	void TrackingSequence::setMatrix(int i, const Eigen::Matrix4d& matrix)
	{
		if (i >= 0 && i < size())
			m_matrices[size_t(i)] = matrix;
	}

	double TrackingSequence::timestamp(int i) const
	{
		return hasTimestamps() && i >= 0 && i < size() ? m_timestamps[size_t(i)] : 0.0;
	}

	Eigen::Matrix4d TrackingSequence::matrixAt(double time) const
	{
		if (!hasTimestamps())
			return matrix(static_cast<int>(std::lround(time)));
		size_t best = 0;
		// The scan needs no sorted times; a tie keeps the earlier entry: times 0 and 10 asked for
		// 5 give entry 0.
		for (size_t i = 1; i < m_timestamps.size(); ++i)
			if (std::abs(m_timestamps[i] - time) < std::abs(m_timestamps[best] - time))
				best = i;
		return m_matrices[best];
	}
} // namespace Quorvane
