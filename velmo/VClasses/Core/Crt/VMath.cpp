// Double-precision math: exact argument reduction, Taylor kernels on split
// arguments, table-driven arctangent. No errno, no global state.
#include "VMath.h"
#include <bit>
#include <stdint.h>

namespace velmo {

namespace {

constexpr uint64_t kQuietNaNBits = 0x7FF8000000000000ULL;

inline uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }
inline double FromBits(uint64_t b) { return std::bit_cast<double>(b); }
inline double QuietNaN() { return FromBits(kQuietNaNBits); }
inline bool IsNaN(double x) { return (Bits(x) & 0x7FFFFFFFFFFFFFFFULL) > 0x7FF0000000000000ULL; }


#include "VMathTables.inc"

// pi/2 in four parts for the reduction of moderate arguments; each of the
// first three has few enough bits that n times it is exact for n < 2^20.
constexpr double kPio2Part1 = 1.5707963267341256;
constexpr double kPio2Part2 = 6.077100506303966e-11;
constexpr double kPio2Part3 = 2.0222662487111665e-21;
constexpr double kPio2Part4 = 8.4784276603689e-32;
constexpr double kTwoOverPi = 0.6366197723675814;
constexpr double kPio2High = 1.5707963267948966;
constexpr double kPio2Low = 6.123233995736766e-17;
// pi/2 split for multiplying a double by it: the high part has 26 bits.
constexpr double kPio2SplitHigh = 1.5707963109016418;
constexpr double kPio2SplitLow = 1.5893254712295857e-8;
constexpr double kPi = 3.141592653589793;
constexpr double kPio4 = 0.7853981633974483;
constexpr double k3Pio4 = 2.356194490192345;
constexpr double kLn2High = 0.6931471804855391;
constexpr double kLn2Low = 7.440617110012397e-11;
constexpr double kLog2E = 1.4426950408889634;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kTwo54 = 18014398509481984.0;

// Nearest integer (ties to even) of |t| < 2^51 without a call.
inline double RoundNearest(double t) {
  constexpr double kShifter = 6755399441055744.0;  // 1.5 * 2^52
  return (t + kShifter) - kShifter;
}

// y * 2^n with one rounding; the common range multiplies by an exact power.
double ScaleByPowerOfTwo(double y, int n) {
  if (n > -1022 && n < 1024) return y * FromBits(uint64_t(n + 1023) << 52);
  return scalbn(y, n);
}

constexpr double Factorial(int n) {
  double f = 1;
  for (int i = 2; i <= n; i++) f *= i;  // exact up to 22!
  return f;
}

// e^r - 1 = r + r^2 (1/2! + r/3! + ... + r^12/14!), the polynomial in
// Estrin's order for instruction-level parallelism.
inline double ExpM1Series(double r) {
  constexpr double e2 = 1 / Factorial(2), e3 = 1 / Factorial(3), e4 = 1 / Factorial(4),
                   e5 = 1 / Factorial(5), e6 = 1 / Factorial(6), e7 = 1 / Factorial(7),
                   e8 = 1 / Factorial(8), e9 = 1 / Factorial(9), e10 = 1 / Factorial(10),
                   e11 = 1 / Factorial(11), e12 = 1 / Factorial(12), e13 = 1 / Factorial(13),
                   e14 = 1 / Factorial(14);
  double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
  double a0 = e2 + e3 * r, a1 = e4 + e5 * r, a2 = e6 + e7 * r, a3 = e8 + e9 * r;
  double a4 = e10 + e11 * r, a5 = e12 + e13 * r;
  double b0 = a0 + a1 * r2, b1 = a2 + a3 * r2, b2 = a4 + a5 * r2;
  double c0 = b0 + b1 * r4, c1 = b2 + e14 * r4;
  return r + r2 * (c0 + c1 * r8);
}

// R(z) = z (2/3 + z (2/5 + ... + z 2/21)) of the log series, Estrin's order.
inline double LogSeriesR(double z) {
  double z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
  double a0 = 2.0 / 3 + (2.0 / 5) * z, a1 = 2.0 / 7 + (2.0 / 9) * z, a2 = 2.0 / 11 + (2.0 / 13) * z;
  double a3 = 2.0 / 15 + (2.0 / 17) * z, a4 = 2.0 / 19 + (2.0 / 21) * z;
  double b0 = a0 + a1 * z2, b1 = a2 + a3 * z2;
  double c0 = b0 + b1 * z4;
  return z * (c0 + a4 * z8);
}

// Keeps only the top 26 bits of the significand (the low 27 cleared).
inline double HighPart(double x) { return FromBits(Bits(x) & 0xFFFFFFFFF8000000ULL); }

// h + l with |h| <= pi/4: h - h^3/3! + ... through h^17, plus the first-order
// effect of the low part.
inline __attribute__((always_inline)) double SinKernel(double h, double l) {
  constexpr double s3 = -1 / Factorial(3), s5 = 1 / Factorial(5), s7 = -1 / Factorial(7),
                   s9 = 1 / Factorial(9), s11 = -1 / Factorial(11), s13 = 1 / Factorial(13),
                   s15 = -1 / Factorial(15), s17 = 1 / Factorial(17);
  double z = h * h;
  double z2 = z * z, z4 = z2 * z2;
  double poly = ((s3 + s5 * z) + (s7 + s9 * z) * z2) + ((s11 + s13 * z) + (s15 + s17 * z) * z2) * z4;
  double tail = (l - z * l * 0.5) + h * z * poly;
  return h + tail;
}

// cos(h + l) with |h| <= pi/4: 1 - h^2/2 + h^4 C(h^2) - h l, with h^2/2 and
// 1 - h^2/2 formed with their rounding errors kept.
inline __attribute__((always_inline)) double CosKernel(double h, double l) {
  constexpr double c4 = 1 / Factorial(4), c6 = -1 / Factorial(6), c8 = 1 / Factorial(8),
                   c10 = -1 / Factorial(10), c12 = 1 / Factorial(12), c14 = -1 / Factorial(14),
                   c16 = 1 / Factorial(16), c18 = -1 / Factorial(18);
  double z = h * h;
  double z2 = z * z, z4 = z2 * z2;
  double poly = ((c4 + c6 * z) + (c8 + c10 * z) * z2) + ((c12 + c14 * z) + (c16 + c18 * z) * z2) * z4;
  // h^2/2 exactly as hh + hl.
  double a = HighPart(h), b = h - a;
  double hh = 0.5 * (a * a);
  double hl = 0.5 * (b * (a + a + b));
  double w = 1.0 - hh;
  double err = (1.0 - w) - hh;  // exact
  return w + ((err - hl) + (z * z * poly - h * l));
}

// Payne-Hanek reduction of ax >= 2^20: n mod 4 and r = h + l.
__attribute__((noinline)) int ReduceLarge(double ax, double* hiOut, double* loOut) {
  int n;
  double h, l;
    // Payne-Hanek: multiply the 53-bit significand by a 192-bit window of
    // the bits of 2/pi chosen so that the bits above the binary point that
    // are multiples of 4 never form.
    uint64_t bits = Bits(ax);
    int biased = int((bits >> 52) & 0x7FF);
    uint64_t m = (bits & 0xFFFFFFFFFFFFFULL) | 0x10000000000000ULL;
    int start = biased - 1013;  // first table bit used: unbiased exponent + 10
    int word = start / 32, shift = start % 32;
    uint32_t win[6];
    for (int i = 0; i < 6; i++) {
      uint64_t pair = (uint64_t(kTwoOverPiWords[word + i]) << 32) | kTwoOverPiWords[word + i + 1];
      win[i] = uint32_t(pair >> (32 - shift));
    }
    // P = m * W as 32-bit limbs, least significant first (9 limbs).
    uint32_t mParts[2] = {uint32_t(m), uint32_t(m >> 32)};
    uint64_t limbs[9] = {0};
    for (int i = 0; i < 6; i++) {
      uint64_t w = win[5 - i];
      for (int j = 0; j < 2; j++) {
        uint64_t prod = w * mParts[j];
        int k = i + j;
        uint64_t carry = prod;
        while (carry && k < 9) {
          uint64_t sum = limbs[k] + (carry & 0xFFFFFFFFULL);
          limbs[k] = sum & 0xFFFFFFFFULL;
          carry = (carry >> 32) + (sum >> 32);
          k++;
        }
      }
    }
    // P * 2^-190 = x * 2/pi mod 4: bits 190 and 191 give n mod 4, bits
    // 0..189 the fraction.
    n = int((limbs[5] >> 30) & 3);
    // Fraction as a 190-bit number: limb 5 low 30 bits, then limbs 4..0.
    uint64_t f[6] = {limbs[0], limbs[1], limbs[2], limbs[3], limbs[4], limbs[5] & 0x3FFFFFFF};
    bool negate = false;
    if (f[5] & 0x20000000) {  // fraction >= 1/2: use 1 - fraction with n + 1
      n++;
      negate = true;
      uint64_t borrow = 0;
      for (int i = 0; i < 6; i++) {
        uint64_t mask = i == 5 ? 0x3FFFFFFFULL : 0xFFFFFFFFULL;
        uint64_t v = (0 - f[i] - borrow) & mask;
        borrow = (f[i] | borrow) ? 1 : 0;
        f[i] = v;
      }
    }
    // value = sum f[i] * 2^(32 i - 190); take 96 bits from the leading limb
    // and split them into a 53-bit high double and the rest.
    int top = 5;
    while (top >= 0 && f[top] == 0) top--;
    if (top < 0) {
      h = 0;
      l = 0;
    } else {
      uint64_t a = f[top];
      uint64_t b = top >= 1 ? f[top - 1] : 0;
      uint64_t c = top >= 2 ? f[top - 2] : 0;
      unsigned __int128 v = ((unsigned __int128)a << 64) | ((unsigned __int128)b << 32) | c;
      int lead = 64 + 63 - __builtin_clzll(a);
      int drop = lead - 52;
      uint64_t highBits = uint64_t(v >> drop);
      uint64_t restBits = uint64_t(v & (((unsigned __int128)1 << drop) - 1));
      int baseExp = 32 * (top - 2) - 190;
      double hiF = scalbn(double(int64_t(highBits)), drop + baseExp);
      double loF = scalbn(double(int64_t(restBits)), baseExp);
      // (hiF + loF) * pi/2 with the split constant: the products with the
      // 26-bit high part are exact.
      double a1 = HighPart(hiF), a2 = hiF - a1;
      double p1 = a1 * kPio2SplitHigh;
      double p2 = a2 * kPio2SplitHigh;
      double p3 = hiF * kPio2SplitLow + loF * kPio2High;
      double sum = p1 + p2;
      double e = (p1 - sum) + p2;
      double tail = e + p3;
      h = sum + tail;
      l = tail - (h - sum);
    }
    if (negate) {
      h = -h;
      l = -l;
    }
    *hiOut = h;
  *loOut = l;
  return n;
}

// Reduces x (|x| > pi/4) to n * pi/2 + (hi + lo); returns n mod 4.
inline __attribute__((always_inline)) int Reduce(double x, double* hi, double* lo) {
  double ax = fabs(x);
  bool negative = x < 0;
  int n;
  double h, l;
  if (ax < 1048576.0) {  // 2^20
    double nd = RoundNearest(ax * kTwoOverPi);
    n = int(nd);
    double t = ax - nd * kPio2Part1;  // exact
    double w = nd * kPio2Part2;       // exact
    h = t - w;
    l = (t - h) - w;
    double w3 = nd * kPio2Part3;  // exact
    double h2 = h - w3;
    double e2 = (h - h2) - w3;
    double s = h2;
    double sl = l + e2 - nd * kPio2Part4;
    h = s + sl;
    l = sl - (h - s);
  } else {
    n = ReduceLarge(ax, &h, &l);
  }
  if (negative) {
    n = -n;
    h = -h;
    l = -l;
  }
  *hi = h;
  *lo = l;
  return n & 3;
}

constexpr double kTwoM27 = 7.450580596923828125e-9;  // 2^-27

// x - x^3/3 + ... through x^19.
double AtanSeries(double x) {
  double z = x * x;
  double poly =
      -1.0 / 3 + z * (1.0 / 5 + z * (-1.0 / 7 + z * (1.0 / 9 + z * (-1.0 / 11 + z * (1.0 / 13 + z * (-1.0 / 15 + z * (1.0 / 17 + z * (-1.0 / 19))))))));
  return x + x * z * poly;
}

// u - u^3/3 + ... through u^11 (without the leading u).
double AtanSmallTail(double u) {
  double z = u * u;
  return u * z * (-1.0 / 3 + z * (1.0 / 5 + z * (-1.0 / 7 + z * (1.0 / 9 + z * (-1.0 / 11)))));
}

}  // namespace

double sin(double x) {
  if (IsNaN(x)) return x;
  double ax = fabs(x);
  if (ax == __builtin_inf()) return QuietNaN();
  if (ax < kTwoM27) return x;
  if (ax <= kPio4) return SinKernel(x, 0.0);
  double h, l;
  switch (Reduce(x, &h, &l)) {
    case 0:
      return SinKernel(h, l);
    case 1:
      return CosKernel(h, l);
    case 2:
      return -SinKernel(h, l);
    default:
      return -CosKernel(h, l);
  }
}

double cos(double x) {
  if (IsNaN(x)) return x;
  double ax = fabs(x);
  if (ax == __builtin_inf()) return QuietNaN();
  if (ax < kTwoM27) return 1.0;
  if (ax <= kPio4) return CosKernel(x, 0.0);
  double h, l;
  switch (Reduce(x, &h, &l)) {
    case 0:
      return CosKernel(h, l);
    case 1:
      return -SinKernel(h, l);
    case 2:
      return -CosKernel(h, l);
    default:
      return SinKernel(h, l);
  }
}

double atan(double x) {
  if (IsNaN(x)) return x;
  double t = fabs(x);
  double r;
  if (t < kTwoM27) return x;
  if (t < 0.109375) {
    r = AtanSeries(t);
  } else if (t <= 1.0) {
    double c = floor(32 * t + 0.5);
    double c32 = c / 32;
    double u = (t - c32) / (1 + t * c32);
    int i = int(c);
    r = kAtanSmall[i][0] + (kAtanSmall[i][1] + (u + AtanSmallTail(u)));
  } else if (t < 9.142857142857142) {
    double c = floor(32 / t + 0.5);
    double c32 = c / 32;
    double th = HighPart(t), tl = t - th;
    double u = ((1 - th * c32) - tl * c32) / (c32 + t);
    int i = int(c);
    r = kAtanLarge[i][0] - ((u + AtanSmallTail(u)) - kAtanLarge[i][1]);
  } else {
    r = kPio2High - (AtanSeries(1 / t) - kPio2Low);
  }
  return x < 0 ? -r : r;
}

double atan2(double y, double x) {
  if (IsNaN(x) || IsNaN(y)) return QuietNaN();
  bool ySign = Bits(y) >> 63, xSign = Bits(x) >> 63;
  double inf = __builtin_inf();
  if (y == 0) {
    if (!xSign) return y;
    return ySign ? -kPi : kPi;
  }
  if (x == 0) return ySign ? -kPio2High : kPio2High;
  if (fabs(y) == inf) {
    double r = fabs(x) != inf ? kPio2High : (xSign ? k3Pio4 : kPio4);
    return ySign ? -r : r;
  }
  if (fabs(x) == inf) {
    if (!xSign) return ySign ? -0.0 : 0.0;
    return ySign ? -kPi : kPi;
  }
  double a = atan(y / x);
  if (x > 0) return a;
  return y >= 0 ? a + kPi : a - kPi;
}

double exp(double x) {
  if (IsNaN(x)) return x;
  if (x > 710) return __builtin_inf();
  if (x < -745.13) return 0.0;
  double n = RoundNearest(x * kLog2E);
  double r = (x - n * kLn2High) - n * kLn2Low;
  return ScaleByPowerOfTwo(1.0 + ExpM1Series(r), int(n));
}

double log(double x) {
  uint64_t b = Bits(x);
  int k = 0;
  // One test sends zero, subnormals, negatives, infinities and NaN aside.
  if (b - 0x0010000000000000ULL >= 0x7FE0000000000000ULL) {
    if (IsNaN(x)) return x;
    if ((b & 0x7FFFFFFFFFFFFFFFULL) == 0) return -__builtin_inf();
    if (b >> 63) return QuietNaN();
    if (b == 0x7FF0000000000000ULL) return x;
    x *= kTwo54;  // subnormal
    b = Bits(x);
    k = -54;
  }
  k += int((b >> 52) & 0x7FF) - 1023;
  double m = FromBits((b & 0xFFFFFFFFFFFFFULL) | 0x3FF0000000000000ULL);
  if (m > kSqrt2) {
    m *= 0.5;
    k++;
  }
  double f = m - 1.0;
  double s = f / (2.0 + f);
  double z = s * s;
  double R = LogSeriesR(z);
  double hfsq = 0.5 * f * f;
  double dk = k;
  return dk * kLn2High - ((hfsq - (s * (hfsq + R) + dk * kLn2Low)) - f);
}

namespace {

bool IsInteger(double y) { return floor(y) == y; }

// m in [0.5, 1) and e with x = m * 2^e, for finite non-zero x.
double SplitExponent(double x, int* e) {
  uint64_t b = Bits(x);
  int adjust = 0;
  if (((b >> 52) & 0x7FF) == 0) {
    x *= kTwo54;
    b = Bits(x);
    adjust = -54;
  }
  *e = int((b >> 52) & 0x7FF) - 1022 + adjust;
  return FromBits((b & 0x800FFFFFFFFFFFFFULL) | 0x3FE0000000000000ULL);
}

// Double-double helpers (no fused multiply-add on the baseline processor).
struct DD {
  double hi, lo;
};

inline void SplitDekker(double a, double* h, double* l) {
  double c = 134217729.0 * a;  // 2^27 + 1
  *h = c - (c - a);
  *l = a - *h;
}

inline DD TwoProd(double a, double b) {
  double p = a * b;
  double ah, al, bh, bl;
  SplitDekker(a, &ah, &al);
  SplitDekker(b, &bh, &bl);
  double e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
  return DD{p, e};
}

inline DD Renormalise(double hi, double lo) {
  double s = hi + lo;
  return DD{s, lo - (s - hi)};
}

inline DD MulDD(DD a, DD b) {
  DD p = TwoProd(a.hi, b.hi);
  return Renormalise(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// Brings a double-double into [0.5, 1) in magnitude, returning the exponent.
inline DD SplitExponentDD(DD a, int* e) {
  double m = SplitExponent(a.hi, e);
  return DD{m, scalbn(a.lo, -*e)};
}

inline DD TwoSum(double a, double b) {
  double s = a + b;
  double bb = s - a;
  return DD{s, (a - (s - bb)) + (b - bb)};
}

// log(x) for finite x > 0 as a double-double (about 70 good bits).
DD LogDD(double x) {
  uint64_t b = Bits(x);
  int k = 0;
  if (((b >> 52) & 0x7FF) == 0) {
    x *= kTwo54;
    b = Bits(x);
    k = -54;
  }
  k += int((b >> 52) & 0x7FF) - 1023;
  double m = FromBits((b & 0xFFFFFFFFFFFFFULL) | 0x3FF0000000000000ULL);
  if (m > kSqrt2) {
    m *= 0.5;
    k++;
  }
  double f = m - 1.0;
  double s = f / (2.0 + f);
  double z = s * s;
  double R = LogSeriesR(z);
  // s with its division error, so that s * (hfsq + R) keeps full accuracy.
  DD sq = TwoProd(f, f);
  double hh = 0.5 * sq.hi, hl = 0.5 * sq.lo;  // f^2/2 exactly
  DD sTimes = TwoProd(s, 2.0 + f);
  // The division's error over 2 + f; a rough reciprocal is enough for it.
  double sLow = (f - sTimes.hi - sTimes.lo) * (0.5 + f * (-0.25 + 0.125 * f));
  double corr = s * (hh + R) + sLow * (hh + R);
  // f - hh - hl + corr, then + k ln2.
  DD t = TwoSum(f, -hh);
  double tail = t.lo - hl + corr;
  DD logm = Renormalise(t.hi, tail);
  double dk = k;
  DD kl = TwoSum(dk * kLn2High, logm.hi);
  return Renormalise(kl.hi, kl.lo + logm.lo + dk * kLn2Low);
}

// exp(a.hi + a.lo) for |a.hi| below about 745.
double ExpDD(DD a) {
  double n = RoundNearest(a.hi * kLog2E);
  double r = (a.hi - n * kLn2High) - n * kLn2Low + a.lo;
  return ScaleByPowerOfTwo(1.0 + ExpM1Series(r), int(n));
}

}  // namespace

double pow(double x, double y) {
  if (y == 0 || x == 1.0) return 1.0;
  if (y == 1.0) return x;
  if (IsNaN(x) || IsNaN(y)) return QuietNaN();
  double inf = __builtin_inf();
  double ax = fabs(x);
  if (fabs(y) == inf) {
    if (ax == 1.0) return 1.0;
    return ((ax > 1.0) == (y > 0)) ? inf : 0.0;
  }
  bool yInteger = IsInteger(y);
  bool yOdd = yInteger && fabs(y) < 9007199254740992.0 && !IsInteger(y * 0.5);
  bool negate = (Bits(x) >> 63) && yOdd;
  double r;
  if (ax == inf) {
    r = y > 0 ? inf : 0.0;
    return negate ? -r : r;
  }
  if (ax == 0) {
    r = y > 0 ? 0.0 : inf;
    return negate ? -r : r;
  }
  if (yInteger && y >= -1024 && y <= 1024) {
    // Square-and-multiply on double-doubles, each re-split so that its
    // exponent is carried exactly in an integer; one rounding at the end.
    int e;
    double m = SplitExponent(x, &e);
    int n = int(fabs(y));
    DD product{1.0, 0.0};
    int64_t productExp = 0;
    DD square{m, 0.0};
    int64_t squareExp = e;
    while (n) {
      if (n & 1) {
        int pe;
        product = SplitExponentDD(MulDD(product, square), &pe);
        productExp += squareExp + pe;
      }
      n >>= 1;
      if (n) {
        int se;
        square = SplitExponentDD(MulDD(square, square), &se);
        squareExp = 2 * squareExp + se;
      }
    }
    if (y < 0) {
      double q = 1.0 / product.hi;
      DD pq = TwoProd(product.hi, q);
      double residual = ((1.0 - pq.hi) - pq.lo) - product.lo * q;
      product = Renormalise(q, q * residual);
      productExp = -productExp;
    }
    if (productExp > 4000) productExp = 4000;
    if (productExp < -4000) productExp = -4000;
    return scalbn(product.hi + product.lo, int(productExp));
  }
  if (!(Bits(x) >> 63) || yInteger) {
    // exp(y log|x|), with log|x| and the product carried as double-doubles
    // so that the error does not grow with the size of the exponent.
    DD l = LogDD(ax);
    double t = l.hi * y;
    if (l.hi == 0) {
      r = 1.0;  // |x| = 1 (y may be huge, beyond the exact split)
    } else if (t > 710 || t < -746 || !(t == t)) {
      r = exp(t);
    } else {
      DD p = TwoProd(l.hi, y);
      r = ExpDD(Renormalise(p.hi, p.lo + l.lo * y));
    }
    return negate ? -r : r;
  }
  return QuietNaN();
}

double fabs(double x) { return FromBits(Bits(x) & 0x7FFFFFFFFFFFFFFFULL); }

double sqrt(double x) {
  uint64_t b = Bits(x);
  if (IsNaN(x)) return x;
  if ((b & 0x7FFFFFFFFFFFFFFFULL) == 0) return x;  // +-0
  if (b >> 63) return QuietNaN();
  if (b == 0x7FF0000000000000ULL) return x;
  double r;
  __asm__("sqrtsd %1, %0" : "=x"(r) : "x"(x));
  return r;
}

double floor(double x) {
  uint64_t b = Bits(x);
  int e = int((b >> 52) & 0x7FF) - 1023;
  if (e >= 52) return x;  // integers, infinities, NaN
  if (e < 0) {
    if ((b & 0x7FFFFFFFFFFFFFFFULL) == 0) return x;
    return (b >> 63) ? -1.0 : 0.0;
  }
  uint64_t mask = (1ULL << (52 - e)) - 1;
  if ((b & mask) == 0) return x;
  if (b >> 63) b += mask;
  return FromBits(b & ~mask);
}

double ceil(double x) {
  uint64_t b = Bits(x);
  int e = int((b >> 52) & 0x7FF) - 1023;
  if (e >= 52) return x;
  if (e < 0) {
    if ((b & 0x7FFFFFFFFFFFFFFFULL) == 0) return x;
    return (b >> 63) ? -0.0 : 1.0;
  }
  uint64_t mask = (1ULL << (52 - e)) - 1;
  if ((b & mask) == 0) return x;
  if (!(b >> 63)) b += mask;
  return FromBits(b & ~mask);
}

double scalbn(double x, int n) {
  uint64_t b = Bits(x);
  uint64_t sign = b & 0x8000000000000000ULL;
  int biased = int((b >> 52) & 0x7FF);
  if (n == 0 || biased == 0x7FF || (b & 0x7FFFFFFFFFFFFFFFULL) == 0) return x;
  if (biased == 0) {
    x *= 18014398509481984.0;  // 2^54
    b = Bits(x);
    biased = int((b >> 52) & 0x7FF);
    n -= 54;
  }
  if (n > 5000) n = 5000;
  if (n < -5000) n = -5000;
  int e = biased + n;
  if (e > 2046) return FromBits(sign | 0x7FF0000000000000ULL);
  uint64_t frac = b & 0xFFFFFFFFFFFFFULL;
  if (e >= 1) return FromBits(sign | (uint64_t(e) << 52) | frac);
  // Below the normal range: shift the full significand right and round to
  // nearest, ties to even.
  int shift = 1 - e;
  if (shift > 53) return FromBits(sign);
  uint64_t m = frac | 0x10000000000000ULL;
  uint64_t kept = m >> shift;
  uint64_t rest = m & ((1ULL << shift) - 1);
  uint64_t half = 1ULL << (shift - 1);
  if (rest > half || (rest == half && (kept & 1))) kept++;
  return FromBits(sign | kept);  // a carry into bit 52 gives the smallest normal
}

}  // namespace velmo
