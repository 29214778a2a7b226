#pragma once

#include <Eigen/Core>

namespace Quorvane
{
	namespace GL
	{
		/// How a program reads a texture: filter, wrapping outside [0, 1] and the border colour.
		/// The GL object is made on first use in a context; releasing it needs none.
		class Sampler
		{
		public:
			/// OpenGL wrap modes.
			enum Wrap : int
			{
				Repeat = 0x2901,
				ClampToBorder = 0x812D,
				ClampToEdge = 0x812F,
				MirroredRepeat = 0x8370
			};
			/// OpenGL filters.
			enum Filter : int
			{
				Nearest = 0x2600,
				Linear = 0x2601
			};

			Sampler() = default;
			~Sampler();
			Sampler(const Sampler&) = delete;
			Sampler& operator=(const Sampler&) = delete;

			/// One wrap mode for all axes.
			void setWrap(Wrap wrap)
			{
				m_wrap = wrap;
				m_dirty = true;
			}
			void setFilter(Filter filter)
			{
				m_filter = filter;
				m_dirty = true;
			}
			void setBorderColor(const Eigen::Vector4f& color)
			{
				m_border = color;
				m_dirty = true;
			}
			Wrap wrap() const { return m_wrap; }
			Filter filter() const { return m_filter; }
			const Eigen::Vector4f& borderColor() const { return m_border; }

			/// The GL sampler object with the settings above (made when first asked for).
			unsigned id() const;

		private:
			Wrap m_wrap = ClampToEdge;
			Filter m_filter = Nearest;
			Eigen::Vector4f m_border = Eigen::Vector4f::Zero();
			mutable unsigned m_id = 0;
			mutable bool m_dirty = true;
		};
	} // namespace GL
} // namespace Quorvane
