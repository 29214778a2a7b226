#pragma once

#include "host/imaging/GpuImage.h"
#include "host/imaging/PixelType.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane
{
	class SharedImage;

	namespace GL
	{
		/// A texture with immutable storage of 32-bit float texels: 2-D for one slice, 3-D otherwise; three
		/// channels are held in four. Needs a current context to be made; releasing it needs none.
		class Texture
		{
		public:
			/// `type` is the pixel type the texels stand for; programs drawing into the texture store by its rule.
			Texture(int width, int height, int slices, int channels, PixelType type = PixelType::Float);
			~Texture();
			Texture(const Texture&) = delete;
			Texture& operator=(const Texture&) = delete;

			unsigned id() const { return m_id; }
			/// GL_TEXTURE_2D or GL_TEXTURE_3D.
			unsigned target() const;
			bool is3D() const { return m_dims[2] > 1; }
			const Eigen::Vector3i& dimensions() const { return m_dims; }
			int channels() const { return m_channels; }
			PixelType pixelType() const { return m_type; }

			/// Records that GL commands wrote the texture, so that other contexts wait for them before reading.
			void markWritten();
			/// Makes the commands of the current context wait for writes made in another context.
			void waitForWrites() const;

		private:
			unsigned m_id = 0;
			Eigen::Vector3i m_dims;
			int m_channels;
			PixelType m_type;
			void* m_writeFence = nullptr;
			const void* m_writer = nullptr;
		};
	} // namespace GL

	/// An image in GPU memory: a texture of the image's layout. Integer pixels are held as exact float
	/// texels, so the GPU computes with the same numbers as the CPU; 32-bit integers and double have no GPU
	/// form. Making one without a current context makes the calling thread's context current first.
	class GlImage : public GpuImage
	{
	public:
		/// `data`, when given, holds the stored pixels of `type` in the CPU layout; otherwise every texel is 0.
		GlImage(PixelType type, int width, int height, int slices, int channels, const void* data = nullptr);
		explicit GlImage(const ImageDescriptor& d, const void* data = nullptr);
		~GlImage() override;

		/// Whether images of this pixel type and channel count can live on the GPU.
		static bool supports(PixelType type, int channels);
		/// The GPU copy of a shared image as a GL image, made and brought up to date first (as gl() does);
		/// std::runtime_error without GL, std::invalid_argument for pixels without a GPU form.
		static std::shared_ptr<GlImage> of(SharedImage& image);

		const ImageDescriptor& descriptor() const override { return m_desc; }
		void setDescriptor(const ImageDescriptor& d) override;
		void upload(const MemImage& mem) override;
		void download(MemImage& mem) const override;
		std::shared_ptr<GpuImage> clone() const override;

		GL::Texture& texture() { return *m_texture; }
		const GL::Texture& texture() const { return *m_texture; }

	private:
		void uploadStored(const void* data);

		ImageDescriptor m_desc;
		std::unique_ptr<GL::Texture> m_texture;
	};
} // namespace Quorvane
