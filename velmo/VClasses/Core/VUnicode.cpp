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
    uint8_t b = *p;
    if (b < 0x80) {
      if (!b) break;
      *o++ = VWChar(b);
      p++;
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
  // First pass: measure up to the first zero unit (surrogates sized 3 each).
  int64_t size = 0, n = 0;
  for (; n < count; n++) {
    uint16_t u = uint16_t(units[n]);
    if (!u) break;
    size += u < 0x80 ? 1 : (u < 0x800 ? 2 : 3);
  }
  if (n == 0 || size > kVStringMaxLength) return out;
  char* o = out.SetLength(int(size));
  if (!o) {
    out.Release();
    return out;
  }
  char* const start = o;
  const uint16_t* p = reinterpret_cast<const uint16_t*>(units);
  const uint16_t* end = p + n;
  const __m128i zero = _mm_setzero_si128();
  const __m128i high = _mm_set1_epi16(int16_t(0xFF80));
  while (p < end) {
    if (end - p >= 16) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
      __m128i any = _mm_or_si128(_mm_and_si128(a, high), _mm_and_si128(b, high));
      // No zero unit can occur before end (the first pass stopped there).
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, zero)) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(a, b));
        p += 16;
        o += 16;
        continue;
      }
    }
    uint32_t u = *p++;
    if (u < 0x80) {
      *o++ = char(u);
      continue;
    }
    if (u < 0x800) {
      o[0] = char(0xC0 | (u >> 6));
      o[1] = char(0x80 | (u & 0x3F));
      o += 2;
      continue;
    }
    uint32_t cp = u;
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (u <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
        cp = 0x10000 + ((u - 0xD800) << 10) + (*p++ - 0xDC00);
      } else {
        cp = kReplacementChar;
      }
    }
    o += Utf8Encode(cp, o);
  }
  out.SetLength(int(o - start));
  return out;
}

}  // namespace velmo
