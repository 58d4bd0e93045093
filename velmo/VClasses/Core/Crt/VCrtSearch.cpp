// Substring search: MemSearch over counted bytes (two-way matching of
// Crochemore and Perrin, with candidate windows found by vector compares of
// the needle's last byte, and its first byte with it), and strstr, which feeds it growing windows of the
// haystack so that it never measures the whole haystack first.
#include "VCrtSimd.h"
#include "VRuntime.h"

namespace velmo {

using namespace crt;

namespace {

// Start (minus one) of the maximal suffix of x under the byte order, or under
// the reversed order; *period receives its period.
ptrdiff_t MaximalSuffix(const uint8_t* x, ptrdiff_t m, ptrdiff_t* period, bool reversed) {
  ptrdiff_t ms = -1, j = 0, k = 1, p = 1;
  while (j + k < m) {
    uint8_t a = x[j + k], b = x[ms + k];
    bool less = reversed ? a > b : a < b;
    if (less) {
      j += k;
      k = 1;
      p = j - ms;
    } else if (a == b) {
      if (k != p) {
        k++;
      } else {
        j += p;
        k = 1;
      }
    } else {
      ms = j;
      j = ms + 1;
      k = p = 1;
    }
  }
  *period = p;
  return ms;
}

// Two-byte needle: 16-byte compares for the first byte, then the second.
VELMO_SSE2 const uint8_t* FindPair(const uint8_t* y, size_t n, uint8_t a, uint8_t b) {
  __m128i va = _mm_set1_epi8(char(a));
  size_t i = 0;
  for (; i + 17 <= n; i += 16) {
    uint32_t mask = uint32_t(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i)), va)));
    while (mask) {
      size_t k = i + size_t(__builtin_ctz(mask));
      if (y[k + 1] == b) return y + k;
      mask &= mask - 1;
    }
  }
  for (; i + 2 <= n; i++)
    if (y[i] == a && y[i + 1] == b) return y + i;
  return nullptr;
}

// From at, 32 positions per step while all of them are valid: the first
// position that may start a match (its first and last bytes fit), or the
// position where fewer than 32 remain.
VELMO_AVX2 ptrdiff_t SkipWindowsAvx2(const uint8_t* y, ptrdiff_t n, ptrdiff_t m, uint8_t first, uint8_t last,
                                     ptrdiff_t at) {
  __m256i vf = _mm256_set1_epi8(char(first)), vl = _mm256_set1_epi8(char(last));
  while (at + 31 + m - 1 < n) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + at));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + at + m - 1));
    uint32_t mask = uint32_t(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, vf), _mm256_cmpeq_epi8(b, vl))));
    if (mask) return at + __builtin_ctz(mask);
    at += 32;
  }
  return at;
}

// Moves j forward to the next position whose window ends with the needle's
// last byte and starts with its first byte, testing 16 positions per step with
// vector compares; false when there is none.
VELMO_SSE2 bool NextCandidate(const uint8_t* y, ptrdiff_t n, const uint8_t* x, ptrdiff_t m, ptrdiff_t* j) {
  uint8_t first = x[0], last = x[m - 1];
  ptrdiff_t at = *j;
  if (y[at] == first && y[at + m - 1] == last) return true;
  if (at + 31 + m - 1 < n && UseAvx2()) at = SkipWindowsAvx2(y, n, m, first, last, at);
  __m128i vf = _mm_set1_epi8(char(first)), vl = _mm_set1_epi8(char(last));
  // Positions at .. at + 15 are all valid while at + 15 + m - 1 < n.
  while (at + 15 + m - 1 < n) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + at));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + at + m - 1));
    uint32_t mask = uint32_t(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, vf), _mm_cmpeq_epi8(b, vl))));
    if (mask) {
      *j = at + __builtin_ctz(mask);
      return true;
    }
    at += 16;
  }
  for (; at + m <= n; at++) {
    if (y[at] == first && y[at + m - 1] == last) {
      *j = at;
      return true;
    }
  }
  return false;
}

const uint8_t* TwoWay(const uint8_t* y, ptrdiff_t n, const uint8_t* x, ptrdiff_t m) {
  // No candidate window at all: done before the factorisation is computed.
  ptrdiff_t first = 0;
  if (!NextCandidate(y, n, x, m, &first)) return nullptr;
  ptrdiff_t p1, p2;
  ptrdiff_t i1 = MaximalSuffix(x, m, &p1, false);
  ptrdiff_t i2 = MaximalSuffix(x, m, &p2, true);
  ptrdiff_t ell = i1 > i2 ? i1 : i2;
  ptrdiff_t per = i1 > i2 ? p1 : p2;
  ptrdiff_t j = first;
  if (per < m && velmo::memcmp(x, x + per, size_t(ell + 1)) == 0) {
    // Periodic needle: remember how much of the prefix is known to match.
    ptrdiff_t memory = -1;
    while (j <= n - m) {
      ptrdiff_t before = j;
      if (!NextCandidate(y, n, x, m, &j)) return nullptr;
      if (j != before) memory = -1;
      ptrdiff_t i = (ell > memory ? ell : memory) + 1;
      while (i < m && x[i] == y[i + j]) i++;
      if (i >= m) {
        i = ell;
        while (i > memory && x[i] == y[i + j]) i--;
        if (i <= memory) return y + j;
        j += per;
        memory = m - per - 1;
      } else {
        j += i - ell;
        memory = -1;
      }
    }
  } else {
    per = (ell + 1 > m - ell - 1 ? ell + 1 : m - ell - 1) + 1;
    while (j <= n - m) {
      if (!NextCandidate(y, n, x, m, &j)) return nullptr;
      ptrdiff_t i = ell + 1;
      while (i < m && x[i] == y[i + j]) i++;
      if (i >= m) {
        i = ell;
        while (i >= 0 && x[i] == y[i + j]) i--;
        if (i < 0) return y + j;
        j += per;
      } else {
        j += i - ell;
      }
    }
  }
  return nullptr;
}

}  // namespace

const void* MemSearch(const void* haystack, size_t n, const void* needle, size_t m) {
  if (!haystack || !needle || n < m) return nullptr;
  if (m == 0) return haystack;
  auto* y = static_cast<const uint8_t*>(haystack);
  auto* x = static_cast<const uint8_t*>(needle);
  if (m == 1) return velmo::memchr(y, x[0], n);
  if (m == 2) return FindPair(y, n, x[0], x[1]);
  return TwoWay(y, ptrdiff_t(n), x, ptrdiff_t(m));
}

const char* strstr(const char* haystack, const char* needle) {
  if (!haystack || !needle) return nullptr;
  if (!needle[0]) return haystack;
  if (!haystack[0]) return nullptr;
  if (!needle[1]) return velmo::strchr(haystack, needle[0]);
  size_t m = velmo::strlen(needle);
  size_t b = m > 256 ? m : 256;
  const char* start = haystack;
  size_t length = velmo::strnlen(haystack, m + b);
  for (;;) {
    if (length < m) return nullptr;
    if (auto* hit = MemSearch(start, length, needle, m)) return static_cast<const char*>(hit);
    const char* end = start + length;
    if (*end == '\0') return nullptr;
    if (b < 65536) b *= 2;
    if (b < m) b = m;
    size_t more = velmo::strnlen(end, b);
    // The next window starts m - 1 bytes before the old end, so a match that
    // straddles the border is still seen.
    start = end - (m - 1);
    length = (m - 1) + more;
  }
}

}  // namespace velmo
