// Adler-32 and CRC-32 (slicing-by-8).
#include "VChecksum.h"

#include <emmintrin.h>

#include "VCryptoBytes.h"

namespace velmo {

namespace {

constexpr uint32_t kAdlerBase = 65521;
// Largest number of 16-byte steps after which s2 cannot overflow 32 bits
// (5552 bytes, zlib's NMAX).
constexpr int kAdlerStepsPerRun = 347;

// T0 is the byte-wise table of the reflected polynomial 0xEDB88320; Tk holds
// the CRC state after byte i followed by k zero bytes.
struct Crc32Tables {
  uint32_t t[8][256];
};

constexpr Crc32Tables MakeCrc32Tables() {
  Crc32Tables tables{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    tables.t[0][i] = c;
  }
  for (int k = 1; k < 8; k++)
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t prev = tables.t[k - 1][i];
      tables.t[k][i] = (prev >> 8) ^ tables.t[0][prev & 0xFF];
    }
  return tables;
}

constexpr Crc32Tables kCrc32 = MakeCrc32Tables();
static_assert(kCrc32.t[0][1] == 0x77073096u, "CRC-32 table");
static_assert(kCrc32.t[0][255] == 0x2D02EF8Du, "CRC-32 table");

}  // namespace

// One run of at most kAdlerStepsPerRun 16-byte steps with SSE2 (the x86-64
// baseline): per step s2 gains 16 times the running s1 plus the bytes weighted
// 16, 15, ..., 1, and s1 gains the byte sum. The lane sums cannot overflow
// within one run; the caller reduces after it.
__attribute__((target("sse2"))) static void Adler32Run16(uint32_t* s1, uint32_t* s2, const unsigned char* p,
                                                         uint32_t steps) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weightsHigh = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i weightsLow = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  __m128i vs1 = zero;       // byte sums of the steps so far (two 64-bit lanes)
  __m128i vs1Prefix = zero; // sum over steps of vs1 before the step
  __m128i vs2 = zero;       // weighted byte sums (four 32-bit lanes)
  for (uint32_t i = 0; i < steps; i++, p += 16) {
    __m128i v = _mm_loadu_si128((const __m128i*)p);
    vs1Prefix = _mm_add_epi32(vs1Prefix, vs1);
    vs1 = _mm_add_epi32(vs1, _mm_sad_epu8(v, zero));
    vs2 = _mm_add_epi32(vs2, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsHigh));
    vs2 = _mm_add_epi32(vs2, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsLow));
  }
  uint32_t lanes1[4], lanesPrefix[4], lanes2[4];
  _mm_storeu_si128((__m128i*)lanes1, vs1);
  _mm_storeu_si128((__m128i*)lanesPrefix, vs1Prefix);
  _mm_storeu_si128((__m128i*)lanes2, vs2);
  uint64_t sum1 = (uint64_t)lanes1[0] + lanes1[2];
  uint64_t prefix = (uint64_t)lanesPrefix[0] + lanesPrefix[2];
  uint64_t weighted = (uint64_t)lanes2[0] + lanes2[1] + lanes2[2] + lanes2[3];
  uint64_t t2 = *s2 + (uint64_t)*s1 * 16 * steps + prefix * 16 + weighted;
  *s1 = (uint32_t)((*s1 + sum1) % kAdlerBase);
  *s2 = (uint32_t)(t2 % kAdlerBase);
}

uint32_t Adler32UpdateCore(uint32_t adler, const void* data, uint64_t len) {
  if (!data || len == 0) return adler;
  const unsigned char* p = (const unsigned char*)data;
  uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  if (len == 1) {
    s1 += p[0];
    if (s1 >= kAdlerBase) s1 -= kAdlerBase;
    s2 += s1;
    if (s2 >= kAdlerBase) s2 -= kAdlerBase;
    return s1 | (s2 << 16);
  }
  if (len < 16) {
    while (len--) {
      s1 += *p++;
      s2 += s1;
    }
    if (s1 >= kAdlerBase) s1 -= kAdlerBase;
    s2 %= kAdlerBase;
    return s1 | (s2 << 16);
  }
  while (len >= 16) {
    uint64_t steps = len / 16;
    if (steps > (uint64_t)kAdlerStepsPerRun) steps = kAdlerStepsPerRun;
    len -= steps * 16;
    Adler32Run16(&s1, &s2, p, (uint32_t)steps);
    p += steps * 16;
    s1 %= kAdlerBase;
    s2 %= kAdlerBase;
  }
  while (len--) {
    s1 += *p++;
    s2 += s1;
  }
  s1 %= kAdlerBase;
  s2 %= kAdlerBase;
  return s1 | (s2 << 16);
}

uint32_t Adler32Update(const void* data, int len, uint32_t adler) {
  if (!data || len <= 0) return adler;
  return Adler32UpdateCore(adler, data, (uint64_t)len);
}

uint32_t Crc32UpdateCore(uint32_t crc, const void* data, uint64_t len) {
  if (!data || len == 0) return crc;
  const unsigned char* p = (const unsigned char*)data;
  const auto& t = kCrc32.t;
  crc = ~crc;
  while (len >= 8) {
    crc ^= LoadLE32(p);
    uint32_t a = LoadLE32(p + 4);
    crc = t[7][crc & 0xFF] ^ t[6][(crc >> 8) & 0xFF] ^ t[5][(crc >> 16) & 0xFF] ^ t[4][crc >> 24] ^
          t[3][a & 0xFF] ^ t[2][(a >> 8) & 0xFF] ^ t[1][(a >> 16) & 0xFF] ^ t[0][a >> 24];
    p += 8;
    len -= 8;
  }
  while (len--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return ~crc;
}

uint32_t Crc32Update(const void* data, int len, uint32_t crc) {
  if (!data || len <= 0) return crc;
  return Crc32UpdateCore(crc, data, (uint64_t)len);
}

uint32_t Crc32Accumulate(const void* data, int len, uint32_t crc) { return Crc32Update(data, len, crc); }

}  // namespace velmo
