#pragma once

#include "host/imagemath/ExprBase.h"
#include "host/imaging/SharedImage.h"
#include "host/imaging/SharedImageSet.h"

#include <fmt/core.h>

namespace Quorvane
{
	namespace ImageMath
	{
		namespace internal
		{
			/// What kind of image a leaf refers to.
			template <typename Img> struct ImageKind
			{
				static constexpr bool isShared = std::is_same_v<std::remove_const_t<Img>, SharedImage>;
				static constexpr bool isSet = std::is_same_v<std::remove_const_t<Img>, SharedImageSet>;
				static constexpr bool isTyped = !isShared && !isSet;
			};

			/// Counter key of leaf names in a naming pass.
			struct ArrayKind
			{
			};

			struct LeafSettings
			{
				bool raw = false;
				MagFilter filter = MagFilter::Nearest;
				Wrap wrap = Wrap::ClampToEdge;
				Eigen::Vector4f border = Eigen::Vector4f::Zero();
			};

			template <typename T> void requireStorageType(const MemImage& mem)
			{
				if constexpr (!std::is_void_v<T>)
					if (storagePixelType(mem.descriptor().pixelType) != PixelTypeOf<T>::value)
						throw std::invalid_argument(fmt::format("ImageMath: the target holds {} pixels, not {}",
						                                        pixelTypeName(mem.descriptor().pixelType),
						                                        pixelTypeName(PixelTypeOf<T>::value)));
			}

			template <typename E>
			void assignToImage(SharedImage& img, const LeafSettings& s, DeviceStrategy strategy, const std::vector<int>& channels,
			                   const BlockGeometry* block, const E& e, MemImage* (*check)(SharedImage&));
			template <typename E>
			void assignToSet(SharedImageSet& set, const LeafSettings& s, const std::vector<int>& channels, const E& e,
			                 MemImage* (*check)(SharedImage&));
			template <typename E> void assignToMemory(MemImage& mem, bool raw, const std::vector<int>& channels, const E& e);
		} // namespace internal

		/// A leaf over an image: a shared image (whole, or a block view with Block), an image set, or a
		/// typed CPU image. Values are read in the image's own pixel type, mapped to intensities with the
		/// image's shift and scale unless the leaf is raw. T names the element type a target must hold
		/// (void: any); leaves never reinterpret pixels. Leaves over non-const images can be assigned to.
		///
		/// Like an Eigen matrix, `leaf = other` assigns pixels (also `+=`, `-=`, `*=`); copying constructs a leaf over the same
		/// image.
		template <typename Img, typename T, bool Block> class Array : public ExprBaseTpl<Array<Img, T, Block>>
		{
			using Kind = internal::ImageKind<Img>;
			static_assert(!Block || Kind::isShared, "block views exist for shared images");

		public:
			static constexpr bool isSetLevel = Kind::isSet;
			static constexpr bool isWritable = !std::is_const_v<Img>;

			explicit Array(Img& image, bool raw = false, MagFilter filter = MagFilter::Nearest, Wrap wrap = Wrap::ClampToEdge,
			               const Eigen::Vector4f& border = Eigen::Vector4f::Zero())
			    : m_image(&image)
			    , m_settings{raw, filter, wrap, border}
			{
				updateStrategy();
			}

			/// A block view over [offset, offset + size) of a leaf's image.
			template <bool B = Block, typename = std::enable_if_t<B>>
			Array(const Array<Img, T, false>& whole, const Eigen::Vector3i& offset, const Eigen::Vector3i& size)
			    : m_image(whole.image())
			    , m_settings(whole.settings())
			    , m_block(internal::BlockGeometry::make(offset, size))
			{
				updateStrategy();
			}

			/// A view of a leaf's image with the given geometry.
			template <bool B = Block, typename = std::enable_if_t<B>>
			Array(const Array<Img, T, false>& whole, const internal::BlockGeometry& geometry)
			    : m_image(whole.image())
			    , m_settings(whole.settings())
			    , m_block(geometry)
			{
				updateStrategy();
			}

			/// A copy refers to the same image; its GPU name starts anew and its strategy follows the image now.
			Array(const Array& other)
			    : ExprBaseTpl<Array>(other)
			    , m_image(other.m_image)
			    , m_settings(other.m_settings)
			    , m_block(other.m_block)
			{
				updateStrategy();
			}

			Img* image() const { return m_image; }
			const internal::LeafSettings& settings() const { return m_settings; }
			bool raw() const { return m_settings.raw; }
			MagFilter magFilter() const { return m_settings.filter; }
			Wrap wrap() const { return m_settings.wrap; }
			const Eigen::Vector4f& border() const { return m_settings.border; }
			/// Store the value and report whether it changed.
			bool setMagFilter(MagFilter f) { return std::exchange(m_settings.filter, f) != f; }
			bool setWrap(Wrap w) { return std::exchange(m_settings.wrap, w) != w; }
			const internal::BlockGeometry& blockGeometry() const { return m_block; }

			ImageDescriptor imgDesc() const
			{
				ImageDescriptor d;
				if constexpr (Kind::isSet)
				{
					if (SharedImage* img = m_image->get(-1))
						d = img->descriptor();
				}
				else
					d = m_image->descriptor();
				if constexpr (Block)
				{
					const auto s = m_block.loopShape();
					d.width = s.width;
					d.height = s.height;
					d.slices = s.slices;
				}
				return d;
			}
			int numImgs() const
			{
				if constexpr (Kind::isSet)
					return m_image->size();
				else
					return 1;
			}
			DeviceStrategy deviceStrategy() const { return m_strategy; }

			/// The leaf of frame i: a set leaf gives its image i (its only image when it holds one).
			auto convertToSharedImgExpr(size_t i) const
			{
				if constexpr (Kind::isSet)
				{
					using Frame = std::conditional_t<std::is_const_v<Img>, const SharedImage, SharedImage>;
					SharedImage* img =
					    m_image->get(static_cast<int>(internal::servingFrame(size_t(m_image->size()), i, "an image set of")));
					return Array<Frame, T, false>(*img, m_settings.raw, m_settings.filter, m_settings.wrap, m_settings.border);
				}
				else
					return *this;
			}

			/// A view of the region [offset, offset + size); outside the image it reads by the wrap mode.
			template <bool B = Block, typename = std::enable_if_t<!B && Kind::isShared>>
			Array<Img, T, true> block(const Eigen::Vector3i& offset, const Eigen::Vector3i& size) const
			{
				return Array<Img, T, true>(*this, offset, size);
			}

			/// The whole image displaced by `offset`: at loop position p it reads p + offset, outside the image by
			/// the wrap mode. Unlike a block of the image's size its axes are never reordered, so it reads the
			/// same neighbour of every pixel in images one pixel wide or high too.
			template <bool B = Block, typename = std::enable_if_t<!B && Kind::isShared>>
			Array<Img, T, true> shifted(const Eigen::Vector3i& offset) const
			{
				return Array<Img, T, true>(*this, internal::BlockGeometry::unordered(offset, m_image->descriptor().dimensions()));
			}

			internal::LeafCpu toCpu(internal::PrepareContext& ctx, int& channels) const
			{
				static_assert(!Kind::isSet, "an image-set expression is evaluated frame by frame");
				if (ctx.validateOnly())
				{
					// Only the shape counts, so the pixels are not brought to the CPU.
					if constexpr (Block)
						return {ctx.checkBlock(m_image->descriptor(), m_block, channels)};
					else
						return {ctx.checkImage(m_image->descriptor(), channels)};
				}
				const MemImage* mem;
				if constexpr (Kind::isShared)
					mem = m_image->mem();
				else
					mem = m_image;
				if constexpr (Block)
					return {ctx.addBlock(mem, m_settings.raw, m_block, m_settings.wrap, m_settings.border, channels)};
				else
					return {ctx.addImage(mem, m_settings.raw, channels)};
			}

			const std::string& glName() const { return m_gl.name; }
			void tagAndAssignNames(internal::GlNames& names, internal::GlCounters& counters, const std::string& prefix) const
			{
				m_gl.assign(this, names, counters, typeid(internal::ArrayKind), prefix, "image");
			}
			/// The intensity at the fragment's loop position: the texel of a whole image at qv_texCoord, or
			/// the texel a block view maps the position to (wrapped, or its border value outside the image).
			std::string evalString(bool tagNames = false) const
			{
				if (tagNames)
					internal::tagAndAssignNamesHelper(*this, "");
				const std::string& n = m_gl.name;
				if constexpr (Block)
				{
					const std::string args = n + ", " + n + "_map, " + n + "_wrap, " + n + "_border";
					return m_settings.raw ? "qv_readBlock(" + args + ")" : "qv_readBlock(" + args + ", " + n + "_scale, " + n + "_shift)";
				}
				const std::string sample = "texture(" + n + ", qv_texCoord)";
				return m_settings.raw ? sample : "(" + sample + " / " + n + "_scale - " + n + "_shift)";
			}
			void getUniformDefinitionList(std::string& out) const
			{
				if (!m_gl.declares)
					return;
				const std::string& n = m_gl.name;
				out += std::string("uniform ") + (imageDescriptor().slices > 1 ? "sampler3D " : "sampler2D ") + n + ";\n";
				if (!m_settings.raw)
					out += "uniform float " + n + "_shift;\nuniform float " + n + "_scale;\n";
				if (Block)
					out += "uniform mat4 " + n + "_map;\nuniform int " + n + "_wrap;\nuniform vec4 " + n + "_border;\n";
			}
			void getVariableDefinitionList(std::string&) const {}
			bool setArguments(UniformSink& sink, const std::string& prefix) const
			{
				if (!m_gl.declares)
					return false;
				const std::string n = m_gl.argumentName(prefix);
				const ImageDescriptor d = imageDescriptor();
				if (!m_settings.raw)
				{
					sink.setUniform(n + "_shift", d.shift);
					sink.setUniform(n + "_scale", d.scale);
				}
				if constexpr (Block)
				{
					// Loop position to image pixel: loop axis a runs along image axis order[a] from the offset.
					Eigen::Matrix4d map = Eigen::Matrix4d::Zero();
					for (int a = 0; a < 3; ++a)
					{
						const int b = m_block.order[a];
						map(b, a) = 1.0;
						map(b, 3) = m_block.offset[b];
					}
					map(3, 3) = 1.0;
					sink.setUniform(n + "_map", map);
					sink.setUniform(n + "_wrap", static_cast<int>(m_settings.wrap));
					sink.setUniform(n + "_border", Eigen::VectorXd(m_settings.border.cast<double>()));
				}
				return true;
			}
			void collectImages(std::vector<internal::GlImageBinding>& out) const
			{
				internal::GlImageBinding b;
				b.name = m_gl.name;
				if constexpr (Kind::isShared)
					b.image = m_image;
				else if constexpr (Kind::isSet)
					b.image = m_image->get(-1);
				b.filter = m_settings.filter;
				b.wrap = m_settings.wrap;
				b.border = m_settings.border;
				b.raw = m_settings.raw;
				if constexpr (Block)
				{
					b.block = true;
					b.blockOffset = Eigen::Vector3i(m_block.offset[0], m_block.offset[1], m_block.offset[2]);
					b.blockSize = Eigen::Vector3i(m_block.size[0], m_block.size[1], m_block.size[2]);
				}
				out.push_back(b);
			}

			// Assignment into the leaf's image (for a set: into every selected frame).
			template <typename E, bool W = isWritable, typename = std::enable_if_t<W>> Array& operator=(const ExprBaseTpl<E>& e)
			{
				assign(e.derived(), {});
				return *this;
			}
			Array& operator=(const Array& other)
			{
				static_assert(isWritable, "a leaf over a const image cannot be assigned to");
				assign(other, {});
				return *this;
			}
			template <typename V,
			          typename = std::enable_if_t<std::is_arithmetic_v<V> || internal::isEigenVector<V> || internal::isStdVector<V>>>
			Array& operator=(const V& v)
			{
				return *this = internal::asExpr(v);
			}
			template <typename E, typename = std::enable_if_t<internal::isOperand<E>>> Array& operator+=(const E& e)
			{
				return *this = internal::makeBinary<ImgOps::add>(*this, e);
			}
			template <typename E, typename = std::enable_if_t<internal::isOperand<E>>> Array& operator-=(const E& e)
			{
				return *this = internal::makeBinary<ImgOps::minus>(*this, e);
			}
			template <typename E, typename = std::enable_if_t<internal::isOperand<E>>> Array& operator*=(const E& e)
			{
				return *this = internal::makeBinary<ImgOps::mult>(*this, e);
			}

			/// Assigns e into the image channels listed (expression channel c into channel channels[c]);
			/// empty: every channel. Used by channel views that are written through.
			template <typename E> void assign(const E& e, const std::vector<int>& channels) const
			{
				static_assert(isWritable, "a leaf over a const image cannot be assigned to");
				if constexpr (Kind::isSet)
					internal::assignToSet(*m_image, m_settings, channels, e, &checkTarget);
				else if constexpr (Kind::isShared)
					internal::assignToImage(*m_image, m_settings, m_strategy, channels, Block ? &m_block : nullptr, e, &checkTarget);
				else
				{
					static_assert(!E::isSetLevel, "an image-set expression is assigned to an image-set leaf");
					internal::requireStorageType<T>(*m_image);
					internal::assignToMemory(*m_image, m_settings.raw, channels, e);
				}
			}

		private:
			static MemImage* checkTarget(SharedImage& img)
			{
				MemImage* mem = img.mem();
				if (mem)
					internal::requireStorageType<T>(*mem);
				return mem;
			}

			ImageDescriptor imageDescriptor() const
			{
				if constexpr (Kind::isSet)
					return m_image->get(-1) ? m_image->get(-1)->descriptor() : ImageDescriptor();
				else
					return m_image->descriptor();
			}

			void updateStrategy()
			{
				if constexpr (Kind::isTyped)
					m_strategy = CPU;
				else if constexpr (Kind::isSet)
					m_strategy = m_image->get(-1) ? internal::leafStrategy(m_image->get(-1)->descriptor()) : CPU;
				else
					m_strategy = internal::leafStrategy(m_image->descriptor());
			}

			Img* m_image;
			internal::LeafSettings m_settings;
			internal::BlockGeometry m_block;
			DeviceStrategy m_strategy = CPU;
			mutable internal::LeafGlName m_gl;
		};

		/// Leaves with the usual settings.
		inline Array<SharedImage> makeArray(SharedImage& img, bool raw = false)
		{
			return Array<SharedImage>(img, raw);
		}
		inline Array<const SharedImage> makeArray(const SharedImage& img, bool raw = false)
		{
			return Array<const SharedImage>(img, raw);
		}
		inline Array<SharedImageSet> makeArray(SharedImageSet& set, bool raw = false)
		{
			return Array<SharedImageSet>(set, raw);
		}
		inline Array<const SharedImageSet> makeArray(const SharedImageSet& set, bool raw = false)
		{
			return Array<const SharedImageSet>(set, raw);
		}
		template <typename P> Array<TypedImage<P>, P> makeArray(TypedImage<P>& img, bool raw = false)
		{
			return Array<TypedImage<P>, P>(img, raw);
		}
	} // namespace ImageMath
} // namespace Quorvane
