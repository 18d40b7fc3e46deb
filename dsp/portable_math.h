#pragma once

namespace kzt {

// Sine, cosine and power computed the same way on every platform.
//
// The platforms' maths libraries differ in the last bits of sin, cos and pow
// (some by tens of units in the last place), so wherever such a value
// reaches the output, the output would differ between platforms. These
// functions use only IEEE double addition, subtraction, multiplication and
// division, which round alike everywhere, and exact helpers (frexp, ldexp,
// floor, fabs, comparisons, integer arithmetic): no library transcendental,
// no long double and no fused multiply-add (the build's -ffp-contract=off
// keeps the compiler from forming one).
//
// Each result is first formed as an unevaluated sum of two doubles (hi + lo,
// "double-double") so close to the true value that rounding it to a double
// gives the correctly rounded result, unless the true value lies within the
// error bound of a point halfway between two doubles: about one argument in
// 2^47, which no input of the engine is known to be. The reference
// platform's library (glibc) is not correctly rounded everywhere: it differs
// from these functions by one unit in the last place on about one argument
// in a thousand. Where the engine keeps such a value (as a float, a slot of
// the chorus line), the two give the same output on every input the engine
// can produce; tests/test_portable_math.cpp compares them.
//
// The error argument, relative to the true value, with u = 2^-53: the
// double-double sum below errs by at most 3u^2 and the product by 7u^2
// (Dekker's exact product standing in for a fused multiply-add); errors of
// the operands pass into a result scaled by the weight of each operand.
//
// sin, cos. The argument is reduced to r = |x| - k pi/2, |r| <= pi/4:
// - accurately, with 2/pi held to 1280 bits: a 256-bit window of it times
//   the 53-bit significand of x gives x 2/pi modulo 4 exactly but for the
//   window's truncation, below 2^-170 quarter turns. No double comes closer
//   to a multiple of pi/2 than about 2^-61.5 quarter turns
//   (6381956970095103 x 2^797 is the closest), so the fraction is known to
//   2^-108 of itself; cut to 128 bits (2^-105) and multiplied by pi/2 in
//   two parts (7u^2, and 2^-108 for pi/2 itself), r errs by below 10u^2.
//   sin r = r + r y P(y) and cos r = 1 + y Q(y), y = r^2 <= 0.62, are
//   Taylor series cut where the first term left out is below 2^-112 of the
//   result; the terms below 2^-58 of it are summed in plain doubles, the
//   others in double-double. Each step of the series adds a term at most
//   0.052 times the one before, so its errors stay near 4u^2; y P(y) weighs
//   at most 0.12 of sin r and y Q(y) 0.44 of cos r. With r's error (1.35
//   times it reaches sin r, 0.9 times cos r) that is below 21u^2, 2^-101.6.
// - quickly, first: below 2^22, k pi/2 is taken off in three parts, the
//   first two exactly (r errs by below 2^-90 in absolute terms). With
//   r = a + d, a = j/64 from a table of sin a and cos a formed at first use
//   by the accurate series, |d| <= 1/128, and short series for cos d - 1
//   and sin d - d in doubles, sin r = sin a + cos a d + (sin a (cos d - 1)
//   + cos a (sin d - d)) errs by below 2^-65 (2^-66 of itself for j = 0),
//   cos r likewise. When every value within 2^-64 of that estimate rounds to
//   the same double (all but about one argument in 200), it is the
//   correctly rounded result; otherwise the accurate path decides.
//
// pow(x, y) = exp(y ln x). ln x = e ln 2 + 2 atanh((m - 1)/(m + 1)) with
// x = m 2^e, m in [0.707, 1.415): the quotient to 4u^2, the series (ratio of
// terms below 0.03) to about 8u^2, ln 2 in three parts, and the last sum,
// which may lose a factor 3 to cancellation: below 26u^2. z = y ln x adds
// 3u^2; an absolute error of z is a relative error of exp(z), so this gives
// below 29u^2 |z|. exp(z) = 2^k exp(r), r = z - k ln 2 (|r| <= 0.35, to 2u^2
// of exp(r)) and a Taylor series cut below 2^-115: below 13u^2. In all
// below 2^-100 (1 + |y ln x|), and below 2^-100 for every power the engine
// takes (2 to |y| <= 16.1, where ln 2 is exact to 2^-140, and 2^(1/12) to
// |y| <= 12.8).

// sin(x) for every finite double x; NaN for infinities and NaN. Odd in x:
// PortableSin(-x) == -PortableSin(x), and +-0 is returned as it is.
double PortableSin(double x);

// cos(x) for every finite double x; NaN for infinities and NaN. Even in x.
double PortableCos(double x);

// Both of the above for the same x, sharing the argument reduction.
struct SinCos {
  double sin;
  double cos;
};
SinCos PortableSinCos(double x);

// x^y for x > 0 and finite, y finite: exactly 1 when y == 0 or x == 1, and
// otherwise correctly rounded as above while the result is a normal double
// (|y ln x| up to about 708). A result beyond the largest double is
// +infinity; one below the normal range is 0 or a subnormal that may be
// off in its last place. Outside that domain (x <= 0, an infinity or a NaN
// anywhere) the result is NaN.
double PortablePow(double x, double y);

}  // namespace kzt
