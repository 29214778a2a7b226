#pragma once

#include "host/gui/GlObject.h"

#include <Eigen/Core>

namespace Quorvane
{
	class PointCloud;

	/// Draws the points of a point cloud (not owned; it must outlive this object).
	class GlPointCloud : public GlObject
	{
	public:
		/// How the points are coloured.
		enum MaterialMode : int
		{
			UniformColor = 0, ///< every point in color()
			PointColors = 1,  ///< the cloud's per-point colours
			NormalColors = 2, ///< the absolute normal as RGB
			LabelColors = 3   ///< one palette colour per label (channel)
		};

		/// planar marks a cloud whose points lie in one plane, drawn flat in slice views.
		explicit GlPointCloud(PointCloud* cloud, bool planar = false);

		PointCloud* pointCloud() const { return m_cloud; }
		bool isPlanar() const { return m_planar; }

		int materialMode() const { return m_materialMode; }
		void setMaterialMode(int mode) { m_materialMode = mode; }
		double pointSize() const { return m_pointSize; }
		void setPointSize(double size) { m_pointSize = size; }
		/// Colour of the uniform mode, and of points whose per-point information is missing.
		const Eigen::Vector4f& color() const { return m_color; }
		void setColor(const Eigen::Vector4f& color) { m_color = color; }
		/// Whether 2-D views show the points.
		bool showIn2D() const { return m_showIn2D; }
		void setShowIn2D(bool show) { m_showIn2D = show; }

		/// The colour point i is drawn in under the current material mode.
		Eigen::Vector4f pointColor(int i) const;
		/// The palette colour of a label in LabelColors mode (labels beyond the palette wrap around).
		static Eigen::Vector4f labelColor(int label);

	private:
		PointCloud* m_cloud;
		bool m_planar;
		int m_materialMode = UniformColor;
		double m_pointSize = 5.0;
		Eigen::Vector4f m_color{1.0f, 1.0f, 0.0f, 1.0f};
		bool m_showIn2D = true;
	};
} // namespace Quorvane
