/*
 * Keeps an image's pixels in a float texture and moves them between CPU memory and the GPU,
 * converting other pixel types to float on the way in and casting them back on the way out. Writes
 * here end with markWritten, and transfers of an existing texture start with waitForWrites; the
 * fence shared by the two orders the work of different contexts. Construction, upload and download
 * make a context current themselves, and clone gets one by constructing its copy.
 */
#include "host/gl/GlImage.h"

#include "host/gl/ContextManager.h"
#include "host/gl/GlInternal.h"
#include "host/imaging/MemImage.h"
#include "host/imaging/PixelCast.h"
#include "host/imaging/SharedImage.h"

#include <fmt/core.h>

#include <stdexcept>
#include <vector>

namespace Quorvane
{
	namespace
	{
		GLenum internalFormat(int channels)
		{
			// Three channels take the four-channel format because OpenGL does not require
			// three-channel float textures to be renderable.
			return channels == 1 ? GL_R32F : channels == 2 ? GL_RG32F : GL_RGBA32F;
		}

		GLenum transferFormat(int channels)
		{
			// The caller must have checked that channels is 1 to 4. Three channels still transfer
			// as GL_RGB, so CPU buffers stay tightly packed: a 4x3 image moves 36 floats although
			// its texture holds 48.
			static const GLenum formats[] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
			return formats[channels - 1];
		}

		void requireContext(const char* what)
		{
			if (!GL::ContextManager::get().makeCurrent())
				throw std::runtime_error(std::string(what) + ": " + GL::ContextManager::get().status());
		}
	} // namespace

	namespace GL
	{
		Texture::Texture(int width, int height, int slices, int channels, PixelType type)
		    : m_dims(width, height, slices)
		    , m_channels(channels)
		    , m_type(type)
		{
			requireContext("GL::Texture");
			if (width < 1 || height < 1 || slices < 1 || channels < 1 || channels > 4)
				throw std::invalid_argument(
				    fmt::format("GL::Texture: no texture of {}x{}x{} with {} channels", width, height, slices, channels));
			GLint limit = 0;
			// The limit for 3-D textures is a separate one. is3D() reads m_dims, which the
			// initialiser list has already set.
			glGetIntegerv(is3D() ? GL_MAX_3D_TEXTURE_SIZE : GL_MAX_TEXTURE_SIZE, &limit);
			if (width > limit || height > limit || (is3D() && slices > limit))
				throw std::runtime_error(
				    fmt::format("GL::Texture: {}x{}x{} exceeds the largest texture of this OpenGL ({})", width, height, slices, limit));
			glCreateTextures(target(), 1, &m_id);
			if (is3D())
				glTextureStorage3D(m_id, 1, internalFormat(channels), width, height, slices);
			else
				glTextureStorage2D(m_id, 1, internalFormat(channels), width, height);
			glTextureParameteri(m_id, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
			glTextureParameteri(m_id, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
			for (GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
				glTextureParameteri(m_id, axis, GL_CLAMP_TO_EDGE);
			// A constructor that throws never gets its destructor run, so the texture name has to
			// be deleted here.
			try
			{
				internal::checkError("GL::Texture: making the texture");
			}
			catch (...)
			{
				glDeleteTextures(1, &m_id);
				throw;
			}
		}

		Texture::~Texture()
		{
			internal::release(internal::ObjectKind::Texture, m_id);
			internal::releaseSync(static_cast<GLsync>(m_writeFence));
		}

		unsigned Texture::target() const
		{
			return is3D() ? GL_TEXTURE_3D : GL_TEXTURE_2D;
		}

		void Texture::markWritten()
		{
			// One fence is enough, since a new one also covers the earlier commands of this
			// context.
			internal::releaseSync(static_cast<GLsync>(m_writeFence));
			m_writeFence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
			m_writer = internal::currentContextId();
			// Without the flush the fence might stay in this context's command queue, and another
			// context could wait for it forever.
			glFlush();
		}

		void Texture::waitForWrites() const
		{
			// Commands of one context already run in order, so only a foreign fence needs waiting
			// for. glWaitSync holds up the GL server, not the calling thread.
			if (m_writeFence && m_writer != internal::currentContextId())
				glWaitSync(static_cast<GLsync>(m_writeFence), 0, GL_TIMEOUT_IGNORED);
		}
	} // namespace GL

	bool GlImage::supports(PixelType type, int channels)
	{
		if (channels < 1 || channels > 4)
			return false;
		switch (type)
		{
		// A 32-bit float holds integers exactly up to 16777216, so 16-bit values, at most 65535,
		// survive the round trip.
		case PixelType::Byte:
		case PixelType::UByte:
		case PixelType::Short:
		case PixelType::UShort:
		case PixelType::Float:
		case PixelType::HFloat:
			return true;
		default:
			return false;
		}
	}

	std::shared_ptr<GlImage> GlImage::of(SharedImage& image)
	{
		// The cast gives null for a missing GPU copy as well as for one of another class; both end
		// in the exception.
		auto gl = std::dynamic_pointer_cast<GlImage>(image.sharedGl());
		if (!gl)
			throw std::runtime_error("the GPU copy of an image is no GL image");
		return gl;
	}

	GlImage::GlImage(PixelType type, int width, int height, int slices, int channels, const void* data)
	    : GlImage(ImageDescriptor(type, width, height, slices, channels), data)
	{
	}

	GlImage::GlImage(const ImageDescriptor& d, const void* data)
	    : m_desc(d)
	{
		if (!supports(d.pixelType, d.channels))
			throw std::invalid_argument(
			    fmt::format("GlImage: {} pixels with {} channels have no GPU form", pixelTypeName(d.pixelType), d.channels));
		if (!d.isValid())
			throw std::invalid_argument(fmt::format("GlImage: no image of {}x{}x{}", d.width, d.height, d.slices));
		m_texture = std::make_unique<GL::Texture>(d.width, d.height, d.slices, d.channels, d.pixelType);
		if (data)
			uploadStored(data);
		else
		{
			const float zero = 0.0f;
			glClearTexImage(m_texture->id(), 0, GL_RED, GL_FLOAT, &zero);
			// The clear is a GL command as well, so other contexts must wait for it.
			m_texture->markWritten();
		}
	}

	GlImage::~GlImage() = default;

	void GlImage::setDescriptor(const ImageDescriptor& d)
	{
		if (!d.isPixelBufferCompatible(m_desc))
			throw std::invalid_argument("GlImage::setDescriptor: the texel layout cannot change");
		m_desc = d;
	}

	void GlImage::uploadStored(const void* data)
	{
		requireContext("GlImage::upload");
		const size_t n = m_desc.numberOfElements();
		std::vector<float> converted;
		const float* texels = static_cast<const float*>(data);
		// Pixels already stored as float go to GL straight from the caller's buffer; others are
		// first converted, value by value without scaling.
		if (storagePixelType(m_desc.pixelType) != PixelType::Float)
		{
			converted.resize(n);
			dispatchPixelType(m_desc.pixelType,
			                  [&](auto tag)
			                  {
				                  const auto* src = static_cast<const decltype(tag)*>(data);
				                  for (size_t i = 0; i < n; ++i)
					                  converted[i] = static_cast<float>(src[i]);
			                  });
			texels = converted.data();
		}
		const GLuint id = m_texture->id();
		m_texture->waitForWrites();
		// Pixel-store settings belong to the context and may have been changed elsewhere. Rows of
		// floats are packed at alignment 4; at 8, a row of three floats (12 bytes) would be read
		// as 16.
		glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
		if (m_texture->is3D())
			glTextureSubImage3D(id, 0, 0, 0, 0, m_desc.width, m_desc.height, m_desc.slices, transferFormat(m_desc.channels), GL_FLOAT,
			                    texels);
		else
			glTextureSubImage2D(id, 0, 0, 0, m_desc.width, m_desc.height, transferFormat(m_desc.channels), GL_FLOAT, texels);
		GL::internal::checkError("GlImage::upload");
		m_texture->markWritten();
	}

	void GlImage::upload(const MemImage& mem)
	{
		if (!mem.descriptor().isPixelBufferCompatible(m_desc))
			throw std::invalid_argument("GlImage::upload: the CPU image has another layout");
		uploadStored(mem.data());
	}

	void GlImage::download(MemImage& mem) const
	{
		if (!mem.descriptor().isPixelBufferCompatible(m_desc))
			throw std::invalid_argument("GlImage::download: the CPU image has another layout");
		requireContext("GlImage::download");
		const size_t n = m_desc.numberOfElements();
		const bool isFloat = storagePixelType(m_desc.pixelType) == PixelType::Float;
		std::vector<float> converted(isFloat ? 0 : n);
		float* texels = isFloat ? static_cast<float*>(mem.data()) : converted.data();
		m_texture->waitForWrites();
		glPixelStorei(GL_PACK_ALIGNMENT, 4);
		glGetTextureImage(m_texture->id(), 0, transferFormat(m_desc.channels), GL_FLOAT, static_cast<GLsizei>(n * sizeof(float)), texels);
		// This check comes before the cast, so a failed read leaves integer pixels in mem
		// untouched; float pixels were read directly into mem.
		GL::internal::checkError("GlImage::download");
		if (!isFloat)
			dispatchPixelType(m_desc.pixelType,
			                  [&](auto tag)
			                  {
				                  using T = decltype(tag);
				                  auto* dst = static_cast<T*>(mem.data());
				                  for (size_t i = 0; i < n; ++i)
					                  dst[i] = pixelCast<T>(converted[i]);
			                  });
	}

	std::shared_ptr<GpuImage> GlImage::clone() const
	{
		auto copy = std::make_shared<GlImage>(m_desc);
		m_texture->waitForWrites();
		const GLenum target = m_texture->target();
		// Both textures come from the same descriptor, so their formats and sizes match and the
		// texels are copied on the GPU without conversion.
		glCopyImageSubData(m_texture->id(), target, 0, 0, 0, 0, copy->m_texture->id(), target, 0, 0, 0, 0, m_desc.width, m_desc.height,
		                   m_desc.slices);
		GL::internal::checkError("GlImage::clone");
		copy->m_texture->markWritten();
		return copy;
	}
} // namespace Quorvane
