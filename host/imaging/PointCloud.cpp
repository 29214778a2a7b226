/*
 * Keeps a point list in step with its optional normals, colours and labels, and maps the points to
 * world space. The setters of the optional lists share one length check against the current
 * points, so the points have to be set first. The bounds are built from the mapped points.
 */
#include "host/imaging/PointCloud.h"

#include <Eigen/Geometry>

#include <stdexcept>
#include <string>

namespace Quorvane
{
	PointCloud::PointCloud(std::vector<Eigen::Vector3d> points, int width, int height, const std::string& name)
	    : m_width(width)
	    , m_height(height)
	{
		m_data.points = std::move(points);
		setName(name);
	}

	PointCloud::PointCloud(int width, int height, const std::string& name)
	    : PointCloud(std::vector<Eigen::Vector3d>{}, width, height, name)
	{
	}

	template <typename V> void PointCloud::checkLength(const std::vector<V>& v, const char* what) const
	{
		if (!v.empty() && v.size() != m_data.points.size())
			throw std::invalid_argument(std::string("PointCloud: number of ") + what + " (" + std::to_string(v.size()) +
			                            ") differs from the number of points (" + std::to_string(m_data.points.size()) + ")");
	}

	void PointCloud::setPoints(std::vector<Eigen::Vector3d> points)
	{
		// Taken before the move, after which the parameter no longer tells the length.
		const size_t n = points.size();
		m_data.points = std::move(points);
		// Only the length decides: 3 points replaced by 3 others keep their old normals, replaced
		// by 4 they lose them.
		if (m_data.normals.size() != n)
			m_data.normals.clear();
		if (m_data.colors.size() != n)
			m_data.colors.clear();
		if (m_data.labels.size() != n)
			m_data.labels.clear();
	}

	void PointCloud::addPoint(const Eigen::Vector3d& p)
	{
		m_data.points.push_back(p);
		// Keep the optional lists in step with the points.
		if (!m_data.normals.empty())
			m_data.normals.emplace_back(Eigen::Vector3d::Zero());
		// A list that is absent stays empty, since a single entry would make it count as present;
		// a list in use gets a filler, here (1, 1, 1).
		if (!m_data.colors.empty())
			m_data.colors.emplace_back(Eigen::Vector3d::Ones());
		if (!m_data.labels.empty())
			m_data.labels.push_back(0);
	}

	void PointCloud::setNormals(std::vector<Eigen::Vector3d> normals)
	{
		// Checked before the move, so a throw leaves the previous normals in place.
		checkLength(normals, "normals");
		m_data.normals = std::move(normals);
	}

	void PointCloud::setColors(std::vector<Eigen::Vector3d> colors)
	{
		checkLength(colors, "colors");
		m_data.colors = std::move(colors);
	}

	void PointCloud::setLabels(std::vector<int> labels)
	{
		checkLength(labels, "labels");
		m_data.labels = std::move(labels);
	}

	PointCloud::PointData PointCloud::takeData()
	{
		PointData out = std::move(m_data);
		// Sets the empty state outright instead of relying on what the move leaves behind.
		m_data = PointData();
		return out;
	}

	std::vector<Eigen::Vector3d> PointCloud::worldPoints() const
	{
		const Eigen::Matrix4d m = matrixToWorld();
		std::vector<Eigen::Vector3d> out;
		out.reserve(m_data.points.size());
		// homogeneous() appends a 1 so that the translation takes effect; the fourth component is
		// dropped without a division, which fits affine matrices.
		for (const auto& p : m_data.points)
			out.push_back((m * p.homogeneous()).head<3>());
		return out;
	}

	Geometry::AlignedBox PointCloud::bounds() const
	{
		// For a cloud without points this default box is returned as it is.
		Geometry::AlignedBox box;
		for (const auto& p : worldPoints())
			box.addPoint(p);
		return box;
	}
} // namespace Quorvane
