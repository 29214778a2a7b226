#pragma once

#include "host/imaging/Data.h"
#include "host/imaging/GpuImage.h"
#include "host/imaging/MemImage.h"

#include <Eigen/Core>

#include <memory>
#include <mutex>

namespace Quorvane
{
	class Deformation;
	class Mask;

	/// One image with its placement in the world. Its pixels live in CPU memory, in a GPU copy, or in both;
	/// two flags say which copy is the newest, and reading the other copy first brings it up to date. CPU
	/// memory is always obtainable (mem() downloads when the GPU copy is newer); a GPU copy needs the GL layer.
	///
	/// Writers mark what they changed: setDirtyMem() after writing CPU pixels, setDirtyGl() after rendering
	/// into the GPU copy. Taking the CPU pixels for writing (non-const mem(), sharedMem()) already counts as a
	/// change, so a GPU copy is never read stale after a CPU writer forgot to say so.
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
		/// An image that lives on the GPU only (its CPU memory is made when first asked for).
		explicit SharedImage(std::shared_ptr<GpuImage> gl);
		/// A zero-filled image of the descriptor (or one to be written whole, with Fill::Uninitialized).
		explicit SharedImage(const ImageDescriptor& d, MemImage::Fill fill = MemImage::Fill::Zeros);
		SharedImage(SharedImage&& other) noexcept;
		SharedImage(const SharedImage&) = delete;
		SharedImage& operator=(const SharedImage&) = delete;

		const ImageDescriptor& descriptor() const;
		ImageDescriptorWorld descriptorWorld() const { return {descriptor(), matrixToWorld()}; }
		/// Changes spacing or intensity mapping; the buffer layout must stay the same.
		void setDescriptor(const ImageDescriptor& d);
		void setSpacing(const Eigen::Vector3d& spacing, bool isMetric = true);

		/// The CPU pixels, brought up to date first. The non-const form marks them as changed.
		MemImage* mem();
		const MemImage* mem() const;
		/// Like the non-const mem().
		std::shared_ptr<MemImage> sharedMem() const;
		/// Replaces the pixel buffer; a GPU copy is dropped.
		void setMem(std::shared_ptr<MemImage> mem);
		/// Replaces the pixels by a GPU copy, which is the only storage from now on (CPU memory is made when asked for).
		void setGl(std::shared_ptr<GpuImage> gl);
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
		/// Keeps only the storage at the given locations, bringing it up to date first.
		void makeExclusive(int locations);
		/// Marks the CPU pixels as the newest copy after writing them.
		void setDirtyMem();
		/// Marks the GPU copy as the newest after rendering into it.
		void setDirtyGl();
		uint64_t memVersion() const { return m_memVersion; }

		/// Whether a GPU copy exists (current or not).
		bool hasGl() const { return m_gl != nullptr; }
		/// Whether CPU memory exists (current or not).
		bool hasMem() const { return m_mem != nullptr; }
		/// Whether the newest pixels are in the GPU copy only.
		bool isGlNewer() const;
		/// The GPU copy, made (through the GL layer's factory) and brought up to date first.
		/// std::runtime_error when no GPU copy can be made.
		GpuImage* gl();
		std::shared_ptr<GpuImage> sharedGl();
		/// The GPU copy for a writer that replaces every texel: made when missing, never uploaded.
		/// The writer marks it with setDirtyGl() afterwards.
		GpuImage* glForOverwrite();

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

		/// The pixels that count (null: all of them); masks are immutable and may be shared.
		const std::shared_ptr<Mask>& mask() const { return m_mask; }
		void setMask(std::shared_ptr<Mask> mask) { m_mask = std::move(mask); }
		/// The deformation the image is shown through (null: none); baking writes it into the pixels.
		const std::shared_ptr<Deformation>& deformation() const { return m_deformation; }
		void setDeformation(std::shared_ptr<Deformation> deformation) { m_deformation = std::move(deformation); }

		/// Whether another object holds its pixels or its deformation too, so that a change through one would show
		/// through the other (the mask, which never changes, does not count).
		bool sharesState() const;

		/// A copy with its own pixels (both flags copy the pixels) and its own deformation; the mask is shared.
		/// Pixels that are newest on the GPU are copied there, without a trip through CPU memory.
		std::unique_ptr<SharedImage> clone(int flags = CloneDeep) const;

	private:
		enum class Newest
		{
			Both,
			Mem,
			Gl
		};
		/// Brings the CPU copy up to date (making it when missing); call with m_sync held.
		void syncMemLocked() const;
		void syncGlLocked();

		mutable std::mutex m_sync;
		mutable std::shared_ptr<MemImage> m_mem;
		std::shared_ptr<GpuImage> m_gl;
		mutable Newest m_newest = Newest::Mem;
		Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
		Data::Modality m_modality = Data::NA;
		uint64_t m_memVersion = 0;
		std::shared_ptr<Mask> m_mask;
		std::shared_ptr<Deformation> m_deformation;
	};
} // namespace Quorvane
