#include "host/core/Random.h"

#include <stdexcept>

namespace Quorvane
{
	namespace Random
	{
		namespace
		{
			// Below this many trials the binomial is drawn by inversion; above it the count is split through
			// beta-distributed order statistics so large n stays exact and cheap.
			constexpr uint64_t binomialInversionLimit = 64;
			// Below this mean the Poisson is drawn by multiplying uniforms; above it the mean is split through
			// gamma-distributed arrival times.
			constexpr double poissonMultiplicationLimit = 16.0;
			// Beyond this mean the count no longer fits a 64-bit integer well; the normal limit is exact to
			// far better than one part in a million there.
			constexpr double poissonNormalLimit = 1e18;
		}

		void Generator::throwInvalid(const char* what)
		{
			throw std::invalid_argument(what);
		}

		double Generator::checkedScale(double scale)
		{
			if (!(scale > 0.0))
				throwInvalid("gamma scale must be positive");
			return scale;
		}

		uint64_t Generator::uniformUpTo(uint64_t bound)
		{
			if (bound == std::numeric_limits<uint64_t>::max())
				return m_engine();
			const uint64_t n = bound + 1;
			// 2^64 mod n: draws below it are the incomplete last block and are rejected.
			const uint64_t threshold = (0 - n) % n;
			for (;;)
			{
				const uint64_t r = m_engine();
				if (r >= threshold)
					return r % n;
			}
		}

		double Generator::normal(double mean, double stddev)
		{
			if (!(stddev >= 0.0))
				throwInvalid("normal standard deviation must not be negative");
			double x, y, s;
			do
			{
				x = 2.0 * uniformDouble() - 1.0;
				y = 2.0 * uniformDouble() - 1.0;
				s = x * x + y * y;
			} while (s >= 1.0 || s == 0.0);
			return mean + stddev * x * std::sqrt(-2.0 * std::log(s) / s);
		}

		double Generator::gamma(double shape)
		{
			if (!(shape > 0.0) || !std::isfinite(shape))
				throwInvalid("gamma shape must be positive and finite");
			if (shape < 1.0)
			{
				// Boost a shape below one: G(a) = G(a + 1) * U^(1/a), with U in (0, 1].
				const double g = gamma(shape + 1.0);
				const double u = 1.0 - uniformDouble();
				return g * std::pow(u, 1.0 / shape);
			}
			// Marsaglia and Tsang.
			const double d = shape - 1.0 / 3.0;
			const double c = 1.0 / std::sqrt(9.0 * d);
			for (;;)
			{
				const double x = normal(0.0, 1.0);
				double v = 1.0 + c * x;
				if (v <= 0.0)
					continue;
				v = v * v * v;
				const double u = uniformDouble();
				const double x2 = x * x;
				if (u < 1.0 - 0.0331 * x2 * x2)
					return d * v;
				if (std::log(u) < 0.5 * x2 + d * (1.0 - v + std::log(v)))
					return d * v;
			}
		}

		double Generator::betaVariate(double alpha, double beta)
		{
			if (!(alpha > 0.0) || !(beta > 0.0))
				throwInvalid("beta shapes must be positive");
			const double x = gamma(alpha);
			const double y = gamma(beta);
			const double sum = x + y;
			if (sum == 0.0)
			{
				// Both gammas underflowed (tiny shapes): the beta is then almost surely 0 or 1.
				return uniformDouble() < alpha / (alpha + beta) ? 1.0 : 0.0;
			}
			return x / sum;
		}

		uint64_t Generator::binomial(uint64_t n, double p)
		{
			if (!(p >= 0.0 && p <= 1.0))
				throwInvalid("binomial probability must lie in [0, 1]");
			uint64_t successes = 0;
			// The a-th smallest of n uniforms is Beta(a, n + 1 - a); whether it lies below p tells how the
			// successes split between the order statistics below and above it.
			while (n > binomialInversionLimit && p > 0.0 && p < 1.0)
			{
				const uint64_t a = 1 + n / 2;
				const uint64_t b = n + 1 - a;
				const double x = betaVariate(static_cast<double>(a), static_cast<double>(b));
				if (x >= p)
				{
					n = a - 1;
					p = p / x;
				}
				else
				{
					successes += a;
					n = b - 1;
					p = (p - x) / (1.0 - x);
				}
				p = std::min(1.0, std::max(0.0, p));
			}
			return successes + binomialSmall(n, p);
		}

		uint64_t Generator::binomialSmall(uint64_t n, double p)
		{
			if (n == 0 || p <= 0.0)
				return 0;
			if (p >= 1.0)
				return n;
			if (p > 0.5)
				return n - binomialSmall(n, 1.0 - p);
			// Inversion with the recurrence of the probability mass; with p <= 0.5 and n <= 64 the first term
			// q^n cannot underflow.
			const double q = 1.0 - p;
			const double s = p / q;
			const double a = static_cast<double>(n + 1) * s;
			double r = std::pow(q, static_cast<double>(n));
			double u = uniformDouble();
			uint64_t x = 0;
			while (u > r)
			{
				u -= r;
				++x;
				if (x >= n)
					return n;
				r *= a / static_cast<double>(x) - s;
			}
			return x;
		}

		uint64_t Generator::poisson(double mean)
		{
			if (!(mean >= 0.0) || !std::isfinite(mean))
				throwInvalid("Poisson mean must be finite and not negative");
			if (mean == 0.0)
				return 0;
			if (mean > poissonNormalLimit)
			{
				const double v = std::round(mean + std::sqrt(mean) * normal(0.0, 1.0));
				if (v <= 0.0)
					return 0;
				return v >= 0x1.0p64 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(v);
			}
			uint64_t count = 0;
			// In a unit-rate Poisson process the m-th arrival time is Gamma(m): either m arrivals fall before the
			// mean (and the rest is Poisson again) or the mean cuts among the first m - 1 (a binomial).
			while (mean > poissonMultiplicationLimit)
			{
				const uint64_t m = static_cast<uint64_t>(mean * 0.875);
				const double x = gamma(static_cast<double>(m));
				if (x < mean)
				{
					count += m;
					mean -= x;
				}
				else
				{
					return count + binomial(m - 1, mean / x);
				}
			}
			const double limit = std::exp(-mean);
			double product = uniformDouble();
			while (product > limit)
			{
				++count;
				product *= uniformDouble();
			}
			return count;
		}
	}
}
