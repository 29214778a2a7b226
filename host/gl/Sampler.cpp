/*
 * Creates the GL sampler object on first use and brings it up to date with the stored settings
 * when they have changed.
 */
#include "host/gl/Sampler.h"

#include "host/gl/GlInternal.h"

namespace Quorvane
{
	namespace GL
	{
		Sampler::~Sampler()
		{
			internal::release(internal::ObjectKind::Sampler, m_id);
		}

		unsigned Sampler::id() const
		{
			if (m_id == 0)
				glCreateSamplers(1, &m_id);
			// Setters just raise this flag, so several changes cost one update.
			if (m_dirty)
			{
				for (GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
					glSamplerParameteri(m_id, axis, m_wrap);
				glSamplerParameteri(m_id, GL_TEXTURE_MIN_FILTER, m_filter);
				glSamplerParameteri(m_id, GL_TEXTURE_MAG_FILTER, m_filter);
				glSamplerParameterfv(m_id, GL_TEXTURE_BORDER_COLOR, m_border.data());
				m_dirty = false;
			}
			return m_id;
		}
	} // namespace GL
} // namespace Quorvane
