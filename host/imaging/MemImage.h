#pragma once

#include "host/imaging/ImageDescriptor.h"

#include <cstdint>
#include <memory>

namespace Quorvane
{
	template <typename T> class TypedImage;

	/// Pixels in CPU memory: interleaved channels, x fastest, then y, then slices; 64-bit sizes and indices.
	class MemImage
	{
	public:
		virtual ~MemImage();
		MemImage(const MemImage&) = delete;
		MemImage& operator=(const MemImage&) = delete;

		/// What a new buffer holds.
		enum class Fill
		{
			Zeros,        ///< every value 0
			Uninitialized ///< anything; for buffers that are written whole before they are read
		};

		/// An image of the descriptor's type (half float is held as float), zero-filled unless asked otherwise.
		/// Throws std::invalid_argument for an invalid descriptor and std::bad_alloc when memory is short.
		static std::unique_ptr<MemImage> create(const ImageDescriptor& d, Fill fill = Fill::Zeros);
		/// An image whose buffer begins `roomBefore` bytes before its pixels (rounded up to a multiple of 64, so that
		/// the pixels stay aligned), not initialised: for a reader that inflates what precedes the pixels in its file
		/// together with them, straight into place.
		static std::unique_ptr<MemImage> createWithRoomBefore(const ImageDescriptor& d, size_t roomBefore);

		/// The bytes of the buffer before data() that are the image's to write (0 but for createWithRoomBefore).
		size_t roomBefore() const { return m_roomBefore; }

		const ImageDescriptor& descriptor() const { return m_desc; }
		/// Changes intensity mapping or spacing; the buffer layout must stay the same.
		void setDescriptor(const ImageDescriptor& d);

		void* data() { return m_data; }
		const void* data() const { return m_data; }
		uint64_t byteSize() const { return m_desc.byteSize(); }
		uint64_t numberOfElements() const { return m_desc.numberOfElements(); }

		std::unique_ptr<MemImage> clone() const;
		void zeros();

		/// The buffer of `image`, no pixel copied, under a descriptor of the same layout whose pixel type has the size of
		/// the image's: for a caller that has rewritten the pixels as values of the new type. Throws
		/// std::invalid_argument for a descriptor of another layout or element size.
		static std::unique_ptr<MemImage> retyped(std::unique_ptr<MemImage> image, const ImageDescriptor& d);

		/// The typed view, or null when T is not the stored type.
		template <typename T> TypedImage<T>* typed()
		{
			return storagePixelType(m_desc.pixelType) == PixelTypeOf<T>::value ? static_cast<TypedImage<T>*>(this) : nullptr;
		}
		template <typename T> const TypedImage<T>* typed() const
		{
			return storagePixelType(m_desc.pixelType) == PixelTypeOf<T>::value ? static_cast<const TypedImage<T>*>(this) : nullptr;
		}

	protected:
		explicit MemImage(const ImageDescriptor& d, Fill fill = Fill::Zeros, size_t roomBefore = 0);
		/// Takes over the buffer of `from`, which is left without one.
		struct Adopt
		{
			MemImage& from;
		};
		MemImage(const ImageDescriptor& d, Adopt adopt);
		ImageDescriptor m_desc;
		void* m_data = nullptr;

	private:
		size_t m_mappedBytes = 0; ///< non-zero when the buffer comes from the PixelMemoryPool with this length
		size_t m_roomBefore = 0;  ///< the buffer begins this many bytes before m_data
	};

	/// Typed access to a MemImage of storage type T.
	template <typename T> class TypedImage : public MemImage
	{
	public:
		explicit TypedImage(const ImageDescriptor& d, Fill fill = Fill::Zeros, size_t roomBefore = 0)
		    : MemImage(withType(d), fill, roomBefore)
		{
		}

		TypedImage(const ImageDescriptor& d, Adopt adopt)
		    : MemImage(withType(d), adopt)
		{
		}

		static std::unique_ptr<TypedImage<T>> create(const ImageDescriptor& d, Fill fill = Fill::Zeros)
		{
			return std::make_unique<TypedImage<T>>(d, fill);
		}

		T* pointer() { return static_cast<T*>(m_data); }
		const T* pointer() const { return static_cast<const T*>(m_data); }

		T& at(int x, int y = 0, int z = 0, int c = 0) { return pointer()[m_desc.index(x, y, z, c)]; }
		const T& at(int x, int y = 0, int z = 0, int c = 0) const { return pointer()[m_desc.index(x, y, z, c)]; }
		void setValue(T v, int x, int y = 0, int z = 0, int c = 0) { at(x, y, z, c) = v; }
		T getValue(int x, int y = 0, int z = 0, int c = 0) const { return at(x, y, z, c); }

	private:
		static ImageDescriptor withType(ImageDescriptor d)
		{
			if (storagePixelType(d.pixelType) != PixelTypeOf<T>::value)
				d.pixelType = PixelTypeOf<T>::value;
			return d;
		}
	};
} // namespace Quorvane
