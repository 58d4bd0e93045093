// Decoder state shared by the sequential and progressive JPEG decoders:
// frame components, quantisation and Huffman tables, the bit reader and the
// output conversion. Not part of the public interface.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VByteReader.h"
#include "VBytes.h"
#include "VJpegFile.h"

namespace velmo {

#include "VJpegZigzag.inc"

struct JpegComponent {
  int32_t id = 0;
  int32_t hSamp = 1, vSamp = 1;
  int32_t quantIndex = 0;
  int32_t dcTable = 0, acTable = 0;
  int32_t dcPred = 0;
  uint8_t* plane = nullptr;
  int32_t planeWidth = 0, planeHeight = 0;
  // Progressive only: blocksWide x blocksHigh blocks of 64 coefficients in
  // zig-zag order.
  int16_t* coefs = nullptr;
  int32_t blocksWide = 0, blocksHigh = 0;
};

// Everything one decode allocates; the destructor frees it on every path.
struct JpegFrame {
  JpegComponent comp[4];
  int count = 0;
  int hMax = 1, vMax = 1;
  int32_t mcuCols = 0, mcuRows = 0;
  int32_t* quant = nullptr;  // 4 tables of 64 entries in zig-zag order
  bool quantDefined[4] = {};
  JpegHuffmanTable* huff[2][4] = {};  // [0] DC, [1] AC
  int32_t restartInterval = 0;

  JpegFrame() = default;
  JpegFrame(const JpegFrame&) = delete;
  JpegFrame& operator=(const JpegFrame&) = delete;
  ~JpegFrame();
};

// The entry checks both decoders share (loaded, sizes within the caps, 8-bit,
// a frame marker this decoder reads, 1..maxComponents components with
// H, V in 1..4 and Tq <= 3, no hierarchical or differential frame); fills
// the components, the MCU grid and the quantisation store.
[[nodiscard]] bool JpegSetupFrame(const VJpegFile& file, JpegFrame& f, int maxComponents);
// Whether entropy-coded data of scanBytes bytes could decode at least half
// of the frame's blocks (ImageDataCovers) when each block takes at least
// bitsPerBlock bits: 2 in a sequential scan (a DC and an AC code), 1 in a
// progressive frame (its first DC scan). Asked before the planes exist:
// undecoded blocks keep a fill, but a few bytes do not make a picture of
// millions of blocks.
bool JpegDataCovers(const VJpegFile& file, const JpegFrame& f, uint64_t scanBytes, int bitsPerBlock);
// Table segments (T.81 B.2.4): false when the segment is malformed.
[[nodiscard]] bool JpegParseDqt(JpegFrame& f, const VBytes& body);
[[nodiscard]] bool JpegParseDht(JpegFrame& f, const VBytes& body);

// One table definition of a DHT segment (T.81 B.2.4.2: Tc/Th byte, 16
// counts, the symbols).
struct JpegDhtTable {
  int tableClass;  // 0 DC, 1 AC; always 0 under JpegHuffmanRule::Lossless
  int id;          // 0..3
  uint8_t counts[16];
  int symbolCount;
  const uint8_t* symbols;  // inside the segment
};
// Reads one definition from the front of in under rule. False when the
// Tc/Th byte breaks the rule (Strict: Th above 3; Lossless: bit 2 or 3
// set), the counts add up to more than 256, or the counts or the symbols
// pass the end of in.
[[nodiscard]] bool JpegReadDhtTable(VByteReader& in, JpegHuffmanRule rule, JpegDhtTable* out);
[[nodiscard]] int32_t JpegParseDri(const VBytes& body);

// Bits of one restart section, most significant first, buffered 57 to 64 at
// a time. Bits past the end of the section are zero; `bits` counts the real
// ones still buffered.
struct JpegBitReader {
  const uint8_t* cur = nullptr;
  const uint8_t* end = nullptr;
  uint64_t buf = 0;  // top-aligned; everything below the valid bits is zero
  int bits = 0;

  void Init(const uint8_t* begin, const uint8_t* stop) {
    cur = begin;
    end = stop;
    buf = 0;
    bits = 0;
  }
  void Refill() {
    if (bits <= 32 && end - cur >= 4) {
      uint32_t v = (uint32_t)cur[0] << 24 | (uint32_t)cur[1] << 16 | (uint32_t)cur[2] << 8 | cur[3];
      cur += 4;
      buf |= (uint64_t)v << (32 - bits);
      bits += 32;
    }
    while (bits <= 56 && cur < end) {
      buf |= (uint64_t)*cur++ << (56 - bits);
      bits += 8;
    }
  }
  bool AtEnd() const { return bits == 0 && cur >= end; }
  // n (1..16) bits; false when fewer are left.
  bool Take(int n, uint32_t* value) {
    if (bits < n) {
      Refill();
      if (bits < n) return false;
    }
    *value = (uint32_t)(buf >> (64 - n));
    buf <<= n;
    bits -= n;
    return true;
  }
  // n (0..16) bits, the missing ones read as zero.
  uint32_t TakePadded(int n) {
    if (n <= 0) return 0;
    if (bits < n) Refill();
    uint32_t v = (uint32_t)(buf >> (64 - n));
    buf <<= n;
    bits = bits > n ? bits - n : 0;
    return v;
  }
};

// The next Huffman symbol, or -1 (bad code or no bits left).
__attribute__((always_inline)) inline int JpegDecodeSymbol(JpegBitReader& br, const JpegHuffmanTable& t) {
  // Refilling below 32 bits leaves room for the symbol and its magnitude
  // bits (16 + 16 at most) without a second refill.
  if (br.bits < 32) br.Refill();
  if (br.bits >= 10) {
    uint16_t e = t.lookup[br.buf >> 54];
    if (e) {
      int len = e >> 8;
      br.buf <<= len;
      br.bits -= len;
      return e & 255;
    }
  }
  int32_t code = 0;
  for (int len = 1; len <= 16; ++len) {
    if (br.bits < 1) {
      br.Refill();
      if (br.bits < 1) return -1;
    }
    code = (code << 1) | (int32_t)(br.buf >> 63);
    br.buf <<= 1;
    br.bits--;
    if (t.maxCode[len] >= code) {
      int32_t idx = code - t.valOffset[len];
      if (idx < 0 || idx >= t.count) return -1;
      return t.values[idx];
    }
  }
  return -1;
}

// T.81 F.2.2.1 EXTEND: a size-bit value below 2^(size-1) is negative.
inline int32_t JpegExtend(uint32_t bits, int size) {
  if (size <= 0) return 0;
  if (size > 15) return (int32_t)bits;
  return bits < (1u << (size - 1)) ? (int32_t)bits - (1 << size) + 1 : (int32_t)bits;
}

// IDCT of one block (natural order, dequantised) straight into 8 rows of
// bytes `stride` apart.
void JpegIdctToBytes(const int16_t block[64], uint8_t* dst, size_t stride);

// Converts the planes to RGBA8 (both decoders). progressiveFastRule
// selects the narrower set of layouts the progressive decoder sends through
// the fast row converter.
[[nodiscard]] bool JpegWriteRgba(const VJpegFile& file, const JpegFrame& f, bool progressiveFastRule, VBytes& out);

}  // namespace velmo
