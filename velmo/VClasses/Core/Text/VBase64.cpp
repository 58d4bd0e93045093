#include "VBase64.h"
#include "VOsLayer.h"
#include "VRuntime.h"
#include <emmintrin.h>
#include <tmmintrin.h>

namespace velmo {

namespace {

constexpr uint32_t kMaxEncodeInput = 0x5ffffffb;  // 4/3 of it stays within a VString

constexpr char kAlphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoding classes: 0-63 data, kSpace skipped, kPad "=", kBad anything else.
constexpr uint8_t kSpace = 64, kPad = 65, kBad = 255;

struct DecodeTable {
  uint8_t v[256];
};

constexpr DecodeTable MakeDecodeTable() {
  DecodeTable t{};
  for (int i = 0; i < 256; i++) t.v[i] = kBad;
  for (int i = 0; i < 64; i++) t.v[(uint8_t)kAlphabet[i]] = (uint8_t)i;
  t.v[(uint8_t)'-'] = 62;
  t.v[(uint8_t)'_'] = 63;
  t.v[(uint8_t)'\t'] = kSpace;
  t.v[(uint8_t)'\n'] = kSpace;
  t.v[(uint8_t)'\r'] = kSpace;
  t.v[(uint8_t)' '] = kSpace;
  t.v[(uint8_t)'='] = kPad;
  return t;
}

constexpr DecodeTable kDecode = MakeDecodeTable();

// The data values of the fast path, pre-shifted into place for each of the
// four characters of a group; any other byte has bits 24-31 set.
struct ShiftedTables {
  uint32_t v[4][256];
};

constexpr ShiftedTables MakeShiftedTables() {
  ShiftedTables t{};
  for (int k = 0; k < 4; k++)
    for (int c = 0; c < 256; c++)
      t.v[k][c] = kDecode.v[c] < 64 ? (uint32_t)kDecode.v[c] << (18 - 6 * k) : 0xff000000u;
  return t;
}

constexpr ShiftedTables kShifted = MakeShiftedTables();

// 12 input bytes to 16 characters per step while more than 15 bytes remain
// (each step loads 16). Returns the bytes consumed.
__attribute__((target("ssse3"))) size_t EncodeSsse3(const uint8_t* in, size_t n, char* out) {
  // Each 3-byte group a b c is spread over one 32-bit lane as b a c b, so
  // that the four 6-bit fields can be moved into place with 16-bit multiplies.
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m128i maskHi = _mm_set1_epi32(0x0fc0fc00);
  const __m128i mulHi = _mm_set1_epi32(0x04000040);
  const __m128i maskLo = _mm_set1_epi32(0x003f03f0);
  const __m128i mulLo = _mm_set1_epi32(0x01000010);
  // Offset added to a 6-bit value, chosen by its range: 0-25 -> 'A',
  // 26-51 -> 'a' - 26, 52-61 -> '0' - 52, 62 -> '+' - 62, 63 -> '/' - 63.
  const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62,
                                        '/' - 63, 'A', 0, 0);
  const __m128i n51 = _mm_set1_epi8(51);
  const __m128i n26 = _mm_set1_epi8(26);
  const __m128i n13 = _mm_set1_epi8(13);
  size_t done = 0;
  while (n - done > 15) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
    v = _mm_shuffle_epi8(v, spread);
    __m128i hi = _mm_mulhi_epu16(_mm_and_si128(v, maskHi), mulHi);
    __m128i lo = _mm_mullo_epi16(_mm_and_si128(v, maskLo), mulLo);
    __m128i idx = _mm_or_si128(hi, lo);
    __m128i sel = _mm_subs_epu8(idx, n51);
    __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(n26, idx), n13);
    sel = _mm_or_si128(sel, upper);
    __m128i chars = _mm_add_epi8(_mm_shuffle_epi8(offsets, sel), idx);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chars);
    out += 16;
    done += 12;
  }
  return done;
}

bool UseVectorEncoder() { return CpuHasFeature(CpuFeature_SSSE3); }

}  // namespace

void Base64EncodeTo(const void* data, size_t n, char* out) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  size_t i = 0;
  if (n > 15 && UseVectorEncoder()) {
    i = EncodeSsse3(in, n, out);
    out += i / 3 * 4;
  }
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
    out += 4;
  }
  if (n - i == 1) {
    uint32_t v = (uint32_t)in[i] << 16;
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = '=';
    out[3] = '=';
  } else if (n - i == 2) {
    uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8;
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = '=';
  }
}

bool Base64DecodeBuffer(const char* text, size_t length, bool allowEmpty, VBytes& out) {
  if (!text) return false;
  if (length == 0) {
    if (!allowEmpty) return false;
    out.Clear();
    return true;
  }
  uint64_t cap = 3 * (uint64_t)(length / 4);
  if (length % 4 == 2) cap += 1;
  else if (length % 4 == 3) cap += 2;
  if (cap > VBytes::kMaxSize) cap = VBytes::kMaxSize;
  VBytes buf;
  if (cap > 0 && !buf.Alloc((uint32_t)cap)) return false;
  uint8_t* o = buf.Data();
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* t = kDecode.v;
  uint64_t produced = 0;
  uint32_t acc = 0;
  int pending = 0;  // data characters of the current group
  int pads = 0;
  size_t i = 0;
  while (i < length) {
    if (pending == 0 && pads == 0) {
      const uint32_t* t0 = kShifted.v[0];
      const uint32_t* t1 = kShifted.v[1];
      const uint32_t* t2 = kShifted.v[2];
      const uint32_t* t3 = kShifted.v[3];
      // Groups whose 4-byte store (one byte of slack) stays inside the buffer.
      while (length - i >= 4 && produced + 4 <= cap) {
        uint32_t v = t0[s[i]] | t1[s[i + 1]] | t2[s[i + 2]] | t3[s[i + 3]];
        if (v >> 24) break;
        v = __builtin_bswap32(v << 8);
        __builtin_memcpy(o + produced, &v, 4);  // a single store
        produced += 3;
        i += 4;
      }
      while (length - i >= 4) {
        uint32_t v = t0[s[i]] | t1[s[i + 1]] | t2[s[i + 2]] | t3[s[i + 3]];
        if (v >> 24) break;
        if (produced + 3 > cap) return false;
        o[produced] = (uint8_t)(v >> 16);
        o[produced + 1] = (uint8_t)(v >> 8);
        o[produced + 2] = (uint8_t)v;
        produced += 3;
        i += 4;
      }
      if (i >= length) break;
    }
    const uint8_t c = t[s[i++]];
    if (c < 64) {
      if (pads) return false;
      acc = acc << 6 | c;
      if (++pending == 4) {
        if (produced + 3 > cap) return false;
        o[produced] = (uint8_t)(acc >> 16);
        o[produced + 1] = (uint8_t)(acc >> 8);
        o[produced + 2] = (uint8_t)acc;
        produced += 3;
        pending = 0;
        acc = 0;
      }
    } else if (c == kSpace) {
      continue;
    } else if (c == kPad) {
      if (pads == 0) {
        if (pending < 2) return false;
        pads = 1;
      } else if (pads == 1 && pending == 2) {
        pads = 2;
      } else {
        return false;
      }
    } else {
      return false;
    }
  }
  if ((pads == 1 && pending != 3) || (pads == 2 && pending != 2) || pending == 1) return false;
  if (pending == 2) {
    if (produced + 1 > cap) return false;
    o[produced++] = (uint8_t)(acc >> 4);
  } else if (pending == 3) {
    if (produced + 2 > cap) return false;
    o[produced++] = (uint8_t)(acc >> 10);
    o[produced++] = (uint8_t)(acc >> 2);
  }
  if (produced == 0) {
    if (!allowEmpty) return false;
    out.Clear();
    return true;
  }
  buf.Truncate((uint32_t)produced);  // in place: the block is private
  out.Swap(buf);
  return true;
}

VString Base64Encode(const VBytes& data) {
  const uint32_t n = data.Size();
  VString out;
  if (n == 0 || n > kMaxEncodeInput) return out;
  char* p = out.SetLength((int)Base64EncodedLength(n));
  if (!p) return VString();
  Base64EncodeTo(data.Data(), n, p);
  return out;
}

bool Base64Decode(const VString& text, VBytes& out) {
  return Base64DecodeBuffer(text.Data(), (size_t)text.Length(), false, out);
}

bool Base64Decode(const char* text, VBytes& out) {
  if (!text) return false;
  return Base64DecodeBuffer(text, velmo::strlen(text), false, out);
}

}  // namespace velmo
