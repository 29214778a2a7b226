/*
 * Chooses the colour of each point from the material mode, falling back to the uniform colour when
 * the cloud lacks the needed data or the index is out of range.
 */
#include "host/gui/GlPointCloud.h"

#include "host/gui/UniqueColors.h"
#include "host/imaging/PointCloud.h"

namespace Quorvane
{
	GlPointCloud::GlPointCloud(PointCloud* cloud, bool planar)
	    : m_cloud(cloud)
	    , m_planar(planar)
	{
	}

	Eigen::Vector4f GlPointCloud::labelColor(int label)
	{
		static const std::vector<Eigen::Vector3d> palette = Math::generateUniqueColors(255, true);
		const int n = static_cast<int>(palette.size());
		// The second modulo keeps negative labels in range: with 255 colours, -1 gives -1, then
		// 254, while 255 wraps to 0.
		const Eigen::Vector3d& c = palette[static_cast<size_t>(((label % n) + n) % n)];
		return {static_cast<float>(c.x()), static_cast<float>(c.y()), static_cast<float>(c.z()), 1.0f};
	}

	Eigen::Vector4f GlPointCloud::pointColor(int i) const
	{
		if (!m_cloud || i < 0 || i >= m_cloud->size())
			return m_color;
		const size_t k = static_cast<size_t>(i);
		switch (m_materialMode)
		{
		case PointColors:
			if (m_cloud->hasColors())
			{
				const Eigen::Vector3d& c = m_cloud->colors()[k];
				return {static_cast<float>(c.x()), static_cast<float>(c.y()), static_cast<float>(c.z()), m_color.w()};
			}
			break;
		case NormalColors:
			if (m_cloud->hasNormals())
			{
				// Opposite normals get the same colour; (0,0,-1) becomes pure blue.
				const Eigen::Vector3d n = m_cloud->normals()[k].cwiseAbs();
				return {static_cast<float>(n.x()), static_cast<float>(n.y()), static_cast<float>(n.z()), m_color.w()};
			}
			break;
		case LabelColors:
			// Label colours are opaque, whereas the other modes keep the alpha of m_color.
			if (m_cloud->hasLabels())
				return labelColor(m_cloud->labels()[k]);
			break;
		default:
			break;
		}
		return m_color;
	}
} // namespace Quorvane
