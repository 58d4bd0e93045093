// Adler-32 and CRC-32 (slicing-by-8).
#include "VChecksum.h"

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
    do {
      // s2 gains 16 times the old s1 plus the weighted bytes 16, 15, ..., 1.
      s2 += s1 * 16 + 16u * p[0] + 15u * p[1] + 14u * p[2] + 13u * p[3] + 12u * p[4] +
            11u * p[5] + 10u * p[6] + 9u * p[7] + 8u * p[8] + 7u * p[9] + 6u * p[10] +
            5u * p[11] + 4u * p[12] + 3u * p[13] + 2u * p[14] + p[15];
      s1 += (uint32_t)p[0] + p[1] + p[2] + p[3] + p[4] + p[5] + p[6] + p[7] + p[8] + p[9] +
            p[10] + p[11] + p[12] + p[13] + p[14] + p[15];
      p += 16;
    } while (--steps);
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
