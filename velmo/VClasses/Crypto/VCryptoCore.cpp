// Wiping, overlap tests, constant-time helpers and random fill.
#include "VCryptoCore.h"

#include "VCryptoBytes.h"
#include "VOsLayer.h"
#include "VRuntime.h"

namespace velmo {

typedef uint64_t __attribute__((may_alias, aligned(8))) AliasedU64;

VELMO_OPAQUE_FN void SecureZero(void* buffer, uint64_t len) {
  if (!buffer || !len) return;
  unsigned char* p = (unsigned char*)buffer;
  while (len && ((uintptr_t)p & 7)) {
    *p++ = 0;
    len--;
  }
  while (len >= 8) {
    *(AliasedU64*)p = 0;
    p += 8;
    len -= 8;
  }
  while (len) {
    *p++ = 0;
    len--;
  }
  // The stores are observable to this (opaque) statement, so they stay.
  __asm__ volatile("" : : "r"(buffer) : "memory");
}

bool BuffersOverlap(const void* p, uint64_t pLen, const void* q, uint64_t qLen) {
  if (!p || !q || !pLen || !qLen) return false;
  uintptr_t a = (uintptr_t)p, b = (uintptr_t)q;
  // Compare as distances so that ranges near the top of the address space
  // cannot wrap.
  if (a <= b) return b - a < pLen;
  return a - b < qLen;
}

bool BuffersPartialOverlap(const void* out, const void* in, uint64_t len) {
  if (out == in) return false;
  return BuffersOverlap(out, len, in, len);
}

VELMO_OPAQUE_FN uint64_t CtBarrier(uint64_t value) {
  volatile uint64_t slot = value;
  uint64_t r = slot;
  __asm__ volatile("" : "+r"(r) : : "memory");
  return r;
}

uint64_t CtBarrierU32(uint32_t value) { return CtBarrier(value); }

VELMO_OPAQUE_FN uint64_t CtBarrierU64(uint64_t value) { return CtBarrier(value); }

// 1 when the byte accumulated in x is zero, else 0.
static bool CtByteIsZero(uint64_t acc) {
  acc |= acc >> 32;
  acc |= acc >> 16;
  acc |= acc >> 8;
  uint32_t x = (uint32_t)CtBarrier(acc & 0xFF);
  return ((x - 1) >> 8) & 1;
}

bool CtMemEqualCore(const void* a, const void* b, uint64_t len) {
  if (len == 0) return true;
  if (!a || !b) return false;
  const unsigned char* pa = (const unsigned char*)a;
  const unsigned char* pb = (const unsigned char*)b;
  uint64_t acc = 0, acc2 = 0, i = 0;
  for (; i + 16 <= len; i += 16) {
    acc |= LoadLE64(pa + i) ^ LoadLE64(pb + i);
    acc2 |= LoadLE64(pa + i + 8) ^ LoadLE64(pb + i + 8);
  }
  acc |= acc2;
  for (; i + 8 <= len; i += 8) acc |= LoadLE64(pa + i) ^ LoadLE64(pb + i);
  for (; i < len; i++) acc |= (uint64_t)(pa[i] ^ pb[i]);
  return CtByteIsZero(acc);
}

bool CtMemEqual(const void* a, const void* b, int len) {
  if (len < 0) return false;
  return CtMemEqualCore(a, b, (uint64_t)len);
}

bool CtIsZeroCore(const void* data, uint64_t len) {
  if (len == 0) return true;
  if (!data) return false;
  const unsigned char* p = (const unsigned char*)data;
  uint64_t acc = 0, acc2 = 0, i = 0;
  for (; i + 16 <= len; i += 16) {
    acc |= LoadLE64(p + i);
    acc2 |= LoadLE64(p + i + 8);
  }
  acc |= acc2;
  for (; i + 8 <= len; i += 8) acc |= LoadLE64(p + i);
  for (; i < len; i++) acc |= p[i];
  return CtByteIsZero(acc);
}

bool CtIsZero(const void* data, int len) {
  if (len < 0) return false;
  return CtIsZeroCore(data, (uint64_t)len);
}

bool CtLessBE(const void* a, const void* b, int len) {
  if (len < 1 || !a || !b) return false;
  const unsigned char* pa = (const unsigned char*)a;
  const unsigned char* pb = (const unsigned char*)b;
  uint32_t borrow = 0;
  for (int i = len - 1; i >= 0; i--)
    borrow = (uint32_t)CtBarrier((((uint32_t)pa[i] - (uint32_t)pb[i] - borrow) >> 8) & 1);
  return borrow;
}

void CtSelectBytes(bool flag, const void* a, const void* b, void* out, int len) {
  if (!out || len <= 0) return;
  unsigned char* po = (unsigned char*)out;
  if (!a || !b) {
    memset(out, 0, (size_t)len);
    return;
  }
  const unsigned char* pa = (const unsigned char*)a;
  const unsigned char* pb = (const unsigned char*)b;
  uint64_t f = (uint64_t)(uint32_t)flag;
  uint64_t mask = 0 - ((0 - f) >> 63);
  uint64_t m1 = CtBarrier(mask), m0 = CtBarrier(~mask);
  int i = 0;
  for (; i + 8 <= len; i += 8)
    StoreLE64(po + i, (LoadLE64(pb + i) & m0) | (LoadLE64(pa + i) & m1));
  for (; i < len; i++) po[i] = (unsigned char)((pb[i] & m0) | (pa[i] & m1));
}

// All ones when the low byte of flag is non-zero, else zero.
static uint32_t CtMaskFromFlag(uint32_t flag) {
  uint32_t b = flag & 0xFF;
  return (uint32_t)CtBarrier(0u - ((0u - b) >> 31));
}

void CtSelectU32(uint32_t flag, uint32_t* out, const uint32_t* a, const uint32_t* b, int count) {
  if (!out || count <= 0) return;
  if (!a || !b) {
    memset(out, 0, (size_t)count * 4);
    return;
  }
  uint32_t mask = CtMaskFromFlag(flag);
  uint32_t inv = (uint32_t)CtBarrier(~mask);
  for (int i = 0; i < count; i++) out[i] = (a[i] & mask) | (b[i] & inv);
}

void CtSwapU64(uint32_t flag, uint64_t* a, uint64_t* b, int count) {
  if (!a || !b || count <= 0) return;
  uint64_t mask = (uint64_t)0 - ((uint64_t)CtMaskFromFlag(flag) & 1);
  mask = CtBarrier(mask);
  for (int i = 0; i < count; i++) {
    uint64_t t = (a[i] ^ b[i]) & mask;
    a[i] ^= t;
    b[i] ^= t;
  }
}

uint32_t CtEqU32(uint32_t a, uint32_t b) {
  uint32_t x = a ^ b;
  uint32_t r = (~(x | (0u - x))) >> 31;
  return (uint32_t)CtBarrier(r) & 1;
}

// All ones for the entry whose number equals index & 15, else zero.
static uint64_t CtEntryMask(uint32_t index, uint32_t i) {
  uint32_t e = (((index & 15) ^ i) - 1) >> 31;
  e = (uint32_t)CtBarrier(e);
  return CtBarrier((uint64_t)0 - e);
}

void CtLookup16U32(const uint32_t* table, int width, uint32_t index, uint32_t* out) {
  if (!out || width <= 0) return;
  memset(out, 0, (size_t)width * 4);
  if (!table) return;
  for (uint32_t i = 0; i < 16; i++) {
    uint32_t mask = (uint32_t)CtEntryMask(index, i);
    const uint32_t* entry = table + (size_t)i * (size_t)width;
    for (int j = 0; j < width; j++) out[j] |= entry[j] & mask;
  }
}

void CtLookup16U64(const uint64_t* table, int width, uint32_t index, uint64_t* out) {
  if (!out || width <= 0) return;
  memset(out, 0, (size_t)width * 8);
  if (!table) return;
  for (uint32_t i = 0; i < 16; i++) {
    uint64_t mask = CtEntryMask(index, i);
    const uint64_t* entry = table + (size_t)i * (size_t)width;
    for (int j = 0; j < width; j++) out[j] |= entry[j] & mask;
  }
}

bool AllBytesEqual(const void* data, int len) {
  if (!data || len < 32) return false;
  const unsigned char* p = (const unsigned char*)data;
  unsigned char diff = 0;
  for (int i = 1; i < len; i++) diff |= (unsigned char)(p[i] ^ p[0]);
  return diff == 0;
}

#ifdef VELMO_TEST_HOOKS
static RandomSourceFn gRandomTestSource;

void RandomTestSetSource(RandomSourceFn fn) { __atomic_store_n(&gRandomTestSource, fn, __ATOMIC_RELEASE); }
#endif

static bool RandomDraw(void* buffer, int len) {
#ifdef VELMO_TEST_HOOKS
  RandomSourceFn fn = __atomic_load_n(&gRandomTestSource, __ATOMIC_ACQUIRE);
  if (fn) return fn(buffer, len);
#endif
  return OsRandomFill(buffer, len);
}

bool RandomFill(void* buffer, int len) {
  if (!buffer || len < 1 || len > (1 << 30)) return false;
  if (RandomDraw(buffer, len)) {
    // A stuck generator shows as a run of identical bytes; one more draw
    // separates that from (astronomically unlikely) chance.
    if (!AllBytesEqual(buffer, len)) return true;
    if (RandomDraw(buffer, len) && !AllBytesEqual(buffer, len)) return true;
  }
  SecureZero(buffer, (uint64_t)len);
  return false;
}

}  // namespace velmo
