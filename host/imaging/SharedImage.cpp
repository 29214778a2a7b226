#include "host/imaging/SharedImage.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <stdexcept>

namespace Quorvane
{
	SharedImage::SharedImage(std::shared_ptr<MemImage> mem)
	    : m_mem(std::move(mem))
	{
		if (!m_mem)
			throw std::invalid_argument("SharedImage needs an image");
	}

	SharedImage::SharedImage(std::unique_ptr<MemImage> mem)
	    : SharedImage(std::shared_ptr<MemImage>(std::move(mem)))
	{
	}

	SharedImage::SharedImage(const ImageDescriptor& d)
	    : SharedImage(MemImage::create(d))
	{
	}

	void SharedImage::setSpacing(const Eigen::Vector3d& spacing, bool isMetric)
	{
		ImageDescriptor d = descriptor();
		d.setSpacing(spacing, isMetric);
		m_mem->setDescriptor(d);
	}

	void SharedImage::setMem(std::shared_ptr<MemImage> mem)
	{
		if (!mem)
			throw std::invalid_argument("SharedImage needs an image");
		m_mem = std::move(mem);
		setDirtyMem();
	}

	Eigen::Matrix4d SharedImage::matrixToWorld() const
	{
		return m_matrix.inverse();
	}

	void SharedImage::setMatrixToWorld(const Eigen::Matrix4d& m)
	{
		m_matrix = m.inverse();
	}

	Eigen::Matrix4d SharedImage::pixelToWorldMatrix() const
	{
		return matrixToWorld() * pixelToImageMatrix(descriptor());
	}

	Eigen::Vector3d SharedImage::pixelToWorld(const Eigen::Vector3d& p) const
	{
		return (pixelToWorldMatrix() * p.homogeneous()).head<3>();
	}

	Eigen::Vector3d SharedImage::worldToPixel(const Eigen::Vector3d& w) const
	{
		return (pixelToWorldMatrix().inverse() * w.homogeneous()).head<3>();
	}

	std::unique_ptr<SharedImage> SharedImage::clone(int) const
	{
		auto c = std::make_unique<SharedImage>(m_mem->clone());
		c->m_matrix = m_matrix;
		c->m_modality = m_modality;
		return c;
	}
} // namespace Quorvane
