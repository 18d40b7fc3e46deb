#include "dsp/portable_math.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/build_options.h"

namespace kzt {
namespace {

// hi + lo, with |lo| at most half a unit in the last place of hi.
struct DoubleDouble {
  double hi;
  double lo;
};

// The constants below are printed by dsp/portable_math_constants.py from
// exact rational arithmetic.
// 2/pi: bits 32j+1 .. 32j+32 after the binary point in word j.
constexpr uint32_t kTwoOverPiWords[40] = {
    0xA2F9836Eu, 0x4E441529u, 0xFC2757D1u, 0xF534DDC0u, 0xDB629599u, 0x3C439041u,
    0xFE5163ABu, 0xDEBBC561u, 0xB7246E3Au, 0x424DD2E0u, 0x06492EEAu, 0x09D1921Cu,
    0xFE1DEB1Cu, 0xB129A73Eu, 0xE88235F5u, 0x2EBB4484u, 0xE99C7026u, 0xB45F7E41u,
    0x3991D639u, 0x835339F4u, 0x9C845F8Bu, 0xBDF9283Bu, 0x1FF897FFu, 0xDE05980Fu,
    0xEF2F118Bu, 0x5A0A6D1Fu, 0x6D367ECFu, 0x27CB09B7u, 0x4F463F66u, 0x9E5FEA2Du,
    0x7527BAC7u, 0xEBE5F17Bu, 0x3D0739F7u, 0x8A5292EAu, 0x6BFB5FB1u, 0x1F8D5D08u,
    0x56033046u, 0xFC7B6BABu, 0xF0CFBC20u, 0x9AF4361Du,
};
// pi/2 = kHalfPi.hi + kHalfPi.lo to within 2^-108.
constexpr DoubleDouble kHalfPi = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};
// pi/2 = kHalfPiParts[0] + kHalfPiParts[1] + kHalfPiParts[2] to within 2^-114;
// the first two have 31-bit significands.
constexpr double kHalfPiParts[3] = {0x1.921fb54400000p+0, 0x1.0b4611a400000p-34, 0x1.13198a2e03707p-65};
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
// ln 2 = kLn2[0] + kLn2[1] + kLn2[2]; the first two have 42-bit significands.
constexpr double kLn2[3] = {0x1.62e42fefa3800p-1, 0x1.ef35793c76000p-45, 0x1.cc01f97b57a08p-87};
constexpr double kInvLn2 = 0x1.71547652b82fep+0;
// (-1)^k / (2k+1)! for k = 1 .. 13
constexpr DoubleDouble kSinSeries[13] = {
    {-0x1.5555555555555p-3, -0x1.5555555555555p-57},
    {0x1.1111111111111p-7, 0x1.1111111111111p-63},
    {-0x1.a01a01a01a01ap-13, -0x1.a01a01a01a01ap-73},
    {0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73},
    {-0x1.ae64567f544e4p-26, 0x1.c062e06d1f209p-80},
    {0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87},
    {-0x1.ae7f3e733b81fp-41, -0x1.1d8656b0ee8cbp-97},
    {0x1.952c77030ad4ap-49, 0x1.ac981465ddc6cp-103},
    {-0x1.2f49b46814157p-57, -0x1.2650f61dbdcb4p-112},
    {0x1.71b8ef6dcf572p-66, -0x1.d043ae40c4647p-120},
    {-0x1.761b41316381ap-75, 0x1.3423c7d91404fp-130},
    {0x1.3f3ccdd165fa9p-84, -0x1.58ddadf344487p-139},
    {-0x1.d1ab1c2dccea3p-94, -0x1.054d0c78aea14p-149},
};
// (-1)^k / (2k)! for k = 1 .. 14
constexpr DoubleDouble kCosSeries[14] = {
    {-0x1.0000000000000p-1, 0.0},
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},
    {-0x1.6c16c16c16c17p-10, 0x1.f49f49f49f49fp-65},
    {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},
    {-0x1.27e4fb7789f5cp-22, -0x1.cbbc05b4fa99ap-76},
    {0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},
    {-0x1.93974a8c07c9dp-37, -0x1.05d6f8a2efd1fp-92},
    {0x1.ae7f3e733b81fp-45, 0x1.1d8656b0ee8cbp-101},
    {-0x1.6827863b97d97p-53, -0x1.eec01221a8b0bp-107},
    {0x1.e542ba4020225p-62, 0x1.ea72b4afe3c2fp-120},
    {-0x1.0ce396db7f853p-70, 0x1.aebcdbd20331cp-124},
    {0x1.f2cf01972f578p-80, -0x1.9ada5fcc1ab14p-135},
    {-0x1.88e85fc6a4e5ap-89, 0x1.71c37ebd16540p-143},
    {0x1.0a18a2635085dp-98, 0x1.b9e2e28e1aa54p-153},
};
// 1 / k! for k = 2 .. 24
constexpr DoubleDouble kExpSeries[23] = {
    {0x1.0000000000000p-1, 0.0},
    {0x1.5555555555555p-3, 0x1.5555555555555p-57},
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},
    {0x1.1111111111111p-7, 0x1.1111111111111p-63},
    {0x1.6c16c16c16c17p-10, -0x1.f49f49f49f49fp-65},
    {0x1.a01a01a01a01ap-13, 0x1.a01a01a01a01ap-73},
    {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},
    {0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73},
    {0x1.27e4fb7789f5cp-22, 0x1.cbbc05b4fa99ap-76},
    {0x1.ae64567f544e4p-26, -0x1.c062e06d1f209p-80},
    {0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},
    {0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87},
    {0x1.93974a8c07c9dp-37, 0x1.05d6f8a2efd1fp-92},
    {0x1.ae7f3e733b81fp-41, 0x1.1d8656b0ee8cbp-97},
    {0x1.ae7f3e733b81fp-45, 0x1.1d8656b0ee8cbp-101},
    {0x1.952c77030ad4ap-49, 0x1.ac981465ddc6cp-103},
    {0x1.6827863b97d97p-53, 0x1.eec01221a8b0bp-107},
    {0x1.2f49b46814157p-57, 0x1.2650f61dbdcb4p-112},
    {0x1.e542ba4020225p-62, 0x1.ea72b4afe3c2fp-120},
    {0x1.71b8ef6dcf572p-66, -0x1.d043ae40c4647p-120},
    {0x1.0ce396db7f853p-70, -0x1.aebcdbd20331cp-124},
    {0x1.761b41316381ap-75, -0x1.3423c7d91404fp-130},
    {0x1.f2cf01972f578p-80, -0x1.9ada5fcc1ab14p-135},
};
// 1 / (2k+1) for k = 1 .. 21
constexpr DoubleDouble kAtanhSeries[21] = {
    {0x1.5555555555555p-2, 0x1.5555555555555p-56},
    {0x1.999999999999ap-3, -0x1.999999999999ap-57},
    {0x1.2492492492492p-3, 0x1.2492492492492p-57},
    {0x1.c71c71c71c71cp-4, 0x1.c71c71c71c71cp-58},
    {0x1.745d1745d1746p-4, -0x1.745d1745d1746p-59},
    {0x1.3b13b13b13b14p-4, -0x1.3b13b13b13b14p-58},
    {0x1.1111111111111p-4, 0x1.1111111111111p-60},
    {0x1.e1e1e1e1e1e1ep-5, 0x1.e1e1e1e1e1e1ep-61},
    {0x1.af286bca1af28p-5, 0x1.af286bca1af28p-59},
    {0x1.8618618618618p-5, 0x1.8618618618618p-59},
    {0x1.642c8590b2164p-5, 0x1.642c8590b2164p-60},
    {0x1.47ae147ae147bp-5, -0x1.eb851eb851eb8p-61},
    {0x1.2f684bda12f68p-5, 0x1.2f684bda12f68p-59},
    {0x1.1a7b9611a7b96p-5, 0x1.1a7b9611a7b96p-61},
    {0x1.0842108421084p-5, 0x1.0842108421084p-60},
    {0x1.f07c1f07c1f08p-6, -0x1.f07c1f07c1f08p-61},
    {0x1.d41d41d41d41dp-6, 0x1.0750750750750p-60},
    {0x1.bacf914c1bad0p-6, -0x1.bacf914c1bad0p-60},
    {0x1.a41a41a41a41ap-6, 0x1.0690690690690p-60},
    {0x1.8f9c18f9c18fap-6, -0x1.f3831f3831f38p-61},
    {0x1.7d05f417d05f4p-6, 0x1.7d05f417d05f4p-62},
};

// a + b exactly, as a rounded sum and its error.
inline DoubleDouble TwoSum(double a, double b) {
  const double s = a + b;
  const double bPart = s - a;
  const double aPart = s - bPart;
  return {s, (a - aPart) + (b - bPart)};
}

// a + b exactly when |a| >= |b| (or a == 0).
inline DoubleDouble FastTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// a as the sum of two doubles of at most 26 significant bits each (Dekker).
inline DoubleDouble Split(double a) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  const double hi = c - (c - a);
  return {hi, a - hi};
}

// a * b exactly, as a rounded product and its error (Dekker), while the
// product and its error term neither overflow nor underflow.
inline DoubleDouble TwoProduct(double a, double b) {
  const double p = a * b;
  const DoubleDouble as = Split(a);
  const DoubleDouble bs = Split(b);
  return {p, ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo};
}

// Relative error at most 3u^2 (u = 2^-53), whatever the signs.
inline DoubleDouble Add(DoubleDouble a, DoubleDouble b) {
  const DoubleDouble s = TwoSum(a.hi, b.hi);
  const DoubleDouble t = TwoSum(a.lo, b.lo);
  const DoubleDouble v = FastTwoSum(s.hi, s.lo + t.hi);
  return FastTwoSum(v.hi, v.lo + t.lo);
}

// Relative error at most 7u^2.
inline DoubleDouble Mul(DoubleDouble a, DoubleDouble b) {
  const DoubleDouble p = TwoProduct(a.hi, b.hi);
  return FastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// Relative error at most 3u^2.
inline DoubleDouble MulDouble(DoubleDouble a, double b) {
  const DoubleDouble p = TwoProduct(a.hi, b);
  return FastTwoSum(p.hi, p.lo + a.lo * b);
}

// a / b for a double a and a double-double b; relative error below 4u^2.
inline DoubleDouble Divide(double a, DoubleDouble b) {
  const double q1 = a / b.hi;
  const DoubleDouble p = TwoProduct(q1, b.hi);
  // a - p.hi is exact: p.hi is within a factor (1 + 2u) of a.
  const double remainder = ((a - p.hi) - p.lo) - q1 * b.lo;
  return FastTwoSum(q1, remainder / b.hi);
}

// sum c[i] y^i for i = 0 .. count - 1: the terms from `firstPlain` on in
// plain doubles (they are too small for their rounding to matter), the
// others in double-double.
inline DoubleDouble Series(const DoubleDouble* c, int count, int firstPlain, DoubleDouble y) {
  double tail = c[count - 1].hi;
  for (int i = count - 2; i >= firstPlain; --i) tail = c[i].hi + y.hi * tail;
  DoubleDouble sum{tail, 0.0};
  for (int i = firstPlain - 1; i >= 0; --i) sum = Add(c[i], Mul(y, sum));
  return sum;
}

// sin r and cos r for |r| <= pi/4 (up to rounding), y = r^2.
DoubleDouble SinOfReduced(DoubleDouble r, DoubleDouble y) {
  // r + r y P(y), P(y) = -1/3! + y/5! - ...; |y P(y)| <= 0.11.
  const DoubleDouble p = Series(kSinSeries, 13, 8, y);
  return Add(r, Mul(r, Mul(y, p)));
}
DoubleDouble CosOfReduced(DoubleDouble y) {
  // 1 + y P(y), P(y) = -1/2! + y/4! - ...; |y P(y)| <= 0.31.
  const DoubleDouble p = Series(kCosSeries, 14, 8, y);
  return Add(DoubleDouble{1.0, 0.0}, Mul(y, p));
}

// x - k pi/2 with |x - k pi/2| <= pi/4, and k mod 4.
struct Reduced {
  DoubleDouble r;
  int quadrant;
};

// Words of 2/pi taken for one reduction: 256 bits, of which at least 223
// lie below the binary point of x * 2/pi (192 of them are used).
constexpr int kWindowWords = 8;
constexpr int kProductWords = kWindowWords + 2;
static_assert(sizeof kTwoOverPiWords / sizeof kTwoOverPiWords[0] >= 31 + kWindowWords,
              "2/pi must reach the window of the largest double");

// For finite x >= pi/4. x = M 2^q with an integer M < 2^53. The bits of 2/pi
// of weight 2^-i with i <= q - 2 add multiples of 4 to x * 2/pi and are
// left out; the next 256 bits give x * 2/pi modulo 4 as a fixed-point
// number, exactly but for the bits of 2/pi beyond the window, which add
// less than 2^(53 + q - 32 (j0 + kWindowWords)) <= 2^-170.
Reduced ReduceQuarterTurns(double x) {
  int e;
  const double m = std::frexp(x, &e);
  const uint64_t mant = static_cast<uint64_t>(std::ldexp(m, 53));
  const int q = e - 53;
  const int j0 = q >= 2 ? (q - 2) / 32 : 0;  // the word holding bit q - 1
  // The product of M and the window, little-endian, with a zero word below
  // and above; bit `point` of n[1..] has weight 1 (one quarter turn).
  uint32_t n[kProductWords + 2] = {};
  const uint64_t m0 = static_cast<uint32_t>(mant);
  const uint64_t m1 = mant >> 32;
  uint64_t carry = 0;
  for (int t = 0; t < kWindowWords; ++t) {  // n = window * m0
    const uint64_t cur = kTwoOverPiWords[j0 + kWindowWords - 1 - t] * m0 + carry;
    n[1 + t] = static_cast<uint32_t>(cur);
    carry = cur >> 32;
  }
  n[1 + kWindowWords] = static_cast<uint32_t>(carry);
  carry = 0;
  for (int t = 0; t < kWindowWords; ++t) {  // n += window * m1 * 2^32
    const uint64_t cur = kTwoOverPiWords[j0 + kWindowWords - 1 - t] * m1 + n[2 + t] + carry;
    n[2 + t] = static_cast<uint32_t>(cur);
    carry = cur >> 32;
  }
  n[2 + kWindowWords] = static_cast<uint32_t>(carry);
  const int point = 32 * (j0 + kWindowWords) - q;  // 223 .. 309
  // 64 bits of the product from bit `pos` on (pos >= -32).
  const auto bits64 = [&n](int pos) {
    const int w = (pos + 32) >> 5;
    const int s = (pos + 32) & 31;
    const uint64_t low = n[w] | static_cast<uint64_t>(n[w + 1]) << 32;
    const uint64_t next = w + 2 < kProductWords + 2 ? n[w + 2] : 0;
    return s == 0 ? low : (low >> s) | (next << (64 - s));
  };
  int quadrant = static_cast<int>(bits64(point) & 3);
  // The first 192 bits of the fraction, most significant first; from one
  // half on, the fraction is taken as (fraction - 1) with quadrant + 1, so
  // that |fraction| <= 1/2.
  uint64_t f[3] = {bits64(point - 64), bits64(point - 128), bits64(point - 192)};
  const bool negative = (f[0] >> 63) != 0;
  if (negative) {
    // 2^192 - f: its two's complement.
    f[2] = ~f[2] + 1;
    f[1] = ~f[1] + (f[2] == 0 ? 1 : 0);
    f[0] = ~f[0] + (f[2] == 0 && f[1] == 0 ? 1 : 0);
    quadrant = (quadrant + 1) & 3;
  }
  // Normalise: the fraction's leading 1 to the top of f[0].
  int shift = 0;  // f is the fraction times 2^(64 + shift)
  while (f[0] == 0) {
    if (f[1] == 0 && f[2] == 0) return {{0.0, 0.0}, quadrant};
    f[0] = f[1];
    f[1] = f[2];
    f[2] = 0;
    shift += 64;
  }
  const int lead = std::countl_zero(f[0]);
  if (lead != 0) {
    f[0] = (f[0] << lead) | (f[1] >> (64 - lead));
    f[1] = (f[1] << lead) | (f[2] >> (64 - lead));
    shift += lead;
  }
  // The leading 128 bits: 53 exactly in hi, the next 75 rounded into lo
  // (relative error below 2^-105 in all).
  const double hi = std::ldexp(static_cast<double>(f[0] >> 11), -53 - shift);
  const double lo = std::ldexp(static_cast<double>(f[0] & 0x7FF) * 0x1p64 + static_cast<double>(f[1]), -128 - shift);
  DoubleDouble fraction = FastTwoSum(hi, lo);
  if (negative) fraction = {-fraction.hi, -fraction.lo};
  return {Mul(fraction, kHalfPi), quadrant};
}

// Below this, sin x rounds to x and cos x to 1: |sin x - x| < |x|^3 / 6 and
// 1 - cos x < x^2 / 2 lie below half a unit in the last place.
constexpr double kTiny = 0x1p-27;
// The largest double below pi/4: such arguments need no reduction.
constexpr double kQuarterPi = 0x1.921fb54442d18p-1;

// The accurate reduction: exact up to 2^-102 of r.
Reduced Reduce(double ax) {
  if (ax <= kQuarterPi) return {{ax, 0.0}, 0};
  return ReduceQuarterTurns(ax);
}

// Below this, the quick reduction subtracts k pi/2 in three parts (k < 2^22).
constexpr double kQuickReductionLimit = 0x1p22;
// Absolute error of the quick reduction: below 2^-90.
constexpr double kQuickReductionError = 0x1p-89;

// The quick reduction: k from x * 2/pi rounded to the nearest integer,
// x - k kHalfPiParts[0] exact (k and the part have 22 and 31 bits, and the
// difference is exact as the two lie within a factor 2), k kHalfPiParts[1]
// exact and the difference held exactly in two doubles; the third part's
// product and its sum with the low part are rounded (2^-95 each) and pi/2 is
// cut off after it (2^-114 k, below 2^-92).
Reduced QuickReduce(double ax) {
  if (ax <= kQuarterPi) return {{ax, 0.0}, 0};
  if (ax >= kQuickReductionLimit) return ReduceQuarterTurns(ax);
  const double k = std::floor(ax * kTwoOverPi + 0.5);
  const DoubleDouble r = TwoSum(ax - k * kHalfPiParts[0], -k * kHalfPiParts[1]);
  return {TwoSum(r.hi, r.lo - k * kHalfPiParts[2]), static_cast<int>(static_cast<int64_t>(k) & 3)};
}

// sin and cos of j/64 for j = 0 .. 50, from the accurate series.
struct QuickTable {
  DoubleDouble sin[51];
  DoubleDouble cos[51];
};
const QuickTable& Table() {
  static const QuickTable table = [] {
    QuickTable t{};
    for (int j = 0; j <= 50; ++j) {
      const DoubleDouble a{j / 64.0, 0.0};
      const DoubleDouble y = Mul(a, a);
      t.sin[j] = SinOfReduced(a, y);
      t.cos[j] = CosOfReduced(y);
    }
    return t;
  }();
  return table;
}

// The quick evaluation of sin r and cos r for |r| <= pi/4 (up to 2^-30):
// r = a + d with a = j/64 from the table and |d| <= 1/128, so that
//   sin r = S + C d + (S g + C s),  cos r = C - S d + (C g - S s),
// with g = cos d - 1 and s = sin d - d from short series in doubles. For
// j != 0 the value is within 2^-65 of the true one (the largest errors are
// the roundings of g and of the terms S g and C g, each below 2^-68, and of
// the last sums); for j == 0 (S = 0, C = 1) the sine is within 2^-66 of
// itself. kQuickBound covers both with room.
constexpr double kQuickBound = 0x1p-64;

struct QuickParts {
  DoubleDouble s;  // sin a
  DoubleDouble c;  // cos a
  double d;        // r.hi - a, exact
  double dLow;     // r.lo
  double g;        // cos(r - a) - 1
  double sigma;    // sin(r - a) - (r - a)
  bool central;    // j == 0
};

QuickParts Prepare(DoubleDouble r) {
  const double j = std::floor(r.hi * 64.0 + 0.5);
  const double a = j / 64.0;
  const double d = r.hi - a;  // exact: r.hi and a lie within a factor 2
  const int index = static_cast<int>(std::fabs(j));
  const QuickTable& table = Table();
  DoubleDouble s = table.sin[index];
  if (j < 0) s = {-s.hi, -s.lo};
  const double y = d * d;
  const double g = y * (-0.5 + y * (1.0 / 24 - y * (1.0 / 720))) - d * r.lo;
  const double sigma = d * y * (-1.0 / 6 + y * (1.0 / 120 - y * (1.0 / 5040)));
  return {s, table.cos[index], d, r.lo, g, sigma, j == 0};
}

// A value known to lie within `bound` of hi + lo, |lo| <= half an ulp of hi.
struct Estimate {
  double hi;
  double lo;
  double bound;
};

Estimate QuickSin(const QuickParts& p) {
  const DoubleDouble cd = TwoProduct(p.c.hi, p.d);
  const DoubleDouble lead = TwoSum(p.s.hi, cd.hi);
  const double rest = ((lead.lo + cd.lo + p.s.lo + (p.c.hi * p.dLow + p.c.lo * p.d)) + p.c.hi * p.sigma) + p.s.hi * p.g;
  const DoubleDouble v = FastTwoSum(lead.hi, rest);
  const double bound = (p.central ? kQuickBound * std::fabs(v.hi) : kQuickBound) + kQuickReductionError;
  return {v.hi, v.lo, bound};
}

Estimate QuickCos(const QuickParts& p) {
  const DoubleDouble sd = TwoProduct(p.s.hi, p.d);
  const DoubleDouble lead = TwoSum(p.c.hi, -sd.hi);
  const double rest = ((lead.lo - sd.lo + p.c.lo - (p.s.hi * p.dLow + p.s.lo * p.d)) - p.s.hi * p.sigma) + p.c.hi * p.g;
  const DoubleDouble v = FastTwoSum(lead.hi, rest);
  return {v.hi, v.lo, kQuickBound + kQuickReductionError};
}

// Whether every value within e.bound of e.hi + e.lo rounds to e.hi. The
// bound is doubled to cover the rounding of lo +- bound; rounding is
// monotonic, so the ends decide.
bool Settled(const Estimate& e) {
  return e.hi + (e.lo + 2.0 * e.bound) == e.hi && e.hi + (e.lo - 2.0 * e.bound) == e.hi;
}

// sin of |x| (x finite, |x| >= kTiny) when `wantSin`, else cos, with
// the sign that the quadrant gives.
double SinOrCos(double ax, bool wantSin) {
  if constexpr (kQuickSines) {
    const Reduced quick = QuickReduce(ax);
    const bool sinOfR = wantSin == ((quick.quadrant & 1) == 0);
    const QuickParts parts = Prepare(quick.r);
    const Estimate e = sinOfR ? QuickSin(parts) : QuickCos(parts);
    const int negate = wantSin ? quick.quadrant >> 1 : ((quick.quadrant + 1) >> 1) & 1;
    if (Settled(e)) return negate ? -e.hi : e.hi;
  }
  // The value lies too near the midpoint between two doubles for the quick
  // bound (or the quick path is not built): the accurate reduction and
  // series decide.
  const Reduced red = Reduce(ax);
  const DoubleDouble y = Mul(red.r, red.r);
  const bool sinOfAccurate = wantSin == ((red.quadrant & 1) == 0);
  const double v = sinOfAccurate ? SinOfReduced(red.r, y).hi : CosOfReduced(y).hi;
  const int negateAccurate = wantSin ? red.quadrant >> 1 : ((red.quadrant + 1) >> 1) & 1;
  return negateAccurate ? -v : v;
}

// ln x for finite x > 0.
DoubleDouble Log(double x) {
  int e;
  double m = std::frexp(x, &e);
  if (m < 0x1.6a09e667f3bcdp-1) {  // sqrt(1/2)
    m *= 2.0;
    --e;
  }
  // ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| <= 0.1716; m - 1 is exact.
  const DoubleDouble s = Divide(m - 1.0, TwoSum(m, 1.0));
  const DoubleDouble twiceS{2.0 * s.hi, 2.0 * s.lo};
  // 2s (1 + t Q(t)), t = s^2 <= 0.0295, Q(t) = 1/3 + t/5 + ...
  const DoubleDouble t = Mul(s, s);
  const DoubleDouble p = Series(kAtanhSeries, 21, 10, t);
  const DoubleDouble lnM = Add(twiceS, Mul(twiceS, Mul(t, p)));
  // e ln 2: the first two products are exact (|e| < 2^11).
  const double de = e;
  const DoubleDouble eLn2 = Add(TwoSum(de * kLn2[0], de * kLn2[1]), DoubleDouble{de * kLn2[2], 0.0});
  return Add(eLn2, lnM);
}

// exp(z) rounded to a double.
double Exp(DoubleDouble z) {
  if (z.hi > 709.79) return std::numeric_limits<double>::infinity();
  if (z.hi < -745.2) return 0.0;
  const double k = std::floor(z.hi * kInvLn2 + 0.5);
  // r = z - k ln 2, |r| <= 0.35; k kLn2[0] and k kLn2[1] are exact
  // (|k| < 2^11) and so are the two differences taken with TwoSum.
  const DoubleDouble r = Add(Add(TwoSum(z.hi, -k * kLn2[0]), TwoSum(z.lo, -k * kLn2[1])),
                             DoubleDouble{-k * kLn2[2], 0.0});
  // 1 + r (1 + r E(r)), E(r) = 1/2! + r/3! + ...
  DoubleDouble sum = Series(kExpSeries, 23, 13, r);
  sum = Add(DoubleDouble{1.0, 0.0}, Mul(r, sum));
  sum = Add(DoubleDouble{1.0, 0.0}, Mul(r, sum));
  return std::ldexp(sum.hi, static_cast<int>(k));
}

}  // namespace

double PortableSin(double x) {
  if (!std::isfinite(x)) return x - x;
  const double ax = std::fabs(x);
  if (ax < kTiny) return x;
  const double v = SinOrCos(ax, true);
  return x < 0 ? -v : v;
}

double PortableCos(double x) {
  if (!std::isfinite(x)) return x - x;
  const double ax = std::fabs(x);
  if (ax < kTiny) return 1.0;
  return SinOrCos(ax, false);
}

SinCos PortableSinCos(double x) {
  if (!std::isfinite(x)) return {x - x, x - x};
  const double ax = std::fabs(x);
  if (ax < kTiny) return {x, 1.0};
  // Without the quick path, each of the two on its own: the same doubles as
  // PortableSin and PortableCos give.
  if constexpr (!kQuickSines) {
    const double sinX = SinOrCos(ax, true);
    return {x < 0 ? -sinX : sinX, SinOrCos(ax, false)};
  }
  const Reduced quick = QuickReduce(ax);
  const QuickParts parts = Prepare(quick.r);
  const Estimate s = QuickSin(parts);
  const Estimate c = QuickCos(parts);
  double sinX, cosX;
  if (Settled(s) && Settled(c)) {
    switch (quick.quadrant) {
      case 0: sinX = s.hi; cosX = c.hi; break;
      case 1: sinX = c.hi; cosX = -s.hi; break;
      case 2: sinX = -s.hi; cosX = -c.hi; break;
      default: sinX = -c.hi; cosX = s.hi; break;
    }
  } else {
    sinX = SinOrCos(ax, true);
    cosX = SinOrCos(ax, false);
  }
  return {x < 0 ? -sinX : sinX, cosX};
}

double PortablePow(double x, double y) {
  if (y == 0.0 || x == 1.0) return 1.0;
  if (!(x > 0.0) || !std::isfinite(x) || !std::isfinite(y)) return std::numeric_limits<double>::quiet_NaN();
  const DoubleDouble lnX = Log(x);
  // Settle overflow and underflow before the exact product could overflow.
  const double z = lnX.hi * y;
  if (z > 710.0) return std::numeric_limits<double>::infinity();
  if (z < -746.0) return 0.0;
  return Exp(MulDouble(lnX, y));
}

}  // namespace kzt
