#pragma once

#include "host/imagemath/Assignment.h"
#include "host/imagemath/Nodes.h"

#include <fmt/core.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace Quorvane
{
	namespace ImageMath
	{
		namespace internal
		{
			template <typename M, typename A, typename B> struct MaskSelectCpu
			{
				static constexpr bool elementwise = ElementwiseForm<M>::value && ElementwiseForm<A>::value && ElementwiseForm<B>::value;
				static constexpr bool pixelwise = PixelwiseForm<M>::value && PixelwiseForm<A>::value && PixelwiseForm<B>::value;
				M mask;
				A a;
				B b;
				double eval(const Frame& f, size_t e, size_t p, int c) const
				{
					const double m = mask.eval(f, e, p, c);
					const double va = a.eval(f, e, p, c);
					const double vb = b.eval(f, e, p, c);
					return m != 0.0 ? va : vb;
				}
			};

			/// a where the mask's element of the same channel is non-zero (NaN counts), else b: the mask has the
			/// channels of the result. What a masked assignment stores, and the form the GPU evaluates of it.
			template <typename M, typename A, typename B> class MaskSelectTpl : public InnerNode<MaskSelectTpl<M, A, B>>
			{
			public:
				static constexpr bool isSetLevel = M::isSetLevel || A::isSetLevel || B::isSetLevel;

				MaskSelectTpl(const M& mask, const A& a, const B& b)
				    : m_mask(mask)
				    , m_lhs(a)
				    , m_rhs(b)
				{
				}

				const M& mask() const { return m_mask; }
				const A& lhs() const { return m_lhs; }
				const B& rhs() const { return m_rhs; }

				ImageDescriptor imgDesc() const
				{
					return combineImageDescriptors({m_lhs.imgDesc(), m_rhs.imgDesc(), m_mask.imgDesc()}, false);
				}
				auto convertToSharedImgExpr(size_t i) const
				{
					auto m = m_mask.convertToSharedImgExpr(i);
					auto a = m_lhs.convertToSharedImgExpr(i);
					auto b = m_rhs.convertToSharedImgExpr(i);
					return MaskSelectTpl<decltype(m), decltype(a), decltype(b)>(m, a, b);
				}
				auto toCpu(PrepareContext& ctx, int& channels) const
				{
					auto a = m_lhs.toCpu(ctx, channels);
					auto b = m_rhs.toCpu(ctx, channels);
					auto m = m_mask.toCpu(ctx, channels);
					return MaskSelectCpu<decltype(m), decltype(a), decltype(b)>{m, a, b};
				}

				template <typename F> void forEachOperand(F&& f) const
				{
					f(m_mask);
					f(m_lhs);
					f(m_rhs);
				}
				std::string glText() const
				{
					return "mix((" + m_rhs.evalString(false) + "), (" + m_lhs.evalString(false) + "), notEqual((" +
					       m_mask.evalString(false) + "), vec4(0.0)))";
				}

			private:
				M m_mask;
				A m_lhs;
				B m_rhs;
			};

			/// A masked assignment into CPU memory, validated and ready to run: the mask and the expression must have
			/// the target's extents and channels.
			template <typename M, typename E> class PreparedMaskedAssignment
			{
			public:
				PreparedMaskedAssignment(MemImage& mem, bool raw, const M& mask, const E& e)
				{
					const ImageDescriptor& d = mem.descriptor();
					m_target.mem = &mem;
					m_target.raw = raw;
					const LoopShape shape{d.width, d.height, d.slices};
					m_mask = std::make_unique<CpuJob<M>>(mask, shape, d.channels);
					m_job = std::make_unique<CpuJob<E>>(e, shape, d.channels);
				}

				void run(int maxThreads = 0) { m_job->assignWhere(*m_mask, m_target, maxThreads); }
				/// Every source read, the mask's first.
				std::vector<LeafSource> sources() const
				{
					std::vector<LeafSource> all = m_mask->sources();
					all.insert(all.end(), m_job->sources().begin(), m_job->sources().end());
					return all;
				}

			private:
				StoreTarget m_target;
				std::unique_ptr<CpuJob<M>> m_mask;
				std::unique_ptr<CpuJob<E>> m_job;
			};

			template <typename M, typename E>
			void assignToImageWhere(SharedImage& img, const LeafSettings& s, DeviceStrategy strategy, const M& mask, const E& e,
			                        MemImage* (*check)(SharedImage&))
			{
				static_assert(!E::isSetLevel && !M::isSetLevel, "an image-set expression is assigned to an image-set leaf");
				GlTarget target;
				target.image = &img;
				target.strategy = strategy;
				target.raw = s.raw;
				const Array<SharedImage> self(img, s.raw, s.filter, s.wrap, s.border);
				const MaskSelectTpl<M, E, Array<SharedImage>> blended(mask, e, self);
				if (offerAssignGl(target, strategy, GlExprAdapter<decltype(blended)>(blended)))
					return;
				MemImage* mem = check(img);
				if (!mem)
					return;
				PreparedMaskedAssignment<M, E>(*mem, s.raw, mask, e).run();
				img.setDirtyMem();
			}

			/// The frame work of a masked set-level assignment: frame i of the expression where frame i of the mask holds.
			template <typename FrameMask, typename FrameExpr> class MaskedFrameWork final : public FrameWork
			{
			public:
				MaskedFrameWork(FrameMask mask, FrameExpr e, SharedImage& frame, const LeafSettings& s, MemImage* (*check)(SharedImage&))
				    : FrameWork(frame)
				    , m_mask(std::move(mask))
				    , m_expr(std::move(e))
				    , m_settings(s)
				    , m_check(check)
				{
				}

				void validate(const ImageDescriptor& d) const override
				{
					const LoopShape shape{d.width, d.height, d.slices};
					GlExprAdapter<FrameMask>(m_mask).validate(shape, d.channels);
					GlExprAdapter<FrameExpr>(m_expr).validate(shape, d.channels);
				}
				DeviceStrategy strategy() const override { return std::min(m_mask.deviceStrategy(), m_expr.deviceStrategy()); }
				void assignOnImage(DeviceStrategy target) override
				{
					assignToImageWhere(*image, m_settings, target, m_mask, m_expr, m_check);
				}
				void prepare(MemImage& mem) override
				{
					m_job = std::make_unique<PreparedMaskedAssignment<FrameMask, FrameExpr>>(mem, m_settings.raw, m_mask, m_expr);
				}
				std::vector<LeafSource> sources() const override { return m_job->sources(); }
				void run(int threads) override { m_job->run(threads); }

			private:
				FrameMask m_mask;
				FrameExpr m_expr;
				const LeafSettings& m_settings;
				MemImage* (*m_check)(SharedImage&);
				std::unique_ptr<PreparedMaskedAssignment<FrameMask, FrameExpr>> m_job;
			};

			template <typename M, typename E>
			void assignToSetWhere(SharedImageSet& set, const LeafSettings& s, const M& mask, const E& e, MemImage* (*check)(SharedImage&))
			{
				using FrameMask = decltype(mask.convertToSharedImgExpr(0));
				using FrameExpr = decltype(e.convertToSharedImgExpr(0));
				struct Context
				{
					const M& mask;
					const E& e;
					const LeafSettings& settings;
					MemImage* (*check)(SharedImage&);
				};
				const Context context{mask, e, s, check};
				assignFrames(
				    set, check,
				    [](const void* c, size_t i, SharedImage& frame) -> std::unique_ptr<FrameWork>
				    {
					    const Context& x = *static_cast<const Context*>(c);
					    // The mask's frame first, as the mask is checked first.
					    FrameMask frameMask = x.mask.convertToSharedImgExpr(i);
					    FrameExpr frameExpr = x.e.convertToSharedImgExpr(i);
					    return std::make_unique<MaskedFrameWork<FrameMask, FrameExpr>>(std::move(frameMask), std::move(frameExpr), frame,
					                                                                    x.settings, x.check);
				    },
				    &context);
			}
		} // namespace internal

		/// The elements of a leaf's image (or of every selected frame of a set) where a mask is non-zero (NaN
		/// counts): an assignment through it stores there and leaves every other element as it is,
		/// `where(out, labels == 3) += noise`. The mask has the target's channels (streamChannels spreads one).
		/// On the CPU the assigned expression is evaluated only over the pixels the mask selects, so an expensive
		/// operand costs nothing elsewhere; the GPU evaluates mix(target, value, mask != 0) over the whole image.
		template <typename Leaf, typename M> class MaskedArray
		{
		public:
			MaskedArray(const Leaf& leaf, const M& mask)
			    : m_leaf(leaf)
			    , m_mask(mask)
			{
			}

			template <typename E, typename = std::enable_if_t<internal::isOperand<E>>> MaskedArray& operator=(const E& e)
			{
				assign(internal::asExpr(e));
				return *this;
			}
			template <typename E, typename = std::enable_if_t<internal::isOperand<E>>> MaskedArray& operator+=(const E& e)
			{
				assign(internal::makeBinary<ImgOps::add>(m_leaf, e));
				return *this;
			}
			template <typename E, typename = std::enable_if_t<internal::isOperand<E>>> MaskedArray& operator-=(const E& e)
			{
				assign(internal::makeBinary<ImgOps::minus>(m_leaf, e));
				return *this;
			}

			/// The value stored everywhere: e where the mask holds, the target's own value elsewhere.
			template <typename E> auto blended(const E& e) const
			{
				return internal::MaskSelectTpl<M, internal::AsExprT<E>, Leaf>(m_mask, internal::asExpr(e), m_leaf);
			}

		private:
			template <typename E> void assign(const E& e) const
			{
				auto& image = *m_leaf.image();
				const auto check = [](SharedImage& img) -> MemImage* { return img.mem(); };
				if constexpr (Leaf::isSetLevel)
					internal::assignToSetWhere(image, m_leaf.settings(), m_mask, e, +check);
				else
					internal::assignToImageWhere(image, m_leaf.settings(), m_leaf.deviceStrategy(), m_mask, e, +check);
			}

			Leaf m_leaf;
			M m_mask;
		};

		/// Masked assignments into a whole shared image or an image set (see MaskedArray).
		template <typename Img, typename M, typename = std::enable_if_t<internal::isOperand<M>>>
		auto where(const Array<Img>& leaf, const M& mask)
		{
			static_assert(Array<Img>::isWritable, "a leaf over a const image cannot be assigned to");
			static_assert(internal::ImageKind<Img>::isShared || internal::ImageKind<Img>::isSet, "masked assignments write shared images");
			return MaskedArray<Array<Img>, internal::AsExprT<M>>(leaf, internal::asExpr(mask));
		}
	} // namespace ImageMath
} // namespace Quorvane
