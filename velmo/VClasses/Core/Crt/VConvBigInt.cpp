// Fixed-capacity big integers, extended floats and cached powers of ten.
#include "VConvBigInt.h"
#include "VMath.h"
#include "VRuntime.h"
#include <bit>

namespace velmo {

const VCachedPower kCachedPowers[87] = {
#include "VConvCachedPowers.inc"
};

namespace {

int BitLength32(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

}  // namespace

void VConvBigInt::Clamp() {
  while (used > 0 && bigits[used - 1] == 0) used--;
  if (used == 0) exponent = 0;
}

void VConvBigInt::AssignUInt16(uint16_t value) {
  error = 0;
  Zero();
  if (value) {
    bigits[0] = value;
    used = 1;
  }
}

void VConvBigInt::AssignUInt64(uint64_t value) {
  error = 0;
  Zero();
  while (value) {
    bigits[used++] = uint32_t(value & kBigitMask);
    value >>= kBigitBits;
  }
}

void VConvBigInt::AssignBigInt(const VConvBigInt& other) {
  if (&other == this) return;
  for (int i = 0; i < other.used; i++) bigits[i] = other.bigits[i];
  used = other.used;
  exponent = other.exponent;
  error = other.error;
}

void VConvBigInt::AssignDecimalString(const char* digits, int count) {
  error = 0;
  Zero();
  if (count < 0 || count > kMaxDecimalDigits || (count > 0 && !digits)) {
    Fail();
    return;
  }
  for (int i = 0; i < count; i++) {
    if (digits[i] < '0' || digits[i] > '9') {
      Fail();
      return;
    }
  }
  int pos = 0;
  // The first chunk takes the odd digits so that every later one has 19.
  int first = count % 19;
  if (first == 0 && count > 0) first = 19;
  while (pos < count) {
    int n = pos == 0 ? first : 19;
    uint64_t chunk = 0, scale = 1;
    for (int i = 0; i < n; i++) {
      chunk = chunk * 10 + uint64_t(digits[pos + i] - '0');
      scale *= 10;
    }
    MultiplyByUInt64(scale);
    AddUInt64(chunk);
    pos += n;
  }
}

void VConvBigInt::AssignPowerUInt16(uint16_t base, int power) {
  error = 0;
  Zero();
  if (base == 0 || power < 0 || power > 3584) {
    Fail();
    return;
  }
  if (power == 0) {
    AssignUInt16(1);
    return;
  }
  int twos = 0;
  uint32_t odd = base;
  while ((odd & 1) == 0) {
    odd >>= 1;
    twos++;
  }
  if (BitLength32(odd) * power >= 3556) {
    Fail();
    return;
  }
  // Largest power of the odd part that fits in 64 bits, applied in chunks.
  uint64_t chunk = 1;
  int chunkPower = 0;
  while (chunkPower < power && chunk <= UINT64_MAX / odd) {
    chunk *= odd;
    chunkPower++;
  }
  AssignUInt16(1);
  int left = power;
  while (left >= chunkPower && !error) {
    MultiplyByUInt64(chunk);
    left -= chunkPower;
  }
  if (left > 0) {
    uint64_t rest = 1;
    for (int i = 0; i < left; i++) rest *= odd;
    MultiplyByUInt64(rest);
  }
  if (twos) ShiftLeft(twos * power);
}

void VConvBigInt::ShiftLeft(int bits) {
  if (error) return;
  if (bits < 0) {
    Fail();
    return;
  }
  if (used == 0 || bits == 0) return;
  int whole = bits / kBigitBits, local = bits % kBigitBits;
  if (int(exponent) + whole + used > 0x7FFF) {
    Fail();
    return;
  }
  exponent = uint16_t(exponent + whole);
  if (local == 0) return;
  uint32_t carry = 0;
  for (int i = 0; i < used; i++) {
    uint32_t b = bigits[i];
    bigits[i] = ((b << local) & kBigitMask) | carry;
    carry = b >> (kBigitBits - local);
  }
  if (carry) {
    if (used >= kCapacity) {
      Fail();
      return;
    }
    bigits[used++] = carry;
  }
}

void VConvBigInt::MultiplyByUInt32(uint32_t factor) {
  MultiplyByUInt64(factor);
}

void VConvBigInt::MultiplyByUInt64(uint64_t factor) {
  if (error) return;
  if (factor == 1 || used == 0) return;
  if (factor == 0) {
    Zero();
    return;
  }
  unsigned __int128 carry = 0;
  for (int i = 0; i < used; i++) {
    unsigned __int128 p = (unsigned __int128)bigits[i] * factor + carry;
    bigits[i] = uint32_t(p & kBigitMask);
    carry = p >> kBigitBits;
  }
  while (carry) {
    if (used >= kCapacity) {
      Fail();
      return;
    }
    bigits[used++] = uint32_t(carry & kBigitMask);
    carry >>= kBigitBits;
  }
}

void VConvBigInt::MultiplyByPowerOfTen(int k) {
  if (error) return;
  if (k < 0) {
    Fail();
    return;
  }
  if (k == 0 || used == 0) return;
  static constexpr uint64_t kFive27 = 7450580596923828125ULL;
  static constexpr uint32_t kFive13 = 1220703125u;
  static constexpr uint32_t kFives[13] = {1,       5,        25,        125,       625,
                                          3125,    15625,    78125,     390625,    1953125,
                                          9765625, 48828125, 244140625};
  int left = k;
  while (left >= 27 && !error) {
    MultiplyByUInt64(kFive27);
    left -= 27;
  }
  while (left >= 13 && !error) {
    MultiplyByUInt32(kFive13);
    left -= 13;
  }
  if (left > 0) MultiplyByUInt32(kFives[left]);
  ShiftLeft(k);
}

void VConvBigInt::AddUInt64(uint64_t value) {
  if (error || value == 0) return;
  VConvBigInt other;
  other.AssignUInt64(value);
  AddBigInt(other);
}

void VConvBigInt::Align(const VConvBigInt& other) {
  if (error || exponent <= other.exponent || used == 0) return;
  int diff = exponent - other.exponent;
  if (used + diff > kCapacity) {
    Fail();
    return;
  }
  for (int i = used - 1; i >= 0; i--) bigits[i + diff] = bigits[i];
  for (int i = 0; i < diff; i++) bigits[i] = 0;
  used = uint16_t(used + diff);
  exponent = uint16_t(exponent - diff);
}

void VConvBigInt::AddBigInt(const VConvBigInt& other) {
  if (error) return;
  if (other.error) {
    Fail();
    return;
  }
  if (other.used == 0) return;
  if (used == 0) {
    uint8_t e = error;
    AssignBigInt(other);
    error = e;
    return;
  }
  Align(other);
  if (error) return;
  int offset = other.exponent - exponent;
  int top = other.used + offset;
  if (top > kCapacity) {
    Fail();
    return;
  }
  for (int i = used; i < top; i++) bigits[i] = 0;
  if (top > used) used = uint16_t(top);
  uint32_t carry = 0;
  int i = offset;
  for (int j = 0; j < other.used; j++, i++) {
    uint32_t sum = bigits[i] + other.bigits[j] + carry;
    bigits[i] = sum & kBigitMask;
    carry = sum >> kBigitBits;
  }
  for (; carry && i < used; i++) {
    uint32_t sum = bigits[i] + carry;
    bigits[i] = sum & kBigitMask;
    carry = sum >> kBigitBits;
  }
  if (carry) {
    if (used >= kCapacity) {
      Fail();
      return;
    }
    bigits[used++] = carry;
  }
}

void VConvBigInt::SubtractTimes(const VConvBigInt& other, int64_t factor) {
  if (error) return;
  if (factor < 0 || other.error) {
    Fail();
    return;
  }
  if (factor == 0 || other.used == 0) return;
  Align(other);
  if (error) return;
  int offset = other.exponent - exponent;
  unsigned __int128 borrow = 0;
  int i = offset;
  for (int j = 0; j < other.used; j++, i++) {
    unsigned __int128 remove = (unsigned __int128)other.bigits[j] * uint64_t(factor) + borrow;
    uint32_t low = uint32_t(remove & kBigitMask);
    borrow = remove >> kBigitBits;
    if (i >= used) {
      if (low || borrow) {
        Fail();
        return;
      }
      continue;
    }
    if (bigits[i] >= low) {
      bigits[i] -= low;
    } else {
      bigits[i] = bigits[i] + (1u << kBigitBits) - low;
      borrow += 1;
    }
  }
  for (; borrow && i < used; i++) {
    uint32_t low = uint32_t(borrow & kBigitMask);
    borrow >>= kBigitBits;
    if (bigits[i] >= low) {
      bigits[i] -= low;
    } else {
      bigits[i] = bigits[i] + (1u << kBigitBits) - low;
      borrow += 1;
    }
  }
  if (borrow) {
    Fail();  // the result would be negative
    return;
  }
  Clamp();
}

int VConvBigInt::BitLength() const {
  if (used == 0) return 0;
  return (used + exponent - 1) * kBigitBits + BitLength32(bigits[used - 1]);
}

uint32_t VConvBigInt::BigitAt(int index) const {
  int i = index - exponent;
  if (i < 0 || i >= used) return 0;
  return bigits[i];
}

uint64_t VConvBigInt::TopBits(int shift) const {
  uint64_t acc = 0;
  for (int i = used - 1; i >= 0; i--) {
    int pos = (i + exponent) * kBigitBits - shift;
    uint64_t b = bigits[i];
    if (pos >= 64) continue;  // caller keeps the value below 2^64
    if (pos >= 0) {
      acc |= b << pos;
    } else if (pos > -kBigitBits) {
      acc |= b >> -pos;
    } else {
      break;
    }
  }
  return acc;
}

uint32_t VConvBigInt::DivideModuloIntBigInt(const VConvBigInt& other) {
  if (error) return 0;
  if (other.error || other.used == 0) {
    Fail();
    return 0;
  }
  if (Compare(*this, other) < 0) return 0;
  int length = BitLength();
  int shift = length - 62;
  uint64_t top = TopBits(shift);
  uint64_t otherTop = other.TopBits(shift);
  uint64_t quotient = top / (otherTop + 1);
  if (quotient > 0xFFFFFFFFu) {
    Fail();  // callers scale so that the quotient is small
    return 0;
  }
  if (quotient) SubtractTimes(other, int64_t(quotient));
  while (!error && Compare(*this, other) >= 0) {
    SubtractTimes(other, 1);
    quotient++;
  }
  return error ? 0 : uint32_t(quotient);
}

int VConvBigInt::Compare(const VConvBigInt& a, const VConvBigInt& b) {
  int la = a.used + a.exponent, lb = b.used + b.exponent;
  if (a.used == 0) la = 0;
  if (b.used == 0) lb = 0;
  if (la != lb) return la < lb ? -1 : 1;
  int low = a.exponent < b.exponent ? a.exponent : b.exponent;
  for (int i = la - 1; i >= low; i--) {
    uint32_t x = a.BigitAt(i), y = b.BigitAt(i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

int VConvBigInt::PlusCompare(const VConvBigInt& a0, const VConvBigInt& b0, const VConvBigInt& c) {
  const VConvBigInt* a = &a0;
  const VConvBigInt* b = &b0;
  auto len = [](const VConvBigInt* x) { return x->used ? x->used + x->exponent : 0; };
  if (len(a) < len(b)) {
    const VConvBigInt* t = a;
    a = b;
    b = t;
  }
  int la = len(a), lc = len(&c);
  if (la + 1 < lc) return -1;
  if (la > lc) return 1;
  if (la == 0) return lc == 0 ? 0 : -1;
  int low = a->exponent;
  if (b->used && b->exponent < low) low = b->exponent;
  if (c.used && c.exponent < low) low = c.exponent;
  int64_t borrow = 0;
  for (int i = lc - 1; i >= low; i--) {
    int64_t sum = int64_t(a->BigitAt(i)) + int64_t(b->BigitAt(i));
    int64_t have = int64_t(c.BigitAt(i)) + borrow;
    if (sum > have) return 1;
    borrow = have - sum;
    if (borrow > 1) return -1;
    borrow <<= kBigitBits;
  }
  return borrow == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------



double ExtendedFloatToDouble(ExtendedFloat a) {
  uint64_t s = a.significand;
  int e = a.exponent;
  if (s == 0) return 0.0;
  while (s > 0x1FFFFFFFFFFFFFULL) {
    s >>= 1;
    e++;
  }
  if (e > 971) return __builtin_inf();
  if (e < -1074) return 0.0;
  while (e > -1074 && (s & 0x10000000000000ULL) == 0) {
    s <<= 1;
    e--;
  }
  uint64_t biased = (e == -1074 && (s & 0x10000000000000ULL) == 0) ? 0 : uint64_t(e + 1075);
  uint64_t bits = (s & 0xFFFFFFFFFFFFFULL) | (biased << 52);
  return std::bit_cast<double>(bits);
}


ExtendedFloat CachedPowerForBinaryRange(int minExponent, int maxExponent, int* decimalExponent) {
  // k = ceil((minExponent + 63) * log10(2)), in integers: 78913 / 2^18 is
  // log10(2) closely enough for every exponent a double can produce.
  int k = -((-(minExponent + 63) * 78913) >> 18);
  int index = (k + 347) / 8 + 1;
  if (index < 0) index = 0;
  if (index > 86) index = 86;
  const VCachedPower& c = kCachedPowers[index];
  (void)maxExponent;
  *decimalExponent = c.decimalExponent;
  return ExtendedFloat{c.significand, c.binaryExponent};
}

ExtendedFloat CachedPowerForDecimal(int d, int* k) {
  int index = (d + 348) / 8;
  if (index < 0) index = 0;
  if (index > 86) index = 86;
  const VCachedPower& c = kCachedPowers[index];
  *k = c.decimalExponent;
  return ExtendedFloat{c.significand, c.binaryExponent};
}

ExtendedFloat AdjustmentPower(int n) {
  static constexpr ExtendedFloat kPowers[7] = {
      {0xA000000000000000ULL, -60}, {0xC800000000000000ULL, -57}, {0xFA00000000000000ULL, -54},
      {0x9C40000000000000ULL, -50}, {0xC350000000000000ULL, -47}, {0xF424000000000000ULL, -44},
      {0x9896800000000000ULL, -40}};
  if (n < 1 || n > 7) return ExtendedFloat{0, 0};
  return kPowers[n - 1];
}

double ExactPowerOfTen(int n) {
  static constexpr double kPowers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (n < 0 || n > 22) return 0.0;
  return kPowers[n];
}

double NextDouble(double x) {
  uint64_t bits = std::bit_cast<uint64_t>(x);
  if (bits == 0x7FF0000000000000ULL) return x;
  if ((bits & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL && (bits & 0xFFFFFFFFFFFFFULL)) return x;
  if (bits == 0x8000000000000000ULL) return 0.0;
  if (bits >> 63) return std::bit_cast<double>(bits - 1);
  return std::bit_cast<double>(bits + 1);
}

double PreviousDouble(double x) {
  uint64_t bits = std::bit_cast<uint64_t>(x);
  if (bits == 0xFFF0000000000000ULL) return x;
  if ((bits & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL && (bits & 0xFFFFFFFFFFFFFULL)) return x;
  if (bits == 0) return -0.0;
  if (bits >> 63) return std::bit_cast<double>(bits + 1);
  return std::bit_cast<double>(bits - 1);
}

}  // namespace velmo
