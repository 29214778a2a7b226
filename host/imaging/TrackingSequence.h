#pragma once

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Quorvane
{
	/// The world-to-image matrices of a tracked acquisition, each optionally with its time.
	class TrackingSequence
	{
	public:
		explicit TrackingSequence(std::string name = {})
		    : m_name(std::move(name))
		{
		}

		const std::string& name() const { return m_name; }
		int size() const { return static_cast<int>(m_matrices.size()); }
		bool empty() const { return m_matrices.empty(); }

		/// Appends a matrix; timestamps are kept only while every entry has one.
		void add(const Eigen::Matrix4d& matrix);
		void add(const Eigen::Matrix4d& matrix, double timestamp);

		/// Entry i (clamped to the entries held; identity when there are none).
		Eigen::Matrix4d matrix(int i) const;
		void setMatrix(int i, const Eigen::Matrix4d& matrix);
		bool hasTimestamps() const { return !m_matrices.empty() && m_timestamps.size() == m_matrices.size(); }
		double timestamp(int i) const;
		/// The entry nearest in time (by index when the sequence has no timestamps).
		Eigen::Matrix4d matrixAt(double time) const;

	private:
		std::string m_name;
		std::vector<Eigen::Matrix4d> m_matrices;
		std::vector<double> m_timestamps;
	};
} // namespace Quorvane
