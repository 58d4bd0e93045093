// Memory copy, fill, compare and byte search.
//
// Copies and fills of up to 32 bytes use no loop: two possibly overlapping
// loads and stores of 16, 8, 4 or 1 + middle + last bytes, all loads before
// any store (so they are overlap-safe too). Longer ones run 16-byte vector
// steps up to 256 bytes and the processor's string instructions beyond that;
// sanitizer builds stay on the vector loops so every access is checked.
#include "VCrtSimd.h"
#include "VOsLayer.h"
#include "VRuntime.h"

namespace velmo {

namespace crt {

constinit int32_t gCrtAvx2 = -1;

bool DecideCrtAvx2() {
  bool avx2 = CpuHasFeature(CpuFeature_AVX2);
  __atomic_store_n(&gCrtAvx2, avx2 ? 1 : 0, __ATOMIC_RELAXED);
  return avx2;
}

}  // namespace crt

using namespace crt;

namespace {

VELMO_SSE2 inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
VELMO_SSE2 inline void StoreU(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

VELMO_SSE2 inline void CopyUpTo32(uint8_t* d, const uint8_t* s, size_t n) {
  if (n >= 16) {
    __m128i a = LoadU(s), b = LoadU(s + n - 16);
    StoreU(d, a);
    StoreU(d + n - 16, b);
  } else if (n >= 8) {
    uint64_t a = Load64(s), b = Load64(s + n - 8);
    Store64(d, a);
    Store64(d + n - 8, b);
  } else if (n >= 4) {
    uint32_t a = Load32(s), b = Load32(s + n - 4);
    Store32(d, a);
    Store32(d + n - 4, b);
  } else if (n > 0) {
    uint8_t a = s[0], m = s[n / 2], z = s[n - 1];
    d[0] = a;
    d[n / 2] = m;
    d[n - 1] = z;
  }
}

// 32 < n <= 64: the first and last 32 bytes, all loads before any store.
VELMO_SSE2 inline void Copy33To64(uint8_t* d, const uint8_t* s, size_t n) {
  __m128i a = LoadU(s), b = LoadU(s + 16), c = LoadU(s + n - 32), e = LoadU(s + n - 16);
  StoreU(d, a);
  StoreU(d + 16, b);
  StoreU(d + n - 32, c);
  StoreU(d + n - 16, e);
}

// n > 32; safe when d lies below s or the ranges do not overlap.
VELMO_SSE2 void CopyForward(uint8_t* d, const uint8_t* s, size_t n) {
  if (!kSanitized && n > 256) {
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    return;
  }
  __m128i tail = LoadU(s + n - 16);
  uint8_t* last = d + n - 16;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m128i a = LoadU(s + i), b = LoadU(s + i + 16);
    StoreU(d + i, a);
    StoreU(d + i + 16, b);
  }
  if (i + 16 <= n) StoreU(d + i, LoadU(s + i));
  StoreU(last, tail);
}

// n > 32; for d lying inside [s, s + n).
VELMO_SSE2 void CopyBackward(uint8_t* d, const uint8_t* s, size_t n) {
  __m128i head = LoadU(s);
  size_t i = n;
  while (i >= 32) {
    __m128i a = LoadU(s + i - 16), b = LoadU(s + i - 32);
    StoreU(d + i - 16, a);
    StoreU(d + i - 32, b);
    i -= 32;
  }
  if (i >= 16) {
    StoreU(d + i - 16, LoadU(s + i - 16));
    i -= 16;
  }
  StoreU(d, head);
}

VELMO_SSE2 void Fill(uint8_t* d, uint8_t byte, size_t n) {
  if (n <= 32) {
    if (n >= 16) {
      __m128i v = _mm_set1_epi8(char(byte));
      StoreU(d, v);
      StoreU(d + n - 16, v);
    } else if (n >= 8) {
      uint64_t v = 0x0101010101010101ull * byte;
      Store64(d, v);
      Store64(d + n - 8, v);
    } else if (n >= 4) {
      uint32_t v = 0x01010101u * byte;
      Store32(d, v);
      Store32(d + n - 4, v);
    } else if (n > 0) {
      d[0] = byte;
      d[n / 2] = byte;
      d[n - 1] = byte;
    }
    return;
  }
  __m128i v = _mm_set1_epi8(char(byte));
  if (n <= 64) {
    StoreU(d, v);
    StoreU(d + 16, v);
    StoreU(d + n - 32, v);
    StoreU(d + n - 16, v);
    return;
  }
  if (!kSanitized && n > 256) {
    __asm__ volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(byte) : "memory");
    return;
  }
  uint8_t* last = d + n - 16;
  for (size_t i = 0; i + 16 <= n; i += 16) StoreU(d + i, v);
  StoreU(last, v);
}

}  // namespace

VELMO_SSE2 void* memcpy(void* dst, const void* src, size_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  auto* s = static_cast<const uint8_t*>(src);
  if (n <= 32) CopyUpTo32(d, s, n);
  else if (n <= 64) Copy33To64(d, s, n);
  else CopyForward(d, s, n);
  return dst;
}

void* CopyBytes(void* dst, const void* src, size_t n) { return velmo::memcpy(dst, src, n); }

VELMO_SSE2 void* memmove(void* dst, const void* src, size_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  auto* s = static_cast<const uint8_t*>(src);
  if (n <= 32) CopyUpTo32(d, s, n);
  else if (n <= 64) Copy33To64(d, s, n);
  else if (d > s && d < s + n) CopyBackward(d, s, n);
  else if (d != s) CopyForward(d, s, n);
  return dst;
}

void* memset(void* dst, int byte, size_t n) {
  Fill(static_cast<uint8_t*>(dst), uint8_t(byte), n);
  return dst;
}

void* FillBytes(void* dst, int byte, size_t n) { return velmo::memset(dst, byte, n); }

namespace {

inline int ByteOrder(uint8_t a, uint8_t b) { return a < b ? -1 : 1; }

// n >= 32: 32 bytes per step, the last step aligned to the end (the bytes it
// shares with the step before are known equal).
VELMO_AVX2 int CompareAvx2(const uint8_t* x, const uint8_t* y, size_t n) {
  size_t i = 0;
  // Long runs of equal bytes: 128 per step; the 32-byte steps find the place.
  for (; i + 128 <= n; i += 128) {
    const __m256i* vx = reinterpret_cast<const __m256i*>(x + i);
    const __m256i* vy = reinterpret_cast<const __m256i*>(y + i);
    __m256i e0 = _mm256_cmpeq_epi8(_mm256_loadu_si256(vx), _mm256_loadu_si256(vy));
    __m256i e1 = _mm256_cmpeq_epi8(_mm256_loadu_si256(vx + 1), _mm256_loadu_si256(vy + 1));
    __m256i e2 = _mm256_cmpeq_epi8(_mm256_loadu_si256(vx + 2), _mm256_loadu_si256(vy + 2));
    __m256i e3 = _mm256_cmpeq_epi8(_mm256_loadu_si256(vx + 3), _mm256_loadu_si256(vy + 3));
    __m256i all = _mm256_and_si256(_mm256_and_si256(e0, e1), _mm256_and_si256(e2, e3));
    if (uint32_t(_mm256_movemask_epi8(all)) != 0xFFFFFFFFu) break;
  }
  if (i == n) return 0;
  for (;;) {
    if (i + 32 > n) i = n - 32;
    __m256i ex = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
    __m256i ey = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + i));
    uint32_t eq = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(ex, ey)));
    if (eq != 0xFFFFFFFFu) {
      size_t k = i + size_t(__builtin_ctz(~eq));
      return ByteOrder(x[k], y[k]);
    }
    i += 32;
    if (i >= n) return 0;
  }
}

}  // namespace

VELMO_SSE2 int memcmp(const void* a, const void* b, size_t n) {
  auto* x = static_cast<const uint8_t*>(a);
  auto* y = static_cast<const uint8_t*>(b);
  if (n == 0 || x == y) return 0;
  if (n >= 32 && UseAvx2()) return CompareAvx2(x, y, n);
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m128i e0 = _mm_cmpeq_epi8(LoadU(x + i), LoadU(y + i));
    __m128i e1 = _mm_cmpeq_epi8(LoadU(x + i + 16), LoadU(y + i + 16));
    __m128i e2 = _mm_cmpeq_epi8(LoadU(x + i + 32), LoadU(y + i + 32));
    __m128i e3 = _mm_cmpeq_epi8(LoadU(x + i + 48), LoadU(y + i + 48));
    if (_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(e0, e1), _mm_and_si128(e2, e3))) != 0xFFFF) break;
  }
  for (; i + 16 <= n; i += 16) {
    uint32_t eq = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(LoadU(x + i), LoadU(y + i))));
    if (eq != 0xFFFF) {
      size_t k = i + size_t(__builtin_ctz(~eq));
      return x[k] < y[k] ? -1 : 1;
    }
  }
  if (i < n && n >= 16) {
    // The last 16 bytes; those shared with the steps before are equal.
    size_t t = n - 16;
    uint32_t eq = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(LoadU(x + t), LoadU(y + t))));
    if (eq != 0xFFFF) {
      size_t k = t + size_t(__builtin_ctz(~eq));
      return x[k] < y[k] ? -1 : 1;
    }
    return 0;
  }
  if (i + 8 <= n) {
    if (Load64(x + i) != Load64(y + i)) {
      for (;; i++)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    i += 8;
  }
  for (; i < n; i++)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

namespace {

VELMO_AVX2_BLOCK_READS const void* FindByteAvx2(const uint8_t* s, uint8_t byte, size_t n) {
  __m256i b = _mm256_set1_epi8(char(byte));
  uintptr_t misalign = reinterpret_cast<uintptr_t>(s) & 31;
  const uint8_t* block = s - misalign;
  uint32_t mask = MatchMask32(block, b) >> misalign;
  if (mask) {
    size_t k = size_t(__builtin_ctz(mask));
    return k < n ? s + k : nullptr;
  }
  size_t done = 32 - misalign;
  block += 32;
  if ((reinterpret_cast<uintptr_t>(block) & 63) != 0 && done < n) {
    mask = MatchMask32(block, b);
    if (mask) {
      size_t k = done + size_t(__builtin_ctz(mask));
      return k < n ? s + k : nullptr;
    }
    done += 32;
    block += 32;
  }
  while (done < n) {
    const __m256i* v = reinterpret_cast<const __m256i*>(block);
    __m256i e = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_load_si256(v), b), _mm256_cmpeq_epi8(_mm256_load_si256(v + 1), b));
    if (_mm256_movemask_epi8(e)) {
      size_t k = done + size_t(__builtin_ctzll(MatchMaskLine(block, b)));
      return k < n ? s + k : nullptr;
    }
    done += 64;
    block += 64;
  }
  return nullptr;
}

}  // namespace

// Reads the aligned blocks that hold [p, p + n) (see VCrtSimd.h).
VELMO_BLOCK_READS const void* memchr(const void* p, int byte, size_t n) {
  if (!p || n == 0) return nullptr;
  auto* s = static_cast<const uint8_t*>(p);
  if (UseAvx2()) return FindByteAvx2(s, uint8_t(byte), n);
  __m128i b = _mm_set1_epi8(char(byte));
  uintptr_t misalign = reinterpret_cast<uintptr_t>(s) & 15;
  const uint8_t* block = s - misalign;
  uint32_t mask = MatchMask(block, b) >> misalign;
  if (mask) {
    size_t k = size_t(__builtin_ctz(mask));
    return k < n ? s + k : nullptr;
  }
  size_t done = 16 - misalign;  // bytes of s already checked
  block += 16;
  while ((reinterpret_cast<uintptr_t>(block) & 63) != 0 && done < n) {
    mask = MatchMask(block, b);
    if (mask) {
      size_t k = done + size_t(__builtin_ctz(mask));
      return k < n ? s + k : nullptr;
    }
    done += 16;
    block += 16;
  }
  while (done < n) {
    if (AnyInLine(block, b)) {
      size_t k = done + size_t(__builtin_ctzll(MatchMask64(block, b)));
      return k < n ? s + k : nullptr;
    }
    done += 64;
    block += 64;
  }
  return nullptr;
}

uint32_t ByteSwap32(uint32_t x) { return __builtin_bswap32(x); }

int abs(int x) { return x < 0 ? int(0u - unsigned(x)) : x; }

}  // namespace velmo
