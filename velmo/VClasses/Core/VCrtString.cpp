// NUL-terminated byte-string functions. The scans read whole aligned 16-byte
// blocks (never crossing into a block the string does not touch); the
// comparisons read 16 bytes at a time while neither pointer is within 16
// bytes of a page end, and go byte by byte there.
#include "VCrtSimd.h"
#include "VRuntime.h"

namespace velmo {

using namespace crt;

namespace {

VELMO_BLOCK_READS inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline bool NearPageEnd(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 4095) > 4096 - 16; }

inline int Sign(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }

inline uint8_t FoldAscii(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; }

// Number of the first NUL at or after s, reading aligned blocks; max bounds
// the answer (the scan stops at the first block past max).
VELMO_BLOCK_READS size_t ScanNul(const uint8_t* s, size_t max) {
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

// Bounded by n (pass ~0 for no bound). Reads 64 or 16 bytes at a time while
// neither string can reach into the next page, else byte by byte.
VELMO_BLOCK_READS static int CompareStrings(const uint8_t* x, const uint8_t* y, size_t n) {
  size_t i = 0;
  __m128i zero = _mm_setzero_si128();
  while (i < n) {
    if (n - i >= 64 && !NearPageEnd64(x + i) && !NearPageEnd64(y + i)) {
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

VELMO_BLOCK_READS const char* strchr(const char* str, int c) {
  if (!str) return nullptr;
  auto* s = reinterpret_cast<const uint8_t*>(str);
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
