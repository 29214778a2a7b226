#pragma once

#include "host/imaging/Data.h"
#include "host/imaging/MemImage.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane
{
	/// One image with its placement in the world. CPU memory is always obtainable; a GPU copy may
	/// exist alongside it once a GL backend is present (none in this build: hasGl() is false).
	class SharedImage
	{
	public:
		/// Flags of clone.
		enum CloneFlags : int
		{
			CloneDeep = 0,
			CloneIndependent = 4
		};

		explicit SharedImage(std::shared_ptr<MemImage> mem);
		explicit SharedImage(std::unique_ptr<MemImage> mem);
		/// A zero-filled image of the descriptor.
		explicit SharedImage(const ImageDescriptor& d);

		const ImageDescriptor& descriptor() const { return m_mem->descriptor(); }
		ImageDescriptorWorld descriptorWorld() const { return {descriptor(), matrixToWorld()}; }
		/// Changes spacing or intensity mapping; the buffer layout must stay the same.
		void setDescriptor(const ImageDescriptor& d) { m_mem->setDescriptor(d); }
		void setSpacing(const Eigen::Vector3d& spacing, bool isMetric = true);

		MemImage* mem() { return m_mem.get(); }
		const MemImage* mem() const { return m_mem.get(); }
		std::shared_ptr<MemImage> sharedMem() const { return m_mem; }
		/// Replaces the pixel buffer.
		void setMem(std::shared_ptr<MemImage> mem);
		/// Holds the given CPU image from now on, replacing every previous storage.
		void assign(std::shared_ptr<MemImage> mem) { setMem(std::move(mem)); }
		/// Replaces the pixel content with a copy of another image (its descriptor included).
		void update(const MemImage& mem) { setMem(mem.clone()); }

		/// Where pixel storage lives.
		enum Location : int
		{
			CpuMemory = 1,
			GpuMemory = 2
		};
		/// Keeps only the storage at the given locations; CPU memory is the only storage of this build.
		void makeExclusive(int locations) {}
		/// Marks the CPU pixels as the newest copy after writing them.
		void setDirtyMem() { ++m_memVersion; }
		uint64_t memVersion() const { return m_memVersion; }
		bool hasGl() const { return false; }

		/// World-to-image matrix (image coordinates: physical units, origin at the centre of the extent).
		const Eigen::Matrix4d& matrix() const { return m_matrix; }
		void setMatrix(const Eigen::Matrix4d& m) { m_matrix = m; }
		Eigen::Matrix4d matrixToWorld() const;
		void setMatrixToWorld(const Eigen::Matrix4d& m);
		/// Maps pixel indices (x, y, z, 1) to world coordinates.
		Eigen::Matrix4d pixelToWorldMatrix() const;
		Eigen::Vector3d pixelToWorld(const Eigen::Vector3d& pixel) const;
		Eigen::Vector3d worldToPixel(const Eigen::Vector3d& world) const;

		Data::Modality modality() const { return m_modality; }
		void setModality(Data::Modality m) { m_modality = m; }

		/// A copy with its own pixels (both flags copy the pixels).
		std::unique_ptr<SharedImage> clone(int flags = CloneDeep) const;

	private:
		std::shared_ptr<MemImage> m_mem;
		Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
		Data::Modality m_modality = Data::NA;
		uint64_t m_memVersion = 0;
	};
} // namespace Quorvane
