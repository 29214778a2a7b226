#pragma once

#include <cmath>
#include <string>
#include <utility>

namespace Quorvane
{
	namespace ImageMath
	{
		/// The operations of expression nodes: a CPU rule on doubles and the GLSL text around the operands'
		/// texts. Comparisons give 1 or 0 and are false with a NaN operand (notEqual: true). On the GPU every
		/// operand is a vec4 (channel c in component c); comparisons give a bvec4 that their node turns into 1 or 0.
		namespace ImgOps
		{
			struct add
			{
				static constexpr bool isComparison = false;
				double operator()(double a, double b) const { return a + b; }
				std::string evalString(const std::string& a, const std::string& b) const { return "(" + a + ")+(" + b + ")"; }
			};

			struct minus
			{
				static constexpr bool isComparison = false;
				double operator()(double a, double b) const { return a - b; }
				std::string evalString(const std::string& a, const std::string& b) const { return "(" + a + ")-(" + b + ")"; }
			};

			struct mult
			{
				static constexpr bool isComparison = false;
				double operator()(double a, double b) const { return a * b; }
				std::string evalString(const std::string& a, const std::string& b) const { return "(" + a + ")*(" + b + ")"; }
			};

			struct divide
			{
				static constexpr bool isComparison = false;
				double operator()(double a, double b) const { return a / b; }
				std::string evalString(const std::string& a, const std::string& b) const { return "(" + a + ")/(" + b + ")"; }
			};

			/// a to the power b. The GPU's pow is defined for a >= 0 only (a = 0 with b > 0).
			struct pow
			{
				static constexpr bool isComparison = false;
				double operator()(double a, double b) const { return std::pow(a, b); }
				std::string evalString(const std::string& a, const std::string& b) const { return "pow((" + a + "), (" + b + "))"; }
			};

			/// a / b, and 0 where b is 0 (per channel).
			struct divideIfNotZero
			{
				static constexpr bool isComparison = false;
				double operator()(double a, double b) const { return b == 0.0 ? 0.0 : a / b; }
				std::string evalString(const std::string& a, const std::string& b) const
				{
					return "mix((" + a + ")/(" + b + "), vec4(0.0), equal((" + b + "), vec4(0.0)))";
				}
			};

			/// b where b < a, else a: a NaN left operand stays NaN.
			struct min
			{
				static constexpr bool isComparison = false;
				double operator()(double a, double b) const { return b < a ? b : a; }
				std::string evalString(const std::string& a, const std::string& b) const
				{
					return "mix((" + a + "), (" + b + "), lessThan((" + b + "), (" + a + ")))";
				}
			};

			/// b where a < b, else a: a NaN left operand stays NaN.
			struct max
			{
				static constexpr bool isComparison = false;
				double operator()(double a, double b) const { return a < b ? b : a; }
				std::string evalString(const std::string& a, const std::string& b) const
				{
					return "mix((" + a + "), (" + b + "), lessThan((" + a + "), (" + b + ")))";
				}
			};

			struct less
			{
				static constexpr bool isComparison = true;
				double operator()(double a, double b) const { return a < b ? 1.0 : 0.0; }
				std::string evalString(const std::string& a, const std::string& b) const { return "lessThan((" + a + "), (" + b + "))"; }
			};

			struct greater
			{
				static constexpr bool isComparison = true;
				double operator()(double a, double b) const { return a > b ? 1.0 : 0.0; }
				std::string evalString(const std::string& a, const std::string& b) const { return "greaterThan((" + a + "), (" + b + "))"; }
			};

			struct greaterEqual
			{
				static constexpr bool isComparison = true;
				double operator()(double a, double b) const { return a >= b ? 1.0 : 0.0; }
				std::string evalString(const std::string& a, const std::string& b) const
				{
					return "greaterThanEqual((" + a + "), (" + b + "))";
				}
			};

			struct equal
			{
				static constexpr bool isComparison = true;
				double operator()(double a, double b) const { return a == b ? 1.0 : 0.0; }
				std::string evalString(const std::string& a, const std::string& b) const { return "equal((" + a + "), (" + b + "))"; }
			};

			struct notEqual
			{
				static constexpr bool isComparison = true;
				double operator()(double a, double b) const { return a != b ? 1.0 : 0.0; }
				std::string evalString(const std::string& a, const std::string& b) const { return "not(equal((" + a + "), (" + b + ")))"; }
			};

			/// Both operands non-zero (a NaN counts as true, as in a cast to bool).
			struct binaryAnd
			{
				static constexpr bool isComparison = true;
				double operator()(double a, double b) const { return (a != 0.0) && (b != 0.0) ? 1.0 : 0.0; }
				std::string evalString(const std::string& a, const std::string& b) const
				{
					return "equal(vec4(notEqual((" + a + "), vec4(0.0))) + vec4(notEqual((" + b + "), vec4(0.0))), vec4(2.0))";
				}
			};

			struct abs
			{
				double operator()(double a) const { return std::fabs(a); }
				std::string evalString(const std::string& a) const { return "abs(" + a + ")"; }
			};

			/// 1 for a finite value, 0 for NaN and for either infinity.
			struct isFinite
			{
				double operator()(double a) const { return std::isfinite(a) ? 1.0 : 0.0; }
				std::string evalString(const std::string& a) const
				{
					return "(vec4(not(isnan(" + a + ")))*vec4(not(isinf(" + a + "))))";
				}
			};

			/// The library's e^x: a faster approximation would move results by a unit in the last place.
			struct exp
			{
				double operator()(double a) const { return std::exp(a); }
				std::string evalString(const std::string& a) const { return "exp(" + a + ")"; }
			};

			struct log
			{
				double operator()(double a) const { return std::log(a); }
				std::string evalString(const std::string& a) const { return "log(" + a + ")"; }
			};

			struct sqrt
			{
				double operator()(double a) const { return std::sqrt(a); }
				std::string evalString(const std::string& a) const { return "sqrt(" + a + ")"; }
			};

			struct pow2
			{
				double operator()(double a) const { return a * a; }
				std::string evalString(const std::string& a) const { return "(" + a + ")*(" + a + ")"; }
			};

			struct unaryMinus
			{
				double operator()(double a) const { return -a; }
				std::string evalString(const std::string& a) const { return "-(" + a + ")"; }
			};

			/// A CPU function of one double with the function that writes its GLSL text.
			template <typename F, typename G> struct unaryLambdaWrapper
			{
				F cpu;
				G gpu;
				double operator()(double a) const { return static_cast<double>(cpu(a)); }
				std::string evalString(const std::string& a) const { return gpu(a); }
			};

			/// Channel reductions: combine the channels of one pixel into one value.
			struct channelSum
			{
				static double start() { return 0.0; }
				double step(double acc, double v) const { return acc + v; }
				double finish(double acc) const { return acc; }
				std::string evalString(const std::string& a, int channels) const
				{
					return channels == 1 ? a : "dot((" + a + "), vec" + std::to_string(channels) + "(1.0))";
				}
			};

			/// Euclidean length over the channels.
			struct length
			{
				static double start() { return 0.0; }
				double step(double acc, double v) const { return acc + v * v; }
				double finish(double acc) const { return std::sqrt(acc); }
				std::string evalString(const std::string& a, int) const { return "length( " + a + ")"; }
			};
		} // namespace ImgOps
	}     // namespace ImageMath
} // namespace Quorvane
