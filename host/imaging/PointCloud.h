#pragma once

#include "host/imaging/Data.h"

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Quorvane
{
	/// A set of 3-D points in data coordinates, with optional per-point normals, colours and labels.
	/// Optional lists are either empty or as long as the point list.
	class PointCloud : public Data
	{
	public:
		/// Everything a cloud holds per point.
		struct PointData
		{
			std::vector<Eigen::Vector3d> points;
			std::vector<Eigen::Vector3d> normals;
			std::vector<Eigen::Vector3d> colors;
			std::vector<int> labels;
		};

		/// width and height describe an organised cloud (a grid of points, width · height of them);
		/// 0 and 0 make an unorganised cloud.
		explicit PointCloud(std::vector<Eigen::Vector3d> points = {}, int width = 0, int height = 0, const std::string& name = "");
		PointCloud(int width, int height, const std::string& name);

		Kind kind() const override { return POINTSET; }
		std::string describe() const override { return "PointCloud"; }
		int size() const override { return static_cast<int>(m_data.points.size()); }
		bool empty() const { return m_data.points.empty(); }

		int width() const { return m_width; }
		int height() const { return m_height; }
		bool isOrganized() const { return m_width > 0 && m_height > 0; }

		const std::vector<Eigen::Vector3d>& points() const { return m_data.points; }
		/// Replaces the points; optional lists that no longer fit are dropped.
		void setPoints(std::vector<Eigen::Vector3d> points);
		void addPoint(const Eigen::Vector3d& p);

		const std::vector<Eigen::Vector3d>& normals() const { return m_data.normals; }
		const std::vector<Eigen::Vector3d>& colors() const { return m_data.colors; }
		const std::vector<int>& labels() const { return m_data.labels; }
		bool hasNormals() const { return !m_data.normals.empty(); }
		bool hasColors() const { return !m_data.colors.empty(); }
		bool hasLabels() const { return !m_data.labels.empty(); }
		/// Each takes an empty list (none) or one entry per point; throws std::invalid_argument otherwise.
		void setNormals(std::vector<Eigen::Vector3d> normals);
		void setColors(std::vector<Eigen::Vector3d> colors);
		void setLabels(std::vector<int> labels);

		/// Moves every point list out; the cloud is left empty.
		PointData takeData();

		/// Points mapped by matrixToWorld().
		std::vector<Eigen::Vector3d> worldPoints() const;
		Geometry::AlignedBox bounds() const override;

	private:
		template <typename V> void checkLength(const std::vector<V>& v, const char* what) const;

		PointData m_data;
		int m_width = 0;
		int m_height = 0;
	};
} // namespace Quorvane
