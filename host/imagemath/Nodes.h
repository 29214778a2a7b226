/*
 * Builds image arithmetic as a tree of nodes that hold their operands by value and can be turned
 * into either a CPU loop body or GLSL text. For the CPU, toCpu descends the tree once and returns
 * a matching tree of small structs whose eval pulls one double per element through the operands.
 * The channel count passed by reference ties operands of equal layout together; a negative count
 * means that nothing has fixed it yet, and nodes that change the layout start a fresh one for
 * their operand. For the GPU, glText nests the operands' text, with each value carried as a vec4.
 */
#pragma once

#include "host/imagemath/Conversion.h"
#include "host/imagemath/ExprBase.h"

#include <fmt/core.h>

#include <cstring>
#include <limits>

namespace Quorvane
{
	namespace ImageMath
	{
		namespace internal
		{
			// CPU forms: what the element loop evaluates. They hold their operands' CPU forms by value and
			// nothing that allocates, and every call inlines (forced: in a unit with many large expressions the
			// compiler's growth limits would otherwise leave calls per element).

			template <typename Op, typename A> struct UnaryCpu
			{
				// The operand is read at exactly the indices this form receives, so both traits
				// hold exactly when they hold for the operand.
				static constexpr bool elementwise = ElementwiseForm<A>::value;
				static constexpr bool pixelwise = PixelwiseForm<A>::value;
				A a;
				Op op;
				// e is the index into interleaved channels, p the pixel and c the channel: channel
				// 2 of pixel 5 in a three-channel layout has e = 5 * 3 + 2 = 17. Forms that change
				// the layout must recompute e for their operand.
				QV_IMAGEMATH_INLINE double eval(const Frame& f, size_t e, size_t p, int c) const { return op(a.eval(f, e, p, c)); }
			};

			// Applies Op to two operands that share one channel layout: both are read at the same
			// e, which is only right because BinaryOpTpl::toCpu passes one channel count through
			// both sides.
			template <typename Op, typename A, typename B> struct BinaryCpu
			{
				static constexpr bool elementwise = ElementwiseForm<A>::value && ElementwiseForm<B>::value;
				static constexpr bool pixelwise = PixelwiseForm<A>::value && PixelwiseForm<B>::value;
				A a;
				B b;
				Op op;
				QV_IMAGEMATH_INLINE double eval(const Frame& f, size_t e, size_t p, int c) const
				{
					return op(a.eval(f, e, p, c), b.eval(f, e, p, c));
				}
				// A preference for runs in either operand is handed upwards, so an arg-max or a
				// channel combination keeps its run evaluation when it sits inside arithmetic.
				static constexpr bool channelRuns = PrefersChannelRuns<A>::value || PrefersChannelRuns<B>::value;
				// Fills out[0..n) with channel c of the pixels p0 to p0 + n - 1. n must not exceed
				// kChannelRun, the size of the local buffer.
				void evalChannel(const Frame& f, double* __restrict out, size_t p0, size_t n, int channels, int c) const
				{
					double right[kChannelRun];
					// The left operand is computed straight into out, and only the right one needs
					// a buffer. The final loop then overwrites out in place, so each element must
					// be read before it is written, as the single statement does.
					evalChannelOf(a, f, out, p0, n, channels, c);
					evalChannelOf(b, f, right, p0, n, channels, c);
#pragma omp simd
					for (size_t j = 0; j < n; ++j)
						out[j] = op(out[j], right[j]);
				}
			};

			// Picks one of two values per pixel without branching. The branches share the caller's
			// layout, while the condition has its own channel count and therefore its own element
			// index.
			template <typename C, typename A, typename B> struct SelectCpu
			{
				// Unlike the unary and binary forms, this one declares no elementwise constant:
				// the condition is read at p * conditionChannels and not at e.
				static constexpr bool pixelwise = PixelwiseForm<C>::value && PixelwiseForm<A>::value && PixelwiseForm<B>::value;
				C cond;
				A a;
				B b;
				// Distance in elements between two pixels of the condition, at least 1. With a
				// three-channel condition, pixel 4 is decided by element 12.
				size_t conditionChannels;
				QV_IMAGEMATH_INLINE double eval(const Frame& f, size_t e, size_t p, int c) const
				{
					// The condition is read once per pixel, at its channel 0. Both branches are cheap reads of
					// loaded buffers; blending their bits (rather than a conditional) lets the loop vectorise.
					const double condition = cond.eval(f, p * conditionChannels, p, 0);
					const double va = a.eval(f, e, p, c);
					const double vb = b.eval(f, e, p, c);
					// Any comparison of NaN with != is true, so a NaN condition selects a; both
					// 0.0 and -0.0 select b. The mask is all ones or all zeros, so the blend
					// passes one value through with every bit intact, including a NaN or the sign
					// of a zero.
					const int64_t mask = condition != 0.0 ? int64_t(-1) : int64_t(0);
					uint64_t ua, ub;
					// memcpy is the defined way to view a double as an integer; a pointer cast
					// would break the aliasing rules.
					std::memcpy(&ua, &va, sizeof ua);
					std::memcpy(&ub, &vb, sizeof ub);
					const uint64_t r = (ua & uint64_t(mask)) | (ub & ~uint64_t(mask));
					double out;
					std::memcpy(&out, &r, sizeof out);
					return out;
				}
			};

			// Applies the conversion to T inside the expression. The result travels on as a double
			// like every other value, so the enclosing forms need not know T.
			template <typename A, typename T> struct CastCpu
			{
				static constexpr bool elementwise = ElementwiseForm<A>::value;
				static constexpr bool pixelwise = PixelwiseForm<A>::value;
				A a;
				QV_IMAGEMATH_INLINE double eval(const Frame& f, size_t e, size_t p, int c) const
				{
					return Conversion::castValue<T>(a.eval(f, e, p, c));
				}
			};

			// Reads its operand's channels in another order or selection. It borrows the channel
			// list from the ChannelSwizzleViewTpl that made it, so that node must outlive this
			// form and its list must not change meanwhile.
			template <typename A> struct SwizzleCpu
			{
				A a;
				const size_t* channels;
				size_t operandChannels;
				double eval(const Frame& f, size_t e, size_t p, int c) const
				{
					// The incoming e belongs to the view's layout and is of no use to the operand.
					// With the list {2, 0} over three channels, c = 0 at pixel 4 reads channel 2,
					// element 4 * 3 + 2 = 14.
					const size_t ch = channels[c];
					return a.eval(f, p * operandChannels + ch, p, static_cast<int>(ch));
				}
				void evalChannel(const Frame& f, double* __restrict out, size_t p0, size_t n, int, int c) const
				{
					evalChannelOf(a, f, out, p0, n, static_cast<int>(operandChannels), static_cast<int>(channels[c]));
				}
			};

			// Puts the channels of b behind those of a. Each side keeps its own channel count, so
			// the element index is rebuilt for whichever side is read.
			template <typename A, typename B> struct CombineCpu
			{
				static constexpr bool channelRuns = true;
				A a;
				B b;
				int ca;
				int cb;
				double eval(const Frame& f, size_t e, size_t p, int c) const
				{
					// With ca = 3 and cb = 1, c = 3 at pixel 10 falls to b: its channel is 3 - 3 =
					// 0 and its element 10 * 1 + 0 = 10.
					if (c < ca)
						return a.eval(f, p * size_t(ca) + size_t(c), p, c);
					return b.eval(f, p * size_t(cb) + size_t(c - ca), p, c - ca);
				}
				void evalChannel(const Frame& f, double* __restrict out, size_t p0, size_t n, int, int c) const
				{
					if (c < ca)
						evalChannelOf(a, f, out, p0, n, ca, c);
					else
						evalChannelOf(b, f, out, p0, n, cb, c - ca);
				}
			};

			// Folds the channels of one pixel into one value, with Op supplying the start value,
			// the step and the final transformation. The incoming e and c are ignored, since the
			// result depends on the pixel alone.
			template <typename Op, typename A> struct ChannelReductionCpu
			{
				A a;
				Op op;
				int channels;
				double eval(const Frame& f, size_t e, size_t p, int c) const
				{
					// The accumulator is local to the call, so nothing carries over between
					// pixels.
					double acc = Op::start();
					for (int k = 0; k < channels; ++k)
						acc = op.step(acc, a.eval(f, p * size_t(channels) + size_t(k), p, k));
					return op.finish(acc);
				}
			};

			/// Pixel type of a node's value: comparisons are truth values (unsigned 8-bit); arithmetic over
			/// images keeps the first image operand's type, over constants it is double.
			template <typename E> PixelType valuePixelType(const E& operand, bool isComparison)
			{
				if (isComparison)
					return PixelType::UByte;
				return operand.numImgs() > 0 ? operand.imgDesc().pixelType : PixelType::Double;
			}

			// Node for an operation on each value separately. The channel count passes through
			// unchanged; only the pixel type of the descriptor is recomputed.
			template <typename Op, typename E> class UnaryOpTpl : public InnerNode<UnaryOpTpl<Op, E>>
			{
			public:
				// Inherited from the operand, so that a set-level leaf marks the expression all
				// the way up to its root.
				static constexpr bool isSetLevel = E::isSetLevel;

				explicit UnaryOpTpl(const E& operand, const Op& op = Op())
				    : m_operand(operand)
				    , m_op(op)
				{
				}

				const E& operand() const { return m_operand; }
				const Op& op() const { return m_op; }

				ImageDescriptor imgDesc() const
				{
					ImageDescriptor d = m_operand.imgDesc();
					d.pixelType = valuePixelType(m_operand, false);
					return d;
				}
				// Converting the operand may change its type, so the node is rebuilt around the
				// new type and not modified. The operation is copied along to keep its parameters.
				auto convertToSharedImgExpr(size_t i) const
				{
					auto o = m_operand.convertToSharedImgExpr(i);
					return UnaryOpTpl<Op, decltype(o)>(o, m_op);
				}
				auto toCpu(PrepareContext& ctx, int& channels) const
				{
					auto a = m_operand.toCpu(ctx, channels);
					return UnaryCpu<Op, decltype(a)>{a, m_op};
				}

				template <typename F> void forEachOperand(F&& f) const { f(m_operand); }
				std::string glText() const { return m_op.evalString(m_operand.evalString(false)); }

			private:
				E m_operand;
				Op m_op;
			};

			// Node for an operation on two values at equal positions, including comparisons, whose
			// results are truth values.
			template <typename Op, typename L, typename R> class BinaryOpTpl : public InnerNode<BinaryOpTpl<Op, L, R>>
			{
			public:
				// One set-level operand is enough to make the whole expression set-level.
				static constexpr bool isSetLevel = L::isSetLevel || R::isSetLevel;

				BinaryOpTpl(const L& lhs, const R& rhs, const Op& op = Op())
				    : m_lhs(lhs)
				    , m_rhs(rhs)
				    , m_op(op)
				{
				}

				const L& lhs() const { return m_lhs; }
				const R& rhs() const { return m_rhs; }
				const Op& op() const { return m_op; }
				PixelType pixelType() const { return valuePixelType(m_lhs, Op::isComparison); }

				ImageDescriptor imgDesc() const { return combineImageDescriptors({m_lhs.imgDesc(), m_rhs.imgDesc()}, false, pixelType()); }
				auto convertToSharedImgExpr(size_t i) const
				{
					auto l = m_lhs.convertToSharedImgExpr(i);
					auto r = m_rhs.convertToSharedImgExpr(i);
					return BinaryOpTpl<Op, decltype(l), decltype(r)>(l, r, m_op);
				}
				auto toCpu(PrepareContext& ctx, int& channels) const
				{
					// Both sides receive the same channel count by reference: what the left side
					// fixes is what the right side is then matched against. Separate counts would
					// let BinaryCpu read two different layouts with one element index.
					auto a = m_lhs.toCpu(ctx, channels);
					auto b = m_rhs.toCpu(ctx, channels);
					return BinaryCpu<Op, decltype(a), decltype(b)>{a, b, m_op};
				}

				template <typename F> void forEachOperand(F&& f) const
				{
					f(m_lhs);
					f(m_rhs);
				}
				std::string glText() const
				{
					const std::string text = m_op.evalString(m_lhs.evalString(false), m_rhs.evalString(false));
					// GLSL comparison functions return a bvec4; the constructor turns it into 1.0
					// and 0.0, so that the enclosing text can go on treating it as numbers.
					return Op::isComparison ? "vec4(" + text + ")" : text;
				}

			private:
				L m_lhs;
				R m_rhs;
				Op m_op;
			};

			/// a where the condition holds (is non-zero; NaN holds), else b. The condition is evaluated once
			/// per pixel at its channel 0, so a one-channel condition decides every channel of the pixel.
			template <typename C, typename A, typename B> class SelectTpl : public InnerNode<SelectTpl<C, A, B>>
			{
			public:
				static constexpr bool isSetLevel = C::isSetLevel || A::isSetLevel || B::isSetLevel;

				SelectTpl(const C& condition, const A& a, const B& b)
				    : m_condition(condition)
				    , m_lhs(a)
				    , m_rhs(b)
				{
				}

				const C& condition() const { return m_condition; }
				const A& lhs() const { return m_lhs; }
				const B& rhs() const { return m_rhs; }

				ImageDescriptor imgDesc() const
				{
					const ImageDescriptor t = m_lhs.imgDesc();
					const ImageDescriptor e = m_rhs.imgDesc();
					ImageDescriptor k = m_condition.imgDesc();
					// The condition may have a different channel count from the branches, as only
					// its channel 0 is read. Its count is replaced by that of the wider branch
					// before combining, so that it neither conflicts nor widens the result.
					k.channels = std::max(t.channels, e.channels);
					return combineImageDescriptors({t, e, k}, false);
				}
				auto convertToSharedImgExpr(size_t i) const
				{
					auto c = m_condition.convertToSharedImgExpr(i);
					auto a = m_lhs.convertToSharedImgExpr(i);
					auto b = m_rhs.convertToSharedImgExpr(i);
					return SelectTpl<decltype(c), decltype(a), decltype(b)>(c, a, b);
				}
				auto toCpu(PrepareContext& ctx, int& channels) const
				{
					// The condition gets a count of its own, since it need not match the branches;
					// passing `channels` here would force them to agree.
					int conditionChannels = -1;
					auto c = m_condition.toCpu(ctx, conditionChannels);
					auto a = m_lhs.toCpu(ctx, channels);
					auto b = m_rhs.toCpu(ctx, channels);
					// A condition that fixes no channel count, such as a constant, leaves -1
					// behind; it is treated as having one channel so that the stride stays valid.
					return SelectCpu<decltype(c), decltype(a), decltype(b)>{c, a, b, size_t(std::max(conditionChannels, 1))};
				}

				template <typename F> void forEachOperand(F&& f) const
				{
					f(m_condition);
					f(m_lhs);
					f(m_rhs);
				}
				std::string glText() const
				{
					// mix with a bvec4 takes its second argument where the selector is true, hence
					// b comes first and a second. The selector is built from .x alone, matching
					// the CPU's read of channel 0.
					return "mix((" + m_rhs.evalString(false) + "), (" + m_lhs.evalString(false) + "), bvec4(bool((" +
					       m_condition.evalString(false) + ").x)))";
				}

			private:
				C m_condition;
				A m_lhs;
				B m_rhs;
			};

			/// The GLSL of a cast of `operand` to T: the GPU computes in float already; integers truncate toward
			/// zero and saturate (NaN gives 0); bool is 1 for anything but 0.
			template <typename T> std::string glslCast(const std::string& operand)
			{
				// The vec4 around notEqual turns the truth values into 1.0 and 0.0. In the integer
				// case the limits are printed with one decimal so that they are float literals:
				// for an unsigned 8-bit T they are 0.0 and 255.0.
				if constexpr (std::is_same_v<T, bool>)
					return "vec4(notEqual((" + operand + "), vec4(0.0)))";
				else if constexpr (std::is_floating_point_v<T>)
					return "vec4(" + operand + ")";
				else
					return fmt::format("qv_castInteger({}, {:.1f}, {:.1f})", operand, double(std::numeric_limits<T>::lowest()),
					                   double(std::numeric_limits<T>::max()));
			}

			/// Swizzle letters of the first `count` channels ("xyz" for 3); beyond four, '?'.
			inline std::string channelLetters(const std::vector<size_t>& channels)
			{
				// The list's order is kept: {2, 0} becomes "zx".
				static const char letters[] = "xyzw";
				std::string out;
				for (size_t c : channels)
					out += c < 4 ? letters[c] : '?';
				return out;
			}
			inline std::string firstChannelLetters(int count)
			{
				std::vector<size_t> channels;
				for (int c = 0; c < count; ++c)
					channels.push_back(size_t(c));
				return channelLetters(channels);
			}

			// Node that converts each value to T within an expression. T is not deducible from the
			// operand, so it has to be named again whenever the node is rebuilt.
			template <typename E, typename T> class CastWrapperTpl : public InnerNode<CastWrapperTpl<E, T>>
			{
			public:
				static constexpr bool isSetLevel = E::isSetLevel;

				explicit CastWrapperTpl(const E& operand)
				    : m_operand(operand)
				{
				}

				const E& operand() const { return m_operand; }
				/// The cast leaves the descriptor as it is.
				ImageDescriptor imgDesc() const { return m_operand.imgDesc(); }
				auto convertToSharedImgExpr(size_t i) const
				{
					auto o = m_operand.convertToSharedImgExpr(i);
					return CastWrapperTpl<decltype(o), T>(o);
				}
				auto toCpu(PrepareContext& ctx, int& channels) const
				{
					auto a = m_operand.toCpu(ctx, channels);
					return CastCpu<decltype(a), T>{a};
				}

				template <typename F> void forEachOperand(F&& f) const { f(m_operand); }
				std::string glText() const { return glslCast<T>(m_operand.evalString(false)); }

			private:
				E m_operand;
			};

			/// Output channel k is operand channel channels[k]. Over an image leaf the view can be written
			/// through: value channel k goes to image channel channels[k], other channels keep their values.
			template <typename E> class ChannelSwizzleViewTpl : public InnerNode<ChannelSwizzleViewTpl<E>>
			{
			public:
				static constexpr bool isSetLevel = E::isSetLevel;

				ChannelSwizzleViewTpl(const E& operand, std::vector<size_t> channels)
				    : m_channels(std::move(channels))
				    , m_operand(operand)
				{
				}

				// Copying makes another view with the same list and operand; it is assignment,
				// further down, that writes pixels.
				ChannelSwizzleViewTpl(const ChannelSwizzleViewTpl&) = default;

				const E& operand() const { return m_operand; }
				const std::vector<size_t>& channels() const { return m_channels; }

				ImageDescriptor imgDesc() const
				{
					ImageDescriptor d = m_operand.imgDesc();
					d.channels = static_cast<int>(m_channels.size());
					return d;
				}
				// A vec4 holds four channels, so a longer list can only be evaluated on the CPU.
				DeviceStrategy deviceStrategy() const { return m_channels.size() > 4 ? CPU : m_operand.deviceStrategy(); }
				auto convertToSharedImgExpr(size_t i) const
				{
					auto o = m_operand.convertToSharedImgExpr(i);
					return ChannelSwizzleViewTpl<decltype(o)>(o, m_channels);
				}
				auto toCpu(PrepareContext& ctx, int& channels) const
				{
					// Outwards the view has as many channels as its list; inwards the operand has
					// its own count, which is why a second variable is passed down.
					PrepareContext::matchChannels(channels, static_cast<int>(m_channels.size()), "a channel view");
					int operandChannels = -1;
					auto a = m_operand.toCpu(ctx, operandChannels);
					// Checked once here because eval does not check: channel 3 of a three-channel
					// operand would be element p * 3 + 3, which is channel 0 of the next pixel. An
					// operand that fixes no count accepts any channel.
					if (operandChannels >= 0)
						for (size_t c : m_channels)
							if (c >= size_t(operandChannels))
								throw std::invalid_argument(fmt::format(
								    "ImageMath: a channel view reads channel {} of an operand with {} channels", c, operandChannels));
					// The form receives a pointer into this node's list, not a copy, which keeps
					// it free of allocations.
					return SwizzleCpu<decltype(a)>{a, m_channels.data(), size_t(std::max(operandChannels, 1))};
				}

				template <typename F> void forEachOperand(F&& f) const { f(m_operand); }
				/// A vec4 again: the last channel listed fills the components beyond the list.
				std::string glText() const
				{
					// Must come before the padding loop: back() on an empty string is undefined.
					if (m_channels.empty())
						return "vec4(0.0)";
					std::string swizzle = channelLetters(m_channels);
					// {1} becomes "yyyy" and {2, 0} becomes "zxxx".
					while (swizzle.size() < 4)
						swizzle += swizzle.back();
					return "(" + m_operand.evalString(false) + ")." + swizzle;
				}

				// Writing through a view over an assignable leaf.
				template <typename X, typename V = E, typename = std::enable_if_t<V::isWritable>>
				ChannelSwizzleViewTpl& operator=(const ExprBaseTpl<X>& e)
				{
					// The target list is built, and its range checked, before assign is entered,
					// so an invalid channel throws with the image untouched.
					m_operand.assign(e.derived(), targetChannels());
					return *this;
				}
				// A template never replaces the implicit copy assignment. Without this overload,
				// assigning one view to another of the same type would copy the channel list and
				// operand member by member instead of writing pixels through the view.
				ChannelSwizzleViewTpl& operator=(const ChannelSwizzleViewTpl& other)
				{
					m_operand.assign(other, targetChannels());
					return *this;
				}
				template <typename V, typename = std::enable_if_t<std::is_arithmetic_v<V> || isEigenVector<V> || isStdVector<V>>>
				ChannelSwizzleViewTpl& operator=(const V& v)
				{
					// Scalars and vectors are wrapped as an expression first and then take the
					// expression overload.
					return *this = asExpr(v);
				}
				template <typename X, typename = std::enable_if_t<isOperand<X>>> ChannelSwizzleViewTpl& operator+=(const X& x)
				{
					// The view is both operand and target: the sum reads the listed channels and
					// the assignment writes back to the same ones.
					return *this = makeBinary<ImgOps::add>(*this, x);
				}
				template <typename X, typename = std::enable_if_t<isOperand<X>>> ChannelSwizzleViewTpl& operator-=(const X& x)
				{
					return *this = makeBinary<ImgOps::minus>(*this, x);
				}

			private:
				std::vector<int> targetChannels() const
				{
					const int n = m_operand.imgDesc().channels;
					std::vector<int> out;
					for (size_t c : m_channels)
					{
						// The list is unsigned and may name any channel, so it is compared with
						// the image's real count before being narrowed to int.
						if (c >= size_t(n))
							throw std::invalid_argument(
							    fmt::format("ImageMath: a channel view writes channel {} of an image with {} channels", c, n));
						out.push_back(static_cast<int>(c));
					}
					return out;
				}

				std::vector<size_t> m_channels;
				E m_operand;
			};

			/// The channels of A followed by those of B.
			template <typename A, typename B> class CombineChannelsTpl : public InnerNode<CombineChannelsTpl<A, B>>
			{
			public:
				static constexpr bool isSetLevel = A::isSetLevel || B::isSetLevel;

				CombineChannelsTpl(const A& a, const B& b)
				    : m_a(a)
				    , m_b(b)
				{
				}

				ImageDescriptor imgDesc() const { return combineImageDescriptors({m_a.imgDesc(), m_b.imgDesc()}, true); }
				DeviceStrategy deviceStrategy() const
				{
					// More than four channels together do not fit into a vec4, even if each side
					// would on its own.
					if (m_a.imgDesc().channels + m_b.imgDesc().channels > 4)
						return CPU;
					return std::min(m_a.deviceStrategy(), m_b.deviceStrategy());
				}
				auto convertToSharedImgExpr(size_t i) const
				{
					auto a = m_a.convertToSharedImgExpr(i);
					auto b = m_b.convertToSharedImgExpr(i);
					return CombineChannelsTpl<decltype(a), decltype(b)>(a, b);
				}
				auto toCpu(PrepareContext& ctx, int& channels) const
				{
					// The sides may differ in channel count, so each is prepared with its own
					// variable; only their sum is matched with the surrounding expression.
					int ca = -1, cb = -1;
					auto a = m_a.toCpu(ctx, ca);
					auto b = m_b.toCpu(ctx, cb);
					// A side that fixes no count, such as a constant, contributes one channel.
					// This has to happen before the sum, or a leftover -1 would shorten it.
					ca = std::max(ca, 1);
					cb = std::max(cb, 1);
					PrepareContext::matchChannels(channels, ca + cb, "a channel combination");
					return CombineCpu<decltype(a), decltype(b)>{a, b, ca, cb};
				}

				template <typename F> void forEachOperand(F&& f) const
				{
					f(m_a);
					f(m_b);
				}
				std::string glText() const
				{
					const int ca = m_a.imgDesc().channels;
					const int cb = m_b.imgDesc().channels;
					// Two channels and one give "vec4((a).xy, (b).x, 0.0)": unused components are
					// filled with zeros because the constructor needs four.
					std::string text = "vec4((" + m_a.evalString(false) + ")." + firstChannelLetters(ca) + ", (" + m_b.evalString(false) +
					                   ")." + firstChannelLetters(cb);
					for (int c = ca + cb; c < 4; ++c)
						text += ", 0.0";
					return text + ")";
				}

			private:
				A m_a;
				B m_b;
			};

			/// The descriptor of a node that computes one value per pixel from all of its channels.
			inline ImageDescriptor oneValuePerPixel(ImageDescriptor d)
			{
				// Double, as the result of combining channels need not fit the operand's pixel
				// type.
				d.channels = 1;
				d.pixelType = PixelType::Double;
				return d;
			}

			/// One channel from all channels of a pixel (their sum, their Euclidean length).
			template <typename Op, typename E> class ChannelReductionTpl : public InnerNode<ChannelReductionTpl<Op, E>>
			{
			public:
				static constexpr bool isSetLevel = E::isSetLevel;

				explicit ChannelReductionTpl(const E& operand, const Op& op = Op())
				    : m_operand(operand)
				    , m_op(op)
				{
				}

				const E& operand() const { return m_operand; }
				ImageDescriptor imgDesc() const { return oneValuePerPixel(m_operand.imgDesc()); }
				auto convertToSharedImgExpr(size_t i) const
				{
					auto o = m_operand.convertToSharedImgExpr(i);
					return ChannelReductionTpl<Op, decltype(o)>(o, m_op);
				}
				auto toCpu(PrepareContext& ctx, int& channels) const
				{
					// Outwards the reduction is a one-channel value; the operand's channels are
					// counted separately and become the length of the fold.
					PrepareContext::matchChannels(channels, 1, "a channel reduction");
					int operandChannels = -1;
					auto a = m_operand.toCpu(ctx, operandChannels);
					return ChannelReductionCpu<Op, decltype(a)>{a, m_op, std::max(operandChannels, 1)};
				}

				template <typename F> void forEachOperand(F&& f) const { f(m_operand); }
				std::string glText() const
				{
					const int channels = m_operand.imgDesc().channels;
					// The operation gets just the operand's real channels, ".xyz" for three, so
					// the padding components of the vec4 stay out of the result. The scalar is
					// then spread over a vec4 again.
					return "vec4(" + m_op.evalString("(" + m_operand.evalString(false) + ")." + firstChannelLetters(channels), channels) +
					       ")";
				}

			private:
				E m_operand;
				Op m_op;
			};

			/// a where the mask is all ones, b where it is zero.
			inline double blendBits(uint64_t mask, double a, double b)
			{
				uint64_t ua, ub;
				std::memcpy(&ua, &a, sizeof ua);
				std::memcpy(&ub, &b, sizeof ub);
				const uint64_t r = (ua & mask) | (ub & ~mask);
				double out;
				std::memcpy(&out, &r, sizeof out);
				return out;
			}

			// Finds the winning channel of each pixel with masks in place of branches. eval
			// handles one pixel and evalChannel a run; both must apply the same strict comparison
			// in the same channel order to agree on ties.
			template <typename A> struct ChannelArgMaxCpu
			{
				A a;
				int channels;
				double start;
				double offset;
				double none;
				/// Runs of pixels side by side, one competing channel after the other, so that the comparisons do
				/// not wait for each other and the loops vectorise.
				static constexpr bool channelRuns = true;
				void evalChannel(const Frame& f, double* __restrict out, size_t p0, size_t n, int, int) const
				{
					// Holds the best value so far for each pixel of the run, while out holds the
					// matching label. n must therefore not exceed kChannelRun.
					double best[kChannelRun];
					for (size_t j = 0; j < n; ++j)
					{
						best[j] = start;
						out[j] = none;
					}
					// Channels are the outer loop, so within the inner loop each pixel is
					// independent of its neighbours. Ascending order together with the strict
					// comparison lets the first of equal values win.
					for (int k = 0; k < channels; ++k)
					{
						const double mine = k + offset;
#pragma omp simd
						for (size_t j = 0; j < n; ++j)
						{
							const size_t p = p0 + j;
							const double v = a.eval(f, p * size_t(channels) + size_t(k), p, k);
							// A true comparison is 1, and 0 - 1 in unsigned arithmetic wraps to
							// all ones; false gives zero. With start 0.5, offset 1, none 0 and
							// values 0.2, 0.9, 0.9, only k = 1 wins, so the label is 2. A NaN
							// compares false and changes nothing.
							const uint64_t wins = uint64_t(0) - uint64_t(v > best[j]);
							best[j] = blendBits(wins, v, best[j]);
							// Must use the mask taken before best was updated; comparing again
							// here would find v no longer greater than best.
							out[j] = blendBits(wins, mine, out[j]);
						}
					}
				}
				double eval(const Frame& f, size_t, size_t p, int) const
				{
					double best = start;
					double label = none;
					// Winners are as unpredictable as the data: the new best and label are blended in by a mask
					// instead of a branch (as SelectCpu does), which also lets the pixel loop vectorise.
					for (int k = 0; k < channels; ++k)
					{
						const double v = a.eval(f, p * size_t(channels) + size_t(k), p, k);
						const uint64_t wins = uint64_t(0) - uint64_t(v > best);
						best = blendBits(wins, v, best);
						label = blendBits(wins, k + offset, label);
					}
					return label;
				}
			};

			/// One channel: per pixel, the position k of the channel with the largest value strictly above
			/// `start` (the first of equal values) plus `offset`, or `none` where no channel exceeds `start`.
			/// A NaN never wins. Positions are counted in the operand's channels, so a swizzle selects and orders
			/// the competing channels.
			template <typename E> class ChannelArgMaxTpl : public InnerNode<ChannelArgMaxTpl<E>>
			{
			public:
				static constexpr bool isSetLevel = E::isSetLevel;

				ChannelArgMaxTpl(const E& operand, double start, double offset, double none)
				    : m_operand(operand)
				    , m_start(start)
				    , m_offset(offset)
				    , m_none(none)
				{
				}

				const E& operand() const { return m_operand; }
				ImageDescriptor imgDesc() const { return oneValuePerPixel(m_operand.imgDesc()); }
				// The shader function takes its operand as one vec4, so more than four competing
				// channels are left to the CPU.
				DeviceStrategy deviceStrategy() const { return m_operand.imgDesc().channels > 4 ? CPU : m_operand.deviceStrategy(); }
				auto convertToSharedImgExpr(size_t i) const
				{
					auto o = m_operand.convertToSharedImgExpr(i);
					return ChannelArgMaxTpl<decltype(o)>(o, m_start, m_offset, m_none);
				}
				auto toCpu(PrepareContext& ctx, int& channels) const
				{
					PrepareContext::matchChannels(channels, 1, "a channel arg-max");
					int operandChannels = -1;
					auto a = m_operand.toCpu(ctx, operandChannels);
					// An operand without a channel count of its own competes as a single channel
					// at position 0.
					return ChannelArgMaxCpu<decltype(a)>{a, std::max(operandChannels, 1), m_start, m_offset, m_none};
				}

				template <typename F> void forEachOperand(F&& f) const { f(m_operand); }
				/// The GPU compares in single precision; the three numbers are written bit for bit as floats.
				std::string glText() const
				{
					return fmt::format("qv_channelArgMax({}, {}, {}, {}, {})", m_operand.evalString(false), m_operand.imgDesc().channels,
					                   glslFloatBits(m_start), glslFloatBits(m_offset), glslFloatBits(m_none));
				}

			private:
				E m_operand;
				double m_start;
				double m_offset;
				double m_none;
			};

			// Expands a label into channels of 0 and 1. It offers three routes to the same values:
			// a single element, whole pixels in interleaved order, and one channel over a run.
			template <typename A> struct OneHotCpu
			{
				A a;
				int channels;
				double first;
				// The operand has one channel, so its element index equals the pixel index. With
				// first = 1 and three channels, the value 2 gives 0, 1, 0.
				double eval(const Frame& f, size_t, size_t p, int c) const { return a.eval(f, p, p, 0) == first + c ? 1.0 : 0.0; }
				/// Its channels all come from one value of the pixel: on their own, a few pixels at a time, that value is
				/// read once; inside other nodes, one channel of a run at a time.
				static constexpr bool channelRuns = true;
				// out must have room for n * channels values, as all channels of a pixel are
				// written next to each other, unlike in evalChannel.
				void evalPixels(const Frame& f, double* __restrict out, size_t p0, size_t n, int) const
				{
					for (size_t j = 0; j < n; ++j)
					{
						const double v = a.eval(f, p0 + j, p0 + j, 0);
						double* __restrict o = out + j * size_t(channels);
#pragma omp simd
						for (int c = 0; c < channels; ++c)
							o[c] = v == first + c ? 1.0 : 0.0;
					}
				}
				void evalChannel(const Frame& f, double* __restrict out, size_t p0, size_t n, int, int c) const
				{
					// The labels are written to out first and then replaced in place by the result
					// of the comparison, so no second buffer is needed.
					evalChannelOf(a, f, out, p0, n, 1, 0);
					const double label = first + c;
#pragma omp simd
					for (size_t j = 0; j < n; ++j)
						out[j] = out[j] == label ? 1.0 : 0.0;
				}
			};

			/// `channels` channels from a one-channel operand: channel c is 1 where the operand equals first + c,
			/// else 0 (a NaN sets none).
			template <typename E> class OneHotTpl : public InnerNode<OneHotTpl<E>>
			{
			public:
				static constexpr bool isSetLevel = E::isSetLevel;

				OneHotTpl(const E& operand, int channels, double first)
				    : m_operand(operand)
				    , m_channels(channels)
				    , m_first(first)
				{
					// Rejected at construction, so the later steps can rely on at least one
					// channel.
					if (channels < 1)
						throw std::length_error("ImageMath: a one-hot expression needs at least one channel");
				}

				const E& operand() const { return m_operand; }
				ImageDescriptor imgDesc() const
				{
					ImageDescriptor d = m_operand.imgDesc();
					d.channels = m_channels;
					// The values are just 0 and 1, whatever pixel type the labels had.
					d.pixelType = PixelType::UByte;
					return d;
				}
				DeviceStrategy deviceStrategy() const { return m_channels > 4 ? CPU : m_operand.deviceStrategy(); }
				auto convertToSharedImgExpr(size_t i) const
				{
					auto o = m_operand.convertToSharedImgExpr(i);
					return OneHotTpl<decltype(o)>(o, m_channels, m_first);
				}
				auto toCpu(PrepareContext& ctx, int& channels) const
				{
					PrepareContext::matchChannels(channels, m_channels, "a one-hot expression");
					int operandChannels = -1;
					auto a = m_operand.toCpu(ctx, operandChannels);
					// OneHotCpu reads element p for pixel p, which would hit the wrong pixels in a
					// wider layout. A count still at -1 passes, so a constant operand is accepted.
					if (operandChannels > 1)
						throw std::invalid_argument(
						    fmt::format("ImageMath: a one-hot expression reads one channel, its operand has {}", operandChannels));
					return OneHotCpu<decltype(a)>{a, m_channels, m_first};
				}

				template <typename F> void forEachOperand(F&& f) const { f(m_operand); }
				std::string glText() const
				{
					const std::string first = glslFloatBits(m_first);
					// All four comparisons are made at once: component c is tested against first +
					// c, and vec4 turns the bvec4 into 1.0 and 0.0.
					return "vec4(equal(vec4((" + m_operand.evalString(false) + ").x), vec4(" + first + ") + vec4(0.0, 1.0, 2.0, 3.0)))";
				}

			private:
				E m_operand;
				int m_channels;
				double m_first;
			};

			/// Caps the operand's device strategy; invisible on both devices otherwise.
			template <typename E> class DeviceStrategyWrapperTpl : public InnerNode<DeviceStrategyWrapperTpl<E>>
			{
			public:
				static constexpr bool isSetLevel = E::isSetLevel;

				DeviceStrategyWrapperTpl(const E& operand, DeviceStrategy cap)
				    : m_operand(operand)
				    , m_cap(cap)
				{
				}

				const E& operand() const { return m_operand; }
				DeviceStrategy strategyCap() const { return m_cap; }
				ImageDescriptor imgDesc() const { return m_operand.imgDesc(); }
				// The minimum lets the cap lower the operand's strategy but never raise it.
				DeviceStrategy deviceStrategy() const { return std::min(m_operand.deviceStrategy(), m_cap); }
				auto convertToSharedImgExpr(size_t i) const
				{
					auto o = m_operand.convertToSharedImgExpr(i);
					return DeviceStrategyWrapperTpl<decltype(o)>(o, m_cap);
				}
				// Returns the operand's own CPU form, so the wrapper adds nothing to the element
				// loop.
				auto toCpu(PrepareContext& ctx, int& channels) const { return m_operand.toCpu(ctx, channels); }

				template <typename F> void forEachOperand(F&& f) const { f(m_operand); }
				std::string glText() const { return m_operand.evalString(false); }

			private:
				E m_operand;
				DeviceStrategy m_cap;
			};
		} // namespace internal
	}     // namespace ImageMath
} // namespace Quorvane
