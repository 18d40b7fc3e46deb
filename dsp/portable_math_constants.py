#!/usr/bin/env python3
"""Prints the constants of dsp/portable_math.cpp.

Everything is derived from exact integer and rational arithmetic: pi to
about 1400 bits by two independent arctangent formulas (which must agree),
ln 2 from its own series, and the series coefficients as exact fractions.
Each constant is printed as a C++ hexadecimal literal, so the compiler reads
it without rounding.

    python3 dsp/portable_math_constants.py
"""
from fractions import Fraction

PREC = 1500  # bits of the fixed-point computations


def atan_inv(n, prec):
    """arctan(1/n) scaled by 2^prec, truncated; error below 2^-prec * 100."""
    one = 1 << prec
    term = one // n
    total = term
    k = 1
    n2 = n * n
    while term:
        term //= n2
        k += 2
        total += -(term // k) if (k // 2) % 2 else term // k
    return total


def pi_fixed(prec):
    guard = 32
    machin = 16 * atan_inv(5, prec + guard) - 4 * atan_inv(239, prec + guard)
    gauss = 48 * atan_inv(18, prec + guard) + 32 * atan_inv(57, prec + guard) - 20 * atan_inv(239, prec + guard)
    assert abs(machin - gauss) < 1 << 16, "the two formulas for pi disagree"
    return machin >> guard


def ln2_fixed(prec):
    # ln 2 = 2 atanh(1/3) = 2 * sum 1 / ((2k + 1) 3^(2k + 1))
    guard = 32
    one = 1 << (prec + guard)
    total = 0
    power = one // 3
    k = 0
    while power:
        total += power // (2 * k + 1)
        power //= 9
        k += 1
    # Cross-check with ln 2 = sum 1 / (k 2^k).
    other = sum((one >> k) // k for k in range(1, prec + guard + 2))
    assert abs(2 * total - other) < 1 << 20, "the two series for ln 2 disagree"
    return (2 * total) >> guard


def to_double(q):
    """Nearest double to the rational q (round half to even), as a Fraction."""
    if q == 0:
        return Fraction(0)
    sign = -1 if q < 0 else 1
    q = abs(q)
    e = q.numerator.bit_length() - q.denominator.bit_length()
    while Fraction(2) ** e > q:
        e -= 1
    while Fraction(2) ** (e + 1) <= q:
        e += 1
    scale = Fraction(2) ** (52 - e)
    m = q * scale
    floor = m.numerator // m.denominator
    rest = m - floor
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and floor % 2):
        floor += 1
    return sign * Fraction(floor) / scale


def truncate_bits(q, bits):
    """q with its significand cut to `bits` bits (toward zero)."""
    sign = -1 if q < 0 else 1
    q = abs(q)
    e = 0
    while Fraction(2) ** e > q:
        e -= 1
    while Fraction(2) ** (e + 1) <= q:
        e += 1
    scale = Fraction(2) ** (bits - 1 - e)
    m = q * scale
    return sign * Fraction(m.numerator // m.denominator) / scale


def hexlit(q):
    q = Fraction(q)
    if q == 0:
        return "0.0"
    return float(q).hex()  # exact: q is a double


def split(q, parts):
    """q as a sum of `parts` doubles, each the nearest to what is left."""
    out = []
    rest = Fraction(q)
    for _ in range(parts):
        d = to_double(rest)
        out.append(d)
        rest -= d
    return out


def main():
    pi = Fraction(pi_fixed(PREC), 1 << PREC)
    ln2 = Fraction(ln2_fixed(PREC), 1 << PREC)
    assert abs(float(pi) - 3.141592653589793) < 1e-15
    assert abs(float(ln2) - 0.6931471805599453) < 1e-15

    # 2/pi as 32-bit words of its fraction bits, most significant first. pi
    # is known to within 2^-PREC; both ends of that interval give the same
    # words.
    words = 40
    scale = 1 << (32 * words)
    n = (2 * scale * (1 << PREC)) // pi_fixed(PREC)
    assert n == (2 * scale * (1 << PREC)) // (pi_fixed(PREC) + 1)
    print("// 2/pi: bits 32j+1 .. 32j+32 after the binary point in word j.")
    print(f"constexpr uint32_t kTwoOverPiWords[{words}] = {{")
    row = []
    for j in range(words):
        w = (n >> (32 * (words - 1 - j))) & 0xFFFFFFFF
        row.append(f"0x{w:08X}u")
    for i in range(0, words, 6):
        print("    " + ", ".join(row[i:i + 6]) + ",")
    print("};")

    half_pi = pi / 2
    hi, lo = split(half_pi, 2)
    print("// pi/2 = kHalfPi.hi + kHalfPi.lo to within 2^-108.")
    print(f"constexpr DoubleDouble kHalfPi = {{{hexlit(hi)}, {hexlit(lo)}}};")
    assert abs(half_pi - hi - lo) < Fraction(1, 1 << 108)

    # pi/2 for reducing arguments below 2^22 (k < 2^22): two parts of 31
    # bits, whose products with k are exact, and a third rounded part.
    c1 = truncate_bits(half_pi, 31)
    c2 = truncate_bits(half_pi - c1, 31)
    c3 = to_double(half_pi - c1 - c2)
    print("// pi/2 = kHalfPiParts[0] + kHalfPiParts[1] + kHalfPiParts[2] to within 2^-114;")
    print("// the first two have 31-bit significands.")
    print(f"constexpr double kHalfPiParts[3] = {{{hexlit(c1)}, {hexlit(c2)}, {hexlit(c3)}}};")
    assert abs(half_pi - c1 - c2 - c3) < Fraction(1, 1 << 114)
    print(f"constexpr double kTwoOverPi = {hexlit(to_double(2 / pi))};")

    # ln 2 in three parts; the first two have 42-bit significands, so that
    # their products with an integer below 2^11 are exact.
    l1 = truncate_bits(ln2, 42)
    l2 = truncate_bits(ln2 - l1, 42)
    l3 = to_double(ln2 - l1 - l2)
    print("// ln 2 = kLn2[0] + kLn2[1] + kLn2[2]; the first two have 42-bit significands.")
    print(f"constexpr double kLn2[3] = {{{hexlit(l1)}, {hexlit(l2)}, {hexlit(l3)}}};")
    print(f"constexpr double kInvLn2 = {hexlit(to_double(1 / ln2))};")

    def series(name, coefficients, comment):
        print(f"// {comment}")
        print(f"constexpr DoubleDouble {name}[{len(coefficients)}] = {{")
        for c in coefficients:
            hi, lo = split(c, 2)
            print(f"    {{{hexlit(hi)}, {hexlit(lo)}}},")
        print("};")

    def factorial(k):
        f = 1
        for i in range(2, k + 1):
            f *= i
        return f

    series("kSinSeries", [Fraction((-1) ** k, factorial(2 * k + 1)) for k in range(1, 14)],
           "(-1)^k / (2k+1)! for k = 1 .. 13")
    series("kCosSeries", [Fraction((-1) ** k, factorial(2 * k)) for k in range(1, 15)],
           "(-1)^k / (2k)! for k = 1 .. 14")
    series("kExpSeries", [Fraction(1, factorial(k)) for k in range(2, 25)], "1 / k! for k = 2 .. 24")
    series("kAtanhSeries", [Fraction(1, 2 * k + 1) for k in range(1, 22)], "1 / (2k+1) for k = 1 .. 21")


if __name__ == "__main__":
    main()
