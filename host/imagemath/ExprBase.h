#pragma once

#include "host/imagemath/Descriptors.h"
#include "host/imagemath/Evaluator.h"
#include "host/imagemath/GlExpr.h"
#include "host/imagemath/ImgOps.h"
#include "host/imagemath/Statistics.h"
#include "host/imagemath/Types.h"

#include <Eigen/Core>
#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;
	template <typename T> class TypedImage;

	namespace ImageMath
	{
		template <typename Derived> class ExprBaseTpl;
		template <typename Img, typename T = void, bool Block = false> class Array;
		template <typename T> class Scalar;
		template <typename T, int N = -1> class ChannelWiseScalar;
		class Coordinates;
		class Noise;

		namespace internal
		{
			/// The frame of a leaf holding `count` frames that serves frame i of a set assignment: its only frame,
			/// or frame i. `what` names the leaf in the error ("noise over").
			inline size_t servingFrame(size_t count, size_t i, const char* what)
			{
				if (count != 1 && i >= count)
					throw std::out_of_range(fmt::format("ImageMath: {} {} images cannot serve frame {}", what, count, i));
				return count == 1 ? 0 : i;
			}

			template <typename Op, typename E> class UnaryOpTpl;
			template <typename Op, typename L, typename R> class BinaryOpTpl;
			template <typename C, typename A, typename B> class SelectTpl;
			template <typename E, typename T> class CastWrapperTpl;
			template <typename E> class ChannelSwizzleViewTpl;
			template <typename A, typename B> class CombineChannelsTpl;
			template <typename Op, typename E> class ChannelReductionTpl;
			template <typename E> class ChannelArgMaxTpl;
			template <typename E> class OneHotTpl;
			template <typename E> class DeviceStrategyWrapperTpl;

			template <typename E> Eigen::VectorXd reduceExpression(const E& e, ReduceOp op, std::vector<Eigen::Vector4i>* locations);
			template <typename E> Eigen::VectorXd meanExpression(const E& e);
			template <typename E> double valueAt(const E& e, int x, int y, int z, int c);
			template <typename E> std::vector<Histogram> histogramExpression(const E& e, int bins, double lo, double hi);
			template <typename E> Eigen::MatrixXd quantilesExpression(const E& e, const std::vector<double>& fractions);
			template <typename E> Eigen::VectorXd pooledQuantilesExpression(const E& e, const std::vector<double>& fractions);
			template <typename E> std::optional<ElementLocation> nthNonZeroExpression(const E& e, uint64_t k);
			template <typename E> std::unique_ptr<SharedImage> evaluateIntoImage(const E& e, PixelType type, bool resetShiftScale);

			template <typename T> constexpr bool isExpr = std::is_class_v<T>&& std::is_base_of_v<ExprBaseTpl<T>, T>;

			template <typename T>
			constexpr bool isEigenVector = []()
			{
				if constexpr (std::is_class_v<T>)
				{
					if constexpr (std::is_base_of_v<Eigen::MatrixBase<T>, T>)
						return T::ColsAtCompileTime == 1;
					else
						return false;
				}
				else
					return false;
			}();

			/// The constant type a number becomes: one of the eight pixel types, else double.
			template <typename T> struct ScalarFor
			{
				using type = double;
			};
#define QV_IMAGEMATH_SCALAR(T)                                                                                                             \
	template <> struct ScalarFor<T>                                                                                                        \
	{                                                                                                                                      \
		using type = T;                                                                                                                    \
	};
			QV_IMAGEMATH_SCALAR(int8_t)
			QV_IMAGEMATH_SCALAR(uint8_t)
			QV_IMAGEMATH_SCALAR(int16_t)
			QV_IMAGEMATH_SCALAR(uint16_t)
			QV_IMAGEMATH_SCALAR(int32_t)
			QV_IMAGEMATH_SCALAR(uint32_t)
			QV_IMAGEMATH_SCALAR(float)
			QV_IMAGEMATH_SCALAR(double)
#undef QV_IMAGEMATH_SCALAR

			/// A list of numbers, one per channel, like an Eigen column vector.
			template <typename T> constexpr bool isStdVector = false;
			template <typename T, typename A> constexpr bool isStdVector<std::vector<T, A>> = std::is_arithmetic_v<T>;

			template <typename T> constexpr bool isOperand = isExpr<T> || std::is_arithmetic_v<T> || isEigenVector<T> || isStdVector<T>;
			template <typename A, typename B> constexpr bool isOperandPair = (isExpr<A> || isExpr<B>)&&isOperand<A>&& isOperand<B>;

			/// Numbers become Scalar, column vectors and lists ChannelWiseScalar, expressions stay as they are.
			template <typename T, typename = void> struct AsExpr;
			template <typename T> struct AsExpr<T, std::enable_if_t<isExpr<T>>>
			{
				using type = T;
				static const T& make(const T& t) { return t; }
			};
			template <typename T> struct AsExpr<T, std::enable_if_t<std::is_arithmetic_v<T>>>
			{
				using type = Scalar<typename ScalarFor<T>::type>;
				static type make(const T& t) { return type(static_cast<typename ScalarFor<T>::type>(t)); }
			};
			template <typename T> struct AsExpr<T, std::enable_if_t<isEigenVector<T>>>
			{
				// (spelled through T so that the type is looked up when used, after its definition)
				using type = ChannelWiseScalar<std::conditional_t<std::is_void_v<T>, T, double>, -1>;
				static type make(const T& t) { return type(t.template cast<double>().eval()); }
			};
			template <typename T> struct AsExpr<T, std::enable_if_t<isStdVector<T>>>
			{
				using type = ChannelWiseScalar<std::conditional_t<std::is_void_v<T>, T, double>, -1>;
				static type make(const T& t)
				{
					return type(Eigen::Map<const Eigen::Matrix<typename T::value_type, -1, 1>>(t.data(), Eigen::Index(t.size()))
					                .template cast<double>()
					                .eval());
				}
			};
			template <typename T> using AsExprT = typename AsExpr<T>::type;
			template <typename T> decltype(auto) asExpr(const T& t)
			{
				return AsExpr<T>::make(t);
			}

			template <typename Op, typename A, typename B> auto makeBinary(const A& a, const B& b)
			{
				return BinaryOpTpl<Op, AsExprT<A>, AsExprT<B>>(asExpr(a), asExpr(b));
			}

			template <typename E>
			using CpuFormOf = decltype(std::declval<const E&>().toCpu(std::declval<PrepareContext&>(), std::declval<int&>()));

			/// CPU form of an image-reading leaf: its chunk buffer.
			struct LeafCpu
			{
				static constexpr bool elementwise = true;
				size_t slot;
				QV_IMAGEMATH_INLINE double eval(const Frame& f, size_t e, size_t, int) const { return f.scratch[slot * f.stride + e]; }
				void evalChannel(const Frame& f, double* __restrict out, size_t p0, size_t n, int channels, int c) const
				{
					const double* __restrict in = f.scratch + slot * f.stride + p0 * size_t(channels) + size_t(c);
					if (channels == 1)
					{
#pragma omp simd
						for (size_t j = 0; j < n; ++j)
							out[j] = in[j];
					}
					else
					{
#pragma omp simd
						for (size_t j = 0; j < n; ++j)
							out[j] = in[j * size_t(channels)];
					}
				}
			};

			/// CPU form of a constant.
			struct ConstCpu
			{
				static constexpr bool elementwise = true;
				double value;
				QV_IMAGEMATH_INLINE double eval(const Frame&, size_t, size_t, int) const { return value; }
				void evalChannel(const Frame&, double* __restrict out, size_t, size_t n, int, int) const
				{
#pragma omp simd
					for (size_t j = 0; j < n; ++j)
						out[j] = value;
				}
			};
		} // namespace internal

		/// Front end of every expression: the builders of larger expressions, reductions and evaluation
		/// into a new image. It holds nothing; a node holds its operands (by value) and a tiny functor.
		template <typename Derived> class ExprBaseTpl
		{
		public:
			const Derived& derived() const { return static_cast<const Derived&>(*this); }
			Derived& derived() { return static_cast<Derived&>(*this); }

			auto abs() const { return internal::UnaryOpTpl<ImgOps::abs, Derived>(derived()); }
			auto exp() const { return internal::UnaryOpTpl<ImgOps::exp, Derived>(derived()); }
			auto log() const { return internal::UnaryOpTpl<ImgOps::log, Derived>(derived()); }
			auto sqrt() const { return internal::UnaryOpTpl<ImgOps::sqrt, Derived>(derived()); }
			auto pow2() const { return internal::UnaryOpTpl<ImgOps::pow2, Derived>(derived()); }
			/// Per channel: 1 where the value is finite, 0 where it is NaN or infinite.
			auto isFinite() const { return internal::UnaryOpTpl<ImgOps::isFinite, Derived>(derived()); }

			/// Converts every value to T: floats round, integers truncate and saturate, bool is value != 0.
			template <typename T> auto cast() const { return internal::CastWrapperTpl<Derived, T>(derived()); }

			/// Output channel k reads channel channels[k]; over an image leaf it can also be written.
			auto swizzle(std::vector<size_t> channels) const
			{
				return internal::ChannelSwizzleViewTpl<Derived>(derived(), std::move(channels));
			}
			auto channel(size_t c) const { return swizzle({c}); }
			/// n channels that all read channel 0.
			auto streamChannels(int n) const
			{
				if (n < 0)
					throw std::length_error("ImageMath: streamChannels needs a channel count of at least 0");
				return swizzle(std::vector<size_t>(size_t(n), 0));
			}

			/// One channel: the sum, or the Euclidean length, of a pixel's channels.
			auto channelSum() const { return internal::ChannelReductionTpl<ImgOps::channelSum, Derived>(derived()); }
			auto channelLength() const { return internal::ChannelReductionTpl<ImgOps::length, Derived>(derived()); }
			/// One channel: the position of the largest channel value above `start` plus `offset`, `none` where
			/// no channel exceeds `start` (see ChannelArgMaxTpl).
			auto channelArgMax(double start, double offset = 0.0, double none = 0.0) const
			{
				return internal::ChannelArgMaxTpl<Derived>(derived(), start, offset, none);
			}
			/// `channels` channels: channel c is 1 where this one-channel expression equals first + c, else 0.
			auto oneHot(int channels, double first = 0.0) const { return internal::OneHotTpl<Derived>(derived(), channels, first); }

			/// Lowers the device strategy to at most `cap` (CPU forces the CPU).
			auto capStrategy(DeviceStrategy cap) const { return internal::DeviceStrategyWrapperTpl<Derived>(derived(), cap); }
			auto forceCPU() const { return capStrategy(CPU); }

			/// a where this expression is non-zero, else b; the condition is read at channel 0 of each pixel.
			template <typename A, typename B> auto select(const A& a, const B& b) const
			{
				return internal::SelectTpl<Derived, internal::AsExprT<A>, internal::AsExprT<B>>(derived(), internal::asExpr(a),
				                                                                                internal::asExpr(b));
			}

			/// min(max(this, lo), hi).
			template <typename Lo, typename Hi> auto clamp(const Lo& lo, const Hi& hi) const
			{
				return internal::makeBinary<ImgOps::min>(internal::makeBinary<ImgOps::max>(derived(), lo), hi);
			}

			template <typename E> auto divideIfNotZero(const E& e) const
			{
				return internal::makeBinary<ImgOps::divideIfNotZero>(derived(), e);
			}

			/// Per-channel reductions over every element (over every frame of an image-set expression).
			/// Minimum and maximum skip NaN; the locations, when asked, get one (x, y, z, frame) per channel
			/// of the first extreme, (-1, -1, -1, 0) when there is none.
			Eigen::VectorXd sum() const { return internal::reduceExpression(derived(), ReduceOp::Sum, nullptr); }
			Eigen::VectorXd min(std::vector<Eigen::Vector4i>* locations = nullptr) const
			{
				return internal::reduceExpression(derived(), ReduceOp::Min, locations);
			}
			Eigen::VectorXd max(std::vector<Eigen::Vector4i>* locations = nullptr) const
			{
				return internal::reduceExpression(derived(), ReduceOp::Max, locations);
			}
			/// Per channel, in one pass: the minimum and the maximum, the very values of min() and max().
			std::pair<Eigen::VectorXd, Eigen::VectorXd> minMax() const
			{
				const Eigen::VectorXd both = internal::reduceExpression(derived(), ReduceOp::MinMax, nullptr);
				const Eigen::Index channels = both.size() / 2;
				return {both.head(channels), both.tail(channels)};
			}
			Eigen::VectorXd countNonZero() const { return internal::reduceExpression(derived(), ReduceOp::CountNonZero, nullptr); }
			/// The sum divided by the number of pixels summed (of every frame of an image-set expression); NaN
			/// where nothing was summed.
			Eigen::VectorXd mean() const { return internal::meanExpression(derived()); }

			/// Per channel: the values counted in `bins` equal bins over [lo, hi] (see Histogram), over every frame of
			/// an image-set expression. Throws std::invalid_argument for no bins or an empty or infinite range.
			std::vector<Histogram> histogram(int bins, double lo, double hi) const
			{
				return internal::histogramExpression(derived(), bins, lo, hi);
			}
			/// Per channel and for each fraction q in [0, 1], the value of rank floor(q · n) (0-based, ascending;
			/// q = 1 gives the largest) among the channel's n values that are not NaN, NaN when there are none.
			/// Rows are channels, columns fractions. Found by selection in a few passes over the values, without
			/// sorting or a copy of the image; every frame of an image-set expression counts.
			Eigen::MatrixXd quantiles(const std::vector<double>& fractions) const
			{
				return internal::quantilesExpression(derived(), fractions);
			}
			Eigen::VectorXd quantile(double q) const { return quantiles({q}).col(0); }
			/// The quantiles over the values of every channel together: one value per fraction, by the same rule.
			Eigen::VectorXd pooledQuantiles(const std::vector<double>& fractions) const
			{
				return internal::pooledQuantilesExpression(derived(), fractions);
			}
			/// The upper median: rank floor(n / 2).
			Eigen::VectorXd median() const { return quantile(0.5); }
			/// Where the k-th (0-based) non-zero element lies, elements taken in memory order (frames, slices, rows,
			/// pixels, channels); none when there are no more than k. NaN counts as non-zero.
			std::optional<ElementLocation> nthNonZero(uint64_t k) const { return internal::nthNonZeroExpression(derived(), k); }

			/// The value of one element, for checks and debugging.
			double valueAt(int x, int y = 0, int z = 0, int c = 0) const { return internal::valueAt(derived(), x, y, z, c); }

			/// A new CPU image of pixel type T with the expression's descriptor, holding its values.
			template <typename T> std::unique_ptr<SharedImage> evaluateIntoImage(bool resetShiftScale = true) const
			{
				return internal::evaluateIntoImage(derived(), PixelTypeOf<T>::value, resetShiftScale);
			}
			std::unique_ptr<SharedImage> evaluateIntoImage(PixelType type, bool resetShiftScale = true) const
			{
				return internal::evaluateIntoImage(derived(), type, resetShiftScale);
			}

		protected:
			ExprBaseTpl() = default;
			ExprBaseTpl(const ExprBaseTpl&) = default;
			ExprBaseTpl& operator=(const ExprBaseTpl&) = default;
		};

		namespace internal
		{
			/// Shared behaviour of inner nodes: image count, device strategy and the GLSL members that only
			/// pass on to the operands. A node provides forEachOperand(f) and glText().
			template <typename D> class InnerNode : public ExprBaseTpl<D>
			{
			public:
				int numImgs() const
				{
					int n = 0;
					d().forEachOperand([&](const auto& o) { n = std::max(n, o.numImgs()); });
					return n;
				}
				DeviceStrategy deviceStrategy() const
				{
					int s = Any;
					d().forEachOperand([&](const auto& o) { s = std::min(s, int(o.deviceStrategy())); });
					return DeviceStrategy(s);
				}

				std::string evalString(bool tagNames = false) const
				{
					if (tagNames)
						tagAndAssignNamesHelper(d(), "");
					return d().glText();
				}
				void tagAndAssignNames(GlNames& names, GlCounters& counters, const std::string& prefix) const
				{
					d().forEachOperand([&](const auto& o) { o.tagAndAssignNames(names, counters, prefix); });
				}
				void getUniformDefinitionList(std::string& out) const
				{
					d().forEachOperand([&](const auto& o) { o.getUniformDefinitionList(out); });
				}
				void getVariableDefinitionList(std::string& out) const
				{
					d().forEachOperand([&](const auto& o) { o.getVariableDefinitionList(out); });
				}
				bool setArguments(UniformSink& sink, const std::string& prefix) const
				{
					bool any = false;
					d().forEachOperand([&](const auto& o) { any = o.setArguments(sink, prefix) || any; });
					return any;
				}
				void collectImages(std::vector<GlImageBinding>& out) const
				{
					d().forEachOperand([&](const auto& o) { o.collectImages(out); });
				}

			private:
				const D& d() const { return static_cast<const D&>(*this); }
			};
		} // namespace internal

		// Element-wise operators. A number becomes a Scalar, an Eigen column vector a ChannelWiseScalar.
#define QV_IMAGEMATH_BINARY_OPERATOR(OPERATOR, OP)                                                                                         \
	template <typename A, typename B, typename = std::enable_if_t<internal::isOperandPair<A, B>>> auto OPERATOR(const A& a, const B& b)    \
	{                                                                                                                                      \
		return internal::makeBinary<ImgOps::OP>(a, b);                                                                                     \
	}
		QV_IMAGEMATH_BINARY_OPERATOR(operator+, add)
		QV_IMAGEMATH_BINARY_OPERATOR(operator-, minus)
		QV_IMAGEMATH_BINARY_OPERATOR(operator*, mult)
		QV_IMAGEMATH_BINARY_OPERATOR(operator/, divide)
		QV_IMAGEMATH_BINARY_OPERATOR(operator<, less)
		QV_IMAGEMATH_BINARY_OPERATOR(operator>, greater)
		QV_IMAGEMATH_BINARY_OPERATOR(operator>=, greaterEqual)
		QV_IMAGEMATH_BINARY_OPERATOR(operator==, equal)
		QV_IMAGEMATH_BINARY_OPERATOR(operator!=, notEqual)
		QV_IMAGEMATH_BINARY_OPERATOR(operator&&, binaryAnd)
		QV_IMAGEMATH_BINARY_OPERATOR(min, min)
		QV_IMAGEMATH_BINARY_OPERATOR(max, max)
		QV_IMAGEMATH_BINARY_OPERATOR(less, less)
		QV_IMAGEMATH_BINARY_OPERATOR(greater, greater)
		QV_IMAGEMATH_BINARY_OPERATOR(greaterEqual, greaterEqual)
		QV_IMAGEMATH_BINARY_OPERATOR(equal, equal)
		QV_IMAGEMATH_BINARY_OPERATOR(notEqual, notEqual)
		QV_IMAGEMATH_BINARY_OPERATOR(binaryAnd, binaryAnd)
		QV_IMAGEMATH_BINARY_OPERATOR(divideIfNotZero, divideIfNotZero)
		QV_IMAGEMATH_BINARY_OPERATOR(pow, pow)
#undef QV_IMAGEMATH_BINARY_OPERATOR

		/// a <= b is b >= a.
		template <typename A, typename B, typename = std::enable_if_t<internal::isOperandPair<A, B>>>
		auto operator<=(const A& a, const B& b)
		{
			return internal::makeBinary<ImgOps::greaterEqual>(b, a);
		}

		template <typename E, typename = std::enable_if_t<internal::isExpr<E>>> auto operator-(const E& e)
		{
			return internal::UnaryOpTpl<ImgOps::unaryMinus, E>(e);
		}

		template <typename E, typename = std::enable_if_t<internal::isExpr<E>>> auto abs(const E& e)
		{
			return e.abs();
		}
		template <typename E, typename = std::enable_if_t<internal::isExpr<E>>> auto exp(const E& e)
		{
			return e.exp();
		}
		template <typename E, typename = std::enable_if_t<internal::isExpr<E>>> auto log(const E& e)
		{
			return e.log();
		}
		template <typename E, typename = std::enable_if_t<internal::isExpr<E>>> auto sqrt(const E& e)
		{
			return e.sqrt();
		}
		template <typename E, typename = std::enable_if_t<internal::isExpr<E>>> auto pow2(const E& e)
		{
			return e.pow2();
		}

		template <typename T, typename E, typename = std::enable_if_t<internal::isExpr<E>>> auto cast(const E& e)
		{
			return internal::CastWrapperTpl<E, T>(e);
		}

		/// a where the condition is non-zero, else b.
		template <typename C, typename A, typename B, typename = std::enable_if_t<internal::isExpr<C>>>
		auto select(const C& condition, const A& a, const B& b)
		{
			return condition.select(a, b);
		}

		/// Applies a CPU function of one double; `glsl` makes the GLSL text from the operand's text.
		template <typename E, typename F, typename G, typename = std::enable_if_t<internal::isExpr<E>>>
		auto unaryLambda(const E& e, F cpu, G glsl)
		{
			using Op = ImgOps::unaryLambdaWrapper<F, G>;
			return internal::UnaryOpTpl<Op, E>(e, Op{std::move(cpu), std::move(glsl)});
		}

		/// The channels of a followed by those of b.
		template <typename A, typename B, typename = std::enable_if_t<internal::isOperandPair<A, B>>>
		auto combineChannels(const A& a, const B& b)
		{
			return internal::CombineChannelsTpl<internal::AsExprT<A>, internal::AsExprT<B>>(internal::asExpr(a), internal::asExpr(b));
		}
	} // namespace ImageMath
} // namespace Quorvane
