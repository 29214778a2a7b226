#pragma once

#include <pcg_random.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace Quorvane
{
	/// Reproducible random numbers: a PCG64 engine and a generator whose every distribution is our own code,
	/// so a seed yields the same draws with any standard library.
	namespace Random
	{
		/// PCG64 (128-bit state, 64-bit output). A copy continues the same sequence independently.
		class Pcg64Engine
		{
		public:
			using result_type = uint64_t;
			static constexpr uint64_t defaultSeed = 0xcafef00dd15ea5e5ULL;

			Pcg64Engine()
				: m_engine(defaultSeed)
			{
			}
			explicit Pcg64Engine(uint64_t seed)
				: m_engine(seed)
			{
			}
			/// One of 2^127 sequences: the same seed on another stream gives draws unrelated to the default stream's.
			Pcg64Engine(uint64_t seed, uint64_t stream)
				: m_engine(seed, stream)
			{
			}

			void seed(uint64_t seed) { m_engine.seed(seed); }
			void seed(uint64_t seed, uint64_t stream) { m_engine.seed(seed, stream); }
			uint64_t operator()() { return m_engine(); }
			void discard(uint64_t count) { m_engine.discard(count); }

			static constexpr uint64_t min() { return 0; }
			static constexpr uint64_t max() { return std::numeric_limits<uint64_t>::max(); }

			bool operator==(const Pcg64Engine& other) const { return m_engine == other.m_engine; }
			bool operator!=(const Pcg64Engine& other) const { return !(*this == other); }

		private:
			pcg64 m_engine;
		};

		/// Draws of every kind from one owned engine, in call order. Copying the generator copies the engine state.
		/// Invalid distribution parameters (negative deviation, probability outside [0, 1], ...) throw std::invalid_argument.
		class Generator
		{
		public:
			Generator() = default;
			explicit Generator(uint64_t seed)
				: m_engine(seed)
			{
			}
			explicit Generator(const Pcg64Engine& engine)
				: m_engine(engine)
			{
			}

			void reseed(uint64_t seed) { m_engine.seed(seed); }
			/// Restarts on a stream of its own (see Pcg64Engine), for draws that must not repeat another user's.
			void reseed(uint64_t seed, uint64_t stream) { m_engine.seed(seed, stream); }
			Pcg64Engine& engine() { return m_engine; }
			const Pcg64Engine& engine() const { return m_engine; }
			/// The engine's next raw 64-bit output.
			uint64_t operator()() { return m_engine(); }

			/// Uniform over [a, b], both ends included, without modulo bias. Swapped bounds are put in order.
			template <typename T>
			T getUniformInteger(T a, T b)
			{
				static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 8, "integer type expected");
				using U = std::make_unsigned_t<T>;
				if (b < a)
					std::swap(a, b);
				const uint64_t span = static_cast<U>(static_cast<U>(b) - static_cast<U>(a));
				const uint64_t r = uniformUpTo(span);
				return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(r)));
			}

			/// Uniform in [a, b): never returns b when a < b (rounding is pulled back below b). Reversed bounds
			/// (a > b) give the mirrored interval (b, a]: a + (b - a)·u, never b. Equal bounds give a.
			/// Floats use 24 random bits, doubles 53.
			template <typename T>
			T getUniformReal(T a, T b)
			{
				static_assert(std::is_floating_point_v<T>, "floating-point type expected");
				using W = std::conditional_t<(sizeof(T) <= sizeof(float)), float, double>;
				const W u = sizeof(W) == sizeof(float) ? static_cast<W>(uniformFloat()) : static_cast<W>(uniformDouble());
				const W lo = static_cast<W>(a), hi = static_cast<W>(b);
				const W span = hi - lo;
				W value = std::isfinite(span) ? lo + span * u : lo * (W(1) - u) + hi * u;
				if ((lo < hi && value >= hi) || (lo > hi && value <= hi))
					value = std::nextafter(hi, lo);
				return static_cast<T>(value);
			}

			/// Normal variate (Marsaglia's polar method; each call consumes its own draws, nothing is kept between calls).
			template <typename T = double>
			T getNormal(T mean, T stddev)
			{
				return static_cast<T>(normal(static_cast<double>(mean), static_cast<double>(stddev)));
			}

			/// Gamma variate with the given shape (> 0) and scale (> 0).
			template <typename T = double>
			T getGamma(T shape, T scale = T(1))
			{
				return static_cast<T>(gamma(static_cast<double>(shape)) * checkedScale(static_cast<double>(scale)));
			}

			/// Beta variate in [0, 1] with shapes alpha, beta > 0.
			template <typename T = double>
			T getBeta(T alpha, T beta)
			{
				return static_cast<T>(betaVariate(static_cast<double>(alpha), static_cast<double>(beta)));
			}

			/// Number of successes in n trials of probability p. n = 0, p = 0 or p = 1 decide without drawing.
			template <typename T = int64_t>
			T getBinomial(T n, double p)
			{
				static_assert(std::is_integral_v<T>, "integer type expected");
				return static_cast<T>(binomial(checkedCount(n), p));
			}

			/// Poisson variate; mean 0 gives 0 without drawing. The result saturates at the type's largest value.
			template <typename T = int64_t>
			T getPoisson(double mean)
			{
				static_assert(std::is_integral_v<T>, "integer type expected");
				const uint64_t k = poisson(mean);
				constexpr uint64_t top = static_cast<uint64_t>(std::numeric_limits<T>::max());
				return static_cast<T>(k > top ? top : k);
			}

			/// One draw of a distribution object (one of the distributions below, or anything callable with a Generator).
			template <typename Distribution>
			auto getVariate(const Distribution& distribution)
			{
				return distribution(*this);
			}

			/// Builds the distribution from its parameters and draws once.
			template <typename Distribution, typename... Args>
			auto getVariate(Args&&... args)
			{
				return Distribution(std::forward<Args>(args)...)(*this);
			}

			/// Uniform in [0, 1) with 53 random bits.
			double uniformDouble() { return static_cast<double>(m_engine() >> 11) * 0x1.0p-53; }
			/// Uniform in [0, 1) with 24 random bits.
			float uniformFloat() { return static_cast<float>(m_engine() >> 40) * 0x1.0p-24f; }

		private:
			/// Uniform over [0, bound] by rejection on raw 64-bit draws.
			uint64_t uniformUpTo(uint64_t bound);
			double normal(double mean, double stddev);
			double gamma(double shape);
			double betaVariate(double alpha, double beta);
			uint64_t binomial(uint64_t n, double p);
			uint64_t binomialSmall(uint64_t n, double p);
			uint64_t poisson(double mean);
			static double checkedScale(double scale);
			template <typename T>
			static uint64_t checkedCount(T n)
			{
				if constexpr (std::is_signed_v<T>)
				{
					if (n < 0)
						throwInvalid("binomial trial count must not be negative");
				}
				return static_cast<uint64_t>(n);
			}
			[[noreturn]] static void throwInvalid(const char* what);

			Pcg64Engine m_engine;
		};

		template <typename IntType = int>
		struct BinomialDistribution
		{
			BinomialDistribution(IntType trials, double probability)
				: trials(trials)
				, probability(probability)
			{
			}
			IntType operator()(Generator& g) const { return g.getBinomial<IntType>(trials, probability); }
			IntType trials;
			double probability;
		};

		template <typename IntType = int>
		struct PoissonDistribution
		{
			explicit PoissonDistribution(double mean)
				: mean(mean)
			{
			}
			IntType operator()(Generator& g) const { return g.getPoisson<IntType>(mean); }
			double mean;
		};

		template <typename Real = double>
		struct NormalDistribution
		{
			NormalDistribution(Real mean, Real stddev)
				: mean(mean)
				, stddev(stddev)
			{
			}
			Real operator()(Generator& g) const { return g.getNormal<Real>(mean, stddev); }
			Real mean, stddev;
		};

		template <typename Real = double>
		struct GammaDistribution
		{
			GammaDistribution(Real shape, Real scale = Real(1))
				: shape(shape)
				, scale(scale)
			{
			}
			Real operator()(Generator& g) const { return g.getGamma<Real>(shape, scale); }
			Real shape, scale;
		};

		template <typename Real = double>
		struct BetaDistribution
		{
			BetaDistribution(Real alpha, Real beta)
				: alpha(alpha)
				, beta(beta)
			{
			}
			Real operator()(Generator& g) const { return g.getBeta<Real>(alpha, beta); }
			Real alpha, beta;
		};

		template <typename IntType = int>
		struct UniformIntDistribution
		{
			UniformIntDistribution(IntType a, IntType b)
				: a(a)
				, b(b)
			{
			}
			IntType operator()(Generator& g) const { return g.getUniformInteger<IntType>(a, b); }
			IntType a, b;
		};

		template <typename Real = double>
		struct UniformRealDistribution
		{
			UniformRealDistribution(Real a, Real b)
				: a(a)
				, b(b)
			{
			}
			Real operator()(Generator& g) const { return g.getUniformReal<Real>(a, b); }
			Real a, b;
		};
	}
}
