#pragma once

#include <cstdint>
#include <cstring>

namespace Quorvane
{
	namespace ImageMath
	{
		/// e^x in double precision, within one unit in the last place of the exact value (the error bound of the
		/// classic reduction x = k·ln 2 + r with the rational approximation of e^r), with std::exp's results at
		/// the edges: +inf above 709.78, 0 below -745.13, NaN for NaN. Unlike std::exp it is plain arithmetic on
		/// doubles and their bits, so that loops calling it vectorise; every choice is made on the bits, since
		/// the compiler does not turn choices between doubles into vector blends while comparisons may trap.
		/// Rounded to float it gives std::exp's float.
		inline double vectorExp(double x)
		{
			constexpr double log2e = 1.44269504088896338700e+00;
			// ln 2 in two parts: the high one's last bits are 0, so that k·ln2hi is exact for every k here.
			constexpr double ln2hi = 6.93147180369123816490e-01, ln2lo = 1.90821492927058770002e-10;
			// Adding it rounds to a whole number, which then stands in the low bits of the sum.
			constexpr double shifter = 0x1.8p52;
			constexpr double P1 = 1.66666666666666019037e-01, P2 = -2.77777777770155933842e-03, P3 = 6.61375632143793436117e-05,
			                 P4 = -1.65339022054652515390e-06, P5 = 4.13813679705723846039e-08;
			constexpr uint64_t sign = uint64_t(1) << 63;
			constexpr uint64_t limit = 0x4087500000000000ull;     // 746: beyond, x is clamped to it
			constexpr uint64_t overflow = 0x40862e42fefa39efull;  // 709.782712893383973096, the largest finite result's x
			constexpr uint64_t underflow = 0x40874910d52d3051ull; // 745.13321910194110842: below its negative, 0
			constexpr uint64_t infinity = 0x7ff0000000000000ull;
			const auto mask = [](bool b) { return uint64_t(0) - uint64_t(b); };

			uint64_t xb;
			std::memcpy(&xb, &x, sizeof xb);
			const uint64_t ax = xb & ~sign; // below the sign bit: signed comparisons of it order the magnitudes
			const uint64_t big = mask(int64_t(ax) > int64_t(limit));
			const uint64_t cb = (((xb & sign) | limit) & big) | (xb & ~big);
			double xc;
			std::memcpy(&xc, &cb, sizeof xc);

			const double t = xc * log2e + shifter;
			const double kd = t - shifter;
			const double hi = xc - kd * ln2hi;
			const double lo = kd * ln2lo;
			const double r = hi - lo;
			const double r2 = r * r;
			const double c = r - r2 * (P1 + r2 * (P2 + r2 * (P3 + r2 * (P4 + r2 * P5))));
			const double p = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);

			// 2^k in two factors, each a normal number for every k of a clamped x (|k| <= 1077), so that results
			// near the ends of the range come out as std::exp's, subnormal ones included.
			int64_t tb, sb;
			std::memcpy(&tb, &t, sizeof tb);
			std::memcpy(&sb, &shifter, sizeof sb);
			const int64_t k = tb - sb;
			const int64_t k1 = int64_t(uint64_t(k + 2048) >> 1) - 1024; // floor(k / 2) without an arithmetic shift
			const uint64_t b1 = uint64_t(k1 + 1023) << 52, b2 = uint64_t(k - k1 + 1023) << 52;
			double s1, s2;
			std::memcpy(&s1, &b1, sizeof s1);
			std::memcpy(&s2, &b2, sizeof s2);
			const double y = p * s1 * s2;

			uint64_t yb;
			std::memcpy(&yb, &y, sizeof yb);
			const uint64_t nan = mask(int64_t(ax) > int64_t(infinity));
			const uint64_t under = mask((int64_t(xb) < 0) & (int64_t(ax) > int64_t(underflow)));
			const uint64_t over = mask(int64_t(xb) > int64_t(overflow));
			yb = (yb & ~(over | under)) | (infinity & over);
			yb = (yb & ~nan) | (xb & nan);
			double out;
			std::memcpy(&out, &yb, sizeof out);
			return out;
		}
	} // namespace ImageMath
} // namespace Quorvane
