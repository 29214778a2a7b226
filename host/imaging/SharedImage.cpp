/*
 * Holds one image as a CPU buffer, a GPU copy or both, and transfers pixels when the copy asked
 * for is missing or older. m_newest steers this: the sync methods set it to Both after a transfer,
 * while the dirty marks and non-const mem() point it at one side. The sync methods expect m_sync
 * to be held already, as the mutex is not recursive. Except in a moved-from object at least one
 * buffer exists, and descriptor() and the sync methods rely on that.
 */
#include "host/imaging/SharedImage.h"

#include "host/imaging/Deformation.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <stdexcept>

namespace Quorvane
{
	SharedImage::SharedImage(std::shared_ptr<MemImage> mem)
	    : m_mem(std::move(mem))
	{
		// Tests the member, since the parameter has been moved from; the constructors that
		// delegate here get the same check.
		if (!m_mem)
			throw std::invalid_argument("SharedImage needs an image");
	}

	SharedImage::SharedImage(std::unique_ptr<MemImage> mem)
	    : SharedImage(std::shared_ptr<MemImage>(std::move(mem)))
	{
	}

	SharedImage::SharedImage(std::shared_ptr<GpuImage> gl)
	    : m_gl(std::move(gl))
	    , m_newest(Newest::Gl)
	{
		if (!m_gl)
			throw std::invalid_argument("SharedImage needs an image");
	}

	SharedImage::SharedImage(const ImageDescriptor& d, MemImage::Fill fill)
	    : SharedImage(MemImage::create(d, fill))
	{
	}

	// A mutex cannot be moved, so the new object has its own. The lock of other is not taken, so
	// no other thread may use it meanwhile; its buffers are null afterwards.
	SharedImage::SharedImage(SharedImage&& other) noexcept
	    : m_mem(std::move(other.m_mem))
	    , m_gl(std::move(other.m_gl))
	    , m_newest(other.m_newest)
	    , m_matrix(other.m_matrix)
	    , m_modality(other.m_modality)
	    , m_memVersion(other.m_memVersion)
	    , m_mask(std::move(other.m_mask))
	    , m_deformation(std::move(other.m_deformation))
	{
	}

	const ImageDescriptor& SharedImage::descriptor() const
	{
		// Takes no lock, which lets clone() call it while it holds m_sync.
		return m_mem ? m_mem->descriptor() : m_gl->descriptor();
	}

	void SharedImage::setDescriptor(const ImageDescriptor& d)
	{
		// Both copies get the descriptor, so the answer of descriptor() does not change when one
		// of them is dropped.
		std::lock_guard<std::mutex> lock(m_sync);
		if (m_mem)
			m_mem->setDescriptor(d);
		if (m_gl)
			m_gl->setDescriptor(d);
	}

	void SharedImage::setSpacing(const Eigen::Vector3d& spacing, bool isMetric)
	{
		ImageDescriptor d = descriptor();
		d.setSpacing(spacing, isMetric);
		setDescriptor(d);
	}

	void SharedImage::syncMemLocked() const
	{
		if (!m_mem)
		{
			m_mem = MemImage::create(m_gl->descriptor());
			m_gl->download(*m_mem);
			m_newest = Newest::Both;
		}
		else if (m_newest == Newest::Gl)
		{
			m_gl->download(*m_mem);
			m_newest = Newest::Both;
		}
	}

	void SharedImage::syncGlLocked()
	{
		if (!m_gl)
		{
			m_gl = GpuImage::create(m_mem->descriptor());
			m_gl->upload(*m_mem);
			m_newest = Newest::Both;
		}
		else if (m_newest == Newest::Mem)
		{
			m_gl->upload(*m_mem);
			m_newest = Newest::Both;
		}
	}

	MemImage* SharedImage::mem()
	{
		std::lock_guard<std::mutex> lock(m_sync);
		syncMemLocked();
		// The caller may write through the pointer, so an existing GPU copy counts as older from
		// here and the next gl() uploads again. That upload sets the state to Both, so writes
		// through the same pointer after it need setDirtyMem().
		if (m_gl)
			m_newest = Newest::Mem;
		return m_mem.get();
	}

	const MemImage* SharedImage::mem() const
	{
		std::lock_guard<std::mutex> lock(m_sync);
		syncMemLocked();
		return m_mem.get();
	}

	std::shared_ptr<MemImage> SharedImage::sharedMem() const
	{
		std::lock_guard<std::mutex> lock(m_sync);
		syncMemLocked();
		// Possible in a const method because m_newest is mutable; the pointer handed out allows
		// writing, as with the non-const mem().
		if (m_gl)
			m_newest = Newest::Mem;
		return m_mem;
	}

	void SharedImage::setMem(std::shared_ptr<MemImage> mem)
	{
		if (!mem)
			throw std::invalid_argument("SharedImage needs an image");
		{
			// The inner block releases the lock before setDirtyMem(), which locks the same mutex
			// and would otherwise block forever.
			std::lock_guard<std::mutex> lock(m_sync);
			m_mem = std::move(mem);
			m_gl.reset();
			m_newest = Newest::Mem;
		}
		setDirtyMem();
	}

	void SharedImage::setGl(std::shared_ptr<GpuImage> gl)
	{
		if (!gl)
			throw std::invalid_argument("SharedImage needs an image");
		std::lock_guard<std::mutex> lock(m_sync);
		m_gl = std::move(gl);
		m_mem.reset();
		m_newest = Newest::Gl;
	}

	void SharedImage::makeExclusive(int locations)
	{
		std::lock_guard<std::mutex> lock(m_sync);
		const bool keepMem = (locations & CpuMemory) != 0;
		const bool keepGl = (locations & GpuMemory) != 0;
		// Syncing comes before the reset, or pixels that are newest in the dropped copy would be
		// lost. With both flags or neither, nothing changes.
		if (keepMem && !keepGl && m_gl)
		{
			syncMemLocked();
			m_gl.reset();
			m_newest = Newest::Mem;
		}
		else if (keepGl && !keepMem && m_mem)
		{
			syncGlLocked();
			m_mem.reset();
			m_newest = Newest::Gl;
		}
	}

	void SharedImage::setDirtyMem()
	{
		std::lock_guard<std::mutex> lock(m_sync);
		// Counts up with or without a GPU copy; taking the pixels through mem() does not raise it.
		++m_memVersion;
		if (m_gl)
			m_newest = Newest::Mem;
	}

	void SharedImage::setDirtyGl()
	{
		std::lock_guard<std::mutex> lock(m_sync);
		// Without a GPU copy the mark would make the next mem() download from a null pointer.
		if (!m_gl)
			throw std::logic_error("SharedImage::setDirtyGl: the image has no GPU copy");
		m_newest = Newest::Gl;
	}

	bool SharedImage::isGlNewer() const
	{
		std::lock_guard<std::mutex> lock(m_sync);
		return m_gl && m_newest == Newest::Gl;
	}

	GpuImage* SharedImage::gl()
	{
		return sharedGl().get();
	}

	std::shared_ptr<GpuImage> SharedImage::sharedGl()
	{
		std::lock_guard<std::mutex> lock(m_sync);
		syncGlLocked();
		return m_gl;
	}

	GpuImage* SharedImage::glForOverwrite()
	{
		std::lock_guard<std::mutex> lock(m_sync);
		if (!m_gl)
		{
			// The new copy holds none of the image's pixels yet, so the CPU side stays the newest
			// until setDirtyGl(); a gl() call before that uploads over it.
			m_gl = GpuImage::create(m_mem->descriptor());
			m_newest = Newest::Mem;
		}
		return m_gl.get();
	}

	Eigen::Matrix4d SharedImage::matrixToWorld() const
	{
		return m_matrix.inverse();
	}

	void SharedImage::setMatrixToWorld(const Eigen::Matrix4d& m)
	{
		// The world-to-image direction is what is stored, so m has to be invertible.
		m_matrix = m.inverse();
	}

	Eigen::Matrix4d SharedImage::pixelToWorldMatrix() const
	{
		// Read from right to left: pixel indices to image units, then image units to world.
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

	bool SharedImage::sharesState() const
	{
		std::lock_guard<std::mutex> lock(m_sync);
		// A missing buffer has a use count of 0 and does not count. A pointer obtained from
		// sharedMem() or sharedGl() and still held does.
		return m_mem.use_count() > 1 || m_gl.use_count() > 1 || m_deformation.use_count() > 1;
	}

	std::unique_ptr<SharedImage> SharedImage::clone(int) const
	{
		std::unique_ptr<SharedImage> c;
		{
			std::lock_guard<std::mutex> lock(m_sync);
			if (m_gl && m_newest == Newest::Gl)
			{
				c = std::make_unique<SharedImage>(m_gl->clone());
				// The clone has only the GPU copy to describe it, whereas this image reports the
				// descriptor of its CPU copy when it has one.
				c->m_gl->setDescriptor(descriptor());
			}
			else
			{
				syncMemLocked();
				c = std::make_unique<SharedImage>(m_mem->clone());
			}
		}
		// The version counter is not carried over, so the clone starts again at 0.
		c->m_matrix = m_matrix;
		c->m_modality = m_modality;
		c->m_mask = m_mask;
		if (m_deformation)
			c->m_deformation = m_deformation->clone();
		return c;
	}
} // namespace Quorvane
