// Big integers on big-endian byte magnitudes: construction, comparison,
// addition, subtraction, schoolbook multiplication and long division.
#include "VBigNum.h"

#include "VCryptoCore.h"
#include "VRuntime.h"

namespace velmo {

namespace {

constexpr int32_t kMax = VBigNum::kMaxBytes;
constexpr size_t kHeader = sizeof(VBigNumBlock);

#ifdef VELMO_TEST_HOOKS
constinit BigNumFreeHookFn g_freeHook = nullptr;
constinit int64_t g_failIndex = -1;
constinit int64_t g_allocCount = 0;
#endif

}  // namespace

#ifdef VELMO_TEST_HOOKS
void BigNumTestSetFreeHook(BigNumFreeHookFn fn) { __atomic_store_n(&g_freeHook, fn, __ATOMIC_SEQ_CST); }

int64_t BigNumTestFailAllocation(int64_t index) {
  int64_t made = __atomic_exchange_n(&g_allocCount, 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&g_failIndex, index, __ATOMIC_SEQ_CST);
  return made;
}
#endif

void* BigNumAlloc(size_t bytes) {
#ifdef VELMO_TEST_HOOKS
  int64_t n = __atomic_fetch_add(&g_allocCount, 1, __ATOMIC_SEQ_CST);
  if (n == __atomic_load_n(&g_failIndex, __ATOMIC_SEQ_CST)) return nullptr;
#endif
  return velmo::malloc(bytes ? bytes : 1);
}

void BigNumFree(void* p, size_t bytes) {
  if (!p) return;
  SecureZero(p, bytes);
#ifdef VELMO_TEST_HOOKS
  BigNumFreeHookFn hook = __atomic_load_n(&g_freeHook, __ATOMIC_SEQ_CST);
  if (hook) hook(p, bytes);
#endif
  velmo::free(p);
}

namespace {

// A block with room for capacity bytes (1..kMax); its bytes are zeroed when
// asked (the header never is: the caller sets it).
VBigNumBlock* NewBlock(int32_t capacity, bool zero) {
  if (capacity < 1 || capacity > kMax) return nullptr;
  VBigNumBlock* b = (VBigNumBlock*)BigNumAlloc(kHeader + (size_t)capacity);
  if (!b) return nullptr;
  if (zero) velmo::memset(b->Bytes(), 0, (size_t)capacity);
  return b;
}

void FreeBlock(VBigNumBlock* b) {
  if (!b) return;
  int32_t cap = b->capacity;
  // A block whose header was damaged is wiped as far as it is known.
  size_t bytes = kHeader + (cap > 0 && cap <= kMax ? (size_t)cap : 0);
  BigNumFree(b, bytes);
}

// Installs a fresh block holding length bytes (right-aligned) in bn, releasing
// the old one.
void Install(VBigNum* bn, VBigNumBlock* b) {
  VBigNumBlock* old = bn->block;
  bn->block = b;
  bn->digits = b ? b->Bytes() + (b->capacity - b->length) : nullptr;
  if (old != b) FreeBlock(old);
}

// The block of a number that holds a value, or null for an empty or
// inconsistent one.
bool Valid(const VBigNum* bn) {
  return bn && bn->block && bn->digits && bn->block->length > 0;
}

bool BlockConsistent(const VBigNum* bn) {
  const VBigNumBlock* b = bn->block;
  return b && bn->digits && b->capacity >= 0 && b->length >= 0 && b->length <= b->capacity &&
         b->capacity <= kMax;
}

// Significant bytes (leading zeros skipped); 0 for zero, empty or invalid.
int32_t Significant(const VBigNum* bn, const uint8_t** start) {
  if (!Valid(bn)) {
    if (start) *start = nullptr;
    return 0;
  }
  const uint8_t* p = bn->digits;
  int32_t n = bn->block->length;
  while (n > 0 && *p == 0) {
    p++;
    n--;
  }
  if (start) *start = p;
  return n;
}

// A block holding the single byte 0, non-negative.
VBigNumBlock* ZeroBlock() {
  VBigNumBlock* b = NewBlock(1, true);
  if (!b) return nullptr;
  b->negative = 0;
  b->length = 1;
  b->capacity = 1;
  return b;
}

// Replaces bn by the single byte 0; unchanged when memory runs out.
bool MakeZero(VBigNum* bn) {
  VBigNumBlock* b = ZeroBlock();
  if (!b) return false;
  Install(bn, b);
  return true;
}

bool MagnitudeIsZero(const VBigNum* bn) { return Significant(bn, nullptr) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Construction, conversion and release

bool VBigNum::InitWord(VBigNum* bn, uint32_t value) {
  if (!bn) return false;
  bn->block = nullptr;
  bn->digits = nullptr;
  return SetWord(bn, value);
}

void VBigNum::Copy(VBigNum* dst, const VBigNum* src) {
  if (!dst) return;
  dst->block = nullptr;
  dst->digits = nullptr;
  if (!src || !BlockConsistent(src)) return;
  const VBigNumBlock* s = src->block;
  // digits must point at the magnitude inside the block.
  if (src->digits != const_cast<VBigNumBlock*>(s)->Bytes() + (s->capacity - s->length)) return;
  if (s->capacity < 1) return;
  VBigNumBlock* b = NewBlock(s->capacity, true);
  if (!b) return;
  b->negative = s->negative;
  b->length = s->length;
  b->capacity = s->capacity;
  velmo::memcpy(b->Bytes() + (b->capacity - b->length), src->digits, (size_t)s->length);
  dst->block = b;
  dst->digits = b->Bytes() + (b->capacity - b->length);
}

bool VBigNum::SetBytes(VBigNum* bn, const uint8_t* bytes, uint32_t n) {
  if (!bn || !bytes || n < 1 || n > (uint32_t)kMax) return false;
  uint32_t skip = 0;
  while (skip + 1 < n && bytes[skip] == 0) skip++;
  int32_t len = (int32_t)(n - skip);
  VBigNumBlock* b = NewBlock(len, false);
  if (!b) return false;
  b->negative = 0;
  b->length = len;
  b->capacity = len;
  velmo::memcpy(b->Bytes(), bytes + skip, (size_t)len);
  Install(bn, b);
  return true;
}

bool VBigNum::SetWord(VBigNum* bn, uint32_t value) {
  if (!bn) return false;
  Clear(bn);
  VBigNumBlock* b = NewBlock(4, true);
  if (!b) return false;
  int32_t len = value > 0xffffff ? 4 : value > 0xffff ? 3 : value > 0xff ? 2 : 1;
  b->negative = 0;
  b->length = len;
  b->capacity = 4;
  uint8_t* p = b->Bytes() + 4;
  for (int32_t i = 0; i < len; i++) *--p = (uint8_t)(value >> (8 * i));
  Install(bn, b);
  return true;
}

bool VBigNum::SetWords(const uint32_t* words, int count, int negative, VBigNum* bn) {
  if (!bn || count < 0 || (count > 0 && !words)) return false;
  int top = count - 1;
  while (top >= 0 && words[top] == 0) top--;
  if (top < 0) {
    VBigNumBlock* z = ZeroBlock();
    if (!z) return false;
    Install(bn, z);
    return true;
  }
  if ((int64_t)top + 1 > kMax / 4) return false;
  size_t bytes = 4 * (size_t)(top + 1);
  uint8_t stackBuf[528];
  uint8_t* buf = stackBuf;
  if (bytes > sizeof stackBuf) {
    buf = (uint8_t*)BigNumAlloc(bytes);
    if (!buf) return false;
  }
  uint8_t* p = buf;
  for (int i = top; i >= 0; i--) {
    uint32_t w = words[i];
    *p++ = (uint8_t)(w >> 24);
    *p++ = (uint8_t)(w >> 16);
    *p++ = (uint8_t)(w >> 8);
    *p++ = (uint8_t)w;
  }
  size_t skip = 0;
  while (skip + 1 < bytes && buf[skip] == 0) skip++;
  bool ok = SetBytes(bn, buf + skip, (uint32_t)(bytes - skip));
  if (ok) bn->block->negative = negative ? 1 : 0;
  if (buf == stackBuf) {
    SecureZero(stackBuf, bytes);
  } else {
    BigNumFree(buf, bytes);
  }
  return ok;
}

void VBigNum::ExportAndRelease(VBigNum* bn, uint8_t* out, int len) {
  if (!out || len < 1 || len > kMax) return;
  velmo::memset(out, 0, (size_t)len);
  if (!bn) return;
  if (Valid(bn)) {
    int32_t n = bn->block->length;
    const uint8_t* src = bn->digits;
    if (n > len) {
      src += n - len;
      n = len;
    }
    velmo::memcpy(out + (len - n), src, (size_t)n);
  }
  Clear(bn);
}

void VBigNum::Clear(VBigNum* bn) {
  if (!bn) return;
  VBigNumBlock* b = bn->block;
  bn->block = nullptr;
  bn->digits = nullptr;
  FreeBlock(b);
}

void VBigNum::Release(VBigNum* bn) { Clear(bn); }

bool VBigNum::Assign(VBigNum* dst, const VBigNum* src) {
  if (!dst) return false;
  if (dst == src) return true;
  VBigNum t;
  Copy(&t, src);
  if (src && src->block && !t.block) return false;
  Install(dst, t.block);
  return true;
}

// ---------------------------------------------------------------------------
// Queries

bool VBigNum::IsEmpty(const VBigNum* bn) { return !bn || !bn->block; }

int VBigNum::ByteLength(const VBigNum* bn) { return bn && bn->block ? bn->block->length : 0; }

int VBigNum::IsNegative(const VBigNum* bn) { return bn && bn->block ? bn->block->negative : 0; }

bool VBigNum::IsOdd(const VBigNum* bn) {
  if (!Valid(bn)) return false;
  return (bn->digits[bn->block->length - 1] & 1) != 0;
}

int VBigNum::BitLength(const VBigNum* bn) {
  const uint8_t* p;
  int32_t n = Significant(bn, &p);
  if (n == 0) return 0;
  int bits = 0;
  for (uint8_t top = p[0]; top; top >>= 1) bits++;
  return (n - 1) * 8 + bits;
}

int VBigNum::CompareMagnitude(const VBigNum* a, const VBigNum* b) {
  const uint8_t* pa;
  const uint8_t* pb;
  int32_t na = Significant(a, &pa);
  int32_t nb = Significant(b, &pb);
  if (na != nb) return na > nb ? 1 : -1;
  for (int32_t i = 0; i < na; i++) {
    if (pa[i] != pb[i]) return pa[i] > pb[i] ? 1 : -1;
  }
  return 0;
}

int VBigNum::Compare(const VBigNum* a, const VBigNum* b) {
  int32_t sa = Significant(a, nullptr);
  int32_t sb = Significant(b, nullptr);
  if (sa == 0 && sb == 0) return 0;
  bool aNeg = sa > 0 && a->block->negative;
  bool bNeg = sb > 0 && b->block->negative;
  if (aNeg != bNeg) return aNeg ? -1 : 1;
  int m = CompareMagnitude(a, b);
  return aNeg && bNeg ? -m : m;
}

// ---------------------------------------------------------------------------
// Arithmetic

bool VBigNum::PushCarry(VBigNum* bn) {
  if (!bn || !bn->block || !bn->digits) return false;
  VBigNumBlock* b = bn->block;
  if (b->length < b->capacity) {
    bn->digits--;
    *bn->digits = 1;
    b->length++;
    return true;
  }
  if (b->capacity <= 0 || b->capacity != b->length || b->capacity >= kMax) return false;
  int32_t cap = b->capacity > kMax / 2 ? kMax : b->capacity * 2;
  VBigNumBlock* nb = NewBlock(cap, true);
  if (!nb) return false;
  nb->negative = b->negative;
  nb->length = b->length + 1;
  nb->capacity = cap;
  uint8_t* d = nb->Bytes() + (cap - nb->length);
  d[0] = 1;
  velmo::memcpy(d + 1, bn->digits, (size_t)b->length);
  Install(bn, nb);
  return true;
}

bool VBigNum::Reserve(VBigNum* bn, int capacity) {
  if (!bn || !bn->block || !bn->digits || capacity > kMax) return false;
  VBigNumBlock* b = bn->block;
  if (capacity <= b->capacity) return true;
  VBigNumBlock* nb = NewBlock(capacity, true);
  if (!nb) return false;
  nb->negative = b->negative;
  nb->length = b->length;
  nb->capacity = capacity;
  if (b->length > 0) velmo::memcpy(nb->Bytes() + (capacity - b->length), bn->digits, (size_t)b->length);
  Install(bn, nb);
  return true;
}

void VBigNum::Trim(VBigNum* bn) {
  if (!Valid(bn)) return;
  VBigNumBlock* b = bn->block;
  while (b->length > 1 && *bn->digits == 0) {
    bn->digits++;
    b->length--;
  }
  if (b->length == 1 && *bn->digits == 0) b->negative = 0;
}

bool VBigNum::Add(VBigNum* a, const VBigNum* b) {
  if (!Valid(a) || !Valid(b)) return false;
  if (a == b) {
    VBigNum t;
    Copy(&t, b);
    if (!t.block) return false;
    bool ok = Add(a, &t);
    Clear(&t);
    return ok;
  }
  int32_t la = a->block->length, lb = b->block->length;
  int32_t n = la > lb ? la : lb;
  // Dry run for the final carry, so that the room is reserved in one step.
  uint32_t carry = 0;
  for (int32_t i = 0; i < n; i++) {
    uint32_t x = i < la ? a->digits[la - 1 - i] : 0;
    uint32_t y = i < lb ? b->digits[lb - 1 - i] : 0;
    carry = (x + y + carry) >> 8;
  }
  if ((int64_t)n + carry > kMax) return false;
  if (!Reserve(a, n + (int32_t)carry)) return false;
  if (la < n) {
    a->digits -= n - la;
    velmo::memset(a->digits, 0, (size_t)(n - la));
    a->block->length = n;
  }
  carry = 0;
  for (int32_t i = 0; i < n; i++) {
    uint32_t y = i < lb ? b->digits[lb - 1 - i] : 0;
    uint32_t s = a->digits[n - 1 - i] + y + carry;
    a->digits[n - 1 - i] = (uint8_t)s;
    carry = s >> 8;
  }
  if (carry) return PushCarry(a);
  return true;
}

void VBigNum::SubMagnitude(VBigNum* a, const VBigNum* b) {
  if (!Valid(a) || !Valid(b)) return;
  if (CompareMagnitude(a, b) < 0) {
    MakeZero(a);
    return;
  }
  int32_t la = a->block->length, lb = b->block->length;
  uint32_t borrow = 0;
  for (int32_t i = 0; i < la; i++) {
    uint32_t y = i < lb ? b->digits[lb - 1 - i] : 0;
    uint32_t d = (uint32_t)a->digits[la - 1 - i] - y - borrow;
    a->digits[la - 1 - i] = (uint8_t)d;
    borrow = (d >> 8) & 1;
  }
  Trim(a);
}

bool VBigNum::Sub(VBigNum* a, const VBigNum* b) {
  if (!Valid(a) || !Valid(b)) return false;
  int sign;
  if (CompareMagnitude(a, b) > 0) {
    sign = a->block->negative ? 1 : 0;
    if ((a->block->negative != 0) == (b->block->negative != 0)) {
      SubMagnitude(a, b);
    } else if (!Add(a, b)) {
      return false;
    }
  } else {
    VBigNum t;
    Copy(&t, b);
    if (!t.block) return false;
    if ((a->block->negative != 0) != (b->block->negative != 0)) {
      if (!Add(&t, a)) {
        Clear(&t);
        return false;
      }
    } else {
      SubMagnitude(&t, a);
    }
    sign = b->block->negative ? 0 : 1;
    Install(a, t.block);
    a->digits = t.digits;
  }
  a->block->negative = MagnitudeIsZero(a) ? 0 : sign;
  return true;
}

void VBigNum::Mul(VBigNum* a, const VBigNum* b) {
  if (!a) return;
  int negA = a->block ? (a->block->negative != 0) : 0;
  int negB = b && b->block ? (b->block->negative != 0) : 0;
  int negative = negA != negB;
  int64_t la = a->block ? a->block->length : 0;
  int64_t lb = b && b->block ? b->block->length : 0;
  if (la > 0x1fffffff || lb > 0x1fffffff) {
    Clear(a);
    return;
  }
  if (la + lb == 0 || !Valid(a) || !Valid(b)) {
    MakeZero(a);
    return;
  }
  // Only the significant bytes take part; the product has at most sa + sb.
  const uint8_t* pa;
  const uint8_t* pb;
  int64_t sa = Significant(a, &pa);
  int64_t sb = Significant(b, &pb);
  if (sa == 0 || sb == 0) {
    MakeZero(a);
    return;
  }
  int64_t n = sa + sb;
  if (n > kMax) return;
  size_t colBytes = (size_t)(n + 1) * sizeof(uint64_t);
  uint64_t* col = (uint64_t*)BigNumAlloc(colBytes);
  uint8_t* res = (uint8_t*)BigNumAlloc((size_t)n);
  if (!col || !res) {
    BigNumFree(col, colBytes);
    BigNumFree(res, (size_t)n);
    return;
  }
  velmo::memset(col, 0, colBytes);
  // Column i + j + 1 collects a[i] x b[j]; a column of at most 2^29 products
  // below 2^16 cannot overflow, so carries wait for one pass at the end.
  for (int64_t i = 0; i < sa; i++) {
    uint64_t x = pa[i];
    if (!x) continue;
    uint64_t* c = col + i + 1;
    for (int64_t j = 0; j < sb; j++) c[j] += x * pb[j];
  }
  uint64_t carry = 0;
  for (int64_t k = n - 1; k >= 0; k--) {
    uint64_t s = carry + col[k];
    res[k] = (uint8_t)s;
    carry = s >> 8;
  }
  BigNumFree(col, colBytes);
  int64_t skip = 0;
  while (skip + 1 < n && res[skip] == 0) skip++;
  bool zero = skip + 1 == n && res[skip] == 0;
  if (SetBytes(a, res + skip, (uint32_t)(n - skip))) a->block->negative = zero ? 0 : negative;
  BigNumFree(res, (size_t)n);
}

namespace {

// Loads the n significant big-endian bytes at p into words, least
// significant first (words must hold ceil(n / 4)).
void LoadWords(const uint8_t* p, int32_t n, uint32_t* words) {
  int32_t count = (n + 3) / 4;
  for (int32_t w = 0; w < count; w++) {
    uint32_t v = 0;
    for (int32_t k = 3; k >= 0; k--) {
      int32_t idx = n - 1 - (w * 4 + k);
      v = (v << 8) | (idx >= 0 ? p[idx] : 0);
    }
    words[w] = v;
  }
}

}  // namespace

void VBigNum::DivMod(VBigNum* a, const VBigNum* b, VBigNum* q) {
  if (!Valid(a) || !Valid(b)) return;
  const uint8_t* pa;
  const uint8_t* pb;
  int32_t n = Significant(a, &pa);
  int32_t d = Significant(b, &pb);
  if (d == 0) {
    if (q) SetWord(q, 0);
    return;
  }
  if (n == 0) {
    Trim(a);
    if (q && q != a && !MakeZero(q)) Clear(q);
    return;
  }
  int aNeg = a->block->negative ? 1 : 0;
  int qNeg = aNeg != (b->block->negative ? 1 : 0);
  if (CompareMagnitude(a, b) < 0) {
    if (q == a) {
      MakeZero(a);
    } else {
      Trim(a);
      if (q && !MakeZero(q)) Clear(q);
    }
    return;
  }
  int32_t c = (n + 3) / 4;
  int32_t e = (d + 3) / 4;
  int32_t qn = c - e + 1;
  uint32_t uStack[133], vStack[132], qStack[132];
  uint32_t* u = uStack;
  uint32_t* v = vStack;
  uint32_t* qw = qStack;
  uint32_t* heap = nullptr;
  size_t heapBytes = 0;
  if (c > 132) {
    heapBytes = ((size_t)(c + 1) + (size_t)e + (size_t)qn) * sizeof(uint32_t);
    heap = (uint32_t*)BigNumAlloc(heapBytes);
    if (!heap) {
      if (q && q != a) Clear(q);
      return;
    }
    velmo::memset(heap, 0, heapBytes);
    u = heap;
    v = u + c + 1;
    qw = v + e;
  }
  LoadWords(pa, n, u);
  u[c] = 0;
  LoadWords(pb, d, v);
  for (int32_t i = 0; i < qn; i++) qw[i] = 0;

  if (e == 1) {
    uint64_t div = v[0], rem = 0;
    for (int32_t j = c - 1; j >= 0; j--) {
      uint64_t cur = (rem << 32) | u[j];
      qw[j] = (uint32_t)(cur / div);
      rem = cur % div;
    }
    u[0] = (uint32_t)rem;
  } else {
    // Knuth, TAOCP vol. 2, 4.3.1, algorithm D.
    int s = 0;
    for (uint32_t top = v[e - 1]; !(top & 0x80000000u); top <<= 1) s++;
    if (s) {
      for (int32_t i = e - 1; i > 0; i--) v[i] = (v[i] << s) | (v[i - 1] >> (32 - s));
      v[0] <<= s;
      u[c] = u[c - 1] >> (32 - s);
      for (int32_t i = c - 1; i > 0; i--) u[i] = (u[i] << s) | (u[i - 1] >> (32 - s));
      u[0] <<= s;
    }
    const uint64_t base = 1ull << 32;
    for (int32_t j = c - e; j >= 0; j--) {
      uint64_t num = ((uint64_t)u[j + e] << 32) | u[j + e - 1];
      uint64_t qhat = num / v[e - 1];
      uint64_t rhat = num % v[e - 1];
      while (qhat >= base || qhat * v[e - 2] > ((rhat << 32) | u[j + e - 2])) {
        qhat--;
        rhat += v[e - 1];
        if (rhat >= base) break;
      }
      // u[j..j+e] -= qhat x v
      uint64_t mulCarry = 0;
      int64_t borrow = 0;
      for (int32_t i = 0; i < e; i++) {
        uint64_t p = qhat * v[i] + mulCarry;
        mulCarry = p >> 32;
        int64_t t = (int64_t)u[i + j] - (int64_t)(uint32_t)p + borrow;
        u[i + j] = (uint32_t)t;
        borrow = t >> 32;
      }
      int64_t t = (int64_t)u[j + e] - (int64_t)mulCarry + borrow;
      u[j + e] = (uint32_t)t;
      if (t < 0) {
        // Estimate one too high: add v back.
        qhat--;
        uint64_t carry = 0;
        for (int32_t i = 0; i < e; i++) {
          uint64_t sum = (uint64_t)u[i + j] + v[i] + carry;
          u[i + j] = (uint32_t)sum;
          carry = sum >> 32;
        }
        u[j + e] = (uint32_t)((uint64_t)u[j + e] + carry);
      }
      qw[j] = (uint32_t)qhat;
    }
    if (s) {
      for (int32_t i = 0; i < e - 1; i++) u[i] = (u[i] >> s) | (u[i + 1] << (32 - s));
      u[e - 1] >>= s;
    }
  }

  VBigNum rem, quot;
  bool ok = SetWords(u, e, aNeg, &rem);
  if (ok && q) ok = SetWords(qw, qn, qNeg, &quot);
  if (ok) {
    if (q == a) {
      Install(a, quot.block);
      a->digits = quot.digits;
      Clear(&rem);
    } else {
      Install(a, rem.block);
      a->digits = rem.digits;
      if (q) {
        Install(q, quot.block);
        q->digits = quot.digits;
      }
    }
  } else {
    Clear(&rem);
    Clear(&quot);
    if (q && q != a) Clear(q);
  }
  if (heap) {
    BigNumFree(heap, heapBytes);
  } else {
    SecureZero(uStack, sizeof uStack);
    SecureZero(vStack, sizeof vStack);
    SecureZero(qStack, sizeof qStack);
  }
}

}  // namespace velmo
