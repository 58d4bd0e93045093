// Montgomery modular exponentiation on 64-bit limbs, and the VBigNum front
// end with its square-and-multiply fallback for even moduli.
#include "VModExp.h"

#include "VBigNum.h"
#include "VCryptoCore.h"
#include "VRuntime.h"

namespace velmo {

typedef unsigned __int128 U128;

namespace {

constexpr uint32_t kMaxModLen = 0x3ffffff;
constexpr int kStackLimbs = 64;
constexpr int kAdxStackLimbs = 128;

#ifdef VELMO_TEST_HOOKS
constinit uint64_t g_mulCalls = 0;
constinit uint64_t g_lookups = 0;
#endif

// All ones when x is zero, else zero, without a branch.
inline uint64_t MaskIfZero(uint64_t x) { return ((x | (0 - x)) >> 63) - 1; }

}  // namespace

#ifdef VELMO_TEST_HOOKS
void MontTestResetCounts() {
  __atomic_store_n(&g_mulCalls, 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&g_lookups, 0, __ATOMIC_SEQ_CST);
}

MontTestCounts MontTestReadCounts() {
  MontTestCounts c;
  c.mulCalls = __atomic_load_n(&g_mulCalls, __ATOMIC_SEQ_CST);
  c.lookups = __atomic_load_n(&g_lookups, __ATOMIC_SEQ_CST);
  return c;
}
#endif

uint64_t MontInverse64(uint64_t m0) {
  // x = m0^-1 to 5 bits from (2 - m0^2) m0, three Newton steps to 64 bits,
  // then a last step that also negates: x (x m0 - 2) = -m0^-1.
  uint64_t x = (2 - m0 * m0) * m0;
  x *= 2 - x * m0;
  x *= 2 - x * m0;
  x *= 2 - x * m0;
  return x * (x * m0 - 2);
}

namespace {

// Final step of every variant: out = t - m unless t (n + 1 limbs) is below m,
// chosen with a mask.
inline void FinalSubtract(const uint64_t* t, const uint64_t* m, int n, uint64_t* out) {
  uint64_t borrow = 0;
  for (int j = 0; j < n; j++) {
    U128 d = (U128)t[j] - m[j] - borrow;
    out[j] = (uint64_t)d;
    borrow = (uint64_t)(d >> 64) & 1;
  }
  // Keep t only when it has no top limb and the subtraction borrowed (t < m).
  const uint64_t keepT = MaskIfZero(t[n]) & (0 - borrow);
  for (int j = 0; j < n; j++) out[j] = (t[j] & keepT) | (out[j] & ~keepT);
}

// Portable form: one pass per limb of b, t = (t + a b[i] + q m) / 2^64 with
// q chosen so that the lowest limb vanishes; two carry chains, one for
// a x b[i] and one for q x m.
void MontMulPortable(const uint64_t* a, const uint64_t* b, const uint64_t* m, int n, uint64_t mPrime,
                     uint64_t* out, uint64_t* t) {
  for (int j = 0; j < n + 2; j++) t[j] = 0;
  for (int i = 0; i < n; i++) {
    const uint64_t bi = b[i];
    U128 p = (U128)a[0] * bi + t[0];
    const uint64_t lo = (uint64_t)p;
    uint64_t c1 = (uint64_t)(p >> 64);
    const uint64_t q = lo * mPrime;
    U128 r = (U128)q * m[0] + lo;
    uint64_t c2 = (uint64_t)(r >> 64);
    for (int j = 1; j < n; j++) {
      p = (U128)a[j] * bi + t[j] + c1;
      c1 = (uint64_t)(p >> 64);
      r = (U128)q * m[j] + (uint64_t)p + c2;
      c2 = (uint64_t)(r >> 64);
      t[j - 1] = (uint64_t)r;
    }
    U128 s = (U128)t[n] + c1 + c2;
    t[n - 1] = (uint64_t)s;
    t[n] = (uint64_t)(s >> 64);
  }
  FinalSubtract(t, m, n, out);
}

// t[0..n] += a[0..n-1] x b, the carry out of t[n] added into t[n+1] (n >= 1).
// Two carry chains: CF (ADCX) for the low halves plus the previous high half,
// OF (ADOX) for the running sum.
__attribute__((target("bmi2,adx"))) inline void RowMulAddAdx(uint64_t* t, const uint64_t* a, uint64_t b, int n) {
  uint64_t cnt = (uint64_t)(n & 3), blocks = (uint64_t)(n >> 2), lo, hi, prev;
  __asm__ volatile(
      "xorl %k[prev], %k[prev]\n\t"
      "1:\n\t"
      "jrcxz 3f\n\t"
      "mulxq 0(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[prev], %[lo]\n\t"
      "adoxq 0(%[t]), %[lo]\n\t"
      "movq %[lo], 0(%[t])\n\t"
      "movq %[hi], %[prev]\n\t"
      "leaq 8(%[a]), %[a]\n\t"
      "leaq 8(%[t]), %[t]\n\t"
      "leaq -1(%[cnt]), %[cnt]\n\t"
      "jmp 1b\n\t"
      "3:\n\t"
      "movq %[blocks], %[cnt]\n\t"
      "4:\n\t"
      "jrcxz 2f\n\t"
      "mulxq 0(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[prev], %[lo]\n\t"
      "adoxq 0(%[t]), %[lo]\n\t"
      "movq %[lo], 0(%[t])\n\t"
      "movq %[hi], %[prev]\n\t"
      "mulxq 8(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[prev], %[lo]\n\t"
      "adoxq 8(%[t]), %[lo]\n\t"
      "movq %[lo], 8(%[t])\n\t"
      "movq %[hi], %[prev]\n\t"
      "mulxq 16(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[prev], %[lo]\n\t"
      "adoxq 16(%[t]), %[lo]\n\t"
      "movq %[lo], 16(%[t])\n\t"
      "movq %[hi], %[prev]\n\t"
      "mulxq 24(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[prev], %[lo]\n\t"
      "adoxq 24(%[t]), %[lo]\n\t"
      "movq %[lo], 24(%[t])\n\t"
      "movq %[hi], %[prev]\n\t"
      "leaq 32(%[a]), %[a]\n\t"
      "leaq 32(%[t]), %[t]\n\t"
      "leaq -1(%[cnt]), %[cnt]\n\t"
      "jmp 4b\n\t"
      "2:\n\t"
      "movl $0, %k[lo]\n\t"
      "adcxq %[lo], %[prev]\n\t"
      "adoxq (%[t]), %[prev]\n\t"
      "movq %[prev], (%[t])\n\t"
      "setob %b[lo]\n\t"
      "addq %[lo], 8(%[t])\n\t"
      : [t] "+r"(t), [a] "+r"(a), [cnt] "+c"(cnt), [lo] "=&r"(lo), [hi] "=&r"(hi), [prev] "=&r"(prev)
      : "d"(b), [blocks] "r"(blocks)
      : "cc", "memory");
}

// MULX/ADX form. Each step adds a x b[i] and q x m into a window of the
// accumulator that then moves up one limb; up to 128 limbs (every
// Diffie-Hellman prime) the accumulator is a 2n + 2-limb stack buffer (wiped
// afterwards), above that the window stays in the caller's scratch and the
// limbs move down instead.
__attribute__((target("bmi2,adx"))) void MontMulAdx(const uint64_t* a, const uint64_t* b, const uint64_t* m, int n,
                                                   uint64_t mPrime, uint64_t* out, uint64_t* scratch) {
  if (n <= kAdxStackLimbs) {
    uint64_t buf[2 * kAdxStackLimbs + 2];
    for (int j = 0; j < 2 * n + 2; j++) buf[j] = 0;
    for (int i = 0; i < n; i++) {
      uint64_t* t = buf + i;
      RowMulAddAdx(t, a, b[i], n);
      RowMulAddAdx(t, m, t[0] * mPrime, n);
    }
    FinalSubtract(buf + n, m, n, out);
    SecureZero(buf, (2 * (uint64_t)n + 2) * sizeof(uint64_t));
    return;
  }
  uint64_t* t = scratch;
  for (int j = 0; j < n + 2; j++) t[j] = 0;
  for (int i = 0; i < n; i++) {
    RowMulAddAdx(t, a, b[i], n);
    RowMulAddAdx(t, m, t[0] * mPrime, n);
    velmo::memmove(t, t + 1, ((size_t)n + 1) * sizeof(uint64_t));
    t[n + 1] = 0;
  }
  FinalSubtract(t, m, n, out);
}

}  // namespace

void MontMul(const uint64_t* a, const uint64_t* b, const uint64_t* m, int count, uint64_t mPrime,
             uint64_t* out, uint64_t* scratch) {
#ifdef VELMO_TEST_HOOKS
  __atomic_fetch_add(&g_mulCalls, 1, __ATOMIC_RELAXED);
#endif
  if (CpuHasBmi2Adx()) {
    MontMulAdx(a, b, m, count, mPrime, out, scratch);
  } else {
    MontMulPortable(a, b, m, count, mPrime, out, scratch);
  }
}

void MontAddMod(uint64_t* a, const uint64_t* b, const uint64_t* m, int count, uint64_t* tmp) {
  uint64_t carry = 0;
  for (int j = 0; j < count; j++) {
    U128 s = (U128)a[j] + b[j] + carry;
    a[j] = (uint64_t)s;
    carry = (uint64_t)(s >> 64);
  }
  uint64_t borrow = 0;
  for (int j = 0; j < count; j++) {
    U128 d = (U128)a[j] - m[j] - borrow;
    tmp[j] = (uint64_t)d;
    borrow = (uint64_t)(d >> 64) & 1;
  }
  const uint64_t keepS = MaskIfZero(carry) & (0 - borrow);
  for (int j = 0; j < count; j++) a[j] = (a[j] & keepS) | (tmp[j] & ~keepS);
}

namespace {

// rr = R^2 mod m from r = R mod m: start at 2R mod m (the Montgomery form of
// 2) and walk the bits of 64 x count below the highest, squaring and doubling.
void RRFromR(const uint64_t* m, int count, uint64_t mPrime, const uint64_t* r, uint64_t* rr, uint64_t* scratch) {
  for (int j = 0; j < count; j++) rr[j] = r[j];
  MontAddMod(rr, rr, m, count, scratch);
  const uint64_t bits = 64 * (uint64_t)count;
  int top = 63;
  while (!((bits >> top) & 1)) top--;
  for (int k = top - 1; k >= 0; k--) {
    MontMul(rr, rr, m, count, mPrime, rr, scratch);
    if ((bits >> k) & 1) MontAddMod(rr, rr, m, count, scratch);
  }
}

}  // namespace

void MontComputeRR(const uint64_t* m, int count, uint64_t mPrime, uint64_t* rOut, uint64_t* rrOut,
                   uint64_t* scratch) {
  for (int j = 0; j < count; j++) rOut[j] = 0;
  rOut[0] = 1;
  const uint64_t doublings = 64 * (uint64_t)count;
  for (uint64_t k = 0; k < doublings; k++) MontAddMod(rOut, rOut, m, count, scratch);
  RRFromR(m, count, mPrime, rOut, rrOut, scratch);
}

void BytesToLimbs(const uint8_t* bytes, uint32_t len, uint64_t* limbs, int count) {
  for (int k = 0; k < count; k++) {
    uint64_t v = 0;
    for (int b = 7; b >= 0; b--) {
      uint64_t pos = 8 * (uint64_t)k + (uint64_t)b;  // byte index from the least significant end
      v = (v << 8) | (pos < len ? bytes[len - 1 - pos] : 0);
    }
    limbs[k] = v;
  }
}

void LimbsToBytes(const uint64_t* limbs, int count, uint8_t* out, uint32_t outLen) {
  for (uint32_t i = 0; i < outLen; i++) {
    uint64_t pos = i;  // from the least significant end
    uint8_t v = pos < 8 * (uint64_t)count ? (uint8_t)(limbs[pos / 8] >> (8 * (pos % 8))) : 0;
    out[outLen - 1 - i] = v;
  }
}

void MontFromBytes(const uint8_t* bytes, uint32_t len, const uint64_t* m, const uint64_t* rr, int count,
                   uint64_t mPrime, uint64_t* out, uint64_t* tmp, uint64_t* scratch) {
  for (int j = 0; j < count; j++) out[j] = 0;
  if (len == 0) return;
  const uint64_t chunk = 8 * (uint64_t)count;
  const uint64_t chunks = (len + chunk - 1) / chunk;
  uint64_t first = len - chunk * (chunks - 1);
  uint64_t pos = 0;
  for (uint64_t c = 0; c < chunks; c++) {
    uint64_t n = c == 0 ? first : chunk;
    BytesToLimbs(bytes + pos, (uint32_t)n, tmp, count);
    pos += n;
    // tmp < R and rr < m, so the product stays below m R.
    MontMul(tmp, rr, m, count, mPrime, tmp, scratch);
    if (c == 0) {
      for (int j = 0; j < count; j++) out[j] = tmp[j];
    } else {
      MontMul(out, rr, m, count, mPrime, out, scratch);
      MontAddMod(out, tmp, m, count, scratch);
    }
  }
}

void MontTableLookup(const uint64_t* table, int count, uint32_t index, uint64_t* out) {
#ifdef VELMO_TEST_HOOKS
  __atomic_fetch_add(&g_lookups, 1, __ATOMIC_RELAXED);
#endif
  for (int j = 0; j < count; j++) out[j] = 0;
  const uint64_t want = index & 15;
  for (uint64_t i = 0; i < 16; i++) {
    const uint64_t mask = MaskIfZero(CtBarrier(i ^ want));
    const uint64_t* e = table + i * (uint64_t)count;
    for (int j = 0; j < count; j++) out[j] |= e[j] & mask;
  }
}

namespace {

bool ArgsOk(const uint8_t* base, uint32_t baseLen, const uint8_t* exp, uint32_t expLen, const uint8_t* mod,
            uint32_t modLen, const uint8_t* out) {
  if (!mod || !out || modLen < 1 || modLen > kMaxModLen) return false;
  if ((!base && baseLen > 0) || (!exp && expLen > 0)) return false;
  return (mod[modLen - 1] & 1) != 0;
}

void WriteOne(uint8_t* out, uint32_t len) {
  velmo::memset(out, 0, len);
  out[len - 1] = 1;
}

// Work area of limbs 64-bit words: the stack buffer when it fits, else the
// heap (null when that fails).
uint64_t* TakeArea(uint64_t* stackArea, size_t stackLimbs, size_t limbs) {
  if (limbs <= stackLimbs) return stackArea;
  return (uint64_t*)BigNumAlloc(limbs * sizeof(uint64_t));
}

void DropArea(uint64_t* area, uint64_t* stackArea, size_t limbs) {
  if (area == stackArea) {
    SecureZero(area, limbs * sizeof(uint64_t));
  } else {
    BigNumFree(area, limbs * sizeof(uint64_t));
  }
}

}  // namespace

bool MontModExpSecret(const uint8_t* base, uint32_t baseLen, const uint8_t* exp, uint32_t expLen,
                      const uint8_t* mod, uint32_t modLen, uint8_t* out) {
  if (!ArgsOk(base, baseLen, exp, expLen, mod, modLen, out)) return false;
  const int count = (int)((modLen + 7) / 8);
  const size_t limbs = 24 * (size_t)count + 2;
  uint64_t stackArea[24 * kStackLimbs + 2];
  uint64_t* area = TakeArea(stackArea, sizeof stackArea / sizeof stackArea[0], limbs);
  if (!area) return false;
  uint64_t* m = area;
  uint64_t* rr = m + count;
  uint64_t* r = rr + count;
  uint64_t* b = r + count;
  uint64_t* acc = b + count;
  uint64_t* entry = acc + count;
  uint64_t* one = entry + count;
  uint64_t* table = one + count;
  uint64_t* scratch = table + 16 * (size_t)count;

  BytesToLimbs(mod, modLen, m, count);
  uint64_t notOne = m[0] ^ 1;
  for (int j = 1; j < count; j++) notOne |= m[j];
  if (notOne == 0) {
    velmo::memset(out, 0, modLen);
    DropArea(area, stackArea, limbs);
    return true;
  }
  if (expLen == 0) {
    WriteOne(out, modLen);
    DropArea(area, stackArea, limbs);
    return true;
  }

  const uint64_t mp = MontInverse64(m[0]);
  MontComputeRR(m, count, mp, r, rr, scratch);
  MontFromBytes(base, baseLen, m, rr, count, mp, b, entry, scratch);

  uint64_t* t1 = table + count;
  for (int j = 0; j < count; j++) {
    table[j] = r[j];
    t1[j] = b[j];
  }
  for (int k = 2; k < 16; k++) {
    MontMul(table + (size_t)(k - 1) * count, b, m, count, mp, table + (size_t)k * count, scratch);
  }

  for (uint32_t k = 0; k < expLen; k++) {
    const uint32_t byte = exp[k];
    if (k == 0) {
      MontTableLookup(table, count, byte >> 4, acc);
    } else {
      for (int s = 0; s < 4; s++) MontMul(acc, acc, m, count, mp, acc, scratch);
      MontTableLookup(table, count, byte >> 4, entry);
      MontMul(acc, entry, m, count, mp, acc, scratch);
    }
    for (int s = 0; s < 4; s++) MontMul(acc, acc, m, count, mp, acc, scratch);
    MontTableLookup(table, count, byte & 15, entry);
    MontMul(acc, entry, m, count, mp, acc, scratch);
  }

  for (int j = 0; j < count; j++) one[j] = 0;
  one[0] = 1;
  MontMul(acc, one, m, count, mp, acc, scratch);
  LimbsToBytes(acc, count, out, modLen);
  DropArea(area, stackArea, limbs);
  return true;
}

namespace {

// R mod m for a modulus whose top limb is not zero: 2^(bits - 1) lies below m,
// so R mod m follows from 64 x count - bits + 1 doublings of it. (For public
// moduli only: the work depends on the modulus's bit length.)
void ComputeRFromTopBit(const uint64_t* m, int count, uint64_t* r, uint64_t* tmp) {
  int topBits = 64;
  while (!((m[count - 1] >> (topBits - 1)) & 1)) topBits--;
  const uint64_t bits = 64 * (uint64_t)(count - 1) + (uint64_t)topBits;
  for (int j = 0; j < count; j++) r[j] = 0;
  r[(bits - 1) / 64] = 1ull << ((bits - 1) % 64);
  for (uint64_t k = bits - 1; k < 64 * (uint64_t)count; k++) MontAddMod(r, r, m, count, tmp);
}

}  // namespace

bool MontModExpPublic(const uint8_t* base, uint32_t baseLen, const uint8_t* exp, uint32_t expLen,
                      const uint8_t* mod, uint32_t modLen, uint8_t* out) {
  if (!ArgsOk(base, baseLen, exp, expLen, mod, modLen, out)) return false;
  const uint8_t* ms = mod;
  uint32_t msLen = modLen;
  while (msLen > 1 && *ms == 0) {
    ms++;
    msLen--;
  }
  if (msLen == 1 && ms[0] == 1) {
    velmo::memset(out, 0, modLen);
    return true;
  }
  const uint8_t* es = exp;
  uint32_t esLen = expLen;
  while (esLen > 0 && *es == 0) {
    es++;
    esLen--;
  }
  if (esLen == 0) {
    WriteOne(out, modLen);
    return true;
  }
  while (baseLen > 0 && *base == 0) {
    base++;
    baseLen--;
  }

  const int count = (int)((msLen + 7) / 8);
  const size_t limbs = 16 * (size_t)count + 2;
  uint64_t stackArea[16 * kStackLimbs + 2];
  uint64_t* area = TakeArea(stackArea, sizeof stackArea / sizeof stackArea[0], limbs);
  if (!area) return false;
  uint64_t* m = area;
  uint64_t* rr = m + count;
  uint64_t* r = rr + count;
  uint64_t* b = r + count;
  uint64_t* acc = b + count;
  uint64_t* b2 = acc + count;
  uint64_t* odd = b2 + count;  // B^1, B^3, ..., B^15
  uint64_t* scratch = odd + 8 * (size_t)count;

  BytesToLimbs(ms, msLen, m, count);
  const uint64_t mp = MontInverse64(m[0]);
  ComputeRFromTopBit(m, count, r, scratch);
  RRFromR(m, count, mp, r, rr, scratch);
  MontFromBytes(base, baseLen, m, rr, count, mp, b, acc, scratch);

  if (esLen == 3 && es[0] == 1 && es[1] == 0 && es[2] == 1) {
    for (int j = 0; j < count; j++) acc[j] = b[j];
    for (int s = 0; s < 16; s++) MontMul(acc, acc, m, count, mp, acc, scratch);
    MontMul(acc, b, m, count, mp, acc, scratch);
  } else if (esLen == 1 && es[0] == 3) {
    MontMul(b, b, m, count, mp, acc, scratch);
    MontMul(acc, b, m, count, mp, acc, scratch);
  } else {
    for (int j = 0; j < count; j++) odd[j] = b[j];
    MontMul(b, b, m, count, mp, b2, scratch);
    for (int k = 1; k < 8; k++) {
      MontMul(odd + (size_t)(k - 1) * count, b2, m, count, mp, odd + (size_t)k * count, scratch);
    }
    for (int j = 0; j < count; j++) acc[j] = r[j];
    const uint64_t totalBits = 8 * (uint64_t)esLen;
    auto bit = [es](uint64_t p) -> uint32_t { return (es[p >> 3] >> (7 - (p & 7))) & 1; };
    uint64_t first = 0;
    while (!bit(first)) first++;
    uint64_t last = totalBits - 1;
    while (!bit(last)) last--;
    uint64_t i = first;
    while (i <= last) {
      if (!bit(i)) {
        MontMul(acc, acc, m, count, mp, acc, scratch);
        i++;
        continue;
      }
      uint64_t j = i + 3 < last ? i + 3 : last;
      while (!bit(j)) j--;
      uint32_t w = 0;
      for (uint64_t p = i; p <= j; p++) {
        w = (w << 1) | bit(p);
        MontMul(acc, acc, m, count, mp, acc, scratch);
      }
      MontMul(acc, odd + (size_t)((w - 1) / 2) * count, m, count, mp, acc, scratch);
      i = j + 1;
    }
    for (uint64_t p = last + 1; p < totalBits; p++) MontMul(acc, acc, m, count, mp, acc, scratch);
  }

  for (int j = 0; j < count; j++) b2[j] = 0;
  b2[0] = 1;
  MontMul(acc, b2, m, count, mp, acc, scratch);
  LimbsToBytes(acc, count, out, modLen);
  DropArea(area, stackArea, limbs);
  return true;
}

// ---------------------------------------------------------------------------
// VBigNum front end

namespace {

bool Holds(const VBigNum* bn) { return bn && bn->block && bn->digits && bn->block->length > 0; }

}  // namespace

void VBigNum::ModExp(const VBigNum* base, const VBigNum* exp, const VBigNum* mod, VBigNum* out) {
  if (!out) return;
  if (!Holds(base) || !Holds(exp) || !Holds(mod)) {
    SetWord(out, 0);
    return;
  }
  const uint8_t* ms = mod->digits;
  uint32_t msLen = (uint32_t)mod->block->length;
  while (msLen > 0 && *ms == 0) {
    ms++;
    msLen--;
  }
  if (msLen == 0 || (msLen == 1 && ms[0] == 1)) {
    SetWord(out, 0);
    return;
  }
  if (!(ms[msLen - 1] & 1)) {
    ModExpGeneric(base, exp, mod, out);
    return;
  }
  uint8_t stackBuf[512];
  uint8_t* buf = msLen <= sizeof stackBuf ? stackBuf : (uint8_t*)BigNumAlloc(msLen);
  if (!buf) {
    ModExpGeneric(base, exp, mod, out);
    return;
  }
  bool ok = MontModExpSecret(base->digits, (uint32_t)base->block->length, exp->digits,
                             (uint32_t)exp->block->length, ms, msLen, buf);
  if (ok) ok = SetBytes(out, buf, msLen);
  if (buf == stackBuf) {
    SecureZero(stackBuf, msLen);
  } else {
    BigNumFree(buf, msLen);
  }
  if (!ok) ModExpGeneric(base, exp, mod, out);
}

void VBigNum::ModExpGeneric(const VBigNum* base, const VBigNum* exp, const VBigNum* mod, VBigNum* out) {
  if (!out) return;
  if (!base || !base->block || !Holds(exp) || !Holds(mod)) {
    SetWord(out, 0);
    return;
  }
  // A zero modulus has no residues; without this the powers would grow
  // without bound.
  if (CompareMagnitude(mod, nullptr) == 0) {
    SetWord(out, 0);
    return;
  }
  VBigNum e, m, p, a, y, s, t;
  Copy(&e, exp);
  Copy(&m, mod);
  Copy(&p, base);
  InitWord(&a, 1);
  InitWord(&y, 1);
  bool ok = e.block && m.block && p.block && a.block && y.block;

  // x = x * f, then x = x mod m; false when either step failed.
  auto mulMod = [&](VBigNum* x, const VBigNum* f) -> bool {
    VBigNumBlock* before = x->block;
    Mul(x, f);
    if (x->block == before || !x->block) return false;
    Clear(&s);
    DivMod(x, &m, &s);
    return !IsEmpty(&s);
  };

  const int32_t len = ok ? e.block->length : 0;
  for (int32_t k = len - 1; ok && k >= 0; k--) {
    const uint32_t byte = e.digits[k];
    for (int bitNo = 0; ok && bitNo < 8; bitNo++) {
      if ((byte >> bitNo) & 1) {
        ok = mulMod(&a, &p);
        if (ok) ok = Assign(&y, &a);
        if (ok) ok = mulMod(&y, &p);
      } else {
        ok = mulMod(&y, &p);
        if (ok) {
          Copy(&t, &a);
          ok = t.block && mulMod(&t, &p);
          Clear(&t);
        }
      }
      if (ok) {
        Copy(&t, &p);
        ok = t.block && mulMod(&p, &t);
        Clear(&t);
      }
    }
  }
  if (ok) {
    Clear(&s);
    DivMod(&a, &m, &s);
    ok = !IsEmpty(&s);
  }
  if (ok) {
    VBigNumBlock* blk = a.block;
    uint8_t* dig = a.digits;
    a.block = nullptr;
    a.digits = nullptr;
    Clear(out);
    out->block = blk;
    out->digits = dig;
  } else {
    Clear(out);
  }
  Clear(&e);
  Clear(&m);
  Clear(&p);
  Clear(&a);
  Clear(&y);
  Clear(&s);
  Clear(&t);
}

}  // namespace velmo
