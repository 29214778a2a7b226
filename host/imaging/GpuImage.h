#pragma once

#include "host/imaging/ImageDescriptor.h"

#include <functional>
#include <memory>

namespace Quorvane
{
	class MemImage;

	/// A copy of an image's pixels in GPU memory. The imaging layer only moves pixels through this face; the
	/// GL layer implements it (GlImage) and installs the factory that makes new copies once it has a context.
	class GpuImage
	{
	public:
		virtual ~GpuImage();

		/// Pixel type, extents and channels of the texels (intensity mapping is the owning image's).
		virtual const ImageDescriptor& descriptor() const = 0;
		/// Takes over spacing and intensity mapping; the texel layout stays as it is.
		virtual void setDescriptor(const ImageDescriptor& d) = 0;
		/// Replaces every texel with the pixels of `mem`, which has this copy's layout.
		virtual void upload(const MemImage& mem) = 0;
		/// Writes every texel into `mem`, which has this copy's layout.
		virtual void download(MemImage& mem) const = 0;
		/// A new GPU copy holding the same texels.
		virtual std::shared_ptr<GpuImage> clone() const = 0;

		/// Makes an empty GPU copy of the descriptor's layout.
		using Factory = std::function<std::shared_ptr<GpuImage>(const ImageDescriptor&)>;
		/// Installs the factory (empty: none); returns the previous one.
		static Factory setFactory(Factory factory);
		static bool hasFactory();
		/// A new copy from the installed factory; std::runtime_error when there is none.
		static std::shared_ptr<GpuImage> create(const ImageDescriptor& d);
	};
} // namespace Quorvane
