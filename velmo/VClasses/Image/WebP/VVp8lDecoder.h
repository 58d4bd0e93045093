// VP8L: the lossless WebP bitstream (RFC 9649, section 3 onwards) and the
// entropy layer the alpha planes share with it.
//
// Codec functions report failure by their result only (false or null); no
// message is produced. Pixel arrays are ARGB, one uint32 a pixel (A in bits
// 24-31, R 16-23, G 8-15, B 0-7), rows top-down without gaps, allocated with
// velmo::malloc and owned by the caller.
//
// Narrowings of RFC 9649 that hold for every stream read here:
// - the alpha hint of the header is ignored (alpha comes from the pixels);
// - incomplete prefix codes are accepted (an unused bit pattern fails only
//   when it is read); max_symbol is not compared with the alphabet size;
// - the number of prefix-code groups may not exceed the number of pixels of
//   the entropy image, and the bits left must be able to hold five minimal
//   codes per group before the group tables are allocated;
// - a backward reference that runs past the last pixel is cut, not refused;
// - a colour index at or above the palette size decodes as 0xFF000000;
// - the end-of-data flag is tested after each green (or length) symbol, so a
//   last pixel whose red, blue or alpha bits are missing reads them as 0.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"

namespace velmo {

// Images: 1..2^28 pixels and 4 * pixels <= 2^30.
constexpr uint64_t kVp8lMaxPixels = uint64_t(1) << 28;
constexpr int kVp8lMaxTransforms = 4;

// Generic bit reader, least significant bit first. Reading past the data
// never fails by itself: it sets eos and yields zero bits.
struct Vp8lBitReader {
  const uint8_t* data;
  int32_t size;
  int32_t pos;       // next byte to load
  uint64_t bits;     // next bit in bit 0
  int32_t bitCount;  // valid bits in `bits`
  uint8_t eos;
};

void Vp8lClearBitReader(Vp8lBitReader* br);
// A null pointer or a size of 0 or less gives an empty range.
void Vp8lInitBitReader(Vp8lBitReader* br, const uint8_t* data, int32_t size);
void Vp8lFillBits(Vp8lBitReader* br);
// n <= 0 gives 0 without touching the reader; n > 32 reads 32 bits.
[[nodiscard]] uint32_t Vp8lReadBits(Vp8lBitReader* br, int n);
// Bits not yet consumed: those held plus those still in the buffer.
uint64_t Vp8lBitsLeft(const Vp8lBitReader* br);

// The reader of the main image's pixel loop: 32-bit refills.
struct Vp8lFastReader {
  const uint8_t* cur;
  const uint8_t* end;
  uint64_t bits;
  int32_t bitCount;
  uint8_t eos;
};

// Places a fast reader at the bit position `br` has reached.
void Vp8lInitFastReader(Vp8lFastReader* fr, const Vp8lBitReader* br);
// A 32-bit load while at most 32 bits are held and 4 bytes are left;
// otherwise bytes until more than 56 bits are held or the data ends.
inline void Vp8lFastFill(Vp8lFastReader* fr) {
  if (fr->bitCount <= 32 && fr->end - fr->cur >= 4) {
    const uint8_t* p = fr->cur;
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    fr->bits |= uint64_t(v) << fr->bitCount;
    fr->cur += 4;
    fr->bitCount += 32;
    return;
  }
  while (fr->bitCount <= 56 && fr->cur < fr->end) {
    fr->bits |= uint64_t(*fr->cur++) << fr->bitCount;
    fr->bitCount += 8;
  }
}

// One decoding table per prefix code.
struct Vp8lLookupTable {
  uint16_t counts[16];       // symbols per code length 1..15
  int32_t* sortedSymbols;    // canonical order; owned; null for a single-symbol code
  uint8_t isSingle;
  int32_t singleSymbol;
  uint32_t table[1024];      // by the next 10 bits: (length << 16) | symbol, or 0
};

// Frees the symbol list; the record may be built again.
void Vp8lFreeLookupTable(Vp8lLookupTable* t);
// lengths[i] is the code length of symbol i (0: unused), 0..15. False for no
// used symbol, a length above 15, an over-subscribed code or no memory.
[[nodiscard]] bool Vp8lBuildLookupTable(Vp8lLookupTable* t, const int32_t* lengths, int count);
// The next symbol, or -1 for a bit pattern outside the code.
[[nodiscard]] int Vp8lReadSymbol(const Vp8lLookupTable* t, Vp8lBitReader* br);
[[nodiscard]] int Vp8lReadSymbolFast(Vp8lFastReader* fr, const Vp8lLookupTable* t);
// Codes of 11 to 15 bits and patterns outside the code (no table entry).
[[nodiscard]] int Vp8lReadSymbolFastSlow(Vp8lFastReader* fr, const Vp8lLookupTable* t);
// One prefix code of an alphabet of `alphabetSize` symbols (RFC 9649 3.7.2.1).
[[nodiscard]] bool Vp8lReadPrefixCode(Vp8lLookupTable* t, int alphabetSize, Vp8lBitReader* br);
// The LZ77 value of a length or distance prefix symbol, extra bits read
// from `fr` (RFC 9649 3.6.2).
[[nodiscard]] uint32_t Vp8lReadLz77Value(Vp8lFastReader* fr, int prefixSymbol);

// The pixel loop's symbol read: one table lookup for codes of up to 10 bits.
[[nodiscard]] inline int Vp8lReadSymbolFast(Vp8lFastReader* fr, const Vp8lLookupTable* t) {
  if (t->isSingle) return t->singleSymbol;
  if (fr->bitCount < 15) Vp8lFastFill(fr);
  const uint32_t entry = t->table[fr->bits & 1023];
  if (!entry) return Vp8lReadSymbolFastSlow(fr, t);
  const int l = int(entry >> 16);
  if (l > fr->bitCount) {
    fr->eos = 1;
    fr->bits = 0;
    fr->bitCount = 0;
    return -1;
  }
  fr->bits >>= l;
  fr->bitCount -= l;
  return int(entry & 0xFFFF);
}

// The 120 neighbourhood distance codes (RFC 9649 3.6.2.2): entry i describes
// code i + 1 as (dy << 4) | (8 - dx).
void Vp8lInitTables(uint8_t out[120]);
// Scan-line distance of a distance code in an image `width` pixels wide.
int Vp8lPlaneCodeToDistance(int code, int width);

// Predictors of the predictor transform (RFC 9649 4.1).
uint32_t Vp8lPredict(int mode, uint32_t L, uint32_t T, uint32_t TL, uint32_t TR);
uint32_t Vp8lSelect(uint32_t T, uint32_t L, uint32_t TL);
uint32_t Vp8lClampAddSubtractFull(uint32_t a, uint32_t b, uint32_t c);

// A "VP8L" chunk payload (signature byte, header, image) to RGBA8. On a
// decoding failure `rgba` is untouched; when only the output buffer cannot
// be allocated it is emptied.
[[nodiscard]] bool Vp8lDecode(const uint8_t* data, size_t len, VBytes& rgba, int& width, int& height);
// Transforms plus main image, without the 5-byte header, read from `br`.
// data/len are the bytes `br` covers and select the fast pixel loop; null
// and 0 keep the generic reader throughout.
[[nodiscard]] uint32_t* Vp8lDecodeImageStream(Vp8lBitReader* br, int width, int height, const uint8_t* data, size_t len);
// One entropy-coded image (RFC 9649 5.2): meta prefix codes only when isMain.
[[nodiscard]] uint32_t* Vp8lDecodeEntropyImage(Vp8lBitReader* br, int width, int height, bool isMain, const uint8_t* data,
                                 size_t len);

}  // namespace velmo
