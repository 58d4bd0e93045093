// UTF-8 decoding and encoding and the UTF-8 / UTF-16 converters.
#include "VUnicode.h"
#include <emmintrin.h>
#include "VRuntime.h"

namespace velmo {

namespace {

// Range the second byte of a sequence may take for each lead byte (the
// well-formed byte sequences of the Unicode Standard, table 3-7); lo > hi
// marks a byte that cannot lead.
struct LeadInfo {
  uint8_t need;  // total sequence length, 0 for an invalid lead
  uint8_t lo, hi;
};

inline LeadInfo Lead(uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  if (b < 0xC2) return {0, 1, 0};
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 1, 0};
}

inline bool IsCont(uint8_t b) { return (b & 0xC0) == 0x80; }

// Well-formed length at p (1-4) or 0; fills the code point when well-formed.
inline int DecodeWellFormed(const uint8_t* p, int64_t length, uint32_t* cp) {
  uint8_t b0 = p[0];
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  LeadInfo li = Lead(b0);
  if (!li.need || length < li.need) return 0;
  uint8_t b1 = p[1];
  if (b1 < li.lo || b1 > li.hi) return 0;
  if (li.need == 2) {
    *cp = (uint32_t(b0 & 0x1F) << 6) | (b1 & 0x3F);
    return 2;
  }
  uint8_t b2 = p[2];
  if (!IsCont(b2)) return 0;
  if (li.need == 3) {
    *cp = (uint32_t(b0 & 0x0F) << 12) | (uint32_t(b1 & 0x3F) << 6) | (b2 & 0x3F);
    return 3;
  }
  uint8_t b3 = p[3];
  if (!IsCont(b3)) return 0;
  *cp = (uint32_t(b0 & 0x07) << 18) | (uint32_t(b1 & 0x3F) << 12) | (uint32_t(b2 & 0x3F) << 6) |
        (b3 & 0x3F);
  return 4;
}

// Maximal subpart of an ill-formed sequence at p (at least 1 byte).
inline int IllFormedLength(const uint8_t* p, int64_t length) {
  LeadInfo li = Lead(p[0]);
  if (!li.need || length < 2 || p[1] < li.lo || p[1] > li.hi) return 1;
  int n = 2;
  while (n < li.need && n < length && IsCont(p[n])) n++;
  return n;
}

inline int DecodeReplacing(const uint8_t* p, int64_t length, uint32_t* cp) {
  int n = DecodeWellFormed(p, length, cp);
  if (n) return n;
  *cp = kReplacementChar;
  return IllFormedLength(p, length);
}

}  // namespace

int Utf8Decode(const char* bytes, int length, uint32_t* codePoint) {
  uint32_t cp = 0;
  int n = 0;
  if (bytes && length > 0) {
    n = DecodeWellFormed(reinterpret_cast<const uint8_t*>(bytes), length, &cp);
    if (!n) {
      cp = kReplacementChar;
      n = 1;
    }
  }
  if (codePoint) *codePoint = cp;
  return n;
}

int Utf8Encode(uint32_t cp, char* out) {
  if (!out) return 0;
  uint8_t* o = reinterpret_cast<uint8_t*>(out);
  if (cp < 0x80) {
    o[0] = uint8_t(cp);
    return 1;
  }
  if (cp < 0x800) {
    o[0] = uint8_t(0xC0 | (cp >> 6));
    o[1] = uint8_t(0x80 | (cp & 0x3F));
    return 2;
  }
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    o[0] = 0;
    return 0;
  }
  if (cp < 0x10000) {
    o[0] = uint8_t(0xE0 | (cp >> 12));
    o[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
    o[2] = uint8_t(0x80 | (cp & 0x3F));
    return 3;
  }
  o[0] = uint8_t(0xF0 | (cp >> 18));
  o[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
  o[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
  o[3] = uint8_t(0x80 | (cp & 0x3F));
  return 4;
}

int Utf8SequenceLength(const char* bytes, int length) {
  if (!bytes || length <= 0) return 0;
  uint32_t cp;
  return DecodeWellFormed(reinterpret_cast<const uint8_t*>(bytes), length, &cp);
}

int Utf8DecodeReplacing(const char* bytes, int length, uint32_t* codePoint) {
  uint32_t cp = 0;
  int n = 0;
  if (bytes && length > 0) n = DecodeReplacing(reinterpret_cast<const uint8_t*>(bytes), length, &cp);
  if (codePoint) *codePoint = cp;
  return n;
}

__attribute__((target("sse2"))) bool Utf8Validate(const char* bytes, int64_t length) {
  if (!bytes) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
  int64_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  while (i < length) {
    // ASCII runs: 16 then 8 bytes at a time, never reading past the length.
    while (length - i >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      if (_mm_movemask_epi8(v) | _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) break;
      i += 16;
    }
    while (length - i >= 8) {
      uint64_t w;
      memcpy(&w, p + i, 8);
      // High bit set anywhere, or any zero byte.
      if ((w & 0x8080808080808080ull) | ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull)) break;
      i += 8;
    }
    if (i >= length) break;
    uint8_t b = p[i];
    if (b == 0) return true;
    if (b < 0x80) {
      i++;
      continue;
    }
    uint32_t cp;
    int n = DecodeWellFormed(p + i, length - i, &cp);
    if (!n) return false;
    i += n;
  }
  return true;
}

__attribute__((target("sse2"))) VWString Utf8ToUtf16(const char* bytes, int64_t length) {
  VWString out;
  if (!bytes || length <= 0 || length > kVStringMaxLength) return out;
  VWChar* o = out.SetLength(int(length));
  if (!o) {
    out.Release();
    return out;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
  const uint8_t* end = p + length;
  VWChar* const start = o;
  const __m128i zero = _mm_setzero_si128();
  while (p < end) {
    uint8_t b = *p;
    if (b < 0x80) {
      if (!b) break;
      // An ASCII byte: try sixteen at once.
      if (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (!(_mm_movemask_epi8(v) | _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
          p += 16;
          o += 16;
          continue;
        }
      }
      *o++ = VWChar(b);
      p++;
      continue;
    }
    // The common well-formed two- and three-byte forms first.
    if (b >= 0xC2 && b < 0xE0 && end - p >= 2 && IsCont(p[1])) {
      *o++ = VWChar(((b & 0x1F) << 6) | (p[1] & 0x3F));
      p += 2;
      continue;
    }
    if (b >= 0xE1 && b < 0xF0 && b != 0xED && end - p >= 3 && IsCont(p[1]) && IsCont(p[2])) {
      *o++ = VWChar(((b & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
      p += 3;
      continue;
    }
    uint32_t cp;
    p += DecodeReplacing(p, end - p, &cp);
    if (cp < 0x10000) {
      *o++ = VWChar(cp);
    } else {
      o[0] = VWChar(0xD800 + ((cp - 0x10000) >> 10));
      o[1] = VWChar(0xDC00 + (cp & 0x3FF));
      o += 2;
    }
  }
  out.SetLength(int(o - start));
  return out;
}

__attribute__((target("sse2"))) VString Utf16ToUtf8(const VWChar* units, int64_t byteLength) {
  VString out;
  if (!units || byteLength < 2) return out;
  const int64_t count = byteLength / 2;
  const uint16_t* src = reinterpret_cast<const uint16_t*>(units);
  // First pass: measure up to the first zero unit: 1 byte below 0x80, 2
  // below 0x800, 3 otherwise (a surrogate pair is sized 6; the final length
  // is set at the end). Eight units per step while none is zero.
  const __m128i zero = _mm_setzero_si128();
  const __m128i mask80 = _mm_set1_epi16(int16_t(0xFF80));
  const __m128i mask800 = _mm_set1_epi16(int16_t(0xF800));
  int64_t size = 0, n = 0;
  while (n < count) {
    __m128i acc = zero;
    int steps = 0;
    while (count - n >= 8 && steps < 8192) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero))) break;
      // Each compare is -1 per lane when the unit needs the extra byte.
      __m128i ge80 = _mm_xor_si128(_mm_cmpeq_epi16(_mm_and_si128(v, mask80), zero), _mm_set1_epi16(-1));
      __m128i ge800 = _mm_xor_si128(_mm_cmpeq_epi16(_mm_and_si128(v, mask800), zero), _mm_set1_epi16(-1));
      acc = _mm_sub_epi16(acc, _mm_add_epi16(ge80, ge800));
      n += 8;
      size += 8;
      steps++;
    }
    if (steps) {
      // Two extra bytes at most per unit and 8192 steps: the lanes stay below 2^15.
      alignas(16) uint16_t lanes[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
      for (int k = 0; k < 8; k++) size += lanes[k];
      if (steps == 8192) continue;
    }
    // Up to eight units one by one (a zero unit lies among them, or the tail).
    int64_t stop = n + 8 < count ? n + 8 : count;
    bool ended = false;
    for (; n < stop; n++) {
      uint16_t u = src[n];
      if (!u) {
        ended = true;
        break;
      }
      size += u < 0x80 ? 1 : (u < 0x800 ? 2 : 3);
    }
    if (ended) break;
  }
  if (n == 0 || size > kVStringMaxLength) return out;
  char* o = out.SetLength(int(size));
  if (!o) {
    out.Release();
    return out;
  }
  char* const start = o;
  const uint16_t* p = src;
  const uint16_t* end = src + n;
  while (p < end) {
    uint32_t u = *p;
    if (u < 0x80) {
      // An ASCII unit: try eight (then sixteen) at once.
      if (end - p >= 8) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(a, mask80), zero)) == 0xFFFF) {
          if (end - p >= 16) {
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(b, mask80), zero)) == 0xFFFF) {
              _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(a, b));
              p += 16;
              o += 16;
              continue;
            }
          }
          _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(a, a));
          p += 8;
          o += 8;
          continue;
        }
      }
      *o++ = char(u);
      p++;
      continue;
    }
    p++;
    if (u < 0x800) {
      o[0] = char(0xC0 | (u >> 6));
      o[1] = char(0x80 | (u & 0x3F));
      o += 2;
      continue;
    }
    if (u < 0xD800 || u > 0xDFFF) {
      o[0] = char(0xE0 | (u >> 12));
      o[1] = char(0x80 | ((u >> 6) & 0x3F));
      o[2] = char(0x80 | (u & 0x3F));
      o += 3;
      continue;
    }
    uint32_t cp = kReplacementChar;
    if (u <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) cp = 0x10000 + ((u - 0xD800) << 10) + (*p++ - 0xDC00);
    o += Utf8Encode(cp, o);
  }
  out.SetLength(int(o - start));
  return out;
}

}  // namespace velmo
