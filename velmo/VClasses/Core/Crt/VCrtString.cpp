// NUL-terminated byte-string functions. The scans read whole aligned 16-byte
// (32-byte with AVX2) blocks within the 64-byte lines the string touches; the
// comparisons read 16 (32) bytes at a time while neither pointer is within
// that many bytes of a page end, and go byte by byte there.
#include "VCrtSimd.h"
#include "VRuntime.h"

namespace velmo {

using namespace crt;

namespace {

VELMO_BLOCK_READS inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline bool NearPageEnd(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 4095) > 4096 - 16; }

inline int Sign(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }

inline uint8_t FoldAscii(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; }

VELMO_AVX2_BLOCK_READS size_t ScanNulAvx2(const uint8_t* s, size_t max) {
  __m256i zero = _mm256_setzero_si256();
  uintptr_t misalign = reinterpret_cast<uintptr_t>(s) & 31;
  const uint8_t* block = s - misalign;
  uint32_t mask = MatchMask32(block, zero) >> misalign;
  if (mask) {
    size_t k = size_t(__builtin_ctz(mask));
    return k < max ? k : max;
  }
  size_t done = 32 - misalign;
  block += 32;
  if ((reinterpret_cast<uintptr_t>(block) & 63) != 0 && done < max) {
    mask = MatchMask32(block, zero);
    if (mask) {
      size_t k = done + size_t(__builtin_ctz(mask));
      return k < max ? k : max;
    }
    done += 32;
    block += 32;
  }
  while (done < max) {
    const __m256i* v = reinterpret_cast<const __m256i*>(block);
    __m256i m = _mm256_min_epu8(_mm256_load_si256(v), _mm256_load_si256(v + 1));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(m, zero))) {
      size_t k = done + size_t(__builtin_ctzll(MatchMaskLine(block, zero)));
      return k < max ? k : max;
    }
    done += 64;
    block += 64;
  }
  return max;
}

// Number of the first NUL at or after s, reading aligned blocks; max bounds
// the answer (the scan stops at the first block past max).
VELMO_BLOCK_READS size_t ScanNul(const uint8_t* s, size_t max) {
  if (UseAvx2()) return ScanNulAvx2(s, max);
  __m128i zero = _mm_setzero_si128();
  uintptr_t misalign = reinterpret_cast<uintptr_t>(s) & 15;
  const uint8_t* block = s - misalign;
  uint32_t mask = MatchMask(block, zero) >> misalign;
  if (mask) {
    size_t k = size_t(__builtin_ctz(mask));
    return k < max ? k : max;
  }
  size_t done = 16 - misalign;
  block += 16;
  while ((reinterpret_cast<uintptr_t>(block) & 63) != 0 && done < max) {
    mask = MatchMask(block, zero);
    if (mask) {
      size_t k = done + size_t(__builtin_ctz(mask));
      return k < max ? k : max;
    }
    done += 16;
    block += 16;
  }
  while (done < max) {
    if (NulInLine(block)) {
      size_t k = done + size_t(__builtin_ctzll(MatchMask64(block, zero)));
      return k < max ? k : max;
    }
    done += 64;
    block += 64;
  }
  return max;
}

}  // namespace

size_t strlen(const char* s) { return s ? ScanNul(reinterpret_cast<const uint8_t*>(s), ~size_t(0)) : 0; }

size_t strnlen(const char* s, size_t max) {
  if (!s || max == 0) return 0;
  return ScanNul(reinterpret_cast<const uint8_t*>(s), max);
}

inline bool NearPageEnd64(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 4095) > 4096 - 64; }

inline size_t PageRoom(const void* p) { return 4096 - (reinterpret_cast<uintptr_t>(p) & 4095); }

// Zero bytes where a and b differ or a holds a NUL, as a mask.
VELMO_AVX2_BLOCK_READS inline uint32_t CompareStop32(const uint8_t* x, const uint8_t* y) {
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
  __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
  __m256i live = _mm256_min_epu8(a, _mm256_cmpeq_epi8(a, b));
  return uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(live, _mm256_setzero_si256())));
}

// As CompareStrings, 32 bytes at a time while both strings have that many
// bytes left in their pages (64 per step in long runs).
VELMO_AVX2_BLOCK_READS static int CompareStringsAvx2(const uint8_t* x, const uint8_t* y, size_t n) {
  size_t i = 0;
  while (i < n) {
    size_t room = PageRoom(x + i), ry = PageRoom(y + i);
    if (ry < room) room = ry;
    if (n - i < room) room = n - i;
    if (room < 32) {
      if (x[i] != y[i]) return Sign(x[i], y[i]);
      if (!x[i]) return 0;
      i++;
      continue;
    }
    size_t end = i + (room & ~size_t(31));
    uint32_t stop = CompareStop32(x + i, y + i);
    if (stop) return Sign(x[i + __builtin_ctz(stop)], y[i + __builtin_ctz(stop)]);
    i += 32;
    while (i + 64 <= end) {
      uint32_t s0 = CompareStop32(x + i, y + i), s1 = CompareStop32(x + i + 32, y + i + 32);
      if (s0 | s1) {
        size_t k = i + size_t(__builtin_ctzll(uint64_t(s0) | (uint64_t(s1) << 32)));
        return Sign(x[k], y[k]);
      }
      i += 64;
    }
    if (i < end) {
      stop = CompareStop32(x + i, y + i);
      if (stop) return Sign(x[i + __builtin_ctz(stop)], y[i + __builtin_ctz(stop)]);
      i += 32;
    }
  }
  return 0;
}

// Bounded by n (pass ~0 for no bound). Reads 64 or 16 bytes at a time while
// neither string can reach into the next page, else byte by byte.
VELMO_BLOCK_READS static int CompareStrings(const uint8_t* x, const uint8_t* y, size_t n) {
  if (UseAvx2()) return CompareStringsAvx2(x, y, n);
  size_t i = 0;
  __m128i zero = _mm_setzero_si128();
  while (i < n) {
    // The first 16 bytes alone: short strings end there.
    if (i != 0 && n - i >= 64 && !NearPageEnd64(x + i) && !NearPageEnd64(y + i)) {
      __m128i a0 = LoadU(x + i), a1 = LoadU(x + i + 16), a2 = LoadU(x + i + 32), a3 = LoadU(x + i + 48);
      __m128i e = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a0, LoadU(y + i)), _mm_cmpeq_epi8(a1, LoadU(y + i + 16))),
                                _mm_and_si128(_mm_cmpeq_epi8(a2, LoadU(y + i + 32)), _mm_cmpeq_epi8(a3, LoadU(y + i + 48))));
      __m128i m = _mm_min_epu8(_mm_min_epu8(a0, a1), _mm_min_epu8(a2, a3));
      // All equal and no NUL: the next 64 bytes.
      if (_mm_movemask_epi8(e) == 0xFFFF && _mm_movemask_epi8(_mm_cmpeq_epi8(m, zero)) == 0) {
        i += 64;
        continue;
      }
    }
    if (n - i >= 16 && !NearPageEnd(x + i) && !NearPageEnd(y + i)) {
      __m128i a = LoadU(x + i), b = LoadU(y + i);
      uint32_t stop = uint32_t(_mm_movemask_epi8(_mm_or_si128(_mm_xor_si128(_mm_cmpeq_epi8(a, b), _mm_set1_epi8(-1)),
                                                                _mm_cmpeq_epi8(a, zero))));
      if (stop) {
        size_t k = i + size_t(__builtin_ctz(stop));
        return Sign(x[k], y[k]);
      }
      i += 16;
      continue;
    }
    if (x[i] != y[i]) return Sign(x[i], y[i]);
    if (!x[i]) return 0;
    i++;
  }
  return 0;
}

int strcmp(const char* a, const char* b) {
  return CompareStrings(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b), ~size_t(0));
}

int strncmp(const char* a, const char* b, size_t n) {
  return CompareStrings(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b), n);
}

int strcasecmp(const char* a, const char* b) {
  auto* x = reinterpret_cast<const uint8_t*>(a);
  auto* y = reinterpret_cast<const uint8_t*>(b);
  for (;; x++, y++) {
    int c = FoldAscii(*x), d = FoldAscii(*y);
    if (c != d || c == 0) return c - d;
  }
}

// Zero bytes of x where it equals the byte of vb or is NUL, as a mask.
VELMO_AVX2 inline uint32_t StopMask32(__m256i x, __m256i vb) {
  __m256i m = _mm256_min_epu8(_mm256_xor_si256(x, vb), x);
  return uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m, _mm256_setzero_si256())));
}

// The first byte equal to c or NUL decides (the NUL itself when c is 0).
VELMO_AVX2_BLOCK_READS static const char* FindCharAvx2(const uint8_t* s, uint8_t c) {
  __m256i vb = _mm256_set1_epi8(char(c));
  uintptr_t misalign = reinterpret_cast<uintptr_t>(s) & 31;
  const uint8_t* block = s - misalign;
  uint32_t mask = StopMask32(_mm256_load_si256(reinterpret_cast<const __m256i*>(block)), vb) >> misalign;
  const uint8_t* at = nullptr;
  if (mask) {
    at = s + __builtin_ctz(mask);
  } else {
    block += 32;
    if ((reinterpret_cast<uintptr_t>(block) & 63) != 0) {
      mask = StopMask32(_mm256_load_si256(reinterpret_cast<const __m256i*>(block)), vb);
      if (mask) at = block + __builtin_ctz(mask);
      block += 32;
    }
    while (!at) {
      const __m256i* v = reinterpret_cast<const __m256i*>(block);
      uint64_t lo = StopMask32(_mm256_load_si256(v), vb), hi = StopMask32(_mm256_load_si256(v + 1), vb);
      uint64_t line = lo | (hi << 32);
      if (line) at = block + __builtin_ctzll(line);
      block += 64;
    }
  }
  return *at == c ? reinterpret_cast<const char*>(at) : nullptr;
}

VELMO_AVX2_BLOCK_READS static const char* FindLastCharAvx2(const uint8_t* s, uint8_t c) {
  __m256i zero = _mm256_setzero_si256(), vb = _mm256_set1_epi8(char(c));
  uintptr_t misalign = reinterpret_cast<uintptr_t>(s) & 31;
  const uint8_t* block = s - misalign;
  const uint8_t* lastBlock = nullptr;
  uint32_t lastFound = 0;
  uint32_t keep = ~uint32_t(0) << misalign;  // bits before the string's start are cleared
  for (;;) {
    __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
    uint32_t found = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, vb))) & keep;
    uint32_t end = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, zero))) & keep;
    keep = ~uint32_t(0);
    if (end) {
      unsigned ek = unsigned(__builtin_ctz(end));
      // Matches up to and including the NUL (c == 0 finds the NUL itself).
      found &= ek == 31 ? ~uint32_t(0) : ((uint32_t(2) << ek) - 1);
      if (found) return reinterpret_cast<const char*>(block + (31 - __builtin_clz(found)));
      return lastFound ? reinterpret_cast<const char*>(lastBlock + (31 - __builtin_clz(lastFound))) : nullptr;
    }
    if (found) {
      lastBlock = block;
      lastFound = found;
    }
    block += 32;
  }
}

VELMO_BLOCK_READS const char* strchr(const char* str, int c) {
  if (!str) return nullptr;
  auto* s = reinterpret_cast<const uint8_t*>(str);
  if (UseAvx2()) return FindCharAvx2(s, uint8_t(c));
  __m128i zero = _mm_setzero_si128(), b = _mm_set1_epi8(char(c));
  uintptr_t misalign = reinterpret_cast<uintptr_t>(s) & 15;
  const uint8_t* block = s - misalign;
  // The first block: bits before the string's start are dropped.
  uint64_t found = MatchMask(block, b) >> misalign, end = MatchMask(block, zero) >> misalign;
  const uint8_t* base = s;
  for (;;) {
    if (found | end) {
      unsigned fk = found ? unsigned(__builtin_ctzll(found)) : 64, ek = end ? unsigned(__builtin_ctzll(end)) : 64;
      return fk <= ek ? reinterpret_cast<const char*>(base + fk) : nullptr;
    }
    block += 16;
    base = block;
    if ((reinterpret_cast<uintptr_t>(block) & 63) != 0) {
      found = MatchMask(block, b);
      end = MatchMask(block, zero);
    } else {
      while (!AnyInLine(block, b) && !NulInLine(block)) block += 64;
      base = block;
      found = MatchMask64(block, b);
      end = MatchMask64(block, zero);
      block += 48;  // the loop's step then lands on the next line
    }
  }
}

VELMO_BLOCK_READS const char* strrchr(const char* str, int c) {
  if (!str) return nullptr;
  auto* s = reinterpret_cast<const uint8_t*>(str);
  if (UseAvx2()) return FindLastCharAvx2(s, uint8_t(c));
  __m128i zero = _mm_setzero_si128(), b = _mm_set1_epi8(char(c));
  uintptr_t misalign = reinterpret_cast<uintptr_t>(s) & 15;
  const uint8_t* block = s - misalign;
  const uint8_t* last = nullptr;
  // Single blocks up to a 64-byte boundary, then whole lines; bits before
  // the string's start are cleared.
  uint64_t keep = ~uint64_t(0) << misalign;
  for (;;) {
    bool line = (reinterpret_cast<uintptr_t>(block) & 63) == 0;
    uint64_t found = (line ? MatchMask64(block, b) : MatchMask(block, b)) & keep;
    uint64_t end = (line ? MatchMask64(block, zero) : MatchMask(block, zero)) & keep;
    keep = ~uint64_t(0);
    if (end) {
      unsigned ek = unsigned(__builtin_ctzll(end));
      // Matches up to and including the NUL (c == 0 finds the NUL itself).
      uint64_t upto = ek == 63 ? ~uint64_t(0) : ((uint64_t(2) << ek) - 1);
      found &= upto;
      if (found) last = block + (63 - __builtin_clzll(found));
      return reinterpret_cast<const char*>(last);
    }
    if (found) last = block + (63 - __builtin_clzll(found));
    block += line ? 64 : 16;
  }
}

const char* strpbrk(const char* str, const char* set) {
  if (!str || !set) return nullptr;
  uint64_t bits[4] = {0, 0, 0, 0};
  for (auto* p = reinterpret_cast<const uint8_t*>(set); *p; p++) bits[*p >> 6] |= uint64_t(1) << (*p & 63);
  for (auto* p = reinterpret_cast<const uint8_t*>(str); *p; p++)
    if (bits[*p >> 6] & (uint64_t(1) << (*p & 63))) return reinterpret_cast<const char*>(p);
  return nullptr;
}

char* strncpy(char* dst, const char* src, size_t n) {
  size_t len = velmo::strnlen(src, n);
  velmo::memcpy(dst, src, len);
  velmo::memset(dst + len, 0, n - len);
  return dst;
}

int wcscmp(const VWChar* a, const VWChar* b) {
  for (;; a++, b++) {
    uint16_t x = uint16_t(*a), y = uint16_t(*b);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

size_t wcslen(const VWChar* s) {
  if (!s) return 0;
  size_t n = 0;
  while (s[n]) n++;
  return n;
}

void StrToLowerAscii(char* s) {
  if (!s) return;
  for (auto* p = reinterpret_cast<uint8_t*>(s); *p; p++) *p = FoldAscii(*p);
}

namespace {
constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
}

char* FormatUInt64Backward(char* end, uint64_t value, int* outLength) {
  char* p = end;
  while (value >= 100) {
    unsigned pair = unsigned(value % 100) * 2;
    value /= 100;
    *--p = kDigitPairs[pair + 1];
    *--p = kDigitPairs[pair];
  }
  if (value >= 10) {
    unsigned pair = unsigned(value) * 2;
    *--p = kDigitPairs[pair + 1];
    *--p = kDigitPairs[pair];
  } else {
    *--p = char('0' + value);
  }
  if (outLength) *outLength = int(end - p);
  return p;
}

}  // namespace velmo
