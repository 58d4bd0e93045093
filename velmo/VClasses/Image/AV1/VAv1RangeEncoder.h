// Av1RangeEncoder: the writing side of the AV1 symbol coder, and the forward
// transforms of the still-image encoder.
//
// The encoder codes symbols over the same 15-bit CDFs the symbol decoder
// reads (VAv1Symbol.h) and adapts them with the same Av1UpdateCdf, so a tile
// written here reads back bit for bit. Output bytes go into 16-bit pre-carry
// entries (an entry above 255 carries into the byte before it); carries are
// resolved once, when the tile is finished.
#pragma once
#include <stdint.h>
#include "VBytes.h"

namespace velmo {

struct Av1RangeEncoder {
  uint64_t low;            // low end of the interval, with the bits not yet emitted
  uint32_t range;          // 32768..65535 between symbols
  int32_t pendingBits;     // -9 at the start of a tile
  uint16_t* precarry;      // one entry per output byte, before carries
  int32_t precarryCount;
  int32_t precarryCapacity;
  uint8_t noAdapt;         // never set by the encoder (disable_cdf_update 0)
  uint8_t error;           // sticky: the buffer failed to grow
};

// Start of a tile: low 0, range 32768, pendingBits -9, no buffer.
void Av1RangeEncoderInit(Av1RangeEncoder* e);
// Frees the pre-carry buffer (safe on a finished or failed encoder).
void Av1RangeEncoderFree(Av1RangeEncoder* e);

// Codes symbol s (0 <= s < n, 2 <= n <= 16) of cdf; adapts the CDF with
// Av1UpdateCdf when adapt is set and noAdapt is clear.
void Av1EncodeSymbol(Av1RangeEncoder* e, int32_t s, uint16_t* cdf, int32_t n, bool adapt);
// One literal bit (the fixed CDF {16384, 32768}, nothing adapted).
void Av1EncodeBool(Av1RangeEncoder* e, int32_t bit);
// n literal bits of value, most significant first.
void Av1EncodeLiteral(Av1RangeEncoder* e, uint32_t value, int32_t n);
// Appends one pre-carry entry (the low 16 bits of value); grows the buffer
// to 4096 entries, then doubling; on a failed growth sets error and drops it.
void Av1EncPushPrecarry(Av1RangeEncoder* e, uint32_t value);
// Flushes the interval, resolves the carries and replaces out with the
// tile's bytes; false (out untouched) when error is set or out cannot be
// allocated. The encoder keeps its buffer until Av1RangeEncoderFree.
[[nodiscard]] bool Av1RangeEncoderFinish(Av1RangeEncoder* e, VBytes* out);

// Forward transform (and quantisation) of one residual block whose rows are
// 8 values apart: txSz TX_4X4 or TX_8X8; lossless takes the 4x4
// Walsh-Hadamard transform and no quantiser. out receives n x n levels in
// row-major order (row = vertical frequency), cleared first. Returns the eob
// in the DCT_DCT scan of txSz (0 when every level is 0).
int32_t Av1FwdTxQuant(const int32_t* residual, int32_t txSz, bool lossless, int32_t dcQ, int32_t acQ,
                      int32_t* outLevels);
// Whether the encoder takes the AVX2 builds of its loops: the processor has
// AVX2 (and, in test builds, the baseline is not forced). Both builds give
// the same results.
bool Av1EncUseAvx2();
// In-place forward DCT of 4 (log2n 2) or 8 (log2n 3) values.
void Av1FwdDct1d(int32_t* values, int32_t log2n);
// The rotation step of the 8-point DCT (cos128/sin128 over Cos128_Lookup).
void Av1Butterfly(int32_t* values, int32_t i, int32_t j, int32_t angle, bool flip);

#ifdef VELMO_TEST_HOOKS
// Test builds only: the n-th growth of a pre-carry buffer from now on fails
// (n >= 1; 0 fails none).
void Av1TestFailPrecarryGrowth(int32_t n);
// Test builds only: the lossy forward transform takes its one-at-a-time
// 64-bit path even for residuals the 32-bit lanes would take.
void Av1TestForceScalarFwdTx(bool force);
#endif

}  // namespace velmo
